// SPDX-License-Identifier: Apache-2.0
#include "json_list.h"

#include <gtest/gtest.h>

namespace velk {
namespace {

TEST(JsonList, StoredForm) {
    EXPECT_EQ(to_json_list({}), "[]");
    EXPECT_EQ(to_json_list({"a", "b c"}), R"(["a", "b c"])");
    // Non-ASCII as \u escapes, astral characters as surrogate pairs, DEL escaped too.
    EXPECT_EQ(to_json_list({"Caf\xc3\xa9", "\xf0\x9f\x93\x85", "q\"\\\n\x7f"}),
              R"(["Caf\u00e9", "\ud83d\udcc5", "q\"\\\n\u007f"])");
}

TEST(JsonList, RoundTrip) {
    const std::vector<std::string> items = {"Bus 001 Device 002: ID 8087:0024 Intel Corp.",
                                            "caf\xc3\xa9 \xf0\x9f\x93\x85", "", "a, b"};
    EXPECT_EQ(from_json_list(to_json_list(items)), items);
    // Readers take any valid JSON array of strings.
    EXPECT_EQ(from_json_list("[\"x\",\"\\u00e9\"]"), (std::vector<std::string>{"x", "\xc3\xa9"}));
}

TEST(JsonList, RejectsWhatIsNotAListOfTexts) {
    for (const char* bad : {"", "not json", "{\"a\": 1}", "[1, 2]", "[\"a\", null]", "\"a\"", "[\"a\""})
        EXPECT_THROW(from_json_list(bad), JsonListError) << bad;
}

}  // namespace
}  // namespace velk
