// SPDX-License-Identifier: Apache-2.0
#include "dialogs/calendar_picker.h"

#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <array>

#include "console_application.h"
#include "theme.h"
#include "velk_config.h"

namespace velk {

namespace {

using namespace std::chrono;

// Indexed with month minus 1 in month_title.
constexpr std::array<const char*, 12> MONTH_NAMES = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};
// Monday-first order, matching the column that render_calendar gives each weekday.
constexpr std::array<const char*, 7> WEEKDAY_CAPTIONS = {"Mo", "Tu", "We", "Th", "Fr", "Sa", "Su"};

// Width of `chars` zeros in `font`, used to size columns independently of their text.
int char_width(const QFont& font, int chars) {
    return QFontMetrics(font).horizontalAdvance(QString(chars, QChar('0')));
}

}  // namespace

// An empty path or a missing file returns without touching the window. A file that does not load
// as an icon is ignored too, so the previous icon stays.
void set_dialog_icon(QWidget* window, const QString& icon_path) {
    if (icon_path.isEmpty() || !QFileInfo::exists(icon_path)) return;
    const QIcon icon(icon_path);
    if (!icon.isNull()) window->setWindowIcon(icon);
}

// Without `initial_date`, the picker opens at today from `clock`. The clock is kept by pointer, so
// it must outlive the picker. setup_ui must run before render_calendar, because rendering uses
// grid_ and lbl_month_.
CalendarPicker::CalendarPicker(QWidget* parent, Callback callback, std::optional<Date> initial_date,
                               const QString& icon_path, const Clock& clock)
    : QDialog(parent),
      callback_(std::move(callback)),
      current_date_(initial_date.value_or(date_of(local_now(clock)))),
      clock_(&clock) {
    setObjectName(QStringLiteral("calendar_picker"));
    // select_date's close() therefore deletes the picker; callers must not use the pointer
    // afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Select Date"));
    // The picker takes all input of the console while it is open.
    setWindowModality(Qt::ApplicationModal);
    set_dialog_icon(this, icon_path);
    setStyleSheet(QString("CalendarPicker { background: %1; }").arg(COLOR_BG));
    setup_ui();
    render_calendar();
}

void CalendarPicker::setup_ui() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    // The dialog's size follows the layout, so it resizes itself when a month needs five or six
    // rows.
    outer->setSizeConstraint(QLayout::SetFixedSize);  // not resizable

    auto* header = new QFrame(this);
    header->setObjectName(QStringLiteral("picker_header"));
    set_style_kind(header, STYLE_PANEL);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(5, 5, 5, 5);
    auto* prev = new QPushButton(QStringLiteral("<"), header);
    prev->setObjectName(QStringLiteral("btn_prev_month"));
    set_style_kind(prev, STYLE_PLAIN_BUTTON);
    connect(prev, &QPushButton::clicked, this, guarded_handler([this] { prev_month(); }));
    lbl_month_ = new QLabel(header);
    lbl_month_->setObjectName(QStringLiteral("lbl_month"));
    set_style_kind(lbl_month_, STYLE_PANEL);
    const QFont month_font = ui_font(10, true);
    lbl_month_->setStyleSheet(
        QString("font-family: '%1'; font-size: 10pt; font-weight: bold;").arg(FONT_UI));
    lbl_month_->setAlignment(Qt::AlignCenter);
    // A fixed width of 15 characters keeps the arrows from moving as month names change length.
    lbl_month_->setFixedWidth(char_width(month_font, 15));
    auto* next = new QPushButton(QStringLiteral(">"), header);
    next->setObjectName(QStringLiteral("btn_next_month"));
    set_style_kind(next, STYLE_PLAIN_BUTTON);
    connect(next, &QPushButton::clicked, this, guarded_handler([this] { next_month(); }));
    row->addWidget(prev);
    row->addStretch(1);
    row->addWidget(lbl_month_);
    row->addStretch(1);
    row->addWidget(next);
    outer->addWidget(header);

    auto* body = new QWidget(this);
    auto* body_layout = new QVBoxLayout(body);
    body_layout->setContentsMargins(5, 5, 5, 5);
    body_layout->setSpacing(2);
    auto* captions = new QGridLayout();
    captions->setSpacing(1);
    // Cell width is four zeros plus 8 px. render_calendar computes the same value, and both must
    // stay equal for the captions to line up with the day columns.
    const int cell_width = char_width(ui_font(10), 4) + 8;
    for (int c = 0; c < 7; ++c) {
        auto* l =
            new QLabel(QString::fromLatin1(WEEKDAY_CAPTIONS[static_cast<std::size_t>(c)]), body);
        l->setAlignment(Qt::AlignCenter);
        l->setFixedWidth(cell_width);
        captions->addWidget(l, 0, c);
    }
    body_layout->addLayout(captions);

    grid_holder_ = new QWidget(body);
    grid_holder_->setObjectName(QStringLiteral("day_grid"));
    grid_ = new QGridLayout(grid_holder_);
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setSpacing(1);
    // Minimum column widths keep all seven columns even when a row has fewer buttons.
    for (int c = 0; c < 7; ++c) grid_->setColumnMinimumWidth(c, cell_width);
    body_layout->addWidget(grid_holder_);
    outer->addWidget(body);
}

