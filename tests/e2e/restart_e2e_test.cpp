// SPDX-License-Identifier: Apache-2.0
// The built velk_svc stopped and killed in the middle of its first pass over a large audit log
// (a real workstation's record mix, every line its own serial and time), started again each
// time: at the end every record is stored exactly once. What a run without interruption
// stores over the same log is the reference; rows are compared by time, event id, category and
// details, so a record lost and another stored twice cannot hide each other.
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <thread>
#include <tuple>
#include <vector>

#include "audit_daemon_lock.h"
#include "audit_log_generator.h"
#include "e2e_rig.h"

namespace velk {
namespace {

using namespace std::chrono;
namespace fs = std::filesystem;
using test::E2eRoot;
using test::read_file;

using RowKey = std::tuple<std::string, std::string, std::string, std::string>;

// Read and write, never create: a run killed inside a chunk leaves a hot journal, which only a
// connection that may write rolls back (a read-only one fails, as the next collector would not).
const int READ_AFTER_KILL = SQLite::OPEN_READWRITE;

std::optional<std::string> state(const std::string& db, const char* key) {
    try {
        SQLite::Database d(db, READ_AFTER_KILL, 5000);
        SQLite::Statement st(d, "SELECT value FROM service_state WHERE key = ?");
        st.bind(1, key);
        if (st.executeStep()) return st.getColumn(0).getString();
    } catch (const std::exception&) {
        // not created yet
    }
    return std::nullopt;
}

long long stored_events(const std::string& db) {
    try {
        SQLite::Database d(db, READ_AFTER_KILL, 5000);
        return d.execAndGet("SELECT count(*) FROM audit_events WHERE source = 'LinuxAudit'")
            .getInt64();
    } catch (const std::exception&) {
        return 0;  // not created yet
    }
}

// The offset the stored audit-log position has reached.
long long stored_offset(const std::string& db) {
    const auto p = state(db, "position_audit_log");
    if (!p) return 0;
    const auto at = p->find("offset=");
    return at == std::string::npos ? 0 : std::atoll(p->c_str() + at + 7);
}

// Waits until the whole log is stored (its position at the file's end).
bool wait_first_pass(const std::string& db, long long size, seconds limit) {
    const auto until = steady_clock::now() + limit;
    while (steady_clock::now() < until) {
        if (stored_offset(db) == size) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

std::map<RowKey, int> rows_of(const std::string& db) {
    SQLite::Database d(db, READ_AFTER_KILL, 5000);
    SQLite::Statement st(d,
                         "SELECT timestamp, event_id, category, details FROM audit_events "
                         "WHERE source = 'LinuxAudit'");
    std::map<RowKey, int> out;
    while (st.executeStep())
        ++out[{st.getColumn(0).getString(), st.getColumn(1).getString(),
               st.getColumn(2).getString(), st.getColumn(3).getString()}];
    return out;
}

// What differs between two stores, a few rows of it.
std::string difference(const std::map<RowKey, int>& want, const std::map<RowKey, int>& got) {
    std::string out;
    int shown = 0;
    auto show = [&](const RowKey& k, int w, int g) {
        if (++shown > 8) return;
        out += "  " + std::get<0>(k) + " [" + std::get<1>(k) + "] " + std::get<3>(k) +
               ": expected " + std::to_string(w) + ", stored " + std::to_string(g) + "\n";
    };
    for (const auto& [k, n] : want) {
        const auto it = got.find(k);
        const int g = it == got.end() ? 0 : it->second;
        if (g != n) show(k, n, g);
    }
    for (const auto& [k, n] : got)
        if (!want.count(k)) show(k, 0, n);
    return out;
}

TEST(RestartEndToEnd, KilledAndStoppedMidFirstPassEveryRecordStoredOnce) {
    if (auto why = test::e2e_unavailable({})) GTEST_SKIP() << *why;
    // velk_svc sets the vault's audit rule at start-up: one such test at a time.
    const test::AuditDaemonLock one_daemon;

    // A first pass of several seconds: the kills below land inside it.
    const std::uint64_t lines = std::getenv("VELK_RESTART_LINES")
                                    ? std::stoull(std::getenv("VELK_RESTART_LINES"))
                                    : 1500000;
    E2eRoot reference, killed;
    const auto gen = test::append_audit_log(reference.audit_log(), lines, 1765000000.0, 11);
    // The same file for both (velk_svc only reads it).
    fs::remove(killed.audit_log());
    fs::create_hard_link(reference.audit_log(), killed.audit_log());
    const auto size = static_cast<long long>(fs::file_size(killed.audit_log()));

    // The reference: one run, left alone until the log is stored whole. Its commits (the stored
    // position moving) give this machine's pace: the time to the first commit and between two.
    const auto ref_started = steady_clock::now();
    const pid_t ref = reference.start_svc(reference.dir().file("svc.txt"));
    ASSERT_GT(ref, 0);
    std::vector<double> commits_ms;
    bool ref_done = false;
    for (long long seen = 0; steady_clock::now() < ref_started + 300s;) {
        const long long at = stored_offset(reference.db());
        if (at != seen) {
            commits_ms.push_back(
                duration<double, std::milli>(steady_clock::now() - ref_started).count());
            seen = at;
        }
        if ((ref_done = at == size)) break;
        std::this_thread::sleep_for(5ms);
    }
    const double ref_seconds = duration<double>(steady_clock::now() - ref_started).count();
    ::kill(ref, SIGTERM);
    EXPECT_EQ(test::wait_status(ref), 0) << read_file(reference.dir().file("svc.txt"));
    ASSERT_TRUE(ref_done) << read_file(reference.data() + "/Logs/velk_svc.log");
    const auto want = rows_of(reference.db());
    long long want_total = 0;
    for (const auto& [k, n] : want) want_total += n;
    ASSERT_EQ(want_total, static_cast<long long>(gen.kept_records));
    ASSERT_GE(commits_ms.size(), 8u) << "the first pass took too few chunks to kill it in between";
    std::vector<double> gaps;
    for (std::size_t i = 1; i < commits_ms.size(); ++i)
        gaps.push_back(commits_ms[i] - commits_ms[i - 1]);
    std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
    const double chunk_ms = gaps[gaps.size() / 2];
    const double first_commit_ms = commits_ms.front();

    // Kills until three quarters of the records are stored, each run started where the last
    // left off. Every fourth run dies before its first commit (start-up or the first chunk);
    // the others a random moment after their first commit, while the next chunk is read or
    // written. What ends a run is what it has stored: a run that commits where it should have
    // died is killed at once, one that commits a second time too, so a machine of any speed
    // kills inside the pass and no run takes more than two chunks.
    const std::string out = killed.dir().file("svc.txt");
    std::mt19937 rng(std::random_device{}());
    const long long kill_until = want_total * 3 / 4;
    std::string kills;
    long long last = 0;
    int moved = 0, killed_runs = 0;
    for (int i = 0; i < 20 && last < kill_until; ++i) {
        const auto started = steady_clock::now();
        const auto after = [&](double ms) {
            return steady_clock::now() + milliseconds(static_cast<long long>(ms));
        };
        const bool before_commit = i % 4 == 3;
        std::optional<steady_clock::time_point> kill_at;
        if (before_commit)
            kill_at =
                after(std::uniform_real_distribution<double>(0.2, 0.9)(rng) * first_commit_ms);
        const long long offset_before = stored_offset(killed.db());
        const pid_t pid = killed.start_svc(out);
        ASSERT_GT(pid, 0);
        // A run that never commits is stopped long after the reference's pace.
        const auto give_up = started + 60s;
        std::optional<long long> first_commit;
        for (auto now = steady_clock::now(); now < give_up && !(kill_at && now >= *kill_at);
             now = steady_clock::now()) {
            const long long at = stored_offset(killed.db());
            if (at != offset_before) {
                if (before_commit || (first_commit && at != *first_commit)) break;
                if (!first_commit) {
                    first_commit = at;
                    kill_at = after(std::uniform_real_distribution<double>(0, 0.9)(rng) * chunk_ms);
                }
            }
            std::this_thread::sleep_for(2ms);
        }
        ::kill(pid, SIGKILL);
        ASSERT_EQ(test::wait_status(pid), 128 + SIGKILL) << read_file(out);
        ++killed_runs;
        const long long now = stored_events(killed.db());
        EXPECT_GE(now, last) << "a killed run took back stored events";
        moved += now > last;
        last = now;
        kills += " " + std::to_string(now);
    }
    // Every kill came before the pass's end, and the pass moved on across them.
    EXPECT_LT(stored_offset(killed.db()), size) << "the first pass ended before the last kill";
    EXPECT_GE(killed_runs, 8) << "stored after each kill:" << kills;
    EXPECT_GE(moved, 5) << "stored after each kill:" << kills;

    // SIGTERM in the middle of what is left: the collector ends its pass and exits with 0.
    {
        const pid_t pid = killed.start_svc(out);
        ASSERT_GT(pid, 0);
        const auto until = steady_clock::now() + 30s;
        while (stored_events(killed.db()) == last && steady_clock::now() < until)
            std::this_thread::sleep_for(20ms);
        const long long at_stop = stored_events(killed.db());
        EXPECT_LT(at_stop, want_total) << "the pass ended before the SIGTERM";
        ::kill(pid, SIGTERM);
        EXPECT_EQ(test::wait_status(pid), 0) << read_file(out);
        kills += " | SIGTERM at " + std::to_string(at_stop) + ", after it " +
                 std::to_string(stored_events(killed.db()));
    }
    // Started once more, it takes whatever is left and nothing twice.
    const pid_t pid = killed.start_svc(out);
    ASSERT_GT(pid, 0);
    const bool done = wait_first_pass(killed.db(), size, 300s);
    std::this_thread::sleep_for(6s);  // one more pass: the end of the log adds nothing
    ::kill(pid, SIGTERM);
    EXPECT_EQ(test::wait_status(pid), 0) << read_file(out);
    test::remove_vault_rule();
    const std::string log = read_file(killed.data() + "/Logs/velk_svc.log");
    ASSERT_TRUE(done) << log;

    const auto got = rows_of(killed.db());
    long long got_total = 0;
    for (const auto& [k, n] : got) got_total += n;
    EXPECT_EQ(got_total, want_total);
    EXPECT_TRUE(got == want) << difference(want, got);
    EXPECT_EQ(state(killed.db(), "bookmark_audit_log"),
              state(reference.db(), "bookmark_audit_log"));
    EXPECT_NE(log.find(" INFO Service stop requested.\n"), std::string::npos) << log;
    std::cout << "[ figures  ] " << gen.lines << " lines, " << gen.kept_records
              << " stored records; uninterrupted first pass " << ref_seconds << " s ("
              << commits_ms.size() << " commits, " << chunk_ms
              << " ms apart); stored after each kill:" << kills << "\n";
}

}  // namespace
}  // namespace velk
