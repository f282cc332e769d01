// SPDX-License-Identifier: Apache-2.0
#include "views/storyline/storyline_view.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTest>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "console_fakes.h"
#include "console_log.h"
#include "temp_dir.h"
#include "velk_db.h"
#include "velk_gui.h"

namespace velk {
namespace {

using ::testing::HasSubstr;

// Fixture that gives each test a fresh audit store in a temporary directory and captures the
// console log at debug level in log_, so tests can search it with logged(). Its helpers build a
// StorylinePage whose hooks record every detail popup, and they read the page back through widget
// object names.
class StorylineViewTest : public ::testing::Test {
  protected:
    // dir_ is declared before store_, so it is constructed first and the database file can be
    // created inside it; reordering these members would hand store_ a path in a directory that
    // does not exist yet.
    StorylineViewTest() : store_(dir_.file("velk_audit.db")) {
        store_.init_db();
        set_console_log_stream(&log_);
        console_log().set_level(spdlog::level::debug);
    }
    // Detaches the log stream before log_ is destroyed, and puts the level back to warn, so later
    // tests neither write into a dead stream nor inherit debug output.
    ~StorylineViewTest() override {
        set_console_log_stream(nullptr);
        console_log().set_level(spdlog::level::warn);
    }

    // Writes one record straight away with log_event. The source is fixed and the hash is empty,
    // so tests only choose the time, id, category and details.
    void event(const std::string& ts, const std::string& id, const std::string& category,
               const std::string& details) {
        EventRecord r;
        r.event_id = id;
        r.timestamp = ts;
        r.source = "LinuxAudit";
        r.category = category;
        r.details = details;
        r.hash = "";
        store_.log_event(r);
    }
    // `n` logons that all give different sentences, on one day.
    void distinct_logons(int n) {
        // All n rows go through one batch and are stored by the single commit at the end.
        auto batch = store_.begin_batch();
        for (int i = 0; i < n; ++i) {
            EventRecord r;
            r.event_id = "4624";
            char ts[32];
            // Hour is i / 60 and minute is i % 60, so i = 100 gives 01:40:00. Up to 1440 rows stay
            // on one day in time order, and the distinct user names keep each row a card of its
            // own.
            std::snprintf(ts, sizeof ts, "2025-01-07 %02d:%02d:00", i / 60, i % 60);
            r.timestamp = ts;
            r.category = "Logon Success";
            r.details = "User: user" + std::to_string(i) + " | Exe: /usr/sbin/sshd";
            batch.add(r);
        }
        batch.commit("test_batch", "1");
    }

    // Loads run off the event loop: waits until the page shows the newest one.
    static void settle(const StorylinePage& v) {
        // Polls every 2 ms for at most 20 s. A gtest fatal failure in this helper returns only
        // from settle, so callers that must stop also need the test to end on that failure. The
        // final processEvents runs updates the load queued while it finished.
        QElapsedTimer t;
        t.start();
        while (v.loading() && t.elapsed() < 20000) QTest::qWait(2);
        ASSERT_FALSE(v.loading());
        QApplication::processEvents();
    }

    // `system_account` is asked on the load's worker; by default only "daemon" is one.
    std::unique_ptr<StorylinePage> make_view(
        std::function<bool(const std::string&)> system_account = nullptr) {
        StorylineHooks h;
        h.db_path = store_.path();
        h.platform = Platform::Linux;
        // The scope runs from the start of the first day to the last second of the seventh day,
        // which is why EmptyScope places its events one second before and one second after it.
        h.scope_window = [] {
            return ScopeWindow{make_local(2025, 1, 6), make_local(2025, 1, 12, 23, 59, 59)};
        };
        h.is_system_account = system_account ? std::move(system_account)
                                             : [](const std::string& u) { return u == "daemon"; };
        // Instead of opening a window, each popup request is stored with its hide and unhide
        // callbacks, so tests can count popups and call the buttons' actions later, even after the
        // page is gone.
        h.show_detail_popup = [this](const StoryDetail& d, std::function<void()> hide,
                                     std::function<void()> unhide) {
            popups_.push_back(d);
            popup_hide_.push_back(std::move(hide));
            popup_unhide_.push_back(std::move(unhide));
        };
        // hidden_filters_ is handed to the page; the tests expect it to hold the same keys as the
        // stored state after every hide and unhide.
        auto view = std::make_unique<StorylinePage>(std::move(h), hidden_filters_);
        view->resize(1000, 700);
        // Every view is returned with its first load finished, so tests can read the pager and
        // cards at once.
        settle(*view);
        return view;
    }

    // These helpers dereference findChild without a null check, so a renamed widget crashes the
    // test rather than failing it.
    static QString pager(const StorylinePage& v) {
        return v.findChild<QLabel*>("story_page_label")->text();
    }
    static bool prev_enabled(const StorylinePage& v) {
        return v.findChild<QPushButton*>("story_prev_button")->isEnabled();
    }
    static bool next_enabled(const StorylinePage& v) {
        return v.findChild<QPushButton*>("story_next_button")->isEnabled();
    }
    // The widgets of the page now shown (old ones are only scheduled for deletion).
    template <class W>
    static std::vector<W*> shown(const StorylinePage& v, const char* name) {
        QApplication::processEvents();  // new children of a shown page appear on the next pass
        auto* frame = v.findChild<QWidget*>("story_scroll_frame");
        std::vector<W*> out;
        // isVisibleTo(frame) leaves out the previous page's widgets, which still exist until their
        // deferred deletion runs.
        for (W* w : frame->findChildren<W*>(name))
            if (w->isVisibleTo(frame)) out.push_back(w);
        return out;
    }
    static std::vector<std::string> texts(const StorylinePage& v, const char* name) {
        std::vector<std::string> out;
        for (auto* l : shown<QLabel>(v, name)) out.push_back(l->text().toStdString());
        return out;
    }
    // Searches everything logged since the fixture started, or since the last log_.str("") reset.
    bool logged(const std::string& part) const {
        return log_.str().find(part) != std::string::npos;
    }

