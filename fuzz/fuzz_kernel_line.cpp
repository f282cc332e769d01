// SPDX-License-Identifier: Apache-2.0
// System-log lines in both date forms ("Mar 12 10:15:30 host ..." and the ISO form), their
// message and the removable-device rules.
#include <string>

#include "fuzz_check.h"
#include "ingest/kernel_record.h"
#include "ingest/text_scan.h"

using namespace velk;
using velk::fuzz::inside;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    using namespace std::chrono;
    static const LocalDateTime now = make_local(2024, 3, 12, 10, 0, 0);
    fuzz::for_each_line(fuzz::as_text(data, size), [](std::string_view view) {
        const std::string line(view);
        if (const auto classic = parse_classic_time(std::string_view(line).substr(0, 15), now)) {
            // The latest such time no more than a day ahead, so never a year or more behind.
            FUZZ_CHECK(*classic <= now + hours{24});
            FUZZ_CHECK(*classic > now - days{367} - hours{24});
            FUZZ_CHECK(parse_timestamp(format_timestamp(*classic)) == *classic);
        }
        if (const auto iso = parse_iso_time(line)) {
            FUZZ_CHECK(!iso->classic);
            FUZZ_CHECK(iso->text_end <= line.size());
            FUZZ_CHECK(year_month_day{floor<days>(iso->written)}.ok());
        }
        const auto time = kernel_record_time(line, now);
        if (!time) return;
        FUZZ_CHECK(time->text_end <= line.size());
        const std::string_view message = kernel_message(line, *time);
        FUZZ_CHECK(inside(message, line));
        FUZZ_CHECK(trim_log_space(message) == message);
        const auto device = device_event(message);
        if (!device) return;
        FUZZ_CHECK(!device->event_id.empty());
        const EventRecord event = kernel_event(*time, *device);
        FUZZ_CHECK(event.timestamp && parse_timestamp(*event.timestamp).has_value());
    });
    return 0;
}
