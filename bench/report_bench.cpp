// SPDX-License-Identifier: Apache-2.0
// Audit report: a scope of many events gathered and built into the HTML document, with the
// time and peak memory; with --pdf the report is made into a PDF as the console makes it (the
// document streamed into parts, the parts converted side by side by the real Chromium, joined
// and numbered), timed by stage, with the PDF's pages and size.
//
//   report_bench [--events N] [--db PATH] [--pdf [--rows-per-part N] [--jobs N]]
//
// Builds a database of a busy workstation (N events in the previous week, default 100,000, of
// which some print and media events, plus health rows and a vault of rotated files).
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "platform/accounts.h"
#include "platform/process.h"
#include "velk_db.h"
#include "velk_utils.h"
#include "view_helpers.h"
#include "views/report/report_document.h"
#include "views/report/report_gather.h"
#include "views/report/report_output.h"
#include "views/report/report_pdf.h"

namespace {

using namespace velk;
using Seconds = std::chrono::duration<double>;

struct Kind {
    const char* event_id;
    const char* category;
    const char* details;  // %s is the user
    int weight;
};

const Kind KINDS[] = {
    {"4663", "File Access", "Syscall: 257 | Exe: /usr/bin/cat | User: %s", 40},
    {"4688", "Process Execution", "User: %s | Exe: /usr/bin/ls", 15},
    {"0", "CRED_ACQ", "User: %s | Exe: /usr/sbin/cron", 8},
    {"4624", "Logon Success", "User: %s | Exe: /usr/sbin/sshd", 8},
    {"4625", "Logon Failed", "User: %s | Exe: /usr/sbin/sshd | Outcome: Failure", 3},
    {"4647", "Logoff", "User: %s | Exe: /usr/sbin/sshd", 8},
    {"307", "Printing",
     "Doc: Quarterly <report> & notes | User: %s | Printer: office | Action: Printed", 2},
    {"2003", "USB/Driver",
     "Device: USB Mass Storage | InstanceID: 1-1 | Raw: ws01 kernel: usb-storage 1-1:1.0: USB "
     "Mass Storage device detected",
     2},
};
const char* USERS[] = {"alice", "bob", "carol", "root", "daemon", "www-data", "lp"};

// ru_maxrss is the peak resident set in KiB on Linux. With RUSAGE_CHILDREN it is the peak of the
// largest waited-for child, not a sum, which is why main labels it the largest converter.
long peak_rss_kib(int who = RUSAGE_SELF) {
    rusage ru{};
    getrusage(who, &ru);
    return ru.ru_maxrss;
}

// Starts from an empty database and writes the events spread evenly over the previous week in one
// batch. It then adds seven vault files, each with an ARCHIVED health row, and two more health
// rows.
void generate(const std::string& db_path, const std::string& vault, std::size_t events) {
    const auto t0 = std::chrono::steady_clock::now();
    // Removing the old file first keeps events from an earlier run from adding to this run's
    // count. A missing file just makes remove return false.
    std::filesystem::remove(db_path);
    Store store(db_path);
    store.init_db();
    const ScopeWindow w = scope_window(SCOPE_PREVIOUS_WEEK, std::nullopt);
    // The fixed seed makes every run with the same --events build the same database.
    std::mt19937_64 rng(20250305);
    int total = 0;
    // The weights sum to 86, so each draw below falls in [0, 86).
    for (const auto& k : KINDS) total += k.weight;
    const auto span = std::chrono::duration_cast<std::chrono::seconds>(w.end - w.start);
    auto batch = store.begin_batch();
    char details[512];
    for (std::size_t i = 0; i < events; ++i) {
        // Walks the kinds, subtracting weights until the pick is below the current weight. For
        // example, a pick of 57 becomes 17 after File Access and 2 after Process Execution, then
        // stops at CRED_ACQ, whose weight is 8.
        int pick = static_cast<int>(rng() % static_cast<unsigned>(total));
        const Kind* k = KINDS;
        while (pick >= k->weight) pick -= k++->weight;
        // The user is drawn independently of the kind, so any kind's details can name any of the
        // seven users.
        std::snprintf(details, sizeof details, k->details, USERS[rng() % std::size(USERS)]);
        EventRecord r;
        r.event_id = k->event_id;
        // Multiplying before dividing spaces the events evenly from the window start. Over a week
        // of 604,800 s with 100,000 events, event 50,000 lands 302,400 s in, halfway through.
        r.timestamp =
            format_timestamp(w.start + std::chrono::seconds{static_cast<long long>(
                                           i * static_cast<std::size_t>(span.count()) / events)});
        r.source = "LinuxAudit";
        r.category = k->category;
        r.details = details;
        r.hash = "";
        batch.add(r);
    }
    // All rows go in as one commit, with the event count recorded under the key bench_generated.
    batch.commit("bench_generated", std::to_string(events));
    std::filesystem::create_directories(vault);
    // One entry per day of the week, counted from the window start.
    for (int d = 0; d < 7; ++d) {
        const Date day = date_of(w.start + std::chrono::days{d});
        std::string name = format_date(day) + "_020000_audit.log";
        // Dashes in the formatted date are stripped, so the file name holds only the date's digits
        // before _020000_audit.log.
        name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
        // The stream is a temporary, so the file is written and closed by the end of this
        // statement.
        std::ofstream(std::filesystem::path(vault) / name) << "log";
        // Each vault file gets a health row named after it, so seven rows in all.
        store.update_health_check(
            "Vault: " + name, "ARCHIVED",
            "Hash: 9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08");
    }
    store.update_health_check("Storage: Vault Capacity", "PASS", "Free space: 41.2 GB");
    store.update_health_check("System Integrity: Time Sync", "WARNING", "offset 2.1 s");
    std::printf("generated %zu events in the previous week in %.1f s: %s\n", events,
                Seconds(std::chrono::steady_clock::now() - t0).count(), db_path.c_str());
}

}  // namespace

