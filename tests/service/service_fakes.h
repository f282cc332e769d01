// SPDX-License-Identifier: Apache-2.0
// Fakes of the OS for the collector's steps: a scripted command runner, account and file-system
// facts, the Windows facilities, a counting ingestor and a capture of the service log.
#pragma once

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/accounts.h"
#include "platform/filesystem.h"
#include "platform/process.h"
#include "platform/windows_os.h"
#include "temp_dir.h"
#include "velk_service_base.h"

namespace velk::test {

using Argv = std::vector<std::string>;

// A process that started and exited with this code. out and err are its captured streams.
inline ProcessResult exited(int code, std::string out = "", std::string err = "") {
    ProcessResult r;
    r.status = ProcessResult::Status::Exited;
    r.exit_code = code;
    r.out = std::move(out);
    r.err = std::move(err);
    return r;
}

// A process that never started. The error text copies the operating system's wording, and the exit
// code and output keep their defaults.
inline ProcessResult not_found(const std::string& program) {
    ProcessResult r;
    r.status = ProcessResult::Status::StartFailed;
    r.error = program + ": No such file or directory";
    return r;
}

// Arguments are joined with single spaces and no quoting, so an argument that contains a space
// cannot be told apart. The joined form is what the timeline and count() compare.
inline std::string join(const Argv& argv) {
    std::string s;
    for (const auto& a : argv) s += (s.empty() ? "" : " ") + a;
    return s;
}

// What happened, in order: commands (their argv joined) and ingestion passes ("collect_logs").
using Timeline = std::vector<std::string>;

// Answers commands by the longest matching argv prefix; unknown commands exit 0 silently.
class FakeRunner : public ProcessRunner {
  public:
    using Handler = std::function<ProcessResult(const Argv&)>;
    struct Call {
        Argv argv;
        RunOptions options;
    };

    // With a null timeline, commands are still kept in calls but not in a timeline.
    explicit FakeRunner(Timeline* timeline = nullptr) : timeline_(timeline) {}

    // Registering the same prefix again replaces the earlier rule. The result is copied into the
    // lambda, so every matching call gets the same answer.
    void on(Argv prefix, ProcessResult result) {
        rules_[std::move(prefix)] = [result](const Argv&) { return result; };
    }
    // A handler sees the full argv and may act on the test's state, for example writing a stored
    // value while a fix runs.
    void on(Argv prefix, Handler h) { rules_[std::move(prefix)] = std::move(h); }
    void on_path(const std::string& program) { path_.insert(program); }

    // The call is recorded before any rule is chosen, so calls also lists commands whose handler
    // throws.
    ProcessResult run(const Argv& argv, const RunOptions& options) override {
        calls.push_back({argv, options});
        if (timeline_) timeline_->push_back(join(argv));
        const Handler* best = nullptr;
        std::size_t best_len = 0;
        for (const auto& [prefix, h] : rules_) {
            // Prefixes longer than the argv, or shorter than the best match so far, are skipped.
            // Two different prefixes of equal length cannot both match one argv.
            if (prefix.size() > argv.size() || prefix.size() < best_len) continue;
            // With rules {"systemctl"} and {"systemctl","enable","--now","chronyd"}, the chronyd
            // command takes the four-word rule and the chrony command takes the one-word rule. An
            // empty prefix would match every command.
            if (std::equal(prefix.begin(), prefix.end(), argv.begin())) {
                best = &h;
                best_len = prefix.size();
            }
        }
        return best ? (*best)(argv) : exited(0);
    }
    // Unlike run, which answers unknown commands, a program is found only if registered with
    // on_path. Its path is always under /usr/sbin.
    std::optional<std::string> find_program(const std::string& name) override {
        if (path_.count(name)) return "/usr/sbin/" + name;
        return std::nullopt;
    }

    std::vector<Argv> argvs() const {
        std::vector<Argv> out;
        for (const auto& c : calls) out.push_back(c.argv);
        return out;
    }
    // The pointer points into calls and goes stale once calls grows or is cleared.
    const Call* find(const Argv& argv) const {
        for (const auto& c : calls)
            if (c.argv == argv) return &c;
        return nullptr;
    }

    // Public so tests can inspect it, or clear it between passes.
    std::vector<Call> calls;

