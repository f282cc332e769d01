// SPDX-License-Identifier: Apache-2.0
#include "views/review_widgets.h"

#include <QLabel>
#include <QPalette>
#include <QPlainTextEdit>

#include "console_log.h"

namespace velk {

// The label has no parent, so it belongs to the caller until a layout or parent widget takes it.
// The sheet's selector is the object name, so the rule reaches only this label. Weight is written
// only as bold or normal, so any other font weight shows as normal.
QLabel* review_label(const QString& text, const char* object_name, const QString& bg,
                     const QString& fg, const QFont& font) {
    auto* l = new QLabel(text);
    l->setObjectName(QString::fromLatin1(object_name));
    // Plain text keeps stored text that looks like markup from being rendered as rich text.
    l->setTextFormat(Qt::PlainText);
    l->setFont(font);
    l->setStyleSheet(QStringLiteral("QLabel#%1 { background-color: %2; color: %3; "
                                    "font-family: '%4'; font-size: %5pt; font-weight: %6; }")
                         .arg(l->objectName(), bg, fg, font.family())
                         .arg(font.pointSize())
                         .arg(font.bold() ? QStringLiteral("bold") : QStringLiteral("normal")));
    return l;
}

// The object-name selector keeps the rule to this one area. Only the font comes from the caller;
// the colours and padding are fixed.
QPlainTextEdit* review_text_area(const char* object_name, const QFont& font) {
    auto* t = new QPlainTextEdit;
    t->setObjectName(QString::fromLatin1(object_name));
    t->setFont(font);
    t->setFrameShape(QFrame::NoFrame);
    t->setStyleSheet(QStringLiteral("QPlainTextEdit#%1 { background-color: #1e1e1e; color: #cccccc;"
                                    " font-family: '%2'; font-size: %3pt; border: none;"
                                    " padding: 5px; }")
                         .arg(t->objectName(), font.family())
                         .arg(font.pointSize()));
    return t;
}

void fill_background(QWidget* widget, const QString& color) {
    QPalette p = widget->palette();
    // Only the Window role is set. Without auto-fill a plain widget does not paint that role, and
    // the colour would not show.
    p.setColor(QPalette::Window, QColor(color));
    widget->setPalette(p);
    widget->setAutoFillBackground(true);
}

void log_view_loaded(const char* tab_title, std::size_t items, long long ms) {
    console_log().debug("View loaded: {}, {} items, {} ms", tab_title, items, ms);
}

}  // namespace velk
