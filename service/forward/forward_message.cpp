// SPDX-License-Identifier: Apache-2.0
#include "forward/forward_message.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "detail_escape.h"
#include "details.h"
#include "platform/system.h"

namespace velk {

std::chrono::seconds system_utc_offset(LocalDateTime t) {
    using namespace std::chrono;
    const auto utc = from_local_us(t);
    return duration_cast<seconds>(floor<seconds>(t).time_since_epoch() -
                                  floor<seconds>(utc).time_since_epoch());
}

std::optional<std::string> iso_with_offset(const std::optional<std::string>& timestamp,
                                           UtcOffsetFn utc_offset) {
    if (!timestamp) return std::nullopt;
    const auto local = parse_timestamp(*timestamp);
    if (!local) return std::nullopt;
    // Zones change their offset only on a minute boundary; a backlog has many events in one
    // minute, and each look-up of the zone costs the C library a stat of its file.
    thread_local UtcOffsetFn cached_fn = nullptr;
    thread_local std::string cached_minute;
    thread_local long long cached_off = 0;
    const std::string_view minute = std::string_view(*timestamp).substr(0, 16);
    if (cached_fn != utc_offset || cached_minute != minute) {
        cached_off = utc_offset(*local).count();
        cached_fn = utc_offset;
        cached_minute = std::string(minute);
    }
    const long long off = cached_off;
    const int a = static_cast<int>(std::min<long long>(off < 0 ? -off : off, 99 * 3600));
    char zone[16];
    std::snprintf(zone, sizeof zone, "%c%02d:%02d", off < 0 ? '-' : '+', a / 3600, (a / 60) % 60);
    std::string iso = *timestamp;
    iso[10] = 'T';
    return iso + zone;
}

namespace {

nlohmann::json text_or_null(const std::optional<std::string>& s) {
    return s ? nlohmann::json(*s) : nlohmann::json(nullptr);
}

// MSGID: 1 to 32 printable ASCII characters, else the nil value.
std::string msgid_of(const std::optional<std::string>& event_id) {
    if (!event_id || event_id->empty() || event_id->size() > 32) return "-";
    if (!std::all_of(event_id->begin(), event_id->end(), [](char c) { return c > 32 && c < 127; }))
        return "-";
    return *event_id;
}

}  // namespace

std::string build_forward_message(const StoredEvent& e, const MessageContext& ctx) {
    const auto iso = iso_with_offset(e.timestamp, ctx.utc_offset);
    nlohmann::ordered_json fields = nlohmann::ordered_json::object();
    // "details" is the stored form, as the chain covers it; "fields" give the values as the
    // log gave them, which JSON carries without a separator to forge.
    for (const auto& [k, v] : unescape_detail_fields(fields_from_details(e.details.value_or(""))))
        fields[k] = v;
    nlohmann::ordered_json msg;
    msg["id"] = e.id;
    msg["host"] = ctx.hostname;
    msg["event_id"] = text_or_null(e.event_id);
    msg["timestamp"] = text_or_null(e.timestamp);
    msg["timestamp_iso"] = text_or_null(iso);
    msg["source"] = text_or_null(e.source);
    msg["category"] = text_or_null(e.category);
    msg["details"] = text_or_null(e.details);
    msg["fields"] = std::move(fields);
    if (e.hash && !e.hash->empty()) msg["chain_hash"] = *e.hash;
    // ASCII only, so MSG needs no byte-order mark; bytes that are not UTF-8 become U+FFFD.
    const std::string json = msg.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
    // PRI 110: facility 13 (log audit), severity 6 (informational).
    return "<110>1 " + iso.value_or("-") + " " + ctx.hostname + " velk_svc " +
           std::to_string(ctx.pid) + " " + msgid_of(e.event_id) + " - " + json;
}

std::string machine_hostname() {
    std::string h = host_name();
    if (h.empty()) return "localhost";
    // The HOSTNAME field takes no spaces or control characters.
    for (char& c : h)
        if (c <= 32 || c >= 127) c = '_';
    return h;
}

long current_process_id() { return process_id(); }

}  // namespace velk
