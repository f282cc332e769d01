// SPDX-License-Identifier: Apache-2.0
#include "views/review/manual_review_view.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "console_application.h"
#include "state_keys.h"
#include "theme.h"
#include "views/review_widgets.h"

namespace velk {

namespace {

constexpr const char* TAB_TITLE = "Manual Review";

// Builds one tick box styled for the dark panel. The object name doubles as the style-sheet
// selector below, so the padding and font rule reach this box alone. The 10-pixel top and bottom
// margins match that padding.
QCheckBox* check_box(const char* text, const char* name) {
    auto* box = new QCheckBox(QString::fromUtf8(text));
    box->setObjectName(QString::fromLatin1(name));
    box->setFont(ui_font(11));
    box->setContentsMargins(0, 10, 0, 10);
    // The indicator in the panel colour, the text in the foreground colour.
    QPalette p = box->palette();
    // Both the Active and Inactive groups are set, so the colours hold when the window loses
    // focus. The Disabled group keeps its defaults.
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(group, QPalette::Window, QColor(COLOR_BG));
        p.setColor(group, QPalette::WindowText, QColor(COLOR_FG));
        p.setColor(group, QPalette::Base, QColor(COLOR_PANEL));
        p.setColor(group, QPalette::Text, QColor(COLOR_FG));
        p.setColor(group, QPalette::Button, QColor(COLOR_BG));
        p.setColor(group, QPalette::ButtonText, QColor(COLOR_FG));
    }
    box->setPalette(p);
    // The "#name" selector keeps this rule on the one box, not on every QCheckBox under the view.
    box->setStyleSheet(QStringLiteral("QCheckBox#%1 { font-family: '%2'; font-size: 11pt;"
                                      " padding: 10px 0px; }")
                           .arg(box->objectName(), QString::fromLatin1(FONT_UI)));
    return box;
}

}  // namespace

ManualReviewView::ManualReviewView(const ViewContext& context, QWidget* parent)
    : ConsoleView(context, parent) {
    setObjectName(QStringLiteral("manual_review_view"));
}

// The order matters: widgets first, then connections, then the stored values. `setChecked` does
// not emit `clicked`, so loading the boxes writes nothing back. The notes load under
// `filling_notes_`, so their `textChanged` is ignored.
void ManualReviewView::build(const ViewScope&) {
    QElapsedTimer timer;
    timer.start();
    const QString bg = QString::fromLatin1(COLOR_BG);
    const QString fg = QString::fromLatin1(COLOR_FG);
    fill_background(this, bg);
    auto* frame = new QVBoxLayout(this);
    frame->setContentsMargins(20, 20, 20, 20);
    frame->setSpacing(0);

    auto* title = new QLabel(QStringLiteral("Physical & Procedural Checks"));
    title->setObjectName(QStringLiteral("manual_title"));
    set_style_kind(title, STYLE_HEADER_LABEL);
    frame->addWidget(title, 0, Qt::AlignLeft);
    frame->addSpacing(20);

    var_tamper_ = check_box(MANUAL_TAMPER_TEXT, "var_tamper");
    var_visitor_ = check_box(MANUAL_VISITOR_TEXT, "var_visitor");
    frame->addWidget(var_tamper_, 0, Qt::AlignLeft);
    frame->addWidget(var_visitor_, 0, Qt::AlignLeft);
    // `clicked` comes from the auditor only; the console's own clearing writes nothing here.
    for (QCheckBox* box : {var_tamper_, var_visitor_})
        connect(box, &QCheckBox::clicked, this, guarded_handler([this] { save_manual_checks(); }));

    frame->addSpacing(20);
    frame->addWidget(review_label(QStringLiteral("Auditor Notes (Manual Review):"),
                                  "manual_notes_label", bg, fg, ui_font(10, true)),
                     0, Qt::AlignLeft);
    frame->addSpacing(5);

    const QFont notes_font = ui_font(10);
    manual_notes_ = review_text_area("manual_notes", notes_font);
    // With this off, Tab types a tab character into the notes instead of moving focus.
    manual_notes_->setTabChangesFocus(false);
    // Ten lines high.
    const int line = QFontMetrics(notes_font).lineSpacing();
    manual_notes_->setFixedHeight(
        10 * line + 2 * 5 + 2 * static_cast<int>(manual_notes_->document()->documentMargin()));
    auto* notes_box = new QVBoxLayout;
    notes_box->setContentsMargins(5, 0, 5, 0);
    notes_box->addWidget(manual_notes_);
    frame->addLayout(notes_box);
    frame->addStretch(1);
    // The filter counts the keys held in the notes. A change typed while a key is down is saved on
    // its release, not on every `textChanged`.
    manual_notes_->installEventFilter(this);
    // Text that arrives without a key (the context menu's paste, a drop) is kept as well.
    connect(manual_notes_, &QPlainTextEdit::textChanged, this, guarded_handler([this] {
                // `keys_down_ == 0` means no key is held, so the change came from the menu, a drop
                // or the like. `filling_notes_` excludes the console's own writes.
                if (!filling_notes_ && keys_down_ == 0) save_manual_notes();
            }));

    const Store& store = *context().store;
    // An absent key, or any value but "1", leaves the box unticked.
    var_tamper_->setChecked(store.get_state(MANUAL_CHECK_TAMPER_KEY) == "1");
    var_visitor_->setChecked(store.get_state(MANUAL_CHECK_VISITOR_KEY) == "1");
    const auto notes = store.get_state(MANUAL_CHECK_NOTES_KEY);
    // Absent or empty notes leave the area as built. The flag stops the fill from writing the same
    // text straight back.
    if (notes && !notes->empty()) {
        filling_notes_ = true;
        manual_notes_->setPlainText(QString::fromStdString(*notes));
        filling_notes_ = false;
    }
    // Three items are counted: the two boxes and the notes.
    log_view_loaded(TAB_TITLE, 3, timer.elapsed());
}

