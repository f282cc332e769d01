// SPDX-License-Identifier: Apache-2.0
// The built velk_svc, run as root in a private mount namespace with temporary directories
// bound over the data directory's parent and /var/log.
#include <SQLiteCpp/SQLiteCpp.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "audit_daemon_lock.h"
#include "e2e_rig.h"
#include "platform/process.h"
#include "service_support.h"
#include "velk_config.h"

namespace velk {
namespace {

using namespace std::chrono;
namespace fs = std::filesystem;
using test::TempDir;

const std::string SVC = std::string(VELK_BINARY_DIR) + "/service/velk_svc";

// The events a pass stores from a fixture, as the built program's own reading prints them
// (one line each): a program run is one event, not its SYSCALL and EXECVE records.
std::size_t kept_records(const std::string& fixture) {
    const auto r =
        system_process_runner().run({SVC, "--print-events", "audit", test::fixture_path(fixture)});
    EXPECT_TRUE(r.ok()) << r.err;
    return static_cast<std::size_t>(std::count(r.out.begin(), r.out.end(), '\n'));
}

// Events of a source, waiting up to `limit` for at least `want` of them.
long long wait_for_events(const std::string& db, const char* source, long long want,
                          milliseconds limit) {
    const auto until = steady_clock::now() + limit;
    long long n = -1;
    do {
        try {
            if (fs::exists(db)) {
                SQLite::Database d(db, SQLite::OPEN_READONLY, 5000);
                SQLite::Statement st(d, "SELECT count(*) FROM audit_events WHERE source = ?");
                st.bind(1, source);
                if (st.executeStep()) n = st.getColumn(0).getInt64();
            }
        } catch (const std::exception&) {
            // tables not created yet
        }
        if (n >= want) return n;
        std::this_thread::sleep_for(100ms);
    } while (steady_clock::now() < until);
    return n;
}

// A time of the service log ("YYYY-MM-DD HH:MM:SS,mmm") or of the store ("YYYY-MM-DD
// HH:MM:SS[.uuuuuu]") to the millisecond, in a form that orders as text.
std::string to_milliseconds(std::string t) {
    if (t.size() == 19) t += ".000";
    t = t.substr(0, 23);
    if (t.size() == 23) t[19] = '.';
    return t;
}

// Whether this process may make a private mount namespace (tried in a child).
bool namespaces_available() {
    const pid_t pid = ::fork();
    if (pid == 0) _exit(::unshare(CLONE_NEWNS) == 0 ? 0 : 1);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(ServiceEndToEnd, CollectsTheLogsAndStopsOnSigterm) {
    // Its vault watch goes into the kernel's one rule list, which the real-daemon tests read.
    test::AuditDaemonLock audit_lock;
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: velk_svc runs in a private mount namespace";
    if (!namespaces_available()) GTEST_SKIP() << "mount namespaces are not available here";
    ASSERT_TRUE(fs::exists(SVC)) << SVC;

    TempDir root;
    const fs::path data_parent = fs::path(DATA_DIR).parent_path();
    const std::string lib = root.file("lib"), var_log = root.file("log");
    fs::create_directories(lib);
    const std::string data = lib + "/" + fs::path(DATA_DIR).filename().string();
    root.write("log/audit/audit.log",
               test::read_file(test::fixture_path("linux/audit-enriched-debian12.log")));
    root.write("log/cups/page_log",
               test::read_file(test::fixture_path("linux/cups-page_log-1.txt")));
    root.write(
        "log/syslog",
        "2026-12-15T18:02:36.306225+00:00 vm kernel: [ 1914.146150] usb-storage 1-1:1.0: USB "
        "Mass Storage device detected\n"
        "2026-12-15T18:02:37.100000+00:00 vm systemd[1]: Started something.\n");
    // The kernel's own log, where device events come from; the second record was written from
    // user space and is no device event.
    const std::string kmsg =
        root.write("kmsg",
                   "6,1234,1914146150,-;usb-storage 1-1:1.0: USB Mass Storage device detected\n"
                   "14,1235,1914146200,-;usb-storage 7-7:1.0: USB Mass Storage device detected\n");
    const std::string out = root.file("stdout.txt");
    // The start-up steps create the group `auditors`: they change only a copy of /etc.
    const std::string etc = root.file("etc");
    fs::create_directories(etc);
    ASSERT_TRUE(system_process_runner().run({"cp", "-a", "/etc/.", etc}).ok());

    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        if (::unshare(CLONE_NEWNS) != 0) _exit(90);
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(91);
        if (::mount(lib.c_str(), data_parent.c_str(), nullptr, MS_BIND, nullptr) != 0) _exit(92);
        if (::mount(var_log.c_str(), "/var/log", nullptr, MS_BIND, nullptr) != 0) _exit(93);
        if (::mount(etc.c_str(), "/etc", nullptr, MS_BIND, nullptr) != 0) _exit(96);
        if (::mount(kmsg.c_str(), "/dev/kmsg", nullptr, MS_BIND, nullptr) != 0) _exit(97);
        ::execl(SVC.c_str(), SVC.c_str(), static_cast<char*>(nullptr));
        _exit(94);
    }
    const std::string db = data + "/velk_audit.db";
    const auto audit_first =
        static_cast<long long>(kept_records("linux/audit-enriched-debian12.log"));
    EXPECT_EQ(wait_for_events(db, "LinuxAudit", audit_first, 120s), audit_first);
    EXPECT_EQ(wait_for_events(db, "CUPS", 3, 120s), 3);
    EXPECT_EQ(wait_for_events(db, "Kernel", 1, 120s), 1);

    // Records appended meanwhile are taken at the next pass, once.
    {
        std::ofstream a(var_log + "/audit/audit.log", std::ios::app | std::ios::binary);
        a << test::read_file(test::fixture_path("linux/audit-enriched-debian12-accounts.log"));
    }
    const auto audit_all =
        audit_first +
        static_cast<long long>(kept_records("linux/audit-enriched-debian12-accounts.log"));
    EXPECT_EQ(wait_for_events(db, "LinuxAudit", audit_all, 120s), audit_all);

    // The stop waits for the pass under way and the pause after it, then ends.
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << test::read_file(out);
    EXPECT_EQ(WEXITSTATUS(status), 0) << test::read_file(out);
    EXPECT_EQ(wait_for_events(db, "LinuxAudit", 0, 0s), audit_all);  // nothing twice
    // Audit rules are not namespaced: take back the vault rules the start-up set.
    test::take_back_vault_rules(VAULT_PATH);

    const std::string log = test::read_file(data + "/Logs/velk_svc.log");
    EXPECT_NE(log.find(" INFO Service started (Linux).\n"), std::string::npos) << log;
    const auto stop_line = log.find(" INFO Service stop requested.\n");
    ASSERT_NE(stop_line, std::string::npos) << log;
    EXPECT_EQ(log.find("Error processing"), std::string::npos) << log;
    EXPECT_TRUE(fs::is_directory(data + "/Vault"));
    // The tools' output (systemctl without systemd, auditctl, ...) goes into the log's own
    // lines about their calls, never onto the service's streams.
    EXPECT_EQ(test::read_file(out), "");

    SQLite::Database d(db, SQLite::OPEN_READONLY);
    // No pass began after the stop request: the check run that ends every pass rewrote its
    // rows last before the request was logged.
    const std::string stop_time = log.substr(log.rfind('\n', stop_line) + 1, 23);
    const std::string last_pass =
        d.execAndGet(
             "SELECT last_checked FROM system_health WHERE check_name = 'System Integrity: Log "
             "Continuity'")
            .getString();
    EXPECT_LE(to_milliseconds(last_pass), to_milliseconds(stop_time)) << log;
    EXPECT_EQ(
        d.execAndGet("SELECT value FROM service_state WHERE key='bookmark_audit_log'").getString(),
        "1797360040.593");
    EXPECT_EQ(d.execAndGet("SELECT details FROM audit_events WHERE source='Kernel'").getString(),
              "Device: USB Mass Storage | InstanceID: 1-1%3A1.0 | Raw: usb-storage 1-1%3A1.0%3A "
              "USB Mass Storage device detected");
}

// The built velk_svc with `args`, as root in a private mount namespace whose data directory's
// parent and /tmp are the empty directories `lib` and `tmp`; its standard output and error in
// `out` and `err`. The program is opened before the binds, so a build below /tmp is reached.
int run_svc_hidden(const std::vector<std::string>& args, const std::string& lib,
                   const std::string& tmp, const std::string& out, const std::string& err) {
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        const int program = ::open(SVC.c_str(), O_RDONLY | O_CLOEXEC);
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (program < 0 || o < 0 || e < 0) _exit(93);
        ::dup2(o, 1);
        ::dup2(e, 2);
        if (::unshare(CLONE_NEWNS) != 0) _exit(90);
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(91);
        const std::string data_parent = fs::path(DATA_DIR).parent_path().string();
        if (::mount(lib.c_str(), data_parent.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            ::mount(tmp.c_str(), "/tmp", nullptr, MS_BIND, nullptr) != 0)
            _exit(92);
        std::vector<char*> argv{const_cast<char*>(SVC.c_str())};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::fexecve(program, argv.data(), ::environ);
        _exit(94);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Help, version and words not understood end at once, as root too, and touch nothing: no data
// directory, no log in it or in /tmp.
TEST(ServiceEndToEnd, HelpVersionAndUnknownOptionsTouchNothing) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: velk_svc runs in a private mount namespace";
    if (!namespaces_available()) GTEST_SKIP() << "mount namespaces are not available here";
    ASSERT_TRUE(fs::exists(SVC)) << SVC;
    const struct {
        std::vector<std::string> args;
        int status;
        std::string out;  // expected in standard output
        const char* err;  // expected in standard error
    } cases[] = {
        {{"--help"}, 0, "usage: velk_svc\n", ""},
        {{"-h"}, 0, "Exit status: 0", ""},
        {{"--version"}, 0, std::string("velk_svc ") + VERSION + "\n", ""},
        {{"--foo"}, 2, "", "velk_svc: unknown option '--foo'\nusage: velk_svc\n"},
        {{"start"}, 2, "", "velk_svc: unexpected argument 'start'\n"},
        {{"--help", "x"}, 2, "", "velk_svc: --help takes no arguments\nusage: velk_svc\n"},
        {{"--print-events"}, 2, "", "usage: velk_svc --print-events KIND FILE..."},
        {{"--verify-vault", "--vault"}, 2, "", "usage: velk_svc --verify-vault [--head LINK]"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const std::string lib = dir.file("lib"), tmp = dir.file("tmp");
        fs::create_directories(lib);
        fs::create_directories(tmp);
        const int status = run_svc_hidden(c.args, lib, tmp, dir.file("out"), dir.file("err"));
        const std::string out = test::read_file(dir.file("out"));
        const std::string err = test::read_file(dir.file("err"));
        EXPECT_EQ(status, c.status) << c.args[0] << "\n" << out << err;
        EXPECT_NE(out.find(c.out), std::string::npos) << c.args[0] << "\n" << out;
        EXPECT_NE(err.find(c.err), std::string::npos) << c.args[0] << "\n" << err;
        EXPECT_TRUE(c.status == 0 ? err.empty() : out.empty()) << out << err;
        EXPECT_TRUE(fs::is_empty(lib)) << c.args[0] << ": the data directory was made";
        EXPECT_TRUE(fs::is_empty(tmp)) << c.args[0] << ": something was written to /tmp";
    }
}

// Waits up to `limit` for `done`.
template <class Done>
bool wait_until(Done done, milliseconds limit) {
    const auto until = steady_clock::now() + limit;
    while (!done()) {
        if (steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

// A second collector on the same data directory ends at once, naming the first; the lock
// goes with a killed first collector, and the lock file stays root's alone.
TEST(ServiceEndToEnd, OneCollectorAtATimeAndTheLockEndsWithItsProcess) {
    test::AuditDaemonLock audit_lock;  // the start-up sets the vault watch
    if (const auto why = test::e2e_unavailable({})) GTEST_SKIP() << *why;
    test::E2eRoot root;
    const std::string lock = root.data() + "/velk_svc.lock";
    const std::string log = root.data() + "/Logs/velk_svc.log";
    const auto holds = [&](pid_t pid) {
        return [&lock, pid] { return test::read_file(lock) == std::to_string(pid) + "\n"; };
    };
    const auto starts = [&log] {
        const std::string text = test::read_file(log);
        std::size_t n = 0;
        for (auto at = text.find("Service started (Linux)."); at != std::string::npos;
             at = text.find("Service started (Linux).", at + 1))
            ++n;
        return n;
    };

    const pid_t first = root.start_svc(root.dir().file("first.txt"));
    ASSERT_TRUE(wait_until(holds(first), 10s)) << test::read_file(root.dir().file("first.txt"));
    ASSERT_TRUE(wait_until([&] { return starts() == 1; }, 10s)) << test::read_file(log);

    const pid_t second = root.start_svc(root.dir().file("second.txt"));
    EXPECT_EQ(test::wait_status(second), 1);
    EXPECT_EQ(test::read_file(root.dir().file("second.txt")),
              "velk_svc is already running (pid " + std::to_string(first) + ")\n");
    EXPECT_TRUE(holds(first)()) << "the second start leaves the lock file alone";

    ::kill(first, SIGKILL);
    EXPECT_EQ(test::wait_status(first), 128 + SIGKILL);
    const pid_t third = root.start_svc(root.dir().file("third.txt"));
    EXPECT_TRUE(wait_until(holds(third), 10s)) << test::read_file(root.dir().file("third.txt"));
    EXPECT_TRUE(wait_until([&] { return starts() == 2; }, 10s)) << test::read_file(log);
    // The start-up's rights on the data directory have run once the first checks are stored.
    EXPECT_TRUE(wait_until(
        [&] {
            try {
                SQLite::Database d(root.db(), SQLite::OPEN_READONLY, 5000);
                return d.execAndGet("SELECT count(*) FROM system_health").getInt() > 0;
            } catch (const std::exception&) {
                return false;
            }
        },
        30s));
    struct stat st {};
    ASSERT_EQ(::stat(lock.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, 0u);
    ::kill(third, SIGTERM);
    EXPECT_EQ(test::wait_status(third), 0) << test::read_file(root.dir().file("third.txt"));
    test::remove_vault_rule();
}

TEST(ServiceEndToEnd, RefusesToRunWithoutRoot) {
    ASSERT_TRUE(fs::exists(SVC)) << SVC;
    TempDir dir;
    const std::string out = dir.file("stderr.txt");
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 2);
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) _exit(95);
        ::execl(SVC.c_str(), SVC.c_str(), static_cast<char*>(nullptr));
        _exit(94);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 94)
        GTEST_SKIP() << "the build directory is out of reach of an unprivileged user here";
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(test::read_file(out).find("velk_svc: must run as root"), std::string::npos)
        << test::read_file(out);
}

}  // namespace
}  // namespace velk
