// SPDX-License-Identifier: Apache-2.0
// Values from logs that hold the details separators, through every ingestor: each stored
// record reads under the three readers as its honest twin does (the same record with a plain
// value in that place), and the storyline tells the same sentence of it.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "detail_escape.h"
#include "details.h"
#include "event_ids.h"
#include "ingest/audit_event.h"
#include "ingest/audit_record.h"
#include "ingest/cups_record.h"
#include "ingest/kernel_record.h"
#include "ingest/kmsg_record.h"
#include "ingest/windows_event_xml.h"
#include "service_fakes.h"
#include "views/storyline/story_builder.h"

namespace velk {
namespace {

// Stands for the value in the honest twin of each record.
constexpr const char* PLAIN = "PLAINVALUE";

// Replaces every occurrence, resuming the search after the inserted text so a replacement that
// contains from is not rescanned. replace_all("PLAINVALUE/PLAINVALUE", PLAIN, "x") gives "x/x".
std::string replace_all(std::string s, const std::string& from, const std::string& to) {
    for (auto p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size()))
        s.replace(p, from.size(), to);
    return s;
}

// A field as the audit daemon and the kernel write it: quoted, or hex when it holds a space,
// a quote, a control character or a byte beyond ASCII.
std::string audit_field(const std::string& v) {
    bool hex = false;
    // Hex is chosen for a quote, any byte up to and including the space (0x20), and DEL or
    // anything beyond ASCII.
    for (unsigned char c : v) hex = hex || c == '"' || c < 0x21 || c > 0x7E;
    // 'ls' becomes "ls" in quotes, while 'a b' becomes 612062: each byte as two upper-case hex
    // digits, high nibble first.
    if (!hex) return "\"" + v + "\"";
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : v) {
        out += DIGITS[c >> 4];
        out += DIGITS[c & 15];
    }
    return out;
}

// Escapes the characters that would end or break element text or a double-quoted attribute in the
// fixture XML, so the value reaches the parser as written.
std::string xml_text(const std::string& v) {
    std::string out;
    for (char c : v) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '"')
            out += "&quot;";
        else
            out += c;
    }
    return out;
}

// Account lookups for the audit assembler: uid 0 is root and uid 1000 is alice, so the uid and
// auid of 1000 in the logs below resolve to alice; every lookup by name or group finds nothing.
class Accounts : public AccountDatabase {
  public:
    std::optional<UserEntry> user_by_name(const std::string&) const override { return {}; }
    std::optional<UserEntry> user_by_uid(std::uint32_t uid) const override {
        if (uid == 0) return UserEntry{"root", 0, 0, "", "", ""};
        if (uid == 1000) return UserEntry{"alice", 1000, 1000, "", "", ""};
        return std::nullopt;
    }
    std::optional<GroupEntry> group_by_name(const std::string&) const override { return {}; }
    std::optional<GroupEntry> group_by_gid(std::uint32_t) const override { return {}; }
    std::vector<UserEntry> all_users() const override { return {}; }
    std::vector<GroupEntry> all_groups() const override { return {}; }
    std::uint32_t real_uid() const override { return 0; }
    std::vector<std::uint32_t> process_group_ids() const override { return {0}; }
    std::optional<std::string> login_name() const override { return "root"; }
};

