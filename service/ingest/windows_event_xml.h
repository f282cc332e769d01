// SPDX-License-Identifier: Apache-2.0
// Windows event renderings (the XML of one event) into event records.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ingest/text_scan.h"
#include "velk_db.h"
#include "velk_utils.h"

namespace velk {

// Event id to category text, for the ids the channels are asked for.
TextMap windows_event_categories();

// One event's XML: its record, or none when the text is not well-formed XML or the event has
// no System element or no event id. `clock` gives the time of an event without a readable one.
std::optional<EventRecord> parse_windows_event(std::string_view xml, const TextMap& categories,
                                               const Clock& clock = system_clock());

// Several renderings one after another (as exported to a file), or inside an "Events" root
// (wevtutil qe ... /e:Events): one entry per event element, none where that event is skipped.
// Throws std::invalid_argument when the text is not well-formed or holds text outside the events.
std::vector<std::optional<EventRecord>> parse_windows_event_stream(
    std::string_view xml, const TextMap& categories, const Clock& clock = system_clock());

// Whether a Keywords value (hexadecimal text, "0x" optional) carries the audit-failure
// keyword bit 0x0010000000000000; text that is not hexadecimal marks no failure.
bool keywords_mark_audit_failure(std::string_view keywords);

// A Security-channel data value with its "%%{n}" message codes written as their texts, where the
// table knows them; a value of codes alone becomes the texts joined with ", ".
std::string security_message_text(std::string_view value);

// A TimeCreated text ("Z" or an offset, any fraction, or no zone for local time) as local
// "YYYY-MM-DD HH:MM:SS"; none when it cannot be read.
std::optional<std::string> local_timestamp_of(std::string_view time_created);

}  // namespace velk
