// SPDX-License-Identifier: Apache-2.0
// The built velk_svc with the real audit daemon rotating by size (max_log_file = 1 MB,
// num_logs = 9) and on request (SIGUSR1, what `service auditd rotate` sends) while records are
// written at speed: every SYSCALL record the daemon wrote into audit.log and audit.log.N is
// stored once. Runs as root in a private mount namespace: temporary directories are bound over
// the data directory's parent, the audit log directory and a copy of /etc holding the daemon's
// configuration for the test.
#include <SQLiteCpp/SQLiteCpp.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <thread>

#include "audit_daemon_lock.h"
#include "e2e_rig.h"
#include "platform/process.h"
#include "temp_dir.h"
#include "velk_config.h"
#include "velk_utils.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::read_file;

const std::string SVC = test::svc_path();

// Runs inside the namespace. $1 temporary root, $2 velk_svc, $3 data directory.
// Signals the test through files in $1: "ready" (with the daemon's pid), then waits for "done"
// and for the service to store every SYSCALL record of the logs, and stops both.
constexpr const char* DRIVER = R"SH(more_cleanup() {
  auditctl -W "$T/watched" -p wa -k velk_ingest_e2e >/dev/null 2>&1
}
# The collector archives every rotated file into the vault once it has read it.
written() { cat /var/log/audit/audit.log* "$DATA"/Vault/*_audit*.log 2>/dev/null | grep -E -c '^type=(SYSCALL .* key="|CONFIG_CHANGE )'; }
# Each system call is one file access, or the audit-rule change it made (auditctl's own).
stored() { sql "SELECT count(*) FROM audit_events WHERE event_id IN ('4663', '4719')"; }
start_auditd || exit 3
auditctl -w "$T/watched" -p wa -k velk_ingest_e2e >/dev/null || { echo "no watch"; exit 3; }
"$SVC" >"$T/svc-out.txt" 2>&1 & SVC_PID=$!
wait_for '[ -s "$DB" ] && [ -n "$(audit_position)" ]' 120 || exit 4
echo "$AUDITD_PID" > "$T/ready.tmp" && mv "$T/ready.tmp" "$T/ready"
wait_for '[ -e "$T/done" ]' 300 || exit 5
# The kernel has handed the daemon every record of the writes.
wait_for '[ "$(auditctl -s | sed -n "s/^backlog //p")" = 0 ]' 120 || exit 6
# Every record stored at the end of a pass and still so at the end of the next: none lost,
# nothing twice.
same=0; s=none; w=none; end=$((SECONDS + 180))
while [ "$same" -lt 2 ] && [ $SECONDS -lt $end ] && wait_passes 1 120; do
  s=$(stored); w=$(written)
  if [ "$s" = "$w" ]; then same=$((same + 1)); else same=0; fi
done
[ "$same" -ge 2 ] || echo "stored $s of $w"
echo "written $(written) stored $(stored)"
kill -TERM "$SVC_PID"; wait "$SVC_PID"; echo "svc exit $?"; SVC_PID=
# The logs as the service left them: taking the rules back writes records of its own.
cp -a /var/log/audit/. "$T/at-stop/"
cp -a "$DATA/Vault/." "$T/at-stop/" 2>/dev/null
exit 0
)SH";

// The system calls that give an event, per record second, over every audit log file the daemon
// left.
std::map<long long, int> written_per_second(const fs::path& dir) {
    std::map<long long, int> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("audit.log", 0) != 0 && name.find("_audit") == std::string::npos) continue;
        std::ifstream in(e.path());
        // A system call caught by a keyed rule is a file access; auditctl's own (no key) is
        // counted by its CONFIG_CHANGE record; one of neither is not stored.
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("type=SYSCALL msg=audit(", 0) == 0 &&
                line.find(" key=(null)") == std::string::npos)
                ++out[std::stoll(line.substr(23, line.find('.', 23) - 23))];
            if (line.rfind("type=CONFIG_CHANGE msg=audit(", 0) == 0)
                ++out[std::stoll(line.substr(29, line.find('.', 29) - 29))];
        }
    }
    return out;
}

TEST(IngestRotationEndToEnd, SizeAndForcedRotationsLoseNoneAndRepeatNone) {
    if (auto why = test::e2e_unavailable({{"auditd", "auditctl", "sqlite3", "unshare"}, true}))
        GTEST_SKIP() << *why;
    const test::AuditDaemonLock one_daemon;
    if (test::audit_daemon_running())
        GTEST_SKIP() << "an audit daemon is already running; the test starts one of its own";
    auto& runner = system_process_runner();

    test::E2eRoot root;
    const fs::path t = root.path();
    const fs::path audit_dir = root.var_log() + "/audit";
    fs::create_directories(t / "watched");
    fs::create_directories(t / "at-stop");
    // The daemon of the test rotates at 1 MB and keeps nine files.
    {
        const std::string conf = (t / "etc" / "audit" / "auditd.conf").string();
        std::istringstream in(read_file(conf));
        std::string out;
        for (std::string line; std::getline(in, line);) {
            const auto key = line.substr(0, line.find_first_of(" ="));
            if (key == "max_log_file") line = "max_log_file = 1";
            if (key == "num_logs") line = "num_logs = 9";
            if (key == "max_log_file_action") line = "max_log_file_action = ROTATE";
            out += line + "\n";
        }
        std::ofstream(conf, std::ios::trunc) << out;
    }
    const std::string driver =
        root.dir().write("driver.sh", std::string(test::DRIVER_PREAMBLE) + DRIVER);

    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // A group of its own: a test that gives up ends the driver and what it started.
        ::setpgid(0, 0);
        const int fd = ::open((t / "driver-out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        ::execlp("unshare", "unshare", "-m", "bash", driver.c_str(), t.c_str(), SVC.c_str(),
                 DATA_DIR.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    ::setpgid(pid, pid);
    // On a failed assertion the driver is told to stop (its clean-up stops the collector and
    // the daemon), then its group is killed.
    struct Driver {
        pid_t pid;
        ~Driver() {
            if (pid <= 0) return;
            ::kill(-pid, SIGTERM);
            for (int i = 0; i < 1200 && ::waitpid(pid, nullptr, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(100ms);
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    } running{pid};
    const auto out = [&] { return read_file((t / "driver-out.txt").string()); };
    // Longer than the driver gives the daemon and the collector to start.
    const auto deadline = std::chrono::steady_clock::now() + 240s;
    while (!fs::exists(t / "ready") && std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) {
            running.pid = -1;
            FAIL() << "the driver ended: " << out();
        }
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(fs::exists(t / "ready")) << out();
    const pid_t auditd = std::stoi(read_file((t / "ready").string()));

    // 150 watched writes a second for 30 s; a forced rotation in the middle.
    const auto start = std::chrono::steady_clock::now();
    const std::string target = (t / "watched" / "f").string();
    int writes = 0;
    bool forced = false;
    for (auto next = start; next - start < 30s; next += 6667us) {
        std::this_thread::sleep_until(next);
        const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) ::close(fd);
        ++writes;
        if (!forced && next - start > 15s) {
            ::kill(auditd, SIGUSR1);
            forced = true;
        }
    }
    root.dir().write("done", "");
    int status = 0;
    ::waitpid(pid, &status, 0);
    running.pid = -1;
    const std::string driver_out = out();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << driver_out;
    EXPECT_NE(driver_out.find("svc exit 0"), std::string::npos) << driver_out;

    // Rotated by size and on request: several files, none deleted by the daemon.
    int rotated = 0;
    for (const auto& e : fs::directory_iterator(t / "at-stop"))
        rotated += e.path().filename().string().rfind("audit.log.", 0) == 0 ||
                   e.path().filename().string().find("_audit") != std::string::npos;
    EXPECT_GE(rotated, 3) << driver_out;
    EXPECT_LT(rotated, 8) << "the daemon may have deleted a rotated file; " << driver_out;

    const auto written = written_per_second(t / "at-stop");
    int total = 0;
    for (const auto& [s, n] : written) total += n;
    EXPECT_GT(total, writes / 2) << "the watch gave too few records to test anything";
    std::cout << total << " SYSCALL records in audit.log and " << rotated
              << " rotated files (left by the daemon or archived)\n";

    // The same records, second by second: none lost, none twice (a keyed call is a file access,
    // or the act its name tells: the collector's own chmod and chown in the vault).
    const std::string data = root.data();
    SQLite::Database db(data + "/velk_audit.db", SQLite::OPEN_READONLY, 5000);
    SQLite::Statement st(db,
                         "SELECT timestamp FROM audit_events WHERE event_id IN ('4663', '4719', "
                         "'4670', '4616', '9110', '9300', '9301', '9200')");
    std::map<long long, int> stored;
    while (st.executeStep()) {
        const auto when = parse_timestamp(st.getColumn(0).getString());
        ASSERT_TRUE(when);
        ++stored[std::chrono::duration_cast<std::chrono::seconds>(
                     from_local(*when).time_since_epoch())
                     .count()];
    }
    int stored_total = 0;
    for (const auto& [s, n] : stored) stored_total += n;
    EXPECT_EQ(stored_total, total) << driver_out;
    EXPECT_EQ(stored, written) << driver_out;
    const std::string log = read_file(data + "/Logs/velk_svc.log");
    EXPECT_EQ(log.find("Error processing audit log"), std::string::npos) << log;

    // Nothing of this stays in the running audit system.
    const auto after = runner.run({"auditctl", "-l"});
    EXPECT_EQ(after.out.find("velk_ingest_e2e"), std::string::npos) << after.out;
    EXPECT_FALSE(test::audit_daemon_running());
}

}  // namespace
}  // namespace velk