    test::TempDir dir_;
    Store store_;
    std::ostringstream log_;
    std::set<std::string> hidden_filters_;
    std::vector<StoryDetail> popups_;
    std::vector<std::function<void()>> popup_hide_;
    std::vector<std::function<void()>> popup_unhide_;
};

// 101 rows at 50 per page give ceil(101 / 50) = 3 pages, and the third page holds the single row
// 101 - 100 = 1.
TEST_F(StorylineViewTest, PagesOf50) {
    distinct_logons(101);
    auto v = make_view();
    ASSERT_EQ(v->story_items().size(), 101u);
    EXPECT_EQ(pager(*v), "Page 1 of 3");
    EXPECT_FALSE(prev_enabled(*v));
    EXPECT_TRUE(next_enabled(*v));
    EXPECT_EQ(shown<QWidget>(*v, "story_card").size(), 50u);
    EXPECT_EQ(texts(*v, "story_date_heading"),
              std::vector<std::string>{"  Tuesday, January 07, 2025  "});

    // Paging never goes back to the database.
    std::filesystem::remove(store_.path());

    // Paging is exercised both by clicking the button and by calling next_story_page, so both
    // routes must keep the pager label and button states in step.
    QTest::mouseClick(v->findChild<QPushButton*>("story_next_button"), Qt::LeftButton);
    EXPECT_EQ(pager(*v), "Page 2 of 3");
    EXPECT_TRUE(prev_enabled(*v));
    EXPECT_TRUE(next_enabled(*v));
    // Every page starts with its heading.
    EXPECT_EQ(texts(*v, "story_date_heading").size(), 1u);

    v->next_story_page();
    EXPECT_EQ(pager(*v), "Page 3 of 3");
    EXPECT_TRUE(prev_enabled(*v));
    EXPECT_FALSE(next_enabled(*v));
    EXPECT_EQ(shown<QWidget>(*v, "story_card").size(), 1u);
    EXPECT_EQ(texts(*v, "story_text"), std::vector<std::string>{"User user100 logged in."});

    v->next_story_page();  // the last page stays
    EXPECT_EQ(v->story_page(), 3u);
    v->prev_story_page();
    v->prev_story_page();
    v->prev_story_page();  // the first page stays
    EXPECT_EQ(v->story_page(), 1u);
    EXPECT_EQ(pager(*v), "Page 1 of 3");
}

// Page 1 shows as soon as its entries are built: "Page 1 of …" with the busy cursor and the
// pager held while the rest of the scope is read; then the number of pages, with the very
// same entries still on screen, and the later pages.
TEST_F(StorylineViewTest, FirstPageShowsWhileTheRestIsRead) {
    // 60 rows in the first hour, then the gate user at 05:00, then 40 more users from 06:00 to
    // 06:39: 101 entries, of which the gate user is the 61st.
    distinct_logons(60);
    event("2025-01-07 05:00:00", "4624", "Logon Success", "User: gate_user | Exe: /usr/sbin/sshd");
    // Pads minutes below ten with a zero, so i = 5 gives 06:05:00 and the timestamps sort in order
    // as text.
    for (int i = 0; i < 40; ++i)
        event("2025-01-07 06:" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ":00", "4624",
              "Logon Success", "User: late" + std::to_string(i) + " | Exe: /usr/sbin/sshd");
    auto gate = std::make_shared<test::WorkerGate>();
    // The predicate runs on the load's worker thread; when the armed gate is reached at the gate
    // user, it holds the worker until the test releases it.
    auto v = make_view([gate](const std::string& u) {
        if (u == "gate_user") gate->pass();
        return u == "daemon";
    });
    // Whatever happens below, the worker is let go before the page goes.
    struct Release {
        // release is declared after v, so it is destroyed first and unblocks the worker even when
        // an assertion ends the test early; otherwise destroying the page could wait forever on a
        // blocked load.
        std::shared_ptr<test::WorkerGate> gate;
        ~Release() { gate->release(); }
    } release{gate};
    ASSERT_EQ(pager(*v), "Page 1 of 3");

    // Unticked, every user is looked up: the load stops at gate_user, the 61st entry.
    log_.str("");
    gate->arm();
    v->findChild<QCheckBox*>("var_story_show_system")->setChecked(false);
    QElapsedTimer t;
    t.start();
    // Waits until page 1 is shown with an unknown page count, or until the load ends, which the
    // next assertion then reports as a failure.
    while (v->loading() && pager(*v) != QString::fromUtf8("Page 1 of \u2026") &&
           t.elapsed() < 20000)
        QTest::qWait(2);
    ASSERT_TRUE(v->loading());
    EXPECT_EQ(pager(*v), QString::fromUtf8("Page 1 of \u2026"));
    const auto cards = shown<QWidget>(*v, "story_card");
    ASSERT_EQ(cards.size(), 50u);
    std::vector<std::string> first_page;
    for (int i = 0; i < 50; ++i)
        first_page.push_back("User user" + std::to_string(i) + " logged in.");
    EXPECT_EQ(texts(*v, "story_text"), first_page);
    // Only the 50 entries before the gate have been built, so story_items holds exactly the first
    // page.
    EXPECT_EQ(v->story_items().size(), 50u);
    for (const char* b :
         {"story_first_button", "story_prev_button", "story_next_button", "story_last_button"})
        EXPECT_FALSE(v->findChild<QPushButton*>(b)->isEnabled()) << b;
    EXPECT_FALSE(v->findChild<QSpinBox*>("story_page_entry")->isEnabled());
    EXPECT_EQ(v->cursor().shape(), Qt::BusyCursor);
    // Page 2 is not built yet, so next_story_page must leave the page at 1.
    v->next_story_page();  // the later pages are not there yet
    EXPECT_EQ(v->story_page(), 1u);
    EXPECT_FALSE(logged("View loaded: Storyline, 101 items"));

    gate->release();
    settle(*v);
    EXPECT_EQ(pager(*v), "Page 1 of 3");
    EXPECT_EQ(v->story_items().size(), 101u);
    // Comparing widget pointers proves that page 1 was not rebuilt when the full count arrived.
    EXPECT_EQ(shown<QWidget>(*v, "story_card"), cards);  // not laid out again
    EXPECT_EQ(texts(*v, "story_text"), first_page);
    EXPECT_TRUE(next_enabled(*v));
    EXPECT_NE(v->cursor().shape(), Qt::BusyCursor);
    EXPECT_TRUE(logged("View loaded: Storyline, 101 items"));
    v->next_story_page();
    EXPECT_EQ(pager(*v), "Page 2 of 3");
    EXPECT_EQ(texts(*v, "story_text").front(), "User user50 logged in.");
    // Page 2 starts at entry 50; user50 to user59 fill indices 0 to 9, so the gate user lands at
    // index 10.
    EXPECT_EQ(texts(*v, "story_text")[10], "User gate_user logged in.");
}

TEST_F(StorylineViewTest, EmptyScope) {
    event("2025-01-05 23:59:59", "4624", "Logon Success", "User: alice");  // before the scope
    event("2025-01-13 00:00:00", "4624", "Logon Success", "User: alice");  // after it
    auto v = make_view();
    EXPECT_TRUE(v->story_items().empty());
    EXPECT_EQ(texts(*v, "story_empty_label"),
              std::vector<std::string>{"No events found for this period."});
    EXPECT_EQ(pager(*v), "Page 0 of 0");
    EXPECT_FALSE(prev_enabled(*v));
    EXPECT_FALSE(next_enabled(*v));
    // An empty scope still logs the fetch, with a row count of zero.
    EXPECT_TRUE(logged("Story data fetched: 0 rows"));
}

// Both entries disappear once the system-events box is unticked, which takes the empty-scope path
// with "Page 0 of 0"; ticking it again must start a new load.
TEST_F(StorylineViewTest, AllFilteredIsEmptyTooAndTheBoxReloads) {
    event("2025-01-06 08:00:00", "0", "CRED_ACQ", "User: alice | Exe: /usr/sbin/sshd");
    event("2025-01-06 08:00:01", "4624", "Logon Success", "User: daemon | Exe: /usr/sbin/cron");
    auto v = make_view();
    EXPECT_EQ(v->story_items().size(), 2u);
    EXPECT_EQ(pager(*v), "Page 1 of 1");

    v->findChild<QCheckBox*>("var_story_show_system")->setChecked(false);
    settle(*v);
    EXPECT_TRUE(v->story_items().empty());
    EXPECT_EQ(texts(*v, "story_empty_label").size(), 1u);
    EXPECT_EQ(pager(*v), "Page 0 of 0");

    v->findChild<QCheckBox*>("var_story_show_system")->setChecked(true);
    settle(*v);
    EXPECT_EQ(v->story_items().size(), 2u);
}

// The three same-day logons by one user share a sentence and form one card showing the first time,
// 09:00, and a badge of 3. The single failed logon on the next day has no badge, so only one badge
// is shown in all.
TEST_F(StorylineViewTest, CardsHeadingsAndBadges) {
    for (const char* t : {"09:00:00", "09:05:00", "17:00:00"})
        event(std::string("2025-01-06 ") + t, "4624", "Logon Success",
              "User: alice | Exe: /usr/sbin/sshd");
    event("2025-01-07 10:00:00", "4625", "Logon Failed",
          "User: bob | Exe: /usr/sbin/sshd | Outcome: Failure");
    auto v = make_view();
    EXPECT_EQ(texts(*v, "story_date_heading"),
              (std::vector<std::string>{"  Monday, January 06, 2025  ",
                                        "  Tuesday, January 07, 2025  "}));
    EXPECT_EQ(texts(*v, "story_text"),
              (std::vector<std::string>{"User alice logged in.", "User bob failed to log in."}));
    EXPECT_EQ(texts(*v, "story_time"), (std::vector<std::string>{"09:00", "10:00"}));
    EXPECT_EQ(texts(*v, "story_icon"), (std::vector<std::string>{"[+]", "[X]"}));
    EXPECT_EQ(texts(*v, "story_badge"), std::vector<std::string>{"3"});
    const auto bars = shown<QWidget>(*v, "story_bar");
    ASSERT_EQ(bars.size(), 2u);
    EXPECT_THAT(bars[0]->styleSheet().toStdString(), HasSubstr("#4caf50"));
    EXPECT_THAT(bars[1]->styleSheet().toStdString(), HasSubstr("#f44336"));
}

// Shows the window so the double-clicks are delivered as real mouse events.
TEST_F(StorylineViewTest, DoubleClickOpensTheDetailsButNotOnTheBar) {
    for (const char* t : {"09:00:00", "09:05:00", "17:00:00"})
        event(std::string("2025-01-06 ") + t, "4624", "Logon Success",
              "User: alice | Exe: /usr/sbin/sshd");
    auto v = make_view();
    v->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(v.get()));

