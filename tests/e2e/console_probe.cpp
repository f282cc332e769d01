// SPDX-License-Identifier: Apache-2.0
// console_probe rotate|review [REPORT_FILE]: the auditor console as its user runs it (the real
// gate, accounts, clock and database at the configured data directory), offscreen, driven by
// its own widgets. Every box it shows is answered here and printed ("prompt<TAB>kind<TAB>title
// <TAB>text").
//   rotate  picks the scope "Present Week" and answers yes to the rotation question.
//   review  picks "Present Week" (no rotation), then prints what the storyline shows
//           ("story<TAB>text", every page), every table ("table<TAB>model<TAB>cell..."), and
//           the report it writes to REPORT_FILE ("report<TAB>line", PDF through pdftotext).
// Exit status: 0 done, 3 refused by the gate (its status is printed), 1 anything else.
#include <QAbstractItemModel>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QThreadPool>
#include <QTreeView>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>

#include "column_sort.h"
#include "console_application.h"
#include "opener.h"
#include "platform/process.h"
#include "prompt.h"
#include "resources.h"
#include "velk_gui.h"
#include "views/accounts/users_view.h"
#include "views/activity/activity_tables_view.h"
#include "views/archive/log_archive_view.h"
#include "views/background_load.h"
#include "views/report/report_view.h"
#include "views/storyline/storyline_view.h"

namespace {

using namespace velk;

std::string one_line(const QString& s) {
    std::string out = s.toStdString();
    for (char& c : out)
        if (c == '\n' || c == '\t' || c == '\r') c = ' ';
    return out;
}

class ScriptedPrompt : public Prompt {
  public:
    bool rotate = false;
    std::string save_path;
    int errors = 0;

    void show_info(QWidget*, const QString& t, const QString& x) override { say("info", t, x); }
    void show_warning(QWidget*, const QString& t, const QString& x) override {
        say("warning", t, x);
    }
    void show_error(QWidget*, const QString& t, const QString& x) override {
        say("error", t, x);
        ++errors;
    }
    // The rotation question as the mode says; every other question: yes, go on.
    bool ask_yes_no(QWidget*, const QString& t, const QString& x) override {
        say("yes_no", t, x);
        return x.contains("rotating") ? rotate : true;
    }
    bool ask_ok_cancel(QWidget*, const QString& t, const QString& x) override {
        say("ok_cancel", t, x);
        return true;
    }
    std::optional<QString> ask_save_file(QWidget*, const SaveFileRequest& r) override {
        say("save", r.type_name, r.pattern);
        if (save_path.empty()) return std::nullopt;
        return QString::fromStdString(save_path);
    }
    std::optional<DateRange> ask_date_range(QWidget*, const QString&) override {
        say("date_range", {}, {});
        return std::nullopt;
    }

  private:
    static void say(const char* kind, const QString& t, const QString& x) {
        std::cout << "prompt\t" << kind << "\t" << one_line(t) << "\t" << one_line(x) << std::endl;
    }
};

// Nothing is opened on this desktop; what would be is printed.
class PrintingOpener : public Opener {
  public:
    void open_path(const std::string& path) override { std::cout << "open\t" << path << "\n"; }
    void open_in_browser(const std::string& path) override {
        std::cout << "browse\t" << path << "\n";
    }
};

// Runs the event loop until `done` or `ms` passed.
template <class F>
bool wait_until(F done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QTest::qWait(20);
    }
    return true;
}

// Whether no view has a load or a sort under way and no load pool runs a worker.
bool views_idle(QWidget& root) {
    for (auto* v : root.findChildren<ActivityTableView*>())
        if (v->loading()) return false;
    for (auto* v : root.findChildren<UsersView*>())
        if (v->loading()) return false;
    for (auto* v : root.findChildren<LogArchiveView*>())
        if (v->busy()) return false;
    for (auto* v : root.findChildren<StorylinePage*>())
        if (v->loading()) return false;
    for (auto* v : root.findChildren<ReportView*>())
        if (v->generating()) return false;
    for (auto* v : root.findChildren<QTreeView*>())
        if (treeview_sorting(v)) return false;
    for (QThreadPool* pool : {QThreadPool::globalInstance(), first_screen_pool(), view_load_pool()})
        if (pool->activeThreadCount() != 0) return false;
    return true;
}

std::string dump_models(QWidget& root) {
    std::ostringstream out;
    for (auto* m : root.findChildren<QAbstractItemModel*>()) {
        const std::string name = m->objectName().toStdString();
        if (name.empty()) continue;
        while (m->canFetchMore({})) m->fetchMore({});
        for (int r = 0; r < m->rowCount(); ++r) {
            out << "table\t" << name;
            for (int c = 0; c < m->columnCount(); ++c)
                out << "\t" << one_line(m->data(m->index(r, c)).toString());
            out << "\n";
        }
    }
    return out.str();
}

