// SPDX-License-Identifier: Apache-2.0
// Renders the console's windows to PNG files for the user guide and for visual checks:
//   velk_console_screenshots OUTPUT_DIR
// Runs against the configured database like the console; every dialog is opened without
// waiting and grabbed once laid out.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <cstdio>

#include "console_application.h"
#include "dialogs/calendar_picker.h"
#include "dialogs/simple_calendar_dialog.h"
#include "opener.h"
#include "prompt.h"
#include "resources.h"
#include "theme.h"
#include "velk_gui.h"

using namespace velk;

namespace {

// Runs a fixed five rounds of queued events, not a timed wait, so that the show, layout and paint
// events posted by show() are handled before the widget is grabbed.
void settle() {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

// Renders the widget into a pixmap and writes it as a PNG under dir, printing "wrote" or "FAILED"
// with the path. Callers write `ok = save(...) && ok` so that save runs first and every shot is
// still taken after an earlier failure.
bool save(QWidget* w, const QString& dir, const QString& name) {
    settle();
    const QString path = QDir(dir).filePath(name);
    const bool ok = w->grab().save(path, "PNG");
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qUtf8Printable(path));
    return ok;
}

// Answers nothing: the screenshots open their dialogs themselves.
class QuietPrompt : public DesktopPrompt {
  public:
    using DesktopPrompt::DesktopPrompt;
    // Every question gets "no" and every date-range request gets no range, so nothing waits on a
    // modal answer while the shots are taken.
    bool ask_yes_no(QWidget*, const QString&, const QString&) override { return false; }
    std::optional<DateRange> ask_date_range(QWidget*, const QString&) override {
        return std::nullopt;
    }
};

}  // namespace

// Returns 2 when no output directory is given, 0 when every image was written, and 1 when any save
// failed.
int main(int argc, char** argv) {
    ConsoleApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    // The result of mkpath is not checked; a directory that cannot be made shows up later as
    // FAILED saves.
    QDir().mkpath(out);

    // The guide's example day: Wednesday 2025-03-12, 14:30.
    static const FixedClock clock(from_local(make_local(2025, 3, 12, 14, 30, 0)));
    // The context keeps raw pointers to these locals. gui is declared after them, so it is
    // destroyed before they are.
    QuietPrompt prompt;
    DesktopOpener opener;
    ConsoleContext context;
    context.clock = &clock;
    context.prompt = &prompt;
    context.opener = &opener;
    context.resource_dirs =
        default_resource_dirs(QCoreApplication::applicationDirPath().toStdString());
    VelkAuditGUI gui(std::move(context));
    // Leaving the window in its normal state with a fixed 1200x800 size keeps the capture size the
    // same on every run.
    gui.setWindowState(Qt::WindowNoState);
    gui.resize(1200, 800);
    gui.show();
    bool ok = save(&gui, out, "main_window.png");
    // The header is saved only if a child widget named "header" exists; otherwise that image is
    // skipped without counting as a failure.
    if (auto* header = gui.findChild<QWidget*>("header"))
        ok = save(header, out, "header.png") && ok;

    SimpleCalendarDialog dialog(&gui, prompt, clock, gui.dialog_icon_path());
    dialog.show();
    ok = save(&dialog, out, "date_range_dialog.png") && ok;

    // pick_start hands back the month picker it opened, which is grabbed and then closed before
    // the invalid-date box is built.
    CalendarPicker* picker = dialog.pick_start();
    ok = save(picker, out, "month_picker.png") && ok;
    picker->close();

    // The entries are given a day that does not exist. The error box below is constructed here
    // directly rather than raised by the dialog.
    dialog.start_entry()->setText("2025-02-30");
    dialog.end_entry()->setText("2025-03-09");
    QMessageBox box(QMessageBox::Critical, "Invalid Date", "Please use YYYY-MM-DD format.",
                    QMessageBox::Ok, &dialog);
    box.show();
    ok = save(&box, out, "invalid_date_box.png") && ok;
    box.close();
    dialog.close();

    QMessageBox question(QMessageBox::Question, "Audit Scope",
                         "Including 'Today' in the scope requires rotating (saving and clearing) "
                         "the current system logs to ensure all events are captured.\n\nProceed?",
                         QMessageBox::Yes | QMessageBox::No, &gui);
    question.show();
    ok = save(&question, out, "rotation_question.png") && ok;
    question.close();

    // The popup is returned from show_detail_popup with fixed sample fields, so it can be grabbed
    // and closed like the other windows.
    auto* popup = gui.show_detail_popup(
        "Event Details",
        {{"Time", "2025-03-10 08:14:02"}, {"Event ID", "4624"}, {"Category", "Logon Success"}},
        "User: alice | Exe: /usr/sbin/sshd | Terminal: ssh | Address: 192.168.1.20");
    ok = save(popup, out, "detail_popup.png") && ok;
    popup->close();
    return ok ? 0 : 1;
}
