// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include "platform/utf16.h"
#include "platform/windows_command_line.h"

namespace velk {
namespace {

// Checks the UTF-8/UTF-16 converters and the Windows argument quoting against fixed tables. Each
// converter case runs in both directions, so every pair must convert exactly either way.
// Ill-formed input on either side must come out as replacement characters instead of failing. The
// quoting cases follow the Microsoft C runtime parsing rules, and windows_command_line is checked
// to join arguments with single spaces.
TEST(Utf16, RoundTripsAndRepairs) {
    struct Case {
        std::string utf8;
        std::u16string utf16;
    } cases[] = {
        {"", u""},
        {"Security", u"Security"},
        {"Pr\xC3\xBC"
         "fer",
         u"Pr\u00FCfer"},
        {"\xE2\x82\xAC", u"\u20AC"},
        {"\xF0\x9F\x94\x92", u"\U0001F512"},  // outside the basic plane: a surrogate pair
    };
    for (const auto& tc : cases) {
        EXPECT_EQ(utf8_to_utf16(tc.utf8), tc.utf16) << tc.utf8;
        EXPECT_EQ(utf16_to_utf8(tc.utf16), tc.utf8) << tc.utf8;
    }
}

TEST(Utf16, IllFormedInputBecomesReplacementCharacters) {
    EXPECT_EQ(utf8_to_utf16("a\xFF"
                            "b"),
              u"a\uFFFDb");
    EXPECT_EQ(utf8_to_utf16("\xC3"), u"\uFFFD");                      // cut off
    // Every byte of a rejected sequence becomes its own replacement character, as the counts in
    // these three checks show.
    EXPECT_EQ(utf8_to_utf16("\xC0\xAF"), u"\uFFFD\uFFFD");            // overlong
    EXPECT_EQ(utf8_to_utf16("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");  // encoded surrogate
    // A high surrogate followed by a plain unit is unpaired, so it becomes one replacement
    // character while its neighbours are kept.
    const char16_t lone[] = {u'a', 0xD800, u'b', 0};
    EXPECT_EQ(utf16_to_utf8(lone),
              "a\xEF\xBF\xBD"
              "b");
    // A low surrogate with nothing before it is unpaired too.
    const char16_t trailing[] = {0xDC00, 0};
    EXPECT_EQ(utf16_to_utf8(trailing), "\xEF\xBF\xBD");
}

TEST(WindowsCommandLine, QuotingByTheRuntimeRules) {
    struct Case {
        const char* arg;
        const char* quoted;
    } cases[] = {
        {"auditpol", "auditpol"},
        {"/category:Logon/Logoff", "/category:Logon/Logoff"},
        {"", "\"\""},
        {"Get-MpComputerStatus | Select-Object -ExpandProperty AntivirusSignatureAge",
         "\"Get-MpComputerStatus | Select-Object -ExpandProperty AntivirusSignatureAge\""},
        {"\"NT SERVICE\\EventLog\":(OI)(CI)F", "\"\\\"NT SERVICE\\EventLog\\\":(OI)(CI)F\""},
        {"C:\\Program Files\\", "\"C:\\Program Files\\\\\""},
        {"C:\\ProgramData\\VelkAudit\\Vault", "C:\\ProgramData\\VelkAudit\\Vault"},
        {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
        {"tab\there", "\"tab\there\""},
    };
    // An argument passes unchanged unless it is empty or holds a space, tab or quote. Otherwise it
    // is wrapped in quotes and each inner quote gets a backslash. Backslashes are doubled only
    // before a quote: two backslashes before a quote become four plus the escaped quote, and a
    // trailing backslash is doubled before the closing quote.
    for (const auto& tc : cases) EXPECT_EQ(quote_windows_argument(tc.arg), tc.quoted) << tc.arg;
    EXPECT_EQ(windows_command_line({"powershell", "-Command", "Update-MpSignature"}),
              "powershell -Command Update-MpSignature");
    EXPECT_EQ(windows_command_line({"sc", "config", "W32Time", "start=", "auto"}),
              "sc config W32Time start= auto");
}

}  // namespace
}  // namespace velk
