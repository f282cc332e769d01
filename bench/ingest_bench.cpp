// SPDX-License-Identifier: Apache-2.0
// Ingestion cost on a generated audit log of a million lines: the first pass (and the same on
// one thread, and against `ausearch --raw --input` over the file), a pass after 1,000 appended
// lines, a pass after a restart, and peak memory; and how long a console write waits for the
// database while the first pass runs (the write lock held by one chunk).
#include <SQLiteCpp/SQLiteCpp.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "audit_log_generator.h"
#include "ingest/linux_ingestor.h"

namespace {

using Steady = std::chrono::steady_clock;

double ms_since(Steady::time_point t) {
    return std::chrono::duration<double, std::milli>(Steady::now() - t).count();
}

long peak_kib() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

// CPU time of this thread: the figure that a machine busy with other work leaves comparable.
double thread_cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Wall time of `ausearch --raw --input log` with its output thrown away; none where it cannot
// be run.
std::optional<double> ausearch_ms(const std::string& log) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string prog = "ausearch", raw = "--raw", input = "--input", file = log;
    char* argv[] = {prog.data(), raw.data(), input.data(), file.data(), nullptr};
    const auto t = Steady::now();
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, "ausearch", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return std::nullopt;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return ms_since(t);
}

long long rows(const std::string& db) {
    SQLite::Database d(db, SQLite::OPEN_READONLY);
    return d.execAndGet("SELECT count(*) FROM audit_events").getInt64();
}

}  // namespace

int main(int argc, char** argv) {
    using namespace velk;
    const std::uint64_t lines = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
    char tmpl[] = "/tmp/velk-ingest-bench-XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    const std::filesystem::path dir(tmpl);
    const std::string log = (dir / "audit.log").string(), db = (dir / "velk_audit.db").string();

    const auto gen = test::append_audit_log(log, lines, 1741770000.0);
    std::printf("generated: %llu lines, %.1f MiB, %llu records of stored types\n",
                static_cast<unsigned long long>(gen.lines),
                std::filesystem::file_size(log) / 1048576.0,
                static_cast<unsigned long long>(gen.kept_records));
    const long before = peak_kib();

    Store store(db);
    store.init_db();
    LinuxLogPaths paths{log,
                        (dir / "no_page_log").string(),
                        {(dir / "no_syslog").string()},
                        (dir / "no_kmsg").string()};
    LinuxEventIngestor ingestor(store, paths);

    // A console stand-in writes one state key every 20 ms, as the console's writes do, each
    // on its own connection with the 5-second wait; its longest write is the longest time
    // the ingestor kept it out.
    auto t = Steady::now();
    const double cpu_before = thread_cpu_ms();
    ingestor.collect_logs();
    const double first = ms_since(t);
    const double first_cpu = thread_cpu_ms() - cpu_before;
    const long long stored = rows(db);
    std::printf("first pass:        %8.1f ms  (%lld events; target <= 2000 ms)\n", first, stored);
    std::printf("database:          %8.1f MiB after the first pass\n",
                std::filesystem::file_size(db) / 1048576.0);
    {
        SQLite::Database d(db, SQLite::OPEN_READONLY);
        SQLite::Statement st(d, "SELECT count(*), total(length(raw)) FROM audit_event_raw_block");
        st.executeStep();
        std::printf("raw texts:         %8.1f MiB in %lld blocks (the log: %.1f MiB)\n",
                    st.getColumn(1).getDouble() / 1048576.0,
                    static_cast<long long>(st.getColumn(0).getInt64()),
                    std::filesystem::file_size(log) / 1048576.0);
    }
    std::printf("first pass cpu:    %8.1f ms  (the ingesting thread)\n", first_cpu);
    std::printf("longest chunk:     %8.1f ms  of write lock, %zu chunks (target <= 250 ms)\n",
                ingestor.longest_chunk_write().count() / 1000.0, ingestor.chunks_written());
    // The same first pass reading and storing on one thread, and the audit tools' own reading
    // of the file, each right after the other.
    const std::string db1 = (dir / "one_thread.db").string();
    Store store1(db1);
    store1.init_db();
    LinuxEventIngestor one_thread(store1, paths);
    ChunkLimits one_thread_limits;
    one_thread_limits.pipelined = false;
    one_thread.set_chunk_limits(one_thread_limits);
    t = Steady::now();
    one_thread.collect_logs();
    const double first_one_thread = ms_since(t);
    std::printf("one thread:        %8.1f ms  first pass; longest chunk %.1f ms, %zu chunks\n",
                first_one_thread, one_thread.longest_chunk_write().count() / 1000.0,
                one_thread.chunks_written());
    std::filesystem::remove(db1);
    if (const auto search = ausearch_ms(log))
        std::printf(
            "ausearch --raw:    %8.1f ms  (first pass %.2f x, one thread %.2f x; "
            "target <= 1.5 x)\n",
            *search, first / *search, first_one_thread / *search);
    else
        std::printf("ausearch --raw:    not run (ausearch --raw --input cannot be run here)\n");

    const auto more = test::append_audit_log(log, 1000, gen.last_time + 1, 2);
    t = Steady::now();
    ingestor.collect_logs();
    const double append = ms_since(t);
    std::printf("1,000 appended:    %8.1f ms  (%lld new events; target <= 30 ms)\n", append,
                rows(db) - stored);

    t = Steady::now();
    ingestor.collect_logs();
    std::printf("idle pass:         %8.1f ms\n", ms_since(t));

    LinuxEventIngestor restarted(store, paths);
    t = Steady::now();
    restarted.collect_logs();
    std::printf("after a restart:   %8.1f ms  (from the stored position, nothing new)\n",
                ms_since(t));

    std::printf("peak memory:       %8.1f MiB (%.1f MiB before ingesting; target <= 64 MiB)\n",
                peak_kib() / 1024.0, before / 1024.0);

    // The first pass again into a second database while a console stand-in writes one state
    // key every 20 ms, each on its own connection with the 5-second wait: its longest write is
    // the longest the ingestor kept it out (beside what such a write costs alone).
    const std::string db2 = (dir / "console_probe.db").string();
    Store store2(db2);
    store2.init_db();
    double alone_ms = 0;
    for (int i = 0; i < 25; ++i) {
        const auto w = Steady::now();
        store2.set_state("bench_console_write", std::to_string(i));
        alone_ms = std::max(alone_ms, ms_since(w));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::atomic<bool> ingesting{true};
    double longest_console_ms = 0;
    int console_writes = 0, console_failures = 0;
    std::thread console([&] {
        while (ingesting.load()) {
            const auto w = Steady::now();
            try {
                store2.set_state("bench_console_write", std::to_string(console_writes));
            } catch (const std::exception& e) {
                ++console_failures;
                std::printf("console write failed: %s\n", e.what());
            }
            longest_console_ms = std::max(longest_console_ms, ms_since(w));
            ++console_writes;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    LinuxEventIngestor probed(store2, paths);
    t = Steady::now();
    probed.collect_logs();
    const double probed_ms = ms_since(t);
    ingesting = false;
    console.join();
    std::printf(
        "with the console:  %8.1f ms  first pass; console writes: longest %.1f ms of %d, "
        "%d failed (%.1f ms alone); longest chunk %.1f ms\n",
        probed_ms, longest_console_ms, console_writes, console_failures, alone_ms,
        probed.longest_chunk_write().count() / 1000.0);
    const bool ok = rows(db) == static_cast<long long>(gen.kept_records + more.kept_records);
    std::filesystem::remove_all(dir);
    if (!ok) std::printf("stored events do not match the generated records\n");
    return ok ? 0 : 1;
}
