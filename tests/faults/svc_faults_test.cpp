// SPDX-License-Identifier: Apache-2.0
// The built velk_svc under faults of its directories, as root in a private mount namespace with
// temporary directories bound over the data directory's parent, /var/log and /tmp: the data
// directory a small tmpfs that runs full, and a log directory that cannot be used.
#include <SQLiteCpp/SQLiteCpp.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <thread>

#include "audit_daemon_lock.h"
#include "audit_log_generator.h"
#include "ingest/audit_event.h"
#include "platform/process.h"
#include "service_support.h"
#include "velk_config.h"

namespace velk {
namespace {

using namespace std::chrono;
namespace fs = std::filesystem;
using test::TempDir;

const std::string SVC = std::string(VELK_BINARY_DIR) + "/service/velk_svc";
constexpr const char* AUDIT = "linux/audit-enriched-debian12.log";

bool namespaces_available() {
    const pid_t pid = ::fork();
    if (pid == 0) _exit(::unshare(CLONE_NEWNS) == 0 ? 0 : 1);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The acts a fixture's audit records give, as the assembler reads them on its own.
long long kept_records(const std::string& fixture) {
    const TextMap types = audit_type_map(), cats = event_categories();
    AuditEventAssembler assembler(types, cats, system_accounts());
    std::vector<EventRecord> acts;
    for (const auto& l : test::fixture_lines(fixture))
        if (const auto h = match_audit_record(l)) assembler.add(*h, acts);
    assembler.finish(acts);
    return static_cast<long long>(acts.size());
}

bool wait_until(const std::function<bool()>& done, milliseconds limit) {
    const auto until = steady_clock::now() + limit;
    for (;;) {
        try {
            if (done()) return true;
        } catch (const std::exception&) {
            // the database not made yet, or busy with a pass
        }
        if (steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(200ms);
    }
}

// velk_svc in its own mount namespace. Its data directory is seen from outside through
// /proc/PID/root, so the test can fill it, read the database and empty it again.
class SvcRig {
  public:
    // `data_tmpfs`: the data directory is a tmpfs of that size. `logs_blocked`: a regular file
    // stands where the service log's directory must be.
    SvcRig(const std::string& data_tmpfs, bool logs_blocked) {
        lib_ = root_.file("lib");
        var_log_ = root_.file("log");
        tmp_ = root_.file("tmp");
        fs::create_directories(lib_ + "/" + fs::path(DATA_DIR).filename().string());
        fs::create_directories(tmp_);
        fs::create_directories(root_.file("svclogs"));
        root_.write("log/audit/audit.log", test::read_file(test::fixture_path(AUDIT)));
        kmsg_ = root_.write("kmsg", "");
        etc_ = root_.file("etc");
        fs::create_directories(etc_);
        ok_ = system_process_runner().run({"cp", "-a", "/etc/.", etc_}).ok();
        out_ = root_.file("stdout.txt");

        pid_ = ::fork();
        if (pid_ != 0) return;
        // Opened before the binds: the build may lie below a directory they hide (/tmp).
        const int program = ::open(SVC.c_str(), O_RDONLY | O_CLOEXEC);
        if (program < 0) _exit(89);
        const int fd = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        const fs::path data_parent = fs::path(DATA_DIR).parent_path();
        if (::unshare(CLONE_NEWNS) != 0) _exit(90);
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(91);
        if (::mount(lib_.c_str(), data_parent.c_str(), nullptr, MS_BIND, nullptr) != 0) _exit(92);
        if (!data_tmpfs.empty()) {
            const std::string opts = "size=" + data_tmpfs + ",mode=0755";
            if (::mount("velk-faults", DATA_DIR.c_str(), "tmpfs", 0, opts.c_str()) != 0) _exit(98);
            // The service log stays outside the tmpfs, so that the full disk's errors are seen.
            fs::create_directories(LOG_DIR);
            const std::string logs = root_.file("svclogs");
            if (::mount(logs.c_str(), LOG_DIR.c_str(), nullptr, MS_BIND, nullptr) != 0) _exit(99);
        }
        if (logs_blocked) std::ofstream(LOG_DIR) << "a file where the log directory must be\n";
        if (::mount(var_log_.c_str(), "/var/log", nullptr, MS_BIND, nullptr) != 0) _exit(93);
        if (::mount(etc_.c_str(), "/etc", nullptr, MS_BIND, nullptr) != 0) _exit(96);
        if (::mount(kmsg_.c_str(), "/dev/kmsg", nullptr, MS_BIND, nullptr) != 0) _exit(97);
        // Last: the test's own directories lie below the /tmp it hides.
        if (::mount(tmp_.c_str(), "/tmp", nullptr, MS_BIND, nullptr) != 0) _exit(95);
        char* const argv[] = {const_cast<char*>(SVC.c_str()), nullptr};
        ::fexecve(program, argv, ::environ);
        _exit(94);
    }
    ~SvcRig() {
        if (pid_ > 0 && running()) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        // Audit rules are not namespaced: take back the vault watch the start-up set.
        if (system_process_runner().find_program("auditctl"))
            system_process_runner().run(
                {"auditctl", "-W", std::string(VAULT_PATH), "-p", "wa", "-k", "vault_watch"});
    }
    SvcRig(const SvcRig&) = delete;
    SvcRig& operator=(const SvcRig&) = delete;

    bool started() const { return ok_ && pid_ > 0; }
    bool running() {
        int status = 0;
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == 0) return true;
        if (r == pid_) exit_status_ = status, pid_ = -1;
        return false;
    }
    // A path of the service's view, seen from outside.
    std::string inside(const std::string& path) const {
        return "/proc/" + std::to_string(pid_) + "/root" + path;
    }
    // One value of a query on the service's database, read from inside its mount namespace
    // (the engine resolves /proc/PID/root to this namespace's root, so it cannot go that way).
    std::string query(const std::string& sql) const {
        int out[2];
        if (::pipe(out) != 0) throw std::runtime_error("pipe");
        const pid_t reader = ::fork();
        if (reader == 0) {
            ::close(out[0]);
            std::string text;
            int rc = 0;
            try {
                const std::string ns = "/proc/" + std::to_string(pid_) + "/ns/mnt";
                const int fd = ::open(ns.c_str(), O_RDONLY);
                if (fd < 0 || ::setns(fd, CLONE_NEWNS) != 0)
                    throw std::runtime_error("cannot enter " + ns);
                SQLite::Database d(DB_PATH, SQLite::OPEN_READONLY, 5000);
                text = d.execAndGet(sql).getString();
            } catch (const std::exception& e) {
                text = e.what();
                rc = 1;
            }
            if (::write(out[1], text.data(), text.size()) < 0) rc = 2;
            _exit(rc);
        }
        ::close(out[1]);
        std::string text;
        char buf[4096];
        for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
            text.append(buf, static_cast<std::size_t>(n));
        ::close(out[0]);
        int status = 0;
        ::waitpid(reader, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(text);
        return text;
    }
    // The end of the last pass: the check run that ends every pass rewrites this row.
    std::string last_pass() const {
        return query(
            "SELECT last_checked FROM system_health WHERE check_name = 'System Integrity: Log "
            "Continuity'");
    }
    // Whether `passes` more passes ended within `limit` (2: a whole pass after now).
    bool wait_passes(int passes, milliseconds limit) const {
        std::string was;
        try {
            was = last_pass();
        } catch (const std::exception&) {
            // no pass has ended yet
        }
        return wait_until(
            [&] {
                const std::string now = last_pass();
                if (now == was) return false;
                if (!was.empty()) --passes;
                was = now;
                return passes <= 0;
            },
            limit);
    }
    long long audit_events() const {
        return std::stoll(query("SELECT count(*) FROM audit_events WHERE source = 'LinuxAudit'"));
    }
    // What stands in the way of reading the database, for a failure's message.
    std::string probe() const {
        try {
            return "\nevents: " + std::to_string(audit_events());
        } catch (const std::exception& e) {
            return std::string("\n") + e.what();
        }
    }
    std::string integrity() const { return query("PRAGMA integrity_check"); }
    std::string service_log() const { return test::read_file(root_.file("svclogs/velk_svc.log")); }
    std::string tmp_log() const { return test::read_file(tmp_ + "/velk_svc.log"); }
    std::string output() const { return test::read_file(out_); }
    const std::string& var_log() const { return var_log_; }
    // Stops it with SIGTERM; true when it ended cleanly.
    bool stop() {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

  private:
    // The collector sets its vault watch in the kernel's one rule list, which the tests of
    // the real audit daemon read: first taken, last given back.
    test::AuditDaemonLock audit_lock_;
    TempDir root_;
    std::string lib_, var_log_, tmp_, kmsg_, etc_, out_;
    bool ok_ = false;
    pid_t pid_ = -1;
    int exit_status_ = 0;
};

// Fills the file system of `path` until no byte is left; the file is the space to give back.
void fill(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0) << path;
    const std::string block(65536, 'x');
    for (std::size_t chunk = block.size(); chunk > 0;) {
        if (::write(fd, block.data(), chunk) < 0) chunk /= 2;
    }
    ::close(fd);
}

#define SKIP_WITHOUT_ROOT_NAMESPACES()                                                          \
    do {                                                                                        \
        if (::geteuid() != 0)                                                                   \
            GTEST_SKIP() << "needs root: velk_svc runs in a private mount namespace";           \
        if (!namespaces_available()) GTEST_SKIP() << "mount namespaces are not available here"; \
        ASSERT_TRUE(fs::exists(SVC)) << SVC;                                                    \
    } while (0)

TEST(SvcFaults, DiskFullWhileIngestingLosesNothingAndResumesWhenSpaceReturns) {
    SKIP_WITHOUT_ROOT_NAMESPACES();
    SvcRig svc("16m", false);
    ASSERT_TRUE(svc.started());
    const long long first = kept_records(AUDIT);
    ASSERT_TRUE(wait_until([&] { return svc.audit_events() == first; }, 120s))
        << svc.output() << svc.service_log() << svc.tmp_log() << svc.probe();

    // No byte left, then a burst of records.
    const std::string ballast = svc.inside(DATA_DIR + "/ballast");
    fill(ballast);
    const auto burst =
        test::append_audit_log(svc.var_log() + "/audit/audit.log", 40000, 1797360100.0);
    ASSERT_GT(burst.kept_records, 0u);
    EXPECT_TRUE(wait_until(
        [&] { return svc.service_log().find("Error processing audit log: ") != std::string::npos; },
        120s))
        << svc.service_log();
    EXPECT_TRUE(svc.running()) << svc.output();
    EXPECT_EQ(svc.integrity(), "ok");
    EXPECT_LT(svc.audit_events(), first + static_cast<long long>(burst.kept_records));

    // Space again: the next passes store the rest, each record once.
    fs::remove(ballast);
    const long long all = first + static_cast<long long>(burst.kept_records);
    EXPECT_TRUE(wait_until([&] { return svc.audit_events() >= all; }, 180s))
        << svc.audit_events() << " of " << all << "\n"
        << svc.service_log();
    // A whole pass more: nothing doubled.
    EXPECT_TRUE(svc.wait_passes(2, 120s)) << svc.service_log();
    EXPECT_EQ(svc.audit_events(), all);
    EXPECT_EQ(svc.integrity(), "ok");
    EXPECT_TRUE(svc.running());
    EXPECT_TRUE(svc.stop()) << svc.output();
}

TEST(SvcFaults, LogDirectoryUnusableTheLogGoesToTmpAndIngestionGoesOn) {
    SKIP_WITHOUT_ROOT_NAMESPACES();
    SvcRig svc("", true);
    ASSERT_TRUE(svc.started());
    const long long first = kept_records(AUDIT);
    ASSERT_TRUE(wait_until([&] { return svc.audit_events() == first; }, 120s))
        << svc.output() << svc.service_log() << svc.tmp_log() << svc.probe();
    EXPECT_NE(svc.tmp_log().find(" INFO Service started (Linux).\n"), std::string::npos)
        << svc.tmp_log() << svc.output();
    EXPECT_NE(svc.tmp_log().find(" ERROR Failed to create log path: "), std::string::npos)
        << svc.tmp_log();
    EXPECT_TRUE(svc.running());
    EXPECT_TRUE(svc.stop()) << svc.output();
}

}  // namespace
}  // namespace velk
