// SPDX-License-Identifier: Apache-2.0
#include "ingest/audit_record.h"

#include <gtest/gtest.h>

#include "ingest/audit_event.h"
#include "service_support.h"

namespace velk {
namespace {

using test::fixture_line;

// An account database that names no id.
class NoNames : public AccountDatabase {
  public:
    std::optional<UserEntry> user_by_name(const std::string&) const override { return {}; }
    std::optional<UserEntry> user_by_uid(std::uint32_t) const override { return {}; }
    std::optional<GroupEntry> group_by_name(const std::string&) const override { return {}; }
    std::vector<UserEntry> all_users() const override { return {}; }
    std::vector<GroupEntry> all_groups() const override { return {}; }
    std::uint32_t real_uid() const override { return 0; }
    std::vector<std::uint32_t> process_group_ids() const override { return {0}; }
    std::optional<std::string> login_name() const override { return {}; }
};

// The event of one record read alone.
std::optional<EventRecord> one_event(const AuditRecordHead& head, const TextMap& types,
                                     const TextMap& categories) {
    static const NoNames no_names;
    AuditEventAssembler a(types, categories, no_names);
    std::vector<EventRecord> out;
    a.add(head, out);
    a.finish(out);
    if (out.empty()) return std::nullopt;
    return out.front();
}

constexpr const char* ENRICHED = "linux/audit-enriched-debian12.log";
constexpr const char* ACCOUNTS = "linux/audit-enriched-debian12-accounts.log";

struct EventCase {
    const char* fixture;
    const char* needle;  // picks the line
    const char* event_id;
    const char* category;
    const char* details;
};

// Real records of the audit daemon read alone, each with the event it gives.
const EventCase REAL_RECORDS[] = {
    {ENRICHED, "audit(1797357710.566:325)", "4727", "Group Mgmt",
     "User: root | Exe: /usr/sbin/groupadd | TargetUserName: acc_grp"},
    {ENRICHED, "audit(1797357710.610:328)", "4727", "Group Mgmt",
     "User: root | Exe: /usr/sbin/useradd | TargetUserName: acc_alice"},
    // "unknown(1002)": the number, as nothing names it here.
    {ENRICHED, "audit(1797357710.610:329)", "4720", "User Mgmt",
     "User: root | Exe: /usr/sbin/useradd | TargetUserName: 1002"},
    // su run by root: root proves acc_alice's credentials, step by step.
    {ENRICHED, "audit(1797357714.050:343)", "4648", "Explicit Credentials",
     "User: root | Exe: /usr/bin/su | TargetUserName: acc_alice | Terminal: /dev/pts/0"},
    {ENRICHED, "audit(1797357714.050:345)", "4648", "Explicit Credentials",
     "User: root | Exe: /usr/bin/su | TargetUserName: acc_alice | Terminal: /dev/pts/0"},
    {ENRICHED, "audit(1797357714.054:346)", "4648", "Explicit Credentials",
     "User: root | Exe: /usr/bin/su | TargetUserName: acc_alice | Terminal: /dev/pts/0"},
    {ENRICHED, "audit(1797357714.078:347)", "4647", "Logoff",
     "User: root | Exe: /usr/bin/su | TargetUserName: acc_alice | Terminal: /dev/pts/0"},
    {ENRICHED, "audit(1797357714.078:348)", "4647", "Logoff",
     "User: root | Exe: /usr/bin/su | TargetUserName: acc_alice | Terminal: /dev/pts/0"},
    // res=failed' before the 0x1D separator: acc_bob's failed su with a wrong password.
    {ENRICHED, "audit(1797357715.702:349)", "4648", "Explicit Credentials",
     "User: acc_bob | Exe: /usr/bin/su | Outcome: Failure | TargetUserName: acc_alice | "
     "Terminal: /dev/pts/0"},
    // Read alone, without its PATH records.
    {ENRICHED, "audit(1797357722.574:364): arch", "4663", "File Access",
     "Syscall: openat | Exe: /usr/bin/touch | User: acc_alice | Key: vault_watch | Outcome: "
     "Failure"},
    {ACCOUNTS, "type=DAEMON_START", "9100", "Audit Service", "User: root | Exe: N/A"},
    {ACCOUNTS, "type=DAEMON_END", "1100", "Audit Service", "User: root | Exe: N/A"},
    {ACCOUNTS, "type=EXECVE", "4688", "Process Execution",
     "User: Unknown | Exe: N/A | Command: id velk_usr_s"},
    {ACCOUNTS, "audit(1797360018.827:23)", "4648", "Explicit Credentials",
     "User: nobody | Exe: /usr/bin/su | Outcome: Failure | TargetUserName: root"},
    {ACCOUNTS, "audit(1797360021.611:26)", "4726", "User Mgmt",
     "User: root | Exe: /usr/sbin/userdel | TargetUserName: velk_usr_s"},
    {ACCOUNTS, "audit(1797360021.615:27)", "4728", "Group Mgmt",
     "User: root | Exe: /usr/sbin/userdel | TargetUserName: velk_usr_s"},
    {ACCOUNTS, "audit(1797360034.383:41)", "4688", "Process Execution",
     "User: velk_cmd_u | Command: /usr/bin/true | Exe: /usr/bin/sudo"},
    // A refused sudo: the hex-encoded command decoded, and its failure.
    {ACCOUNTS, "audit(1797360034.387:46)", "4688", "Process Execution",
     "User: velk_cmd_u | Command: /usr/bin/ls /root | Exe: /usr/bin/sudo | Outcome: Failure"},
};

TEST(AuditRecord, RealRecordsGiveTheirEvents) {
    const TextMap types = audit_type_map(), cats = event_categories();
    for (const auto& c : REAL_RECORDS) {
        const std::string line = fixture_line(c.fixture, c.needle);
        const auto head = match_audit_record(line);
        ASSERT_TRUE(head) << line;
        const auto ev = one_event(*head, types, cats);
        ASSERT_TRUE(ev) << line;
        EXPECT_EQ(ev->event_id, c.event_id) << line;
        EXPECT_EQ(ev->category, c.category) << line;
        EXPECT_EQ(ev->details, c.details) << line;
        EXPECT_EQ(ev->source, "LinuxAudit");
        EXPECT_EQ(ev->hash, "");
    }
}

TEST(AuditRecord, OtherTypesGiveNoEventButAreRecords) {
    const TextMap types = audit_type_map(), cats = event_categories();
    for (const char* needle : {"type=PROCTITLE", "type=CWD", "type=PATH", "type=DAEMON_ROTATE"}) {
        const std::string line = fixture_line(ENRICHED, needle);
        const auto head = match_audit_record(line);
        ASSERT_TRUE(head) << needle;  // it has a record time, so it moves the bookmark
        EXPECT_FALSE(one_event(*head, types, cats)) << needle;
    }
    for (const char* needle : {"type=SOCKADDR", "type=BPRM_FCAPS"}) {
        const std::string line = fixture_line(ACCOUNTS, needle);  // the head points into it
        const auto head = match_audit_record(line);
        ASSERT_TRUE(head) << needle;
        EXPECT_FALSE(one_event(*head, types, cats)) << needle;
    }
    // A system call caught by no keyed rule and touching no file (auditctl's, read without
    // its CONFIG_CHANGE) is no file access.
    const std::string line = fixture_line(ENRICHED, "audit(1797357709.514:324): arch");
    const auto head = match_audit_record(line);
    ASSERT_TRUE(head);
    EXPECT_FALSE(one_event(*head, types, cats));
}

TEST(AuditRecord, HeadTimeTypeAndFields) {
    test::ScopedTimeZone tz("CET-1CEST,M3.5.0,M10.5.0/3");
    const std::string line = fixture_line(ENRICHED, "audit(1797357715.702:349)");
    const auto head = match_audit_record(line);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->type, "USER_AUTH");
    EXPECT_EQ(head->time_text, "1797357715.702");
    EXPECT_DOUBLE_EQ(head->seconds, 1797357715.702);
    EXPECT_EQ(head->fields.substr(0, 10), "pid=13307 ");
    const auto ev = one_event(*head, audit_type_map(), event_categories());
    ASSERT_TRUE(ev);
    // Local time (CET in December), fraction dropped; the ISO form keeps it.
    EXPECT_EQ(ev->timestamp, "2026-12-15 19:01:55");
    EXPECT_EQ(ev->timestamp_iso, "2026-12-15T19:01:55.702000");

