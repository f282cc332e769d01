// SPDX-License-Identifier: Apache-2.0
// "Event Review" with a scope of many events: query to the first rows and to the filled table,
// a search, heading sorts, the account filter, and the peak memory, through the tab inside the
// console; then the whole console started on the same store until the storyline and the Event
// Review are both loaded, against the sqlite3 command line running the scope's query once.
//
//   tables_bench [--events N] [--db PATH]
//
// Builds a database of a busy workstation (N events in the previous week, default 1,000,000,
// plus a fifth as many the week before): many users, commands, files, failures, print jobs and
// devices in the forms the collector writes, so that few details strings repeat. Each
// measurement runs in a fresh child process so that every peak is its own.
#include <sys/resource.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "column_sort.h"
#include "console_fakes.h"
#include "console_load.h"
#include "platform/process.h"
#include "velk_db.h"
#include "velk_gui.h"
#include "velk_utils.h"
#include "views/activity/activity_tables_view.h"

namespace {

using namespace velk;
using Seconds = std::chrono::duration<double>;

const char* PEOPLE[] = {"alice",  "bob",   "carol", "dave",    "erin",   "frank",  "grace",
                        "heidi",  "ivan",  "judy",  "mallory", "niaj",   "olivia", "peggy",
                        "rupert", "sybil", "trent", "victor",  "walter", "root"};
const char* SERVICES[] = {"daemon",  "www-data", "lp",   "systemd-timesync", "messagebus",
                          "postfix", "sshd",     "_apt", "colord",           "avahi"};
const char* PROGRAMS[] = {
    "/usr/bin/ls",          "/usr/bin/cat",    "/usr/bin/grep",   "/usr/bin/vim",
    "/usr/bin/python3.11",  "/usr/bin/git",    "/usr/bin/ssh",    "/usr/bin/scp",
    "/usr/bin/rsync",       "/usr/bin/tar",    "/usr/bin/gzip",   "/usr/bin/curl",
    "/usr/bin/wget",        "/usr/bin/make",   "/usr/bin/gcc-12", "/usr/bin/firefox-esr",
    "/usr/bin/libreoffice", "/usr/bin/evince", "/usr/sbin/cron",  "/usr/lib/systemd/systemd",
    "/usr/bin/dbus-daemon"};
// {u}: the user, {n}: a number.
const char* FILES[] = {"/etc/shadow",
                       "/etc/passwd",
                       "/etc/sudoers",
                       "/var/log/auth.log",
                       "/home/{u}/.ssh/id_ed25519",
                       "/home/{u}/Documents/budget-{n}.ods",
                       "/srv/share/contracts/{n}.pdf",
                       "/etc/ssh/sshd_config"};
const char* SUDO_COMMANDS[] = {"apt update",
                               "apt install -y htop",
                               "systemctl restart nginx",
                               "journalctl -u ssh --since today",
                               "visudo",
                               "useradd -m temp{n}",
                               "passwd {u}",
                               "tail -n 200 /var/log/syslog",
                               "mount /dev/sdb1 /mnt",
                               "chmod 600 /home/{u}/.ssh/authorized_keys"};
const char* PRINTERS[] = {"office", "HP_LaserJet_M404", "KM-3060", "A4-Black", "reception"};

std::string fill(std::string t, const char* user, int num) {
    for (std::size_t at; (at = t.find("{u}")) != std::string::npos;) t.replace(at, 3, user);
    for (std::size_t at; (at = t.find("{n}")) != std::string::npos;)
        t.replace(at, 3, std::to_string(num));
    return t;
}

long peak_rss_kib() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

void generate(const std::string& db_path, std::size_t events) {
    const auto t0 = std::chrono::steady_clock::now();
    std::filesystem::remove(db_path);
    Store store(db_path);
    store.init_db();
    const ScopeWindow prev_week = scope_window(SCOPE_PREVIOUS_WEEK, std::nullopt);
    const auto span =
        std::chrono::duration_cast<std::chrono::seconds>(prev_week.end - prev_week.start);
    std::mt19937_64 rng(20250106);
    const auto pick = [&](auto& arr) { return arr[rng() % std::size(arr)]; };
    auto batch = store.begin_batch();
    char buf[600];
    int job = 1000;
    for (int part = 0; part < 2; ++part) {
        const std::size_t n = part == 0 ? events / 5 : events;
        const LocalDateTime start =
            part == 0 ? prev_week.start - std::chrono::days{7} : prev_week.start;
        for (std::size_t i = 0; i < n; ++i) {
            const auto at = start + std::chrono::seconds{static_cast<long long>(
                                        i * static_cast<std::size_t>(span.count()) / n)};
            const bool service = rng() % 4 == 0;
            const char* user = service ? pick(SERVICES) : pick(PEOPLE);
            EventRecord r;
            r.timestamp = format_timestamp(at);
            r.source = "LinuxAudit";
            r.hash = "";
            const unsigned k = static_cast<unsigned>(rng() % 100);
            const int num = static_cast<int>(rng() % 100000);
            if (k < 35) {
                std::snprintf(buf, sizeof buf, "Syscall: %d | Exe: %s | User: %s | File: %s",
                              rng() % 2 ? 257 : 2, pick(PROGRAMS), user,
                              fill(pick(FILES), user, num).c_str());
                r.event_id = "4663";
                r.category = "File Access";
            } else if (k < 60) {
                std::snprintf(buf, sizeof buf, "User: %s | Exe: %s | Pid: %d", user, pick(PROGRAMS),
                              num);
                r.event_id = "4688";
                r.category = "Process Execution";
            } else if (k < 68) {
                std::snprintf(buf, sizeof buf, "User: %s | Command: %s | Exe: /usr/bin/sudo", user,
                              fill(pick(SUDO_COMMANDS), user, num).c_str());
                r.event_id = "4688";
                r.category = "Process Execution";
            } else if (k < 80) {
                std::snprintf(buf, sizeof buf, "User: %s | Exe: %s | Addr: 10.%d.%d.%d", user,
                              rng() % 2 ? "/usr/sbin/sshd" : "/usr/sbin/cron", num % 256,
                              (num / 256) % 256, static_cast<int>(rng() % 254) + 1);
                r.event_id = "4624";
                r.category = "Logon Success";
            } else if (k < 86) {
                std::snprintf(buf, sizeof buf,
                              "User: %s | Exe: /usr/sbin/sshd | Addr: 203.0.113.%d | Outcome: "
                              "Failure",
                              rng() % 3 ? user : "invalid", static_cast<int>(rng() % 254) + 1);
                r.event_id = "4625";
                r.category = "Logon Failed";
            } else if (k < 94) {
                std::snprintf(buf, sizeof buf, "User: %s | Exe: /usr/sbin/sshd | Session: %d", user,
                              num);
                r.event_id = "4647";
                r.category = "Logoff";
            } else if (k < 97) {
                std::snprintf(buf, sizeof buf,
                              "Doc: Job %d | User: %s | Printer: %s | Action: Printed", job++,
                              pick(PEOPLE), pick(PRINTERS));
                r.event_id = "307";
                r.category = "Printing";
                r.source = "CUPS";
            } else if (k < 99) {
                std::snprintf(buf, sizeof buf,
                              "Device: USB Mass Storage | InstanceID: %d-%d:1.0 | Raw: ws01 "
                              "kernel: [%d.%06d] usb-storage %d-%d:1.0: USB Mass Storage device "
                              "detected",
                              num % 4 + 1, num % 7 + 1, num, num % 999999, num % 4 + 1,
                              num % 7 + 1);
                r.event_id = "2003";
                r.category = "USB/Driver";
                r.source = "Kernel";
            } else {
                std::snprintf(buf, sizeof buf, "User: %s | Exe: /usr/sbin/useradd | Id: %d", user,
                              num);
                r.event_id = "4720";
                r.category = "User Mgmt";
            }
            r.details = buf;
            batch.add(r);
        }
    }
    batch.commit("bench_generated", std::to_string(events) + " tables");
    std::printf("generated %zu events in the scope (+%zu outside) in %.1f s: %s\n", events,
                events / 5, Seconds(std::chrono::steady_clock::now() - t0).count(),
                db_path.c_str());
}

using bench::AdmittedAccounts;

// Processor time of the whole process (every thread), in seconds.
double cpu_seconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// One measured step: wall time from start() to the table painted, the processor time spent.
struct Step {
    QElapsedTimer wall;
    double cpu_start = 0;
    void start() {
        cpu_start = cpu_seconds();
        wall.restart();
    }
    void print(const std::string& what, ActivityTableView* v) const {
        std::printf("%-34s %5.2f s wall, %5.2f s cpu, %7d rows, peak %4.0f MiB\n", what.c_str(),
                    static_cast<double>(wall.elapsed()) / 1000.0, cpu_seconds() - cpu_start,
                    v->row_count(), peak_rss_kib() / 1024.0);
    }
};

// An event outside the scope, as the collector adds them: the scope's rows stay the same.
void store_changes(const std::string& db_path) {
    EventRecord r;
    r.event_id = "1100";
    r.timestamp = "2000-01-01 00:00:00";
    r.source = "LinuxAudit";
    r.category = "Service Shutdown";
    r.details = "Audit daemon stopping";
    r.hash = "";
    Store(db_path).log_event(r);
}

void wait_loaded(ActivityTableView* v) {
    // Block in the event loop as the console does, so the worker has the processor.
    while (v->loading()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    v->table()->viewport()->repaint();
    QCoreApplication::processEvents();
}

void search(ActivityTableView* v, Step& step, const char* term, const std::string& label) {
    v->findChild<QLineEdit*>("search_var")->setText(QString::fromUtf8(term));
    step.start();
    v->findChild<QPushButton*>("event_search_go")->click();
    wait_loaded(v);
    step.print(label, v);
}

void sort(ActivityTableView* v, Step& step, int col) {
    const bool descending = next_sort_reverse(v->table(), col);
    // A 10 ms timer shows how long the event loop is held: the longest gap between its ticks.
    QTimer tick;
    QElapsedTimer since_tick;
    qint64 longest_gap = 0;
    QObject::connect(&tick, &QTimer::timeout,
                     [&] { longest_gap = std::max(longest_gap, since_tick.restart()); });
    step.start();
    since_tick.start();
    tick.start(10);
    v->table()->header()->sectionClicked(col);
    longest_gap = std::max(longest_gap, since_tick.elapsed());
    while (treeview_sorting(v->table()))
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    v->table()->viewport()->repaint();
    QCoreApplication::processEvents();
    longest_gap = std::max(longest_gap, since_tick.elapsed());
    tick.stop();
    step.print("sort " + v->item_model()->headerData(col, Qt::Horizontal).toString().toStdString() +
                   (descending ? " (descending)" : ""),
               v);
    std::printf("%-34s %5.2f s\n", "  longest event-loop stall", longest_gap / 1000.0);
}

int measure(const std::string& db_path, const std::string& what) {
    int argc = 1;
    char name[] = "tables_bench";
    char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (what == "console") {
        // The floor in the same run: the scope's query, once, as the storyline and as the
        // Event Review ask it.
        const QueryBounds b = query_bounds(scope_window(SCOPE_PREVIOUS_WEEK, std::nullopt));
        const auto review_s =
            bench::sqlite3_query_seconds(db_path, bench::scope_query_sql(b, false));
        if (review_s) std::printf("sqlite3 Event Review query of the scope %.2f s\n", *review_s);
        const auto story_s = bench::sqlite3_query_seconds(db_path, bench::scope_query_sql(b, true));
        bench::print_console_start(bench::measure_console_start(db_path), story_s);
        return 0;
    }
    AdmittedAccounts accounts;
    test::FakePrompt prompt;
    test::FakeOpener opener;
    ConsoleContext ctx = test::test_context(db_path, prompt, opener, accounts, system_clock());
    ctx.tabs = std::vector<TabSpec>{{ViewId::EventReview, "Event Review",
                                     "Building Event Review Tab", make_view<EventReviewView>}};
    Step step;
    step.start();
    VelkAuditGUI gui(std::move(ctx));
    gui.resize(1200, 800);
    gui.show();
    auto* v = dynamic_cast<ActivityTableView*>(gui.view(ViewId::EventReview));
    {
        // The first rows may show while the rest is read.
        QTimer tick;
        tick.start(5);
        while (v->loading() && v->row_count() == 0)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        v->table()->viewport()->repaint();
        step.print("console start to first rows", v);
    }
    wait_loaded(v);
    step.print("console start to filled table", v);
    if (what == "load") {
        // "Go" with an empty search after a change of the store: the query and the table again.
        store_changes(db_path);
        step.start();
        v->findChild<QPushButton*>("event_search_go")->click();
        wait_loaded(v);
        step.print("reload: query to filled table", v);
        return 0;
    }
    if (what == "search") {
        for (const char* term : {"fail", " bob", "sudo", "SSH", "j\xc3\xb6rg", ""})
            search(v, step, term, "search '" + std::string(term) + "'");
        // The store changed (an event outside the scope): the search queries again.
        store_changes(db_path);
        search(v, step, "fail", "search 'fail', store changed");
        return 0;
    }
    if (what == "unticked") {
        step.start();
        v->findChild<QCheckBox*>("var_event_show_sys")->setChecked(false);
        wait_loaded(v);
        step.print("account filter (unticked)", v);
        return 0;
    }
    // Heading sorts: numbers, the timestamps, the longest texts, each way, then the rest; and a
    // sort of a searched table.
    for (int col : {1, 0, 4, 4, 2, 3, 1}) sort(v, step, col);
    search(v, step, "sudo", "search 'sudo' (sorted table)");
    sort(v, step, 4);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t events = 1'000'000;
    std::string db_path =
        (std::filesystem::temp_directory_path() / "velk_tables_bench.db").string();
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--measure" && i + 2 < argc) return measure(argv[i + 1], argv[i + 2]);
        if (a == "--events" && i + 1 < argc) {
            events = std::strtoull(argv[++i], nullptr, 10);
        } else if (a == "--db" && i + 1 < argc) {
            db_path = argv[++i];
        } else {
            std::fprintf(stderr, "usage: tables_bench [--events N] [--db PATH]\n");
            return 2;
        }
    }
    const Store store(db_path);
    const auto have =
        std::filesystem::exists(db_path) ? store.get_state("bench_generated") : std::nullopt;
    if (have != std::to_string(events) + " tables") generate(db_path, events);

    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    for (const char* what : {"load", "search", "sort", "unticked", "console"}) {
        RunOptions o;
        o.capture_stderr = false;
        const ProcessResult r = system_process_runner().run({self, "--measure", db_path, what}, o);
        std::fputs(r.out.c_str(), stdout);
        if (!r.ok()) {
            std::fprintf(stderr, "%s failed: %s\n", what, r.error.c_str());
            return 1;
        }
    }
    return 0;
}
