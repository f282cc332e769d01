// SPDX-License-Identifier: Apache-2.0
// The summary: its figures against an independent count over a store ingested from real logs,
// a table of small scopes, the scope before, the charts' series and SVG, and the tab.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <QChartView>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTabWidget>
#include <QTreeView>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

#include "console_fakes.h"
#include "ingest/linux_ingestor.h"
#include "platform/accounts.h"
#include "temp_dir.h"
#include "text_table_model.h"
#include "velk_db.h"
#include "velk_gui.h"
#include "velk_utils.h"
#include "views/summary/summary_builder.h"
#include "views/summary/summary_charts.h"
#include "views/summary/summary_view.h"

namespace velk {
namespace {

// Reads the whole fixture at VELK_TEST_FIXTURES/linux/name into a string. An unreadable or empty
// file records a non-fatal failure naming it, and the empty text is still returned so the test
// goes on.
std::string fixture(const std::string& name) {
    std::ifstream in(std::string(VELK_TEST_FIXTURES) + "/linux/" + name);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_FALSE(text.empty()) << name;
    return text;
}

// Finds a key's position in summary_categories(), which is also the position of its figures in
// ScopeSummary::categories. An unknown key adds a failure and returns 0, so the check that follows
// reads the first category instead of going out of range.
std::size_t index_of(std::string_view key) {
    const auto& cats = summary_categories();
    for (std::size_t i = 0; i < cats.size(); ++i)
        if (key == cats[i].key) return i;
    ADD_FAILURE() << key;
    return 0;
}

// Runs from the start of the given day to the end of the day six days later. For example,
// 2026-12-07 gives 2026-12-07 00:00 through the end of 2026-12-13, the scope that SMALL_CASES use.
ScopeWindow week_of(Date monday) {
    const Date sunday{std::chrono::sys_days{monday} + std::chrono::days{6}};
    return {start_of_day(monday), end_of_day(sunday)};
}

// The store of the real audit and page logs of the fixtures, ingested as the collector does.
class RealWeek : public ::testing::Test {
  protected:
    test::TempDir dir;
    // The fixture's clock is fixed at noon on 2026-12-31 local time, and both the store and the
    // ingestor read it.
    FixedClock clock{from_local(make_local(2026, 12, 31, 12, 0))};
    // Members are built in the order they are declared, so `dir` and `clock` exist before the
    // store is built from them.
    Store store{dir.file("velk_audit.db"), clock};
    // Left empty until SetUp sets it to the week of the first ingested audit event.
    ScopeWindow window{};

    // Joins four audit fixtures into one audit.log and writes a page log with one extra job line,
    // then ingests both. It then sets `window` to the Monday-to-Sunday week holding the earliest
    // LinuxAudit timestamp.
    void SetUp() override {
        store.init_db();
        std::string audit;
        for (const char* f :
             {"audit-enriched-debian12.log", "audit-enriched-debian12-accounts.log",
              "audit-enriched-debian12-actors.log", "audit-enriched-debian12-attribution.log"})
            audit += fixture(f);
        dir.write("audit.log", audit);
        // The real page logs are of 2008 and 2009; a job of the audit logs' week in the format
        // the page-log fix sets.
        dir.write("page_log",
                  fixture("cups-page_log-2.txt") +
                      "velk_file alice 41 [16/Dec/2026:14:02:10 +0100] total 2 - localhost "
                      "notes.txt iso_a4_210x297mm one-sided\n");
        // Only audit.log and page_log are written by this fixture; the syslog, kmsg and boot_id
        // paths point at files it never creates.
        LinuxLogPaths paths{dir.file("audit.log"),
                            dir.file("page_log"),
                            {dir.file("syslog")},
                            dir.file("kmsg"),
                            dir.file("boot_id")};
        // One collection pass into `store`, whose database file the counts below open directly.
        LinuxEventIngestor(store, paths, clock).collect_logs();
        SQLite::Database db(store.path());
        // The minimum is read as text. Its first ten characters are the YYYY-MM-DD date, and the
        // size assertion below guards that substr.
        const std::string first =
            db.execAndGet("SELECT min(timestamp) FROM audit_events WHERE source = 'LinuxAudit'")
                .getString();
        ASSERT_GE(first.size(), 10u);
        const Date d = *parse_date(first.substr(0, 10));
        const std::chrono::weekday wd{std::chrono::sys_days{d}};
        // c_encoding numbers Sunday 0 through Saturday 6, so (c + 6) % 7 counts days since Monday.
        // Wednesday gives 3 → 2, Sunday gives 0 → 6 and Monday gives 1 → 0.
        const Date monday{std::chrono::sys_days{d} - std::chrono::days{(wd.c_encoding() + 6) % 7}};
        window = week_of(monday);
    }

