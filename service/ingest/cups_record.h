// The CUPS page log: "printer user job [dd/Mon/yyyy:HH:MM:SS zone] ..." lines.
#pragma once

#include <optional>
#include <string_view>

#include "velk_db.h"
#include "velk_utils.h"

namespace velk {

struct CupsRecord {
    std::string_view printer, user, job;
    LocalDateTime written;  // the date as local time; the zone token is not looked at
    double seconds = 0;     // that local moment in epoch seconds
};

// "12/Mar/2024:10:15:30" (month in any letter case); anything else is absent.
std::optional<LocalDateTime> parse_cups_date(std::string_view text);
// A dated line of at least four tokens; anything else is absent.
std::optional<CupsRecord> parse_cups_line(std::string_view line);
EventRecord cups_event(const CupsRecord& record);

// Epoch seconds of a local wall-clock time.
double epoch_seconds(LocalDateTime local);

}  // namespace velk
