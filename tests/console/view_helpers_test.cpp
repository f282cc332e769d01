// SPDX-License-Identifier: Apache-2.0
// safe_text and is_system_account.
#include "view_helpers.h"

#include <gtest/gtest.h>

#include "console_fakes.h"

namespace velk {
namespace {

// A max_length of 0 means no length limit.
struct SafeTextCase {
    const char* name;
    QString input;
    int max_length;
    QString expected;
};

// safe_text keeps tab, line feed and everything from 127 upwards, and removes NUL, carriage return
// and the other control characters. It then cuts the cleaned text to max_length code points and
// appends "...". The result is never a null QString.
TEST(SafeText, CleansAndShortensByCodePoints) {
    const QString s150(150, QChar('a'));
    const QString s151(151, QChar('a'));
    // Characters outside the basic plane count once: 3 emoji within a limit of 3 stay whole.
    const QString three_emoji = QString::fromUtf8("\U0001F513\U0001F512\U0001F510");
    const SafeTextCase cases[] = {
        {"nul and carriage return removed", QString::fromUtf8("a\0b\rc", 5), 0, "abc"},
        {"tab and line feed kept", "a\tb\nc", 0, "a\tb\nc"},
        {"other controls removed", QString("x") + QChar(1) + QChar(27) + QChar(31) + "y", 0, "xy"},
        {"127 and beyond kept", QString("a") + QChar(127) + QChar(0xE9), 0,
         QString("a") + QChar(127) + QChar(0xE9)},
        {"151 characters cut to 150 plus dots", s151, 150, s150 + "..."},
        {"exactly 150 kept whole", s150, 150, s150},
        {"limit zero means none", s151, 0, s151},
        {"astral characters are one each", three_emoji, 3, three_emoji},
        {"astral cut after the second", three_emoji, 2,
         QString::fromUtf8("\U0001F513\U0001F512...")},
        {"cut counts the cleaned text", QString("ab\r\rcd"), 4, "abcd"},
        {"absent gives empty", QString(), 10, ""},
    };
    for (const auto& c : cases) {
        const QString got = safe_text(c.input, c.max_length);
        EXPECT_EQ(got, c.expected) << c.name;
        // Even absent input must come back as an empty QString that is not null.
        EXPECT_FALSE(got.isNull()) << c.name;
    }
    // 150 kept characters plus 3 dots give 153.
    EXPECT_EQ(safe_text(s151, 150).size(), 153);
}

// The overloads for an optional string, a C string and a string_view decode UTF-8 before counting.
// A null pointer or an absent value gives an empty string, and integers become their decimal text.
TEST(SafeText, OtherValueKinds) {
    EXPECT_EQ(safe_text(std::optional<std::string>()), "");
    EXPECT_EQ(safe_text(std::optional<std::string>("d\xc3\xa9j\xc3\xa0")),
              QString::fromUtf8("déjà"));
    EXPECT_EQ(safe_text(static_cast<const char*>(nullptr)), "");
    EXPECT_EQ(safe_text(4624LL), "4624");
    EXPECT_EQ(safe_text(-7LL), "-7");
    // UTF-8 bytes are not characters: 4 two-byte letters fit a limit of 4.
    EXPECT_EQ(safe_text(std::string_view("\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"), 4),
              QString::fromUtf8("éééé"));
}

// A log line can carry direction controls in a user name or a path: "\u202etoor\u202c"
// would show as "root", an unterminated override reverses the rest of the sentence.
TEST(SafeText, DropsDirectionControls) {
    // safe_text removes U+061C, U+200E, U+200F, U+202A to U+202E and U+2066 to U+2069. The
    // characters just outside those ranges stay.
    const std::pair<const char*, const char*> cases[] = {
        {"User \u202Etoor\u202C logged in.", "User toor logged in."},
        {"Access to protected item '/tmp/\u202Etxt.exe' by bob.",
         "Access to protected item '/tmp/txt.exe' by bob."},
        {"a\u200Eb\u200Fc", "abc"},
        {"\u202A\u202B\u202D x", " x"},
        {"\u2066\u2067\u2068y\u2069", "y"},
        {"\u061Cz", "z"},
        // Neighbours of the ranges are ordinary text.
        {"\u2029\u202F\u2065\u206A\u200D", "\u2029\u202F\u2065\u206A\u200D"},
    };
    // Each case goes through all three entry points: string_view input, QString input, and UTF-8
    // output.
    for (const auto& [in, want] : cases) {
        EXPECT_EQ(safe_text(std::string_view(in)), QString::fromUtf8(want)) << in;
        EXPECT_EQ(safe_text(QString::fromUtf8(in)), QString::fromUtf8(want)) << in;
        EXPECT_EQ(safe_text_utf8(in), want) << in;
    }
    // Dropped characters do not count towards the limit.
    EXPECT_EQ(safe_text_utf8("\u202Eabc", 3), "abc");
}

// For every input and each limit of 0, 2, 3, 4 and 150, safe_text_utf8 must produce the same text
// as safe_text.
TEST(SafeText, Utf8RuleMatchesTheTextRule) {
    const std::string s151(151, 'a');
    const char* cases[] = {"plain",
                           "a\tb\nc",
                           "x\x01\x1b\x1fy",
                           "a\x7f\xc3\xa9",
                           s151.c_str(),
                           "\U0001F513\U0001F512\U0001F510",
                           "ab\r\rcd",
                           "d\xc3\xa9j\xc3\xa0 \u202Eevil",
                           ""};
    for (const char* c : cases)
        for (int limit : {0, 2, 3, 4, 150}) {
            EXPECT_EQ(QString::fromStdString(safe_text_utf8(c, static_cast<std::size_t>(limit))),
                      safe_text(QString::fromUtf8(c), limit))
                << c << " limit " << limit;
        }
}

// Invalid UTF-8 becomes U+FFFD. Here the overlong pair, the encoded surrogate and the cut
// three-byte sequence give one replacement per byte, while a lone lead byte gives one.
TEST(SafeText, BytesThatAreNotUtf8BecomeReplacementCharacters) {
    const std::pair<std::string, std::string> cases[] = {
        {"a\xff"
         "b",
         "a\uFFFDb"},
        {"\xc3", "\uFFFD"},                      // cut sequence
        {"\xc0\xaf", "\uFFFD\uFFFD"},            // overlong "/"
        {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},  // surrogate
        {"\xe2\x80", "\uFFFD\uFFFD"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(safe_text_utf8(in), want) << in;
    // Replacement characters count towards the limit: three bad bytes with a limit of 2 give two
    // replacements plus "...".
    EXPECT_EQ(safe_text_utf8("\xff\xff\xff", 2), "\uFFFD\uFFFD...");
}

TEST(ShowDirectionControls, MarksThemVisibly) {
    // Instead of removing direction controls, show_direction_controls replaces each with a visible
    // <U+XXXX> tag; tab and line feed are untouched.
    EXPECT_EQ(show_direction_controls(QString::fromUtf8("User: \u202Etoor\u202C | Exe: x\u2066")),
              "User: <U+202E>toor<U+202C> | Exe: x<U+2066>");
    EXPECT_EQ(show_direction_controls("a\tb\nc"), "a\tb\nc");
}

// On Windows the check ignores case and surrounding spaces. It matches machine names ending in
// "$", names like "DWM-1" and "umfd-0", and the listed service names. It compares the whole name,
// so "SYSTEMS" and a doubled backslash do not match.
TEST(IsSystemAccount, WindowsNames) {
    test::FakeAccounts none;
    const std::pair<const char*, bool> cases[] = {
        {"nt authority\\system", true},
        {"WS01$", true},
        {"DWM-1", true},
        {"umfd-0", true},
        {"  SYSTEM  ", true},
        {"Local Service", true},
        {"NT AUTHORITY\\NETWORK SERVICE", true},
        {"anonymous logon", true},
        {"Administrator", false},
        {"alice", false},
        {"SYSTEMS", false},
        {"NT AUTHORITY\\\\SYSTEM", false},  // two backslashes
        {"", false},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(is_system_account(std::string(name), Platform::Windows, none), expected) << name;
    // An absent name is never a system account.
    EXPECT_FALSE(is_system_account(std::nullopt, Platform::Windows, none));
}

// On Linux the check looks names up in the account database, matching case and spaces exactly.
// "svc" at uid 999 and "daemon" count as system accounts, while root, "nobody" at 65534 and
// unknown names do not.
TEST(IsSystemAccount, LinuxUsesTheUserDatabase) {
    test::FakeAccounts accounts = test::admitted_accounts();
    accounts.users.push_back({"nobody", 65534, 65534, "", "/nonexistent", "/usr/sbin/nologin"});
    accounts.users.push_back({"svc", 999, 999, "", "/", "/usr/sbin/nologin"});
    const std::pair<const char*, bool> cases[] = {
        {"daemon", true}, {"svc", true},     {"root", false}, {"alice", false},   {"nobody", false},
        {"ghost", false}, {"DAEMON", false}, {"", false},     {" daemon", false},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(is_system_account(std::string(name), Platform::Linux, accounts), expected)
            << name;
    accounts.fail_user_lookups = true;
    // When the user lookup fails, the name is treated as not a system account.
    EXPECT_FALSE(is_system_account(std::string("daemon"), Platform::Linux, accounts));
}

TEST(IsSystemAccount, LinuxRealUserDatabase) {
    // Debian's base passwd: daemon is uid 1, root is excluded by name.
    const auto& real = system_accounts();
    EXPECT_TRUE(is_system_account(std::string("daemon"), Platform::Linux, real));
    EXPECT_FALSE(is_system_account(std::string("root"), Platform::Linux, real));
    EXPECT_FALSE(is_system_account(std::string("no-such-user-velk"), Platform::Linux, real));
}

}  // namespace
}  // namespace velk
