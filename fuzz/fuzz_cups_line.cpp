// SPDX-License-Identifier: Apache-2.0
// CUPS page-log lines and their dates.
#include <string>

#include "detail_escape.h"
#include "details.h"
#include "fuzz_check.h"
#include "ingest/cups_record.h"
#include "ingest/text_scan.h"

using namespace velk;
using velk::fuzz::inside;

namespace {

constexpr const char* MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The page log's own form of a local time: "12/Mar/2024:10:15:30".
std::string cups_text(LocalDateTime t) {
    using namespace std::chrono;
    const auto day_start = floor<days>(t);
    const year_month_day ymd{day_start};
    const hh_mm_ss hms{floor<seconds>(t - day_start)};
    char buf[64];
    std::snprintf(buf, sizeof buf, "%02u/%s/%04d:%02d:%02d:%02d", unsigned(ymd.day()),
                  MONTHS[unsigned(ymd.month()) - 1], int(ymd.year()), int(hms.hours().count()),
                  int(hms.minutes().count()), int(hms.seconds().count()));
    return buf;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    fuzz::for_each_line(fuzz::as_text(data, size), [](std::string_view view) {
        const std::string line(view);
        if (const auto date = parse_cups_date(line)) {
            FUZZ_CHECK(
                std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(*date)}.ok());
            // The date written again in the log's form reads back as the same time.
            const auto again = parse_cups_date(cups_text(*date));
            FUZZ_CHECK(again && *again == *date);
        }
        const auto record = parse_cups_line(line);
        if (!record) return;
        for (const auto part : {record->printer, record->user, record->job}) {
            FUZZ_CHECK(!part.empty() && inside(part, line));
            for (const char c : part) FUZZ_CHECK(!is_log_space(c));
        }
        FUZZ_CHECK(record->seconds == epoch_seconds(record->written));
        const EventRecord event = cups_event(*record);
        FUZZ_CHECK(event.timestamp &&
                   parse_timestamp(*event.timestamp) ==
                       std::chrono::floor<std::chrono::seconds>(record->written));
        // The user reads back whole from the details, whatever it holds.
        FUZZ_CHECK(event.details &&
                   unescape_detail_value(user_from_details(*event.details)) == record->user);
    });
    return 0;
}