  private:
    Timeline* timeline_;
    std::map<Argv, Handler> rules_;
    std::set<std::string> path_;
};

// Only group lookup by name uses test data. User lookups find nothing, and the process identity is
// uid 0 in group 0 under the login name root.
class FakeAccounts : public AccountDatabase {
  public:
    std::set<std::string> groups;
    std::optional<UserEntry> user_by_name(const std::string&) const override { return {}; }
    std::optional<UserEntry> user_by_uid(std::uint32_t) const override { return {}; }
    std::optional<GroupEntry> group_by_name(const std::string& name) const override {
        if (!groups.count(name)) return std::nullopt;
        // Every listed group gets gid 1001 and no members.
        return GroupEntry{name, 1001, {}};
    }
    std::vector<UserEntry> all_users() const override { return {}; }
    std::vector<GroupEntry> all_groups() const override { return {}; }
    std::uint32_t real_uid() const override { return 0; }
    std::vector<std::uint32_t> process_group_ids() const override { return {0}; }
    std::optional<std::string> login_name() const override { return "root"; }
};

class FakeFileSystem : public FileSystem {
  public:
    // 100 GiB, that is 100 × 1073741824 bytes.
    std::uintmax_t free_bytes = 100ull * 1073741824u;
    bool fail = false;
    // Mutable so the const query can record each path it was asked about.
    mutable std::vector<std::string> asked;
    std::uintmax_t free_space(const std::string& path) const override {
        asked.push_back(path);
        // With fail set, every query throws a filesystem_error with io_error, and no size is
        // returned.
        if (fail)
            throw std::filesystem::filesystem_error("statvfs", path,
                                                    std::make_error_code(std::errc::io_error));
        return free_bytes;
    }
};

class FakeWindowsServices : public WindowsServiceManager {
  public:
    // Each queried service name gets this one state.
    WindowsServiceState state = WindowsServiceState::Running;
    bool fail = false;
    mutable std::vector<std::string> asked;
    WindowsServiceState query_service_state(const std::string& name) const override {
        asked.push_back(name);
        // Every name is recorded, even the queries that throw.
        if (fail) throw WindowsError("OpenService failed: The specified service does not exist");
        return state;
    }
};

class FakeWindowsUsers : public WindowsLocalUsers {
  public:
    std::vector<WindowsLocalUser> users;
    bool fail = false;
    std::vector<WindowsLocalUser> enumerate_users() const override {
        // With fail set, enumeration throws instead of returning users.
        if (fail) throw WindowsError("NetUserEnum failed: Access is denied.");
        return users;
    }
};

class FakeFileSecurity : public WindowsFileSecurity {
  public:
    struct Call {
        std::string path;
        WindowsAuditEntry entry;
    };
    std::vector<Call> calls;
    bool fail = false;
    void append_audit_entry(const std::string& path, const WindowsAuditEntry& entry) override {
        // The throw comes before recording, so calls holds only appends that succeeded.
        if (fail) throw WindowsError("AdjustTokenPrivileges failed: privilege not held");
        calls.push_back({path, entry});
    }
};

class CountingIngestor : public EventIngestor {
  public:
    explicit CountingIngestor(Timeline* timeline) : timeline_(timeline) {}
    // The timeline entry is written before the hook runs, so a hook acting mid-pass shows up after
    // "collect_logs".
    void collect_logs() override {
        if (timeline_) timeline_->push_back("collect_logs");
        if (hook) hook();
    }
    std::vector<IngestFailure> last_failures() const override { return failures; }
    // Every file counts as stored whole unless a test lists what is not.
    bool stored_whole(const FileExtent& f) const override {
        // Files are matched by inode only.
        return std::find(not_whole.begin(), not_whole.end(), f.inode) == not_whole.end();
    }
    std::function<void()> hook;
    std::vector<std::uint64_t> not_whole;  // inodes
    std::vector<IngestFailure> failures;

  private:
    Timeline* timeline_;
};

// Puts a recording logger in place of the service log for the life of the object.
class LogCapture {
  public:
    struct Line {
        spdlog::level::level_enum level;
        std::string message;
    };

    // The previous default logger is kept so the destructor can restore it. The trace level lets
    // every message through to the sink.
    LogCapture() : sink_(std::make_shared<Sink>()), previous_(spdlog::default_logger()) {
        auto logger = std::make_shared<spdlog::logger>("capture", sink_);
        logger->set_level(spdlog::level::trace);
        spdlog::set_default_logger(logger);
    }
    ~LogCapture() { spdlog::set_default_logger(previous_); }

    std::vector<Line> lines() const {
        // Returns a copy taken under the lock, so callers can iterate while other threads keep
        // logging.
        std::lock_guard<std::mutex> g(sink_->lines_mutex);
        return sink_->lines;
    }
    std::vector<std::string> messages(spdlog::level::level_enum level) const {
        std::vector<std::string> out;
        for (const auto& l : lines())
            if (l.level == level) out.push_back(l.message);
        return out;
    }
    std::vector<std::string> errors() const { return messages(spdlog::level::err); }
    std::vector<std::string> infos() const { return messages(spdlog::level::info); }
    void clear() {
        std::lock_guard<std::mutex> g(sink_->lines_mutex);
        sink_->lines.clear();
    }

