// SPDX-License-Identifier: Apache-2.0
// The console's first screen at scale, shared by story_bench and tables_bench: the whole console
// started on a store, timed until the storyline's first page and the Event Review's first rows
// are on screen and until both are wholly loaded; and the sqlite3 command line running the
// scope's query once, the floor the console is measured against.
#pragma once

#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFrame>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "console_fakes.h"
#include "platform/process.h"
#include "velk_gui.h"
#include "velk_utils.h"
#include "views/activity/activity_tables_view.h"
#include "views/storyline/storyline_view.h"

namespace velk::bench {

// This machine's user database, with the running user admitted to the console.
class AdmittedAccounts : public AccountDatabase {
  public:
    std::optional<UserEntry> user_by_name(const std::string& n) const override {
        return real().user_by_name(n);
    }
    std::optional<UserEntry> user_by_uid(std::uint32_t uid) const override {
        return real().user_by_uid(uid);
    }
    std::optional<GroupEntry> group_by_name(const std::string& n) const override {
        if (n == "auditors") return GroupEntry{"auditors", 4242424, {"alice"}};
        return real().group_by_name(n);
    }
    std::vector<UserEntry> all_users() const override { return real().all_users(); }
    std::vector<GroupEntry> all_groups() const override { return real().all_groups(); }
    std::uint32_t real_uid() const override { return real().real_uid(); }
    std::vector<std::uint32_t> process_group_ids() const override { return {4242424}; }
    std::optional<std::string> login_name() const override { return "alice"; }

  private:
    static const AccountDatabase& real() { return system_accounts(); }
};

inline long peak_rss_mib() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss / 1024;
}

// Entries of the storyline's page on screen, but those marked as an earlier load's.
inline int story_cards_shown(const QWidget& page) {
    int n = 0;
    for (const auto* card : page.findChildren<QFrame*>(QStringLiteral("story_card")))
        if (card->isVisibleTo(&page) && !card->property("bench_earlier").toBool()) ++n;
    return n;
}

// Marks the entries on screen now as an earlier load's.
inline void mark_story_cards_earlier(QWidget& page) {
    for (auto* card : page.findChildren<QFrame*>(QStringLiteral("story_card")))
        card->setProperty("bench_earlier", true);
}

// The SQL text of the scope's storyline query (oldest first) or Event Review query (newest first)
// with the bounds written in, for the command line.
inline std::string scope_query_sql(const QueryBounds& b, bool storyline) {
    return std::string(storyline ? "SELECT timestamp, event_id, category, details, id"
                                 : "SELECT timestamp, event_id, category, source, details, id") +
           " FROM audit_events WHERE timestamp BETWEEN '" + b.lower + "' AND '" + b.upper +
           "' ORDER BY " + (storyline ? "timestamp ASC, id ASC" : "timestamp DESC");
}

// Seconds the sqlite3 command line takes to run the query once and write every row (to nowhere).
inline std::optional<double> sqlite3_query_seconds(const std::string& db_path,
                                                   const std::string& sql) {
    RunOptions o;
    o.capture_stdout = false;
    o.capture_stderr = false;
    const auto t0 = std::chrono::steady_clock::now();
    const ProcessResult r = system_process_runner().run({"sqlite3", db_path, sql}, o);
    const auto t1 = std::chrono::steady_clock::now();
    if (!r.ok()) return std::nullopt;
    return std::chrono::duration<double>(t1 - t0).count();
}

struct ConsoleStart {
    double built = -1;             // the window built, its loads started
    double story_first_page = -1;  // seconds from the console's start; -1: never
    double story_loaded = -1;
    double review_first_rows = -1;
    double review_loaded = -1;
    std::size_t story_items = 0;
    int review_rows = 0;
    long peak_mib = 0;
};

// Starts the whole console (every tab) on the store in this process, which must have a
// QApplication, and runs its event loop until the storyline and the Event Review have both loaded.
inline ConsoleStart measure_console_start(const std::string& db_path) {
    static AdmittedAccounts accounts;
    static test::FakePrompt prompt;
    static test::FakeOpener opener;
    ConsoleContext ctx = test::test_context(db_path, prompt, opener, accounts, system_clock());
    ctx.tabs = std::nullopt;  // the console's own tabs
    ConsoleStart out;
    QElapsedTimer since;
    since.start();
    VelkAuditGUI gui(std::move(ctx));
    out.built = static_cast<double>(since.nsecsElapsed()) / 1e9;
    gui.resize(1200, 800);
    gui.show();
    auto* story_view = dynamic_cast<StorylineView*>(gui.view(ViewId::Storyline));
    auto* review = dynamic_cast<ActivityTableView*>(gui.view(ViewId::EventReview));
    if (!story_view || !review) return out;
    StorylinePage* story = story_view->page();
    // Wakes the loop now and then, so that a state reached without an event is seen too.
    QTimer tick;
    tick.start(5);
    const auto now = [&] { return static_cast<double>(since.nsecsElapsed()) / 1e9; };
    for (;;) {
        if (out.story_first_page < 0 && story_cards_shown(*story) > 0) out.story_first_page = now();
        if (out.story_loaded < 0 && !story->loading()) {
            out.story_loaded = now();
            if (out.story_first_page < 0 && story_cards_shown(*story) > 0)
                out.story_first_page = out.story_loaded;
        }
        if (out.review_first_rows < 0 && review->row_count() > 0) out.review_first_rows = now();
        if (out.review_loaded < 0 && !review->loading()) out.review_loaded = now();
        if (out.story_loaded >= 0 && out.review_loaded >= 0) break;
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    out.story_items = story->story_items().size();
    out.review_rows = review->row_count();
    out.peak_mib = peak_rss_mib();
    return out;
}

// Prints the console's start with the sqlite3 query for the ratio.
inline void print_console_start(const ConsoleStart& c, std::optional<double> sqlite3_seconds) {
    const double both = std::max(c.story_loaded, c.review_loaded);
    std::printf(
        "console start: window built %.2f s | storyline first page %.2f s, loaded %.2f s (%zu "
        "items) | Event Review first rows %.2f s, loaded %.2f s (%d rows) | both loaded %.2f s | "
        "peak memory %ld MiB\n",
        c.built, c.story_first_page, c.story_loaded, c.story_items, c.review_first_rows,
        c.review_loaded, c.review_rows, both, c.peak_mib);
    if (sqlite3_seconds)
        std::printf("sqlite3 storyline query of the scope %.2f s | both loaded / sqlite3 %.1f x\n",
                    *sqlite3_seconds, both / *sqlite3_seconds);
    else
        std::printf("sqlite3 storyline query of the scope: sqlite3 could not be run\n");
}

}  // namespace velk::bench