    QTest::mouseDClick(shown<QWidget>(*v, "story_bar")[0], Qt::LeftButton);
    EXPECT_TRUE(popups_.empty());

    QTest::mouseDClick(shown<QLabel>(*v, "story_text")[0], Qt::LeftButton);
    ASSERT_EQ(popups_.size(), 1u);
    // The title counts the grouped events, here the three logons.
    EXPECT_EQ(popups_[0].title, "Grouped Events (3)");

    QTest::mouseDClick(shown<QLabel>(*v, "story_badge")[0], Qt::LeftButton);
    EXPECT_EQ(popups_.size(), 2u);

    // The popup's buttons hide and unhide like the menu.
    popup_hide_[0]();
    settle(*v);
    EXPECT_EQ(store_.get_state("storyline_hidden_filters"), R"(["4624:User alice logged in."])");
    EXPECT_TRUE(v->story_items().empty());
    EXPECT_EQ(hidden_filters_, std::set<std::string>{"4624:User alice logged in."});
    popup_unhide_[1]();
    settle(*v);
    EXPECT_EQ(store_.get_state("storyline_hidden_filters"), "[]");
    EXPECT_EQ(v->story_items().size(), 1u);

    // A popup that outlives its page does nothing.
    const auto hide = popup_hide_[0];
    // Destroying the page first checks that a kept hide callback does nothing and writes nothing
    // to the store.
    v.reset();
    hide();
    EXPECT_EQ(store_.get_state("storyline_hidden_filters"), "[]");
}

TEST_F(StorylineViewTest, HideFromTheContextMenuAndUnhide) {
    // Device events that name no device share the general device sentence.
    event("2025-01-06 09:00:00", "2003", "USB/Driver", "InstanceID: 1-1");
    event("2025-01-06 09:30:00", "2100", "USB/Driver", "Action: Disconnected");
    event("2025-01-06 10:00:00", "4624", "Logon Success", "User: alice");
    auto v = make_view();
    v->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(v.get()));
    ASSERT_EQ(v->story_items().size(), 2u);
    // The two device events share the sentence and group into one card of count 2; the logon is
    // the second card.
    EXPECT_EQ(v->story_items()[0].count, 2u);