  private:
    struct Sink : spdlog::sinks::base_sink<std::mutex> {
        // A separate mutex guards lines, because lines() and clear() read them outside the base
        // sink's own locking.
        std::mutex lines_mutex;
        std::vector<Line> lines;
        void sink_it_(const spdlog::details::log_msg& msg) override {
            std::lock_guard<std::mutex> g(lines_mutex);
            // Only the message text is stored, with no timestamp or level prefix, so tests compare
            // bare messages.
            lines.push_back({msg.level, std::string(msg.payload.data(), msg.payload.size())});
        }
        void flush_() override {}
    };
    std::shared_ptr<Sink> sink_;
    std::shared_ptr<spdlog::logger> previous_;
};

// A service core over temporary directories and the fakes above.
class ServiceRig {
  public:
    explicit ServiceRig(Platform platform = Platform::Linux,
                        LocalDateTime now = make_local(2024, 3, 11, 14, 30, 0))
        : runner(&timeline), clock(from_local(now)), platform_(platform) {
        accounts.groups.insert("auditors");
        env.platform = platform;
        // Every path lies under the temporary directory; only the passwd file gets content, a
        // single root entry.
        env.paths.data_dir = dir.file("data");
        env.paths.vault_path = dir.file("data/Vault");
        env.paths.log_dir = dir.file("data/Logs");
        env.paths.db_path = dir.file("data/velk_audit.db");
        env.paths.linux_logs.audit_log = dir.file("var/log/audit/audit.log");
        env.paths.linux_logs.cups_log = dir.file("var/log/cups/page_log");
        env.paths.cupsd_conf = dir.file("etc/cups/cupsd.conf");
        env.paths.audit_rules_dir = dir.file("etc/audit/rules.d");
        env.paths.linux_logs.system_logs = {dir.file("var/log/syslog")};
        env.paths.passwd_file = dir.write("etc/passwd", "root:x:0:0:root:/root:/bin/bash\n");
        env.paths.proc_root = dir.file("proc");
        env.paths.config_file = dir.file("etc/velkaudit/velk_svc.conf");
        env.runner = &runner;
        env.accounts = &accounts;
        env.clock = &clock;
        env.filesystem = &filesystem;
        env.windows_services = &windows_services;
        env.windows_users = &windows_users;
        env.windows_file_security = &file_security;
        // Zero waits let passes and rotations run without sleeping.
        env.rotation_wait = std::chrono::milliseconds(0);
        env.rotation_late_limit = std::chrono::milliseconds(0);
        env.pass_interval = std::chrono::milliseconds(0);
        std::filesystem::create_directories(env.paths.vault_path);
        std::filesystem::create_directories(dir.file("var/log/audit"));
        // The database is created before any service exists, so tests can set stored state first.
        store().init_db();
    }

    // Built on first use, after the test has adjusted `env`.
    VelkAuditServiceBase& service() {
        if (!service_) {
            // The service takes ownership of the ingestor. The raw pointer stays valid only as
            // long as service_ lives.
            auto ingestor = std::make_unique<CountingIngestor>(&timeline);
            ingestor_ = ingestor.get();
            service_ = std::make_unique<VelkAuditServiceBase>(env, std::move(ingestor));
        }
        return *service_;
    }
    CountingIngestor& ingestor() {
        // Builds the service if needed, so ingestor_ is set.
        service();
        return *ingestor_;
    }

    // A new Store over the database path on each call, so the rig keeps no cached copy between
    // reads.
    Store store() const { return Store(env.paths.db_path); }
    std::optional<std::string> state(const std::string& key) const {
        return store().get_state(key);
    }
    void set_state(const std::string& key, const std::string& value) const {
        store().set_state(key, value);
    }
    // status + " | " + details of a health row, absent when there is none.
    std::optional<std::string> row(const std::string& name) const {
        for (const auto& r : store().get_health_checks())
            if (r.check_name == name) return r.status.value_or("") + " | " + r.details.value_or("");
        return std::nullopt;
    }
    std::map<std::string, std::string> rows() const {
        std::map<std::string, std::string> out;
        for (const auto& r : store().get_health_checks())
            out[r.check_name.value_or("")] = r.status.value_or("") + " | " + r.details.value_or("");
        return out;
    }
    int count(const std::string& entry) const {
        // Counts whole timeline entries that match exactly: a joined argv or "collect_logs".
        return static_cast<int>(std::count(timeline.begin(), timeline.end(), entry));
    }

    // Members are destroyed in reverse order: service_ goes first, then log restores the previous
    // logger, and dir is removed last, after everything that used it.
    TempDir dir;
    Timeline timeline;
    FakeRunner runner;
    FakeAccounts accounts;
    FixedClock clock;
    FakeFileSystem filesystem;
    FakeWindowsServices windows_services;
    FakeWindowsUsers windows_users;
    FakeFileSecurity file_security;
    ServiceEnvironment env;
    LogCapture log;

  private:
    Platform platform_;
    CountingIngestor* ingestor_ = nullptr;
    std::unique_ptr<VelkAuditServiceBase> service_;
};

inline std::string fixture(const std::string& rel) {
    // VELK_TEST_FIXTURES is a directory path that the build supplies as a macro.
    return read_file(std::string(VELK_TEST_FIXTURES) + "/" + rel);
}

}  // namespace velk::test
