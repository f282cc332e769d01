// SPDX-License-Identifier: Apache-2.0
// Storyline load: a scope of many events from the query to the first page and to the whole
// scope, with the box "Show System/Service Activity" ticked and unticked, and the peak memory of
// each load; then the whole console started on the same store until the storyline and the Event
// Review are both loaded, against the sqlite3 command line running the storyline query once.
//
//   story_bench [--events N] [--no-folding | --real-mix] [--db PATH]
//
// Builds a database of a busy workstation (N events in the previous week, default 1,000,000,
// plus a week of earlier events outside the scope), then measures each load in a fresh child
// process so that every peak is its own. By default bursts of one kind fold about 9:1; with
// --real-mix the sentences alternate as a real audit log's do (cron sessions, sudo, commands,
// files and logons of several users interleaved), so about three in four events stay entries
// of their own; with --no-folding every event becomes an entry, the worst case for memory.
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "console_load.h"
#include "platform/accounts.h"
#include "platform/process.h"
#include "velk_db.h"
#include "velk_utils.h"
#include "view_helpers.h"
#include "views/storyline/story_builder.h"
#include "views/storyline/storyline_view.h"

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

enum class Mix { folding, no_folding, real };

std::string generated_key(std::size_t events, Mix mix) {
    return std::to_string(events) +
           (mix == Mix::folding ? "" : (mix == Mix::no_folding ? " no folding" : " real mix"));
}

// One moment of a real workstation's audit log: the events that one action writes, in order.
// The people's sessions, their commands and files interleave with root's cron and sudo.
void real_mix_action(std::mt19937_64& rng, std::vector<EventRecord>& out) {
    static const char* PEOPLE[] = {"alice", "bob", "carol", "dave", "erin"};
    static const char* COMMANDS[] = {"/usr/bin/ls -la",
                                     "/usr/bin/git status",
                                     "/usr/bin/cat /etc/hostname",
                                     "/usr/bin/vim notes.txt",
                                     "/usr/bin/ssh build01",
                                     "/usr/bin/make -j4",
                                     "/usr/bin/python3 report.py",
                                     "/usr/bin/grep -r TODO src",
                                     "/usr/bin/less /var/log/syslog",
                                     "/usr/bin/cp draft.odt /media/usb"};
    static const char* SUDO[] = {"/usr/bin/apt update", "/usr/bin/systemctl restart cups",
                                 "/usr/bin/cat /etc/shadow", "/usr/bin/journalctl -b"};
    static const char* DIRS[] = {"/home/%s/Documents/", "/home/%s/projects/velk/src/", "/etc/",
                                 "/var/log/", "/home/%s/.ssh/"};
    const auto add = [&](const char* id, const char* source, const char* category,
                         const std::string& details) {
        EventRecord r;
        r.event_id = id;
        r.source = source;
        r.category = category;
        r.details = details;
        out.push_back(std::move(r));
    };
    const auto person = PEOPLE[rng() % std::size(PEOPLE)];
    const std::string who(person);
    switch (rng() % 20) {
        case 0:
        case 1:
        case 2:
        case 3:  // a root cron job: four records that never fold with each other
            add("0", "LinuxAudit", "CRED_ACQ", "User: root | Exe: /usr/sbin/cron");
            add("4624", "LinuxAudit", "Logon Success", "User: root | Exe: /usr/sbin/cron");
            add("0", "LinuxAudit", "CRED_DISP", "User: root | Exe: /usr/sbin/cron");
            add("4647", "LinuxAudit", "Logoff", "User: root | Exe: /usr/sbin/cron");
            break;
        case 4:
        case 5:  // sudo: the command, then root's session around it
            add("4688", "LinuxAudit", "Process Execution",
                "User: " + who + " | Exe: /usr/bin/sudo | RunAs: root | Command: " +
                    SUDO[rng() % std::size(SUDO)]);
            add("4624", "LinuxAudit", "Logon Success",
                "User: root | Exe: /usr/bin/sudo | By: " + who);
            add("4647", "LinuxAudit", "Logoff", "User: root | Exe: /usr/bin/sudo | By: " + who);
            break;
        case 6:
        case 7:
        case 8:
        case 9:
        case 10:  // commands of a person, sometimes a few runs of one
        {
            const auto n = 1 + (rng() % 3 == 0 ? rng() % 4 : 0);
            const char* cmd = COMMANDS[rng() % std::size(COMMANDS)];
            const std::string exe(cmd, std::strchr(cmd, ' ') ? std::strchr(cmd, ' ') : cmd + 3);
            for (std::size_t i = 0; i < n; ++i)
                add("4688", "LinuxAudit", "Process Execution",
                    "User: " + who + " | Exe: " + exe + " | Command: " + cmd);
            break;
        }
        case 11:
        case 12:
        case 13:
        case 14:  // a program of a person opening one file a few times
        {
            char dir[128];
            std::snprintf(dir, sizeof dir, DIRS[rng() % std::size(DIRS)], person);
            const std::string path =
                std::string(dir) + "file" + std::to_string(rng() % 400) + ".txt";
            const bool refused = rng() % 10 == 0;
            for (std::size_t i = 0, n = 1 + rng() % 6; i < n; ++i)
                add("4663", "LinuxAudit", "File Access",
                    "Syscall: 257 | Exe: /usr/bin/cat | User: " + who + " | Object: " + path +
                        (refused ? " | Outcome: Failure" : ""));
            break;
        }
        case 15:
        case 16:  // an SSH logon or logoff, now and then after failed attempts
            if (rng() % 4 == 0)
                for (std::size_t i = 0, n = 1 + rng() % 3; i < n; ++i)
                    add("4625", "LinuxAudit", "Logon Failed",
                        "User: " + who + " | Exe: /usr/sbin/sshd | Outcome: Failure");
            add(rng() % 2 ? "4624" : "4647", "LinuxAudit", rng() % 2 ? "Logon Success" : "Logoff",
                "User: " + who + " | Exe: /usr/sbin/sshd");
            break;
        case 17:  // system services' own sessions
            add("4624", "LinuxAudit", "Logon Success",
                std::string("User: ") + (rng() % 2 ? "systemd-timesync" : "lp") +
                    " | Exe: /lib/systemd/systemd");
            break;
        case 18:
            add("307", "CUPS", "Printing",
                "Doc: Job " + std::to_string(rng() % 900) + " | User: " + who +
                    " | Printer: Office_LaserJet | Action: Printed");
            break;
        default:
            add("2003", "Kernel", "USB/Driver",
                "Device: USB Mass Storage | InstanceID: 2-1 | Raw: usb-storage 2-1:1.0: USB Mass "
                "Storage device detected");
            add("2100", "Kernel", "USB/Driver",
                "Device: USB Device | InstanceID: 2-1 | Action: Disconnected | Raw: usb 2-1: USB "
                "disconnect, device number 4");
            break;
    }
}

