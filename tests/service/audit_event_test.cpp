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
    // groupadd: the group's name from ID=, RAW from the group database.
    {ENRICHED, "1797357710.566:325", "4727", "ADD_GROUP",
     "User: root | Exe: /usr/sbin/groupadd | TargetUserName: acc_grp", nullptr},
    {ENRICHED, "1797357710.610:328", "4727", "ADD_GROUP",
     "User: root | Exe: /usr/sbin/useradd | TargetUserName: acc_alice", nullptr},
    // useradd's first record: ID="unknown(1002)" resolves 1002.
    {ENRICHED, "1797357710.610:329", "4720", "User Mgmt",
     "User: root | Exe: /usr/sbin/useradd | TargetUserName: acc_alice", nullptr},
    {ENRICHED, "1797357710.822:337", "4723", "USER_CHAUTHTOK",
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
    // su run by root without a login id: root acted.
    {ENRICHED, "1797357714.050:343", "4624", "Logon Success",
     "User: acc_alice | Exe: /usr/bin/su | By: root", nullptr},
    // acc_bob's failed su to acc_alice, without a login id: acc_bob tried.
    {ENRICHED, "1797357715.702:349", "4625", "Logon Failed",
     "User: acc_alice | Exe: /usr/bin/su | Outcome: Failure | By: acc_bob", nullptr},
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
    {ACCOUNTS, "1797360012.931:5085", "6005", "System Startup", "User: Unknown | Exe: N/A",
     nullptr},
    {ACCOUNTS, "1797360018.779:3", "4719", "Audit Policy Change",
     "User: root | Exe: /usr/sbin/auditctl | Rule: op=add_rule key=velk_exec list=4", nullptr},
    // useradd of an account that no longer exists: RAW names it by its number.
    {ACCOUNTS, "1797360018.795:8", "4720", "User Mgmt",
     "User: root | Exe: /usr/sbin/useradd | TargetUserName: 1001", nullptr},
    {ACCOUNTS, "1797360018.815:11", "4663", "File Access",
     "Syscall: openat | Exe: /usr/bin/bash | User: root | Object: /tmp/velk-watch/a.txt | Key: "
     "velk_watch",
     nullptr},
    {ACCOUNTS, "1797360018.827:23", "4625", "Logon Failed",
     "User: root | Exe: /usr/bin/su | Outcome: Failure | By: nobody", nullptr},
    {ACCOUNTS, "1797360021.611:26", "4726", "User Mgmt",
     "User: root | Exe: /usr/sbin/userdel | TargetUserName: velk_usr_s",
     "User: root | Exe: /usr/sbin/userdel | TargetUserName: 1001"},
    {ACCOUNTS, "1797360021.627:29", "4728", "DEL_GROUP",
     "User: root | Exe: /usr/sbin/groupdel | TargetUserName: 1001", nullptr},
    {ACCOUNTS, "1797360034.383:41", "4688", "Process Execution",
     "User: velk_cmd_u | Command: /usr/bin/true | Exe: /usr/bin/sudo",
     "User: 1001 | Command: /usr/bin/true | Exe: /usr/bin/sudo"},
    // A refused sudo: the hex command decoded, and its failure.
    {ACCOUNTS, "1797360034.387:46", "4688", "Process Execution",
     "User: velk_cmd_u | Command: /usr/bin/ls /root | Exe: /usr/bin/sudo | Outcome: Failure",
     "User: 1001 | Command: /usr/bin/ls /root | Exe: /usr/bin/sudo | Outcome: Failure"},
    // sudo's session: root's, opened by the one who ran sudo.
    {ACCOUNTS, "1797360034.383:43", "4624", "Logon Success",
     "User: root | Exe: /usr/bin/sudo | By: velk_cmd_u",
     "User: root | Exe: /usr/bin/sudo | By: 1001"},
};