QString CalendarPicker::month_title() const {
    // month() is 1 to 12 for a valid date, so m - 1 indexes MONTH_NAMES.
    const unsigned m = static_cast<unsigned>(current_date_.month());
    return QString("%1 %2")
        .arg(QString::fromLatin1(MONTH_NAMES[m - 1]))
        .arg(static_cast<int>(current_date_.year()));
}

void CalendarPicker::render_calendar() {
    // Rebuild step: the previous month's buttons are removed from the grid and deleted before the
    // new ones are made.
    for (auto* b : day_buttons_) {
        grid_->removeWidget(b);
        delete b;
    }
    day_buttons_.clear();
    lbl_month_->setText(month_title());

    const year_month ym{current_date_.year(), current_date_.month()};
    const Date first{ym / day{1}};
    // ym / last gives the month's final day, for example 29 for February of a leap year.
    const unsigned last_day = static_cast<unsigned>((ym / last).day());
    // Monday is column 0.
    const int first_column = static_cast<int>(weekday{sys_days{first}}.iso_encoding()) - 1;
    const Date today = date_of(local_now(*clock_));
    const bool today_shown =
        today.year() == current_date_.year() && today.month() == current_date_.month();
    const int cell_width = char_width(ui_font(10), 4) + 8;

    for (unsigned d = 1; d <= last_day; ++d) {
        // With first_column 2, day 1 has slot 2 (row 0, column 2) and day 6 has slot 7 (row 1,
        // column 0). The largest slot is 6 + 31 - 1 = 36, which is row 5, so at most six rows.
        const int slot = first_column + static_cast<int>(d) - 1;
        auto* b = new QPushButton(QString::number(d), grid_holder_);
        b->setObjectName(QString("day_%1").arg(d));
        b->setFixedWidth(cell_width);
        // Today is highlighted only when the shown year and month are today's.
        const bool is_today = today_shown && static_cast<unsigned>(today.day()) == d;
        if (is_today) {
            b->setProperty("today", true);
            b->setStyleSheet(QString("QPushButton { background: %1; color: #ffffff; border: none; }"
                                     "QPushButton:hover { background: #005c99; }")
                                 .arg(COLOR_ACCENT));
        } else {
            set_style_kind(b, STYLE_PLAIN_BUTTON);
        }
        connect(b, &QPushButton::clicked, this,
                guarded_handler([this, d] { select_date(static_cast<int>(d)); }));
        grid_->addWidget(b, slot / 7, slot % 7);
        day_buttons_.push_back(b);
    }
}

void CalendarPicker::prev_month() {
    // Going back lands on the last day of the previous month, and going forward lands on day 1.
    // Either way current_date_ stays a valid date: for example, the 31st of March goes back to the
    // last day of February.
    const year_month ym = year_month{current_date_.year(), current_date_.month()} - months{1};
    current_date_ = Date{ym / last};
    render_calendar();
}

void CalendarPicker::next_month() {
    const year_month ym = year_month{current_date_.year(), current_date_.month()} + months{1};
    current_date_ = Date{ym / day{1}};
    render_calendar();
}

void CalendarPicker::select_date(int d) {
    // The date is built from the shown year and month and the clicked day. The ok() check skips
    // the callback for an impossible date, but the picker closes in every case.
    const Date chosen{current_date_.year(), current_date_.month(), day{static_cast<unsigned>(d)}};
    if (callback_ && chosen.ok()) callback_(chosen);
    close();
}

}  // namespace velk
