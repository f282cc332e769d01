// SPDX-License-Identifier: Apache-2.0
// SimpleCalendarDialog: the date-range dialog of the "Custom" scope.
#pragma once

#include <QDialog>
#include <QPointer>
#include <optional>

#include "dialogs/calendar_picker.h"
#include "prompt.h"
#include "velk_utils.h"

class QLineEdit;

namespace velk {

class SimpleCalendarDialog : public QDialog {
    Q_OBJECT
  public:
    // Both entries start with today's date. The dialog takes no input grab of its own.
    SimpleCalendarDialog(QWidget* parent, Prompt& prompt, const Clock& clock = system_clock(),
                         const QString& icon_path = QString());

    // Open the month picker for one entry (at the entry's date, or today).
    CalendarPicker* pick_start();
    CalendarPicker* pick_end();
    void set_start(Date d);
    void set_end(Date d);
    // Validates both entries; on success sets the result and closes.
    void on_ok();

    // The confirmed range, absent until OK succeeded.
    const std::optional<DateRange>& result_range() const { return result_; }
    QLineEdit* start_entry() const { return start_entry_; }
    QLineEdit* end_entry() const { return end_entry_; }

  private:
    CalendarPicker* open_picker(QLineEdit* entry, void (SimpleCalendarDialog::*setter)(Date));

    Prompt* prompt_;
    const Clock* clock_;
    QString icon_path_;
    QLineEdit* start_entry_ = nullptr;
    QLineEdit* end_entry_ = nullptr;
    std::optional<DateRange> result_;
};

}  // namespace velk
