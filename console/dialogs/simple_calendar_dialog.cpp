// SPDX-License-Identifier: Apache-2.0
#include "dialogs/simple_calendar_dialog.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "console_application.h"
#include "theme.h"
#include "velk_config.h"

namespace velk {

namespace {

// Width of `chars` zeros in `font`, used for the fixed entry and button widths.
int char_width(const QFont& font, int chars) {
    return QFontMetrics(font).horizontalAdvance(QString(chars, QChar('0')));
}

}  // namespace

// `prompt` and `clock` are kept by pointer and must outlive the dialog. The dialog is not deleted
// on close, so whoever creates it must delete it.
SimpleCalendarDialog::SimpleCalendarDialog(QWidget* parent, Prompt& prompt, const Clock& clock,
                                           const QString& icon_path)
    : QDialog(parent), prompt_(&prompt), clock_(&clock), icon_path_(icon_path) {
    setObjectName(QStringLiteral("date_range_dialog"));
    setWindowTitle(QStringLiteral("Select Date Range"));
    set_dialog_icon(this, icon_path);
    // Own rules for the dialog's labels and entries only; the picker opened over it keeps its own.
    setStyleSheet(QString("SimpleCalendarDialog { background: %1; }").arg(COLOR_BG));
    const QString label_style = QString("background: %1; color: %2;").arg(COLOR_BG, COLOR_FG);
    const QString entry_style = QString(
                                    "QLineEdit { background: #1e1e1e; color: %1; border: 1px solid"
                                    " %2; padding: 3px; selection-background-color: %3; }")
                                    .arg(COLOR_FG, COLOR_BORDER, COLOR_ACCENT);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* block = new QWidget(this);
    auto* grid = new QGridLayout(block);
    grid->setContentsMargins(20, 20, 20, 20);
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(0);
    // Today is read once, so both entries start with the same text.
    const QString today = QString::fromStdString(format_date(date_of(local_now(clock))));
    const QFont entry_font = ui_font(10);
    // Builds one row: the caption in column 0, the entry with a 5 px margin in column 1, and the
    // picker button in column 2. `pick` is a member-function pointer called on click, and the new
    // entry is returned.
    auto add_row = [&](int row, const QString& caption, const QString& entry_name,
                       const QString& button_name, auto pick) {
        auto* label = new QLabel(caption, block);
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        label->setStyleSheet(label_style);
        grid->addWidget(label, row, 0);
        auto* entry = new QLineEdit(today, block);
        entry->setObjectName(entry_name);
        entry->setStyleSheet(entry_style);
        // Room for 15 characters plus 12 px for padding and border.
        entry->setFixedWidth(char_width(entry_font, 15) + 12);
        auto* wrap = new QHBoxLayout();
        wrap->setContentsMargins(5, 5, 5, 5);
        wrap->addWidget(entry);
        grid->addLayout(wrap, row, 1);
        auto* button = new QPushButton(QString::fromUtf8("\U0001F4C5"), block);
        button->setObjectName(button_name);
        button->setToolTip(QStringLiteral("Pick a date"));
        set_style_kind(button, STYLE_PLAIN_BUTTON);
        button->setFont(QFont(FONT_EMOJI, 12));
        button->setStyleSheet(
            QString("font-family: '%1'; font-size: 12pt; padding: 2px 6px;").arg(FONT_EMOJI));
        // Without auto-default, pressing Enter does not go to this button, so Enter still reaches
        // the default OK button.
        button->setAutoDefault(false);
        connect(button, &QPushButton::clicked, this,
                guarded_handler([this, pick] { (this->*pick)(); }));
        grid->addWidget(button, row, 2);
        return entry;
    };
    // The start row is always row 0 and the end row row 1; on_ok reads the entries stored here.
    start_entry_ = add_row(0, QStringLiteral("Start Date:"), QStringLiteral("entry_start"),
                           QStringLiteral("btn_pick_start"), &SimpleCalendarDialog::pick_start);
    end_entry_ = add_row(1, QStringLiteral("End Date:"), QStringLiteral("entry_end"),
                         QStringLiteral("btn_pick_end"), &SimpleCalendarDialog::pick_end);
    outer->addWidget(block);

    auto* buttons = new QWidget(this);
    auto* row = new QHBoxLayout(buttons);
    row->setContentsMargins(20, 10, 20, 10);
    row->setSpacing(5);
    const int button_width = char_width(ui_font(10), 10) + 16;
    auto* ok = new QPushButton(QStringLiteral("OK"), buttons);
    ok->setObjectName(QStringLiteral("btn_ok"));
    ok->setFixedWidth(button_width);
    // As the default button, OK is what Enter triggers, running the same validation as a click.
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, guarded_handler([this] { on_ok(); }));
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), buttons);
    cancel->setObjectName(QStringLiteral("btn_cancel"));
    set_style_kind(cancel, STYLE_PLAIN_BUTTON);
    cancel->setFixedWidth(button_width);
    cancel->setAutoDefault(false);
    // Cancel rejects directly, so result_ stays empty.
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    row->addWidget(ok);
    row->addWidget(cancel);
    row->addStretch(1);
    outer->addWidget(buttons);
}

CalendarPicker* SimpleCalendarDialog::open_picker(QLineEdit* entry,
                                                  void (SimpleCalendarDialog::*setter)(Date)) {
    // Text that does not parse falls back to today, so the picker always opens at a valid month.
    const auto initial = parse_date(entry->text().toStdString());
    // The picker is a child of this dialog. Its callback writes the chosen date back through
    // `setter` into the same entry, and the picker deletes itself when closed.
    auto* picker = new CalendarPicker(
        this, [this, setter](Date d) { (this->*setter)(d); },
        initial.value_or(date_of(local_now(*clock_))), icon_path_, *clock_);
    picker->show();
    return picker;
}

CalendarPicker* SimpleCalendarDialog::pick_start() {
    return open_picker(start_entry_, &SimpleCalendarDialog::set_start);
}

CalendarPicker* SimpleCalendarDialog::pick_end() {
    return open_picker(end_entry_, &SimpleCalendarDialog::set_end);
}

void SimpleCalendarDialog::set_start(Date d) {
    start_entry_->setText(QString::fromStdString(format_date(d)));
}

void SimpleCalendarDialog::set_end(Date d) {
    end_entry_->setText(QString::fromStdString(format_date(d)));
}

// Any error leaves the dialog open with the entries unchanged, so the user can correct them. Equal
// start and end dates are accepted.
void SimpleCalendarDialog::on_ok() {
    const auto start = parse_date(start_entry_->text().toStdString());
    const auto end = parse_date(end_entry_->text().toStdString());
    // Either entry failing to parse gives the format error, which is checked before the order of
    // the two dates.
    if (!start || !end) {
        prompt_->show_error(this, "Invalid Date", "Please use YYYY-MM-DD format.");
        return;
    }
    if (*start > *end) {
        prompt_->show_error(this, "Invalid Range", "Start date cannot be after end date.");
        return;
    }
    // result_ is set only here, after both checks have passed.
    result_ = DateRange{*start, *end};
    accept();
}

}  // namespace velk
