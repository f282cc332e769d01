// SPDX-License-Identifier: Apache-2.0
// The three rules that read a details string ("Key: Value | Key: Value").
#include <string>

#include "details.h"
#include "fuzz_check.h"

using namespace velk;

namespace {

bool is_trimmed(std::string_view s) { return trim(s) == s; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    const std::string_view details = fuzz::as_text(data, size);

    for (const auto& [key, value] : fields_from_details(details)) {
        FUZZ_CHECK(is_trimmed(key) && is_trimmed(value));
        // Parts split at "|", each at its first ":".
        FUZZ_CHECK(key.find('|') == std::string::npos && key.find(':') == std::string::npos);
        FUZZ_CHECK(value.find('|') == std::string::npos);
    }

    const bool bars = details.find('|') != std::string_view::npos;
    for (const auto& [key, value] : fields_from_details_lenient(details)) {
        FUZZ_CHECK(is_trimmed(key) && is_trimmed(value));
        FUZZ_CHECK(key.find(':') == std::string::npos);
        const char sep = bars ? '|' : ',';
        FUZZ_CHECK(key.find(sep) == std::string::npos && value.find(sep) == std::string::npos);
    }
    // Split at "|" and without any "=", both rules read the same fields.
    if (bars && details.find('=') == std::string_view::npos)
        FUZZ_CHECK(fields_from_details_lenient(details) == fields_from_details(details));

    const std::string user = user_from_details(details);
    if (details.find("User:") == std::string_view::npos) {
        FUZZ_CHECK(user == "Unknown");
    } else {
        FUZZ_CHECK(is_trimmed(user) && user.find('|') == std::string::npos &&
                   user.find("User:") == std::string::npos);
        FUZZ_CHECK(details.find(user) != std::string_view::npos);
    }
    return 0;
}
