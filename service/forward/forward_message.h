// SPDX-License-Identifier: Apache-2.0
// One stored event as the syslog message the central log tier receives.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "velk_utils.h"

namespace velk {

// One row of audit_events as stored, with its row id.
struct StoredEvent {
    std::int64_t id = 0;
    std::optional<std::string> event_id;
    std::optional<std::string> timestamp;
    std::optional<std::string> source;
    std::optional<std::string> category;
    std::optional<std::string> details;
    // The row's link in the event chain: each message carries the chain's head as of its row.
    std::optional<std::string> hash = std::nullopt;
    bool operator==(const StoredEvent&) const = default;
};

// The local time zone's offset from UTC at a local date-time; tests give a fixed one.
using UtcOffsetFn = std::chrono::seconds (*)(LocalDateTime);
std::chrono::seconds system_utc_offset(LocalDateTime t);

// What every message of this collector shares.
struct MessageContext {
    std::string hostname;  // HOSTNAME and the JSON "host"
    long pid = 0;          // PROCID
    UtcOffsetFn utc_offset = &system_utc_offset;
};

// "YYYY-MM-DDTHH:MM:SS+HH:MM" of a stored timestamp; absent when it does not read as one.
std::optional<std::string> iso_with_offset(const std::optional<std::string>& timestamp,
                                           UtcOffsetFn utc_offset);

// The message (RFC 5424, facility log audit, severity informational): APP-NAME velk_svc,
// PROCID the pid, MSGID the event id, no structured data, MSG one JSON object in ASCII; a row
// with a chain hash carries it as "chain_hash".
std::string build_forward_message(const StoredEvent& event, const MessageContext& context);

// The machine's host name, or "localhost" when it has none.
std::string machine_hostname();
// This process's id (PROCID).
long current_process_id();

}  // namespace velk
