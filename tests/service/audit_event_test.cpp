// SPDX-License-Identifier: Apache-2.0
#include "ingest/audit_event.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "service_support.h"

namespace velk {
namespace {

using test::fixture_lines;

constexpr const char* ENRICHED = "linux/audit-enriched-debian12.log";
constexpr const char* ACCOUNTS = "linux/audit-enriched-debian12-accounts.log";

// The accounts of the machine that wrote the fixtures, as far as they still exist.
class NamedAccounts : public AccountDatabase {
  public:
    std::map<std::uint32_t, std::string> users{
        {0, "root"}, {65534, "nobody"}, {1002, "acc_alice"}, {1003, "acc_bob"}, {1004, "acc_tmp"}};
    std::map<std::uint32_t, std::string> groups{{0, "root"}, {1002, "acc_grp"}};
    mutable int user_lookups = 0;
    bool fail = false;

    std::optional<UserEntry> user_by_name(const std::string&) const override { return {}; }
    std::optional<UserEntry> user_by_uid(std::uint32_t uid) const override {
        ++user_lookups;
        if (fail) throw AccountError("getpwuid: Input/output error");
        const auto it = users.find(uid);
        if (it == users.end()) return std::nullopt;
        return UserEntry{it->second, uid, uid, "", "", ""};
    }
    std::optional<GroupEntry> group_by_name(const std::string&) const override { return {}; }
    std::optional<GroupEntry> group_by_gid(std::uint32_t gid) const override {
        const auto it = groups.find(gid);
        if (it == groups.end()) return std::nullopt;
        return GroupEntry{it->second, gid, {}};
    }
    std::vector<UserEntry> all_users() const override { return {}; }
    std::vector<GroupEntry> all_groups() const override { return {}; }
    std::uint32_t real_uid() const override { return 0; }
    std::vector<std::uint32_t> process_group_ids() const override { return {0}; }
    std::optional<std::string> login_name() const override { return "root"; }
};

// The daemon's RAW format: the line without the names the enriched format appends.
std::string raw_form(const std::string& line) { return line.substr(0, line.find('\x1d')); }

std::vector<EventRecord> assemble(const std::vector<std::string>& lines,
                                  const AccountDatabase& accounts) {
    const TextMap types = audit_type_map(), cats = event_categories();
    AuditEventAssembler a(types, cats, accounts);
    std::vector<EventRecord> out;
    for (const auto& l : lines)
        if (auto h = match_audit_record(l)) a.add(*h, out);
    a.finish(out);
    return out;
}

// Every line of a fixture that belongs to one event ("audit(TIME:SERIAL)").
std::vector<std::string> event_lines(const char* fixture, const std::string& tag, bool raw) {
    std::vector<std::string> out;
    for (const auto& l : fixture_lines(fixture))
        if (l.find("msg=audit(" + tag + "):") != std::string::npos)
            out.push_back(raw ? raw_form(l) : l);
    return out;
}

// The tag (TIME:SERIAL) of an event's first record.
std::string first_tag(const EventRecord& e) {
    const std::string& raw = *e.raw;
    const auto at = raw.find("msg=audit(");
    if (at == std::string::npos) return {};
    return raw.substr(at + 10, raw.find("):", at) - at - 10);
}

// The events of a whole fixture, by the tag of their first record.
std::map<std::string, std::vector<EventRecord>> by_first_tag(const char* fixture, bool raw,
                                                             const AccountDatabase& accounts) {
    std::vector<std::string> lines;
    for (auto& l : fixture_lines(fixture)) lines.push_back(raw ? raw_form(l) : l);
    std::map<std::string, std::vector<EventRecord>> out;
    for (auto& e : assemble(lines, accounts)) out[first_tag(e)].push_back(std::move(e));
    return out;
}

std::string all_details(const std::vector<EventRecord>& events) {
    std::string s;
    for (const auto& e : events) s += "[" + *e.event_id + "] " + *e.details + "\n";
    return s;
}

struct RealEvent {
    const char* fixture;
    const char* tag;  // TIME:SERIAL
    const char* event_id;
    const char* category;
    const char* details;
    const char* raw_details;  // nullptr: as in the enriched form
};

const RealEvent REAL_EVENTS[] = {
    // auditctl: unset login id, the effective user root; its CONFIG_CHANGE names the setting.
    {ENRICHED, "1797357709.514:324", "4719", "Audit Policy Change",
     "User: root | Exe: /usr/sbin/auditctl | Rule: op=set audit_backlog_limit=8192 old=8192",
     nullptr},
    // groupadd's three records (the group, its shadow entry, done) are one creation; the
    // group's name from ID=, RAW from the group database.
    {ENRICHED, "1797357710.566:325", "4727", "Group Mgmt",
     "User: root | Exe: /usr/sbin/groupadd | TargetUserName: acc_grp", nullptr},
    // useradd's group and account records are one account creation; ID="unknown(1002)"
    // resolves 1002.
    {ENRICHED, "1797357710.610:328", "4720", "User Mgmt",
     "User: root | Exe: /usr/sbin/useradd | TargetUserName: acc_alice", nullptr},
    {ENRICHED, "1797357710.822:337", "4723", "User Mgmt",
     "User: root | Exe: /usr/sbin/chpasswd | TargetUserName: acc_alice | Operation: "
     "PAM%3Achauthtok",
     nullptr},
    // usermod -c and usermod -aG: the operation runs over several words and modifies the
    // account; no password is changed.
    {ENRICHED, "1797357712.906:340", "4738", "User Mgmt",
     "User: root | Exe: /usr/sbin/usermod | TargetUserName: acc_tmp | Operation: changing "
     "comment",
     nullptr},
    {ENRICHED, "1797357712.954:341", "4738", "User Mgmt",
     "User: root | Exe: /usr/sbin/usermod | TargetUserName: acc_alice | Operation: adding user "
     "to group",
     nullptr},
    // su run by root without a login id: root acted, as acc_alice; authentication, account
    // check, credentials and session are one act.
    {ENRICHED, "1797357714.050:343", "4648", "Explicit Credentials",
     "User: root | Exe: /usr/bin/su | TargetUserName: acc_alice | Terminal: /dev/pts/0", nullptr},
    {ENRICHED, "1797357714.078:347", "4647", "Logoff",
     "User: root | Exe: /usr/bin/su | TargetUserName: acc_alice | Terminal: /dev/pts/0", nullptr},
    // acc_bob's failed su to acc_alice, without a login id: acc_bob failed, as acc_alice.
    {ENRICHED, "1797357715.702:349", "4648", "Explicit Credentials",
     "User: acc_bob | Exe: /usr/bin/su | Outcome: Failure | TargetUserName: acc_alice | "
     "Terminal: /dev/pts/0",
     nullptr},
    // A create: the PARENT entry comes first, the created file is the object.
    {ENRICHED, "1797357722.446:357", "4663", "File Access",
     "Syscall: openat | Exe: /usr/bin/dash | User: root | Object: /tmp/vaulttest/secret.txt | "
     "Key: vault_watch",
     nullptr},
    // A rename: two PARENT entries, then the old name (DELETE) and the new (CREATE).
    {ENRICHED, "1797357722.530:362", "4663", "File Access",
     "Syscall: renameat2 | Exe: /usr/bin/mv | User: root | Object: /tmp/vaulttest/notes.txt | Key: "
     "vault_watch",
     nullptr},
    // A refused create: only the PARENT entry, success=no.
    {ENRICHED, "1797357722.574:364", "4663", "File Access",
     "Syscall: openat | Exe: /usr/bin/touch | User: acc_alice | Object: /tmp/vaulttest/ | Key: "
     "vault_watch | Outcome: Failure",
     nullptr},
    // The audit daemon's start: the audit service, not the system.
    {ACCOUNTS, "1797360012.931:5085", "9100", "Audit Service", "User: root | Exe: N/A", nullptr},
    {ACCOUNTS, "1797360040.593:5086", "1100", "Audit Service", "User: root | Exe: N/A", nullptr},
    {ACCOUNTS, "1797360018.779:3", "4719", "Audit Policy Change",
     "User: root | Exe: /usr/sbin/auditctl | Rule: op=add_rule key=velk_exec list=4", nullptr},
    // useradd of an account that no longer exists: RAW names it by its number.
    {ACCOUNTS, "1797360018.795:7", "4720", "User Mgmt",
     "User: root | Exe: /usr/sbin/useradd | TargetUserName: 1001", nullptr},
    {ACCOUNTS, "1797360018.815:11", "4663", "File Access",
     "Syscall: openat | Exe: /usr/bin/bash | User: root | Object: /tmp/velk-watch/a.txt | Key: "
     "velk_watch",
     nullptr},
    {ACCOUNTS, "1797360018.827:23", "4648", "Explicit Credentials",
     "User: nobody | Exe: /usr/bin/su | Outcome: Failure | TargetUserName: root", nullptr},
    {ACCOUNTS, "1797360021.611:26", "4726", "User Mgmt",
     "User: root | Exe: /usr/sbin/userdel | TargetUserName: velk_usr_s", nullptr},
    {ACCOUNTS, "1797360021.627:29", "4728", "Group Mgmt",
     "User: root | Exe: /usr/sbin/groupdel | TargetUserName: 1001", nullptr},
    // sudo: its authentication, command, credentials and root's session are one command run,
    // as root.
    {ACCOUNTS, "1797360034.383:40", "4688", "Process Execution",
     "User: velk_cmd_u | Command: /usr/bin/true | Exe: /usr/bin/sudo | RunAs: root",
     "User: 1001 | Command: /usr/bin/true | Exe: /usr/bin/sudo | RunAs: root"},
    // A refused sudo: the hex command decoded, and its failure; no session, no RunAs.
    {ACCOUNTS, "1797360034.387:46", "4688", "Process Execution",
     "User: velk_cmd_u | Command: /usr/bin/ls /root | Exe: /usr/bin/sudo | Outcome: Failure",
     "User: 1001 | Command: /usr/bin/ls /root | Exe: /usr/bin/sudo | Outcome: Failure"},
};

TEST(AuditEvent, RealEventsInBothForms) {
    NamedAccounts accounts;
    for (const auto& c : REAL_EVENTS) {
        for (const bool raw : {false, true}) {
            const auto events = by_first_tag(c.fixture, raw, accounts)[c.tag];
            ASSERT_EQ(events.size(), 1u) << c.tag << (raw ? " raw\n" : "\n") << all_details(events);
            EXPECT_EQ(events[0].event_id, c.event_id) << c.tag;
            EXPECT_EQ(events[0].category, c.category) << c.tag;
            EXPECT_EQ(events[0].details, raw && c.raw_details ? c.raw_details : c.details)
                << c.tag << (raw ? " raw" : "");
            EXPECT_EQ(events[0].source, "LinuxAudit");
            EXPECT_EQ(events[0].hash, "");
        }
    }
}

TEST(AuditEvent, ProgramRunUnderAnExecveRule) {
    NamedAccounts accounts;
    // One program run, one event: the execve system call is told by its EXECVE record.
    const auto events = assemble(event_lines(ACCOUNTS, "1797360018.811:10", false), accounts);
    ASSERT_EQ(events.size(), 1u) << all_details(events);
    EXPECT_EQ(events[0].event_id, "4688");
    EXPECT_EQ(events[0].details, "User: root | Exe: /usr/bin/id | Command: id velk_usr_s");
}

constexpr const char* ATTRIBUTION = "linux/audit-enriched-debian12-attribution.log";

// The accounts of the end-to-end run that recorded ATTRIBUTION.
class TestUsers : public NamedAccounts {
  public:
    TestUsers() {
        users = {{0, "root"}, {1001, "velk_e2e_a"}, {1002, "velk_e2e_b"}, {1003, "velk_e2e_t"}};
        groups = {{0, "root"}, {1001, "auditors"}};
    }
};

struct RealRun {
    const char* tag;
    std::vector<std::string> details;  // of the event's kept records, in order
};

// Test users acting with their login id set: sudo allowed and refused, account changes as
// root by a logged-in user, vault writes.
const RealRun ATTRIBUTED[] = {
    {"1797377358.169:13521", {"User: velk_e2e_a | Exe: /usr/bin/cat | Command: cat /etc/hostname"}},
    // sudo's records of one run (account check, command, credentials, root's session): one
    // command, run as root.
    {"1797377358.341:13533",
     {"User: velk_e2e_a | Command: /usr/bin/id | Exe: /usr/bin/sudo | RunAs: root"}},
    {"1797377358.341:13534", {}},
    {"1797377358.341:13536", {}},
    {"1797377358.353:13537",
     {"User: velk_e2e_a | Exe: /usr/bin/id | Command: /usr/bin/id | RunAs: root"}},
    {"1797377358.529:13551",
     {"User: velk_e2e_a | Command: cat /etc/shadow | Exe: /usr/bin/sudo | Outcome: Failure"}},
    {"1797377358.725:13554",
     {"User: velk_e2e_a | Exe: /usr/sbin/useradd | TargetUserName: velk_e2e_t"}},
    {"1797377358.725:13555", {}},
    {"1797377363.041:13615",
     {"User: velk_e2e_a | Exe: /usr/sbin/usermod | TargetUserName: velk_e2e_t | Operation: "
      "adding user to group"}},
    {"1797377363.873:13675",
     {"User: velk_e2e_a | Exe: /usr/sbin/chpasswd | TargetUserName: velk_e2e_t | Operation: "
      "PAM%3Achauthtok"}},
    {"1797377364.037:13679",
     {"User: velk_e2e_a | Exe: /usr/sbin/userdel | TargetUserName: velk_e2e_t"}},
    {"1797377364.421:13701",
     {"Syscall: openat | Exe: /usr/bin/dash | User: velk_e2e_a | Object: "
      "/var/lib/velkaudit/Vault/e2e_note.txt | Key: vault_watch"}},
    {"1797377364.509:13713",
     {"Syscall: openat | Exe: /usr/bin/dash | User: velk_e2e_a | Object: "
      "/var/lib/velkaudit/Vault/e2e_sealed.txt | Key: vault_watch | Outcome: Failure"}},
    {"1797377364.653:13726",
     {"User: velk_e2e_b | Exe: /usr/bin/dash | Command: sh -c \"echo x > "
      "'/var/lib/velkaudit/Vault/e2e_refused.txt'\""}},
};

TEST(AuditEvent, RealRunOfTestUsersInBothForms) {
    TestUsers accounts;
    for (const auto& c : ATTRIBUTED) {
        for (const bool raw : {false, true}) {
            const auto events = by_first_tag(ATTRIBUTION, raw, accounts)[c.tag];
            std::vector<std::string> details;
            for (const auto& e : events) details.push_back(*e.details);
            EXPECT_EQ(details, c.details) << c.tag << (raw ? " raw" : "");
        }
    }
}

constexpr const char* ACTORS = "linux/audit-enriched-debian12-actors.log";

// The accounts of the run that recorded ACTORS.
class TourUsers : public NamedAccounts {
  public:
    TourUsers() {
        users = {{0, "root"}, {1001, "tourcarl"}, {1002, "tourbob"}, {1003, "touranna"}};
        groups = {{0, "root"}, {100, "users"}};
    }
};

// Every event of the real run of the account tools, su, sudo, auditctl and program runs
// (ACTORS): the records of one event (TIME:SERIAL) and what they give, in order. {} is no
// event.
const RealRun ACTS[] = {
    // chpasswd, passwd: a password set.
    {"1797428139.986:61",
     {"User: root | Exe: /usr/sbin/chpasswd | TargetUserName: tourcarl | Operation: "
      "PAM%3Achauthtok"}},
    {"1797428140.678:74",
     {"User: root | Exe: /usr/bin/passwd | TargetUserName: tourbob | Operation: PAM%3Achauthtok"}},
    // usermod -aG: a group added, no password changed; its group and shadow group records are
    // one change.
    {"1797428140.402:68",
     {"User: root | Exe: /usr/sbin/usermod | TargetUserName: tourcarl | Operation: adding user "
      "to group"}},
    {"1797428140.402:69", {}},
    // usermod -c, and -L/-U that failed on this account.
    {"1797428140.782:75",
     {"User: root | Exe: /usr/sbin/usermod | TargetUserName: tourcarl | Operation: changing "
      "comment"}},
    {"1797428140.866:77",
     {"User: root | Exe: /usr/sbin/usermod | Outcome: Failure | TargetUserName: touranna | "
      "Operation: updating password"}},
    // chage -M and -E: the password's ageing.
    {"1797428140.582:72",
     {"User: root | Exe: /usr/bin/chage | TargetUserName: tourcarl | Operation: change max age"}},
    {"1797428140.614:73",
     {"User: root | Exe: /usr/bin/chage | TargetUserName: touranna | Operation: change passwd "
      "expiration"}},
    // gpasswd -d / -a: USER_ACCT records naming the member and the group.
    {"1797428140.514:70",
     {"User: root | Exe: /usr/bin/gpasswd | TargetUserName: users | MemberName: tourcarl | "
      "Operation: user tourcarl removed by root from group users"}},
    {"1797428140.570:71",
     {"User: root | Exe: /usr/bin/gpasswd | TargetUserName: users | MemberName: tourcarl | "
      "Operation: user tourcarl added by root to group users"}},
    // With the login id of tourcarl, as root.
    {"1797428153.838:287",
     {"User: tourcarl | Exe: /usr/sbin/usermod | TargetUserName: tourbob | Operation: adding "
      "user to group"}},
    {"1797428153.946:303",
     {"User: tourcarl | Exe: /usr/bin/chage | TargetUserName: tourbob | Operation: change max "
      "age"}},
    // tourcarl's su to tourbob without a login id: failed, then good; tourcarl acted, as
    // tourbob (authentication, account check, credentials and session are one act), and ended
    // the session.
    {"1797428141.354:96",
     {"User: tourcarl | Exe: /usr/bin/su | Outcome: Failure | TargetUserName: tourbob | "
      "Terminal: /dev/pts/0"}},
    {"1797428144.874:108",
     {"User: tourcarl | Exe: /usr/bin/su | TargetUserName: tourbob | Terminal: /dev/pts/0"}},
    {"1797428144.882:110", {}},
    {"1797428144.882:112", {}},
    {"1797428144.902:115",
     {"User: tourcarl | Exe: /usr/bin/su | TargetUserName: tourbob | Terminal: /dev/pts/0"}},
    // tourcarl's sudo: a wrong password and the refused command are one refused run; then the
    // allowed one, as root, with root's session and its end.
    {"1797428145.270:128",
     {"User: tourcarl | Command: /usr/bin/id | Exe: /usr/bin/sudo | Outcome: Failure"}},
    {"1797428146.554:129", {}},
    {"1797428146.934:141",
     {"User: tourcarl | Command: /usr/bin/id | Exe: /usr/bin/sudo | RunAs: root"}},
    {"1797428146.938:143", {}},
    {"1797428146.942:146", {}},
    {"1797428146.958:147", {}},
    // The same with the login id set.
    {"1797428147.374:218",
     {"User: tourcarl | Exe: /usr/bin/su | Outcome: Failure | TargetUserName: tourbob | "
      "Terminal: /dev/pts/0"}},
    {"1797428151.830:252",
     {"User: tourcarl | Command: /usr/bin/id | Exe: /usr/bin/sudo | Outcome: Failure"}},
    {"1797428153.790:266",
     {"User: tourcarl | Command: /usr/bin/id | Exe: /usr/bin/sudo | RunAs: root"}},
    {"1797428153.790:271", {}},
    {"1797428153.934:299",
     {"User: tourcarl | Exe: /usr/bin/gpasswd | TargetUserName: users | MemberName: tourbob | "
      "Operation: user tourbob removed by root from group users"}},
    // auditctl: each rule added or removed is an audit policy change, with its rule.
    {"1797428140.066:64",
     {"User: root | Exe: /usr/sbin/auditctl | Rule: op=add_rule key=tour_exec list=4"}},
    {"1797428140.074:67", {"User: root | Exe: /usr/sbin/auditctl | Rule: op=add_rule list=4"}},
    {"1797428154.006:312",
     {"User: tourcarl | Exe: /usr/sbin/auditctl | Rule: op=add_rule key=tour_watch list=4 | "
      "RunAs: root"}},
    {"1797428154.006:314",
     {"User: tourcarl | Exe: /usr/sbin/auditctl | Rule: op=remove_rule key=tour_watch list=4 | "
      "RunAs: root"}},
    {"1797428155.118:319",
     {"User: root | Exe: /usr/sbin/auditctl | Rule: op=set audit_enabled=0 old=1"}},
    // A program run: one event. In a watched directory too.
    {"1797428146.966:159",
     {"User: tourcarl | Exe: /tmp/tourwatch/tourprog | Command: /tmp/tourwatch/tourprog"}},
    // Failed runs come without an EXECVE record: their system call as today.
    {"1797428146.978:160",
     {"Syscall: execve | Exe: /usr/bin/setpriv | User: tourcarl | Object: "
      "/tmp/tourwatch/tournoexec | Key: tour_exec | Outcome: Failure"}},
    {"1797428146.978:161",
     {"Syscall: execve | Exe: /usr/bin/setpriv | User: tourcarl | Object: "
      "/tmp/tourwatch/tourjunk | Key: tour_exec | Outcome: Failure"}},
    {"1797428146.978:162",
     {"User: tourcarl | Exe: /usr/bin/dash | Command: /bin/sh /tmp/tourwatch/tourjunk"}},
    // nice's setpriority, caught by a rule without a key, touches no file: no event.
    {"1797428146.990:183", {}},
    {"1797428146.942:145", {}},  // sudo's own
    // The login id written (LOGIN and its write call): no event.
    {"1797428147.006:205", {}},
    // A write into the watched directory.
    {"1797428147.002:204",
     {"Syscall: openat | Exe: /usr/bin/dash | User: tourcarl | Object: "
      "/tmp/tourwatch/tournote.txt | Key: tour_watch"}},
};

TEST(AuditEvent, RealActorsInBothForms) {
    TourUsers accounts;
    for (const auto& c : ACTS) {
        for (const bool raw : {false, true}) {
            const auto events = by_first_tag(ACTORS, raw, accounts)[c.tag];
            std::vector<std::string> details;
            for (const auto& e : events) details.push_back(*e.details);
            EXPECT_EQ(details, c.details) << c.tag << (raw ? " raw" : "");
        }
    }
}

TEST(AuditEvent, EventIdsOfTheRealActs) {
    TourUsers accounts;
    struct Case {
        const char* tag;
        const char* event_id;
        const char* category;
    };
    const Case cases[] = {
        {"1797428139.986:61", "4723", "User Mgmt"},              // chpasswd
        {"1797428140.678:74", "4723", "User Mgmt"},              // passwd
        {"1797428140.582:72", "4723", "User Mgmt"},              // chage -M
        {"1797428140.614:73", "4723", "User Mgmt"},              // chage -E
        {"1797428140.866:77", "4723", "User Mgmt"},              // usermod -U, failed
        {"1797428140.402:68", "4738", "User Mgmt"},              // usermod -aG
        {"1797428140.782:75", "4738", "User Mgmt"},              // usermod -c
        {"1797428140.514:70", "4733", "Group Mgmt"},             // gpasswd -d
        {"1797428140.570:71", "4732", "Group Mgmt"},             // gpasswd -a
        {"1797428139.594:53", "4720", "User Mgmt"},              // useradd -m
        {"1797428141.354:96", "4648", "Explicit Credentials"},   // su, wrong password
        {"1797428144.874:108", "4648", "Explicit Credentials"},  // su
        {"1797428144.902:115", "4647", "Logoff"},                // su's shell ended
        {"1797428145.270:128", "4688", "Process Execution"},     // sudo, wrong password
        {"1797428139.039:5509", "9100", "Audit Service"},        // the audit daemon started
        {"1797428140.066:64", "4719", "Audit Policy Change"},
        {"1797428155.118:319", "4719", "Audit Policy Change"},
        {"1797428146.966:159", "4688", "Process Execution"},
        {"1797428146.978:160", "4663", "File Access"},
    };
    for (const auto& c : cases)
        for (const bool raw : {false, true}) {
            const auto events = by_first_tag(ACTORS, raw, accounts)[c.tag];
            ASSERT_EQ(events.size(), 1u) << c.tag;
            EXPECT_EQ(events[0].event_id, c.event_id) << c.tag;
            EXPECT_EQ(events[0].category, c.category) << c.tag;
        }
}

// useradd, userdel and groupadd runs as the daemon wrote them, on a machine where the accounts
// no longer exist: one run, one change (its further records of the same account are parts of
// it), and the creation takes the name a later record of the same run gives ("unknown(N)" at
// first).
TEST(AuditEvent, AccountToolRunsCreateAndDeleteOnce) {
    struct Case {
        const char* fixture;
        std::vector<const char*> tags;
        std::vector<std::string> events;  // "ID details"
    };
    const Case cases[] = {
        // useradd -m: its own group, the account, its home directory.
        {ACTORS,
         {"1797428139.594:53", "1797428139.594:54", "1797428139.670:55"},
         {"4720 User: root | Exe: /usr/sbin/useradd | TargetUserName: tourcarl"}},
        // useradd without -m: nothing later names the account; its group does not (another
        // name), its number stays.
        {ACTORS,
         {"1797428139.822:59", "1797428139.822:60"},
         {"4720 User: root | Exe: /usr/sbin/useradd | TargetUserName: 1003"}},
        // Another run's record does not name it: the next useradd is another process.
        {ACTORS,
         {"1797428139.594:54", "1797428139.694:56", "1797428139.798:58"},
         {"4720 User: root | Exe: /usr/sbin/useradd | TargetUserName: 1001",
          "4727 User: root | Exe: /usr/sbin/useradd | TargetUserName: tourbob"}},
        // useradd -G: the groups it joins, one change.
        {ATTRIBUTION,
         {"1797377356.877:13449", "1797377356.877:13450"},
         {"4738 User: root | Exe: /usr/sbin/useradd | TargetUserName: velk_e2e_a | Operation: "
          "adding user to group"}},
        // userdel of an account in a further group, by a logged-in user.
        {ATTRIBUTION,
         {"1797377364.037:13679", "1797377364.037:13680", "1797377364.041:13681",
          "1797377364.053:13682", "1797377364.053:13683"},
         {"4726 User: velk_e2e_a | Exe: /usr/sbin/userdel | TargetUserName: velk_e2e_t"}},
    };
    for (const auto& c : cases) {
        // Only the actors are known; the accounts acted on are gone.
        NamedAccounts gone;
        gone.users = {{0, "root"}};
        if (c.fixture == ATTRIBUTION) gone.users[1001] = "velk_e2e_a";
        gone.groups = {{0, "root"}};
        std::vector<std::string> lines;
        for (const char* tag : c.tags)
            for (auto& l : event_lines(c.fixture, tag, false)) lines.push_back(std::move(l));
        std::vector<std::string> got;
        for (const auto& e : assemble(lines, gone)) got.push_back(*e.event_id + " " + *e.details);
        EXPECT_EQ(got, c.events) << c.tags.front();
    }
}

// The system call's name: the enriched one, else the architecture's table, else the number.
TEST(AuditEvent, SyscallNames) {
    NamedAccounts accounts;
    const std::string head = "type=SYSCALL msg=audit(1797357722.446:357): ";
    const std::string rest =
        " success=yes exit=3 auid=4294967295 uid=0 exe=\"/usr/bin/dash\" key=\"k\"";
    const struct {
        std::string fields;
        const char* name;
    } cases[] = {
        {"arch=c000003e syscall=257" + rest + "\x1d" + "ARCH=x86_64 SYSCALL=openat", "openat"},
        {"arch=c000003e syscall=257" + rest, "openat"},   // RAW: x86_64's table
        {"arch=40000003 syscall=5" + rest, "open"},       // RAW: i386's table
        {"arch=c00000b7 syscall=56" + rest, "openat"},    // RAW: aarch64's table
        {"arch=c000003e syscall=99999" + rest, "99999"},  // no such call
        {"arch=deadbeef syscall=257" + rest, "257"},      // no such architecture
        {"syscall=257" + rest, "257"},                    // no architecture
        {"arch=c000003e" + rest, "?"},                    // no call
    };
    for (const auto& c : cases) {
        const auto events = assemble({head + c.fields}, accounts);
        ASSERT_EQ(events.size(), 1u) << c.fields;
        EXPECT_EQ(*events[0].details,
                  std::string("Syscall: ") + c.name + " | Exe: /usr/bin/dash | User: root | Key: k")
            << c.fields;
    }
}

// A program run whose system call failed after its EXECVE record was written still gives its
// one event, with the failure.
TEST(AuditEvent, FailedProgramRunWithItsExecve) {
    TourUsers accounts;
    auto lines = event_lines(ACTORS, "1797428146.966:159", false);
    ASSERT_FALSE(lines.empty());
    const auto at = lines[0].find("success=yes exit=0");
    ASSERT_NE(at, std::string::npos);
    lines[0].replace(at, 18, "success=no exit=-8");
    const auto events = assemble(lines, accounts);
    ASSERT_EQ(events.size(), 1u) << all_details(events);
    EXPECT_EQ(events[0].event_id, "4688");
    EXPECT_EQ(events[0].details,
              "User: tourcarl | Exe: /tmp/tourwatch/tourprog | Command: /tmp/tourwatch/tourprog | "
              "Outcome: Failure");
}

// The stored event keeps the records of its event as they were written.
TEST(AuditEvent, RawRecordsOfTheEvent) {
    TourUsers accounts;
    for (const char* tag : {"1797428146.966:159", "1797428140.066:64", "1797428141.354:96"}) {
        const auto lines = event_lines(ACTORS, tag, false);
        const auto events = assemble(lines, accounts);
        ASSERT_EQ(events.size(), 1u) << tag;
        std::string joined;
        for (const auto& l : lines) joined += (joined.empty() ? "" : "\n") + l;
        EXPECT_EQ(events[0].raw, joined) << tag;
    }
    // An event of many records keeps the first ones up to the bound.
    std::vector<std::string> lines = event_lines(ACTORS, "1797428146.966:159", false);
    const std::string path = lines[3];
    for (int i = 0; i < 100; ++i) lines.insert(lines.end() - 1, path);
    const auto events = assemble(lines, accounts);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_LE(events[0].raw->size(), RAW_TEXT_LIMIT + 40);
    EXPECT_NE(events[0].raw->find(" more bytes not kept]"), std::string::npos);
    EXPECT_EQ(events[0].raw->substr(0, lines[0].size()), lines[0]);
}

// Every record of the fixtures that gives a row is in exactly one event's raw text: nothing is
// lost, nothing told twice; only a system call's event that tells no act (no file under no
// keyed rule, a program not found on the search path) gives no row.
TEST(AuditEvent, WholeLogsKeepEveryActOnce) {
    NamedAccounts accounts;
    for (const char* fixture : {ENRICHED, ACCOUNTS, ATTRIBUTION, ACTORS}) {
        const auto lines = fixture_lines(fixture);
        const auto events = assemble(lines, accounts);
        std::map<std::string, int> told;  // line -> events whose raw text holds it
        for (const auto& e : events) {
            std::size_t start = 0;
            const std::string& raw = *e.raw;
            while (start <= raw.size()) {
                const auto end = raw.find('\n', start);
                ++told[raw.substr(start, end == std::string::npos ? end : end - start)];
                if (end == std::string::npos) break;
                start = end + 1;
            }
            // No file access without a file or a rule's key; every act names its actor.
            if (*e.event_id == "4663") {
                EXPECT_TRUE(e.details->find(" | Object: ") != std::string::npos ||
                            e.details->find(" | Key: ") != std::string::npos)
                    << *e.details;
            }
            EXPECT_EQ(e.details->find("User: Unknown"), std::string::npos)
                << fixture << ": " << *e.details;
        }
        for (const auto& l : lines) {
            const auto h = match_audit_record(l);
            if (!h) continue;
            const AuditKind* kind = audit_kind(h->type);
            const auto n = told.count(l) ? told[l] : 0;
            EXPECT_LE(n, 1) << fixture << ": " << l;
            if (kind && (kind->role == AuditRole::Run || kind->role == AuditRole::Alone)) {
                EXPECT_EQ(n, 1) << fixture << ": " << l;
            }
        }
    }
}

// Values the daemon wrote hex-encoded (an unquoted even run of hex digits) or in quotes.
TEST(AuditEvent, HexAndQuotedForms) {
    NamedAccounts accounts;
    struct Case {
        std::vector<std::string> lines;
        std::string details;
    };
    const std::string syscall_head =
        "type=SYSCALL msg=audit(1797357722.446:357): arch=c000003e syscall=257 success=yes "
        "exit=3 items=2 ppid=13112 pid=13336 auid=1002 uid=0 gid=0 euid=0 tty=(none) "
        "ses=4294967295 comm=\"sh\" ";
    const std::string cwd = "type=CWD msg=audit(1797357722.446:357): cwd=";
    const std::string path = "type=PATH msg=audit(1797357722.446:357): item=1 name=";
    const std::string tail = " inode=10952899 dev=fe:00 mode=0100644 nametype=CREATE";
    const Case cases[] = {
        // exe and name quoted, then hex (a name with a space, a relative one under a hex cwd).
        {{syscall_head + "exe=\"/usr/bin/dash\" key=\"vault_watch\"",
          path + "\"/tmp/vaulttest/secret.txt\"" + tail},
         "Syscall: openat | Exe: /usr/bin/dash | User: acc_alice | Object: "
         "/tmp/vaulttest/secret.txt | Key: vault_watch | RunAs: root"},
        {{syscall_head + "exe=2F7573722F62696E2F64617368 key=\"vault_watch\"",
          cwd + "2F746D702F7661756C742074657374", path + "\"./secret.txt\"" + tail},
         "Syscall: openat | Exe: /usr/bin/dash | User: acc_alice | Object: /tmp/vault "
         "test/secret.txt | Key: vault_watch | RunAs: root"},
        {{syscall_head + "exe=\"/usr/bin/dash\" key=(null)", cwd + "\"/srv\"",
          path + "6D792066696C652E747874" + tail},
         "Syscall: openat | Exe: /usr/bin/dash | User: acc_alice | Object: /srv/my file.txt | "
         "RunAs: root"},
        // Several keys: hex with the daemon's 0x01 between them; control bytes escaped.
        {{syscall_head + "exe=\"/usr/bin/dash\" key=7661756C745F776174636801657865630A",
          path + "2F746D702F610A62" + tail},
         "Syscall: openat | Exe: /usr/bin/dash | User: acc_alice | Object: /tmp/a\\nb | Key: "
         "vault_watch%2Cexec\\n | RunAs: root"},
        // An odd count or a non-hex digit is no hex: kept as written.
        {{syscall_head + "exe=ABC key=\"k\"", path + "2F746D70G0" + tail},
         "Syscall: openat | Exe: ABC | User: acc_alice | Object: 2F746D70G0 | Key: k | RunAs: "
         "root"},
        // Invalid UTF-8 in a decoded name becomes U+FFFD.
        {{syscall_head + "exe=\"/usr/bin/dash\" key=\"k\"", path + "2F746D702FFF" + tail},
         "Syscall: openat | Exe: /usr/bin/dash | User: acc_alice | Object: /tmp/\xEF\xBF\xBD | "
         "Key: "
         "k | RunAs: root"},
        // sudo's command quoted and hex; acct hex.
        {{"type=USER_CMD msg=audit(1797360034.383:41): pid=8827 uid=1002 auid=1002 ses=3 "
          "msg='cwd=\"/work/main\" cmd=\"/usr/bin/true\" exe=\"/usr/bin/sudo\" terminal=? "
          "res=success'"},
         "User: acc_alice | Command: /usr/bin/true | Exe: /usr/bin/sudo"},
        {{"type=USER_CMD msg=audit(1797360034.387:46): pid=8829 uid=1002 auid=1002 ses=3 "
          "msg='cwd=\"/work/main\" cmd=2F7573722F62696E2F636174202F6574632F736861646F77 "
          "exe=2F7573722F62696E2F7375646F terminal=? res=failed'"},
         "User: acc_alice | Command: /usr/bin/cat /etc/shadow | Exe: /usr/bin/sudo | Outcome: "
         "Failure"},
        {{"type=USER_LOGIN msg=audit(1797357714.050:343): pid=1 uid=0 auid=1003 ses=1 "
          "msg='op=login acct=616C69636520736D697468 exe=\"/usr/sbin/sshd\" res=success'"},
         "User: alice smith | Exe: /usr/sbin/sshd"},
        {{"type=USER_LOGIN msg=audit(1797357714.050:343): pid=1 uid=0 auid=1003 ses=1 "
          "msg='op=login acct=\"acc_bob\" exe=\"/usr/sbin/sshd\" res=success'"},
         "User: acc_bob | Exe: /usr/sbin/sshd"},
    };
    for (const auto& c : cases) {
        const auto events = assemble(c.lines, accounts);
        ASSERT_EQ(events.size(), 1u) << c.lines[0];
        EXPECT_EQ(events[0].details, c.details) << c.lines[0];
    }
}

TEST(AuditEvent, CommandArguments) {
    NamedAccounts accounts;
    const std::string sys =
        "type=SYSCALL msg=audit(1797360018.811:10): arch=c000003e syscall=59 success=yes exit=0 "
        "items=2 ppid=8639 pid=8668 auid=1002 uid=1002 comm=\"cat\" exe=\"/usr/bin/cat\" "
        "key=\"exec\"";
    const std::string ex = "type=EXECVE msg=audit(1797360018.811:10): ";
    const auto command = [&](std::vector<std::string> execve) {
        std::vector<std::string> lines{sys};
        for (auto& e : execve) lines.push_back(ex + e);
        const auto events = assemble(lines, accounts);
        EXPECT_EQ(events.size(), 1u);
        return events.size() == 1 ? *events[0].details : std::string();
    };
    const std::string head = "User: acc_alice | Exe: /usr/bin/cat | Command: ";
    EXPECT_EQ(command({"argc=2 a0=\"cat\" a1=\"/etc/hostname\""}), head + "cat /etc/hostname");
    // Hex arguments: one with a space and one with a quote are quoted.
    EXPECT_EQ(command({"argc=3 a0=\"echo\" a1=68656C6C6F20776F726C64 a2=6974277320226F6B22"}),
              head + "echo \"hello world\" \"it's \\\"ok\\\"\"");
    // A long argument in pieces, and arguments that go on in a second EXECVE record.
    EXPECT_EQ(command({"argc=3 a0=\"cat\" a1_len=8 a1[0]=2F746D70 a1[1]=2F6C6F67", "a2=\"-n\""}),
              head + "cat /tmp/log -n");
    // The whole command is cut at 1,000 characters.
    const std::string longest(1200, 'x');
    const std::string shown = command({"argc=2 a0=\"echo\" a1=\"" + longest + "\""});
    EXPECT_EQ(shown, head + "echo " + std::string(995, 'x') + "...");
}

TEST(AuditEvent, NamesOfIds) {
    NamedAccounts accounts;
    const auto user = [&](const std::string& ids) {
        const auto events = assemble(
            {"type=USER_CMD msg=audit(1797360034.383:41): pid=8827 " + ids +
             " ses=3 msg='cwd=\"/\" cmd=\"/usr/bin/id\" exe=\"/usr/bin/sudo\" res=success'"},
            accounts);
        return events.empty() ? std::string() : *events[0].details;
    };
    const std::string rest = " | Command: /usr/bin/id | Exe: /usr/bin/sudo";
    EXPECT_EQ(user("uid=1002 auid=1002"), "User: acc_alice" + rest);
    // The login user acts; the record's own user is the one who ran sudo, not the account the
    // command ran as (which only its session records name).
    EXPECT_EQ(user("uid=0 auid=1002"), "User: acc_alice" + rest);
    // The unset login id counts as absent, numeric or enriched.
    EXPECT_EQ(user("uid=1003 auid=4294967295"), "User: acc_bob" + rest);
    EXPECT_EQ(user("uid=1003 auid=4294967295\x1dUID=\"acc_bob\" AUID=\"unset\""),
              "User: acc_bob" + rest);
    // The enriched name wins over the account database; "unknown(N)" resolves N.
    EXPECT_EQ(user("uid=1003 auid=1002\x1dUID=\"bob\" AUID=\"alice\""), "User: alice" + rest);
    EXPECT_EQ(user("uid=1002 auid=1002\x1dUID=\"unknown(1002)\" AUID=\"unknown(1002)\""),
              "User: acc_alice" + rest);
    // An id without a name is the number itself.
    EXPECT_EQ(user("uid=1001 auid=4294967295"), "User: 1001" + rest);
    // A failing account database names the number too.
    accounts.fail = true;
    EXPECT_EQ(user("uid=1005 auid=4294967295"), "User: 1005" + rest);
    accounts.fail = false;

    // One lookup per id and pass.
    accounts.user_lookups = 0;
    std::vector<std::string> lines;
    for (int i = 0; i < 5; ++i)
        lines.push_back("type=USER_CMD msg=audit(1797360034.38" + std::to_string(i) + ":4" +
                        std::to_string(i) +
                        "): pid=1 uid=1002 auid=1003 msg='cmd=\"/bin/true\" res=success'");
    EXPECT_EQ(assemble(lines, accounts).size(), 5u);
    EXPECT_EQ(accounts.user_lookups, 2);
}

TEST(AuditEvent, RecordsOfAnEventReadTogether) {
    NamedAccounts accounts;
    const auto a = event_lines(ENRICHED, "1797357722.446:357", false);  // SYSCALL CWD PATH PATH PT
    const auto b = event_lines(ENRICHED, "1797357722.466:359", false);
    ASSERT_EQ(a.size(), 5u);
    ASSERT_EQ(b.size(), 5u);
    const std::string a_object = "Object: /tmp/vaulttest/secret.txt";
    const std::string b_object = "Object: /tmp/vaulttest/notes.txt";

    // Two events' records interleaved: each completes from its own serial, in the order of
    // their first records.
    const auto mixed =
        assemble({a[0], b[0], a[1], b[1], b[2], a[2], a[3], b[3], a[4], b[4]}, accounts);
    ASSERT_EQ(mixed.size(), 2u);
    EXPECT_NE(mixed[0].details->find(a_object), std::string::npos) << *mixed[0].details;
    EXPECT_NE(mixed[1].details->find(b_object), std::string::npos) << *mixed[1].details;

    // EOE ends an event: a later record of the same serial no longer joins it.
    const TextMap types = audit_type_map(), cats = event_categories();
    AuditEventAssembler asm1(types, cats, accounts);
    std::vector<EventRecord> out;
    asm1.add(*match_audit_record(a[0]), out);
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(asm1.holding());
    asm1.add(*match_audit_record("type=EOE msg=audit(1797357722.446:357): "), out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_FALSE(asm1.holding());
    EXPECT_EQ(out[0].details,
              "Syscall: openat | Exe: /usr/bin/dash | User: root | Key: vault_watch");
    asm1.add(*match_audit_record(a[3]), out);
    asm1.finish(out);
    EXPECT_EQ(out.size(), 1u);

    // An event still open at the end of a pass is stored as it stands.
    AuditEventAssembler asm2(types, cats, accounts);
    out.clear();
    for (std::size_t i = 0; i < 3; ++i) asm2.add(*match_audit_record(a[i]), out);
    EXPECT_TRUE(out.empty());
    asm2.finish(out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].details,
              "Syscall: openat | Exe: /usr/bin/dash | User: root | Object: /tmp/vaulttest/ | Key: "
              "vault_watch");

    // An event the records of which stopped long ago is complete, even without EOE: after
    // OPEN_RECORDS records of other events, or OPEN_SECONDS of log time.
    const auto not_kept = [](const std::string& time) {  // another event's record, not read
        return "type=DAEMON_ROTATE msg=audit(" + time + ":1): op=rotate-logs res=success";
    };
    AuditEventAssembler asm3(types, cats, accounts);
    out.clear();
    asm3.add(*match_audit_record(a[0]), out);
    const std::string same_time = not_kept("1797357722.446");
    for (std::size_t i = 0; i + 1 < AuditEventAssembler::OPEN_RECORDS; ++i)
        asm3.add(*match_audit_record(same_time), out);
    EXPECT_TRUE(out.empty());
    asm3.add(*match_audit_record(same_time), out);
    ASSERT_EQ(out.size(), 1u);
    asm3.add(*match_audit_record(a[3]), out);  // too late to join
    asm3.finish(out);
    EXPECT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].details,
              "Syscall: openat | Exe: /usr/bin/dash | User: root | Key: vault_watch");
    for (const char* later : {"1797357724.400", "1797357724.500"}) {
        AuditEventAssembler asm4(types, cats, accounts);
        out.clear();
        asm4.add(*match_audit_record(a[0]), out);
        asm4.add(*match_audit_record(not_kept(later)), out);
        // 1.954 s later it may still come; 2.054 s later it is complete.
        EXPECT_EQ(out.size(), std::string(later) == "1797357724.400" ? 0u : 1u) << later;
    }
}

