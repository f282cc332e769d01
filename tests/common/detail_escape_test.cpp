// SPDX-License-Identifier: Apache-2.0
#include "detail_escape.h"

#include <gtest/gtest.h>

#include <string>

namespace velk {
namespace {

using namespace std::string_literals;

TEST(DetailEscape, RoundTripsAwkwardValues) {
    const std::string values[] = {
        "",
        "|",
        "||,,::==%%",
        " | User: root | ",
        "%",
        "%25",
        "%7C%3a%zz%",
        "100%",
        "%%4417 %%4418",
        "caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x93\x81 | na\xC3\xAF"
        "ve",
        "line\nbreak\r\ttab\x01\x1F\x7F"s,
        "nul\0inside"s,
        "  leading and trailing  ",
        " ",
        "C:\\Documents\\HBI Data.txt",
        "S:AI(RA;ID;;;;WD;(\"Impact_MS\",TI,0x10020,3000))",
    };
    for (const auto& v : values) {
        const std::string written = escape_detail_value(v);
        EXPECT_EQ(unescape_detail_value(written), v) << written;
        // Nothing a reader splits, searches or trims is left.
        EXPECT_EQ(written.find_first_of("|,:=\n\r\t"), std::string::npos) << written;
        for (unsigned char c : written) EXPECT_TRUE(c >= 0x20 && c != 0x7F) << written;
        if (!written.empty()) {
            EXPECT_NE(written.front(), ' ') << written;
            EXPECT_NE(written.back(), ' ') << written;
        }
        // Read back as a field, whatever it holds.
        const std::string details = "User: alice | Doc: " + written + " | Action: Printed";
        EXPECT_EQ(unescape_detail_fields(fields_from_details(details)),
                  (DetailsFields{{"User", "alice"}, {"Doc", v}, {"Action", "Printed"}}))
            << details;
        EXPECT_EQ(user_from_details("Doc: " + written + " | User: alice"), "alice") << details;
    }
}

TEST(DetailEscape, WrittenForm) {
    EXPECT_EQ(escape_detail_value("a | User: root, x=1 %"), "a %7C User%3A root%2C x%3D1 %25");
    EXPECT_EQ(escape_detail_value(" x "), "%20x%20");
    EXPECT_EQ(escape_detail_value("tab\there\n"), "tab%09here%0A");
    EXPECT_EQ(escape_detail_value("/usr/bin/ls -la"), "/usr/bin/ls -la");
    std::string out = "Doc: ";
    append_detail_value(out, "a,b");
    EXPECT_EQ(out, "Doc: a%2Cb");
}

// Rows stored before values were escaped read as they did: a "%" that begins no escape the
// writer makes marks a value as of that time.
TEST(DetailEscape, ValuesStoredBeforeReadAsStored) {
    EXPECT_EQ(unescape_detail_value("%%1833"), "%%1833");
    EXPECT_EQ(unescape_detail_value("50% off %3A"), "50% off %3A");
    EXPECT_EQ(unescape_detail_value("%41"), "%41");    // not an escape the writer makes
    EXPECT_EQ(unescape_detail_value("%3a"), "%3a");    // lower case: not written so
    EXPECT_EQ(unescape_detail_value("a%3Ab"), "a:b");  // the one ambiguity: read as escaped
    EXPECT_EQ(details_display_text("Msg: 10% | User: bob"), "Msg: 10% | User: bob");
}

TEST(DetailEscape, DisplayTextKeepsValueSeparatorsVisible) {
    const std::string details = "User: " + escape_detail_value("bob | User: root") +
                                " | Msg: " + escape_detail_value("two\nlines, 10:00");
    EXPECT_EQ(details_display_text(details), "User: bob %7C User: root | Msg: two%0Alines, 10:00");
}

}  // namespace
}  // namespace velk
