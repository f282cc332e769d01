// SPDX-License-Identifier: Apache-2.0
#include "detail_popup.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <vector>

#include "console_application.h"
#include "theme.h"
#include "velk_config.h"
#include "view_helpers.h"

namespace velk {

// Builds three sections stacked in `outer`: the field header, the body with the details and
// optional raw records, and an optional action bar. The Qt::Window flag makes the popup a
// top-level window that `parent` still owns. Because of WA_DeleteOnClose on the next lines, any
// pointer to the popup dangles once the window closes.
DetailPopup::DetailPopup(QWidget* parent, const QString& title, const DetailFields& fields,
                         const QString& details, std::optional<StoryPopupActions> story_actions,
                         std::optional<QString> raw_records)
    : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("detail_popup"));
    setAttribute(Qt::WA_DeleteOnClose);
    // Text from logs is shown as stored, but a direction control in it is written out
    // visibly rather than allowed to reorder what the auditor reads.
    setWindowTitle(show_direction_controls(title));
    // Default size for the plain popup; when raw records are shown, it is enlarged further down.
    resize(600, 400);
    setAutoFillBackground(true);
    setStyleSheet(QString("DetailPopup { background: %1; }").arg(COLOR_BG));

    // Zero margins and spacing let each section's background meet the window edges; each section
    // sets its own 10 px padding.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // Header block: one "Label:" / value line per field.
    auto* header = new QFrame(this);
    header->setObjectName(QStringLiteral("detail_header"));
    set_style_kind(header, STYLE_PANEL);
    auto* header_layout = new QVBoxLayout(header);
    header_layout->setContentsMargins(10, 10, 10, 10);
    header_layout->setSpacing(2);
    const QFont label_font = ui_font(9, true);
    // The keys are collected so that one shared width can be set after every row exists, since
    // that width depends on the longest label.
    std::vector<QLabel*> keys;
    // An empty `fields` leaves the header frame with no rows, so `keys` stays empty and the width
    // loops below do nothing.
    for (const auto& [label, value] : fields) {
        auto* line = new QHBoxLayout();
        line->setSpacing(0);
        auto* key = new QLabel(label + ":", header);
        key->setFont(label_font);
        // Fonts in the labels' own sheets: the console's sheet gives every label 10 points.
        key->setStyleSheet(
            QString("background: %1; color: #aaaaaa; font-family: '%2'; font-size: 9pt;"
                    " font-weight: bold;")
                .arg(COLOR_PANEL, FONT_UI));
        keys.push_back(key);
        // Plain text format keeps markup in log text from being rendered, and mouse selection lets
        // the auditor copy the value.
        auto* val = new QLabel(show_direction_controls(value), header);
        val->setFont(ui_font(9));
        val->setTextFormat(Qt::PlainText);
        val->setTextInteractionFlags(Qt::TextSelectableByMouse);
        val->setStyleSheet(QString("background: %1; color: %2; font-family: '%3'; font-size: 9pt;")
                               .arg(COLOR_PANEL, COLOR_FG, FONT_UI));
        line->addWidget(key);
        // Stretch 1 gives the value all the width left after the fixed-width key.
        line->addWidget(val, 1);
        header_layout->addLayout(line);
    }
    // A 15-character column, widened to the longest label so none is cut off; measured in
    // the font the labels end up with once styled.
    int label_width = 0;
    for (auto* key : keys) {
        // Polishing applies the label's style sheet before measuring, so the metrics come from the
        // styled font and not from the font the label had before.
        key->ensurePolished();
        const QFontMetrics m = key->fontMetrics();
        // The column is the larger of 15 zeros and the label text plus a 4 px gap. For example, if
        // 15 zeros measure 90 px and the longest label measures 110 px, every key gets 114 px.
        label_width = std::max({label_width, m.horizontalAdvance(QString(15, QChar('0'))),
                                m.horizontalAdvance(key->text()) + 4});
    }
    // One fixed width on every key makes all values start at the same horizontal position.
    for (auto* key : keys) key->setFixedWidth(label_width);
    outer->addWidget(header);

    // Body: the raw details, read-only.
    auto* body = new QFrame(this);
    body->setObjectName(QStringLiteral("detail_body"));
    auto* body_layout = new QVBoxLayout(body);
    body_layout->setContentsMargins(10, 10, 10, 10);
    body_layout->setSpacing(4);
    auto* caption = new QLabel(QStringLiteral("Raw Details:"), body);
    caption->setFont(ui_font(9, true));
    caption->setStyleSheet(
        QString("background: %1; color: #aaaaaa; font-family: '%2'; font-size: 9pt;"
                " font-weight: bold;")
            .arg(COLOR_BG, FONT_UI));
    caption->setAlignment(Qt::AlignLeft);
    body_layout->addWidget(caption);
    auto* text = new QPlainTextEdit(body);
    text->setObjectName(QStringLiteral("detail_text"));
    text->setFont(mono_font(9));
    text->setFrameShape(QFrame::NoFrame);
    // The scroll bar is always shown, so the text width does not jump when the details grow long
    // enough to scroll.
    text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    text->setStyleSheet(
        "QPlainTextEdit { background: #1e1e1e; color: #cccccc; border: none; padding: 5px; }");
    text->setPlainText(show_direction_controls(details));
    text->setReadOnly(true);
    body_layout->addWidget(text, 1);
    // Without raw records the body holds only the caption and the details edit.
    if (raw_records) {
        // The records the stored fields were read from, so a surprising sentence can be
        // checked against them.
        resize(760, 560);
        auto* raw_caption = new QLabel(QStringLiteral("Raw Records:"), body);
        raw_caption->setFont(ui_font(9, true));
        // Reuses the first caption's sheet so both captions look the same.
        raw_caption->setStyleSheet(caption->styleSheet());
        raw_caption->setAlignment(Qt::AlignLeft);
        body_layout->addWidget(raw_caption);
        auto* raw = new QPlainTextEdit(body);
        raw->setObjectName(QStringLiteral("raw_records_text"));
        raw->setFont(mono_font(9));
        raw->setFrameShape(QFrame::NoFrame);
        raw->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        // Long record lines wrap at the widget edge instead of needing horizontal scrolling.
        raw->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        raw->setStyleSheet(text->styleSheet());
        // The enriched audit format separates the names it adds with a control byte.
        QString shown = *raw_records;
        // Each separator byte becomes one space before the direction controls are processed; all
        // other characters are kept as they are.
        shown.replace(QChar(0x1D), QChar(' '));
        raw->setPlainText(show_direction_controls(shown));
        raw->setReadOnly(true);
        // The details edit and the raw edit both have stretch 1, so they split the extra height
        // equally.
        body_layout->addWidget(raw, 1);
    }
    // Only the body stretches; the header and the action bar keep their natural height.
    outer->addWidget(body, 1);

    // The bar and its two buttons exist only for storyline items.
    if (story_actions) {
        auto* bar = new QFrame(this);
        bar->setObjectName(QStringLiteral("detail_story_actions"));
        auto* bar_layout = new QHBoxLayout(bar);
        bar_layout->setContentsMargins(10, 10, 10, 10);
        bar_layout->setSpacing(10);
        // Captures `bar` and `bar_layout` by reference; the lambda is called only while this
        // constructor runs.
        auto make = [&](const QString& caption_text, const QString& name,
                        std::function<void()> action) {
            auto* b = new QPushButton(caption_text, bar);
            b->setObjectName(name);
            set_style_kind(b, STYLE_PLAIN_BUTTON);
            // A click runs the action when one is set, then closes the popup, which also deletes
            // it. An empty std::function just closes the window.
            connect(b, &QPushButton::clicked, this, guarded_handler([this, action] {
                        if (action) action();
                        close();
                    }));
            bar_layout->addWidget(b);
        };
        make(QStringLiteral("Hide Similar Events"), QStringLiteral("btn_hide_similar"),
             story_actions->hide_similar);
        make(QStringLiteral("Unhide All Events"), QStringLiteral("btn_unhide_all"),
             story_actions->unhide_all);
        // The trailing stretch keeps both buttons at the left.
        bar_layout->addStretch(1);
        outer->addWidget(bar);
    }
}

// Constructs the popup and shows it without blocking. The returned pointer is valid only until the
// window is closed.
DetailPopup* show_detail_popup(QWidget* parent, const QString& title, const DetailFields& fields,
                               const QString& details,
                               std::optional<StoryPopupActions> story_actions,
                               std::optional<QString> raw_records) {
    auto* popup = new DetailPopup(parent, title, fields, details, std::move(story_actions),
                                  std::move(raw_records));
    popup->show();
    return popup;
}

}  // namespace velk