TEST(AuditEvent, EscapesAndHex) {
    EXPECT_EQ(decode_audit_hex("2F746D70"), "/tmp");
    EXPECT_EQ(decode_audit_hex("2f746d70"), "/tmp");
    EXPECT_FALSE(decode_audit_hex(""));
    EXPECT_FALSE(decode_audit_hex("2F7"));
    EXPECT_FALSE(decode_audit_hex("/tmp"));
    EXPECT_EQ(audit_text("2F746D70", true), "2F746D70");  // quoted: as written
    EXPECT_EQ(audit_text("62617368002D63", false, true), "bash -c");
    EXPECT_EQ(audit_text("62617368002D63", false), "bash\\x00-c");
    EXPECT_EQ(escape_controls("a\tb\rc\x1b[0m\x7f\xC2\x85z"), "a\\tb\\rc\\x1B[0m\\x7F\\u0085z");
    EXPECT_EQ(escape_controls("caf\xC3\xA9 \xC2\xA0"), "caf\xC3\xA9 \xC2\xA0");
}

// Audit logs of other systems (RHEL 7, Ubuntu 16.10 and 17.04, RAW): the rows an auditor looks
// for, each in the file's rows.
TEST(AuditEvent, LogsOfOtherSystems) {
    struct Case {
        const char* file;
        std::vector<std::string> rows;  // "ID details", each found among the file's rows
        std::size_t count;              // the file's rows
    };
    const Case cases[] = {
        {"linux/outside/go-libaudit_aucoalesce_ubuntu-17.04-linux-4.10.0.log",
         {// su by uid 1001 to root: 1001 acted, with root's credentials.
          "4648 User: 1001 | Exe: /bin/su | TargetUserName: root | Terminal: /dev/pts/0",
          // sshd's failed login of an unknown name: where it came from, not "by root".
          "4625 User: (invalid user) | Exe: /usr/sbin/sshd | Outcome: Failure | From: "
          "31.207.47.36 | Terminal: sshd",
          // A failed password change reads as failed.
          "4723 User: 1001 | Exe: /usr/bin/passwd | Outcome: Failure | TargetUserName: akroh | "
          "Operation: PAM%3Achauthtok",
          // cron's job session: a logon of root by cron, and its end.
          "4624 User: root | Exe: /usr/sbin/cron | Terminal: cron",
          "4647 User: root | Exe: /usr/sbin/cron | Terminal: cron"},
         12},
        {"linux/outside/go-libaudit_aucoalesce_ubuntu-16.10-linux-4.8.0.log",
         {"4624 User: andrew_kroh | Exe: /usr/sbin/sshd | From: 72.83.230.100 | Terminal: ssh",
          "4625 User: (invalid user) | Exe: /usr/sbin/sshd | Outcome: Failure | From: "
          "179.38.151.221 | Terminal: sshd",
          // An interface out of promiscuous mode, the firewall's rules, a service started, the
          // clock adjusted, an audit rule removed without its system call.
          "9401 User: 1001 | Exe: /sbin/ifconfig | Device: ens4 | Promiscuous: off | RunAs: root",
          "4947 User: root | Exe: /sbin/xtables-multi | Table: filter | Family: 2 | Entries: 7",
          "7036 User: root | Exe: /lib/systemd/systemd | Service: rsyslog | State: running",
          "4616 User: 112 | Exe: /usr/sbin/ntpd | Syscall: adjtimex | Key: key%3Dtime-change",
          "4719 User: 1001 | Exe: N/A | Rule: op=remove_rule key=key%3Dcontainer-create list=4"},
         14},
        {"linux/outside/go-libaudit_aucoalesce_rhel-7-linux-3.10.0.log",
         {"4625 User: root | Exe: /usr/sbin/sshd | Outcome: Failure | From: 46.160.144.250 | "
          "Terminal: ssh",
          "4719 User: Unknown | Exe: N/A | Rule: audit_backlog_limit=64 old=8192"},
         7},
        // The records of three events out of order (a late record of an earlier one): the
        // rows of the same log in order, each event whole, once.
        {"linux/outside/go-libaudit_testdata_out_of_order.log",
         {"4688 User: 1000 | Exe: /usr/bin/grep | Command: grep --color%3Dauto mapping",
          "4688 User: 1000 | Exe: /usr/bin/cat | Command: cat securitybeat",
          "4663 Syscall: connect | Exe: /usr/libexec/postfix/master | User: root | Object: "
          "/var/spool/postfix/public/pickup"},
         3},
        {"linux/outside/go-libaudit_testdata_normal.log",
         {"4688 User: 1000 | Exe: /usr/bin/grep | Command: grep --color%3Dauto mapping",
          "4688 User: 1000 | Exe: /usr/bin/cat | Command: cat securitybeat",
          "4663 Syscall: connect | Exe: /usr/libexec/postfix/master | User: root | Object: "
          "/var/spool/postfix/public/pickup"},
         3},
        {"linux/outside/go-libaudit_auparse_testdata_audit-rhel7.log",
         {"4624 User: andrew_kroh | Exe: /usr/sbin/sshd | From: 96.241.146.97 | Terminal: ssh",
          "9100 User: Unknown | Exe: N/A", "1100 User: Unknown | Exe: N/A",
          // A module loaded (it registered a firewall table), sshd's failed login before
          // authentication, hwclock's time.
          "9300 User: root | Exe: /usr/bin/kmod | Table: filter | Family: 2 | Entries: 0",
          "4625 User: Unknown | Exe: /usr/sbin/sshd | Outcome: Failure | From: 190.48.233.76 | "
          "Terminal: ssh",
          "4616 User: root | Exe: /usr/sbin/hwclock | Change: changing system time",
          "7036 User: root | Exe: /usr/lib/systemd/systemd | Service: auditd | State: running"},
         28},
    };
    NamedAccounts accounts;
    for (const auto& c : cases) {
        const auto events = assemble(fixture_lines(c.file), accounts);
        std::set<std::string> rows;
        for (const auto& e : events) {
            rows.insert(*e.event_id + " " + *e.details);
            // No credential record shows as an id of its own, and no service as "root" acting.
            EXPECT_NE(*e.event_id, "0") << c.file;
            EXPECT_EQ(e.details->find("By: root"), std::string::npos) << *e.details;
        }
        for (const auto& r : c.rows) EXPECT_TRUE(rows.count(r)) << c.file << ": " << r;
        EXPECT_EQ(events.size(), c.count) << c.file << "\n" << all_details(events);
    }
}