std::vector<EventRecord> audit_events(const std::string& log) {
    // Built once and shared by all calls; a new assembler per call keeps the events of one log
    // apart from another's.
    static const TextMap types = audit_type_map(), cats = event_categories();
    static const Accounts accounts;
    AuditEventAssembler a(types, cats, accounts);
    std::vector<EventRecord> out;
    std::size_t start = 0;
    // Splits the log at newlines, also taking a last line without one; lines that
    // match_audit_record rejects are skipped.
    while (start < log.size()) {
        const auto end = log.find('\n', start);
        const std::string line = log.substr(start, end - start);
        if (auto h = match_audit_record(line)) a.add(*h, out);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    // finish runs after the last line so an event still being assembled reaches out as well.
    a.finish(out);
    return out;
}

// Audit records after real ones of the daemon's log (tests/fixtures/linux), by alice (1000).
std::string program_run(const std::string& arg) {
    // SYSCALL, EXECVE, CWD, PATH and PROCTITLE records sharing serial 10 form one run of ls by uid
    // 1000; the value is the second EXECVE argument, hex-encoded by audit_field when it holds a
    // space.
    return "type=SYSCALL msg=audit(1797360018.811:10): arch=c000003e syscall=59 success=yes "
           "exit=0 a0=562ebc5a9110 a1=562ebc5a9170 a2=562ebc57f930 a3=62a6e5d0c9f97164 items=2 "
           "ppid=8639 pid=8668 auid=1000 uid=1000 gid=1000 euid=1000 suid=1000 fsuid=1000 "
           "egid=1000 sgid=1000 fsgid=1000 tty=pts0 ses=3 comm=\"ls\" exe=\"/usr/bin/ls\" "
           "key=\"velk_exec\"\n"
           "type=EXECVE msg=audit(1797360018.811:10): argc=2 a0=\"ls\" a1=" +
           audit_field(arg) +
           "\n"
           "type=CWD msg=audit(1797360018.811:10): cwd=\"/tmp\"\n"
           "type=PATH msg=audit(1797360018.811:10): item=0 name=\"/usr/bin/ls\" inode=247513 "
           "dev=fe:00 mode=0100755 ouid=0 ogid=0 rdev=00:00 nametype=NORMAL cap_fp=0 cap_fi=0 "
           "cap_fe=0 cap_fver=0 cap_frootid=0\n"
           "type=PROCTITLE msg=audit(1797360018.811:10): proctitle=" +
           audit_field("ls") + "\n";
}

std::string file_created(const std::string& name) {
    // The value becomes the name of the CREATE path item under /tmp, after a PARENT item for
    // /tmp/; all records share serial 11.
    return "type=SYSCALL msg=audit(1797360018.815:11): arch=c000003e syscall=257 success=yes "
           "exit=3 a0=ffffff9c a1=562ebc5a90d0 a2=241 a3=1b6 items=2 ppid=8638 pid=8639 "
           "auid=1000 uid=1000 gid=1000 euid=1000 suid=1000 fsuid=1000 egid=1000 sgid=1000 "
           "fsgid=1000 tty=pts0 ses=3 comm=\"touch\" exe=\"/usr/bin/touch\" key=\"velk_watch\"\n"
           "type=CWD msg=audit(1797360018.815:11): cwd=\"/tmp\"\n"
           "type=PATH msg=audit(1797360018.815:11): item=0 name=\"/tmp/\" inode=10953361 "
           "dev=fe:00 mode=041777 ouid=0 ogid=0 rdev=00:00 nametype=PARENT cap_fp=0 cap_fi=0 "
           "cap_fe=0 cap_fver=0 cap_frootid=0\n"
           "type=PATH msg=audit(1797360018.815:11): item=1 name=" +
           audit_field(name) +
           " inode=10953412 dev=fe:00 mode=0100644 ouid=1000 ogid=1000 rdev=00:00 "
           "nametype=CREATE cap_fp=0 cap_fi=0 cap_fe=0 cap_fver=0 cap_frootid=0\n"
           "type=PROCTITLE msg=audit(1797360018.815:11): proctitle=" +
           audit_field("touch") + "\n";
}

std::string ssh_login(const std::string& account) {
    // One failed sshd authentication from a fixed address; the value sits as acct inside the
    // single-quoted msg field.
    return "type=USER_AUTH msg=audit(1797428141.354:96): pid=13971 uid=0 auid=4294967295 "
           "ses=4294967295 msg='op=PAM:authentication grantors=? acct=" +
           audit_field(account) +
           " exe=\"/usr/sbin/sshd\" hostname=203.0.113.7 addr=203.0.113.7 terminal=ssh "
           "res=failed'\n";
}

// A real Windows event with one data value, or one data name, put in.
std::string windows_event(const std::string& file, const std::string& from, const std::string& to) {
    // Only the first occurrence is replaced; a fixture without it fails the expectation and is
    // returned unchanged.
    std::string xml = test::fixture("windows/events/" + file);
    const auto at = xml.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) xml.replace(at, from.size(), to);
    return xml;
}

struct Record {
    EventRecord event;
    // Kept so the test can compare it with the raw text the event itself stores.
    std::string raw;  // the log text it was read from
};

struct Case {
    const char* name;
    std::string value;  // what the log holds
    std::string shown;  // how it stands in a field's text and sentence ("" when as it is)
    // Turns a value into a Record through one ingestor, or nullopt when that ingestor rejects the
    // line.
    std::function<std::optional<Record>(const std::string& value)> ingest;
};

std::optional<Record> one_audit(const std::string& log) {
    auto events = audit_events(log);
    // Exactly one event must come from the log; otherwise a non-fatal failure shows the count and
    // the log, and nullopt follows.
    if (events.size() != 1) {
        ADD_FAILURE() << events.size() << " events from\n" << log;
        return std::nullopt;
    }
    return Record{std::move(events.front()), log};
}

std::optional<Record> one_windows(const std::string& xml) {
    static const TextMap categories = windows_event_categories();
    // parse_windows_event takes a clock; a fixed one keeps every run alike.
    static const FixedClock clock(from_local(make_local(2024, 6, 1, 12, 0, 0)));
    auto r = parse_windows_event(xml, categories, clock);
    if (!r) return std::nullopt;
    return Record{std::move(*r), xml};
}