// Parses the flags, builds the database, then times the gather. After that it either streams the
// report to a PDF or builds the HTML document in memory, printing one summary line.
int main(int argc, char** argv) {
    std::size_t events = 100000;
    std::string db = (std::filesystem::temp_directory_path() / "velk_report_bench.db").string();
    bool pdf = false;
    ReportPdfSettings settings;
    // A flag that is unknown, or a value flag given as the last argument, prints the usage line
    // and exits with 2.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--events" && i + 1 < argc) {
            // A value that is not a number parses as 0. Zero events still builds the vault and
            // health rows.
            events = std::strtoul(argv[++i], nullptr, 10);
        } else if (a == "--db" && i + 1 < argc) {
            db = argv[++i];
        } else if (a == "--pdf") {
            pdf = true;
        } else if (a == "--rows-per-part" && i + 1 < argc) {
            settings.rows_per_part = std::strtoul(argv[++i], nullptr, 10);
        } else if (a == "--jobs" && i + 1 < argc) {
            settings.jobs = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
        } else {
            std::fprintf(stderr,
                         "usage: report_bench [--events N] [--db PATH] [--pdf [--rows-per-part N] "
                         "[--jobs N]]\n");
            return 2;
        }
    }
    const std::string vault = db + ".vault";
    generate(db, vault, events);

    // The timer starts only after generation, so the gather time covers reading the health rows
    // and gathering, never the database build.
    const auto t0 = std::chrono::steady_clock::now();
    ReportSources sources;
    sources.db_path = db;
    sources.vault_path = vault;
    sources.platform = Platform::Linux;
    // The lambda ties the gather to this machine's account list, so which users count as system
    // accounts can differ between machines.
    sources.is_system_account = [](const std::string& u) {
        return is_system_account(u, Platform::Linux, system_accounts());
    };
    ReportInputs inputs;
    inputs.auditor_name = "bench";
    inputs.window = scope_window(SCOPE_PREVIOUS_WEEK, std::nullopt);
    const auto health = Store(db).get_health_checks();
    const ReportData data =
        gather_report(sources, inputs, health, report_accounts(Platform::Linux, system_accounts()));
    const auto t1 = std::chrono::steady_clock::now();
    if (pdf) {
        // As the console makes it: the document is never held whole.
        auto& runner = system_process_runner();
        const auto converter = get_pdf_generator(Platform::Linux, runner);
        // A missing browser is reported but exits with 0, so the benchmark still counts as run.
        if (!converter) {
            std::printf("pdf: no Chromium-family browser on the search path\n");
            return 0;
        }
        const std::string temp = write_report_temp_file("/tmp", std::string());
        const std::string out = db + ".pdf";
        std::error_code ec;
        // A PDF left over from an earlier run is removed so its size can't be reported for this
        // run. The error code keeps a missing file from throwing.
        std::filesystem::remove(out, ec);
        auto last = std::chrono::steady_clock::now();
        // Prints each stage with the time since the previous print. Per-part Converted updates are
        // dropped except the last: with 12 parts, only the update with part 12 is printed.
        const ReportProgressFn progress = [&](const ReportProgress& p) {
            const auto now = std::chrono::steady_clock::now();
            if (p.stage != ReportProgress::Stage::Converted || p.part == p.parts) {
                std::printf("  %s (+%.1f s, peak memory so far %.0f MiB)\n",
                            progress_text(p).c_str(), Seconds(now - last).count(),
                            peak_rss_kib() / 1024.0);
                last = now;
            }
        };
        const ReportPdfResult r = make_report_pdf(data, runner, *converter, temp, out, "/tmp",
                                                  running_as_root(), settings, nullptr, progress);
        const auto t2 = std::chrono::steady_clock::now();
        // The temp file's size is read after the conversion, as the size of the HTML that went
        // into the PDF.
        const auto html_size = std::filesystem::file_size(temp, ec);
        std::filesystem::remove(temp, ec);
        const auto size = std::filesystem::file_size(out, ec);
        // A jobs setting of 0 is reported as the hardware thread count. A failed size read of the
        // PDF prints 0 MiB, and an error from the PDF stage is appended to the line.
        std::printf(
            "pdf: storyline %zu rows (%zu table rows) | gather %.2f s, to PDF %.1f s, total %.1f s | "
            "%zu parts of %zu rows, %u at a time | %zu pages, %.1f MiB of PDF, %.1f MiB of HTML | "
            "peak memory %.0f MiB (largest converter %.0f MiB)%s%s\n",
            data.storyline.size(), report_row_count(data), Seconds(t1 - t0).count(),
            Seconds(t2 - t1).count(), Seconds(t2 - t0).count(), r.parts, settings.rows_per_part,
            settings.jobs ? settings.jobs : std::thread::hardware_concurrency(), r.pages,
            ec ? 0.0 : size / 1048576.0, html_size / 1048576.0, peak_rss_kib() / 1024.0,
            peak_rss_kib(RUSAGE_CHILDREN) / 1024.0, r.error ? ", failed: " : "",
            r.error ? r.error->c_str() : "");
        // The exit status is 1 only when the PDF stage reports an error.
        return r.error ? 1 : 0;
    }
    // Without --pdf the whole HTML is held in one string, so the peak memory printed includes the
    // complete document.
    const std::string html = build_report_html(data);
    const auto t2 = std::chrono::steady_clock::now();
    std::printf(
        "report: storyline %zu rows, printing %zu, media %zu, vault files %zu, accounts %zu | "
        "gather %.2f s, document %.2f s, total %.2f s | %.1f MiB of HTML | peak memory %.0f MiB\n",
        data.storyline.size(), data.printing.size(), data.media.size(), data.vault_files.size(),
        data.accounts.size(), Seconds(t1 - t0).count(), Seconds(t2 - t1).count(),
        Seconds(t2 - t0).count(), html.size() / 1048576.0, peak_rss_kib() / 1024.0);
    return 0;
}
