// SPDX-License-Identifier: Apache-2.0
#include "ingest/text_scan.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "ingest/line_reader.h"
#include "service_support.h"

namespace velk {
namespace {

// Each ill-formed part becomes one U+FFFD, encoded as R. A sequence cut short counts as one part,
// while an overlong form, a surrogate or a value above U+10FFFF gives one R per byte. Control
// bytes and NUL pass through unchanged. is_valid_utf8 must be true exactly when repair leaves the
// input unchanged.
TEST(Utf8, IllFormedPartsBecomeOneReplacementEach) {
    struct Case {
        std::string in, out;
    };
    const std::string R = "\xEF\xBF\xBD";
    const Case cases[] = {
        {"plain ascii \x1d ok", "plain ascii \x1d ok"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"a\xFF"
         "b",
         "a" + R + "b"},
        {"\xC3(", R + "("},  // lead byte without its continuation
        {"\xE2\x82", R},     // truncated at the end: one part
        {"\xE2\x82(", R + "("},
        {"\xF0\x9F\x98", R},
        {"\xC0\xAF", R + R},                  // overlong form: each byte
        {"\xED\xA0\x80", R + R + R},          // surrogate
        {"\xF4\x90\x80\x80", R + R + R + R},  // beyond U+10FFFF
        {"\x80\x80", R + R},
        {std::string("nul\0in", 6), std::string("nul\0in", 6)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.in;
        EXPECT_EQ(repair_utf8(c.in), c.out) << c.in;
    }
    // "café" is 4 code points in 5 bytes. Two two-byte é characters end at byte 4, and an offset
    // past the end clamps to the length, which is 2.
    EXPECT_EQ(count_code_points("caf\xC3\xA9"), 4u);
    EXPECT_EQ(code_point_offset("\xC3\xA9\xC3\xA9x", 2), 4u);
    EXPECT_EQ(code_point_offset("ab", 5), 2u);
}

// The bytes run "one\r\n" (5), then "two\n" (to 9), then "\n" (to 10), then "three\xFF\n" (to 17).
// The CR is dropped, the bad byte is repaired, and the unfinished tail is not returned. Starting
// at offset 5 lands on "two".
TEST(LineReader, CompleteLinesOffsetsAndLineEnds) {
    test::TempDir dir;
    const std::string path = dir.write("f", "one\r\ntwo\n\nthree\xFF\nunfinished");
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    LineReader reader(fd, 0);
    std::vector<std::string> lines;
    std::string_view line;
    while (reader.next(line)) lines.emplace_back(line);
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "", "three\xEF\xBF\xBD"}));
    EXPECT_EQ(reader.offset(), 17u);  // just after "three\xff\n"
    LineReader from(fd, 5);
    ASSERT_TRUE(from.next(line));
    EXPECT_EQ(line, "two");
    ::close(fd);
}

}  // namespace
}  // namespace velk
