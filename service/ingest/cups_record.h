// SPDX-License-Identifier: Apache-2.0
// The CUPS page log: "printer user job [dd/Mon/yyyy:HH:MM:SS zone] ..." lines.
#pragma once

#include <optional>
#include <string_view>

#include "velk_db.h"
#include "velk_utils.h"

namespace velk {

struct CupsRecord {
    std::string_view printer, user, job;
    LocalDateTime written{};  // the date as local time; the zone token is not looked at
    double seconds = 0;       // that local moment in epoch seconds
    // The standard format's columns after the date (%P %C %{job-billing}
    // %{job-originating-host-name} %{job-name} %{media} %{sides}), where the line has them
    // through the job's name; empty otherwise, and where the log wrote "-".
    std::string_view page;    // a page number, or "total" for the job's count line
    std::string_view copies;  // the copies; with "total", the pages printed
    std::string_view host;
    std::string_view title;  // the job's name, spaces and all
    std::string_view media;
    std::string_view sides;
};

// "12/Mar/2024:10:15:30" (month in any letter case); anything else is absent.
std::optional<LocalDateTime> parse_cups_date(std::string_view text);
// A dated line of at least four tokens; anything else is absent. The job's name is taken only
// from a line with the standard format's columns up to it; a name with blanks spans the tokens
// between the host and the two last ones (media, sides).
std::optional<CupsRecord> parse_cups_line(std::string_view line);
EventRecord cups_event(const CupsRecord& record);

// Epoch seconds of a local wall-clock time.
double epoch_seconds(LocalDateTime local);

}  // namespace velk