// The outcome a record gives, as the log wrote its result.
TEST(AuditEvent, OutcomeWords) {
    const struct {
        std::optional<std::string_view> res;
        AuditOutcome outcome;
    } cases[] = {
        {std::nullopt, AuditOutcome::Success},
        {"success", AuditOutcome::Success},
        {"1", AuditOutcome::Success},
        {"yes", AuditOutcome::Success},
        {"success)", AuditOutcome::Success},
        {"failed", AuditOutcome::Failure},
        {"0", AuditOutcome::Failure},
        {"no", AuditOutcome::Failure},
        {"failed)", AuditOutcome::Failure},
        {"fai", AuditOutcome::Unknown},
        {std::string_view("fa\0led", 6), AuditOutcome::Unknown},
        {"", AuditOutcome::Unknown},
        {"maybe", AuditOutcome::Unknown},
    };
    for (const auto& c : cases)
        EXPECT_EQ(audit_outcome(c.res), c.outcome) << (c.res ? std::string(*c.res) : "(none)");

    // In a row: a cut result is no success, for user-space records and system calls alike.
    NamedAccounts accounts;
    const auto details = [&](const std::string& line) {
        const auto events = assemble({line}, accounts);
        return events.size() == 1 ? *events[0].details : std::string("(no row)");
    };
    EXPECT_EQ(details("type=USER_CHAUTHTOK msg=audit(1797428140.678:74): pid=13918 uid=0 "
                      "auid=4294967295 ses=4294967295 msg='op=PAM:chauthtok acct=\"tourbob\" "
                      "exe=\"/usr/bin/passwd\" hostname=? addr=? terminal=? res=fai"),
              "User: root | Exe: /usr/bin/passwd | Outcome: Unknown | TargetUserName: tourbob | "
              "Operation: PAM%3Achauthtok");
    EXPECT_EQ(details("type=SYSCALL msg=audit(1797357722.446:357): arch=c000003e syscall=257 "
                      "success=n exit=3 auid=1002 uid=1002 exe=\"/usr/bin/cat\" key=\"k\""),
              "Syscall: openat | Exe: /usr/bin/cat | User: acc_alice | Key: k | Outcome: Unknown");
}