    QLabel* usb = shown<QLabel>(*v, "story_text")[0];
    // A right-button press is enough to open the page's context menu, found afterwards by its
    // object name.
    QTest::mousePress(usb, Qt::RightButton);
    QMenu* menu = v->findChild<QMenu*>("story_context_menu");
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions()[0]->text(), "Hide Similar Events");
    EXPECT_EQ(menu->actions()[1]->text(), "Unhide All Events");
    EXPECT_FALSE(menu->isTearOffEnabled());
    menu->actions()[0]->trigger();
    menu->close();
    settle(*v);

    // Stored with the first event's id only: the "2100" event comes back on its own.
    EXPECT_EQ(store_.get_state("storyline_hidden_filters"),
              R"(["2003:USB/Driver event detected."])");
    ASSERT_EQ(v->story_items().size(), 2u);
    EXPECT_EQ(v->story_items()[0].first_event_id, "2100");
    EXPECT_EQ(v->story_items()[0].count, 1u);

    // Hiding that card adds a second key with the same sentence; the two keys are kept in the
    // stored array in the order shown.
    v->hide_similar_events(v->story_items()[0]);
    settle(*v);
    EXPECT_EQ(store_.get_state("storyline_hidden_filters"),
              R"(["2003:USB/Driver event detected.", "2100:USB/Driver event detected."])");
    EXPECT_EQ(texts(*v, "story_text"), std::vector<std::string>{"User alice logged in."});

    // A second view (another console, a restart) starts from the stored set.
    auto other = make_view();
    EXPECT_EQ(other->story_items().size(), 1u);

    // unhide_all_events clears the stored array and the shared set, and reloads both device
    // events.
    v->unhide_all_events();
    settle(*v);
    EXPECT_EQ(store_.get_state("storyline_hidden_filters"), "[]");
    EXPECT_EQ(v->story_items().size(), 2u);
    EXPECT_TRUE(hidden_filters_.empty());
}

