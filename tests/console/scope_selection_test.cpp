// SPDX-License-Identifier: Apache-2.0
// Scope picks: manual checks cleared, the rotation question, custom ranges, labels, reloads.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <filesystem>

#include "console_fakes.h"
#include "recording_view.h"
#include "temp_dir.h"
#include "velk_db.h"

namespace velk {
namespace {

using test::ymd;

// The exact text the yes/no prompt must carry. It is compared whole, so any change to the
// console's wording fails both asking cases below.
const QString ROTATION_QUESTION =
    "Including 'Today' in the scope requires rotating (saving and clearing) the current system "
    "logs to ensure all events are captured.\n\nProceed?";

// Builds a fresh store in a temporary directory, then the GUI over recording tabs, fake prompt,
// opener, accounts and a fixed clock. Tests drive it only through the scope selector and read
// effects back from the store, the prompt's call log and the shared view log.
class ScopeChange : public ::testing::Test {
  protected:
    ScopeChange()
        : accounts(test::admitted_accounts()),
          // Wednesday 2025-03-12 14:30:05.
          clock(from_local(make_local(2025, 3, 12, 14, 30, 5))),
          store(tmp.file("data/velk_audit.db")) {
        // The data directory is created and the schema initialised before the GUI is built,
        // because the GUI receives the store's path through the context.
        std::filesystem::create_directories(tmp.path() / "data");
        store.init_db();
        auto ctx = test::test_context(store.path(), prompt, opener, accounts, clock);
        ctx.tabs = test::all_recording_tabs();
        gui = std::make_unique<VelkAuditGUI>(std::move(ctx));
        // Both widgets are looked up by object name, so the tests depend on the GUI keeping the
        // names "scope_var" and "lbl_scope_dates".
        selector = gui->findChild<QComboBox*>("scope_var");
        dates = gui->findChild<QLabel*>("lbl_scope_dates");
        // Emptied here so that reload and clear counts in each test cover only that test's own
        // picks.
        test::view_log().clear();
    }
    // A pick in the selector, as the auditor makes it.
    void pick(const QString& scope) {
        // findText returns -1 for an absent entry; the assertion stops the test with the scope
        // name instead of selecting a wrong index.
        const int index = selector->findText(scope);
        ASSERT_GE(index, 0) << scope.toStdString();
        selector->setCurrentIndex(index);
        // Qt emits activated only for user choices, not for setCurrentIndex, so the signal is
        // raised by hand to run the GUI's pick handler.
        emit selector->activated(index);
    }
    // Sets both flags and a note, so a reset shows as each flag turning "0" and the note turning
    // empty.
    void tick_manual_checks() {
        store.set_state("manual_check_tamper", "1");
        store.set_state("manual_check_visitor", "1");
        store.set_state("manual_check_notes", "two visitors, escorted");
    }
    void expect_manual_checks_cleared(const std::string& why) {
        EXPECT_EQ(store.get_state("manual_check_tamper"), "0") << why;
        EXPECT_EQ(store.get_state("manual_check_visitor"), "0") << why;
        EXPECT_EQ(store.get_state("manual_check_notes"), "") << why;
    }
    int reloads() const {
        int n = 0;
        // rfind at position 0 is a prefix test; the bool adds 0 or 1 per "reload " entry.
        for (const auto& e : test::view_log()) n += e.rfind("reload ", 0) == 0;
        return n;
    }