// Mix::no_folding: no two neighbours give the same sentence, so every event is an item.
void generate(const std::string& db_path, std::size_t events, Mix mix) {
    const bool folding = mix == Mix::folding;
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
        const auto at_of = [&](std::size_t i) {
            return start + std::chrono::seconds{static_cast<long long>(
                               i * static_cast<std::size_t>(span.count()) / n)};
        };
        std::vector<EventRecord> action;
        while (mix == Mix::real && made < n) {
            action.clear();
            real_mix_action(rng, action);
            for (auto& r : action) {
                if (made == n) break;
                r.timestamp = format_timestamp(at_of(made++));
                batch.add(r);
            }
        }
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
    batch.commit("bench_generated", generated_key(events, mix));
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

double cpu_seconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// The builder alone, in this process: the query streamed into the builder (as the view's load
// does), the first page's entries picked.
int measure(const std::string& db_path, bool show_system) {
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = cpu_seconds();
    const ScopeWindow w = scope_window(SCOPE_PREVIOUS_WEEK, std::nullopt);

    std::size_t lookups = 0;
    StoryOptions opts;
    opts.platform = Platform::Linux;
    opts.show_system = show_system;
    opts.is_system_account = [&](const std::string& name) {
        ++lookups;
        return system_account(name);
    };
    std::size_t fetched = 0;
    Story story = load_story(db_path, query_bounds(w), opts, &fetched);
    const auto t2 = std::chrono::steady_clock::now();

    // The first page: its items and their headings, as the view lays them out.
    std::size_t widgets = 0;
    std::string_view last_heading;
    for (std::size_t i = 0; i < std::min(story.items.size(), STORY_PER_PAGE); ++i) {
        if (story.items[i].date != last_heading) {
            last_heading = story.items[i].date;
            ++widgets;
        }
        ++widgets;
    }
    const auto t3 = std::chrono::steady_clock::now();

    std::printf(
        "%-9s rows %zu, kept %zu, items %zu (%.0f %% of the events), pages %zu, user lookups %zu "
        "| query and build %.2f s, first page %.3f s (%zu entries) | total %.2f s, cpu %.2f s | "
        "peak memory %.0f MiB\n",
        show_system ? "ticked" : "unticked", fetched, story.row_count(), story.items.size(),
        fetched ? 100.0 * static_cast<double>(story.items.size()) / static_cast<double>(fetched)
                : 0.0,
        story_page_count(story.items.size()), lookups, Seconds(t2 - t0).count(),
        Seconds(t3 - t2).count(), widgets, Seconds(t3 - t0).count(), cpu_seconds() - c0,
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
    // The load runs off the event loop; its first page may show before the whole scope is in.
    std::chrono::steady_clock::time_point first_page;
    const auto until_loaded = [&](const StorylinePage& v) {
        bool seen = false;
        QTimer tick;
        tick.start(5);
        for (;;) {
            const bool done = !v.loading();
            if (!seen && bench::story_cards_shown(v) > 0) {
                first_page = std::chrono::steady_clock::now();
                seen = true;
            }
            if (done) break;
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        QApplication::processEvents();
        if (!seen) first_page = std::chrono::steady_clock::now();
    };
    auto t0 = std::chrono::steady_clock::now();
    double c0 = cpu_seconds();
    std::set<std::string> hidden;
    StorylinePage view(h, hidden);
    view.resize(1200, 800);
    view.show();
    until_loaded(view);
    auto t1 = std::chrono::steady_clock::now();
    double c1 = cpu_seconds();
    if (!show_system) {
        // The box cleared: the page of the ticked load stays until the new one's first page.
        t0 = std::chrono::steady_clock::now();
        c0 = cpu_seconds();
        bench::mark_story_cards_earlier(view);
        view.findChild<QCheckBox*>("var_story_show_system")->setChecked(false);
        until_loaded(view);
        t1 = std::chrono::steady_clock::now();
        c1 = cpu_seconds();
    }
    const auto t2 = std::chrono::steady_clock::now();
    view.next_story_page();
    QApplication::processEvents();
    const auto t3 = std::chrono::steady_clock::now();

    std::printf(
        "view %-9s items %zu, user lookups %zu | %s to first page shown %.2f s, to whole scope "
        "loaded %.2f s (cpu %.2f s) | next page %.3f s | peak memory %.0f MiB\n",
        show_system ? "ticked" : "unticked", view.story_items().size(), lookups,
        show_system ? "query" : "box cleared", Seconds(first_page - t0).count(),
        Seconds(t1 - t0).count(), c1 - c0, Seconds(t3 - t2).count(), peak_rss_kib() / 1024.0);
    return 0;
}

// The whole console started on the store: every tab loads the default scope.
int measure_console(const std::string& db_path) {
    int argc = 1;
    char name[] = "story_bench";
    char* argv[] = {name, nullptr};
    // Offscreen unless a platform is named (QT_QPA_PLATFORM=xcb to look at it on a display).
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The floor in the same run: the storyline query of the default scope, once.
    const auto sqlite3_s = bench::sqlite3_query_seconds(
        db_path, bench::scope_query_sql(
                     query_bounds(scope_window(SCOPE_PREVIOUS_WEEK, std::nullopt)), true));
    bench::print_console_start(bench::measure_console_start(db_path), sqlite3_s);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t events = 1'000'000;
    Mix mix = Mix::folding;
    std::string db_path = (std::filesystem::temp_directory_path() / "velk_story_bench.db").string();
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--measure" && i + 2 < argc)
            return measure(argv[i + 1], std::string(argv[i + 2]) == "ticked");
        if (a == "--measure-console" && i + 1 < argc) return measure_console(argv[i + 1]);
        if (a == "--measure-view" && i + 2 < argc)
            return measure_view(argv[i + 1], std::string(argv[i + 2]) == "ticked");
        if (a == "--events" && i + 1 < argc) {
            events = std::strtoull(argv[++i], nullptr, 10);
        } else if (a == "--no-folding") {
            mix = Mix::no_folding;
        } else if (a == "--real-mix") {
            mix = Mix::real;
        } else if (a == "--db" && i + 1 < argc) {
            db_path = argv[++i];
        } else {
            std::fprintf(
                stderr,
                "usage: story_bench [--events N] [--no-folding | --real-mix] [--db PATH]\n");
            return 2;
        }
    }
    const Store store(db_path);
    const auto have =
        std::filesystem::exists(db_path) ? store.get_state("bench_generated") : std::nullopt;
    if (have != generated_key(events, mix)) generate(db_path, events, mix);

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
    RunOptions o;
    o.capture_stderr = false;
    const ProcessResult r = system_process_runner().run({self, "--measure-console", db_path}, o);
    if (!r.ok()) {
        std::fprintf(stderr, "console start failed: %s\n", r.error.c_str());
        return 1;
    }
    std::fputs(r.out.c_str(), stdout);
    return 0;
}