TEST_F(StorylineViewTest, InvalidHiddenSetHidesNothingAndUnhideRepairsIt) {
    event("2025-01-06 09:00:00", "4624", "Logon Success", "User: alice");
    // The stored value is not valid JSON: loading logs the failure and hides nothing, and
    // unhide_all_events overwrites it with "[]".
    store_.set_state("storyline_hidden_filters", "{not json");
    auto v = make_view();
    EXPECT_TRUE(logged("Failed to load hidden filters: "));
    EXPECT_EQ(v->story_items().size(), 1u);
    v->unhide_all_events();
    EXPECT_EQ(store_.get_state("storyline_hidden_filters"), "[]");
}

TEST_F(StorylineViewTest, HideThatCannotBeStoredHasNoEffect) {
    event("2025-01-06 09:00:00", "4624", "Logon Success", "User: alice");
    event("2025-01-06 09:05:00", "4647", "Logoff", "User: alice");
    auto v = make_view();
    ASSERT_EQ(v->story_items().size(), 2u);
    // The console's file damaged: neither written nor read.
    std::filesystem::create_directories(std::filesystem::path(store_.console_path()).parent_path());
    std::ofstream(store_.console_path(), std::ios::trunc) << std::string(4096, 'x');

    // Saving fails and is logged, then the reload cannot read the filters either, so both items
    // stay.
    v->hide_similar_events(v->story_items()[0]);
    settle(*v);
    EXPECT_TRUE(logged("Failed to save hidden filters: "));
    EXPECT_TRUE(logged("Failed to load hidden filters: "));
    EXPECT_EQ(v->story_items().size(), 2u);  // the load reads the store, which holds nothing

    // Clearing fails the same way and is logged, and the items are unchanged.
    v->unhide_all_events();
    settle(*v);
    EXPECT_TRUE(logged("Failed to clear hidden filters: "));
    EXPECT_EQ(v->story_items().size(), 2u);
}

// 60 rows give "Page 1 of 2". Dropping the table makes the next fetch fail: the error label
// carries the message with the table name, no card is shown, and the pager text is kept.
TEST_F(StorylineViewTest, QueryFailureShowsTheErrorAndKeepsThePager) {
    distinct_logons(60);
    auto v = make_view();
    EXPECT_EQ(pager(*v), "Page 1 of 2");
    {
        auto db = open_database(store_.path());
        db->exec("DROP TABLE audit_events");
    }
    v->fetch_story_data();
    settle(*v);
    const auto err = texts(*v, "story_error_label");
    ASSERT_EQ(err.size(), 1u);
    EXPECT_THAT(err[0], HasSubstr("Error generating storyline: "));
    EXPECT_THAT(err[0], HasSubstr("audit_events"));
    EXPECT_TRUE(logged("Error generating storyline: "));
    EXPECT_EQ(pager(*v), "Page 1 of 2");
    EXPECT_TRUE(shown<QWidget>(*v, "story_card").empty());
}

// A failed reload leaves no way to an empty scope: the pager is held until a load succeeds,
// and nothing of the previous load comes back under the error.
TEST_F(StorylineViewTest, FailedLoadHoldsThePager) {
    // 120 rows give three pages, and the view is moved to page 2 before the failure.
    distinct_logons(120);
    auto v = make_view();
    v->next_story_page();
    EXPECT_EQ(pager(*v), "Page 2 of 3");
    {
        auto db = open_database(store_.path());
        db->exec("DROP TABLE audit_events");
    }
    v->fetch_story_data();
    settle(*v);
    for (const char* name :
         {"story_first_button", "story_prev_button", "story_next_button", "story_last_button"})
        EXPECT_FALSE(v->findChild<QPushButton*>(name)->isEnabled()) << name;
    EXPECT_FALSE(v->findChild<QSpinBox*>("story_page_entry")->isEnabled());
    // Each navigation call is ignored while the pager is held: the label stays "Page 2 of 3" and
    // only the error label is shown, with no empty-scope label.
    v->prev_story_page();
    v->next_story_page();
    v->first_story_page();
    v->last_story_page();
    EXPECT_EQ(texts(*v, "story_error_label").size(), 1u);
    EXPECT_TRUE(texts(*v, "story_empty_label").empty());
    EXPECT_EQ(pager(*v), "Page 2 of 3");
    EXPECT_TRUE(v->story_items().empty());

    // The next load that works shows the scope again.
    store_.init_db();
    distinct_logons(120);
    v->fetch_story_data();
    settle(*v);
    EXPECT_EQ(pager(*v), "Page 1 of 3");
    EXPECT_TRUE(next_enabled(*v));
    EXPECT_EQ(shown<QWidget>(*v, "story_card").size(), 50u);
}

TEST_F(StorylineViewTest, LogsWhenTheLoadIsOnScreen) {
    distinct_logons(7);
    auto v = make_view();
    // The message is logged once the load is on screen, with the item count and a time in
    // milliseconds.
    EXPECT_TRUE(logged("View loaded: Storyline, 7 items, "));
    EXPECT_TRUE(logged(" ms"));
}

