// SPDX-License-Identifier: Apache-2.0
// The date-range dialog and its month picker.
#include <gtest/gtest.h>

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "console_fakes.h"
#include "dialogs/calendar_picker.h"
#include "dialogs/simple_calendar_dialog.h"

namespace velk {
namespace {

using test::ymd;

// prompt and clock are declared before dialog. Members are built in declaration order, so both
// exist before the dialog receives them.
class DateRangeDialog : public ::testing::Test {
  protected:
    // The fixed clock supplies "today" for both the dialog and its pickers.
    DateRangeDialog()
        : clock(from_local(make_local(2025, 3, 12, 9, 0, 0))), dialog(nullptr, prompt, clock) {}
    // Writes both entries directly, as typing would, before on_ok reads them.
    void enter(const QString& start, const QString& end) {
        dialog.start_entry()->setText(start);
        dialog.end_entry()->setText(end);
    }
    test::FakePrompt prompt;
    FixedClock clock;
    SimpleCalendarDialog dialog;
};

// Both entries start at the fixed clock's day, and there is no range until OK succeeds.
TEST_F(DateRangeDialog, OpensWithTodayInBothEntries) {
    EXPECT_EQ(dialog.windowTitle(), "Select Date Range");
    EXPECT_EQ(dialog.start_entry()->text(), "2025-03-12");
    EXPECT_EQ(dialog.end_entry()->text(), "2025-03-12");
    EXPECT_FALSE(dialog.result_range());
    EXPECT_EQ(dialog.findChild<QPushButton*>("btn_pick_start")->text(),
              QString::fromUtf8("\U0001F4C5"));
}

// A one-digit month and day are accepted. No prompt appears and the dialog is accepted.
TEST_F(DateRangeDialog, AcceptsTheStrictFormWithShortMonthAndDay) {
    enter("2025-3-5", "2025-03-10");
    dialog.on_ok();
    EXPECT_TRUE(prompt.calls.empty());
    ASSERT_TRUE(dialog.result_range());
    EXPECT_EQ(dialog.result_range()->first, ymd(2025, 3, 5));
    EXPECT_EQ(dialog.result_range()->second, ymd(2025, 3, 10));
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

// Each text is tried in the start entry and in the end entry. It must raise exactly one "Invalid
// Date" prompt whether it has stray spaces, an impossible day, other separators, a short year, a
// long month, a sign, trailing characters or full-width digits.
TEST_F(DateRangeDialog, RejectsEverythingElseAndStaysOpen) {
    const char* bad[] = {
        " 2025-03-05", "2025-03-05 ",   "2025-02-30", "05/03/2025", "2025/03/05",  "25-03-05",
        "2025-003-05", "2025-03",       "",           "2025-13-01", "2025-03-05x", "+2025-03-05",
        "2025-0x-05",  "２０２５-03-05"};
    for (const char* text : bad) {
        for (bool in_start : {true, false}) {
            // Cleared per attempt, so the count of one is checked for each attempt on its own.
            prompt.calls.clear();
            if (in_start)
                enter(QString::fromUtf8(text), "2025-03-10");
            else
                enter("2025-03-01", QString::fromUtf8(text));
            dialog.on_ok();
            ASSERT_EQ(prompt.calls.size(), 1u) << text;
            EXPECT_EQ(prompt.calls[0].title, "Invalid Date") << text;
            EXPECT_EQ(prompt.calls[0].text, "Please use YYYY-MM-DD format.");
            EXPECT_FALSE(dialog.result_range()) << text;
            // The entries keep what was typed.
            EXPECT_EQ(in_start ? dialog.start_entry()->text() : dialog.end_entry()->text(),
                      QString::fromUtf8(text));
        }
    }
}

// A reversed range raises "Invalid Range", while a start equal to the end is accepted.
TEST_F(DateRangeDialog, StartAfterEndIsAnInvalidRangeOneDayIsValid) {
    enter("2025-03-10", "2025-03-09");
    dialog.on_ok();
    ASSERT_EQ(prompt.calls.size(), 1u);
    EXPECT_EQ(prompt.calls[0].title, "Invalid Range");
    EXPECT_EQ(prompt.calls[0].text, "Start date cannot be after end date.");
    EXPECT_FALSE(dialog.result_range());
    enter("2025-03-10", "2025-03-10");
    dialog.on_ok();
    ASSERT_TRUE(dialog.result_range());
    EXPECT_EQ(dialog.result_range()->first, dialog.result_range()->second);
}

TEST_F(DateRangeDialog, CancelLeavesNoResult) {
    dialog.show();
    // Cancel rejects the dialog and leaves result_range empty.
    dialog.findChild<QPushButton*>("btn_cancel")->click();
    EXPECT_FALSE(dialog.result_range());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

// The start picker opens on its entry's month. The end entry cannot be read, so its picker opens
// on the clock's month. A chosen day is written back zero-padded, so 3 becomes "03".
TEST_F(DateRangeDialog, PickerOpensAtTheEntryDateOrTodayAndWritesBack) {
    enter("2024-12-25", "not a date");
    CalendarPicker* start_picker = dialog.pick_start();
    EXPECT_EQ(start_picker->month_title(), "December 2024");
    EXPECT_EQ(start_picker->windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(start_picker->windowTitle(), "Select Date");
    start_picker->select_date(3);
    EXPECT_EQ(dialog.start_entry()->text(), "2024-12-03");

    CalendarPicker* end_picker = dialog.pick_end();
    EXPECT_EQ(end_picker->month_title(), "March 2025");
    // Day buttons are named day_N after their day number.
    end_picker->findChild<QPushButton*>("day_31")->click();
    EXPECT_EQ(dialog.end_entry()->text(), "2025-03-31");
}

// Builds pickers on their own. Each chosen date is recorded in chosen.
class MonthPicker : public ::testing::Test {
  protected:
    MonthPicker() : clock(from_local(make_local(2025, 3, 12, 9, 0, 0))) {}
    std::unique_ptr<CalendarPicker> open(std::optional<Date> initial) {
        auto p = std::make_unique<CalendarPicker>(
            nullptr, [this](Date d) { chosen.push_back(d); }, initial, QString(), clock);
        // Delete-on-close is turned off so the unique_ptr stays the only owner after close;
        // otherwise closing would delete the widget out from under it.
        p->setAttribute(Qt::WA_DeleteOnClose, false);
        return p;
    }
    // Collects the buttons that carry the "today" property.
    std::vector<QPushButton*> marked(const CalendarPicker& p) {
        std::vector<QPushButton*> out;
        for (auto* b : p.day_buttons())
            if (b->property("today").toBool()) out.push_back(b);
        return out;
    }
    FixedClock clock;
    std::vector<Date> chosen;
};

// Stepping back lands on the last day of the earlier month and stepping forward on the first day
// of the later one, whatever the starting day. So day 31 never spills into a short month.
TEST_F(MonthPicker, MonthMovesFromAnyDayOfJanuary) {
    for (unsigned d : {1u, 15u, 31u}) {
        auto p = open(ymd(2025, 1, d));
        EXPECT_EQ(p->month_title(), "January 2025");
        p->prev_month();
        EXPECT_EQ(p->month_title(), "December 2024") << d;
        EXPECT_EQ(p->current_date(), ymd(2024, 12, 31));
        p->next_month();
        p->next_month();
        EXPECT_EQ(p->month_title(), "February 2025") << d;
        EXPECT_EQ(p->current_date(), ymd(2025, 2, 1));
        // This February has 28 days, so it gets 28 buttons.
        EXPECT_EQ(p->day_buttons().size(), 28u);
    }
    // The buttons move the month too.
    auto p = open(ymd(2025, 1, 31));
    p->findChild<QPushButton*>("btn_next_month")->click();
    EXPECT_EQ(p->findChild<QLabel*>("lbl_month")->text(), "February 2025");
    p->findChild<QPushButton*>("btn_prev_month")->click();
    p->findChild<QPushButton*>("btn_prev_month")->click();
    EXPECT_EQ(p->findChild<QLabel*>("lbl_month")->text(), "December 2024");
}

// Columns run from Monday (0) to Sunday (6), and each week takes one row. Day 1 sits in column 5,
// day 3 starts row 1, and day 31 starts row 5.
TEST_F(MonthPicker, GridStartsOnMondayAndRedrawsCleanly) {
    // March 2025 begins on a Saturday (column 5) and has 31 days over 6 weeks.
    auto p = open(ymd(2025, 3, 20));
    ASSERT_EQ(p->day_buttons().size(), 31u);
    auto* grid = p->findChild<QWidget*>("day_grid");
    auto* layout = qobject_cast<QGridLayout*>(grid->layout());
    ASSERT_NE(layout, nullptr);
    auto position = [&](QPushButton* b) {
        int row, col, rs, cs;
        layout->getItemPosition(layout->indexOf(b), &row, &col, &rs, &cs);
        return std::pair{row, col};
    };
    EXPECT_EQ(position(p->day_buttons()[0]), (std::pair{0, 5}));
    EXPECT_EQ(position(p->day_buttons()[2]), (std::pair{1, 0}));   // Monday the 3rd
    EXPECT_EQ(position(p->day_buttons()[30]), (std::pair{5, 0}));  // Monday the 31st
    EXPECT_EQ(p->day_buttons()[8]->text(), "9");
    p->next_month();
    p->prev_month();
    // Only the redrawn month's buttons remain under the grid.
    EXPECT_EQ(grid->findChildren<QPushButton*>().size(), 31) << "old buttons removed";
}

// Only the clock's day in the clock's month and year is marked, never the initial date. With no
// initial date the picker opens on the clock's month.
TEST_F(MonthPicker, TodayMarkedOnlyInItsMonthInitialDateNever) {
    auto p = open(ymd(2025, 3, 20));
    auto today = marked(*p);
    ASSERT_EQ(today.size(), 1u);
    EXPECT_EQ(today[0]->text(), "12");
    p->next_month();
    EXPECT_TRUE(marked(*p).empty());
    auto last_year = open(ymd(2024, 3, 12));
    EXPECT_TRUE(marked(*last_year).empty()) << "same month, other year";
    auto none = open(std::nullopt);
    EXPECT_EQ(none->month_title(), "March 2025");
    EXPECT_EQ(marked(*none).size(), 1u);
}

// The shown February is a leap year's, so a day_29 button exists. Clicking it passes that date and
// closes the picker, while closing without a choice passes nothing.
TEST_F(MonthPicker, SelectingADayPassesItAndCloses) {
    auto p = open(ymd(2024, 2, 10));
    p->show();
    p->findChild<QPushButton*>("day_29")->click();
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_EQ(chosen[0], ymd(2024, 2, 29));
    EXPECT_FALSE(p->isVisible());
    auto q = open(ymd(2024, 2, 10));
    q->show();
    q->close();
    EXPECT_EQ(chosen.size(), 1u) << "closing passes nothing";
}

}  // namespace
}  // namespace velk
