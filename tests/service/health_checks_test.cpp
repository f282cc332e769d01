// SPDX-License-Identifier: Apache-2.0
#include <SQLiteCpp/SQLiteCpp.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <thread>

#include "audit_daemon_lock.h"
#include "event_chain.h"
#include "health_rules.h"
#include "service_fakes.h"

namespace velk {
namespace {

using namespace test;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
namespace fs = std::filesystem;

// Bytes in one GiB (2^30). The capacity rows count in these units: in
// VaultCapacityAndDatabaseSize, 5 * GIB free reads "5GB", and one byte less reads "4GB", because
// the figure is cut down to whole units rather than rounded.
constexpr std::uintmax_t GIB = 1073741824u;

// Read by both the Audit Service and the Audit Record Loss checks, yet ProbesInOrderAndTheirRows
// expects it only once per run, so both rows come from one answer.
const Argv AUDIT_STATUS = {"auditctl", "-s"};
// Asked only when pid 1 is systemd and `auditctl -s` itself failed; AuditServiceAndTimeSyncProbes
// traces each branch.
const Argv SYSTEMCTL_AUDITD = {"systemctl", "is-active", "auditd"};
// Asked only on a systemd machine; its NTPSynchronized line decides whether a running
// systemd-timesyncd passes.
const Argv TIMEDATECTL = {"timedatectl", "show"};
// Only its exit matters: status 0 reads "ClamAV is installed", and a missing program reads "ClamAV
// not found." Its stdout is not captured.
const Argv CLAMSCAN = {"clamscan", "--version"};
// Its answer is read for the Logon line: "Success and Failure" passes, and a report without it
// warns.
const Argv AUDITPOL_LOGON = {"auditpol", "/get", "/category:Logon/Logoff"};
// The answer must be a whole number of days of 0 or more; SignatureAgeThroughPowerShell shows -1,
// 3.5 and empty output all giving "Could not determine signature age."
const Argv SIGNATURE_AGE = {
    "powershell", "-Command",
    "Get-MpComputerStatus | Select-Object -ExpandProperty AntivirusSignatureAge"};
// windows_all_good answers this and WEVTUTIL_MEDIA through the two-word registration {"wevtutil",
// "gl"}, so the rig's runner matches an argv by a registered leading part.
const Argv WEVTUTIL_PRINT = {"wevtutil", "gl", "Microsoft-Windows-PrintService/Operational"};
// The second wevtutil probe; WindowsCheckRun expects it right after WEVTUTIL_PRINT, as the fourth
// call.
const Argv WEVTUTIL_MEDIA = {"wevtutil", "gl",
                             "Microsoft-Windows-DriverFrameworks-UserMode/Operational"};

// `auditctl -s` of Debian 12's audit 3.0.9 with the daemon running, and with none.
std::string audit_status(long pid) {
    // A pid of 0 is the kernel naming no daemon, and the check fails whatever the process list
    // shows. "lost 0" is what lets the Audit Record Loss row pass.
    return "enabled 1\nfailure 1\npid " + std::to_string(pid) +
           "\nrate_limit 0\nbacklog_limit 64\nlost 0\nbacklog 0\nbacklog_wait_time 15000\n"
           "backlog_wait_time_actual 2\nloginuid_immutable 0 unlocked\n";
}

// `timedatectl show` in the layout of systemd 252.
std::string timedatectl_show(const char* synchronised) {
    // Pass "yes" or "no". With systemd-timesyncd running, "no" turns the Time Sync row into a FAIL
    // that says the clock is not synchronised.
    return std::string("Timezone=Etc/UTC\nLocalRTC=no\nCanNTP=yes\nNTP=yes\nNTPSynchronized=") +
           synchronised + "\nTimeUSec=Mon 2024-03-11 14:30:00 UTC\n";
}

// `auditpol /get /category:Logon/Logoff` in the layout of the real report.
const std::string LOGON_POLICY =
    "System audit policy\r\n"
    "Category/Subcategory                      Setting\r\n"
    "Logon/Logoff\r\n"
    "  Logon                                   Success and Failure\r\n"
    "  Logoff                                  Success\r\n"
    "  Account Lockout                         Success\r\n";

// Runs one whole Linux check run against the rig's runner and fake /proc, then pins both the exact
// order of probes and every row written.
TEST(LinuxCheckRun, ProbesInOrderAndTheirRows) {
    // Each test builds its own rig, so runner answers, files under rig.dir and store rows never
    // carry over from one test to another.
    ServiceRig rig;
    // The proc files under rig.dir stand for /proc/<pid>/comm. A pid 1 of systemd makes this a
    // systemd machine for the audit and time probes.
    rig.dir.write("proc/1/comm", "systemd\n");
    // The kernel answer below names pid 24416. Its comm reading "auditd" is what makes the Audit
    // Service pass without asking systemctl.
    rig.dir.write("proc/24416/comm", "auditd\n");
    // A running chronyd is enough for Time Sync to pass as "Chronyd is running", even though
    // timedatectl is still asked.
    rig.dir.write("proc/530/comm", "chronyd\n");
    rig.runner.on(AUDIT_STATUS, exited(0, audit_status(24416)));
    rig.runner.on(TIMEDATECTL, exited(0, timedatectl_show("yes")));
    // A missing clamscan gives a WARNING, not a FAIL.
    rig.runner.on(CLAMSCAN, not_found("clamscan"));
    // lsblk is still asked after this failure, as the expected argv order shows, but the
    // Peripheral Baseline row reports the lsusb failure and takes no baseline.
    rig.runner.on({"lsusb"}, exited(1));
    rig.runner.on({"lsblk", "-d", "-o", "MODEL,SERIAL"}, exited(0, "MODEL SERIAL\nDisk A\n"));
    // A watch line on exactly the vault path with "-p wa" is what the Vault Watch check takes as
    // set. The same listing also feeds Evidence Coverage, which finds none of its rule kinds in
    // it.
    const std::string watch = "-w " + rig.env.paths.vault_path + " -p wa -k vault_watch\n";
    rig.runner.on({"auditctl", "-l"}, exited(0, watch));
    // `auditctl -l` appears twice in the argvs that follow: one call for Evidence Coverage and a
    // later one for Vault Watch.
    rig.service().perform_system_checks();

    // The kernel named a live daemon: systemd is not asked about it. Its status is read once.
    EXPECT_THAT(
        rig.runner.argvs(),
        ElementsAre(AUDIT_STATUS, TIMEDATECTL, CLAMSCAN, Argv{"auditctl", "-l"}, Argv{"lsusb"},
                    Argv{"lsblk", "-d", "-o", "MODEL,SERIAL"}, Argv{"auditctl", "-l"}));
    // The first three calls are AUDIT_STATUS, TIMEDATECTL and CLAMSCAN. Only the first two have
    // their stdout captured. All three capture stderr, none inherit it, and each carries the rig's
    // probe_timeout.
    for (int i = 0; i < 3; ++i) {
        const auto& o = rig.runner.calls[i].options;
        EXPECT_EQ(o.capture_stdout, i < 2) << i;  // the two whose output is read
        EXPECT_FALSE(o.inherit_stderr);
        EXPECT_TRUE(o.capture_stderr);
        ASSERT_TRUE(o.timeout);
        EXPECT_EQ(*o.timeout, rig.env.probe_timeout);
    }
    // Each row maps a check name to "STATUS | details". The Database Size entry is computed with
    // database_size_outcome on the real file size, so this test does not pin that check's
    // thresholds.
    const std::map<std::string, std::string> expected = {
        {"Storage: Vault Capacity", "PASS | Healthy. 100GB free space available."},
        {"Storage: Database Size",
         database_size_outcome(fs::file_size(rig.env.paths.db_path)).status + " | " +
             database_size_outcome(fs::file_size(rig.env.paths.db_path)).details},
        {"System Integrity: Audit Service", "PASS | Auditd service is running."},
        {"System Integrity: Time Sync", "PASS | Chronyd is running."},
        {"System Integrity: Anti-Virus", "WARNING | ClamAV not found."},
        {"Account Management: Guest User", "PASS | No guest user found."},
        // lsusb failed: no baseline is taken from the disks alone.
        {"Hardware: Peripheral Baseline",
         "WARNING | Hardware probe failed: lsusb exited with status 1. No baseline taken."},
        {"System Integrity: Log Continuity", "WARNING | No events processed yet."},
        {"System Integrity: Audit Record Loss", "PASS | No audit records lost since boot."},
        {"Printing: Page Log", "PASS | CUPS is not installed; nothing to record."},
        {"Audit Rules: Evidence Coverage",
         "WARNING | The audit rules do not record program runs (execve), changes to the account "
         "files (/etc/passwd, /etc/group, /etc/shadow, /etc/gshadow, /etc/sudoers and "
         "/etc/sudoers.d), clock changes, mounts, kernel module loads and identity changes "
         "(setuid)."},
        {"System Integrity: Event Store", "PASS | Event chain intact: none (0 events)."},
        {"System Integrity: Vault Watch",
         "PASS | Vault watch is set on " + rig.env.paths.vault_path + "."},
    };
    // rows() is compared whole, so any extra row, such as a Windows-only check, would fail the
    // test.
    EXPECT_EQ(rig.rows(), expected);
    // Free space is asked once, and only for data_dir.
    EXPECT_THAT(rig.filesystem.asked, ElementsAre(rig.env.paths.data_dir));
}

// The Audit Service and Time Sync probes as the system answers them, with and without systemd.
TEST(LinuxCheckRun, AuditServiceAndTimeSyncProbes) {
    // The shared text for "nothing keeps time", whether no time daemon is found or timedatectl
    // failed.
    const std::string none =
        "FAIL | Time sync service is NOT running. Install and start chrony, systemd-timesyncd or "
        "ntpsec.";
    // One machine per case: its fake /proc, the runner's answers, the probes expected before
    // clamscan, and the two rows expected.
    struct Case {
        const char* what;
        // comm names as the kernel gives them, cut to 15 characters, which is why timesyncd
        // appears as "systemd-timesyn". The rows still name "systemd-timesyncd".
        std::map<std::string, std::string> proc;  // pid -> name
        std::map<Argv, ProcessResult> answers;
        // Without systemd only AUDIT_STATUS is asked. The time daemon is then found in the process
        // list alone (ntpd in the first case).
        std::vector<Argv> probes;  // before clamscan
        std::string audit_row, time_row;
    } cases[] = {
        {"no systemd: the kernel and the process list",
         {{"1", "init"}, {"700", "auditd"}, {"701", "ntpd"}},
         {{AUDIT_STATUS, exited(0, audit_status(700))}},
         {AUDIT_STATUS},
         "PASS | Auditd service is running.",
         "PASS | ntpd is running."},
        {"no systemd: no daemon registered, nothing keeps time",
         {{"1", "init"}, {"700", "auditd"}},
         {{AUDIT_STATUS, exited(0, audit_status(0))}},
         {AUDIT_STATUS},
         "FAIL | Auditd service is NOT running.",
         none},
        {"no systemd, no auditctl: nobody else is asked",
         {{"1", "sh"}},
         {{AUDIT_STATUS, not_found("auditctl")}},
         {AUDIT_STATUS},
         "FAIL | Auditd service is NOT running.",
         none},
        {"the registered pid is no longer the daemon",
         {{"1", "systemd"}, {"700", "bash"}, {"800", "systemd-timesyn"}},
         {{AUDIT_STATUS, exited(0, audit_status(700))},
          {TIMEDATECTL, exited(0, timedatectl_show("yes"))}},
         {AUDIT_STATUS, TIMEDATECTL},
         "FAIL | Auditd service is NOT running.",
         "PASS | systemd-timesyncd is running."},
        {"systemd, auditctl fails: the unit is the second opinion",
         {{"1", "systemd"}, {"800", "systemd-timesyn"}},
         {{AUDIT_STATUS, exited(4, "", "You must be root to run this program.\n")},
          {SYSTEMCTL_AUDITD, exited(0)},
          {TIMEDATECTL, exited(0, timedatectl_show("no"))}},
         {AUDIT_STATUS, SYSTEMCTL_AUDITD, TIMEDATECTL},
         "PASS | Auditd service is running.",
         "FAIL | systemd-timesyncd is running but the clock is NOT synchronised; check its time "
         "sources."},
        {"systemd, auditctl fails, the unit is inactive, timedatectl fails",
         {{"1", "systemd"}},
         {{AUDIT_STATUS, not_found("auditctl")},
          {SYSTEMCTL_AUDITD, exited(3)},
          {TIMEDATECTL, exited(1)}},
         {AUDIT_STATUS, SYSTEMCTL_AUDITD, TIMEDATECTL},
         "FAIL | Auditd service is NOT running.",
         none},
    };
    // A fresh rig per case keeps one case's answers and proc files out of the next.
    for (const auto& c : cases) {
        ServiceRig rig;
        // The value written ends in a newline, as a real comm file does.
        for (const auto& [pid, name] : c.proc) rig.dir.write("proc/" + pid + "/comm", name + "\n");
        for (const auto& [argv, result] : c.answers) rig.runner.on(argv, result);
        rig.service().perform_system_checks();
        std::vector<Argv> probes;
        // clamscan is the first probe after the audit and time probes, so cutting the argvs at it
        // leaves exactly the probes these two checks made.
        for (const auto& a : rig.runner.argvs()) {
            if (a == CLAMSCAN) break;
            probes.push_back(a);
        }
        EXPECT_EQ(probes, c.probes) << c.what;
        // In the "no longer the daemon" case the kernel names pid 700, but its comm is bash, so
        // the check fails. systemctl is not asked because `auditctl -s` itself succeeded.
        EXPECT_EQ(rig.row("System Integrity: Audit Service"), c.audit_row) << c.what;
        EXPECT_EQ(rig.row("System Integrity: Time Sync"), c.time_row) << c.what;
    }
}

// The machine's kernel and process list: an audit daemon started by hand, without systemd,
// passes; once it is stopped the kernel names none.
TEST(LinuxCheckRun, AuditServiceFromTheRealKernel) {
    // Starting and signalling the real audit daemon needs root. Without it the test is skipped,
    // not failed.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to start the audit daemon";
    auto& real = system_process_runner();
    // Both programs are looked up on the real machine before anything is started.
    if (!real.find_program("auditd") || !real.find_program("auditctl"))
        GTEST_SKIP() << "needs auditd and auditctl (scripts/setup installs them)";
    // Held until the test ends, across the start and the stop of the daemon.
    const test::AuditDaemonLock one_daemon;
    // A failing `auditctl -s` here means the kernel gives no audit status at all, so the test
    // skips.
    if (!real.run({"auditctl", "-s"}).ok())
        GTEST_SKIP() << "the kernel's audit system is not available here";
    // A daemon that is already running is left alone. The test only signals the pid that its own
    // start registers.
    if (real.run({"pidof", "auditd"}).ok())
        GTEST_SKIP() << "an audit daemon is already running; the test stops only its own";

    // Each call builds a fresh rig that reads the real /proc. Only AUDIT_STATUS is forwarded to
    // the real runner, with its output captured, so every other probe keeps the rig's answers.
    // Returns the Audit Service row, or "" when there is none.
    const auto check = [&] {
        ServiceRig rig;
        rig.env.paths.proc_root = "/proc";
        // Only the status comes from the kernel: the run sets no audit rule.
        rig.runner.on(AUDIT_STATUS, [&](const Argv& argv) {
            RunOptions o;
            o.capture_stdout = true;
            o.capture_stderr = true;
            return real.run(argv, o);
        });
        rig.service().perform_system_checks();
        return rig.row("System Integrity: Audit Service").value_or("");
    };
    // The test relies on the kernel naming the started daemon's pid; the loop below waits for
    // that.
    ASSERT_TRUE(real.run({"auditd"}).ok());
    std::optional<long> pid;
    // Polls every 50 ms, up to 1200 times (60 s), until `auditctl -s` names a nonzero pid.
    for (int i = 0; i < 1200 && !pid; ++i) {
        RunOptions o;
        o.capture_stdout = true;
        pid = audit_status_pid(real.run({"auditctl", "-s"}, o).out);
        // A pid of 0 means the daemon has not registered yet. Clearing it keeps the loop going.
        if (pid == 0) pid.reset();
        if (!pid) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(pid) << "the daemon did not register with the kernel";
    EXPECT_EQ(check(), "PASS | Auditd service is running.");

    // SIGTERM goes to the pid the kernel named, not to anything found by name.
    ASSERT_EQ(::kill(static_cast<pid_t>(*pid), SIGTERM), 0);
    // Until the kernel names no daemon: what the check asks.
    std::optional<long> after = pid;
    // An unreadable status leaves `after` empty, and an empty optional does not equal 0, so the
    // loop keeps polling until the kernel really reports pid 0.
    for (int i = 0; i < 1200 && after != 0; ++i) {
        RunOptions o;
        o.capture_stdout = true;
        after = audit_status_pid(real.run({"auditctl", "-s"}, o).out);
        if (after != 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The check is run again only once the kernel names no daemon, so its FAIL reflects what it
    // reads and not a stale pid.
    ASSERT_EQ(after, 0) << "the daemon did not end";
    EXPECT_EQ(check(), "FAIL | Auditd service is NOT running.");
}

// An exit status of 0 from clamscan is all that the Anti-Virus row needs to pass.
TEST(LinuxCheckRun, NegativeOutcomes) {
    ServiceRig rig;
    rig.runner.on(CLAMSCAN, exited(0));
    rig.service().perform_system_checks();
    EXPECT_EQ(rig.row("System Integrity: Anti-Virus"), "PASS | ClamAV is installed.");
}

// The guest check reads the passwd file under the rig's directory, not the machine's.
TEST(LinuxCheckRun, GuestUserFromThePasswdFile) {
    struct Case {
        // An empty optional means the file is removed before the run.
        std::optional<std::string> passwd;  // absent: no readable file
        std::optional<std::string> row;
    } cases[] = {
        {"guestadmin:x:1001:1001::/home/guestadmin:/bin/sh\n",
         "WARNING | Guest user found in /etc/passwd."},
        {"kiosk:x:1002:1002:the guest terminal:/home/kiosk:/bin/sh\n",
         "WARNING | Guest user found in /etc/passwd."},
        {"Guest:x:1003:1003::/home/Guest:/bin/sh\n", "PASS | No guest user found."},
    };
    for (const auto& c : cases) {
        ServiceRig rig;
        // Either write the case's passwd content or remove the file so that it cannot be read.
        if (c.passwd)
            rig.dir.write("etc/passwd", *c.passwd);
        else
            fs::remove(rig.env.paths.passwd_file);
        rig.service().perform_system_checks();
        // The row is optional; an absent row would not equal any of these strings.
        EXPECT_EQ(rig.row("Account Management: Guest User"), c.row) << c.passwd.value_or("none");
        // A guest finding is a row, not a logged error.
        EXPECT_THAT(rig.log.errors(), IsEmpty());
        // A row written after the guest check proves that the run did not stop there.
        EXPECT_TRUE(rig.row("System Integrity: Log Continuity"));  // the run went on
    }
}

// 5 GiB free is the least that passes. One byte less fails and reports the whole GiB below, 4.
TEST(CheckRun, VaultCapacityAndDatabaseSize) {
    struct Case {
        std::uintmax_t free;
        const char* row;
    } cases[] = {
        {5 * GIB, "PASS | Healthy. 5GB free space available."},
        {5 * GIB - 1, "FAIL | Critical: Low disk space. 4GB remaining. Minimum 5GB required."},
    };
    for (const auto& c : cases) {
        ServiceRig rig;
        // free_bytes is what the rig's filesystem answers for data_dir.
        rig.filesystem.free_bytes = c.free;
        rig.service().perform_system_checks();
        EXPECT_EQ(rig.row("Storage: Vault Capacity"), c.row);
    }

    // A fresh rig, with no free-space override, for the database size row.
    ServiceRig rig;
    rig.service().perform_system_checks();
    const auto size = fs::file_size(rig.env.paths.db_path);
    char mb[32];
    // Megabytes are bytes / 1048576 to two decimals; for example, 1572864 bytes prints "1.50".
    std::snprintf(mb, sizeof mb, "%.2f", static_cast<double>(size) / 1048576.0);
    EXPECT_EQ(rig.row("Storage: Database Size"),
              std::string("PASS | Current DB size: ") + mb + " MB");
}

// Without the data directory there is no capacity row; the database lives elsewhere here so
// that the other checks can still write.
TEST(CheckRun, MissingDataDirectoryWritesNoCapacityRow) {
    // The database path is not under data_dir, so pointing data_dir at a missing directory leaves
    // the database writable.
    ServiceRig rig;
    rig.env.paths.data_dir = rig.dir.file("no-such-data");
    rig.service().perform_system_checks();
    // A missing data_dir means no Vault Capacity row at all, rather than a failing one.
    EXPECT_FALSE(rig.row("Storage: Vault Capacity"));
    EXPECT_TRUE(rig.row("Storage: Database Size"));
    EXPECT_TRUE(rig.row("System Integrity: Log Continuity"));
    // The directory's absence is found before any free-space query is made.
    EXPECT_TRUE(rig.filesystem.asked.empty());
}

// A failed free-space query aborts the whole run before any probe is made and before any row is
// written.
TEST(CheckRun, FailingFreeSpaceQueryEndsTheRun) {
    ServiceRig rig;
    // This first run writes the rows at the rig clock's starting time.
    rig.service().perform_system_checks();
    const auto before = rig.rows();
    rig.filesystem.fail = true;
    // The clock moves on 5 s, so rewritten rows would carry a new last_checked.
    rig.clock.advance(std::chrono::seconds(5));
    // Clearing the recorded calls and the log leaves only what the failing run does.
    rig.runner.calls.clear();
    rig.log.clear();
    rig.service().perform_system_checks();
    // The log holds exactly one line, the error for the aborted run.
    ASSERT_EQ(rig.log.lines().size(), 1u);
    EXPECT_THAT(rig.log.errors()[0], HasSubstr("Error performing system checks: "));
    // Free space is asked before any probe, so the abort comes before any process runs.
    EXPECT_TRUE(rig.runner.calls.empty());
    // Same rows, same times.
    const auto after = rig.store().get_health_checks();
    EXPECT_EQ(rig.rows(), before);
    // Every row keeps the first run's time: the aborted run rewrote nothing.
    for (const auto& r : after) EXPECT_EQ(r.last_checked, "2024-03-11 14:30:00");
}

// Log Continuity only checks whether a bookmark holds a value; the age of the bookmark is never
// judged.
TEST(CheckRun, LogContinuity) {
    ServiceRig rig;
    // An empty bookmark counts as "no events processed yet".
    rig.set_state("bookmark_audit_log", "");
    rig.service().perform_system_checks();
    EXPECT_EQ(rig.row("System Integrity: Log Continuity"), "WARNING | No events processed yet.");
    // A bookmark from long ago still passes, because age is not judged.
    rig.set_state("bookmark_audit_log", "1262304000.000");  // long ago
    rig.service().perform_system_checks();
    EXPECT_EQ(rig.row("System Integrity: Log Continuity"),
              "PASS | Service is running and processing events.");

    // On Windows the Linux bookmark key is ignored; the key checked is bookmark_Security.
    ServiceRig win(Platform::Windows);
    win.set_state("bookmark_audit_log", "1710000000.0");
    win.service().perform_system_checks();
    EXPECT_EQ(win.row("System Integrity: Log Continuity"), "WARNING | No events processed yet.");
    // This bookmark is an ISO timestamp, not seconds, and still counts as processed.
    win.set_state("bookmark_Security", "2024-03-11T13:30:00.1234567Z");
    win.service().perform_system_checks();
    EXPECT_EQ(win.row("System Integrity: Log Continuity"),
              "PASS | Service is running and processing events.");
}

// Answers every Windows probe so that each check passes. Tests then override one answer to isolate
// a single check.
void windows_all_good(ServiceRig& rig) {
    rig.runner.on(AUDITPOL_LOGON, exited(0, LOGON_POLICY));
    // The trailing CR LF that PowerShell writes is accepted; the row reads "1.0 days old".
    rig.runner.on(SIGNATURE_AGE, exited(0, "1\r\n"));
    // A two-word registration, so both wevtutil logs get this fixture.
    rig.runner.on({"wevtutil", "gl"},
                  exited(0, fixture("windows/commands/wevtutil-gl-System.txt")));
    // Each user is a name plus a flags value. With these values the Guest row reads disabled;
    // NegativeOutcomes gives "guest" 0x0201 and gets ENABLED, so on Windows the name matches
    // whatever its case.
    rig.windows_users.users = {{"Administrator", 0x0201}, {"Guest", 0x0203}};
}

// Pins the order of the first four Windows probes and the row each check writes when all of them
// answer well.
TEST(WindowsCheckRun, ProbesInOrderAndTheirRows) {
    ServiceRig rig(Platform::Windows);
    windows_all_good(rig);
    rig.service().perform_system_checks();
    // Asserted first so that the indexing below stays within the recorded calls.
    ASSERT_GE(rig.runner.calls.size(), 4u);
    EXPECT_EQ(rig.runner.calls[0].argv, AUDITPOL_LOGON);
    EXPECT_EQ(rig.runner.calls[1].argv, SIGNATURE_AGE);
    EXPECT_EQ(rig.runner.calls[2].argv, WEVTUTIL_PRINT);
    EXPECT_EQ(rig.runner.calls[3].argv, WEVTUTIL_MEDIA);
    for (int i = 0; i < 4; ++i) {
        // The four probes use the default process settings: no hidden window, stdout captured, and
        // a timeout set.
        EXPECT_FALSE(rig.runner.calls[i].options.hide_window);  // default process settings
        EXPECT_TRUE(rig.runner.calls[i].options.capture_stdout);
        EXPECT_TRUE(rig.runner.calls[i].options.timeout);
    }
    // Time Sync on Windows asks the service manager about W32Time instead of running a process.
    EXPECT_THAT(rig.windows_services.asked, ElementsAre("W32Time"));
    EXPECT_EQ(rig.row("Audit Policy: Logon/Logoff"),
              "PASS | Auditing enabled for Success and Failure.");
    EXPECT_EQ(rig.row("System Integrity: Time Sync"), "PASS | Windows Time Service is running.");
    EXPECT_EQ(rig.row("System Integrity: Anti-Virus"),
              "PASS | Defender definitions are current (1.0 days old).");
    EXPECT_EQ(rig.row("Account Management: Guest User"), "PASS | Guest account is disabled.");
    EXPECT_EQ(rig.row("Audit Policy: Print Service"),
              "PASS | Print Service Operational log is enabled.");
    EXPECT_EQ(rig.row("Audit Policy: External Media"),
              "PASS | DriverFrameworks Operational log is enabled.");
    // The Audit Service check runs only on Linux, so Windows writes no such row.
    EXPECT_FALSE(rig.row("System Integrity: Audit Service"));  // Linux only
}

// One failing or negative answer for each Windows check, all in a single run.
TEST(WindowsCheckRun, NegativeOutcomes) {
    ServiceRig rig(Platform::Windows);
    // A report without the Logon subcategory can only warn that Logon/Logoff auditing "may not be
    // fully enabled".
    rig.runner.on(
        AUDITPOL_LOGON,
        exited(0, fixture("windows/commands/auditpol-get-subcategory-plug-and-play.txt")));
    // "8" with no line ending is parsed as well, and 8 days is already too old.
    rig.runner.on(SIGNATURE_AGE, exited(0, "8"));
    // "enabled: false" makes both operational logs FAIL, since the same prefix answers both.
    rig.runner.on({"wevtutil", "gl"}, exited(0, "name: x\r\nenabled: false\r\n"));
    rig.windows_services.state = WindowsServiceState::Stopped;
    // A lowercase "guest" with flags 0x0201 reads as enabled.
    rig.windows_users.users = {{"guest", 0x0201}};
    rig.service().perform_system_checks();
    EXPECT_EQ(rig.row("Audit Policy: Logon/Logoff"),
              "WARNING | Logon/Logoff auditing may not be fully enabled.");
    EXPECT_EQ(rig.row("System Integrity: Time Sync"),
              "FAIL | Windows Time Service is NOT running.");
    EXPECT_EQ(rig.row("System Integrity: Anti-Virus"),
              "WARNING | Defender definitions are 8.0 days old.");
    EXPECT_EQ(rig.row("Account Management: Guest User"), "FAIL | Guest account is ENABLED.");
    EXPECT_EQ(rig.row("Audit Policy: Print Service"),
              "FAIL | Print Service Operational log is DISABLED.");
    EXPECT_EQ(rig.row("Audit Policy: External Media"),
              "FAIL | DriverFrameworks Operational log is DISABLED.");
}

// Seven days or fewer pass, and 8 warns. Only whole numbers of 0 or more are read as an age.
TEST(WindowsCheckRun, SignatureAgeThroughPowerShell) {
    struct Case {
        ProcessResult result;
        std::string row;
    } cases[] = {
        {exited(0, "7\r\n"), "PASS | Defender definitions are current (7.0 days old)."},
        {exited(0, "8\r\n"), "WARNING | Defender definitions are 8.0 days old."},
        {exited(0, "0\r\n"), "PASS | Defender definitions are current (0.0 days old)."},
        {exited(0, "-1\r\n"), "WARNING | Could not determine signature age."},
        {exited(0, "3.5\r\n"), "WARNING | Could not determine signature age."},
        {exited(0, ""), "WARNING | Could not determine signature age."},
        {exited(1, "", "Get-MpComputerStatus : The term is not recognized"),
         "WARNING | Error: powershell exited with status 1"},
    };
    // windows_all_good runs first so that every other check passes. The case's registration, made
    // after it for the same argv, is the one that answers.
    for (const auto& c : cases) {
        ServiceRig rig(Platform::Windows);
        windows_all_good(rig);
        rig.runner.on(SIGNATURE_AGE, c.result);
        rig.service().perform_system_checks();
        EXPECT_EQ(rig.row("System Integrity: Anti-Virus"), c.row) << c.result.out;
    }
}

// Each Windows check has its own handler; the run goes on.
// Each probe failing, or answering nothing where something is expected, on its own: its row is
// a WARNING (or the check's negative outcome) that says why, never PASS.
TEST(CheckRun, EveryFailedProbeSaysSoAndNeverPasses) {
    // fail breaks one probe on top of the good baseline. An empty row stands for the passwd
    // message, which depends on the rig's path.
    struct Case {
        const char* probe;
        Platform platform;
        std::function<void(ServiceRig&)> fail;
        const char* check;
        std::string row;
    };
    // Each case breaks one probe. Together they cover programs that are missing, silent, exiting
    // nonzero, or denied by an API.
    const Case cases[] = {
        {"auditpol missing", Platform::Windows,
         [](ServiceRig& r) { r.runner.on(AUDITPOL_LOGON, not_found("auditpol")); },
         "Audit Policy: Logon/Logoff", "WARNING | Error: auditpol: No such file or directory"},
        {"auditpol silent", Platform::Windows,
         [](ServiceRig& r) { r.runner.on(AUDITPOL_LOGON, exited(0, "\r\n")); },
         "Audit Policy: Logon/Logoff", "WARNING | Error: auditpol gave no answer"},
        {"W32Time unknown", Platform::Windows,
         [](ServiceRig& r) { r.windows_services.fail = true; }, "System Integrity: Time Sync",
         "WARNING | Error: OpenService failed: The specified service does not exist"},
        {"powershell missing", Platform::Windows,
         [](ServiceRig& r) { r.runner.on(SIGNATURE_AGE, not_found("powershell")); },
         "System Integrity: Anti-Virus", "WARNING | Error: powershell: No such file or directory"},
        {"signature age silent", Platform::Windows,
         [](ServiceRig& r) { r.runner.on(SIGNATURE_AGE, exited(0, "")); },
         "System Integrity: Anti-Virus", "WARNING | Could not determine signature age."},
        {"NetUserEnum denied", Platform::Windows,
         [](ServiceRig& r) { r.windows_users.fail = true; }, "Account Management: Guest User",
         "WARNING | Error: NetUserEnum failed: Access is denied."},
        {"NetUserEnum empty", Platform::Windows, [](ServiceRig& r) { r.windows_users.users = {}; },
         "Account Management: Guest User",
         "WARNING | The local account list is empty: the guest account was not checked."},
        {"wevtutil fails", Platform::Windows,
         [](ServiceRig& r) { r.runner.on(WEVTUTIL_PRINT, exited(15007)); },
         "Audit Policy: Print Service", "WARNING | Error: wevtutil exited with status 15007"},
        {"wevtutil silent", Platform::Windows,
         [](ServiceRig& r) { r.runner.on(WEVTUTIL_MEDIA, exited(0, "")); },
         "Audit Policy: External Media", "WARNING | Error: wevtutil gave no answer"},
        {"clamscan missing", Platform::Linux,
         [](ServiceRig& r) { r.runner.on(CLAMSCAN, not_found("clamscan")); },
         "System Integrity: Anti-Virus", "WARNING | ClamAV not found."},
        {"passwd unreadable", Platform::Linux,
         [](ServiceRig& r) { fs::remove(r.env.paths.passwd_file); },
         "Account Management: Guest User", ""},
        {"passwd empty", Platform::Linux, [](ServiceRig& r) { r.dir.write("etc/passwd", ""); },
         "Account Management: Guest User",
         "WARNING | /etc/passwd is empty: the guest account was not checked."},
        {"auditctl -s fails", Platform::Linux,
         [](ServiceRig& r) { r.runner.on(AUDIT_STATUS, exited(1)); },
         "System Integrity: Audit Record Loss",
         "WARNING | Could not read the kernel's audit status: auditctl exited with status 1"},
        {"auditctl -l fails", Platform::Linux,
         [](ServiceRig& r) {
             // Evidence Coverage reports that it could not read the rules instead of treating the
             // failure as an empty rule list.
             r.runner.on({"auditctl", "-l"}, exited(1));
         },
         "Audit Rules: Evidence Coverage",
         "WARNING | Could not list the kernel's audit rules: auditctl exited with status 1"},
        {"lsusb fails", Platform::Linux, [](ServiceRig& r) { r.runner.on({"lsusb"}, exited(1)); },
         "Hardware: Peripheral Baseline",
         "WARNING | Hardware probe failed: lsusb exited with status 1. No baseline taken."},
        {"auditpol report fails", Platform::Windows,
         [](ServiceRig& r) {
             // The full CSV policy report feeds the Audit Policy Baseline, which is separate from
             // the Logon/Logoff row.
             r.runner.on({"auditpol", "/get", "/category:*", "/r"}, exited(87));
         },
         "Configuration: Audit Policy Baseline",
         "WARNING | Audit policy probe failed: auditpol exited with status 87. No baseline "
         "taken."},
    };
    // Each probe fails on a fresh rig, so no other failure can explain the row.
    for (const auto& c : cases) {
        ServiceRig rig(c.platform);
        if (c.platform == Platform::Windows) {
            windows_all_good(rig);
            // Answers the PowerShell hardware query with JSON by its two-word leading part.
            // SIGNATURE_AGE keeps its own, longer registration.
            rig.runner.on({"powershell", "-Command"}, exited(0, R"({"Model": "A"})"));
            // A good full policy report, so that the baseline row passes unless the case breaks
            // it.
            rig.runner.on({"auditpol", "/get", "/category:*", "/r"},
                          exited(0, fixture("windows/commands/auditpol-get-category-all-r.csv")));
        } else {
            // The Linux baseline: a working lsusb and lsblk, a live daemon in the kernel status,
            // and one rule listed.
            rig.runner.on({"lsusb"}, exited(0, fixture("linux/lsusb.txt")));
            rig.runner.on({"lsblk", "-d", "-o", "MODEL,SERIAL"}, exited(0, "MODEL SERIAL\nA 1\n"));
            rig.runner.on(AUDIT_STATUS, exited(0, audit_status(24416)));
            rig.runner.on({"auditctl", "-l"}, exited(0, "-w /etc/shadow -p wa\n"));
        }
        // Applied after the baseline so that its registration, or its change to the rig, is the
        // one in effect.
        c.fail(rig);
        rig.service().perform_system_checks();
        // The policy baseline row is written only from the second run on, so every case runs
        // twice.
        rig.service().perform_system_checks();  // the policy row comes at the second run
        auto row = rig.row(c.check).value_or("(no row)");
        std::string expected = c.row;
        // The unreadable-passwd message contains the rig's passwd path, so it is built here.
        if (expected.empty())
            expected = "WARNING | Could not read " + rig.env.paths.passwd_file +
                       ": No such file or directory; the guest account was not checked.";
        EXPECT_EQ(row, expected) << c.probe;
        // Whatever the wording, a failed probe must never turn into a PASS.
        EXPECT_FALSE(row.starts_with("PASS")) << c.probe;
        // Prints one table line per case to the test output for reading; nothing asserts on it.
        std::cout << c.probe << " | " << c.check << " | " << row << "\n";
    }

    // A build without the Windows facilities reports that instead of crashing.
    ServiceRig bare(Platform::Windows);
    // Null service and user facilities stand for a build without them. Each affected row gets a
    // "WARNING | Error: " row.
    bare.env.windows_services = nullptr;
    bare.env.windows_users = nullptr;
    bare.service().perform_system_checks();
    EXPECT_THAT(*bare.row("System Integrity: Time Sync"), HasSubstr("WARNING | Error: "));
    EXPECT_THAT(*bare.row("Account Management: Guest User"), HasSubstr("WARNING | Error: "));
}

// A probe that hangs is killed at its time limit and counts as failed; the run goes on.
TEST(LinuxCheckRun, HungProbesAreKilled) {
    // Each fake tool is a shell script that replaces itself with a 60-second sleep, far beyond the
    // 200 ms limit set below.
    TempDir bin;
    for (const char* tool : {"auditctl", "systemctl", "timedatectl", "clamscan"}) {
        const auto path = bin.write(tool, "#!/bin/sh\nexec sleep 60\n");
        // owner_all makes the scripts executable by their owner.
        fs::permissions(path, fs::perms::owner_all);
    }
    // Falls back to "/usr/bin:/bin" when PATH is unset, so the value restored after the run is
    // always defined.
    const std::string old_path = ::getenv("PATH") ? ::getenv("PATH") : "/usr/bin:/bin";
    ::setenv("PATH", (bin.path().string() + ":" + old_path).c_str(), 1);

    ServiceRig rig;
    rig.dir.write("proc/1/comm", "systemd\n");  // so that systemctl and timedatectl are asked
    // The real process runner, so real processes are started and must be stopped at their time
    // limit.
    rig.env.runner = &system_process_runner();
    // Four hung probes at 200 ms each keep the run short.
    rig.env.probe_timeout = std::chrono::milliseconds(200);
    rig.service().perform_system_checks();
    ::setenv("PATH", old_path.c_str(), 1);

    // A probe stopped at its limit counts as failed, so these rows read like a missing service.
    EXPECT_EQ(rig.row("System Integrity: Audit Service"), "FAIL | Auditd service is NOT running.");
    EXPECT_EQ(rig.row("System Integrity: Time Sync"),
              "FAIL | Time sync service is NOT running. Install and start chrony, "
              "systemd-timesyncd or ntpsec.");
    EXPECT_EQ(rig.row("System Integrity: Anti-Virus"), "WARNING | ClamAV not found.");
    // Rows written after the hung probes show that the run went on past them.
    EXPECT_TRUE(rig.row("System Integrity: Log Continuity"));
}

}  // namespace
}  // namespace velk

namespace velk {
namespace {

using namespace test;
using ::testing::HasSubstr;

// Log Continuity tells from the last passes, not from an old bookmark.
TEST(CheckRun, LogContinuityFollowsTheLastPasses) {
    // A numeric bookmark, so the first pass starts from a PASS.
    ServiceRig rig;
    rig.set_state("bookmark_audit_log", "1710000000.000");
    // failures is what the rig's ingestor reports on the next pass. The row follows those reports
    // together with the rig's clock.
    auto& ingestor = rig.ingestor();
    auto& svc = rig.service();
    // The failure messages name each log by its path, and this one comes from the rig's
    // environment.
    const std::string audit = rig.env.paths.linux_logs.audit_log;
    const auto pass = [&] {
        svc.run_pass();
        return rig.row("System Integrity: Log Continuity").value_or("<none>");
    };
    // Each step moves the clock by `later`, sets this pass's failures, and expects the row that
    // follows.
    struct Step {
        const char* what;
        std::vector<IngestFailure> failures;
        // Times are cumulative: the first failure comes at 5 s, 595 s later is 9 min 55 s of
        // failing, and 5 s after that reaches 600 s, the 10-minute FAIL.
        std::chrono::seconds later;
        std::string row;
    } steps[] = {
        {"a good pass",
         {},
         std::chrono::seconds(0),
         "PASS | Service is running and processing events."},
        {"one failed pass",
         {{audit, "bookmark 'abc' is not a number"}},
         std::chrono::seconds(5),
         "WARNING | Log ingestion failed: " + audit + ": bookmark 'abc' is not a number"},
        {"failing for 9 minutes 55 seconds",
         {{audit, "database is locked"}, {"/var/log/syslog", "disk I/O error"}},
         std::chrono::seconds(595),
         "WARNING | Log ingestion failed: " + audit +
             ": database is locked; /var/log/syslog: disk I/O error"},
        {"failing for 10 minutes",
         {{audit, "database is locked"}},
         std::chrono::seconds(5),
         "FAIL | Log ingestion has been failing for 10 minutes: " + audit + ": database is locked"},
        {"a good pass again",
         {},
         std::chrono::seconds(5),
         "PASS | Service is running and processing events."},
        {"failing anew counts from its first failure",
         {{audit, "database is locked"}},
         std::chrono::seconds(3600),
         "WARNING | Log ingestion failed: " + audit + ": database is locked"},
    };
    // The ten minutes are counted from the first failed pass. A good pass resets the count, so a
    // failure an hour later warns again instead of failing.
    for (const auto& s : steps) {
        rig.clock.advance(s.later);
        ingestor.failures = s.failures;
        // A WARNING joins every failure of the pass with "; ". The FAIL lists only the current
        // pass's failures.
        EXPECT_EQ(pass(), s.row) << s.what;
    }
}

// A watch the kernel no longer lists is set again, and the row says what was wrong.
TEST(LinuxCheckRun, VaultWatchSetAgainWhenNotListed) {
    // Each case gives the `auditctl -l` listing and the answer to the setting command. "{vault}"
    // in the texts stands for the rig's vault path.
    struct Case {
        const char* what;
        ProcessResult listing;
        ProcessResult set;
        std::string row;  // after the vault path
    } cases[] = {
        {"no rules", exited(0, "No rules\n"), exited(0),
         "WARNING | Vault watch was not set (auditctl -l lists no watch on {vault}); it has been "
         "set again."},
        {"another watch", exited(0, "-w {vault}/sub -p wa -k vault_watch\n-w /etc -p wa -k x\n"),
         exited(0),
         "WARNING | Vault watch was not set (auditctl -l lists no watch on {vault}); it has been "
         "set again."},
        {"listing fails", exited(1, "", "You must be root to run this program.\n"), exited(0),
         "WARNING | Vault watch was not set (auditctl exited with status 1 (You must be root to "
         "run this program.)); it has been set again."},
        {"setting fails", exited(0, ""), exited(255, "", "Error sending add rule data request\n"),
         "WARNING | Vault watch was not set (auditctl -l lists no watch on {vault}); setting it "
         "again failed: auditctl exited with status 255 (Error sending add rule data request)."},
        {"listed with a slash", exited(0, "-w {vault}/ -p rwa -k vault_watch\n"), exited(0),
         "PASS | Vault watch is set on {vault}."},
    };
    // check_vault_watch is called directly, so only the two auditctl commands run.
    for (const auto& tc : cases) {
        ServiceRig rig;
        const auto& vault = rig.env.paths.vault_path;
        // Replaces every "{vault}" with the rig's path; 7 is the placeholder's length.
        const auto subst = [&](std::string text) {
            for (auto at = text.find("{vault}"); at != std::string::npos; at = text.find("{vault}"))
                text.replace(at, 7, vault);
            return text;
        };
        auto listing = tc.listing;
        listing.out = subst(listing.out);
        rig.runner.on({"auditctl", "-l"}, listing);
        // The exact argv the check uses to set the watch again: write and attribute changes, with
        // the key vault_watch.
        rig.runner.on({"auditctl", "-w", vault, "-p", "wa", "-k", "vault_watch"}, tc.set);
        // Only a watch on the vault path itself counts. A watch on a subdirectory does not, while
        // a trailing slash or extra permissions such as "rwa" still do.
        rig.service().check_vault_watch();
        EXPECT_EQ(rig.row(CHECK_VAULT_WATCH), subst(tc.row)) << tc.what;
        const auto argvs = rig.runner.argvs();
        // A PASS makes only the listing call; every other outcome also tries to set the watch, so
        // two calls.
        EXPECT_EQ(argvs.size(), tc.row.starts_with("PASS") ? 1u : 2u) << tc.what;
    }

    // A vault removed by hand is made again before the watch is set: set on a missing path, the
    // kernel would keep a file watch that a later directory never answers to.
    ServiceRig rig;
    const auto& vault = rig.env.paths.vault_path;
    // Removed before the check, so the check itself must create the directory again.
    std::filesystem::remove_all(vault);
    rig.runner.on({"auditctl", "-l"}, exited(0, "No rules\n"));
    rig.runner.on({"auditctl", "-w", vault, "-p", "wa", "-k", "vault_watch"}, exited(0));
    rig.service().check_vault_watch();
    // Created as a directory, not a file, before the watch is set.
    EXPECT_TRUE(std::filesystem::is_directory(vault));
    EXPECT_THAT(*rig.row(CHECK_VAULT_WATCH), HasSubstr("it has been set again."));
}

// The whole chain verified at the first check run and then once a day; the row says the first
// fault.
TEST(CheckRun, EventStoreVerifiedAtTheFirstRunAndThenDaily) {
    // The first run verifies the whole chain. Later runs verify only the rows after the stored
    // mark until 24 hours have passed.
    ServiceRig rig;
    const Store store = rig.store();
    // Three events make rows 1 to 3 of the chain.
    for (const char* user : {"a", "b", "c"})
        store.log_event({"4624",
                         "2024-03-11 14:00:00",
                         {},
                         "LinuxAudit",
                         "Logon Success",
                         std::string("User: ") + user,
                         ""});
    // The head hash after the third row; the PASS row quotes it.
    const auto head = read_event_chain_head(store.path());
    rig.service().perform_system_checks();
    EXPECT_EQ(rig.row(CHECK_EVENT_STORE),
              "PASS | Event chain intact: " + *head.hash + " (3 events).");

    // A row before the last one verified, changed behind the triggers: the runs in between read
    // only the rows after it.
    {
        // Dropping the no-update trigger lets row 2 be changed. Creating the trigger again keeps
        // the trigger check passing, so only the hash break remains to be found.
        SQLite::Database db(store.path(), SQLite::OPEN_READWRITE);
        db.exec(
            "DROP TRIGGER audit_events_no_update; UPDATE audit_events SET details = "
            "'User: x' WHERE id = 2; " +
            std::string(EVENT_NO_UPDATE_TRIGGER_SQL));
    }
    // 23 hours on, this run reads only rows after row 3, so the change to row 2 is not seen.
    rig.clock.advance(std::chrono::hours(23));
    rig.service().perform_system_checks();
    EXPECT_THAT(*rig.row(CHECK_EVENT_STORE), HasSubstr("PASS | "));
    // 24 hours after the first run the whole chain is verified again, and the break at row 2 is
    // found.
    rig.clock.advance(std::chrono::hours(1));
    rig.service().perform_system_checks();
    EXPECT_EQ(rig.row(CHECK_EVENT_STORE),
              "FAIL | Event store NOT verified: chain broken at row 2: CHANGED (its fields or its "
              "raw text no longer give its hash).");

    // A clock set back does not put the next verification off.
    {
        // Row 2 is restored, so its hash fits again, but the trigger is left dropped.
        SQLite::Database db(store.path(), SQLite::OPEN_READWRITE);
        db.exec(
            "DROP TRIGGER audit_events_no_update; UPDATE audit_events SET details = 'User: "
            "b' WHERE id = 2");
    }
    // Moving the clock 48 hours back still brings a full verification. That run reports the
    // missing trigger, not a chain break.
    rig.clock.advance(-std::chrono::hours(48));
    rig.service().perform_system_checks();
    EXPECT_EQ(rig.row(CHECK_EVENT_STORE),
              "FAIL | Event store NOT verified: trigger missing: audit_events_no_update (stored "
              "events can be changed or deleted).");
}

// Between the daily verifications, every check run verifies the rows added after the last row
// verified (the stored mark) and moves the mark on; a break among them fails the row at once.
TEST(CheckRun, EventStoreRowsAddedSinceAreVerifiedAtEveryRun) {
    // Each run verifies the rows after the stored mark and moves the mark on. A break stops the
    // mark from moving.
    ServiceRig rig;
    const Store store = rig.store();
    const auto add = [&](const char* user) {
        store.log_event({"4624",
                         "2024-03-11 14:00:00",
                         {},
                         "LinuxAudit",
                         "Logon Success",
                         std::string("User: ") + user,
                         ""});
    };
    // An empty store passes, and no mark is stored for it.
    rig.service().perform_system_checks();
    EXPECT_EQ(rig.row(CHECK_EVENT_STORE), "PASS | Event chain intact: none (0 events).");
    EXPECT_EQ(store.get_state(EVENT_CHAIN_VERIFIED_KEY), std::nullopt);

    for (const char* user : {"a", "b", "c"}) add(user);
    rig.clock.advance(std::chrono::minutes(1));
    rig.service().perform_system_checks();
    auto head = read_event_chain_head(store.path());
    EXPECT_EQ(rig.row(CHECK_EVENT_STORE),
              "PASS | Event chain intact: " + *head.hash + " (3 events).");
    // The mark reads "<last id verified> <its hash> <events counted>": here row 3, the head hash
    // and 3 events.
    EXPECT_EQ(store.get_state(EVENT_CHAIN_VERIFIED_KEY), "3 " + *head.hash + " 3");

    // A mark that counts 1,000 rows up to row 3: the next run counts on from it, so it read only
    // the rows after it.
    store.set_state(EVENT_CHAIN_VERIFIED_KEY, "3 " + *head.hash + " 1000");
    // Rows 4 and 5.
    add("d");
    add("e");
    rig.clock.advance(std::chrono::minutes(1));
    rig.service().perform_system_checks();
    head = read_event_chain_head(store.path());
    EXPECT_EQ(rig.row(CHECK_EVENT_STORE),
              "PASS | Event chain intact: " + *head.hash + " (1002 events).");
    // The mark moves on to row 5 with the new head and the count carried on.
    EXPECT_EQ(store.get_state(EVENT_CHAIN_VERIFIED_KEY), "5 " + *head.hash + " 1002");

    // Rows 6 and 7; row 6 is changed next, with the trigger created again.
    add("f");
    add("g");
    {
        SQLite::Database db(store.path(), SQLite::OPEN_READWRITE);
        db.exec(
            "DROP TRIGGER audit_events_no_update; UPDATE audit_events SET details = "
            "'User: root' WHERE id = 6; " +
            std::string(EVENT_NO_UPDATE_TRIGGER_SQL));
    }
    const std::string broken =
        "FAIL | Event store NOT verified: chain broken at row 6: CHANGED (its fields or its raw "
        "text no longer give its hash).";
    rig.clock.advance(std::chrono::minutes(1));
    // The changed row lies after the mark, so an ordinary run finds it at once.
    rig.service().perform_system_checks();
    EXPECT_EQ(rig.row(CHECK_EVENT_STORE), broken);
    // A break leaves the mark at row 5 instead of moving it on.
    EXPECT_EQ(store.get_state(EVENT_CHAIN_VERIFIED_KEY), "5 " + *head.hash + " 1002");
    // The break stays on the row while rows are added after it.
    add("h");
    rig.clock.advance(std::chrono::minutes(1));
    rig.service().perform_system_checks();
    EXPECT_EQ(rig.row(CHECK_EVENT_STORE), broken);
}

// Rows of one run are gathered and written together at its end: mid-run the table is still empty,
// and afterwards every row has the same time.
TEST(CheckRun, RowsOfOneRunInOneWrite) {
    ServiceRig rig;
    rig.runner.on({"lsblk", "-d", "-o", "MODEL,SERIAL"}, exited(0, "MODEL SERIAL\nDisk A\n"));
    rig.runner.on({"auditctl", "-l"}, exited(0, "No rules\n"));
    // Starts at 99, so the check below also fails if the clamscan callback never ran.
    std::size_t seen_during = 99;
    // The callback runs in the middle of the run and counts the rows already stored.
    rig.runner.on(Argv{"clamscan", "--version"}, [&](const Argv&) {
        seen_during = rig.store().get_health_checks().size();
        return exited(0);
    });
    rig.service().perform_system_checks();
    EXPECT_EQ(seen_during, 0u);
    const auto rows = rig.store().get_health_checks();
    // At least eight rows in the single write.
    EXPECT_GE(rows.size(), 8u);
    for (const auto& r : rows) EXPECT_EQ(r.last_checked, rows.front().last_checked);
    // The hardware and policy snapshots are also stored by the same run.
    EXPECT_TRUE(rig.state("current_hardware_snapshot"));
    EXPECT_TRUE(rig.state("current_policy_snapshot"));
}

// Probes run with the fixed system path, never the inherited one.
TEST(CheckRun, ProbesUseTheFixedSystemPath) {
    // Every recorded probe must carry the same fixed search path.
    ServiceRig rig;
    rig.service().perform_system_checks();
    ASSERT_FALSE(rig.runner.calls.empty());
    // join(c.argv) names the probe that did not carry it.
    for (const auto& c : rig.runner.calls)
        EXPECT_EQ(c.options.search_path, "/usr/sbin:/usr/bin:/sbin:/bin") << join(c.argv);
}

}  // namespace
}  // namespace velk
