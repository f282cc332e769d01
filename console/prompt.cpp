// SPDX-License-Identifier: Apache-2.0
#include "prompt.h"

#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>

#include "dialogs/simple_calendar_dialog.h"

namespace velk {

void DesktopPrompt::show_info(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::information(parent, title, text);
}

void DesktopPrompt::show_warning(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::warning(parent, title, text);
}

void DesktopPrompt::show_error(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::critical(parent, title, text);
}

// Yes is the default button; any other outcome, including closing the box, returns false.
bool DesktopPrompt::ask_yes_no(QWidget* parent, const QString& title, const QString& text) {
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::Yes) == QMessageBox::Yes;
}

// Shown as a warning box with Ok as the default; any outcome other than Ok returns false.
bool DesktopPrompt::ask_ok_cancel(QWidget* parent, const QString& title, const QString& text) {
    return QMessageBox::warning(parent, title, text, QMessageBox::Ok | QMessageBox::Cancel,
                                QMessageBox::Ok) == QMessageBox::Ok;
}

// A cancelled dialog, no selected file, or an empty path all give nullopt.
std::optional<QString> DesktopPrompt::ask_save_file(QWidget* parent,
                                                    const SaveFileRequest& request) {
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(request.type_name + " (" + request.pattern + ")");
    QString suffix = request.default_extension;
    // The leading dot is stripped, so a default extension of ".csv" becomes "csv", which the
    // dialog appends to a name typed without one.
    if (suffix.startsWith('.')) suffix.remove(0, 1);
    dialog.setDefaultSuffix(suffix);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    const QString path = dialog.selectedFiles().constFirst();
    if (path.isEmpty()) return std::nullopt;
    return path;
}

// A local event loop waits until the dialog finishes or is destroyed. The QPointer detects
// destruction, for example with its parent, and then nullopt is returned. Otherwise the result is
// copied out before the dialog is deleted, and it is empty when the dialog was cancelled.
std::optional<DateRange> DesktopPrompt::ask_date_range(QWidget* parent, const QString& icon_path) {
    // Modal to the main window only: the caller waits, detail popups stay usable.
    QPointer<SimpleCalendarDialog> dialog =
        new SimpleCalendarDialog(parent, *this, *clock_, icon_path);
    dialog->setWindowModality(Qt::WindowModal);
    QEventLoop loop;
    QObject::connect(dialog, &QDialog::finished, &loop, &QEventLoop::quit);
    QObject::connect(dialog, &QObject::destroyed, &loop, &QEventLoop::quit);
    dialog->show();
    loop.exec();
    if (!dialog) return std::nullopt;
    auto result = dialog->result_range();
    // An explicit delete is needed because the dialog is not deleted on close.
    delete dialog;
    return result;
}

}  // namespace velk