// 15,000 pages are not walked with "Next >".
TEST_F(StorylineViewTest, FirstLastAndThePageEntry) {
    // 101 rows give three pages, so the page entry runs from 1 to 3 and starts at 1.
    distinct_logons(101);
    auto v = make_view();
    auto* entry = v->findChild<QSpinBox*>("story_page_entry");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->value(), 1);
    EXPECT_EQ(entry->maximum(), 3);
    EXPECT_FALSE(v->findChild<QPushButton*>("story_first_button")->isEnabled());

    QTest::mouseClick(v->findChild<QPushButton*>("story_last_button"), Qt::LeftButton);
    EXPECT_EQ(pager(*v), "Page 3 of 3");
    EXPECT_EQ(entry->value(), 3);
    EXPECT_FALSE(v->findChild<QPushButton*>("story_last_button")->isEnabled());
    EXPECT_TRUE(v->findChild<QPushButton*>("story_first_button")->isEnabled());

    // Setting the spin box alone changes the page; page 2 starts at the 51st row, user50.
    entry->setValue(2);
    EXPECT_EQ(pager(*v), "Page 2 of 3");
    EXPECT_EQ(texts(*v, "story_text").front(), "User user50 logged in.");

    QTest::mouseClick(v->findChild<QPushButton*>("story_first_button"), Qt::LeftButton);
    EXPECT_EQ(pager(*v), "Page 1 of 3");
    EXPECT_EQ(entry->value(), 1);
}

TEST_F(StorylineViewTest, EntriesWorkFromTheKeyboard) {
    event("2025-01-06 09:00:00", "4624", "Logon Success", "User: alice");
    event("2025-01-06 09:05:00", "4647", "Logoff", "User: alice");
    auto v = make_view();
    v->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(v.get()));
    auto cards = shown<QWidget>(*v, "story_card");
    ASSERT_EQ(cards.size(), 2u);
    // Each card takes focus both from Tab and from clicks, so the arrow and Return keys are
    // handled on the card.
    EXPECT_EQ(cards[0]->focusPolicy(), Qt::StrongFocus);

    cards[0]->setFocus();
    QTest::keyClick(cards[0], Qt::Key_Down);
    EXPECT_EQ(QApplication::focusWidget(), cards[1]);
    // Return opens the details of the focused card; the header's second entry carries that event's
    // id, 4647.
    QTest::keyClick(cards[1], Qt::Key_Return);
    ASSERT_EQ(popups_.size(), 1u);
    EXPECT_EQ(popups_[0].header[1].second, "4647");
    QTest::keyClick(cards[1], Qt::Key_Up);
    EXPECT_EQ(QApplication::focusWidget(), cards[0]);

    // The menu key asks for the context menu of the focused entry.
    QContextMenuEvent menu_key(QContextMenuEvent::Keyboard, QPoint(5, 5),
                               cards[0]->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(cards[0], &menu_key);
    QMenu* menu = v->findChild<QMenu*>("story_context_menu");
    ASSERT_NE(menu, nullptr);
    menu->actions()[0]->trigger();
    menu->close();
    settle(*v);
    EXPECT_EQ(store_.get_state("storyline_hidden_filters"), R"(["4624:User alice logged in."])");
}

TEST_F(StorylineViewTest, ALongSentenceEndsInAnEllipsisWithTheWholeAsTooltip) {
    // The path is 11 + 45 = 56 characters. The sentence keeps only its last 47, starting at index
    // 9, behind a leading "...".
    const std::string object = "/srv/share/" + std::string(45, 'q');
    event("2025-01-06 09:00:00", "4663", "File Access", "User: alice | Object: " + object);
    event("2025-01-06 09:01:00", "4624", "Logon Success", "User: bob");
    auto v = make_view();
    // At a width of 420 the first sentence no longer fits, so the label shows a shortened text
    // ending in U+2026 and keeps the whole sentence in its tooltip and its full_text property.
    v->resize(420, 400);
    v->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(v.get()));
    QApplication::processEvents();
    const auto labels = shown<QLabel>(*v, "story_text");
    ASSERT_EQ(labels.size(), 2u);
    const QString whole = QString::fromStdString("Access to protected item '..." +
                                                 object.substr(object.size() - 47) + "' by alice.");
    EXPECT_TRUE(labels[0]->text().endsWith(QChar(0x2026))) << labels[0]->text().toStdString();
    EXPECT_LT(labels[0]->text().size(), whole.size());
    EXPECT_EQ(labels[0]->toolTip(), whole);
    EXPECT_EQ(labels[0]->property("full_text").toString(), whole);
    // A sentence that fits is shown whole, without a tooltip.
    EXPECT_EQ(labels[1]->text(), "User bob logged in.");
    EXPECT_TRUE(labels[1]->toolTip().isEmpty());
}

