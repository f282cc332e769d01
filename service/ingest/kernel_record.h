// SPDX-License-Identifier: Apache-2.0
// System-log lines: their two date forms, the message and the four removable-device rules.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "velk_db.h"
#include "velk_utils.h"

namespace velk {

struct KernelTime {
    double seconds = 0;        // the record time
    LocalDateTime written;     // date and time as written in the line
    std::string iso;           // timestamp_iso: the written time, with its offset if it had one
    std::size_t text_end = 0;  // byte offset just after the timestamp text
    bool classic = false;      // "Mar 12 10:15:30" form
};

// "Mar 12 10:15:30" (month in any letter case, day of one or two digits): the latest such
// date-time that lies no more than 24 hours after `now` (this year or the previous one).
std::optional<LocalDateTime> parse_classic_time(std::string_view first15, LocalDateTime now);

// The ISO form that begins the line (its fifth and eighth characters are "-"): a date, or a
// date-time with "T" or a space before the time, optional fraction and offset or "Z".
std::optional<KernelTime> parse_iso_time(std::string_view line);

// The record time of a line: the classic form first, then the ISO form.
std::optional<KernelTime> kernel_record_time(std::string_view line, LocalDateTime now);

// The message: after the first 16 characters (classic form) or after the timestamp text and
// the space that follows it (ISO form), trimmed. It begins with the host name in both forms.
std::string_view kernel_message(std::string_view line, const KernelTime& time);

// The event id and details of the first device rule that applies to the message.
struct DeviceEvent {
    std::string event_id;
    std::string details;
};
std::optional<DeviceEvent> device_event(std::string_view message);

EventRecord kernel_event(const KernelTime& time, DeviceEvent device);

}  // namespace velk