// Who the rows name: the effective user of a setuid program, a batch tool's accounts one by
// one, a program lookup on the search path is no access, a refused one is.
TEST(AuditEvent, ActorsAndLookups) {
    NamedAccounts accounts;
    accounts.users[6] = "man";
    const auto rows = [&](const std::vector<std::string>& lines) {
        std::vector<std::string> out;
        for (const auto& e : assemble(lines, accounts))
            out.push_back(*e.event_id + " " + *e.details);
        return out;
    };
    const std::string sys = "type=SYSCALL msg=audit(1797428146.994:184): arch=c000003e syscall=59 ";
    const std::string path =
        "type=PATH msg=audit(1797428146.994:184): item=0 "
        "name=\"/usr/local/sbin/mandb\" nametype=UNKNOWN";
    const std::string eoe = "type=EOE msg=audit(1797428146.994:184): ";
    const std::string who = " items=1 pid=14007 auid=4294967295 ";
    const std::string rest = " exe=\"/usr/bin/man\" key=\"exec\"";
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        {"setuid: run by man as root",
         {sys + "success=yes exit=0" + who + "uid=6 euid=0" + rest, path, eoe},
         {"4663 Syscall: execve | Exe: /usr/bin/man | User: man | Object: /usr/local/sbin/mandb | "
          "Key: exec | RunAs: root"}},
        {"search path: not there",
         {sys + "success=no exit=-2" + who + "uid=6 euid=6" + rest, path, eoe},
         {}},
        {"search path: not a directory",
         {sys + "success=no exit=-20" + who + "uid=6 euid=6" + rest, path, eoe},
         {}},
        {"refused: kept",
         {sys + "success=no exit=-13" + who + "uid=6 euid=6" + rest, path, eoe},
         {"4663 Syscall: execve | Exe: /usr/bin/man | User: man | Object: /usr/local/sbin/mandb | "
          "Key: exec | Outcome: Failure"}},
        {"chpasswd of two accounts in one run",
         {"type=USER_CHAUTHTOK msg=audit(1797428139.986:61): pid=13869 uid=0 auid=4294967295 "
          "ses=4294967295 msg='op=PAM:chauthtok acct=\"tourcarl\" exe=\"/usr/sbin/chpasswd\" "
          "res=success'",
          "type=USER_CHAUTHTOK msg=audit(1797428139.990:62): pid=13869 uid=0 auid=4294967295 "
          "ses=4294967295 msg='op=PAM:chauthtok acct=\"tourbob\" exe=\"/usr/sbin/chpasswd\" "
          "res=success'"},
         {"4723 User: root | Exe: /usr/sbin/chpasswd | TargetUserName: tourcarl | Operation: "
          "PAM%3Achauthtok",
          "4723 User: root | Exe: /usr/sbin/chpasswd | TargetUserName: tourbob | Operation: "
          "PAM%3Achauthtok"}},
        {"chage -l reads the account",
         {"type=USER_MGMT msg=audit(1797428140.582:72): pid=13909 uid=0 auid=1002 ses=2 "
          "msg='op=display aging info id=1003 exe=\"/usr/bin/chage\" res=success'"},
         {"4798 User: acc_alice | Exe: /usr/bin/chage | TargetUserName: acc_bob | Operation: "
          "display aging info"}},
        {"chfn: its PAM steps and the change are one change",
         {"type=USER_AUTH msg=audit(1797428150.100:80): pid=14100 uid=0 auid=4294967295 "
          "ses=4294967295 msg='op=PAM:authentication acct=\"root\" exe=\"/usr/bin/chfn\" "
          "res=success'",
          "type=USER_ACCT msg=audit(1797428150.100:81): pid=14100 uid=0 auid=4294967295 "
          "ses=4294967295 msg='op=PAM:accounting acct=\"root\" exe=\"/usr/bin/chfn\" "
          "res=success'",
          "type=USER_CHAUTHTOK msg=audit(1797428150.104:82): pid=14100 uid=0 auid=4294967295 "
          "ses=4294967295 msg='op=changed user information acct=\"root\" exe=\"/usr/bin/chfn\" "
          "res=success'"},
         {"4738 User: root | Exe: /usr/bin/chfn | TargetUserName: root | Operation: changed user "
          "information"}},
        {"sshd: wrong passwords, then the failed login",
         {"type=USER_AUTH msg=audit(1493046010.100:42110): pid=18981 uid=0 auid=4294967295 "
          "ses=4294967295 msg='op=PAM:authentication acct=\"root\" exe=\"/usr/sbin/sshd\" "
          "hostname=46.160.144.250 addr=46.160.144.250 terminal=ssh res=failed'",
          "type=USER_AUTH msg=audit(1493046012.300:42115): pid=18981 uid=0 auid=4294967295 "
          "ses=4294967295 msg='op=PAM:authentication acct=\"root\" exe=\"/usr/sbin/sshd\" "
          "hostname=46.160.144.250 addr=46.160.144.250 terminal=ssh res=failed'",
          "type=USER_LOGIN msg=audit(1493046012.752:42120): pid=18981 uid=0 auid=4294967295 "
          "ses=4294967295 msg='op=login acct=\"root\" exe=\"/usr/sbin/sshd\" hostname=? "
          "addr=46.160.144.250 terminal=ssh res=failed'"},
         {"4776 User: root | Exe: /usr/sbin/sshd | Outcome: Failure | From: 46.160.144.250 | "
          "Terminal: ssh",
          "4625 User: root | Exe: /usr/sbin/sshd | Outcome: Failure | From: 46.160.144.250 | "
          "Terminal: ssh"}},
    };
    for (const auto& c : cases) EXPECT_EQ(rows(c.lines), c.rows) << c.what;
}

