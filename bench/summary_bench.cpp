// SPDX-License-Identifier: Apache-2.0
// The summary of a scope: one pass over a busy week's store (and the counts of the week before),
// as the "Summary" tab and the report's first section compute it.
//
//   summary_bench [--events N] [--db PATH]
//
// Builds a database shaped like a workstation's logs (N events in the previous week, default
// 1,000,000, plus a fifth as many in the week before), unless PATH already holds that many, then
// prints the summary's wall and CPU time and the peak memory, and its first figures.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "platform/accounts.h"
#include "velk_db.h"
#include "velk_utils.h"
#include "view_helpers.h"
#include "views/summary/summary_builder.h"

namespace {

using namespace velk;
using Seconds = std::chrono::duration<double>;

struct Kind {
    const char* event_id;
    const char* category;
    const char* details;  // %s is the user
    int weight;
};

// The mix of a Linux workstation's audit, page and kernel logs.
const Kind KINDS[] = {
    {"4663", "File Access", "Syscall: 257 | Exe: /usr/bin/cat | User: %s | Object: /etc/hosts", 30},
    {"4663", "File Access",
     "Syscall: 257 | Exe: /usr/bin/cat | User: %s | Object: /etc/shadow | "
     "Outcome: Failure",
     2},
    {"4688", "Process Execution", "User: %s | Exe: /usr/bin/ls", 12},
    {"4688", "Process Execution",
     "User: %s | Exe: /usr/bin/sudo | RunAs: root | Command: /usr/bin/apt update", 3},
    {"0", "CRED_ACQ", "User: %s | Exe: /usr/sbin/cron", 8},
    {"4624", "Logon Success", "User: %s | Exe: /usr/sbin/sshd", 6},
    {"4625", "Logon Failed", "User: %s | Exe: /usr/sbin/sshd | Outcome: Failure", 2},
    {"4647", "Logoff", "User: %s | Exe: /usr/sbin/sshd", 5},
    {"307", "Printing",
     "Doc: report.pdf | User: %s | Printer: office | Action: Printed | Job: 4 | Pages: 3", 1},
    {"2003", "USB/Driver", "Device: USB Mass Storage | InstanceID: 1-1 | Raw: usb-storage", 1},
    {"4720", "User Mgmt", "User: %s | Exe: /usr/sbin/useradd", 1},
};
const char* USERS[] = {"alice", "bob", "carol", "dave", "root", "root", "daemon", "lp"};

std::string key_of(std::size_t events) { return "summary week " + std::to_string(events); }

void generate(const std::string& db_path, std::size_t events, const ScopeWindow& week) {
    const auto t0 = std::chrono::steady_clock::now();
    std::filesystem::remove(db_path);
    Store store(db_path);
    store.init_db();
    std::mt19937_64 rng(20261207);
    int total = 0;
    for (const auto& k : KINDS) total += k.weight;
    auto batch = store.begin_batch();
    char details[256];
    for (int part = 0; part < 2; ++part) {
        const std::size_t n = part == 0 ? events / 5 : events;
        const LocalDateTime start = part == 0 ? week.start - std::chrono::days{7} : week.start;
        for (std::size_t i = 0; i < n; ++i) {
            int w = static_cast<int>(rng() % static_cast<unsigned>(total));
            const Kind* k = KINDS;
            while (w >= k->weight) w -= k++->weight;
            std::snprintf(details, sizeof details, k->details, USERS[rng() % std::size(USERS)]);
            EventRecord r;
            r.event_id = k->event_id;
            // A working week: most events in the day's working hours, fewer at night and on
            // the weekend.
            const auto day = static_cast<long long>(i * 7 / n);
            const bool weekend = day >= 5;
            const long long hour = (rng() % 10 < (weekend ? 3u : 8u))
                                       ? 8 + static_cast<long long>(rng() % 10)
                                       : static_cast<long long>(rng() % 24);
            r.timestamp =
                format_timestamp(start + std::chrono::days{day} + std::chrono::hours{hour} +
                                 std::chrono::seconds{static_cast<long long>(rng() % 3600)});
            r.source = "LinuxAudit";
            r.category = k->category;
            r.details = details;
            r.hash = "";
            batch.add(r);
        }
    }
    batch.commit("bench_generated", key_of(events));
    std::printf("generated %zu events in the scope (+%zu before it) in %.1f s: %s\n", events,
                events / 5, Seconds(std::chrono::steady_clock::now() - t0).count(),
                db_path.c_str());
}

double cpu_seconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t events = 1000000;
    std::string db = (std::filesystem::temp_directory_path() / "velk_summary_bench.db").string();
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--events") && i + 1 < argc)
            events = std::strtoull(argv[++i], nullptr, 10);
        else if (!std::strcmp(argv[i], "--db") && i + 1 < argc)
            db = argv[++i];
        else {
            std::fprintf(stderr, "usage: summary_bench [--events N] [--db PATH]\n");
            return 2;
        }
    }
    const ScopeWindow week = scope_window(SCOPE_PREVIOUS_WEEK, std::nullopt);
    bool have = false;
    if (std::filesystem::exists(db)) {
        try {
            have = Store(db).get_state("bench_generated") == key_of(events);
        } catch (...) {
        }
    }
    if (!have) generate(db, events, week);

    SummaryOptions options;
    options.is_system_account = [](const std::string& name) {
        return is_system_account(name, Platform::Linux, system_accounts());
    };
    for (int run = 1; run <= 3; ++run) {
        const double cpu0 = cpu_seconds();
        const auto t0 = std::chrono::steady_clock::now();
        const ScopeSummary s = load_summary(db, week, options);
        const double wall = Seconds(std::chrono::steady_clock::now() - t0).count();
        rusage ru{};
        getrusage(RUSAGE_SELF, &ru);
        std::printf(
            "run %d: summary of %lld events (and %lld before): %.3f s wall, %.3f s CPU, "
            "peak %ld MiB; %zu people, %lld failed logons\n",
            run, static_cast<long long>(s.events),
            static_cast<long long>(s.previous_events.value_or(0)), wall, cpu_seconds() - cpu0,
            ru.ru_maxrss / 1024, s.people.size(), static_cast<long long>(s.categories[1].total));
    }
    return 0;
}
