// SPDX-License-Identifier: Apache-2.0
// CalendarPicker: the month grid from which a date-range entry takes a date.
#pragma once

#include <QDialog>
#include <functional>
#include <optional>
#include <vector>

#include "velk_utils.h"

class QGridLayout;
class QLabel;
class QPushButton;

namespace velk {

class CalendarPicker : public QDialog {
    Q_OBJECT
  public:
    using Callback = std::function<void(Date)>;

    // Opens over `parent`, holding all input of the console while it is open; shows the month
    // of `initial_date`, or of today. `callback` receives a clicked day.
    CalendarPicker(QWidget* parent, Callback callback, std::optional<Date> initial_date = {},
                   const QString& icon_path = QString(), const Clock& clock = system_clock());

    void setup_ui();
    void render_calendar();
    void prev_month();
    void next_month();
    // Passes (shown year, shown month, day) to the callback and closes.
    void select_date(int day);

    // A date in the month shown.
    Date current_date() const { return current_date_; }
    // "March 2025".
    QString month_title() const;
    // The day buttons of the shown month, day 1 first.
    const std::vector<QPushButton*>& day_buttons() const { return day_buttons_; }

  private:
    Callback callback_;
    Date current_date_;
    const Clock* clock_;
    QLabel* lbl_month_ = nullptr;
    QWidget* grid_holder_ = nullptr;
    QGridLayout* grid_ = nullptr;
    std::vector<QPushButton*> day_buttons_;
};

// Sets a dialog's window icon from a file when it exists; failures are ignored.
void set_dialog_icon(QWidget* window, const QString& icon_path);

}  // namespace velk
