// SPDX-License-Identifier: Apache-2.0
// The built velk_svc with the real audit daemon and the real account tools: who ran what,
// which account changed, which vault file was written or refused. Runs as root in a private
// mount namespace over a copy of /etc (test users, a sudoers entry), with the test's own
// audit daemon and an execve rule; the test users act with their login id set, as after a
// logon.
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "audit_daemon_lock.h"
#include "e2e_rig.h"
#include "platform/process.h"
#include "temp_dir.h"
#include "velk_config.h"
#include "views/storyline/story_builder.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using test::read_file;

// Runs the built service end to end beside a real audit daemon, drives real login, sudo, account,
// group, clock, identity, module and vault actions from a shell driver inside a private mount
// namespace, and then checks the rows the service stored in its SQLite database. The test writes
// the driver, runs it through unshare, and keeps a copy of the daemon's log whatever the outcome.
// The driver reports what happened inside through its own output lines ("svc exit", "... ran",
// "sudo failed", "module loaded"). The stored rows are matched exactly, by prefix or by substring,
// then fed through the storyline builder, and last the live audit rules are checked for leftovers.
const std::string SVC = test::svc_path();
// The daemon's log of the last run, for a look by hand and for new fixtures.
const std::string KEPT_LOG = std::string(VELK_BINARY_DIR) + "/tests/e2e/attribution-audit.log";

// Runs inside the namespace. $1 temporary root, $2 velk_svc, $3 data directory.
constexpr const char* DRIVER = R"SH(more_cleanup() {
  auditctl -d always,exit -F arch=b64 -S execve -k exec >/dev/null 2>&1
  auditctl -d always,exit -F arch=b64 -S clock_settime,settimeofday,adjtimex -k time >/dev/null 2>&1
  auditctl -d always,exit -F arch=b64 -S init_module,finit_module,delete_module -k module >/dev/null 2>&1
  auditctl -d always,exit -F arch=b64 -S setuid,setreuid,setresuid -F auid!=unset -k identity >/dev/null 2>&1
}
stored() { [ -n "$(sql "SELECT 1 FROM audit_events WHERE event_id = '$1' AND details LIKE '$2' LIMIT 1")" ]; }
start_auditd || exit 3
auditctl -a always,exit -F arch=b64 -S execve -k exec >/dev/null || { echo "no execve rule"; exit 3; }
# The coverage fix's rules for the clock, modules and identity changes.
auditctl -a always,exit -F arch=b64 -S clock_settime,settimeofday,adjtimex -k time >/dev/null || exit 3
auditctl -a always,exit -F arch=b64 -S init_module,finit_module,delete_module -k module >/dev/null || exit 3
auditctl -a always,exit -F arch=b64 -S setuid,setreuid,setresuid -F auid!=unset -k identity >/dev/null || exit 3
"$SVC" >"$T/svc-out.txt" 2>&1 & SVC_PID=$!
wait_for 'getent group auditors >/dev/null && [ -d "$DATA/Vault" ] && [ "$(sql "SELECT count(*) FROM system_health WHERE check_name = '"'"'System Integrity: Log Continuity'"'"'")" = 1 ]' 120 || exit 4
useradd -M -G auditors velk_e2e_a && useradd -M velk_e2e_b || exit 5
# A vault file the auditors may read but not change.
(umask 027; echo sealed > "$DATA/Vault/e2e_sealed.txt") || exit 5
printf 'velk_e2e_a ALL=(root) NOPASSWD: /usr/bin/id\n' > /etc/sudoers.d/velk-e2e
chmod 0440 /etc/sudoers.d/velk-e2e
as() { u=$1; shift; setpriv --reuid="$u" --regid="$u" --init-groups "$@"; }
# A process and its children keep the login id written here.
(
  echo "$(id -u velk_e2e_a)" > /proc/self/loginuid || exit 6
  as velk_e2e_a cat /etc/hostname >/dev/null
  as velk_e2e_a sudo -n /usr/bin/id >/dev/null || echo "allowed sudo failed"
  as velk_e2e_a sudo -n cat /etc/shadow >/dev/null 2>&1 && echo "refused sudo ran"
  useradd -M velk_e2e_t
) || exit 6
# While the account exists, so that its number is named.
wait_for 'stored 4720 "%TargetUserName: velk_e2e_t%"' 120 || exit 7
(
  echo "$(id -u velk_e2e_a)" > /proc/self/loginuid || exit 6
  usermod -aG auditors velk_e2e_t
  echo 'velk_e2e_t:Velk-e2e-Pw-7' | chpasswd
  userdel velk_e2e_t
  # Archived evidence is read-only for the auditors: a vault write that goes through is
  # root's, here under the login of velk_e2e_a.
  sh -c "echo note > '$DATA/Vault/e2e_note.txt'"
  as velk_e2e_a sh -c "echo x >> '$DATA/Vault/e2e_sealed.txt'" 2>/dev/null && echo "sealed write ran"
  exit 0
) || exit 6
(
  echo "$(id -u velk_e2e_b)" > /proc/self/loginuid || exit 6
  as velk_e2e_b sh -c "echo x > '$DATA/Vault/e2e_refused.txt'" 2>/dev/null && echo "refused write ran"
  exit 0
) || exit 6
(
  echo "$(id -u velk_e2e_a)" > /proc/self/loginuid || exit 6
  # A member added and removed, the clock set to what it reads, another identity refused, and
  # a harmless module loaded and unloaded where the kernel has one.
  gpasswd -a velk_e2e_b auditors >/dev/null && gpasswd -d velk_e2e_b auditors >/dev/null
  date -s "@$(date +%s.%N)" >/dev/null
  as velk_e2e_a setpriv --reuid=0 true 2>/dev/null && echo "identity change ran"
  if modprobe -q dummy 2>/dev/null; then rmmod dummy; echo "module loaded"; fi
  exit 0
) || exit 6
wait_for 'stored 4663 "%e2e_sealed.txt%Outcome: Failure%" && stored 4688 "%User: velk_e2e_b%e2e_refused%" && stored 4733 "%velk_e2e_b%" && stored 9110 "%Outcome: Failure%" && stored 4616 "%/usr/bin/date%"' 120 || exit 8
kill -TERM "$SVC_PID"; wait "$SVC_PID"; echo "svc exit $?"; SVC_PID=
exit 0
)SH";

