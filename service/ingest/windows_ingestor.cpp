// SPDX-License-Identifier: Apache-2.0
#include "ingest/windows_ingestor.h"

#include <spdlog/spdlog.h>

#include "event_ids.h"
#include "ingest/windows_event_xml.h"

namespace velk {

// Each channel's id list becomes one OR condition in channel_query, and collect_logs visits the
// channels in this order.
std::vector<std::pair<std::string, std::vector<std::string>>> windows_channels() {
    return {
        {"Security",
         {event_ids::LOGON,
          event_ids::LOGON_FAILED,
          event_ids::LOGOFF,
          event_ids::WORKSTATION_LOCKED,
          event_ids::WORKSTATION_UNLOCKED,
          event_ids::SESSION_RECONNECTED,
          event_ids::SESSION_DISCONNECTED,
          event_ids::TIME_CHANGED,
          event_ids::FILE_ACCESS,
          event_ids::FILE_ACCESS_REQUEST,
          event_ids::AUDIT_LOG_CLEARED,
          event_ids::AUDIT_POLICY_CHANGE,
          event_ids::ACCOUNT_CREATED,
          event_ids::ACCOUNT_ENABLED,
          event_ids::PASSWORD_CHANGE,
          event_ids::PASSWORD_RESET,
          event_ids::ACCOUNT_DISABLED,
          event_ids::ACCOUNT_DELETED,
          event_ids::ACCOUNT_CHANGED,
          event_ids::ACCOUNT_LOCKED,
          event_ids::ACCOUNT_UNLOCKED}},
        {"System",
         {event_ids::SYSTEM_STARTUP, event_ids::SYSTEM_SHUTDOWN, event_ids::SHUTDOWN_INITIATED,
          event_ids::UNEXPECTED_SHUTDOWN, event_ids::SYSTEM_SLEEP, event_ids::SYSTEM_WAKE}},
        {"Microsoft-Windows-PrintService/Operational", {event_ids::PRINT_JOB}},
        {"Microsoft-Windows-DriverFrameworks-UserMode/Operational",
         {event_ids::DEVICE_CONNECTED, event_ids::DEVICE_DISCONNECTED, event_ids::EXTERNAL_DEVICE}},
    };
}

std::string channel_bookmark_key(const std::string& channel) { return "bookmark_" + channel; }

std::string channel_query(const std::vector<std::string>& event_ids,
                          const std::optional<std::string>& bookmark) {
    // With ids {"1", "2"} the condition reads "EventID=1 or EventID=2", and the query becomes
    // "*[System[(EventID=1 or EventID=2)]]".
    std::string condition;
    for (const auto& id : event_ids) {
        if (!condition.empty()) condition += " or ";
        condition += "EventID=" + id;
    }
    // An empty bookmark counts as none, so the query returns every matching event. With bookmark
    // B, only events whose SystemTime is strictly greater than B are returned.
    if (bookmark && !bookmark->empty())
        return "*[System[(" + condition + ") and TimeCreated[@SystemTime>'" + *bookmark + "']]]";
    return "*[System[(" + condition + ")]]";
}

WindowsEventIngestor::WindowsEventIngestor(Store store, EventLog& event_log, const Clock& clock)
    : channels(windows_channels()),
      categories(windows_event_categories()),
      store_(std::move(store)),
      event_log_(&event_log),
      clock_(&clock) {}

void WindowsEventIngestor::collect_logs() {
    // The list is cleared first, so last_failures reports only this pass.
    failures_.clear();
    for (const auto& [channel, ids] : channels) {
        // An exception from one channel is caught here, so the channels after it are still read.
        try {
            process_channel(channel, ids);
        } catch (const std::exception& e) {
            spdlog::error("Error processing channel {}: {}", channel, e.what());
            failures_.push_back({channel, e.what()});
        }
    }
}

std::optional<EventRecord> WindowsEventIngestor::parse_event_xml(const std::string& xml) const {
    return parse_windows_event(xml, categories, *clock_);
}

void WindowsEventIngestor::process_channel(const std::string& channel,
                                           const std::vector<std::string>& event_ids) {
    const std::string key = channel_bookmark_key(channel);
    const std::optional<std::string> bookmark = store_.get_state(key);
    const std::string xpath = channel_query(event_ids, bookmark);
    try {
        const auto query = event_log_->query(channel, xpath);
        std::optional<std::string> newest;
        // Newest starts at the stored bookmark and only moves forward. A batch whose events carry
        // no later time commits the same bookmark again.
        if (bookmark && !bookmark->empty()) newest = bookmark;
        for (;;) {
            const std::vector<std::string> renderings = query->next_batch(BATCH_SIZE);
            // An empty batch means the query has no more events; it is the only way out of the
            // loop.
            if (renderings.empty()) break;
            std::vector<EventRecord> records;
            for (const auto& xml : renderings) {
                std::optional<EventRecord> record = parse_event_xml(xml);
                // Events that parse_windows_event rejects are dropped and play no part in moving
                // the bookmark.
                if (!record) continue;
                record->raw = bounded_raw_text(xml);
                const std::string& iso = record->timestamp_iso.value_or("");
                // Times are compared as text. Newest "B1" and iso "B2" with "B2" > "B1" gives
                // "B2". An event without a time yields "", which never replaces a non-empty
                // newest.
                if (!newest || newest->empty() || iso > *newest) newest = iso;
                records.push_back(std::move(*record));
            }
            // This branch is taken once any bookmark exists, even if this batch's records are
            // empty.
            if (newest && !newest->empty()) {
                // A batch's events and the bookmark after it go in one transaction: a failure
                // stores none of the batch, so the next pass reads it again whole and nothing
                // is stored twice.
                EventBatch batch = store_.begin_batch();
                for (const auto& r : records) batch.add(r);
                batch.commit(key, *newest);
            } else {
                // No event time known at all (no bookmark yet, events without a time): the
                // events are stored, there is no bookmark to write.
                for (const auto& r : records) store_.log_event(r);
            }
        }
    } catch (const std::exception& e) {
        // Failures from the query or from storing a batch are recorded here with the channel, like
        // failures caught in collect_logs.
        spdlog::error("EvtQuery failed for {}: {}", channel, e.what());
        failures_.push_back({channel, e.what()});
    }
}

}  // namespace velk