    // The record may start anywhere in the line (multi-host logs put "node=" first).
    const auto node = match_audit_record(
        "node=vm type=USER_LOGIN msg=audit(1700000000.000:7): acct=\"bob\" res=success");
    ASSERT_TRUE(node);
    EXPECT_EQ(node->type, "USER_LOGIN");
    EXPECT_EQ(node->fields, "acct=\"bob\" res=success");
    // The first full match counts, not the first "type=".
    const auto later = match_audit_record("type=bad one type=ADD_USER msg=audit(5.25:1): exe=/x");
    ASSERT_TRUE(later);
    EXPECT_EQ(later->type, "ADD_USER");
    EXPECT_DOUBLE_EQ(later->seconds, 5.25);
}

TEST(AuditRecord, LinesThatAreNoRecord) {
    const char* bad[] = {
        "",
        "type=USER_LOGIN",
        "type= msg=audit(1700000000.000:1): res=1",
        "type=USER_LOGIN msg=audit(1700000000:1): res=1",     // no fraction
        "type=USER_LOGIN msg=audit(1700000000.5): res=1",     // no sequence number
        "type=USER_LOGIN msg=audit(1700000000.5:): res=1",    // empty sequence number
        "type=USER_LOGIN msg=audit(.5:1): res=1",             // no whole seconds
        "type=USER_LOGIN  msg=audit(1700000000.5:1): res=1",  // two spaces
        "type=USER_LOGIN msg=audit(1700000000.5:1):res=1",    // no space after "):"
        "type=USER-LOGIN msg=audit(1700000000.5:1): res=1",   // "-" is no word character
        "TYPE=USER_LOGIN msg=audit(1700000000.5:1): res=1",
        "\x01\xff\xfe type=\x80 msg=audit(\x7f",
    };
    for (const char* line : bad) EXPECT_FALSE(match_audit_record(line)) << line;
}

struct OutcomeCase {
    const char* type;
    const char* res;  // nullptr: no res field
    const char* event_id;
    const char* details;
};

TEST(AuditRecord, OutcomeFromRes) {
    const OutcomeCase cases[] = {
        {"USER_LOGIN", "res=failed", "4625",
         "User: alice | Exe: /usr/sbin/sshd | Outcome: Failure"},
        {"USER_LOGIN", "res=\"failed\"", "4625",
         "User: alice | Exe: /usr/sbin/sshd | Outcome: Failure"},
        {"USER_LOGIN", "res=0", "4625", "User: alice | Exe: /usr/sbin/sshd | Outcome: Failure"},
        {"USER_LOGIN", "res=failed'", "4625",
         "User: alice | Exe: /usr/sbin/sshd | Outcome: Failure"},
        {"USER_LOGIN", "res=success", "4624", "User: alice | Exe: /usr/sbin/sshd"},
        {"USER_LOGIN", "res=1", "4624", "User: alice | Exe: /usr/sbin/sshd"},
        // A result that is no known word is no success: the logon's outcome is unknown.
        {"USER_LOGIN", "res=FAILED", "4624", "User: alice | Exe: /usr/sbin/sshd | Outcome: Unknown"},
        {"USER_LOGIN", nullptr, "4624", "User: alice | Exe: /usr/sbin/sshd"},
        // A session that failed to open is a failed logon; a failed authentication alone is one.
        {"USER_START", "res=failed", "4625",
         "User: alice | Exe: /usr/sbin/sshd | Outcome: Failure"},
        {"USER_AUTH", "res=failed", "4776",
         "User: alice | Exe: /usr/sbin/sshd | Outcome: Failure"},
        // An account record names its actor (none here) and the account.
        {"ADD_USER", "res=0", "4720",
         "User: Unknown | Exe: /usr/sbin/sshd | Outcome: Failure | TargetUserName: alice"},
        // A system call fails by its success field, not by res; a refused command fails.
        {"SYSCALL", "key=k res=failed", "4663",
         "Syscall: ? | Exe: /usr/sbin/sshd | User: alice | Key: k"},
        {"USER_CMD", "res=failed", "4688",
         "User: Unknown | Command: N/A | Exe: /usr/sbin/sshd | Outcome: Failure"},
    };
    for (const auto& c : cases) {
        std::string line = std::string("type=") + c.type +
                           " msg=audit(1700000000.250:9): pid=1 acct=\"alice\" "
                           "exe=\"/usr/sbin/sshd\"";
        if (c.res) line += std::string(" ") + c.res;
        const auto head = match_audit_record(line);
        ASSERT_TRUE(head) << line;
        const auto ev = one_event(*head, audit_type_map(), event_categories());
        ASSERT_TRUE(ev) << line;
        EXPECT_EQ(ev->event_id, c.event_id) << line;
        EXPECT_EQ(ev->details, c.details) << line;
    }
}

TEST(AuditRecord, FieldTokens) {
    // Enriched separators and other control white space split tokens.
    auto f = scan_audit_fields(
        "acct=a\x1d"
        "user=u\x1c"
        "exe=e\x1f"
        "res=1\x1e"
        "cmd=c\tsyscall=9");
    EXPECT_EQ(f.acct, "a");
    EXPECT_EQ(f.user, "u");
    EXPECT_EQ(f.exe, "e");
    EXPECT_EQ(f.res, "1");
    EXPECT_EQ(f.cmd, "c");
    EXPECT_EQ(f.syscall, "9");
    // A later key replaces an earlier one; quotes of both kinds go at both ends only; the
    // value is split at the first "=" only; tokens without "=" are ignored.
    f = scan_audit_fields("exe=first msg='op=x exe=\"'/bin/a=b'\"' lone acct= ");
    EXPECT_EQ(f.exe, "/bin/a=b");
    EXPECT_EQ(f.acct, "");
    EXPECT_EQ(f.op, "x");  // the first field of a user-space message
    EXPECT_FALSE(f.user);
    // Keys are case-sensitive: the enriched UID/AUID fields are other keys.
    f = scan_audit_fields("UID=\"root\" USER=x Exe=y");
    EXPECT_FALSE(f.user);
    EXPECT_FALSE(f.exe);

    const auto event = [](const std::string& fields) {
        const std::string line = "type=USER_LOGIN msg=audit(1.5:1): " + fields;
        return one_event(*match_audit_record(line), audit_type_map(), event_categories())
            ->details.value();
    };
    EXPECT_EQ(event("acct=\"\" user=bob exe=\"\""), "User: bob | Exe: ");
    EXPECT_EQ(event("acct= user="), "User: Unknown | Exe: N/A");
    EXPECT_EQ(event("acct=alice user=bob"), "User: alice | Exe: N/A");
}

}  // namespace
}  // namespace velk