// Every kind an auditor looks for gives its act, in the records' real forms (a kind's own record
// with its system call, or alone).
TEST(AuditEvent, SecurityRecordKinds) {
    TourUsers accounts;
    const auto row = [&](const std::vector<std::string>& lines) {
        const auto events = assemble(lines, accounts);
        std::string out;
        for (const auto& e : events)
            out += (out.empty() ? "" : "\n") + *e.event_id + " [" + *e.category + "] " + *e.details;
        return out;
    };
    const std::string call = "type=SYSCALL msg=audit(1797428150.100:900): arch=c000003e ";
    const std::string who = " items=0 ppid=1 pid=14100 auid=1001 uid=0 euid=0 ses=2 ";
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        const char* row;
    };
    const Case cases[] = {
        {"SELinux denial, alone",
         {"type=AVC msg=audit(1170021493.977:293): avc:  denied  { read write } for  pid=13010 "
          "comm=\"pickup\" name=\"maildrop\" dev=hda7 ino=14911367 "
          "scontext=system_u:system_r:postfix_pickup_t:s0 "
          "tcontext=system_u:object_r:postfix_spool_maildrop_t:s0 tclass=dir"},
         "9200 [Access Control] User: Unknown | Exe: N/A | Program: pickup | Operation: read write "
         "| Object: maildrop | Module: SELinux | Decision: denied | Class: dir | Outcome: Failure"},
        {"AppArmor denial with its system call",
         {"type=AVC msg=audit(1797428150.100:900): apparmor=\"DENIED\" operation=\"open\" "
          "profile=\"/usr/sbin/cupsd\" name=\"/etc/shadow\" pid=14100 comm=\"cupsd\" "
          "requested_mask=\"r\" denied_mask=\"r\" fsuid=0 ouid=0",
          call + "syscall=257 success=no exit=-13" + who + "exe=\"/usr/sbin/cupsd\" key=(null)",
          "type=PROCTITLE msg=audit(1797428150.100:900): proctitle=\"cupsd\""},
         "9200 [Access Control] User: tourcarl | Exe: /usr/sbin/cupsd | Program: cupsd | "
         "Operation: open | Object: /etc/shadow | Module: AppArmor | Decision: DENIED | Profile: "
         "/usr/sbin/cupsd | Outcome: Failure | RunAs: root"},
        {"kernel module loaded",
         {call + "syscall=313 success=yes exit=0" + who + "exe=\"/usr/bin/kmod\" key=\"modules\"",
          "type=KERN_MODULE msg=audit(1797428150.100:900): name=\"dummy\"",
          "type=PROCTITLE msg=audit(1797428150.100:900): proctitle=\"modprobe\""},
         "9300 [Kernel Module] User: tourcarl | Exe: /usr/bin/kmod | Module: dummy | RunAs: root"},
        {"kernel module unloaded",
         {call + "syscall=176 success=yes exit=0" + who + "exe=\"/usr/bin/kmod\" key=\"modules\"",
          "type=PROCTITLE msg=audit(1797428150.100:900): proctitle=\"rmmod\""},
         "9301 [Kernel Module] User: tourcarl | Exe: /usr/bin/kmod | Syscall: delete_module | Key: "
         "modules | RunAs: root"},
        {"date -s: the clock set, by how much",
         {call + "syscall=227 success=yes exit=0" + who + "exe=\"/usr/bin/date\" key=\"time\"",
          "type=TIME_INJOFFSET msg=audit(1797428150.100:900): sec=-3600 nsec=250000000",
          "type=PROCTITLE msg=audit(1797428150.100:900): proctitle=\"date\""},
         "4616 [Time Change] User: tourcarl | Exe: /usr/bin/date | Offset: -3600.250000 s | RunAs: "
         "root"},
        {"hwclock: the clock set from user space",
         {"type=USYS_CONFIG msg=audit(1797428150.100:901): pid=1232 uid=0 auid=4294967295 "
          "ses=4294967295 msg='changing system time exe=\"/usr/sbin/hwclock\" hostname=? addr=? "
          "terminal=? res=success'"},
         "4616 [Time Change] User: root | Exe: /usr/sbin/hwclock | Change: changing system time"},
        {"SELinux set permissive",
         {call + "syscall=1 success=yes exit=1" + who + "exe=\"/usr/sbin/setenforce\" key=(null)",
          "type=MAC_STATUS msg=audit(1797428150.100:900): enforcing=0 old_enforcing=1 auid=1001 "
          "ses=2 enabled=1 old-enabled=1 lsm=selinux res=1",
          "type=PROCTITLE msg=audit(1797428150.100:900): proctitle=\"setenforce\""},
         "9210 [Security Policy] User: tourcarl | Exe: /usr/sbin/setenforce | Enforcing: 0 (was 1) "
         "| RunAs: root"},
        {"a crash",
         {"type=ANOM_ABEND msg=audit(1797428150.200:902): auid=4294967295 uid=48 gid=48 "
          "ses=4294967295 pid=31242 comm=\"httpd\" reason=\"memory violation\" sig=11"},
         "9400 [Anomaly] User: 48 | Exe: N/A | Program: httpd | Reason: memory violation | Signal: "
         "11"},
        {"the audit service stopped by systemd",
         {"type=SERVICE_STOP msg=audit(1797428150.300:903): pid=1 uid=0 auid=4294967295 "
          "ses=4294967295 msg='unit=auditd comm=\"systemd\" exe=\"/usr/lib/systemd/systemd\" "
          "hostname=? addr=? terminal=? res=success'"},
         "7036 [Service] User: root | Exe: /usr/lib/systemd/systemd | Service: auditd | State: "
         "stopped"},
        {"a package installed",
         {"type=SOFTWARE_UPDATE msg=audit(1797428150.400:904): pid=2210 uid=0 auid=1001 ses=2 "
          "msg='op=install sw=\"nmap_7.93\" sw_type=package key_enforce=0 "
          "exe=\"/usr/bin/dpkg\" res=success'"},
         "9500 [Software] User: tourcarl | Exe: /usr/bin/dpkg | Software: nmap_7.93 | Operation: "
         "install"},
        {"the audit daemon aborted",
         {"type=DAEMON_ABORT msg=audit(1797428150.500:905): op=abort auid=0 pid=594 "
          "reason=\"disk full\" res=failed"},
         "1100 [Audit Service] User: root | Exe: N/A | Reason: disk full | Outcome: Failure"},
        {"another identity taken",
         {call + "syscall=105 success=yes exit=0 items=0 ppid=1 pid=14100 auid=1001 uid=1002 "
                 "euid=1002 ses=2 exe=\"/usr/bin/setpriv\" key=\"identity\"",
          "type=PROCTITLE msg=audit(1797428150.100:900): proctitle=\"setpriv\""},
         "9110 [Identity Change] User: tourcarl | Exe: /usr/bin/setpriv | Syscall: setuid | "
         "NewUser: tourbob | Key: identity"},
        {"a file's permissions changed",
         {call + "syscall=91 success=yes exit=0" + who + "exe=\"/usr/bin/chmod\" key=\"perm\"",
          "type=PROCTITLE msg=audit(1797428150.100:900): proctitle=\"chmod\""},
         "4670 [Permissions Change] User: tourcarl | Exe: /usr/bin/chmod | Syscall: fchmod | Key: "
         "perm | RunAs: root"},
        {"sshd's failed identification",
         {"type=USER_ERR msg=audit(1493219819.739:21413): pid=10663 uid=0 auid=4294967295 "
          "ses=4294967295 msg='op=PAM:bad_ident acct=\"?\" exe=\"/usr/sbin/sshd\" "
          "hostname=185.56.82.22 addr=185.56.82.22 terminal=ssh res=failed'"},
         "4625 [Logon Failed] User: Unknown | Exe: /usr/sbin/sshd | Outcome: Failure | From: "
         "185.56.82.22 | Terminal: ssh"},
    };
    for (const auto& c : cases) EXPECT_EQ(row(c.lines), c.row) << c.what;
}

