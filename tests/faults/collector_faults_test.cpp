// SPDX-License-Identifier: Apache-2.0
// Faults of the store and of the collector's own state: a database held by another process,
// state keys and rows that hold garbage, a database another program made. Each test shows what
// is stored at the end: every record once, none lost, and the collector still working.
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "file_hash.h"
#include "ingest/linux_ingestor.h"
#include "service_support.h"
#include "vault_chain.h"
#include "velk_service_base.h"
#include "views/review/validation_cards.h"

namespace velk {
namespace {

using namespace std::chrono;
namespace fs = std::filesystem;
using test::LogCapture;
using test::StoredEvent;
using test::TempDir;

constexpr const char* AUDIT = "linux/audit-enriched-debian12.log";
constexpr const char* CUPS = "linux/cups-page_log-1.txt";
constexpr const char* SYSLOG = "linux/syslog-usb-storage-classic-1.log";

std::vector<StoredEvent> sorted_events(const std::string& db) {
    auto rows = test::stored_events(db);
    std::sort(rows.begin(), rows.end(), [](const StoredEvent& a, const StoredEvent& b) {
        return std::tie(a.source, a.timestamp, a.event_id, a.category, a.details, a.hash) <
               std::tie(b.source, b.timestamp, b.event_id, b.category, b.details, b.hash);
    });
    return rows;
}

// The rows one side has more often than the other ("lost: ..." and "doubled: ..." lines);
// empty when both hold the same rows as often.
std::string difference(const std::vector<StoredEvent>& stored,
                       const std::vector<StoredEvent>& expected) {
    std::map<std::string, long> count;
    // Without the hash: it links a row to the one stored before it, so it follows the order in
    // which the sources were read, which a disturbed run may change.
    const auto key = [](const StoredEvent& e) {
        std::ostringstream os;
        os << e << " | " << e.category;
        return os.str();
    };
    for (const auto& e : stored) ++count[key(e)];
    for (const auto& e : expected) --count[key(e)];
    std::string out;
    for (const auto& [k, n] : count)
        if (n != 0)
            out +=
                (n > 0 ? "extra x" : "lost x") + std::to_string(n > 0 ? n : -n) + ": " + k + "\n";
    return out;
}

// The three logs of real systems in a directory, and the store beside them.
struct LogRig {
    TempDir dir;
    LinuxLogPaths paths{dir.file("audit/audit.log"),
                        dir.file("cups/page_log"),
                        {dir.file("syslog")},
                        dir.file("no-kmsg"),  // absent: the system log is read instead
                        dir.file("boot_id")};
    Store store{dir.file("data/velk_audit.db")};

