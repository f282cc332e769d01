// SPDX-License-Identifier: Apache-2.0
#include "views/review/system_validation_view.h"

#include <QElapsedTimer>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

#include "console_application.h"
#include "console_log.h"
#include "fix_outcome.h"
#include "state_keys.h"
#include "theme.h"
#include "views/review_widgets.h"

namespace velk {

namespace {
constexpr const char* TAB_TITLE = "System Validation";
}

SystemValidationView::SystemValidationView(const ViewContext& context, QWidget* parent)
    : ConsoleView(context, parent) {
    setObjectName(QStringLiteral("validation_view"));
}

// Builds the header row, then the scrolled card list, and ends with the first
// `refresh_validation`. That refresh needs `cards_layout_` to exist.
void SystemValidationView::build(const ViewScope&) {
    const QString bg = QString::fromLatin1(COLOR_BG);
    fill_background(this, bg);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(10, 10, 10, 10);
    auto* title = new QLabel(QStringLiteral("System Configuration Validation"));
    title->setObjectName(QStringLiteral("validation_title"));
    set_style_kind(title, STYLE_HEADER_LABEL);
    header->addWidget(title);
    header->addStretch(1);
    auto* refresh = new QPushButton(QStringLiteral("Refresh Checks"));
    refresh->setObjectName(QStringLiteral("btn_refresh_checks"));
    refresh->setCursor(Qt::PointingHandCursor);
    connect(refresh, &QPushButton::clicked, this,
            guarded_handler([this] { refresh_validation(); }));
    header->addWidget(refresh);
    outer->addLayout(header);

    // The canvas gives the card list its width and scrolls over the list's height.
    auto* canvas = new QScrollArea;
    canvas->setObjectName(QStringLiteral("valid_canvas"));
    canvas->setFrameShape(QFrame::NoFrame);
    // A resizable widget is stretched to the viewport's width. With the horizontal bar off, cards
    // never overflow sideways. The vertical bar stays on, so the width does not jump when the list
    // outgrows the view.
    canvas->setWidgetResizable(true);
    canvas->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    canvas->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    canvas->setStyleSheet(
        QStringLiteral("QScrollArea#valid_canvas { background-color: %1; border: none; }").arg(bg));
    // The viewport and the scrolled frame each get the background colour as well as the scroll
    // area itself.
    fill_background(canvas->viewport(), bg);
    valid_scroll_frame_ = new QWidget;
    valid_scroll_frame_->setObjectName(QStringLiteral("valid_scroll_frame"));
    fill_background(valid_scroll_frame_, bg);
    cards_layout_ = new QVBoxLayout(valid_scroll_frame_);
    cards_layout_->setContentsMargins(0, 0, 0, 0);
    cards_layout_->setSpacing(0);
    canvas->setWidget(valid_scroll_frame_);
    auto* canvas_box = new QVBoxLayout;
    canvas_box->setContentsMargins(10, 10, 10, 10);
    canvas_box->addWidget(canvas);
    outer->addLayout(canvas_box, 1);

    refresh_validation();
}

// Items are taken from the front until the layout is empty. This includes the stretch added by the
// previous refresh, which has no widget and is only deleted.
void SystemValidationView::clear_cards() {
    // Deleted later: the reload may come from a card's own button.
    while (QLayoutItem* item = cards_layout_->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // Hiding removes the card from view at once, though its deletion waits for the event
            // loop.
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
}

void SystemValidationView::refresh_validation() {
    console_log().debug("Refreshing validation checks");
    QElapsedTimer timer;
    timer.start();
    clear_cards();
    // Cards are rebuilt from the store's health checks on every refresh, never updated in place.
    std::vector<CheckCard> cards = check_cards(context().store->get_health_checks());
    // Keyed by the name "Fix Now" requested, which is the card's.
    for (auto& card : cards)
        if (card.fix_button)
            card.fix_attempt = fix_attempt_text(
                context().store->get_state(fix_outcome_key(card.name.toStdString())));
    // With no cards, one message label stands in, and the stretch is still added below it.
    if (cards.empty()) {
        auto* empty =
            review_label(QStringLiteral("No health check data available yet."), "valid_empty_label",
                         QString::fromLatin1(COLOR_BG), QString::fromLatin1(COLOR_FG), ui_font(10));
        empty->setContentsMargins(0, 20, 0, 20);
        cards_layout_->addWidget(empty);
    }
    for (const auto& card : cards) create_check_card(card);
    // Cards keep their own heights (wrapped details included); the rest stays empty below.
    cards_layout_->addStretch(1);
    // The count is the number of cards, 0 when the message label is shown.
    log_view_loaded(TAB_TITLE, cards.size(), timer.elapsed());
}

// The card is nested as holder (5-pixel margin) → frame (1-pixel border) → row. The row holds a
// 5-pixel colour bar, the text column, and an optional Fix button.
void SystemValidationView::create_check_card(const CheckCard& card) {
    const QString panel = QString::fromLatin1(COLOR_PANEL);

    auto* frame = new QFrame;
    frame->setObjectName(QStringLiteral("check_card"));
    frame->setAttribute(Qt::WA_StyledBackground);
    // QLabel derives from QFrame, so a plain "QFrame" selector would also draw a border around
    // every label. The "#check_card" selector limits the rule to the card.
    frame->setStyleSheet(QStringLiteral("QFrame#check_card { background-color: %1;"
                                        " border: 1px solid %2; }")
                             .arg(panel, QString::fromLatin1(COLOR_BORDER)));
    auto* row = new QHBoxLayout(frame);
    row->setContentsMargins(1, 1, 1, 1);  // inside the border
    row->setSpacing(0);

    auto* bar = new QWidget;
    bar->setObjectName(QStringLiteral("check_card_bar"));
    bar->setFixedWidth(5);
    bar->setAttribute(Qt::WA_StyledBackground);
    // The bar uses the same `card.color` as the status line.
    bar->setStyleSheet(QStringLiteral("background-color: %1; border: none;").arg(card.color));
    row->addWidget(bar);

    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("check_card_content"));
    fill_background(content, panel);
    auto* lines = new QVBoxLayout(content);
    lines->setContentsMargins(10, 5, 10, 5);
    lines->setSpacing(0);
    lines->addWidget(review_label(card.name, "check_card_name", panel,
                                  QString::fromLatin1(COLOR_FG), ui_font(11, true)));
    lines->addWidget(review_label(QStringLiteral("Status: ") + card.status, "check_card_status",
                                  panel, card.color, ui_font(9, true)));
    auto* details = review_label(card.details, "check_card_details", panel,
                                 QStringLiteral("#cccccc"), ui_font(9));
    // Wrapped at 800 pixels whatever the card's width: the label gets the wrapped text's own
    // size, which nested layouts would otherwise not pass up to the card.
    details->setWordWrap(true);
    const QFontMetrics metrics(details->font());
    // The text is measured inside an 800-pixel-wide, very tall rectangle, so the height is that of
    // the wrapped text. For example, a 300-pixel line gives 302 × one line height. A text wider
    // than 800 wraps, and its width is capped at 800.
    const QRect wrapped = metrics.boundingRect(QRect(0, 0, 800, 100000),
                                               Qt::TextWordWrap | Qt::AlignLeft, card.details);
    details->setFixedSize(std::min(800, wrapped.width() + 2), wrapped.height());
    details->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lines->addWidget(details);
    // The verified line is added only when present, and it is not wrapped.
    if (!card.verified.isEmpty())
        lines->addWidget(review_label(card.verified, "check_card_verified", panel,
                                      QStringLiteral("#cccccc"), ui_font(9)));
    // The fix outcome is sized the same way as the details, in the failure colour.
    if (!card.fix_attempt.isEmpty()) {
        auto* attempt = review_label(card.fix_attempt, "check_card_fix_attempt", panel,
                                     QString::fromLatin1(CARD_COLOR_FAIL), ui_font(9));
        attempt->setWordWrap(true);
        const QRect size = QFontMetrics(attempt->font())
                               .boundingRect(QRect(0, 0, 800, 100000),
                                             Qt::TextWordWrap | Qt::AlignLeft, card.fix_attempt);
        attempt->setFixedSize(std::min(800, size.width() + 2), size.height());
        lines->addWidget(attempt);
    }
    row->addWidget(content, 1);

    if (card.fix_button) {
        auto* fix = new QPushButton(QStringLiteral("Fix Now"));
        fix->setObjectName(QStringLiteral("btn_fix_now"));
        fix->setFlat(true);
        fix->setCursor(Qt::PointingHandCursor);
        // The name is copied into the handler, because `card` belongs to a vector that
        // `refresh_validation` discards.
        const QString name = card.name;
        connect(fix, &QPushButton::clicked, this,
                guarded_handler([this, name] { request_fix(name); }));
        row->addWidget(fix, 0, Qt::AlignVCenter);
        // This leaves 10 pixels between the Fix button and the card's right border.
        row->addSpacing(10);
    }

    // With the list's spacing at 0, these 5-pixel margins put 10 pixels between neighbouring
    // cards.
    auto* holder = new QWidget;
    holder->setObjectName(QStringLiteral("check_card_holder"));
    auto* margins = new QHBoxLayout(holder);
    margins->setContentsMargins(5, 5, 5, 5);
    margins->addWidget(frame);
    cards_layout_->addWidget(holder);
}

// Declining writes nothing. Accepting stores the check's name under FIX_REQUEST_KEY, the same name
// the outcome key is derived from. The cards are not rebuilt here, so the prompt asks the auditor
// to refresh.
void SystemValidationView::request_fix(const QString& check_name) {
    if (!context().prompt->ask_yes_no(this, QStringLiteral("Confirm Fix"),
                                      confirm_fix_text(check_name)))
        return;
    context().store->set_state(FIX_REQUEST_KEY, check_name.toStdString());
    context().prompt->show_info(this, QStringLiteral("Request Sent"),
                                QStringLiteral("Fix request sent to the collector service.\nPlease "
                                               "wait a moment and click 'Refresh Checks'."));
}

}  // namespace velk