// One stored audit_events row, holding only the three columns the checks below read.
struct Row {
    std::string event_id, category, details;
};

// Opens read-only with a 5000 ms busy timeout, so a lock still held on the database is waited for
// rather than failing at once.
std::vector<Row> rows_of(const std::string& db_path) {
    SQLite::Database db(db_path, SQLite::OPEN_READONLY, 5000);
    // Ordering by id keeps the rows, and every dump made from them, in the order they were stored.
    SQLite::Statement st(db, "SELECT event_id, category, details FROM audit_events ORDER BY id");
    std::vector<Row> out;
    while (st.executeStep())
        out.push_back({st.getColumn(0).getString(), st.getColumn(1).getString(),
                       st.getColumn(2).getString()});
    return out;
}

// Builds failure text from the rows whose details contain needle, one "  [id] details" line each;
// an empty needle matches every row, because find("") returns 0.
std::string dump(const std::vector<Row>& rows, const std::string& needle) {
    std::string s;
    for (const auto& r : rows)
        if (r.details.find(needle) != std::string::npos)
            s += "  [" + r.event_id + "] " + r.details + "\n";
    return s;
}

TEST(AttributionEndToEnd, WhoDidWhatWithTheRealTools) {
    // Skips with the given reason when e2e_unavailable reports that the listed tools or the other
    // condition are not met.
    if (auto why =
            test::e2e_unavailable({{"auditd", "auditctl", "sqlite3", "unshare", "setpriv", "sudo",
                                    "useradd", "usermod", "userdel", "chpasswd", "gpasswd", "date"},
                                   true}))
        GTEST_SKIP() << *why;
    // The lock is taken before the running-daemon check and held until the test ends, so the check
    // and the daemon the driver starts come under the same lock.
    const test::AuditDaemonLock one_daemon;
    if (test::audit_daemon_running())
        GTEST_SKIP() << "an audit daemon is already running; the test needs its own";
    auto& runner = system_process_runner();

    test::E2eRoot root;
    const fs::path t = root.path();
    const fs::path audit_dir = root.var_log() + "/audit";
    const std::string driver =
        root.dir().write("driver.sh", std::string(test::DRIVER_PREAMBLE) + DRIVER);

    RunOptions o;
    o.timeout = std::chrono::seconds(600);
    // The driver receives $1 the temporary root, $2 the service binary and $3 the configured data
    // directory; the 600 s timeout leaves room for its several waits of up to 120 s each.
    const auto r =
        runner.run({"unshare", "-m", "bash", driver, t.string(), SVC, std::string(DATA_DIR)}, o);
    const std::string data = root.data();
    const std::string log = read_file(data + "/Logs/velk_svc.log");
    std::error_code ec;
    // Passing an error_code keeps a missing audit.log from throwing, and copying before the
    // assertion keeps the daemon's log even when the run failed.
    fs::copy_file(audit_dir / "audit.log", KEPT_LOG, fs::copy_options::overwrite_existing, ec);
    ASSERT_TRUE(r.ok()) << r.error << "\n" << r.out << r.err << "\n" << log;
    EXPECT_NE(r.out.find("svc exit 0"), std::string::npos) << r.out;
    // The driver prints "allowed sudo failed" only when the sudoers entry did not let velk_e2e_a
    // run /usr/bin/id.
    EXPECT_EQ(r.out.find("sudo failed"), std::string::npos) << r.out;
    // Any "... ran" line means an action that must be refused went through: the refused sudo, the
    // sealed write, the outsider's write or the identity change; none of the driver's other output
    // contains "ran".
    EXPECT_EQ(r.out.find("ran"), std::string::npos) << r.out;

    const auto rows = rows_of(data + "/velk_audit.db");
    // An exact match: the event id and the whole details string must both be equal.
    const auto has = [&](const std::string& id, const std::string& details) {
        for (const auto& row : rows)
            if (row.event_id == id && row.details == details) return true;
        return false;
    };
    const std::string A = "velk_e2e_a", B = "velk_e2e_b", vault = std::string(DATA_DIR) + "/Vault";
    struct Expected {
        const char* id;
        std::string details;
    };
    const Expected expected[] = {
        {"4688", "User: " + A + " | Exe: /usr/bin/cat | Command: cat /etc/hostname"},
        // sudo's records of one run: one command, as root (its session records say so).
        {"4688", "User: " + A + " | Command: /usr/bin/id | Exe: /usr/bin/sudo | RunAs: root"},
        {"4688", "User: " + A + " | Exe: /usr/bin/id | Command: /usr/bin/id | RunAs: root"},
        // A refused sudo names the command as typed.
        {"4688",
         "User: " + A + " | Command: cat /etc/shadow | Exe: /usr/bin/sudo | Outcome: Failure"},
        {"4720", "User: " + A + " | Exe: /usr/sbin/useradd | TargetUserName: velk_e2e_t"},
        {"4723", "User: " + A +
                     " | Exe: /usr/sbin/chpasswd | TargetUserName: velk_e2e_t | Operation: "
                     "PAM%3Achauthtok"},
        {"4726", "User: " + A + " | Exe: /usr/sbin/userdel | TargetUserName: velk_e2e_t"},
        {"4663", "Syscall: openat | Exe: /usr/bin/dash | User: " + A + " | Object: " + vault +
                     "/e2e_note.txt | Key: vault_watch | RunAs: root"},
        {"4663", "Syscall: openat | Exe: /usr/bin/dash | User: " + A + " | Object: " + vault +
                     "/e2e_sealed.txt | Key: vault_watch | Outcome: Failure"},
        // An outsider is stopped at the data directory, before the vault's watch: only the
        // program run names the attempt.
        {"4688", "User: " + B + " | Exe: /usr/bin/dash | Command: sh -c \"echo x > '" + vault +
                     "/e2e_refused.txt'\""},
    };
    // On a miss the message lists every row that mentions a test user, so the nearest stored form
    // can be compared by hand.
    for (const auto& e : expected)
        EXPECT_TRUE(has(e.id, e.details)) << "no [" << e.id << "] " << e.details << "\namong\n"
                                          << dump(rows, "velk_e2e");
    // The security acts of the real tools, each named by its act.
    const auto begins = [&](const std::string& id, const std::string& start) {
        // rfind(start, 0) == 0 is a prefix test, so each act's expected text fixes only the
        // leading fields; for the clock row, for example, anything may follow "Exe: /usr/bin/date
        // | ".
        for (const auto& row : rows)
            if (row.event_id == id && row.details.rfind(start, 0) == 0) return true;
        return false;
    };
    const Expected acts[] = {
        {"4732",
         "User: " + A + " | Exe: /usr/bin/gpasswd | TargetUserName: auditors | MemberName: " + B},
        {"4733",
         "User: " + A + " | Exe: /usr/bin/gpasswd | TargetUserName: auditors | MemberName: " + B},
        {"4616", "User: " + A + " | Exe: /usr/bin/date | "},
        {"9110", "User: " + A + " | Exe: /usr/bin/setpriv | Syscall: setresuid"},
    };
    for (const auto& e : acts)
        EXPECT_TRUE(begins(e.id, e.details))
            << "no [" << e.id << "] " << e.details << "...\namong\n"
            << dump(rows, "");
    // The module rows are expected only when the driver printed "module loaded", that is, when
    // modprobe could load dummy on this kernel; elsewhere nothing is checked for them.
    if (r.out.find("module loaded") != std::string::npos) {
        EXPECT_TRUE(begins("9300", "User: " + A + " | Exe: /usr/bin/kmod | Module: dummy"))
            << dump(rows, "kmod");
        EXPECT_TRUE(begins("9301", "User: " + A + " | Exe: /usr/bin/kmod")) << dump(rows, "kmod");
    }
    // The group change: whichever record type this system's usermod writes, it names the
    // account, its actor and what it did.
    bool group_change = false;
    // A substring search, so the row's event id and any fields around this text are left free.
    for (const auto& row : rows)
        if (row.details.find("User: " + A +
                             " | Exe: /usr/sbin/usermod | TargetUserName: "
                             "velk_e2e_t | Operation: adding user to group") != std::string::npos)
            group_change = true;
    EXPECT_TRUE(group_change) << dump(rows, "usermod");
    // No record of the test users is left without its user or with a hex command.
    for (const auto& row : rows) {
        // Only rows that mention a test user are held to these two rules.
        if (row.details.find("velk_e2e") == std::string::npos) continue;
        EXPECT_EQ(row.details.find("User: Unknown"), std::string::npos) << row.details;
        EXPECT_EQ(row.details.find("2F7573722F"), std::string::npos) << row.details;
    }

    // The storyline tells the vault write and the refused one.
    std::vector<StoryRow> story_rows;
    // Each row gets the same fixed timestamp; the checks below compare only the text of the story
    // items.
    for (const auto& row : rows)
        story_rows.push_back({"2026-12-15 12:00:00", row.event_id, row.category, row.details});
    StoryOptions options;
    options.platform = Platform::Linux;
    // No account counts as a system account here, so the actions carried out as root stay in the
    // story.
    options.is_system_account = [](const std::string&) { return false; };
    const Story story = build_story(story_rows, options);
    bool write_alert = false, refused_alert = false;
    std::string vault_items;
    for (const auto& item : story.items) {
        // Combining with |= across all items means any one matching item sets the flag.
        write_alert |=
            item.text == "Vault file accessed/modified: '" + vault + "/e2e_note.txt' by " + A + ".";
        refused_alert |= item.text == "ALERT: Failed attempt to access Vault file '" + vault +
                                          "/e2e_sealed.txt' by " + A + ".";
        // Every item that mentions the vault is gathered for the failure message, so a near miss
        // in wording shows up.
        if (item.text.find("Vault") != std::string::npos)
            vault_items += std::string(item.text) + "\n";
    }
    EXPECT_TRUE(write_alert) << vault_items;
    EXPECT_TRUE(refused_alert) << vault_items;

    // Nothing of this stays in the running audit system.
    const auto after = runner.run({"auditctl", "-l"});
    // After the driver exits, the live rule list must contain neither the vault watch nor the
    // execve rule, and no audit daemon may still be running.
    EXPECT_EQ(after.out.find("vault_watch"), std::string::npos) << after.out;
    EXPECT_EQ(after.out.find("-k exec"), std::string::npos) << after.out;
    EXPECT_FALSE(test::audit_daemon_running());
}

}  // namespace
}  // namespace velk