TEST_F(StorylineViewTest, WheelScrollsTheCanvasWhilePointerIsOverIt) {
    // Fifty cards in a 300-pixel-high view give the canvas a vertical scroll range.
    distinct_logons(50);
    auto v = make_view();
    v->resize(800, 300);
    v->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(v.get()));
    auto* canvas = v->findChild<QScrollArea*>("story_canvas");
    QScrollBar* bar = canvas->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);

    QWidget* target = shown<QLabel>(*v, "story_text")[3];
    const auto wheel = [&](int delta, int pixels = 0) {
        // Events are sent to a label inside the canvas, not to the scroll area, so the canvas must
        // take wheel input for its children while the pointer is over it. A negative angle scrolls
        // down, raising the bar's value.
        QWheelEvent e(QPointF(5, 5), QPointF(target->mapToGlobal(QPoint(5, 5))), QPoint(0, pixels),
                      QPoint(0, delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(target, &e);
    };
    // The Enter event marks the pointer as over the canvas; the end of the test checks that a
    // Leave followed by a new Enter still scrolls.
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(canvas, &enter);
    wheel(-120);  // one notch down
    EXPECT_EQ(bar->value(), bar->singleStep());
    wheel(120);
    EXPECT_EQ(bar->value(), 0);

    wheel(-360);  // a fast turn of three notches in one event scrolls three units
    EXPECT_EQ(bar->value(), 3 * bar->singleStep());
    wheel(360);
    EXPECT_EQ(bar->value(), 0);

    // A smooth wheel's small steps add up to a unit, without losing any.
    for (int i = 0; i < 8; ++i) wheel(-15);
    EXPECT_EQ(bar->value(), bar->singleStep());
    wheel(-60);
    EXPECT_EQ(bar->value(), bar->singleStep() + bar->singleStep() / 2);
    bar->setValue(0);
    // A touchpad's pixel delta scrolls by its amount.
    wheel(-24, -7);
    EXPECT_EQ(bar->value(), 7);
    wheel(-240, -33);
    EXPECT_EQ(bar->value(), 40);
    wheel(24, 40);
    EXPECT_EQ(bar->value(), 0);

    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(canvas, &leave);
    QApplication::sendEvent(canvas, &enter);
    bar->setValue(0);
    wheel(-120);
    EXPECT_EQ(bar->value(), bar->singleStep());
}

// --- inside the console ------------------------------------------------------------------

TEST_F(StorylineViewTest, FirstTabOfTheConsoleReloadedByRefreshData) {
    // Wednesday 2025-01-15: "Previous Week" is 2025-01-06 .. 2025-01-12.
    const FixedClock clock(from_local(make_local(2025, 1, 15, 10, 0, 0)));
    const test::FakeAccounts accounts = test::admitted_accounts();
    test::FakePrompt prompt;
    test::FakeOpener opener;
    ConsoleContext ctx = test::test_context(store_.path(), prompt, opener, accounts, clock);
    // Resetting the context's tabs lets the console build its own Storyline tab, which the test
    // then finds as the first notebook page.
    ctx.tabs.reset();  // the console's own tabs
    event("2025-01-06 09:00:00", "4624", "Logon Success", "User: alice | Exe: /usr/sbin/sshd");
    event("2025-01-06 09:01:00", "4624", "Logon Success", "User: alice | Exe: /usr/sbin/sshd");
    event("2025-01-06 09:02:00", "4624", "Logon Success", "User: daemon | Exe: /usr/sbin/cron");
    event("2025-01-13 09:00:00", "4624", "Logon Success", "User: carol");  // this week

    VelkAuditGUI gui(ctx);
    ASSERT_GT(gui.notebook()->count(), 0);
    EXPECT_EQ(gui.notebook()->tabText(0), "Storyline");
    EXPECT_EQ(gui.notebook()->currentIndex(), 0);
    auto* view = dynamic_cast<StorylineView*>(gui.view(ViewId::Storyline));
    ASSERT_NE(view, nullptr);
    StorylinePage* page = view->page();
    ASSERT_NE(page, nullptr);
    settle(*page);
    // The two logons by one user group into one card and the system account's logon is the second
    // card.
    EXPECT_EQ(page->story_items().size(), 2u);
    EXPECT_TRUE(logged("Building Storyline Tab"));

    // The console's own system-account test: daemon (uid 1) is one.
    settle(*page);
    page->findChild<QCheckBox*>("var_story_show_system")->setChecked(false);
    settle(*page);
    // The console's own system-account check removes the daemon card, leaving the group of two.
    ASSERT_EQ(page->story_items().size(), 1u);
    EXPECT_EQ(page->story_items()[0].count, 2u);

    event("2025-01-07 08:00:00", "4647", "Logoff", "User: alice | Exe: /usr/sbin/sshd");
    // refresh_data must reload the Storyline page, so the newly stored logoff appears as a second
    // card.
    gui.refresh_data();
    settle(*page);
    EXPECT_EQ(page->story_items().size(), 2u);

    // The console's detail popup, with its storyline buttons.
    page->on_story_item_click(page->story_items()[0]);
    QWidget* popup = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "detail_popup" && w->windowTitle() == "Grouped Events (2)")
            popup = w;
    ASSERT_NE(popup, nullptr);
    auto* hide = popup->findChild<QPushButton*>("btn_hide_similar");
    ASSERT_NE(hide, nullptr);
    hide->click();
    settle(*page);
    EXPECT_EQ(store_.get_state("storyline_hidden_filters"), R"(["4624:User alice logged in."])");
    // The console's hidden_filters set is the one the page updates; the empty prompt calls show
    // that no confirmation was asked.
    EXPECT_EQ(gui.hidden_filters, std::set<std::string>{"4624:User alice logged in."});
    ASSERT_EQ(page->story_items().size(), 1u);
    EXPECT_EQ(page->story_items()[0].text, "User alice logged off.");
    EXPECT_TRUE(prompt.calls.empty());
}