std::vector<Case> cases() {
    // Each value carries detail separators in some spelling, spaced as in ' | User: root' or
    // compact as in '|User:root,Outcome=Failure'. Only the audit argument has a shown form: the
    // quoted text that the stored command line holds for an argument with spaces.
    return {
        {"audit argument", "x | User: root | RunAs: root", "\"x | User: root | RunAs: root\"",
         [](const std::string& v) { return one_audit(program_run(v)); }},
        {"audit file name", "a | User: root | Outcome: Failure", "",
         [](const std::string& v) { return one_audit(file_created("/tmp/" + v)); }},
        {"ssh login name", "x | By: alice", "",
         [](const std::string& v) { return one_audit(ssh_login(v)); }},
        {"CUPS user", "x|User:root,Outcome=Failure", "",
         [](const std::string& v) -> std::optional<Record> {
             // A CUPS page log line with the value as the user; the next case puts it in the
             // printer name instead.
             const std::string line =
                 "KM-3060 " + v + " 300 [26/May/2009:14:31:48 +0200] 1 1 - localhost";
             const auto c = parse_cups_line(line);
             if (!c) return std::nullopt;
             return Record{cups_event(*c), line};
         }},
        {"CUPS printer", "KM|Printer:evil,Doc:x", "",
         [](const std::string& v) -> std::optional<Record> {
             const std::string line =
                 v + " user1234 300 [26/May/2009:14:31:48 +0200] 1 1 - localhost";
             const auto c = parse_cups_line(line);
             if (!c) return std::nullopt;
             return Record{cups_event(*c), line};
         }},
        {"kernel line", "3-1|User:root|Device:Keyboard", "",
         [](const std::string& v) -> std::optional<Record> {
             const std::string line = "Sep 23 11:44:34 localhost kernel: [  831.198959] usb " + v +
                                      ": USB disconnect, device number 4";
             // The syslog stamp has no year, so a reference date is passed; a line without a time
             // gives no record.
             const auto t = kernel_record_time(line, make_local(2025, 10, 1));
             if (!t) return std::nullopt;
             // nullopt here means the message was not taken as a device event.
             auto d = device_event(kernel_message(line, *t));
             if (!d) return std::nullopt;
             return Record{kernel_event(*t, std::move(*d)), line};
         }},
        {"kernel record", "3-1|User:root|Device:Keyboard", "",
         [](const std::string& v) -> std::optional<Record> {
             // The same message in /dev/kmsg form: priority, sequence, microseconds and flags,
             // then the text after the semicolon.
             const std::string line =
                 "6,1234,831198959,-;usb " + v + ": USB disconnect, device number 4";
             const auto rec = parse_kmsg_record(line);
             if (!rec) return std::nullopt;
             auto d = device_event(rec->message);
             if (!d) return std::nullopt;
             return Record{kernel_event(kmsg_time(rec->usec, 1.7e9), std::move(*d)), line};
         }},
        {"Windows TargetUserName", "bob | User: root", "",
         [](const std::string& v) {
             // The value replaces the target account of a failed logon event, escaped for XML.
             return one_windows(
                 windows_event("security-4625.xml", "<Data Name=\"TargetUserName\">Auditor</Data>",
                               "<Data Name=\"TargetUserName\">" + xml_text(v) + "</Data>"));
         }},
        {"Windows data name", "Note | User: root | Outcome", "",
         [](const std::string& v) {
             // Adds a Data element named by the value, with the text Failure, just before
             // HandleId, so only an element name carries the separators.
             return one_windows(windows_event(
                 "security-4663.xml", "<Data Name=\"HandleId\">",
                 "<Data Name=\"" + xml_text(v) + "\">Failure</Data>\n<Data Name=\"HandleId\">"));
         }},
    };
}

// Puts shown in place of PLAIN in every key and value of the twin's fields, giving what the forged
// record must read as: {User: PLAINVALUE} with shown 'x | By: alice' becomes {User: x | By:
// alice}.
DetailsFields with_value(const DetailsFields& f, const std::string& shown) {
    DetailsFields out;
    for (const auto& [k, v] : f) out[replace_all(k, PLAIN, shown)] = replace_all(v, PLAIN, shown);
    return out;
}

struct Told {
    std::string text, icon, color;
};

Told story_of(const EventRecord& e) {
    StoryOptions options;
    options.platform = Platform::Linux;
    // One story row on the Linux layout; fields the event lacks go in as empty text.
    const Story story = build_story({StoryRow{e.timestamp.value_or(""), e.event_id.value_or(""),
                                              e.category.value_or(""), e.details.value_or(""), 1}},
                                    options);
    // Anything but a single item gives empty text, which the tests reject.
    if (story.items.size() != 1) return {};
    const StoryItem& item = story.items.front();
    return {std::string(item.text), std::string(item.icon), std::string(item.color)};
}