TEST(AuditEvent, RealEventsInBothForms) {
    NamedAccounts accounts;
    for (const auto& c : REAL_EVENTS) {
        for (const bool raw : {false, true}) {
            const auto lines = event_lines(c.fixture, c.tag, raw);
            ASSERT_FALSE(lines.empty()) << c.tag;
            const auto events = assemble(lines, accounts);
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
    {"1797377358.341:13534", {"User: velk_e2e_a | Command: /usr/bin/id | Exe: /usr/bin/sudo"}},
    {"1797377358.341:13536", {"User: root | Exe: /usr/bin/sudo | By: velk_e2e_a"}},
    {"1797377358.353:13537",
     {"User: velk_e2e_a | Exe: /usr/bin/id | Command: /usr/bin/id | RunAs: root"}},
    {"1797377358.529:13551",
     {"User: velk_e2e_a | Command: cat /etc/shadow | Exe: /usr/bin/sudo | Outcome: Failure"}},
    {"1797377358.725:13555",
     {"User: velk_e2e_a | Exe: /usr/sbin/useradd | TargetUserName: velk_e2e_t"}},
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
            const auto events = assemble(event_lines(ATTRIBUTION, c.tag, raw), accounts);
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
    // usermod -aG: a group added, no password changed.
    {"1797428140.402:68",
     {"User: root | Exe: /usr/sbin/usermod | TargetUserName: tourcarl | Operation: adding user "
      "to group"}},
    {"1797428140.402:69",
     {"User: root | Exe: /usr/sbin/usermod | TargetUserName: tourcarl | Operation: adding user "
      "to shadow group"}},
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
    // gpasswd -d / -a write USER_ACCT records, which are not kept.
    {"1797428140.514:70", {}},
    {"1797428140.570:71", {}},
    // With the login id of tourcarl, as root.
    {"1797428153.838:287",
     {"User: tourcarl | Exe: /usr/sbin/usermod | TargetUserName: tourbob | Operation: adding "
      "user to group"}},
    {"1797428153.946:303",
     {"User: tourcarl | Exe: /usr/bin/chage | TargetUserName: tourbob | Operation: change max "
      "age"}},
    // tourcarl's su to tourbob without a login id: failed, then good; tourcarl acted.
    {"1797428141.354:96", {"User: tourbob | Exe: /usr/bin/su | Outcome: Failure | By: tourcarl"}},
    {"1797428144.874:108", {"User: tourbob | Exe: /usr/bin/su | By: tourcarl"}},
    {"1797428144.882:110", {"User: tourbob | Exe: /usr/bin/su | By: tourcarl"}},
    {"1797428144.882:112", {"User: tourbob | Exe: /usr/bin/su | By: tourcarl"}},
    {"1797428144.902:115", {"User: tourbob | Exe: /usr/bin/su | By: tourcarl"}},
    // tourcarl's sudo: a wrong password, the refused command, then allowed and root's session.
    {"1797428145.270:128", {"User: tourcarl | Exe: /usr/bin/sudo | Outcome: Failure"}},
    {"1797428146.554:129",
     {"User: tourcarl | Command: /usr/bin/id | Exe: /usr/bin/sudo | Outcome: Failure"}},
    {"1797428146.938:143", {"User: tourcarl | Command: /usr/bin/id | Exe: /usr/bin/sudo"}},
    {"1797428146.942:146", {"User: root | Exe: /usr/bin/sudo | By: tourcarl"}},
    // The same with the login id set.
    {"1797428147.374:218", {"User: tourbob | Exe: /usr/bin/su | Outcome: Failure | By: tourcarl"}},
    {"1797428151.830:252", {"User: tourcarl | Exe: /usr/bin/sudo | Outcome: Failure"}},
    {"1797428153.790:271", {"User: root | Exe: /usr/bin/sudo | By: tourcarl"}},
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
            const auto lines = event_lines(ACTORS, c.tag, raw);
            ASSERT_FALSE(lines.empty()) << c.tag;
            const auto events = assemble(lines, accounts);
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
        {"1797428139.986:61", "4723", "USER_CHAUTHTOK"},  // chpasswd
        {"1797428140.678:74", "4723", "USER_CHAUTHTOK"},  // passwd
        {"1797428140.582:72", "4723", "USER_CHAUTHTOK"},  // chage -M
        {"1797428140.614:73", "4723", "USER_CHAUTHTOK"},  // chage -E
        {"1797428140.866:77", "4723", "USER_CHAUTHTOK"},  // usermod -U, failed
        {"1797428140.402:68", "4738", "User Mgmt"},       // usermod -aG
        {"1797428140.782:75", "4738", "User Mgmt"},       // usermod -c
        {"1797428141.354:96", "4625", "Logon Failed"},    // su, wrong password
        {"1797428145.270:128", "4625", "Logon Failed"},   // sudo, wrong password
        {"1797428144.882:110", "0", "CRED_ACQ"},
        {"1797428140.066:64", "4719", "Audit Policy Change"},
        {"1797428155.118:319", "4719", "Audit Policy Change"},
        {"1797428146.966:159", "4688", "Process Execution"},
        {"1797428146.978:160", "4663", "File Access"},
    };
    for (const auto& c : cases)
        for (const bool raw : {false, true}) {
            const auto events = assemble(event_lines(ACTORS, c.tag, raw), accounts);
            ASSERT_EQ(events.size(), 1u) << c.tag;
            EXPECT_EQ(events[0].event_id, c.event_id) << c.tag;
            EXPECT_EQ(events[0].category, c.category) << c.tag;
        }
}

// useradd and userdel runs as the daemon wrote them, on a machine where the accounts no longer
// exist: the account is created or deleted once, each further part of it modifies it, and the
// creation takes the name a later record of the same run gives ("unknown(N)" at first).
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
         {"4727 User: root | Exe: /usr/sbin/useradd | TargetUserName: tourcarl",
          "4720 User: root | Exe: /usr/sbin/useradd | TargetUserName: tourcarl",
          "4738 User: root | Exe: /usr/sbin/useradd | TargetUserName: tourcarl | Operation: "
          "adding home directory"}},
        // useradd without -m: nothing later names the account; its number stays.
        {ACTORS,
         {"1797428139.822:59", "1797428139.822:60"},
         {"4727 User: root | Exe: /usr/sbin/useradd | TargetUserName: touranna",
          "4720 User: root | Exe: /usr/sbin/useradd | TargetUserName: 1003"}},
        // Another run's record does not name it: the next useradd is another process.
        {ACTORS,
         {"1797428139.594:54", "1797428139.694:56", "1797428139.798:58"},
         {"4720 User: root | Exe: /usr/sbin/useradd | TargetUserName: 1001",
          "4727 User: root | Exe: /usr/sbin/useradd | TargetUserName: tourbob",
          "4738 User: root | Exe: /usr/sbin/useradd | TargetUserName: tourbob | Operation: "
          "adding home directory"}},
        // useradd -G: the groups it joins.
        {ATTRIBUTION,
         {"1797377356.877:13449", "1797377356.877:13450"},
         {"4738 User: root | Exe: /usr/sbin/useradd | TargetUserName: velk_e2e_a | Operation: "
          "adding user to group",
          "4738 User: root | Exe: /usr/sbin/useradd | TargetUserName: velk_e2e_a | Operation: "
          "adding user to shadow group"}},
        // userdel of an account in a further group, by a logged-in user.
        {ATTRIBUTION,
         {"1797377364.037:13679", "1797377364.037:13680", "1797377364.041:13681",
          "1797377364.053:13682", "1797377364.053:13683"},
         {"4726 User: velk_e2e_a | Exe: /usr/sbin/userdel | TargetUserName: velk_e2e_t",
          "4738 User: velk_e2e_a | Exe: /usr/sbin/userdel | TargetUserName: velk_e2e_t | "
          "Operation: deleting user from group",
          "4728 User: velk_e2e_a | Exe: /usr/sbin/userdel | TargetUserName: velk_e2e_t",
          "4728 User: velk_e2e_a | Exe: /usr/sbin/userdel | TargetUserName: velk_e2e_t",
          "4738 User: velk_e2e_a | Exe: /usr/sbin/userdel | TargetUserName: velk_e2e_t | "
          "Operation: deleting user from shadow group"}},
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

