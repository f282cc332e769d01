// SPDX-License-Identifier: Apache-2.0
// Small widget makers shared by the validation, changes, manual review and archive tabs.
#pragma once

#include <QFont>
#include <QString>
#include <cstddef>

class QLabel;
class QPlainTextEdit;
class QWidget;

namespace velk {

// A plain-text label with its own colours and font (the console's sheet gives every label the
// default font, which only the widget's own sheet overrides).
QLabel* review_label(const QString& text, const char* object_name, const QString& bg,
                     const QString& fg, const QFont& font);

// The dark multi-line text area of these tabs: "#1e1e1e", text "#cccccc", flat, 5-pixel margin.
QPlainTextEdit* review_text_area(const char* object_name, const QFont& font);

// Fills the widget's background with `color` (frames that are not styled through the sheet).
void fill_background(QWidget* widget, const QString& color);

// The log line of a view whose data is on screen.
void log_view_loaded(const char* tab_title, std::size_t items, long long ms);

}  // namespace velk
