// SPDX-License-Identifier: Apache-2.0
#include "views/review/system_changes_view.h"

#include <QElapsedTimer>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTextCursor>
#include <QVBoxLayout>

#include "console_application.h"
#include "console_log.h"
#include "state_keys.h"
#include "theme.h"
#include "views/review_widgets.h"

namespace velk {

namespace {

constexpr const char* TAB_TITLE = "System Changes";

// Wraps a pane in a titled group box. The "#name" selector keeps the style on this box.
// `margin-top: 1.2em` with a margin-origin title leaves room for the title above the border. The
// pane sits 5 pixels inside.
QGroupBox* labelled_frame(const QString& title, const char* name, QPlainTextEdit* pane) {
    auto* box = new QGroupBox(title);
    box->setObjectName(QString::fromLatin1(name));
    box->setStyleSheet(
        QStringLiteral("QGroupBox#%1 { background-color: %2; color: %3; font-family: '%4';"
                       " font-size: 10pt; border: 1px solid %5; margin-top: 1.2em; }"
                       " QGroupBox#%1::title { subcontrol-origin: margin; left: 8px;"
                       " padding: 0 3px; }")
            .arg(box->objectName(), QString::fromLatin1(COLOR_BG), QString::fromLatin1(COLOR_FG),
                 QString::fromLatin1(FONT_UI), QString::fromLatin1(COLOR_BORDER)));
    auto* l = new QVBoxLayout(box);
    l->setContentsMargins(5, 5, 5, 5);
    l->addWidget(pane);
    return box;
}

}  // namespace

SystemChangesView::SystemChangesView(const ViewContext& context, QWidget* parent)
    : ConsoleView(context, parent) {
    setObjectName(QStringLiteral("changes_view"));
}

// Both panes must exist before the closing `refresh_changes_list`, which writes into them.
void SystemChangesView::build(const ViewScope&) {
    const QString bg = QString::fromLatin1(COLOR_BG);
    fill_background(this, bg);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    hw_text_ = review_text_area("hw_text", mono_font(10));
    pol_text_ = review_text_area("pol_text", mono_font(10));
    // Nothing typed into a pane would be kept: the next reload replaces it.
    hw_text_->setReadOnly(true);
    pol_text_->setReadOnly(true);

    // `panes_` is kept for `showEvent`'s first sizing. Non-collapsible children mean neither pane
    // can be dragged to zero width.
    auto* panes = panes_ = new QSplitter(Qt::Horizontal);
    panes->setObjectName(QStringLiteral("changes_paned"));
    panes->setChildrenCollapsible(false);
    panes->addWidget(labelled_frame(QStringLiteral("Hardware Changes (Baseline vs Current)"),
                                    "hw_frame", hw_text_));
    panes->addWidget(
        labelled_frame(QStringLiteral("Audit Policy Changes"), "pol_frame", pol_text_));
    // Equal stretch factors share any change in width equally between the panes.
    panes->setStretchFactor(0, 1);
    panes->setStretchFactor(1, 1);
    auto* panes_box = new QVBoxLayout;
    panes_box->setContentsMargins(10, 10, 10, 10);
    panes_box->addWidget(panes);
    outer->addLayout(panes_box, 1);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(10, 5, 10, 5);
    buttons->setSpacing(0);
    buttons->addStretch(1);
    auto* refresh = new QPushButton(QStringLiteral("Refresh Comparison"));
    refresh->setObjectName(QStringLiteral("btn_refresh_comparison"));
    refresh->setCursor(Qt::PointingHandCursor);
    connect(refresh, &QPushButton::clicked, this,
            guarded_handler([this] { refresh_changes_list(); }));
    auto* update = new QPushButton(QStringLiteral("Update Baseline (Accept Changes)"));
    update->setObjectName(QStringLiteral("btn_update_baseline"));
    update->setCursor(Qt::PointingHandCursor);
    connect(update, &QPushButton::clicked, this,
            guarded_handler([this] { request_baseline_update(); }));
    buttons->addWidget(refresh);
    buttons->addSpacing(10);
    buttons->addWidget(update);
    outer->addLayout(buttons);

    refresh_changes_list();
}

void SystemChangesView::showEvent(QShowEvent* event) {
    ConsoleView::showEvent(event);
    // Equal halves when first shown, whatever the texts' widths; the auditor may move the
    // divider afterwards, and both halves grow alike with the window.
    if (panes_sized_ || !panes_) return;
    // Activating the layout first gives the splitter its real width before it is measured.
    layout()->activate();
    const int width = panes_->width();
    // With no width yet, `panes_sized_` stays false, so the next show tries again.
    if (width <= 0) return;
    // An odd width gives the extra pixel to the right pane. For example, 801 becomes 400 and 401.
    panes_->setSizes({width / 2, width - width / 2});
    panes_sized_ = true;
}

// Spans are appended at the document's end, so the pane must be empty first, as
// `refresh_changes_list` ensures. A span with no colour keeps the default format.
void SystemChangesView::write_pane(QPlainTextEdit* pane, const ChangesPane& content) {
    QTextCursor cursor(pane->document());
    cursor.movePosition(QTextCursor::End);
    for (const auto& span : content.spans) {
        QTextCharFormat format;
        if (!span.color.isEmpty()) format.setForeground(QColor(span.color));
        // One insert per line: a line feed inside insertText starts a new block.
        cursor.insertText(span.text, format);
    }
    // The view returns to the top, so long listings open at their headings.
    pane->moveCursor(QTextCursor::Start);
}

void SystemChangesView::refresh_changes_list() {
    console_log().debug("Refreshing changes list");
    QElapsedTimer timer;
    timer.start();
    // Both panes are cleared before any store read. If a read throws, the panes already shown stay
    // empty.
    hw_text_->clear();
    pol_text_->clear();
    const Store& store = *context().store;

    const auto hw_baseline = store.get_state(HARDWARE_BASELINE_KEY);
    const auto hw_snapshot = store.get_state(HARDWARE_SNAPSHOT_KEY);
    const ChangesPane hardware = hardware_pane(hw_baseline, hw_snapshot);
    // Hardware is written before the policy keys are read. A policy read failure leaves the
    // hardware pane filled and the policy pane empty.
    write_pane(hw_text_, hardware);

    const auto pol_baseline = store.get_state(POLICY_BASELINE_KEY);
    const auto pol_snapshot = store.get_state(POLICY_SNAPSHOT_KEY);
    const ChangesPane policy = policy_pane(pol_baseline, pol_snapshot);
    write_pane(pol_text_, policy);

    // Only listed item lines count. Message panes add 0, and a matching policy pane adds 0 too.
    log_view_loaded(TAB_TITLE, hardware.items + policy.items, timer.elapsed());
}

// Declining writes nothing. Accepting stores "true" under UPDATE_BASELINE_KEY. The panes are not
// refreshed here, so they show the old comparison until the next reload.
void SystemChangesView::request_baseline_update() {
    if (!context().prompt->ask_yes_no(this, QStringLiteral("Update Baseline"),
                                      QStringLiteral("Set CURRENT system state as new trusted "
                                                     "baseline?")))
        return;
    context().store->set_state(UPDATE_BASELINE_KEY, "true");
    context().prompt->show_info(this, QStringLiteral("Request Sent"),
                                QStringLiteral("Baseline update requested."));
}

}  // namespace velk
