// SPDX-License-Identifier: Apache-2.0
// The console's date entries: strict "%Y-%m-%d" reading and the form it writes back.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "fuzz_check.h"
#include "velk_utils.h"

using namespace velk;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    using namespace std::chrono;
    const std::string text(fuzz::as_text(data, size));
    if (const auto date = parse_date(text)) {
        FUZZ_CHECK(date->ok() && date->year() >= year{1} && date->year() <= year{9999});
        // Only digits and the two dashes.
        for (const char c : text) FUZZ_CHECK((c >= '0' && c <= '9') || c == '-');
        const std::string written = format_date(*date);
        FUZZ_CHECK(written.size() == 10 && parse_date(written) == date);
        FUZZ_CHECK(written.size() >= text.size());  // only leading zeros are added
    }
    // Any real date of four-digit years is written so that it reads back.
    FuzzedDataProvider in(data, size);
    const year_month_day d{year{in.ConsumeIntegralInRange(1, 9999)},
                           month{in.ConsumeIntegralInRange(1u, 12u)},
                           day{in.ConsumeIntegralInRange(1u, 31u)}};
    if (d.ok()) FUZZ_CHECK(parse_date(format_date(d)) == d);
    return 0;
}
