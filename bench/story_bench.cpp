// Storyline load: a scope of many events from the query to the first page, with the box
// "Show System/Service Activity" ticked and unticked, and the peak memory of each load.
//
//   story_bench [--events N] [--no-folding] [--db PATH]
//
// Builds a database of a busy workstation (N events in the previous week, default 1,000,000,
// plus a week of earlier events outside the scope; with --no-folding every event becomes an
// entry of its own, the worst case for memory), then measures each load in a fresh child
// process so that every peak is its own.
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/accounts.h"
#include "platform/process.h"
#include "velk_db.h"
#include "velk_utils.h"
#include "view_helpers.h"
#include "views/story_builder.h"
#include "views/storyline_view.h"

namespace {

using namespace velk;
using Seconds = std::chrono::duration<double>;

// The kinds of lines a Linux workstation's audit, page and kernel logs give, with weights.
struct Kind {
    const char* event_id;
    const char* category;
    const char* details;  // %s is the user
    int weight;
    int burst;  // events that come together
};

const Kind KINDS[] = {
    {"4663", "File Access", "Syscall: 257 | Exe: /usr/bin/cat | User: %s", 30, 40},
    {"4663", "File Access", "Syscall: 2 | Exe: /usr/lib/firefox/firefox | User: %s", 10, 25},
    {"4688", "Process Execution", "User: %s | Exe: /usr/bin/ls", 12, 6},
    {"4688", "Process Execution", "User: %s | Command: /usr/bin/apt update | Exe: /usr/bin/sudo", 3,
     1},
    {"0", "CRED_ACQ", "User: %s | Exe: /usr/sbin/cron", 8, 1},
    {"0", "CRED_DISP", "User: %s | Exe: /usr/sbin/cron", 8, 1},
    {"4624", "Logon Success", "User: %s | Exe: /usr/sbin/cron", 8, 1},
    {"4647", "Logoff", "User: %s | Exe: /usr/sbin/cron", 8, 1},
    {"4624", "Logon Success", "User: %s | Exe: /usr/sbin/sshd", 4, 1},
    {"4625", "Logon Failed", "User: %s | Exe: /usr/sbin/sshd | Outcome: Failure", 2, 3},
    {"4647", "Logoff", "User: %s | Exe: /usr/sbin/sshd", 3, 1},
    {"307", "Printing", "Doc: Job 42 | User: %s | Printer: office | Action: Printed", 1, 2},
    {"2003", "USB/Driver",
     "Device: USB Mass Storage | InstanceID: 1-1 | Raw: ws01 kernel: usb-storage 1-1:1.0: USB "
     "Mass Storage device detected",
     1, 1},
    {"4720", "User Mgmt", "User: %s | Exe: /usr/sbin/useradd", 1, 1},
};

// Users of the events: people (not in the user database), root, and real system accounts.
const char* USERS[] = {"alice",
                       "bob",
                       "carol",
                       "dave",
                       "root",
                       "root",
                       "root",
                       "daemon",
                       "www-data",
                       "lp",
                       "systemd-timesync",
                       "messagebus"};

std::string generated_key(std::size_t events, bool folding) {
    return std::to_string(events) + (folding ? "" : " no folding");
}

// `folding` false: no two neighbours give the same sentence, so every event is an item.
void generate(const std::string& db_path, std::size_t events, bool folding) {
    const auto t0 = std::chrono::steady_clock::now();
    std::filesystem::remove(db_path);
    Store store(db_path);
    store.init_db();

    const ScopeWindow prev_week = scope_window(SCOPE_PREVIOUS_WEEK, std::nullopt);
    std::mt19937_64 rng(20250106);
    int total_weight = 0;
    for (const auto& k : KINDS) total_weight += k.weight;
    std::uniform_int_distribution<int> pick(0, total_weight - 1);
    std::uniform_int_distribution<std::size_t> user(0, std::size(USERS) - 1);

    // Events of the scope, plus a fifth as many in the week before it.
    const std::size_t outside = events / 5;
    const auto span =
        std::chrono::duration_cast<std::chrono::seconds>(prev_week.end - prev_week.start);
    auto batch = store.begin_batch();
    char details[512];
    for (int part = 0; part < 2; ++part) {
        const std::size_t n = part == 0 ? outside : events;
        const LocalDateTime start =
            part == 0 ? prev_week.start - std::chrono::days{7} : prev_week.start;
        std::size_t made = 0;
        while (made < n) {
            int w = pick(rng);
            const Kind* k = KINDS;
            while (w >= k->weight) w -= k++->weight;
            const char* u = folding ? USERS[user(rng)] : USERS[made % 4];
            const int burst =
                folding ? 1 + static_cast<int>(rng() % static_cast<unsigned>(k->burst)) : 1;
            for (int b = 0; b < burst && made < n; ++b, ++made) {
                const auto at = start + std::chrono::seconds{static_cast<long long>(
                                            made * static_cast<std::size_t>(span.count()) / n)};
                std::snprintf(details, sizeof details, k->details, u);
                EventRecord r;
                r.event_id = k->event_id;
                r.timestamp = format_timestamp(at);
                r.source = k->event_id[0] == '3'
                               ? "CUPS"
                               : (k->event_id[0] == '2' ? "Kernel" : "LinuxAudit");
                r.category = k->category;
                r.details = details;
                r.hash = "";
                batch.add(r);
            }
        }
    }
    batch.commit("bench_generated", generated_key(events, folding));
    std::printf("generated %zu events in the scope (+%zu outside) in %.1f s: %s\n", events, outside,
                Seconds(std::chrono::steady_clock::now() - t0).count(), db_path.c_str());
}

// The console's test, on this machine's user database.
bool system_account(const std::string& name) {
    return is_system_account(name, Platform::Linux, system_accounts());
}

long peak_rss_kib() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

// The builder alone, in this process: query, build, the first page's entries picked.
int measure(const std::string& db_path, bool show_system) {
    const auto t0 = std::chrono::steady_clock::now();
    const ScopeWindow w = scope_window(SCOPE_PREVIOUS_WEEK, std::nullopt);
    auto rows = fetch_story_rows(db_path, query_bounds(w));
    const std::size_t fetched = rows.size();
    const auto t1 = std::chrono::steady_clock::now();

    std::size_t lookups = 0;
    StoryOptions opts;
    opts.platform = Platform::Linux;
    opts.show_system = show_system;
    opts.is_system_account = [&](const std::string& name) {
        ++lookups;
        return system_account(name);
    };
    Story story = build_story(std::move(rows), opts);
    const auto t2 = std::chrono::steady_clock::now();

    // The first page: its items and their headings, as the view lays them out.
    std::size_t widgets = 0;
    std::string last_heading;
    for (std::size_t i = 0; i < std::min(story.items.size(), STORY_PER_PAGE); ++i) {
        if (story.items[i].date != last_heading) {
            last_heading = story.items[i].date;
            ++widgets;
        }
        ++widgets;
    }
    const auto t3 = std::chrono::steady_clock::now();

    std::printf(
        "%-9s rows %zu, kept %zu, items %zu, pages %zu, user lookups %zu | query %.2f s, build "
        "%.2f s, first page %.3f s (%zu entries) | total %.2f s | peak memory %.0f MiB\n",
        show_system ? "ticked" : "unticked", fetched, story.rows.size(), story.items.size(),
        story_page_count(story.items.size()), lookups, Seconds(t1 - t0).count(),
        Seconds(t2 - t1).count(), Seconds(t3 - t2).count(), widgets, Seconds(t3 - t0).count(),
        peak_rss_kib() / 1024.0);
    return 0;
}

// The same load through the tab itself: query, build and the first page's widgets, shown.
// Unticked is measured as the auditor gets it: the tab is built ticked, then the box is cleared.
int measure_view(const std::string& db_path, bool show_system) {
    int argc = 1;
    char name[] = "story_bench";
    char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    std::size_t lookups = 0;
    StorylineHooks h;
    h.db_path = db_path;
    h.platform = Platform::Linux;
    h.scope_window = [] { return scope_window(SCOPE_PREVIOUS_WEEK, std::nullopt); };
    h.is_system_account = [&](const std::string& n) {
        ++lookups;
        return system_account(n);
    };
    auto t0 = std::chrono::steady_clock::now();
    std::set<std::string> hidden;
    StorylinePage view(h, hidden);
    view.resize(1200, 800);
    view.show();
    QApplication::processEvents();
    auto t1 = std::chrono::steady_clock::now();
    if (!show_system) {
        t0 = std::chrono::steady_clock::now();
        view.findChild<QCheckBox*>("var_story_show_system")->setChecked(false);
        QApplication::processEvents();
        t1 = std::chrono::steady_clock::now();
    }
    const auto t2 = std::chrono::steady_clock::now();
    view.next_story_page();
    QApplication::processEvents();
    const auto t3 = std::chrono::steady_clock::now();

    std::printf(
        "view %-9s items %zu, user lookups %zu | query to first page shown %.2f s | next page "
        "%.3f s | peak memory %.0f MiB\n",
        show_system ? "ticked" : "unticked", view.story_items().size(), lookups,
        Seconds(t1 - t0).count(), Seconds(t3 - t2).count(), peak_rss_kib() / 1024.0);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t events = 1'000'000;
    bool folding = true;
    std::string db_path = (std::filesystem::temp_directory_path() / "velk_story_bench.db").string();
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--measure" && i + 2 < argc)
            return measure(argv[i + 1], std::string(argv[i + 2]) == "ticked");
        if (a == "--measure-view" && i + 2 < argc)
            return measure_view(argv[i + 1], std::string(argv[i + 2]) == "ticked");
        if (a == "--events" && i + 1 < argc) {
            events = std::strtoull(argv[++i], nullptr, 10);
        } else if (a == "--no-folding") {
            folding = false;
        } else if (a == "--db" && i + 1 < argc) {
            db_path = argv[++i];
        } else {
            std::fprintf(stderr, "usage: story_bench [--events N] [--no-folding] [--db PATH]\n");
            return 2;
        }
    }
    const Store store(db_path);
    const auto have =
        std::filesystem::exists(db_path) ? store.get_state("bench_generated") : std::nullopt;
    if (have != generated_key(events, folding)) generate(db_path, events, folding);

    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    for (const char* how : {"--measure", "--measure-view"})
        for (const char* mode : {"ticked", "unticked"}) {
            RunOptions o;
            o.capture_stderr = false;
            const ProcessResult r = system_process_runner().run({self, how, db_path, mode}, o);
            std::fputs(r.out.c_str(), stdout);
            if (!r.ok()) {
                std::fprintf(stderr, "%s load failed: %s\n", mode, r.error.c_str());
                return 1;
            }
        }
    return 0;
}
