// SPDX-License-Identifier: Apache-2.0
// The Windows ingestor: the security-relevant events of four event channels into event records.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ingest/event_ingestor.h"
#include "ingest/text_scan.h"
#include "platform/event_log.h"
#include "velk_db.h"
#include "velk_utils.h"

namespace velk {

class WindowsEventIngestor : public EventIngestor {
  public:
    // Events are fetched this many at a time; the bookmark is written after each batch.
    static constexpr std::size_t BATCH_SIZE = 10;

    WindowsEventIngestor(Store store, EventLog& event_log, const Clock& clock = system_clock());

    // The four channels in table order; a failing channel is logged and the next follows.
    void collect_logs() override;
    std::vector<IngestFailure> last_failures() const override { return failures_; }
    // No log files here: the event log keeps its own records.
    bool stored_whole(const FileExtent&) const override { return false; }
    // New events of one channel, stored, and the channel's bookmark moved.
    void process_channel(const std::string& channel, const std::vector<std::string>& event_ids);
    // One event's XML to its record; none when the event is skipped.
    std::optional<EventRecord> parse_event_xml(const std::string& xml) const;

    // Channel and its event ids, in processing and query order.
    const std::vector<std::pair<std::string, std::vector<std::string>>> channels;
    // Event id to category text.
    const TextMap categories;

  private:
    Store store_;
    EventLog* event_log_;
    const Clock* clock_;
    std::vector<IngestFailure> failures_;
};

// The channel's state key: "bookmark_" and the channel name as it is.
std::string channel_bookmark_key(const std::string& channel);

// The XPath of a channel's query: the ids joined by " or ", and, with a bookmark, only the
// events created after it.
std::string channel_query(const std::vector<std::string>& event_ids,
                          const std::optional<std::string>& bookmark);

// The channel table.
std::vector<std::pair<std::string, std::vector<std::string>>> windows_channels();

}  // namespace velk
