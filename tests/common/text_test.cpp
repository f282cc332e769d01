// SPDX-License-Identifier: Apache-2.0
// The shared text helpers: ASCII only, whatever the locale.
#include <gtest/gtest.h>

#include <string>

#include "text.h"

namespace velk {
namespace {

TEST(Text, TrimRemovesAsciiWhiteSpaceOnly) {
    const struct {
        std::string in, want;
    } cases[] = {
        {"", ""},
        {" \t\r\n\v\f", ""},
        {"  Hash: ab12 \n", "Hash: ab12"},
        {"a b", "a b"},
        {"\xc2\xa0x\xc2\xa0", "\xc2\xa0x\xc2\xa0"},  // a no-break space is no ASCII space
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trim(c.in), c.want) << c.in;
        EXPECT_EQ(trimmed(c.in), c.want) << c.in;
    }
}

TEST(Text, CaseOfAsciiLettersOnly) {
    EXPECT_EQ(lower("GuEsT /BIN/Bash 9"), "guest /bin/bash 9");
    EXPECT_EQ(upper("DefaultAccount-1"), "DEFAULTACCOUNT-1");
    // Bytes outside ASCII (here UTF-8 for "Ä") are left as they are.
    EXPECT_EQ(lower("\xc3\x84Z"), "\xc3\x84z");
    EXPECT_EQ(upper("\xc3\xa4z"), "\xc3\xa4Z");
}

TEST(Text, EqualIgnoringCase) {
    EXPECT_TRUE(equal_ignoring_case("PageLogFormat", "pagelogformat"));
    EXPECT_TRUE(equal_ignoring_case("ABCDEF0123", "abcdef0123"));
    EXPECT_TRUE(equal_ignoring_case("", ""));
    EXPECT_FALSE(equal_ignoring_case("PageLog", "PageLogFormat"));
    EXPECT_FALSE(equal_ignoring_case("a[", "A{"));  // '[' and '{' are 32 apart but no letters
    EXPECT_FALSE(equal_ignoring_case("\xc3\x84", "\xc3\xa4"));
}

}  // namespace
}  // namespace velk