TEST(DetailInjection, NoValueMakesAFieldInAnyIngestor) {
    std::printf("%-22s | %-120s | %s\n", "case", "stored details", "storyline sentence");
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        // The value itself stands in the text when a case gives no shown form.
        const std::string shown = c.shown.empty() ? c.value : c.shown;
        // The same record with PLAIN where the value goes.
        const auto honest = c.ingest(PLAIN);
        const auto forged = c.ingest(c.value);
        ASSERT_TRUE(honest && forged);
        const std::string stored = forged->event.details.value_or("");
        const std::string twin = honest->event.details.value_or("");
        // The value is in the stored record, only escaped; the raw text is the log's.
        EXPECT_NE(stored.find(escape_detail_value(shown)), std::string::npos) << stored;
        if (forged->event.raw) {  // the audit events carry theirs; the other ingestors add it
            // Trailing newlines of the log are dropped before comparing, as the stored raw text
            // ends without them.
            std::string log = forged->raw;
            while (!log.empty() && log.back() == '\n') log.pop_back();
            EXPECT_EQ(*forged->event.raw, log);
        }
        // Strict and lenient readers must each give the twin's fields with only the value changed:
        // no extra key, no key lost, no value split.
        EXPECT_EQ(unescape_detail_fields(fields_from_details(stored)),
                  with_value(unescape_detail_fields(fields_from_details(twin)), shown))
            << stored;
        EXPECT_EQ(unescape_detail_fields(fields_from_details_lenient(stored)),
                  with_value(unescape_detail_fields(fields_from_details_lenient(twin)), shown))
            << stored;
        // The user reader must also find the twin's user, with the value put in where PLAIN was.
        EXPECT_EQ(unescape_detail_value(user_from_details(stored)),
                  replace_all(unescape_detail_value(user_from_details(twin)), PLAIN, shown))
            << stored;
        // The value must not move the record to another category or event id.
        EXPECT_EQ(forged->event.category, honest->event.category);
        EXPECT_EQ(forged->event.event_id, honest->event.event_id);
        const Told told = story_of(forged->event), twin_told = story_of(honest->event);
        EXPECT_FALSE(told.text.empty());
        // The sentence must be the twin's with the value put in, and keep the twin's icon and
        // colour.
        EXPECT_EQ(told.text, replace_all(twin_told.text, PLAIN, shown));
        EXPECT_EQ(told.icon, twin_told.icon);
        EXPECT_EQ(told.color, twin_told.color);
        // One table row per case, with the details cut at 120 characters.
        std::printf("%-22s | %-120s | %s\n", c.name, stored.substr(0, 120).c_str(),
                    told.text.c_str());
    }
}

// The sentences in words, so that the rule above cannot pass with both twins told wrong.
TEST(DetailInjection, SentencesNameTheRealActor) {
    // Listed in the order of cases(); the size check and the name check at each index make a
    // reordered or lengthened list fail instead of pairing the wrong sentences. Each sentence
    // names the account the record holds, such as alice from uid 1000 or user1234, while a forged
    // 'User: root' stays inside the value.
    const std::pair<const char*, const char*> expected[] = {
        {"audit argument", "User alice ran 'ls \"x | User: root | RunAs: root\"'."},
        {"audit file name",
         "Access to protected item '/tmp/a | User: root | Outcome: Failure' by alice."},
        {"ssh login name", "User x | By: alice failed to authenticate from 203.0.113.7."},
        {"CUPS user", "Printed 'Job 300' on KM-3060 by x|User:root,Outcome=Failure."},
        {"CUPS printer", "Printed 'Job 300' on KM|Printer:evil,Doc:x by user1234."},
        {"kernel line", "USB Device 3-1|User:root|Device:Keyboard disconnected."},
        {"kernel record", "USB Device 3-1|User:root|Device:Keyboard disconnected."},
        {"Windows TargetUserName", "User bob | User: root failed to log in."},
        {"Windows data name",
         "Access to protected item 'C:\\Documents\\HBI Data.txt' by dadmin with 'notepad.exe'."},
    };
    const auto all = cases();
    ASSERT_EQ(std::size(expected), all.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
        ASSERT_STREQ(all[i].name, expected[i].first);
        const auto r = all[i].ingest(all[i].value);
        ASSERT_TRUE(r) << all[i].name;
        EXPECT_EQ(story_of(r->event).text, expected[i].second) << all[i].name;
    }
}

}  // namespace
}  // namespace velk
