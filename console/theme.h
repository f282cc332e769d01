// SPDX-License-Identifier: Apache-2.0
// The console's dark theme: Fusion with the system's colours, fonts and widget styles.
#pragma once

#include <QFont>
#include <QString>

class QApplication;
class QWidget;

namespace velk {

// Font families the console asks for; missing ones are substituted (see install_font_substitutes).
inline constexpr const char* FONT_UI = "Segoe UI";
inline constexpr const char* FONT_MONO = "Consolas";
inline constexpr const char* FONT_EMOJI = "Segoe UI Emoji";

// "Segoe UI" 10, "Segoe UI" 9 bold, ... with the substitutes in place.
QFont ui_font(int point_size, bool bold = false, bool italic = false);
QFont mono_font(int point_size);

// Maps the Windows families onto installed ones when they are missing.
void install_font_substitutes();

// The style sheet of the themed widget kinds (frames, labels, header labels, notebook, tabs,
// buttons, tables, table headings). Widgets opt into a kind by their property "velkStyle"
// where a plain widget would otherwise take the themed look.
QString console_style_sheet();

// Fusion, the dark palette and the style sheet on the whole application.
void apply_console_theme(QApplication& app);

// Property values of "velkStyle".
inline constexpr const char* STYLE_HEADER_LABEL = "header";  // Segoe UI 14 bold on COLOR_PANEL
inline constexpr const char* STYLE_PANEL = "panel";          // COLOR_PANEL surfaces
inline constexpr const char* STYLE_PLAIN_BUTTON = "plain";   // COLOR_PANEL buttons, flat

// Marks a widget with a style kind and refreshes its look.
void set_style_kind(QWidget* widget, const char* kind);

}  // namespace velk