// Auto-repeat events are skipped, so a held key counts once. Example: Shift down (1), 'a' down
// (2); typing 'a' fires `textChanged` with 2 held, so nothing is saved. Releasing 'a' (1) saves;
// releasing Shift (0) saves again.
bool ManualReviewView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == manual_notes_) {
        if (event->type() == QEvent::KeyPress && !static_cast<QKeyEvent*>(event)->isAutoRepeat()) {
            ++keys_down_;
        } else if (event->type() == QEvent::KeyRelease &&
                   !static_cast<QKeyEvent*>(event)->isAutoRepeat()) {
            if (keys_down_ > 0) --keys_down_;
            // The event filter is not wrapped by `guarded_handler`. A store failure is routed to
            // `report_handler_error` instead of escaping into Qt's event dispatch.
            try {
                save_manual_notes();
            } catch (...) {
                report_handler_error();
            }
        } else if (event->type() == QEvent::FocusOut) {
            // A release that went to another window is not coming back.
            keys_down_ = 0;
        }
    }
    // The event is never consumed here; the base class decides.
    return ConsoleView::eventFilter(watched, event);
}

// Both keys are written whichever box was clicked, so the store always holds the pair as shown.
void ManualReviewView::save_manual_checks() {
    const Store& store = *context().store;
    store.set_state(MANUAL_CHECK_TAMPER_KEY, var_tamper_->isChecked() ? "1" : "0");
    store.set_state(MANUAL_CHECK_VISITOR_KEY, var_visitor_->isChecked() ? "1" : "0");
}

void ManualReviewView::save_manual_notes() {
    // Trimming drops leading and trailing white space, so notes of only spaces are stored as an
    // empty string.
    context().store->set_state(MANUAL_CHECK_NOTES_KEY,
                               manual_notes_->toPlainText().trimmed().toStdString());
}

// The null check covers a view whose build never ran. The store is not touched: `setChecked` emits
// no `clicked`, and the notes clear under `filling_notes_`. The key count is reset so a later
// change is not taken for typing.
void ManualReviewView::clear_manual_review() {
    if (!var_tamper_) return;
    var_tamper_->setChecked(false);
    var_visitor_->setChecked(false);
    filling_notes_ = true;
    manual_notes_->clear();
    filling_notes_ = false;
    keys_down_ = 0;
}

std::optional<ManualChecks> ManualReviewView::manual_checks() const {
    // Before build this returns a value-initialised `ManualChecks`, not an empty optional.
    if (!var_tamper_) return ManualChecks{};
    return ManualChecks{var_tamper_->isChecked(), var_visitor_->isChecked()};
}

}  // namespace velk