std::string dump_story(QWidget& root) {
    std::ostringstream out;
    auto* frame = root.findChild<QWidget*>("story_scroll_frame");
    auto* next = root.findChild<QPushButton*>("story_next_button");
    if (!frame) return "";
    for (int page = 0; page < 200; ++page) {
        QApplication::processEvents();
        for (auto* l : frame->findChildren<QLabel*>("story_text"))
            if (l->isVisibleTo(frame)) out << "story\t" << one_line(l->text()) << "\n";
        if (!next || !next->isEnabled()) break;
        next->click();
        QTest::qWait(50);
    }
    return out.str();
}

int probe(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode != "rotate" && mode != "review") {
        std::fprintf(stderr, "usage: console_probe rotate|review [REPORT_FILE]\n");
        return 1;
    }
    ConsoleApplication app(argc, argv);
    ScriptedPrompt prompt;
    prompt.rotate = mode == "rotate";
    if (mode == "review" && argc > 2) prompt.save_path = argv[2];
    PrintingOpener opener;
    ConsoleContext context;
    context.prompt = &prompt;
    context.opener = &opener;
    // The resources beside the built velk_gui, found as velk_gui finds them.
    context.resource_dirs = default_resource_dirs(std::string(VELK_BINARY_DIR) + "/console");
    try {
        VelkAuditGUI gui(std::move(context));
        gui.resize(1400, 900);
        gui.show();
        auto* scope = gui.findChild<QComboBox*>("scope_var");
        const int present = scope ? scope->findText(SCOPE_PRESENT_WEEK) : -1;
        if (present < 0) {
            std::cerr << "console_probe: no scope selector with \"Present Week\"\n";
            return 1;
        }
        scope->setCurrentIndex(present);
        emit scope->activated(present);
        QTest::qWait(200);
        if (mode == "rotate") return prompt.errors ? 1 : 0;

        auto* notebook = gui.findChild<QTabWidget*>("notebook");
        if (!notebook) return 1;
        // Every tab shown once (tabs are built when first shown), then the storyline's
        // "system accounts" shown too: root's account changes are part of the story.
        for (int i = 0; i < notebook->count(); ++i) {
            notebook->setCurrentIndex(i);
            QTest::qWait(100);
        }
        notebook->setCurrentIndex(0);
        if (auto* sys = gui.findChild<QCheckBox*>("var_story_show_system")) sys->setChecked(true);
        // Loads run off the event loop: the views are settled when two looks, with the event
        // loop run between them, find nothing under way (a delivered load may start another).
        bool idle_before = false;
        const bool settled = wait_until(
            [&] {
                const bool idle = views_idle(gui);
                const bool twice = idle && idle_before;
                idle_before = idle;
                return twice;
            },
            120000);
        if (!settled) {
            std::cerr << "console_probe: the views were still loading after 120 s\n";
            return 1;
        }
        std::cout << dump_story(gui) << dump_models(gui) << std::flush;

        if (prompt.save_path.empty()) return prompt.errors ? 1 : 0;
        for (int i = 0; i < notebook->count(); ++i)
            if (notebook->tabText(i) == "Generate Audit Report") notebook->setCurrentIndex(i);
        QTest::qWait(200);
        auto* name = gui.findChild<QLineEdit*>("auditor_name");
        auto* generate = gui.findChild<QPushButton*>("btn_generate_report");
        if (!name || !generate) return 1;
        name->setText("E2E Auditor");
        generate->click();
        const std::string path = prompt.save_path;
        // Written, and the view done with it (its closing box shown).
        ReportView* report = gui.findChild<ReportView*>();
        const bool written = wait_until(
            [&] {
                std::ifstream in(path, std::ios::binary);
                return (in.good() && in.peek() != std::ifstream::traits_type::eof() &&
                        !(report && report->generating())) ||
                       prompt.errors > 0;
            },
            120000);
        if (!written || prompt.errors) return 1;
        std::ifstream in(path, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (text.rfind("%PDF", 0) == 0) {
            const auto r = system_process_runner().run({"pdftotext", "-layout", path, "-"});
            if (!r.ok()) return 1;
            text = r.out;
        }
        std::istringstream lines(text);
        for (std::string l; std::getline(lines, l);) std::cout << "report\t" << l << "\n";
        return 0;
    } catch (const ConsoleExit& e) {
        std::cout << "refused\t" << e.status() << "\t" << e.what() << "\n";
        return 3;
    }
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return probe(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "console_probe: %s\n", e.what());
        return 1;
    }
}