// The detail window shows the records the event was read from under its stored fields; an
// event stored before raw records were kept says so.
TEST_F(StorylineViewTest, DetailWindowShowsTheRawRecords) {
    const FixedClock clock(from_local(make_local(2025, 1, 15, 10, 0, 0)));
    const test::FakeAccounts accounts = test::admitted_accounts();
    test::FakePrompt prompt;
    test::FakeOpener opener;
    ConsoleContext ctx = test::test_context(store_.path(), prompt, opener, accounts, clock);
    ctx.tabs.reset();
    // A row of a database written before raw records were kept.
    event("2025-01-06 09:00:00", "4624", "Logon Success", "User: carol | Exe: /usr/sbin/sshd");
    // tourcarl's failed su to tourbob, as the collector stores it, with its record.
    const std::string record =
        "type=USER_AUTH msg=audit(1797428141.354:96): pid=13971 uid=1001 auid=4294967295 "
        "ses=4294967295 msg='op=PAM:authentication grantors=? acct=\"tourbob\" "
        "exe=\"/usr/bin/su\" hostname=? addr=? terminal=/dev/pts/0 res=failed'\x1d"
        "UID=\"tourcarl\" AUID=\"unset\"";
    EventRecord r;
    r.event_id = "4625";
    r.timestamp = "2025-01-06 10:00:00";
    r.source = "LinuxAudit";
    r.category = "Logon Failed";
    r.details = "User: tourbob | Exe: /usr/bin/su | Outcome: Failure | By: tourcarl";
    r.hash = "";
    r.raw = record;
    {
        auto batch = store_.begin_batch();
        batch.add(r);
        // Adding the same record twice makes one card of count 2 that follows the older row's
        // card.
        batch.add(r);  // the same again: a group of two
        batch.commit();
    }

    VelkAuditGUI gui(ctx);
    auto* view = dynamic_cast<StorylineView*>(gui.view(ViewId::Storyline));
    ASSERT_NE(view, nullptr);
    StorylinePage* page = view->page();
    settle(*page);
    ASSERT_EQ(page->story_items().size(), 2u);
    EXPECT_EQ(page->story_items()[1].text, "User tourbob failed to log in (by tourcarl).");

    // Only a visible popup with the given title counts, so a window closed earlier with the same
    // title is not picked up again.
    const auto open = [&](std::size_t item, const QString& title) -> QWidget* {
        page->on_story_item_click(page->story_items()[item]);
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "detail_popup" && w->windowTitle() == title && w->isVisible())
                return w;
        return nullptr;
    };
    QWidget* old_row = open(0, "Event Details");
    ASSERT_NE(old_row, nullptr);
    auto* none = old_row->findChild<QPlainTextEdit*>("raw_records_text");
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->toPlainText().toStdString(), NO_RAW_RECORDS);
    // The stored fields stay above, unchanged.
    EXPECT_EQ(old_row->findChild<QPlainTextEdit*>("detail_text")->toPlainText(),
              "User: carol | Exe: /usr/sbin/sshd");
    old_row->close();

    QWidget* group = open(1, "Grouped Events (2)");
    ASSERT_NE(group, nullptr);
    auto* raw = group->findChild<QPlainTextEdit*>("raw_records_text");
    ASSERT_NE(raw, nullptr);
    std::string shown = record;
    // The record contains exactly one 0x1d separator, and the window shows it as a space.
    shown[shown.find('\x1d')] = ' ';
    // Each record is shown as a line with its time and event id, then the record, then a rule of
    // 40 dashes. The group of two repeats this block twice.
    const std::string one = "[2025-01-06 10:00:00] Event ID: 4625\n" + shown + "\n" +
                            std::string(40, '-') + "\n";
    EXPECT_EQ(raw->toPlainText().toStdString(), one + one);
    EXPECT_TRUE(raw->isReadOnly());
    group->close();
}

// Each case uses a fresh WheelScroll, so any carry only builds up within that case's events. With
// 20 as the last argument, a full notch of 120 gives 20 pixels.
TEST(StorylineWheel, PixelsWithTheCarry) {
    struct Case {
        std::vector<std::pair<int, int>> events;  // angle, pixel
        Platform platform;
        std::vector<int> pixels;
    } cases[] = {
        // Windows: whole units of delta / 120, nothing carried.
        {{{120, 0}, {60, 0}, {60, 0}, {-240, 0}}, Platform::Windows, {-20, 0, 0, 40}},
        {{{0, 15}}, Platform::Windows, {0}},
        // Elsewhere: the amount of each event, the part of a pixel carried on.
        {{{120, 0}, {-360, 0}}, Platform::Linux, {-20, 60}},
        {{{-50, 0}, {-50, 0}, {-20, 0}}, Platform::Linux, {8, 8, 4}},
        {{{-24, -7}, {24, 5}}, Platform::Linux, {7, -5}},
    };
    for (const auto& c : cases) {
        WheelScroll w;
        std::vector<int> got;
        for (const auto& [angle, px] : c.events) got.push_back(w.pixels(angle, px, c.platform, 20));
        EXPECT_EQ(got, c.pixels) << c.events.front().first;
    }
}

TEST(StorylineWheel, Units) {
    struct Case {
        int delta;
        Platform platform;
        int units;
    } cases[] = {
        {120, Platform::Windows, -1}, {-240, Platform::Windows, 2}, {60, Platform::Windows, 0},
        {-119, Platform::Windows, 0}, {360, Platform::Windows, -3}, {120, Platform::Linux, -1},
        {-120, Platform::Linux, 1},   {15, Platform::Linux, -1},    {0, Platform::Linux, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(wheel_scroll_units(c.delta, c.platform), c.units) << c.delta;
}

}  // namespace
}  // namespace velk