    LogRig() {
        dir.write("audit/audit.log", test::read_file(test::fixture_path(AUDIT)));
        dir.write("cups/page_log", test::read_file(test::fixture_path(CUPS)));
        dir.write("syslog", test::read_file(test::fixture_path(SYSLOG)));
        store.init_db();
    }
    LinuxEventIngestor ingestor() const { return LinuxEventIngestor(store, paths); }
    void set_state(const std::string& key, const std::string& value) const {
        SQLite::Database db(store.path(), SQLite::OPEN_READWRITE);
        SQLite::Statement st(db, "INSERT OR REPLACE INTO service_state (key, value) VALUES (?, ?)");
        st.bind(1, key);
        st.bind(2, value);
        st.exec();
    }
};

// The audit lines in two halves, split where one event ends and the next begins (an event's
// records share the "msg=audit(time:serial)" stamp).
std::pair<std::string, std::string> split_at_event(const std::vector<std::string>& lines) {
    const auto stamp = [](const std::string& l) {
        const auto a = l.find("msg=audit(");
        return a == std::string::npos ? std::string() : l.substr(a, l.find(')', a) - a);
    };
    std::size_t at = lines.size() / 2;
    while (at < lines.size() && stamp(lines[at]) == stamp(lines[at - 1])) ++at;
    std::pair<std::string, std::string> halves;
    for (std::size_t i = 0; i < lines.size(); ++i)
        (i < at ? halves.first : halves.second) += lines[i] + "\n";
    return halves;
}

// What an undisturbed pass over the same logs stores.
std::vector<StoredEvent> undisturbed() {
    LogRig rig;
    rig.ingestor().collect_logs();
    return sorted_events(rig.store.path());
}

// Runs the service's start-up and loop until `done` holds (or 120 s pass), then stops it;
// whether `done` came to hold.
[[nodiscard]] bool run_until(VelkAuditServiceBase& svc, const std::function<bool()>& done) {
    std::thread loop([&] { svc.main(); });
    const auto until = steady_clock::now() + 120s;
    const auto holds = [&] {
        try {
            return done();
        } catch (const std::exception&) {
            return false;  // the store busy with the pass, or not made yet
        }
    };
    bool held = false;
    while (!(held = holds()) && steady_clock::now() < until) std::this_thread::sleep_for(50ms);
    svc.running = false;
    loop.join();
    return held;
}

bool logged(const LogCapture& log, const std::string& needle) {
    for (const auto& m : log.messages())
        if (m.find(needle) != std::string::npos) return true;
    return false;
}

// Another process holding the database's write lock (and, the journal being a rollback
// journal, keeping readers out) for `hold`, or until released when no hold is given; returns
// once the lock is taken. What the test waits for, not a time, ends a lock that must outlast
// the store's 5-second wait.
struct LockHolder {
    pid_t pid = -1;
    int release_fd = -1;
    void release() {
        if (release_fd >= 0) ::close(release_fd);
        release_fd = -1;
    }
};

LockHolder hold_write_lock(const std::string& db_path, std::optional<milliseconds> hold) {
    int ready[2], release[2];
    if (::pipe(ready) != 0) return {};
    if (::pipe(release) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        ::close(release[1]);
        try {
            SQLite::Database db(db_path, SQLite::OPEN_READWRITE);
            db.exec("BEGIN EXCLUSIVE");
            db.exec("INSERT OR REPLACE INTO service_state (key, value) VALUES ('other', 'x')");
            if (::write(ready[1], "x", 1) != 1) _exit(2);
            // Until the hold is over or the test closes its end.
            pollfd p{release[0], POLLIN, 0};
            ::poll(&p, 1, hold ? static_cast<int>(hold->count()) : -1);
            db.exec("COMMIT");
        } catch (...) {
            _exit(1);
        }
        _exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    char c = 0;
    const bool ok = ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
    if (!ok) {
        ::close(release[1]);
        return {};
    }
    return {pid, release[1]};
}

bool child_succeeded(pid_t pid) {
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct LockCase {
    std::optional<milliseconds> hold;  // none: until the pass has given up
    bool first_pass_fails;             // the lock outlasts the store's 5-second wait
};

void PrintTo(const LockCase& c, std::ostream* os) {
    if (c.hold)
        *os << "lock held " << c.hold->count() << " ms";
    else
        *os << "lock held until the pass gave up";
}

class DatabaseLocked : public ::testing::TestWithParam<LockCase> {};

TEST_P(DatabaseLocked, ThePassWaitsOrFailsAndTheNextStoresEverythingOnce) {
    const LockCase tc = GetParam();
    const auto expected = undisturbed();
    ASSERT_FALSE(expected.empty());

    LogCapture log;
    LogRig rig;
    LinuxEventIngestor ingestor = rig.ingestor();
    LockHolder holder = hold_write_lock(rig.store.path(), tc.hold);
    ASSERT_GT(holder.pid, 0);
    ingestor.collect_logs();  // never throws: every file pass keeps its own failure
    const auto failures = ingestor.last_failures();
    holder.release();
    ASSERT_TRUE(child_succeeded(holder.pid));

    if (tc.first_pass_fails) {
        ASSERT_FALSE(failures.empty());
        EXPECT_EQ(failures.front().source, rig.paths.audit_log);
        EXPECT_TRUE(logged(log, "Error processing audit log: database is locked"));
        // The next pass takes what the failed one left, and nothing it stored before twice.
        ingestor.collect_logs();
        EXPECT_TRUE(ingestor.last_failures().empty());
    } else {
        EXPECT_TRUE(failures.empty()) << failures.front().error;
        EXPECT_FALSE(logged(log, "Error processing"));
    }
    EXPECT_EQ(difference(sorted_events(rig.store.path()), expected), "");
    // And again: a pass with nothing new stores nothing.
    ingestor.collect_logs();
    EXPECT_EQ(difference(sorted_events(rig.store.path()), expected), "");
}

INSTANTIATE_TEST_SUITE_P(Faults, DatabaseLocked,
                         ::testing::Values(LockCase{1000ms, false}, LockCase{std::nullopt, true}));

// State keys a person or another program overwrote with garbage, after a first pass.
struct GarbageKeyCase {
    const char* key;
    const char* value;
    // The log pass that fails on it, every pass, until the key holds a number again (its
    // message); null: none fails.
    const char* failing_log;
    // The log's stored position removed as well (a bookmark alone tells what is new).
    const char* lost_position = nullptr;
};

void PrintTo(const GarbageKeyCase& c, std::ostream* os) {
    *os << c.key << " = '" << c.value << "'";
    if (c.lost_position) *os << " without " << c.lost_position;
}

class GarbageStateKey : public ::testing::TestWithParam<GarbageKeyCase> {};

TEST_P(GarbageStateKey, NothingIsStoredTwiceOrLost) {
    const GarbageKeyCase tc = GetParam();
    LogCapture log;
    LogRig rig;
    // Half of each log first, so that the garbage stands where a pass resumes.
    rig.dir.write("audit/audit.log", split_at_event(test::fixture_lines(AUDIT)).first);
    LinuxEventIngestor ingestor = rig.ingestor();
    ingestor.collect_logs();
    ASSERT_TRUE(ingestor.last_failures().empty());
    const std::string good = rig.store.get_state(tc.key).value_or("");

    rig.dir.write("audit/audit.log", test::read_file(test::fixture_path(AUDIT)));
    rig.set_state(tc.key, tc.value);
    if (tc.lost_position) rig.set_state(tc.lost_position, "");
    ingestor.collect_logs();
    if (tc.failing_log) {
        ASSERT_EQ(ingestor.last_failures().size(), 1u) << tc.key;
        EXPECT_TRUE(logged(log, std::string("Error processing ") + tc.failing_log + ": " + tc.key +
                                    " is not a number"))
            << tc.key;
        ingestor.collect_logs();
        EXPECT_EQ(ingestor.last_failures().size(), 1u) << "the key still holds garbage";
        rig.set_state(tc.key, good);
        ingestor.collect_logs();
    }
    EXPECT_TRUE(ingestor.last_failures().empty()) << tc.key;
    EXPECT_EQ(difference(sorted_events(rig.store.path()), undisturbed()), "")
        << tc.key << " = " << tc.value;
    // The audit log grew: the pass that read it from its position wrote its bookmark anew.
    if (std::string_view(tc.key) == "bookmark_audit_log") {
        EXPECT_TRUE(parse_bookmark(rig.store.get_state(tc.key))) << tc.key;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, GarbageStateKey,
    ::testing::Values(
        GarbageKeyCase{"bookmark_audit_log", "yesterday", nullptr},
        GarbageKeyCase{"bookmark_audit_log", "1e400", "audit log", "position_audit_log"},
        GarbageKeyCase{"bookmark_cups_log", "\xff\xfe garbage", nullptr},
        GarbageKeyCase{"bookmark_kernel_log", "nan", nullptr},
        GarbageKeyCase{"bookmark_kernel_log", "nan", "kernel log", "position_kernel_log"},
        GarbageKeyCase{"position_audit_log", "12:34:garbage", nullptr},
        GarbageKeyCase{"position_audit_log", "", nullptr},
        GarbageKeyCase{"position_cups_log", "\n\n\n", nullptr},
        GarbageKeyCase{"position_kernel_log", "-1:-1:-1:-1", nullptr}));

// The system tools answer "done" without running, so the steps change nothing on the machine.
class QuietRunner : public ProcessRunner {
  public:
    ProcessResult run(const std::vector<std::string>& argv, const RunOptions&) override {
        ProcessResult r;
        r.status = ProcessResult::Status::Exited;
        r.exit_code = 0;
        // The baselines' probes answer as on a machine with one disk and no rules.
        if (argv.at(0) == "lsblk") r.out = "MODEL SERIAL\nDisk A\n";
        if (argv.at(0) == "auditctl") r.out = "No rules\n";
        return r;
    }
    std::optional<std::string> find_program(const std::string&) override { return std::nullopt; }
};

class ServiceStateFaults : public ::testing::Test {
  protected:
    LogCapture log;
    LogRig rig;
    QuietRunner runner;
    ServiceEnvironment env() {
        ServiceEnvironment e;
        e.runner = &runner;
        e.paths.data_dir = rig.dir.file("data");
        e.paths.vault_path = rig.dir.file("data/Vault");
        e.paths.log_dir = rig.dir.file("data/Logs");
        e.paths.db_path = rig.store.path();
        e.paths.linux_logs = rig.paths;
        e.paths.config_file = rig.dir.file("no-config");
        e.paths.cupsd_conf = rig.dir.file("no-cupsd.conf");
        e.paths.audit_rules_dir = rig.dir.file("rules.d");
        e.pass_interval = 200ms;
        return e;
    }
    std::optional<HealthRow> row(const std::string& name) {
        for (const auto& r : rig.store.get_health_checks())
            if (r.check_name == name) return r;
        return std::nullopt;
    }
};

TEST_F(ServiceStateFaults, GarbageHardwareBaselineIsReportedAsAFailureUntilRenewed) {
    for (const char* garbage : {"not json", "{\"a\": 1}", "[1, 2]", "[\"unterminated"}) {
        rig.set_state("hardware_baseline", garbage);
        VelkAuditServiceBase svc(env());
        svc.run_pass();
        const auto hw = row("Hardware: Peripheral Baseline");
        ASSERT_TRUE(hw) << garbage;
        EXPECT_EQ(hw->status, "FAIL") << garbage;
        EXPECT_TRUE(hw->details && hw->details->starts_with("Error performing check: ")) << garbage;
        EXPECT_TRUE(logged(log, "Error checking hardware baseline: ")) << garbage;
        // The pass went on: the events are stored.
        EXPECT_EQ(difference(sorted_events(rig.store.path()), undisturbed()), "") << garbage;
    }
    // The auditor's request for a new baseline replaces the garbage.
    rig.store.set_state("update_baseline_request", "true");  // as the console writes it
    VelkAuditServiceBase(env()).run_pass();
    const auto hw = row("Hardware: Peripheral Baseline");
    ASSERT_TRUE(hw);
    EXPECT_EQ(hw->status, "PASS") << hw->details.value_or("");
    EXPECT_EQ(rig.store.get_state("update_baseline_request"), "false");
}

TEST_F(ServiceStateFaults, GarbagePolicyBaselineIsLoggedAndNeverMadeAPass) {
    rig.set_state("policy_baseline", "[\"-a always,exit\", 7]");
    VelkAuditServiceBase(env()).run_pass();
    EXPECT_TRUE(logged(log, "Error checking policy baseline: "));
    const auto policy = row("Configuration: Audit Policy Baseline");
    EXPECT_FALSE(policy && policy->status == "PASS") << policy->details.value_or("");
    EXPECT_EQ(rig.store.get_state("policy_baseline"), "[\"-a always,exit\", 7]")
        << "the stored baseline is evidence: a check must not overwrite it";
}

TEST_F(ServiceStateFaults, HealthRowsWithNullsAreReadByTheServiceAndTheConsole) {
    {
        SQLite::Database db(rig.store.path(), SQLite::OPEN_READWRITE);
        db.exec("INSERT INTO system_health VALUES (NULL, NULL, NULL, NULL)");
        db.exec(
            "INSERT INTO system_health VALUES ('Vault: 2026-12-01_120000_audit.log', NULL, "
            "NULL, NULL)");
        db.exec(
            "INSERT INTO system_health VALUES ('Forwarding: Central Collector', NULL, "
            "NULL, NULL)");
        db.exec(
            "INSERT INTO system_health VALUES ('Hardware: Peripheral Baseline', 'PASS', "
            "NULL, NULL)");
    }
    ServiceEnvironment e = env();
    VelkAuditServiceBase svc(e);
    const auto expected = undisturbed();
    ASSERT_TRUE(
        run_until(svc, [&] { return sorted_events(rig.store.path()).size() >= expected.size(); }));
    EXPECT_EQ(difference(sorted_events(rig.store.path()), expected), "");
    const auto rows = rig.store.get_health_checks();
    EXPECT_GE(rows.size(), 4u);
    // The console's cards take every row, NULLs included.
    const auto cards = check_cards(rows);
    EXPECT_FALSE(cards.empty());
}

TEST_F(ServiceStateFaults, ADatabaseOfAnotherProgramKeepsItsTablesAndTakesTheEvents) {
    const std::string db_path = rig.dir.file("data/other.db");
    {
        SQLite::Database db(db_path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db.exec("CREATE TABLE customers (id INTEGER PRIMARY KEY, name TEXT)");
        db.exec("INSERT INTO customers (name) VALUES ('Ada'), ('Grace')");
        db.exec("CREATE TABLE events (id INTEGER, what TEXT)");
        db.exec("CREATE VIEW customer_names AS SELECT name FROM customers");
    }
    ServiceEnvironment e = env();
    e.paths.db_path = db_path;
    VelkAuditServiceBase svc(e);
    const auto expected = undisturbed();
    ASSERT_TRUE(run_until(svc, [&] { return sorted_events(db_path).size() >= expected.size(); }));

    EXPECT_EQ(difference(sorted_events(db_path), expected), "");
    SQLite::Database db(db_path, SQLite::OPEN_READONLY);
    EXPECT_EQ(db.execAndGet("SELECT group_concat(name) FROM customer_names").getString(),
              "Ada,Grace");
    EXPECT_EQ(db.execAndGet("SELECT count(*) FROM events").getInt(), 0);
    EXPECT_EQ(db.execAndGet("PRAGMA integrity_check").getString(), "ok");
}

// The log made unreadable in place (a directory where the file was; without root, the mode
// too), then restored: the other logs go on, and the restored one is stored once.
struct UnreadableCase {
    const char* name;
    bool needs_non_root;
    std::function<void(const std::string&)> break_it;
};

class AuditLogUnreadable : public ::testing::TestWithParam<UnreadableCase> {};

TEST_P(AuditLogUnreadable, OtherLogsGoOnAndTheLogIsStoredOnceWhenReadable) {
    const UnreadableCase& tc = GetParam();
    if (tc.needs_non_root && ::geteuid() == 0) GTEST_SKIP() << "root reads a file of any mode";
    LogCapture log;
    LogRig rig;
    const std::string content = test::read_file(rig.paths.audit_log);
    fs::remove(rig.paths.audit_log);
    tc.break_it(rig.paths.audit_log);
    LinuxEventIngestor ingestor = rig.ingestor();
    ingestor.collect_logs();
    ASSERT_EQ(ingestor.last_failures().size(), 1u) << tc.name;
    EXPECT_EQ(ingestor.last_failures().front().source, rig.paths.audit_log);
    EXPECT_TRUE(logged(log, "Error processing audit log: ")) << tc.name;
    for (const auto& e : sorted_events(rig.store.path()))
        EXPECT_NE(e.source, "LinuxAudit") << tc.name;
    EXPECT_FALSE(sorted_events(rig.store.path()).empty()) << "the CUPS and kernel passes ran";

    std::error_code ec;
    fs::permissions(rig.paths.audit_log, fs::perms::owner_all, ec);
    fs::remove_all(rig.paths.audit_log);
    rig.dir.write("audit/audit.log", content);
    ingestor.collect_logs();
    EXPECT_TRUE(ingestor.last_failures().empty()) << tc.name;
    EXPECT_EQ(difference(sorted_events(rig.store.path()), undisturbed()), "") << tc.name;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, AuditLogUnreadable,
    ::testing::Values(UnreadableCase{"directory", false,
                                     [](const std::string& p) { fs::create_directory(p); }},
                      UnreadableCase{"mode_0", true,
                                     [](const std::string& p) {
                                         std::ofstream(p) << "type=USER_LOGIN msg=audit(1.0:1):\n";
                                         fs::permissions(p, fs::perms::none);
                                     }}),
    [](const auto& info) { return std::string(info.param.name); });

// The service's directories blocked at start (a regular file where a directory must be): the
// loop runs on, logs each failure, and takes everything once the way is free, without a restart.
class ServicePathFaults : public ::testing::Test {
  protected:
    LogCapture log;
    TempDir dir;
    QuietRunner runner;
    ServiceEnvironment env(const std::string& data) {
        ServiceEnvironment e;
        e.runner = &runner;
        e.paths.data_dir = data;
        e.paths.vault_path = data + "/Vault";
        e.paths.log_dir = data + "/Logs";
        e.paths.db_path = data + "/velk_audit.db";
        e.paths.linux_logs = {dir.file("log/audit/audit.log"),
                              dir.file("log/cups/page_log"),
                              {dir.file("log/syslog")},
                              dir.file("no-kmsg"),
                              dir.file("boot_id")};
        e.paths.config_file = dir.file("no-config");
        e.paths.cupsd_conf = dir.file("no-cupsd.conf");
        e.paths.audit_rules_dir = dir.file("rules.d");
        e.pass_interval = 200ms;
        return e;
    }
    void write_logs(const std::string& audit) {
        dir.write("log/audit/audit.log", audit);
        dir.write("log/cups/page_log", test::read_file(test::fixture_path(CUPS)));
        dir.write("log/syslog", test::read_file(test::fixture_path(SYSLOG)));
    }
};

TEST_F(ServicePathFaults, DataDirectoryBlockedAtStartIsTakenWhenFree) {
    write_logs(test::read_file(test::fixture_path(AUDIT)));
    dir.write("blocked", "a file where the data directory's parent must be");
    const std::string data = dir.file("blocked/velk");
    VelkAuditServiceBase svc(env(data));
    const auto expected = undisturbed();
    bool freed = false;
    ASSERT_TRUE(run_until(svc, [&] {
        if (!freed && logged(log, "Error processing audit log: ")) {
            fs::remove(dir.file("blocked"));
            freed = true;
        }
        return freed && fs::exists(data + "/velk_audit.db") &&
               sorted_events(data + "/velk_audit.db").size() >= expected.size();
    }));
    ASSERT_TRUE(freed);
    EXPECT_TRUE(logged(log, "Failed to create data path: "));
    EXPECT_TRUE(logged(log, "Failed to initialize database: "));
    EXPECT_EQ(difference(sorted_events(data + "/velk_audit.db"), expected), "");
}

TEST_F(ServicePathFaults, VaultBlockedKeepsTheRotatedFileUntilItCanBeArchived) {
    const auto [older, newer] = split_at_event(test::fixture_lines(AUDIT));
    write_logs(newer);
    dir.write("log/audit/audit.log.1", older);
    const std::string data = dir.file("data");
    fs::create_directories(data);
    dir.write("data/Vault", "a file where the vault must be");
    VelkAuditServiceBase svc(env(data));
    const auto expected = undisturbed();
    const auto vault_rows = [&] {
        std::vector<HealthRow> out;
        try {
            for (const auto& r : Store(data + "/velk_audit.db").get_health_checks())
                if (r.check_name && r.check_name->starts_with("Vault: ")) out.push_back(r);
        } catch (const std::exception&) {
        }
        return out;
    };
    bool freed = false;
    ASSERT_TRUE(run_until(svc, [&] {
        if (!freed && logged(log, "Failed to archive rotated audit log: ")) {
            // Still in the log directory, whatever name it waits under.
            std::string kept;
            for (const auto& f : fs::directory_iterator(dir.file("log/audit")))
                if (f.path().filename() != "audit.log") kept += test::read_file(f.path());
            EXPECT_EQ(kept, older);
            fs::remove(data + "/Vault");
            fs::create_directory(data + "/Vault");
            freed = true;
        }
        return freed && !vault_rows().empty();
    }));
    ASSERT_TRUE(freed);
    EXPECT_TRUE(logged(log, "Failed to create vault path: "));
    const auto rows = vault_rows();
    ASSERT_EQ(rows.size(), 1u);
    std::vector<std::string> in_vault;
    for (const auto& f : fs::directory_iterator(data + "/Vault"))
        in_vault.push_back(f.path().filename().string());
    ASSERT_EQ(in_vault.size(), 1u);
    EXPECT_EQ(*rows[0].check_name, "Vault: " + in_vault[0]);
    EXPECT_EQ(test::read_file(data + "/Vault/" + in_vault[0]), older);
    std::vector<std::string> left;
    for (const auto& f : fs::directory_iterator(dir.file("log/audit")))
        left.push_back(f.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"audit.log"});
    EXPECT_EQ(difference(sorted_events(data + "/velk_audit.db"), expected), "");
}

// The real ingestor, and after its pass another process takes the database for `hold`: the
// vault step of the same pass meets the lock.
class LockAfterIngest : public EventIngestor {
  public:
    LockAfterIngest(std::unique_ptr<EventIngestor> real, std::string db)
        : real_(std::move(real)), db_(std::move(db)) {}
    ~LockAfterIngest() override {
        release();
        if (holder_.pid > 0) child_succeeded(holder_.pid);
    }
    void collect_logs() override {
        real_->collect_logs();
        if (++passes_ == 1) holder_ = hold_write_lock(db_, std::nullopt);
    }
    // Ends the hold (the loop's thread may be reading the store meanwhile: only the pipe's
    // end is touched).
    void release() { holder_.release(); }
    std::vector<IngestFailure> last_failures() const override { return real_->last_failures(); }
    bool stored_whole(const FileExtent& f) const override { return real_->stored_whole(f); }

  private:
    std::unique_ptr<EventIngestor> real_;
    std::string db_;
    int passes_ = 0;
    LockHolder holder_;
};

TEST_F(ServicePathFaults, DatabaseLockedWhileArchivingTheFileIsStillRecorded) {
    const auto [older, newer] = split_at_event(test::fixture_lines(AUDIT));
    write_logs(newer);
    dir.write("log/audit/audit.log.1", older);
    const std::string data = dir.file("data");
    ServiceEnvironment e = env(data);
    Store store(e.paths.db_path);
    store.init_db();
    auto ingestor =
        std::make_unique<LockAfterIngest>(make_platform_ingestor(e, store), e.paths.db_path);
    LockAfterIngest* locking = ingestor.get();
    VelkAuditServiceBase svc(e, std::move(ingestor));
    const auto vault_rows = [&] {
        std::vector<HealthRow> out;
        for (const auto& r : store.get_health_checks())
            if (r.check_name && r.check_name->starts_with("Vault: ")) out.push_back(r);
        return out;
    };
    ASSERT_TRUE(run_until(svc, [&] {
        // The lock is held until the archiving has met it and given up.
        if (!logged(log, "Failed to archive rotated audit log: ")) return false;
        locking->release();
        return !vault_rows().empty();
    }));
    EXPECT_TRUE(logged(log, "Failed to archive rotated audit log: database is locked"));
    std::vector<std::string> in_vault;
    for (const auto& f : fs::directory_iterator(data + "/Vault"))
        in_vault.push_back(f.path().filename().string());
    ASSERT_EQ(in_vault.size(), 1u);
    const auto rows = vault_rows();
    ASSERT_EQ(rows.size(), 1u) << "the archived file has no hash row";
    EXPECT_EQ(*rows[0].check_name, "Vault: " + in_vault[0]);
    EXPECT_EQ(rows[0].details, "Hash: " + sha256_file(data + "/Vault/" + in_vault[0]));
    const auto verified = verify_vault(data + "/Vault", store.get_health_checks(),
                                       store.get_state("vault_chain"), std::nullopt);
    EXPECT_TRUE(verified.ok()) << verification_lines(verified).front();
}

}  // namespace
}  // namespace velk
