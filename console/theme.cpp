// SPDX-License-Identifier: Apache-2.0
#include "theme.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

#include "velk_config.h"

namespace velk {

namespace {

// The match ignores letter case and queries the font database on every call.
bool family_installed(const QString& family) {
    return QFontDatabase::families().contains(family, Qt::CaseInsensitive);
}

}  // namespace

// Substitutes are registered only for families that are not installed, and Qt tries each list in
// order. apply_console_theme calls this before it creates any font.
void install_font_substitutes() {
    if (!family_installed(FONT_UI))
        QFont::insertSubstitutions(FONT_UI,
                                   {"DejaVu Sans", "Noto Sans", "Liberation Sans", "Sans Serif"});
    if (!family_installed(FONT_MONO))
        QFont::insertSubstitutions(
            FONT_MONO, {"DejaVu Sans Mono", "Noto Sans Mono", "Liberation Mono", "Monospace"});
    if (!family_installed(FONT_EMOJI))
        QFont::insertSubstitutions(FONT_EMOJI, {"Noto Color Emoji", "DejaVu Sans"});
}

QFont ui_font(int point_size, bool bold, bool italic) {
    // The family stays FONT_UI even when it is missing. The substitution is applied later, when Qt
    // matches the font.
    QFont f(FONT_UI, point_size, bold ? QFont::Bold : QFont::Normal, italic);
    return f;
}

QFont mono_font(int point_size) {
    QFont f(FONT_MONO, point_size);
    // The style hint lets Qt pick any fixed-pitch font when neither the family nor its substitutes
    // are installed.
    f.setStyleHint(QFont::Monospace);
    return f;
}

// The colours come from velk_config. Rules with a velkStyle selector apply only to widgets that
// set_style_kind has marked; every other rule applies to every widget of that type.
QString console_style_sheet() {
    const QString bg = COLOR_BG, fg = COLOR_FG, accent = COLOR_ACCENT, panel = COLOR_PANEL;
    QString css;
    // Frames and labels.
    css += QString("QMainWindow, QDialog { background: %1; }\n").arg(bg);
    css += QString("QFrame { background: %1; }\n").arg(bg);
    css += QString("QLabel { background: %1; color: %2; font-family: '%3'; font-size: 10pt; }\n")
               .arg(bg, fg, FONT_UI);
    // This covers any widget marked "panel", such as the header frame and the scope group. The
    // QLabel rule after it also sets the text colour for labels on a panel.
    css += QString("*[velkStyle=\"panel\"] { background: %1; }\n").arg(panel);
    css += QString("QLabel[velkStyle=\"panel\"] { background: %1; color: %2; }\n").arg(panel, fg);
    css += QString(
               "QLabel[velkStyle=\"header\"] { background: %1; color: %2; font-family: '%3';"
               " font-size: 14pt; font-weight: bold; }\n")
               .arg(panel, fg, FONT_UI);
    // Notebook and its tabs.
    css += QString("QTabWidget::pane { background: %1; border: none; }\n").arg(bg);
    // Pages inside the notebook get the window background too, so no lighter default shows behind
    // a view.
    css += QString("QTabWidget > QWidget { background: %1; }\n").arg(bg);
    css += QString("QTabBar { background: %1; }\n").arg(bg);
    css += QString(
               "QTabBar::tab { background: %1; color: %2; font-family: '%3'; font-size: 10pt;"
               " padding: 5px 10px; border: none; margin-right: 1px; }\n")
               .arg(panel, fg, FONT_UI);
    // Unselected tabs use the panel colour, and the selected one uses the accent with white text.
    css += QString("QTabBar::tab:selected { background: %1; color: #ffffff; }\n").arg(accent);
    // Buttons.
    css += QString(
               "QPushButton { background: %1; color: #ffffff; font-family: '%2';"
               " font-size: 10pt; border: none; padding: 5px 12px; }\n")
               .arg(accent, FONT_UI);
    // The hover and disabled colours are fixed values, not read from velk_config, so they do not
    // follow a change of COLOR_ACCENT or COLOR_PANEL.
    css += "QPushButton:hover { background: #005c99; }\n";
    css += "QPushButton:disabled { background: #4a4a4a; color: #9a9a9a; }\n";
    css +=
        QString("QPushButton[velkStyle=\"plain\"] { background: %1; color: %2; }\n").arg(panel, fg);
    css += "QPushButton[velkStyle=\"plain\"]:hover { background: #4b4f52; }\n";
    css += "QPushButton[velkStyle=\"plain\"]:disabled { background: #333638; color: #7a7a7a; }\n";
    // Tables.
    css += QString(
               "QTreeView, QTableView { background: #2b2b2b; alternate-background-color: #2b2b2b;"
               " color: #ffffff; font-family: '%1'; font-size: 9pt; border: none;"
               " selection-background-color: %2; selection-color: #ffffff; }\n")
               .arg(FONT_UI, accent);
    // Selected items repeat the accent colour at item level, so the per-item rendering of the
    // views uses it as well.
    css += QString(
               "QTreeView::item:selected, QTableView::item:selected { background: %1;"
               " color: #ffffff; }\n")
               .arg(accent);
    // Heading sections are separated only by a right border in COLOR_BORDER. Every other border is
    // removed.
    css += QString(
               "QHeaderView { background: #3c3f41; }\n"
               "QHeaderView::section { background: #3c3f41; color: #ffffff; font-family: '%1';"
               " font-size: 9pt; font-weight: bold; border: none;"
               " border-right: 1px solid %2; padding: 4px 6px; }\n")
               .arg(FONT_UI, COLOR_BORDER);
    // The scope selector and other plain inputs keep Fusion's shape on the dark palette.
    css += QString("QComboBox { font-family: '%1'; font-size: 10pt; padding: 2px 8px; }\n")
               .arg(FONT_UI);
    // Message boxes and dialogs: plain text buttons, as on the themed buttons elsewhere.
    css += "QDialogButtonBox { dialogbuttonbox-buttons-have-icons: 0; }\n";
    // The minimum width keeps short labels such as "OK" from shrinking their button.
    css += "QDialogButtonBox QPushButton { min-width: 70px; }\n";
    css += QString("QToolTip { background: %1; color: %2; border: 1px solid %3; }\n")
               .arg(panel, fg, COLOR_BORDER);
    return css;
}

// Fonts are substituted first, then the Fusion style, palette, font and style sheet are applied in
// that order. The palette colours widgets and states the sheet leaves out, such as inputs and
// disabled text, and the sheet, set last, wins wherever both apply.
void apply_console_theme(QApplication& app) {
    install_font_substitutes();
    app.setStyle(QStyleFactory::create("Fusion"));
    QPalette p;
    const QColor bg(COLOR_BG), fg(COLOR_FG), panel(COLOR_PANEL), accent(COLOR_ACCENT);
    p.setColor(QPalette::Window, bg);
    p.setColor(QPalette::WindowText, fg);
    // Base, the background of inputs and views, is darker than the window.
    p.setColor(QPalette::Base, QColor("#1e1e1e"));
    p.setColor(QPalette::AlternateBase, bg);
    p.setColor(QPalette::Text, fg);
    p.setColor(QPalette::Button, panel);
    p.setColor(QPalette::ButtonText, fg);
    p.setColor(QPalette::Highlight, accent);
    p.setColor(QPalette::HighlightedText, QColor("#ffffff"));
    p.setColor(QPalette::ToolTipBase, panel);
    p.setColor(QPalette::ToolTipText, fg);
    p.setColor(QPalette::PlaceholderText, QColor("#8a8a8a"));
    p.setColor(QPalette::Light, QColor("#5a5d60"));
    p.setColor(QPalette::Midlight, QColor("#4b4f52"));
    p.setColor(QPalette::Mid, QColor("#333537"));
    p.setColor(QPalette::Dark, QColor("#1f2021"));
    p.setColor(QPalette::Shadow, QColor("#141414"));
    // Disabled text in all three text roles turns grey, so inactive controls read as inactive on
    // the dark palette.
    p.setColor(QPalette::Disabled, QPalette::Text, QColor("#8a8a8a"));
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor("#8a8a8a"));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor("#8a8a8a"));
    app.setPalette(p);
    app.setFont(ui_font(10));
    app.setStyleSheet(console_style_sheet());
}

// Qt evaluates property selectors when a widget is polished, so after the property changes the
// widget is unpolished and polished again to pick up the new rules.
void set_style_kind(QWidget* widget, const char* kind) {
    widget->setProperty("velkStyle", QString::fromLatin1(kind));
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

}  // namespace velk