    // An independent count in raw SQL over the same inclusive bounds that query_bounds gives. The
    // caller's clause is wrapped in parentheses so that any OR inside it cannot escape the
    // timestamp filter.
    std::int64_t count(const std::string& where, const ScopeWindow& w) {
        SQLite::Database db(store.path());
        SQLite::Statement q(db,
                            "SELECT count(*) FROM audit_events WHERE timestamp BETWEEN ? AND ? "
                            "AND (" +
                                where + ")");
        const QueryBounds b = query_bounds(w);
        q.bind(1, b.lower);
        q.bind(2, b.upper);
        q.executeStep();
        return q.getColumn(0).getInt64();
    }
};

// Builds an SQL list literal: {"a","b"} becomes ('a','b'), and an empty list becomes (NULL), which
// no row matches under IN. Values are quoted as they are, so none may contain a single quote.
std::string in_list(const std::vector<std::string_view>& values) {
    std::string out = "(";
    for (std::size_t i = 0; i < values.size(); ++i)
        out += (i ? ",'" : "'") + std::string(values[i]) + "'";
    return out + (values.empty() ? "NULL)" : ")");
}

TEST_F(RealWeek, CategoryFiguresMatchAnIndependentCount) {
    const ScopeSummary s = load_summary(store.path(), window, {});
    ASSERT_GT(s.events, 50);
    // A clause of "1" counts every event in the window; the same is done for the scope before.
    EXPECT_EQ(s.events, count("1", window));
    EXPECT_EQ(s.previous_events, count("1", previous_scope(window)));
    // The extra rules in SQL words.
    const std::map<std::string, std::string> also = {
        {"privileged",
         "details GLOB '*Command: *' OR details GLOB '*/sudo' OR details GLOB '*/sudo |*' OR "
         "details GLOB '*/su' OR details GLOB '*/su |*' OR details GLOB '*/pkexec |*'"},
        {"file_failures", "details GLOB '*Outcome: Failure*'"},
        {"vault_access", "details GLOB '*/Vault*'"},
        {"denials", "details GLOB '*Outcome: Failure*'"},
    };
    const auto& cats = summary_categories();
    std::int64_t counted = 0;
    // Rebuilds each category's membership as "category in its categories, or event id in its ids".
    // Where the category has an extra rule, the matching SQL from `also` is ANDed on, and also.at
    // throws for a key it lacks, failing the test.
    for (std::size_t i = 0; i < cats.size(); ++i) {
        std::string where = "category IN " + in_list(cats[i].categories) + " OR event_id IN " +
                            in_list(cats[i].event_ids);
        if (cats[i].also) where = "(" + where + ") AND (" + also.at(cats[i].key) + ")";
        EXPECT_EQ(s.categories[i].total, count(where, window)) << cats[i].key;
        counted += s.categories[i].total;
    }
    EXPECT_GT(counted, 0);
    // Printing is checked against event id 307 alone, the id of the page-log jobs.
    EXPECT_EQ(s.categories[index_of("printing")].total, count("event_id = '307'", window));
    EXPECT_GT(s.categories[index_of("printing")].total, 0);
    EXPECT_GT(s.categories[index_of("program_runs")].total, 0);

    // Days and hours each add up to the scope.
    std::int64_t by_day = 0;
    // Each day's `other` plus its per-category counts must together equal the scope's event total.
    for (const SummaryDay& d : s.days)
        by_day +=
            d.other + std::accumulate(d.by_category.begin(), d.by_category.end(), std::int64_t{0});
    EXPECT_EQ(by_day, s.events);
    EXPECT_EQ(std::accumulate(s.by_hour.begin(), s.by_hour.end(), std::int64_t{0}), s.events);
    for (int h = 0; h < 24; ++h) {
        char where[80];
        // Characters 12 and 13 of "YYYY-MM-DD HH:MM:SS" are the hour. For "2026-12-08 10:00:00"
        // this gives "10", which matches the zero-padded %02d.
        std::snprintf(where, sizeof where, "substr(timestamp, 12, 2) = '%02d'", h);
        EXPECT_EQ(s.by_hour[static_cast<std::size_t>(h)], count(where, window)) << h;
    }
    ASSERT_EQ(s.days.size(), 7u);
    // People: each one's events are those whose details name them.
    ASSERT_FALSE(s.people.empty());
    // Only an upper bound: a LIKE on "User: al%" would also match "User: alice", so the raw count
    // can exceed the person's own.
    for (const PersonSummary& p : s.people)
        EXPECT_LE(p.events, count("details LIKE '%User: " + p.user + "%'", window)) << p.user;
    // People come sorted by event count, largest first.
    for (std::size_t i = 1; i < s.people.size(); ++i)
        EXPECT_GE(s.people[i - 1].events, s.people[i].events);
}

// The summary yields three charts: events per day stacked by category, failed logons per day, and
// events by hour.
TEST_F(RealWeek, ChartSeriesAreTheSummarysFigures) {
    const ScopeSummary s = load_summary(store.path(), window, {});
    const auto charts = summary_chart_data(s);
    ASSERT_EQ(charts.size(), 3u);
    const SummaryChartData& per_day = charts[0];
    EXPECT_TRUE(per_day.stacked);
    ASSERT_EQ(per_day.labels.size(), 7);
    for (int day = 0; day < 7; ++day) {
        double stack = 0;
        // The stacked series for one day add up to that day's total in the summary.
        for (const auto& series : per_day.series) stack += series.values.at(day);
        const SummaryDay& d = s.days[static_cast<std::size_t>(day)];
        EXPECT_EQ(stack, static_cast<double>(d.other + std::accumulate(d.by_category.begin(),
                                                                       d.by_category.end(),
                                                                       std::int64_t{0})));
        EXPECT_EQ(charts[1].series.at(0).values.at(day), static_cast<double>(d.failed_logons));
    }
    for (const auto& series : per_day.series) {
        double total = 0;
        for (double v : series.values) total += v;
        EXPECT_GT(total, 0) << series.name.toStdString();  // empty categories are left out
    }
    ASSERT_EQ(charts[2].labels.size(), 24);
    for (int h = 0; h < 24; ++h)
        EXPECT_EQ(charts[2].series.at(0).values.at(h),
                  static_cast<double>(s.by_hour[static_cast<std::size_t>(h)]));

    // The report's copy: an SVG document that carries the chart's own title.
    const std::string svg = summary_chart_svg(per_day, 900, 300);
    // rfind with position 0 checks only whether the text starts with "<svg".
    EXPECT_EQ(svg.rfind("<svg", 0), 0u);
    EXPECT_NE(svg.find("Events per day by category"), std::string::npos);
}

// A small scope's events: (timestamp, event id, category, details).
struct Ev {
    const char* timestamp;
    const char* event_id;
    const char* category;
    const char* details;
};

// One small scenario and the figures expected for the week of 2026-12-07.
struct SmallCase {
    const char* name;
    std::vector<Ev> events;  // the scope 2026-12-07 (Monday) to 2026-12-13, and the week before
    std::int64_t events_in_scope;
    std::int64_t logons;
    std::int64_t failed;
    // The expected change_text of the logon total against the week before: "new" when the week
    // before had none, "0" when both weeks are zero.
    const char* logons_change;
    std::size_t people;
    std::int64_t outside_hours;
    std::size_t failed_sources;
};

// The last case puts three logons in 2026-11-30..12-06 and one at 06:59:59 on 12-09, so the change
// is 1 − 3 = "-2" and that early logon counts outside hours. In the failed-logon case the 4625
// event counts as a failed logon, not a logon.
const SmallCase SMALL_CASES[] = {
    {"an empty scope", {}, 0, 0, 0, "0", 0, 0, 0},
    {"one event",
     {{"2026-12-08 10:00:00", "4624", "Logon Success", "User: alice | Exe: /usr/sbin/sshd"}},
     1,
     1,
     0,
     "new",
     1,
     0,
     0},
    {"a failed logon only",
     {{"2026-12-12 23:10:00", "4625", "Logon Failed",
       "User: mallory | Exe: /usr/sbin/sshd | Outcome: Failure"}},
     1,
     0,
     1,
     "0",
     1,
     1,
     1},
    {"the change against the scope before",
     {{"2026-12-01 09:00:00", "4624", "Logon Success", "User: alice | Exe: /usr/sbin/sshd"},
      {"2026-12-02 09:00:00", "4624", "Logon Success", "User: alice | Exe: /usr/sbin/sshd"},
      {"2026-12-06 09:00:00", "4624", "Logon Success", "User: bob | Exe: /usr/sbin/sshd"},
      {"2026-12-09 06:59:59", "4624", "Logon Success", "User: bob | Exe: /usr/sbin/sshd"}},
     1,
     1,
     0,
     "-2",
     1,
     1,
     0},
};

// Each case gets a fresh database, and its events are written with log_event as LinuxAudit rows
// without going through the ingestor.
TEST(SummarySmallScopes, Figures) {
    for (const SmallCase& tc : SMALL_CASES) {
        test::TempDir dir;
        Store store(dir.file("velk_audit.db"));
        store.init_db();
        for (const Ev& e : tc.events) {
            EventRecord r;
            r.event_id = e.event_id;
            r.timestamp = e.timestamp;
            r.source = "LinuxAudit";
            r.category = e.category;
            r.details = e.details;
            store.log_event(r);
        }
        const ScopeSummary s =
            load_summary(store.path(), week_of(Date{std::chrono::year{2026} / 12 / 7}), {});
        const auto& logons = s.categories[index_of("logons")];
        EXPECT_EQ(s.events, tc.events_in_scope) << tc.name;
        EXPECT_EQ(logons.total, tc.logons) << tc.name;
        EXPECT_EQ(s.categories[index_of("failed_logons")].total, tc.failed) << tc.name;
        EXPECT_EQ(s.categories[index_of("failed_logons")].failed, tc.failed) << tc.name;
        EXPECT_EQ(change_text(logons.total, logons.previous), tc.logons_change) << tc.name;
        EXPECT_EQ(s.people.size(), tc.people) << tc.name;
        EXPECT_EQ(s.outside_hours, tc.outside_hours) << tc.name;
        EXPECT_EQ(s.failed_sources.size(), tc.failed_sources) << tc.name;
        EXPECT_EQ(s.days.size(), 7u) << tc.name;
        // The scope before is always the preceding Monday to Sunday, whatever events exist.
        EXPECT_EQ(format_date(s.previous_start), "2026-11-30") << tc.name;
        EXPECT_EQ(format_date(s.previous_end), "2026-12-06") << tc.name;
        const SummaryTable t = summary_category_table(s);
        // The table has one row per category plus a final row whose second column holds the
        // scope's event total.
        EXPECT_EQ(t.rows.size(), summary_categories().size() + 1) << tc.name;
        EXPECT_EQ(t.rows.back()[1], std::to_string(tc.events_in_scope)) << tc.name;
    }
}

TEST(SummaryRules, PrivilegedCommandsAndWorkingHours) {
    struct Case {
        const char* details;
        bool privileged;
    } cases[] = {
        {"User: alice | Command: /usr/bin/apt update | Exe: /usr/bin/sudo", true},
        {"User: alice | Exe: /usr/bin/sudo", true},
        {"User: alice | Exe: /usr/bin/su", true},
        {"User: alice | Exe: /usr/bin/sum", false},
        {"User: alice | Exe: /usr/bin/ls", false},
        {"User: alice | Exe: /usr/bin/pkexec | Outcome: Failure", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(is_privileged_command(c.details), c.privileged) << c.details;

    const auto h = parse_working_hours("08:00-18:00");
    ASSERT_TRUE(h);
    EXPECT_EQ(working_hours_text(*h), "08:00-18:00 weekdays");
    const auto all = parse_working_hours("06:00-22:00 all days");
    ASSERT_TRUE(all);
    EXPECT_FALSE(all->weekdays_only);
    // Each of these is rejected: empty text, hours without minutes, a range running past midnight,
    // a 07:30 start, and an unknown suffix.
    for (const char* bad : {"", "8-18", "19:00-07:00", "07:30-19:00", "07:00-19:00 sometimes"})
        EXPECT_FALSE(parse_working_hours(bad)) << bad;

    // A month: the scope before has as many days and ends the day before.
    const ScopeWindow before =
        previous_scope({start_of_day(Date{std::chrono::year{2026} / 12 / 1}),
                        end_of_day(Date{std::chrono::year{2026} / 12 / 31})});
    // December has 31 days, so the scope before runs 31 days, from 2026-10-31 through 2026-11-30.
    EXPECT_EQ(format_date(date_of(before.start)), "2026-10-31");
    EXPECT_EQ(format_date(date_of(before.end)), "2026-11-30");
}

// The tab on the real week: its tables hold the summary's figures, its charts are there, and a
// double-click on a person opens the Event Review searched for that account.
TEST_F(RealWeek, TheTabShowsTheFiguresAndOpensTheRowsBehindThem) {
    test::FakePrompt prompt;
    test::FakeOpener opener;
    test::FakeAccounts accounts = test::admitted_accounts();
    // A Wednesday of the week after: "Previous Week" is the audit logs' week.
    FixedClock now(from_local(
        start_of_day(Date{std::chrono::sys_days{date_of(window.start)} + std::chrono::days{9}})));
    ConsoleContext context = test::test_context(store.path(), prompt, opener, accounts, now, {});
    context.tabs = console_tabs();
    VelkAuditGUI gui(std::move(context));
    // The view and the widgets below are found by their object names.
    auto* view = gui.findChild<SummaryView*>("summary_view");
    ASSERT_NE(view, nullptr);
    QElapsedTimer t;
    t.start();
    // The summary loads in the background. The event loop is pumped in 10 ms slices for at most 60
    // seconds, and the assertion after it makes a stalled load fail instead of reading a partial
    // summary.
    while (view->loading() && t.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_FALSE(view->loading());
    const ScopeSummary& s = view->summary();
    EXPECT_EQ(format_date(s.scope_start), format_date(date_of(window.start)));
    const SummaryTable cats = summary_category_table(s);
    ASSERT_EQ(view->category_model()->rowCount(), static_cast<int>(cats.rows.size()));
    // Each row of the category model must match the built table in its first five columns.
    for (int r = 0; r < view->category_model()->rowCount(); ++r)
        for (int c = 0; c < 5; ++c)
            EXPECT_EQ(view->category_model()->cell(r, c).toStdString(),
                      cats.rows[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)]);
    for (const char* chart : {"chart_events_per_day", "chart_failed_logons", "chart_by_hour"})
        EXPECT_NE(gui.findChild<QChartView*>(chart), nullptr) << chart;

    ASSERT_GT(view->people_model()->rowCount(), 0);
    const QString person = view->people_model()->cell(0, 0);
    auto* people = gui.findChild<QTreeView*>("summary_people");
    ASSERT_NE(people, nullptr);
    // Emitting the signal directly stands in for a user's double-click. The Event Review must then
    // become the current tab with its search field holding the person's name.
    emit people->doubleClicked(view->people_model()->index(0, 0));
    EXPECT_EQ(gui.notebook()->currentWidget(), gui.view(ViewId::EventReview));
    auto* search = gui.view(ViewId::EventReview)->findChild<QLineEdit*>("search_var");
    ASSERT_NE(search, nullptr);
    EXPECT_EQ(search->text(), person);
}

}  // namespace
}  // namespace velk