    // Members are built in declaration order: tmp exists before store calls tmp.file(), and clock
    // before the constructor body uses it. Because gui is declared after store, it is destroyed
    // before the store. Reordering these declarations would break both.
    test::TempDir tmp;
    test::FakeAccounts accounts;
    test::FakePrompt prompt;
    test::FakeOpener opener;
    FixedClock clock;
    Store store;
    std::unique_ptr<VelkAuditGUI> gui;
    QComboBox* selector = nullptr;
    QLabel* dates = nullptr;
};

// The clock reads 2025-03-12, so only scopes that contain today ask the question, and their labels
// stop at today. Current Month, for example, reads 03-01 to 03-12 rather than ending on 03-31.
// Previous Month ends 02-28 because 2025 is not a leap year.
TEST_F(ScopeChange, WhichScopesAskTheRotationQuestion) {
    struct Case {
        const char* scope;
        bool asks;
        const char* label;
    };
    const Case cases[] = {
        {"Present Week", true, "2025-03-10 to 2025-03-12"},
        {"Current Month", true, "2025-03-01 to 2025-03-12"},
        {"Previous Week", false, "2025-03-03 to 2025-03-09"},
        {"Previous Month", false, "2025-02-01 to 2025-02-28"},
        {"Present Week", true, "2025-03-10 to 2025-03-12"},  // every time
    };
    // No yes answer is queued in this loop, so each question is answered no and the rotation flag
    // must stay unset.
    for (const auto& c : cases) {
        prompt.calls.clear();
        test::view_log().clear();
        tick_manual_checks();
        pick(c.scope);
        expect_manual_checks_cleared(c.scope);
        EXPECT_EQ(gui->scope_var(), c.scope);
        EXPECT_EQ(dates->text(), c.label) << c.scope;
        if (c.asks) {
            ASSERT_EQ(prompt.kinds(), (std::vector<std::string>{"yes_no"})) << c.scope;
            EXPECT_EQ(prompt.calls[0].title, "Audit Scope");
            EXPECT_EQ(prompt.calls[0].text, ROTATION_QUESTION);
        } else {
            EXPECT_TRUE(prompt.calls.empty()) << c.scope;
        }
        EXPECT_EQ(reloads(), 9) << c.scope << ": every view that reloads, reloaded";
        EXPECT_FALSE(store.get_state("force_rotation_request")) << "all answered no";
    }
}

// Two picks in sequence. Only the second one, answered yes, writes "true", and a yes is followed
// by an info notice; both picks reload the views.
TEST_F(ScopeChange, YesWritesTheFlagNoWritesNothingViewsReloadEitherWay) {
    prompt.yes_no_answers = {false};
    pick("Present Week");
    EXPECT_FALSE(store.get_state("force_rotation_request"));
    EXPECT_EQ(reloads(), 9);

    // Logs are reset between the picks so the second pick's counts and call indexes start from
    // zero.
    test::view_log().clear();
    prompt.calls.clear();
    prompt.yes_no_answers = {true};
    pick("Current Month");
    EXPECT_EQ(store.get_state("force_rotation_request"), "true");
    ASSERT_EQ(prompt.kinds(), (std::vector<std::string>{"yes_no", "info"}));
    EXPECT_EQ(prompt.calls[1].title, "Processing");
    EXPECT_EQ(prompt.calls[1].text,
              "Log rotation requested. Please wait a few moments for the logs to update.");
    EXPECT_EQ(reloads(), 9);
}

TEST_F(ScopeChange, ManualChecksClearedFirstInStoreAndOnScreenOnEveryPick) {
    pick("Previous Week");  // the scope already shown
    ASSERT_FALSE(test::view_log().empty());
    // The views are told before anything reloads.
    std::vector<std::string> clears;
    // Walks the log only up to the first reload. Finding 11 clear entries there shows that every
    // clear notification arrives before any view reloads.
    for (const auto& e : test::view_log()) {
        if (e.rfind("reload ", 0) == 0) break;
        if (e.rfind("clear ", 0) == 0) clears.push_back(e);
    }
    EXPECT_EQ(clears.size(), 11u);
    EXPECT_EQ(reloads(), 9) << "a repeated pick reloads again";

    // Cleared in the store before the question is even asked.
    tick_manual_checks();
    std::optional<std::string> tamper_when_asked;
    // on_call runs while the question is on screen, so it records the store value at that moment.
    // A "0" proves the reset was written before asking.
    prompt.on_call = [&](const test::PromptCall&) {
        tamper_when_asked = store.get_state("manual_check_tamper");
    };
    pick("Present Week");
    EXPECT_EQ(tamper_when_asked, "0");
}

TEST_F(ScopeChange, RotationRequestThatCannotBeWrittenShowsTheErrorAndStillReloads) {
    prompt.yes_no_answers = {true};
    // While the question is open the database goes away.
    prompt.on_call = [&](const test::PromptCall& c) {
        // Moving the data directory while the question is open makes the flag write fail. The pick
        // must then show one error, whose details are non-empty (the size check at 158), and still
        // reload.
        if (c.kind == "yes_no") std::filesystem::rename(tmp.path() / "data", tmp.path() / "gone");
    };
    pick("Present Week");
    ASSERT_EQ(prompt.kinds(), (std::vector<std::string>{"yes_no", "error"}));
    EXPECT_EQ(prompt.calls[1].title, "Error");
    EXPECT_TRUE(prompt.calls[1].text.startsWith("Failed to request log rotation.\n\nDetails: "))
        << prompt.calls[1].text.toStdString();
    EXPECT_GT(prompt.calls[1].text.size(),
              QString("Failed to request log rotation.\n\nDetails: ").size());
    EXPECT_EQ(reloads(), 9);
}

TEST_F(ScopeChange, CustomRangeConfirmed) {
    struct Case {
        Date start, end;
        bool asks;
        const char* label;
    };
    // Today is 03-12, and a range asks only when start ≤ 03-12 ≤ end. So 03-01..03-11 does not
    // ask, 03-12 alone does, 03-01..04-30 does, 03-13..03-20 does not, and 03-10 alone does not.
    const Case cases[] = {
        {ymd(2025, 3, 1), ymd(2025, 3, 11), false, "2025-03-01 to 2025-03-11"},   // ends yesterday
        {ymd(2025, 3, 12), ymd(2025, 3, 12), true, "2025-03-12 to 2025-03-12"},   // today alone
        {ymd(2025, 3, 1), ymd(2025, 4, 30), true, "2025-03-01 to 2025-04-30"},    // past today
        {ymd(2025, 3, 13), ymd(2025, 3, 20), false, "2025-03-13 to 2025-03-20"},  // starts tomorrow
        {ymd(2025, 3, 10), ymd(2025, 3, 10), false, "2025-03-10 to 2025-03-10"},
    };
    for (const auto& c : cases) {
        prompt.calls.clear();
        test::view_log().clear();
        prompt.date_range_answers = {DateRange{c.start, c.end}};
        pick("Custom");
        ASSERT_EQ(prompt.calls.at(0).kind, "date_range");
        EXPECT_EQ(prompt.calls.size(), c.asks ? 2u : 1u) << c.label;
        EXPECT_EQ(dates->text(), c.label);
        EXPECT_EQ(selector->currentText(), "Custom");
        ASSERT_TRUE(gui->custom_start());
        // Confirmed dates widen to whole days, 00:00:00 to 23:59:59. The view scope's bounds carry
        // the same strings.
        EXPECT_EQ(format_datetime_us(*gui->custom_start()), format_date(c.start) + " 00:00:00");
        EXPECT_EQ(format_datetime_us(*gui->custom_end()), format_date(c.end) + " 23:59:59");
        const auto bounds = gui->current_view_scope().bounds;
        EXPECT_EQ(bounds.lower, format_date(c.start) + " 00:00:00");
        EXPECT_EQ(bounds.upper, format_date(c.end) + " 23:59:59");
        EXPECT_EQ(reloads(), 9);
    }
}

TEST_F(ScopeChange, CancelledCustomReturnsToPreviousWeek) {
    pick("Current Month");
    test::view_log().clear();
    prompt.calls.clear();
    tick_manual_checks();
    // With no queued date-range answer the fake reports a cancel. The scope then falls back to
    // Previous Week, not to the Current Month that was in force.
    pick("Custom");  // no answer queued: cancelled
    EXPECT_EQ(prompt.kinds(), (std::vector<std::string>{"date_range"}));
    EXPECT_EQ(selector->currentText(), "Previous Week");
    EXPECT_EQ(gui->scope_var(), "Previous Week");
    EXPECT_EQ(dates->text(), "2025-03-03 to 2025-03-09");
    expect_manual_checks_cleared("cancelled custom");
    // The views showed "Current Month": they reload for the scope the header names now.
    EXPECT_GT(reloads(), 0) << "a cancelled range reloads the views for Previous Week";
    // The reloaded window starts at local midnight on Monday 03-03.
    EXPECT_EQ(gui->current_scope_window().start, make_local(2025, 3, 3));
    // The report tab's label follows the header's.
    auto* report = dynamic_cast<test::RecordingView*>(gui->view(ViewId::Report));
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->last_label, "2025-03-03 to 2025-03-09");
}

TEST_F(ScopeChange, ACustomRangeStaysUntilTheNextConfirmation) {
    // The first Custom confirms 01-06..01-12. The second Custom finds no queued answer and
    // cancels, which leaves the stored range intact, and the dialog has been shown twice.
    prompt.date_range_answers = {DateRange{ymd(2025, 1, 6), ymd(2025, 1, 12)}};
    pick("Custom");
    pick("Previous Week");
    // Picking Custom again asks again; cancelling keeps the old range for later.
    pick("Custom");
    EXPECT_EQ(gui->scope_var(), "Previous Week");
    ASSERT_TRUE(gui->custom_range());
    EXPECT_EQ(gui->custom_range()->first, ymd(2025, 1, 6));
    EXPECT_EQ(std::count_if(prompt.calls.begin(), prompt.calls.end(),
                            [](const auto& c) { return c.kind == "date_range"; }),
              2);
}

// A pick whose reset cannot be stored does not happen at all: selector, label and views stay
// on the scope in force, and the auditor is told once.
TEST_F(ScopeChange, ManualCheckWriteFailureChangesNothing) {
    // With the data directory moved away, the manual-check reset fails on every pick.
    std::filesystem::rename(tmp.path() / "data", tmp.path() / "gone");
    for (const QString scope : {"Previous Month", "Custom"}) {
        prompt.calls.clear();
        // Stderr is captured to check that the failure is handled inside the pick and never
        // reaches the generic event-handler message.
        testing::internal::CaptureStderr();
        pick(scope);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.find("Exception in event handler: "), std::string::npos) << err;
        EXPECT_EQ(selector->currentText(), "Previous Week") << scope.toStdString();
        EXPECT_EQ(gui->scope_var(), "Previous Week");
        EXPECT_EQ(dates->text(), "2025-03-03 to 2025-03-09");
        EXPECT_EQ(reloads(), 0);
        // Exactly one prompt, the error, is shown. For Custom this means the reset fails before
        // the date-range dialog opens.
        ASSERT_EQ(prompt.kinds(), std::vector<std::string>{"error"}) << scope.toStdString();
        EXPECT_EQ(prompt.calls[0].title, "Error");
        EXPECT_TRUE(
            prompt.calls[0].text.startsWith("Failed to change the audit scope.\n\nDetails: "))
            << prompt.calls[0].text.toStdString();
    }
    // The next reload still loads the scope the header shows.
    EXPECT_EQ(gui->current_scope_window().start, make_local(2025, 3, 3));

    // Once the store works again the pick goes through whole.
    std::filesystem::rename(tmp.path() / "gone", tmp.path() / "data");
    // With the directory restored, the same pick now applies in full: selector, label and reloads.
    pick("Previous Month");
    EXPECT_EQ(selector->currentText(), "Previous Month");
    EXPECT_EQ(dates->text(), "2025-02-01 to 2025-02-28");
    EXPECT_GT(reloads(), 0);
}

}  // namespace
}  // namespace velk
