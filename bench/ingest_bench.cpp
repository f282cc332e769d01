// Ingestion cost on a generated audit log of a million lines: the first pass, a pass after
// 1,000 appended lines, a pass after a restart, and peak memory; and how long a console write
// waits for the database while the first pass runs (the write lock held by one chunk).
#include <SQLiteCpp/SQLiteCpp.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

    const auto gen = bench::append_audit_log(log, lines, 1741770000.0);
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
    std::atomic<bool> ingesting{true};
    double longest_console_ms = 0;
    int console_writes = 0;
    std::thread console([&] {
        const Store console_store(db);
        while (ingesting.load()) {
            const auto w = Steady::now();
            try {
                console_store.set_state("bench_console_write", std::to_string(console_writes));
            } catch (const std::exception& e) {
                std::printf("console write failed: %s\n", e.what());
            }
            longest_console_ms = std::max(longest_console_ms, ms_since(w));
            ++console_writes;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });

    auto t = Steady::now();
    ingestor.collect_logs();
    const double first = ms_since(t);
    ingesting = false;
    console.join();
    const long long stored = rows(db);
    std::printf("first pass:        %8.1f ms  (%lld events; target <= 2000 ms)\n", first, stored);
    std::printf("longest chunk:     %8.1f ms  of write lock (target <= 250 ms)\n",
                ingestor.longest_chunk_write().count() / 1000.0);
    std::printf("console writes:    %8.1f ms  longest of %d made during the first pass\n",
                longest_console_ms, console_writes);

    const auto more = bench::append_audit_log(log, 1000, gen.last_time + 1, 2);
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
    const bool ok = rows(db) == static_cast<long long>(gen.kept_records + more.kept_records);
    std::filesystem::remove_all(dir);
    if (!ok) std::printf("stored events do not match the generated records\n");
    return ok ? 0 : 1;
}
