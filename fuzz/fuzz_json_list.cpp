// SPDX-License-Identifier: Apache-2.0
// JSON text lists in the stored form: any JSON array of strings read, the stored form written.
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "ingest/text_scan.h"
#include "json_list.h"

using namespace velk;

namespace {

bool ascii_only(std::string_view s) {
    for (const char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// Written and read again: well-formed elements come back as they were, others well-formed.
void check_round_trip(const std::vector<std::string>& items) {
    const std::string stored = to_json_list(items);
    FUZZ_CHECK(ascii_only(stored));
    const auto back = from_json_list(stored);
    FUZZ_CHECK(back.size() == items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        FUZZ_CHECK(is_valid_utf8(back[i]));
        if (is_valid_utf8(items[i])) FUZZ_CHECK(back[i] == items[i]);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    try {
        check_round_trip(from_json_list(text));
    } catch (const JsonListError&) {
        // Not a JSON array of strings.
    }
    // The raw bytes as elements, one per line.
    std::vector<std::string> items;
    fuzz::for_each_line(text, [&](std::string_view line) { items.emplace_back(line); });
    check_round_trip(items);
    return 0;
}