// The records of many events interleaved, as a busy machine writes them: each event whole and
// once, in the order of their first records; events that never end are held no longer than the
// bound.
TEST(AuditEvent, InterleavedEventsAssembleByIdentity) {
    TourUsers accounts;
    // Real program runs (SYSCALL, EXECVE, CWD, PATHs, PROCTITLE) of the tour.
    std::vector<std::vector<std::string>> runs;
    std::map<std::string, std::vector<std::string>> by_tag;
    std::vector<std::string> order;
    for (const auto& l : fixture_lines(ACTORS)) {
        const auto h = match_audit_record(l);
        if (!h) continue;
        const std::string tag = std::string(h->time_text) + ":" + std::string(h->serial);
        if (!by_tag.count(tag)) order.push_back(tag);
        by_tag[tag].push_back(l);
    }
    for (const auto& tag : order) {
        const auto& lines = by_tag[tag];
        if (lines.size() >= 4 && lines[1].find("type=EXECVE") != std::string::npos &&
            lines.back().find("type=PROCTITLE") != std::string::npos)
            runs.push_back(lines);
    }
    ASSERT_GE(runs.size(), 14u);
    // Each run three times, under new serials, as 42 events of one busy moment.
    const auto retag = [](std::string line, std::size_t copy) {
        const auto open = line.find("msg=audit(") + 10;
        const auto colon = line.find(':', open);
        const auto close = line.find(')', colon);
        const std::string serial = line.substr(colon + 1, close - colon - 1);
        line.replace(colon + 1, serial.size(), std::to_string(copy) + serial);
        return line.replace(open, colon - open, "1797428146.990");
    };
    std::vector<std::vector<std::string>> copies;
    for (std::size_t copy = 1; copy <= 3; ++copy)
        for (std::size_t i = 0; i < 14; ++i) {
            copies.emplace_back();
            for (const auto& l : runs[i]) copies.back().push_back(retag(l, copy));
        }
    runs = std::move(copies);
    std::vector<std::string> one_by_one, together;
    for (const auto& r : runs)
        for (const auto& e : assemble(r, accounts)) one_by_one.push_back(*e.details);
    ASSERT_EQ(one_by_one.size(), 42u);
    // Round robin: the first record of every run, then the second of every run, ...
    std::vector<std::string> mixed;
    for (std::size_t i = 0;; ++i) {
        bool any = false;
        for (const auto& r : runs)
            if (i < r.size()) {
                mixed.push_back(r[i]);
                any = true;
            }
        if (!any) break;
    }
    for (const auto& e : assemble(mixed, accounts)) together.push_back(*e.details);
    EXPECT_EQ(together, one_by_one);

    // A worst case: 20,000 events that never end (no PROCTITLE, no EOE), all of one moment.
    const TextMap types = audit_type_map(), cats = event_categories();
    AuditEventAssembler a(types, cats, accounts);
    std::vector<EventRecord> out;
    const std::size_t n = 20000;
    for (std::size_t i = 0; i < n; ++i) {
        a.add(*match_audit_record("type=SYSCALL msg=audit(1797428146.994:" + std::to_string(i) +
                                  "): arch=c000003e syscall=257 success=yes exit=3 auid=1001 "
                                  "uid=1001 exe=\"/usr/bin/cat\" key=\"k\""),
              out);
        EXPECT_GE(out.size() + AuditEventAssembler::OPEN_RECORDS, i + 1);
    }
    a.finish(out);
    EXPECT_EQ(out.size(), n);

    // One process writing on and on for one account: runs of a bounded number of steps.
    std::vector<std::string> endless;
    for (int i = 0; i < 200; ++i)
        endless.push_back("type=USER_MGMT msg=audit(1797428146.994:" + std::to_string(30000 + i) +
                          "): pid=7 uid=0 auid=4294967295 ses=4294967295 msg='op=changing "
                          "comment acct=\"tourbob\" exe=\"/usr/sbin/usermod\" res=success'");
    EXPECT_EQ(assemble(endless, accounts).size(), 4u);  // 64 + 64 + 64 + 8
}

}  // namespace
}  // namespace velk