// Every kept record of the fixtures gives one event, in file order, except a system call
// whose event another record tells: a program run (its EXECVE), or a system call that touched
// no file under no keyed rule (none). An audit-rule change's system call gives the change.
TEST(AuditEvent, WholeLogsKeepEveryActOnce) {
    NamedAccounts accounts;
    for (const char* fixture : {ENRICHED, ACCOUNTS, ATTRIBUTION, ACTORS}) {
        const auto lines = fixture_lines(fixture);
        const TextMap types = audit_type_map();
        std::map<std::string, std::set<std::string>> types_of;  // TIME:SERIAL
        for (const auto& l : lines)
            if (const auto h = match_audit_record(l))
                types_of[std::string(h->time_text) + ":" + std::string(h->serial)].insert(
                    std::string(h->type));
        std::vector<std::string> kept_times;
        for (const auto& l : lines) {
            const auto h = match_audit_record(l);
            if (!h || !(types.count(h->type) || is_credential_type(h->type))) continue;
            const auto& t = types_of[std::string(h->time_text) + ":" + std::string(h->serial)];
            if (h->type == "SYSCALL" && !t.count("CONFIG_CHANGE") &&
                (t.count("EXECVE") ||
                 (!t.count("PATH") && l.find("key=(null)") != std::string::npos)))
                continue;
            kept_times.push_back(format_timestamp(local_from_epoch(h->seconds)));
        }
        const auto events = assemble(lines, accounts);
        ASSERT_EQ(events.size(), kept_times.size()) << fixture << "\n" << all_details(events);
        for (std::size_t i = 0; i < events.size(); ++i) {
            EXPECT_EQ(events[i].timestamp, kept_times[i]) << fixture << " " << i;
            // The daemon's own start and stop name no user.
            if (*events[i].event_id != "6005" && *events[i].event_id != "6006") {
                EXPECT_EQ(events[i].details->find("Unknown"), std::string::npos)
                    << fixture << ": " << *events[i].details;
            }
            // No file access without a file or a rule's key.
            if (*events[i].event_id == "4663") {
                EXPECT_TRUE(events[i].details->find(" | Object: ") != std::string::npos ||
                            events[i].details->find(" | Key: ") != std::string::npos)
                    << *events[i].details;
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
         "User: alice smith | Exe: /usr/sbin/sshd | By: acc_bob"},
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
    // The login user acts; the effective user, when another, is the one it ran as.
    EXPECT_EQ(user("uid=0 auid=1002"), "User: acc_alice" + rest + " | RunAs: root");
    // The unset login id counts as absent, numeric or enriched.
    EXPECT_EQ(user("uid=1003 auid=4294967295"), "User: acc_bob" + rest);
    EXPECT_EQ(user("uid=1003 auid=4294967295\x1dUID=\"acc_bob\" AUID=\"unset\""),
              "User: acc_bob" + rest);
    // The enriched name wins over the account database; "unknown(N)" resolves N.
    EXPECT_EQ(user("uid=1003 auid=1002\x1dUID=\"bob\" AUID=\"alice\""),
              "User: alice" + rest + " | RunAs: bob");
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

    // An event the records of which stopped long ago is complete, even without EOE.
    AuditEventAssembler asm3(types, cats, accounts);
    out.clear();
    asm3.add(*match_audit_record(a[0]), out);
    const std::string other = fixture_lines(ENRICHED)[0];  // DAEMON_ROTATE, not kept
    for (std::size_t i = 0; i < AuditEventAssembler::OPEN_WINDOW; ++i)
        asm3.add(*match_audit_record(other), out);
    EXPECT_TRUE(out.empty());
    asm3.add(*match_audit_record(other), out);
    ASSERT_EQ(out.size(), 1u);
    asm3.add(*match_audit_record(a[3]), out);  // too late to join
    asm3.finish(out);
    EXPECT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].details,
              "Syscall: openat | Exe: /usr/bin/dash | User: root | Key: vault_watch");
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

}  // namespace
}  // namespace velk
