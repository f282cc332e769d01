// SPDX-License-Identifier: Apache-2.0
// The "Generate Audit Report" tab in the console: its layout, the pre-flight warning, the save
// dialogs, PDF and HTML mode and their failures, all answered through the prompt and opener.
#include "views/report/report_view.h"

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "console_fakes.h"
#include "file_hash.h"
#include "minimal_pdf.h"
#include "temp_dir.h"
#include "velk_db.h"

namespace velk {
namespace {

namespace fs = std::filesystem;

// Finds the programs it is told of; a converter run writes a PDF of the part unless told to
// fail, or waits for a cancel. Parts run side by side: its records are locked.
class ScriptedRunner : public ProcessRunner {
  public:
    // Names that find_program reports as present, at "/usr/bin/<name>". Any other name gives
    // nullopt, which the no-converter test shows as the "PDF Generator Not Found" path.
    std::set<std::string> installed;
    // Every argv passed to run, in arrival order. Parts may convert on several threads, so pushes
    // happen under m. Tests read it directly once generation has ended, and through run_count
    // while it is still running.
    std::vector<std::vector<std::string>> runs;
    // A nonzero value makes every run fail with that code. For example, 21 gives the message
    // ending "21." in the converter-failure test.
    int exit_code = 0;
    // Compared with the file name of argv.back(), the part's HTML path. A matching run writes no
    // PDF and exits 4 when exit_code is 0, so exactly one part fails while the others succeed.
    std::string fail_part;  // a part file name ("part_00002.html") that fails alone
    bool wait_for_cancel = false;
    std::atomic<bool> held{false};  // a converter run waits while this holds (at most 2 min)
    // Guards runs only; the other fields are set before generation starts and are not changed
    // while it runs.
    std::mutex m;
    // Records argv, then may wait on held. After that it either reports a run that timed out
    // (cancel mode) or writes a one-page PDF to each --print-to-pdf= target and reports an exit
    // status.
    ProcessResult run(const std::vector<std::string>& argv, const RunOptions& o) override {
        {
            // The lock covers only the push, so one part's waiting below never stops another part
            // from being recorded.
            std::lock_guard lock(m);
            runs.push_back(argv);
        }
        // Polls every 10 ms up to 12000 times (120 s). A test that leaves held set still gets the
        // run back eventually.
        for (int i = 0; i < 12000 && held; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ProcessResult r;
        // Cancel mode polls the shared cancel flag every 25 ms up to 800 times (20 s), then
        // reports TimedOut whether or not the flag came. No PDF part is ever written in this mode.
        if (wait_for_cancel) {
            // o.cancel is tested before load, so runs without a cancel flag just wait out the 20
            // s.
            for (int i = 0; i < 800 && !(o.cancel && o.cancel->load()); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
            r.status = ProcessResult::Status::TimedOut;
            return r;
        }
        // argv.back() is the part's input file; the PDF-mode test asserts it lies in the parts
        // folder. A shared exit_code fails every part, while fail_part fails one.
        const bool fails =
            exit_code != 0 || (!fail_part.empty() && fs::path(argv.back()).filename() == fail_part);
        if (!fails) {
            // The output path is the text after the 15-character "--print-to-pdf=" prefix. For
            // example, "--print-to-pdf=/tmp/w/p.pdf" writes /tmp/w/p.pdf.
            for (const auto& a : argv)
                if (a.rfind("--print-to-pdf=", 0) == 0)
                    std::ofstream(a.substr(15), std::ios::binary) << test::minimal_pdf(1);
        }
        r.status = ProcessResult::Status::Exited;
        // Uses exit_code if it is nonzero, 4 for a fail_part match, and otherwise 0.
        r.exit_code = fails ? (exit_code ? exit_code : 4) : 0;
        return r;
    }
    // A locked read, so the test thread can poll while converter threads are still appending.
    std::size_t run_count() {
        std::lock_guard lock(m);
        return runs.size();
    }
    std::optional<std::string> find_program(const std::string& name) override {
        if (installed.count(name)) return "/usr/bin/" + name;
        return std::nullopt;
    }
};

// The manual review's check boxes, as the report reads them.
ManualChecks g_checks;
// A manual-review tab with no widgets. The report reads the check boxes through manual_checks,
// which returns the global g_checks, so each test sets g_checks before generating.
class ChecksView : public ConsoleView {
  public:
    using ConsoleView::ConsoleView;
    void build(const ViewScope&) override {}
    std::optional<ManualChecks> manual_checks() const override { return g_checks; }
};

// Each test gets its own temporary folder holding the database and the vault. The clock is fixed
// and the login is "alice", so the scope label and auditor name are known in advance.
class ReportTab : public ::testing::Test {
  protected:
    // The fixed time 2025-03-12 14:30:05 is what the layout test turns into the scope "2025-03-03
    // to 2025-03-09", or February with "Previous Month".
    ReportTab()
        : accounts(test::admitted_accounts()),
          clock(from_local(make_local(2025, 3, 12, 14, 30, 5))) {
        accounts.login = "alice";
        // Creates the schema before any view opens the database.
        Store(db).init_db();
        fs::create_directories(vault);
        // g_checks is shared by every test in the process, so it is cleared here; otherwise ticks
        // from an earlier test would reach the preflight check.
        g_checks = {};
    }
    ~ReportTab() override {
        // The temporary HTML files handed to the auditor stay by design; the test's own go.
        for (const auto& url : opener.browsed)
            if (url.rfind("/tmp/", 0) == 0) fs::remove(url);
    }
    // Temporary report files in /tmp that hold this test's marker (the auditor notes).
    std::vector<std::string> temp_reports_of_this_test() const {
        // Only files that contain marker count. marker holds this test's unique folder path, so
        // reports left by other tests or runs are never matched. The marker reaches a report only
        // through mark().
        std::vector<std::string> found;
        for (const auto& e : fs::directory_iterator("/tmp")) {
            const std::string name = e.path().filename().string();
            if (name.rfind("velk_report_temp", 0) != 0) continue;
            std::error_code ec;
            // The error_code overload keeps an entry that vanishes during the scan from throwing.
            if (!e.is_regular_file(ec)) continue;
            if (test::read_file(e.path().string()).find(marker) != std::string::npos)
                found.push_back(e.path().string());
        }
        return found;
    }
    // Puts marker into the notes field. The HTML carries the notes in a <pre> block, so the marker
    // makes this test's temporary reports recognisable.
    void mark(VelkAuditGUI& gui) {
        tab(gui)
            ->findChild<QPlainTextEdit*>("report_notes")
            ->setPlainText(QString::fromStdString(marker));
    }
    // Builds a GUI whose report tab reads the runner and vault given here. With with_manual_review
    // false, the report has no tab to ask for checks, and the preflight table shows that this
    // counts as not ticked.
    std::unique_ptr<VelkAuditGUI> make(bool with_manual_review = true) {
        auto ctx = test::test_context(db, prompt, opener, accounts, clock);
        ctx.runner = &runner;
        ctx.vault_path = vault;
        std::vector<TabSpec> tabs;
        if (with_manual_review)
            tabs.push_back({ViewId::ManualReview, "Manual Review", "Building Manual Review Tab",
                            make_view<ChecksView>});
        tabs.push_back({ViewId::Report, "Generate Audit Report", "Building Report Tab",
                        make_view<ReportView>});
        ctx.tabs = std::move(tabs);
        return std::make_unique<VelkAuditGUI>(std::move(ctx));
    }
    // A static_cast; it relies on make having built the Report tab with make_view<ReportView>.
    static ReportView* tab(VelkAuditGUI& gui) {
        return static_cast<ReportView*>(gui.view(ViewId::Report));
    }
    static void generate(VelkAuditGUI& gui) {
        auto* view = tab(gui);
        view->findChild<QPushButton*>("btn_generate_report")->click();
        // QTRY keeps the event loop spinning, so results posted from the worker threads are
        // delivered while waiting, for up to 20 s.
        QTRY_VERIFY_WITH_TIMEOUT(!view->generating(), 20000);
    }
    // A single PASS row; with both checks ticked, the preflight table shows this gives no warning
    // box.
    void all_passing() { Store(db).update_health_check("Storage: Vault Capacity", "PASS", "ok"); }

    test::TempDir tmp;
    // The folder path makes the marker unique to this fixture instance.
    std::string marker = "marker " + tmp.path().string();
    std::string db = tmp.file("velk_audit.db");
    std::string vault = tmp.file("Vault");
    test::FakeAccounts accounts;
    test::FakePrompt prompt;
    test::FakeOpener opener;
    ScriptedRunner runner;
    FixedClock clock;
};

TEST_F(ReportTab, LayoutScopeLabelAndLoginName) {
    auto gui = make();
    auto* view = tab(*gui);
    EXPECT_EQ(view->findChild<QLabel*>("report_title")->text(), "Generate Audit Report");
    auto* scope = view->findChild<QLabel*>("lbl_report_scope");
    ASSERT_NE(scope, nullptr);
    // The week before the fixed Wednesday, Monday to Sunday.
    EXPECT_EQ(scope->text(), "2025-03-03 to 2025-03-09");
    EXPECT_EQ(view->findChild<QLineEdit*>("auditor_name")->text(), "alice");
    EXPECT_NE(view->findChild<QPlainTextEdit*>("report_notes"), nullptr);
    EXPECT_EQ(view->findChild<QPushButton*>("btn_generate_report")->text(), "Generate PDF Report");
    // The same label object is updated in place, so the pointer taken above stays valid.
    gui->on_scope_change("Previous Month");
    EXPECT_EQ(scope->text(), "2025-02-01 to 2025-02-28");

    accounts.login.reset();  // getlogin fails: the entry stays empty
    // A second GUI in the same fixture reads the login when it is built, so the reset above
    // applies to it.
    auto second = make();
    EXPECT_EQ(tab(*second)->findChild<QLineEdit*>("auditor_name")->text(), "");
}

TEST_F(ReportTab, PreflightWarnings) {
    struct Case {
        const char* what;
        ManualChecks checks;
        std::vector<std::pair<const char*, const char*>> rows;
        bool with_manual_review;
        QString warning;  // empty: no box
    } cases[] = {
        {"both ticked, all PASS", {true, true}, {{"Storage: Vault Capacity", "PASS"}}, true, ""},
        {"both ticked, one WARNING",
         {true, true},
         {{"Storage: Vault Capacity", "PASS"}, {"System Integrity: Time Sync", "WARNING"}},
         true,
         "Warning: The following issues were detected:\n- System validation failures exist.\n\n"
         "Do you want to proceed anyway?"},
        {"nothing ticked, no rows",
         {false, false},
         {},
         true,
         "Warning: The following issues were detected:\n- Manual checks are incomplete.\n\nDo "
         "you want to proceed anyway?"},
        {"no manual review tab: not ticked",
         {true, true},
         {{"Storage: Vault Capacity", "PASS"}},
         false,
         "Warning: The following issues were detected:\n- Manual checks are incomplete.\n\nDo "
         "you want to proceed anyway?"},
    };
    // Each case gets a fresh database in its own folder, so health rows from earlier cases do not
    // carry over. make reads the reassigned db.
    for (const auto& c : cases) {
        test::TempDir case_dir;
        db = case_dir.file("velk_audit.db");
        Store(db).init_db();
        // Each row is written with empty details; only name and status feed the warning.
        for (const auto& [name, status] : c.rows) Store(db).update_health_check(name, status, "");
        g_checks = c.checks;
        prompt.calls.clear();
        auto gui = make(c.with_manual_review);
        generate(*gui);  // cancel in the warning; no converter, no file chosen otherwise
        // With no warning, the first prompt is the next step (an info or save dialog), never an
        // ok_cancel.
        if (c.warning.isEmpty()) {
            ASSERT_FALSE(prompt.calls.empty()) << c.what;
            EXPECT_NE(prompt.calls[0].kind, "ok_cancel") << c.what;
        } else {
            ASSERT_EQ(prompt.calls.size(), 1u) << c.what;  // cancelled: nothing follows
            EXPECT_EQ(prompt.calls[0].kind, "ok_cancel");
            EXPECT_EQ(prompt.calls[0].title, "Audit Warning");
            EXPECT_EQ(prompt.calls[0].text, c.warning) << c.what;
        }
        // runner.runs is never cleared between cases, so the emptiness holds for all four cases
        // together.
        EXPECT_TRUE(opener.opened.empty() && opener.browsed.empty()) << c.what;
        EXPECT_TRUE(runner.runs.empty()) << c.what;
    }
}

TEST_F(ReportTab, CancelInTheSaveDialogWritesAndOpensNothing) {
    all_passing();
    g_checks = {true, true};
    // chromium is present, so the view is in PDF mode and asks for a .pdf file.
    runner.installed = {"chromium"};
    auto gui = make();
    generate(*gui);  // no file chosen
    // FakePrompt's empty save answer means no file was chosen, and generation ends right there.
    EXPECT_EQ(prompt.kinds(), (std::vector<std::string>{"save"}));
    EXPECT_EQ(prompt.calls[0].title, "PDF Files");
    EXPECT_EQ(prompt.calls[0].text, "*.pdf");
    EXPECT_TRUE(runner.runs.empty());
    EXPECT_TRUE(opener.opened.empty() && opener.browsed.empty());
}

// No converter is installed, so the user is told first and the report falls back to an HTML save.
TEST_F(ReportTab, NoConverterInformsThenWritesHtmlAndOpensItsUrl) {
    all_passing();
    g_checks = {true, true};
    const std::string out = tmp.file("report.html");
    prompt.save_answers = {QString::fromStdString(out)};
    auto gui = make();
    // The angle brackets must come out escaped in the HTML (checked below).
    tab(*gui)->findChild<QLineEdit*>("auditor_name")->setText("Eve <QA>");
    tab(*gui)->findChild<QPlainTextEdit*>("report_notes")->setPlainText("  seals ok  ");
    generate(*gui);
    ASSERT_EQ(prompt.kinds(), (std::vector<std::string>{"info", "save", "info"}));
    EXPECT_EQ(prompt.calls[0].title, "PDF Generator Not Found");
    EXPECT_EQ(prompt.calls[0].text,
              "No compatible PDF generator (Edge/Chrome/Chromium) found.\n\nPlease save the "
              "report as HTML and print it to PDF using your browser.");
    EXPECT_EQ(prompt.calls[1].title, "HTML Files");
    EXPECT_EQ(prompt.calls[1].text, "*.html");
    EXPECT_EQ(prompt.calls[2].title, "Success");
    EXPECT_EQ(prompt.calls[2].text, QString::fromStdString("Report saved to:\n" + out +
                                                           "\n\nSHA-256: " + sha256_file(out)));
    // The sidecar takes the form "<hex>  <base name>\n", with two spaces, and holds the base name
    // rather than the full path.
    EXPECT_EQ(test::read_file(out + ".sha256"), sha256_file(out) + "  report.html\n");
    EXPECT_EQ(opener.browsed, (std::vector<std::string>{"file://" + out}));
    const std::string html = test::read_file(out);
    EXPECT_NE(html.find("<strong>Auditor:</strong> Eve &lt;QA&gt;</p>"), std::string::npos);
    // The notes keep their spaces and gain a newline before </pre>.
    EXPECT_NE(html.find("<pre>  seals ok  \n</pre>"), std::string::npos);  // not trimmed
    EXPECT_NE(html.find("<strong>Scope:</strong> 2025-03-03 to 2025-03-09"), std::string::npos);
}

TEST_F(ReportTab, PdfModeConvertsShowsSuccessAndOpensThePdf) {
    all_passing();
    g_checks = {true, true};
    // Both are present; argv.front() below shows google-chrome is used, although chromium sorts
    // first in the set.
    runner.installed = {"google-chrome", "chromium"};
    const std::string out = tmp.file("report.pdf");
    prompt.save_answers = {QString::fromStdString(out)};
    auto gui = make();
    mark(*gui);
    generate(*gui);
    EXPECT_EQ(prompt.kinds(), (std::vector<std::string>{"save", "info"}));
    EXPECT_EQ(prompt.calls[1].title, "Success");
    EXPECT_EQ(prompt.calls[1].text, QString::fromStdString("Report saved to:\n" + out +
                                                           "\n\nSHA-256: " + sha256_file(out)));
    EXPECT_EQ(opener.opened, (std::vector<std::string>{out}));
    EXPECT_EQ(test::read_file(out).substr(0, 5), "%PDF-");
    EXPECT_EQ(test::read_file(out + ".sha256"), sha256_file(out) + "  report.pdf\n");
    // With default settings and one health row, the whole report converts in a single part.
    ASSERT_EQ(runner.runs.size(), 1u);
    const auto& argv = runner.runs[0];
    EXPECT_EQ(argv.front(), "google-chrome");
    // The part is converted in a private folder of /tmp, which goes afterwards.
    const fs::path part = argv.back();
    // The part's folder lies directly in /tmp and is named velk_report_parts_*.
    EXPECT_EQ(part.parent_path().parent_path(), "/tmp");
    EXPECT_EQ(part.parent_path().filename().string().rfind("velk_report_parts_", 0), 0u);
    // The second-to-last argument writes the part's PDF into that same folder.
    EXPECT_EQ(argv[argv.size() - 2].rfind("--print-to-pdf=" + part.parent_path().string(), 0), 0u);
    // The folder is removed after conversion, together with the part PDFs.
    EXPECT_FALSE(fs::exists(part.parent_path()));
    // The whole report in HTML is gone once the PDF is open.
    EXPECT_TRUE(temp_reports_of_this_test().empty());
}

TEST_F(ReportTab, ProgressShowsWhileALongGenerationRuns) {
    all_passing();
    g_checks = {true, true};
    runner.installed = {"chromium"};
    // With held set, each converter run waits up to 2 minutes, keeping generation alive long
    // enough to see the progress label.
    runner.held = true;  // the conversion lasts until the progress has been seen
    prompt.save_answers = {QString::fromStdString(tmp.file("report.pdf"))};
    auto gui = make();
    auto* view = tab(*gui);
    auto* progress = view->findChild<QLabel*>("report_progress");
    auto* button = view->findChild<QPushButton*>("btn_generate_report");
    ASSERT_NE(progress, nullptr);
    button->click();
    // click returns while the work continues elsewhere, so generating() is already true here.
    EXPECT_TRUE(view->generating());
    EXPECT_FALSE(button->isEnabled());  // no second generation meanwhile
    EXPECT_TRUE(progress->isHidden());  // not before half a second
    // The label appears after a delay, which the event loop must be running to deliver.
    QTRY_VERIFY_WITH_TIMEOUT(!progress->isHidden(), 20000);
    EXPECT_TRUE(view->generating());
    // What it is doing: the document is in parts and being converted.
    QTRY_COMPARE_WITH_TIMEOUT(progress->text().left(17), QStringLiteral("Document written:"),
                              20000);
    // Releases the held run, so generation can finish and the label can hide again.
    runner.held = false;
    // Up to 60 s, longer than generate's 20, because the held run may still be ending its polling.
    QTRY_VERIFY_WITH_TIMEOUT(!view->generating(), 60000);
    EXPECT_TRUE(progress->isHidden());
    EXPECT_TRUE(button->isEnabled());
    // Only the save dialog and the success box appear; progress never shows a prompt.
    EXPECT_EQ(prompt.titles(), (std::vector<QString>{"PDF Files", "Success"}));
}

TEST_F(ReportTab, ConverterFailureOpensTheHtmlInstead) {
    all_passing();
    g_checks = {true, true};
    runner.installed = {"chromium"};
    // Every converter run exits 21, which the error text must end with.
    runner.exit_code = 21;
    const std::string out = tmp.file("report.pdf");
    prompt.save_answers = {QString::fromStdString(out)};
    auto gui = make();
    generate(*gui);
    ASSERT_EQ(prompt.kinds(), (std::vector<std::string>{"save", "error"}));
    EXPECT_EQ(prompt.calls[1].title, "PDF Error");
    EXPECT_TRUE(prompt.calls[1].text.startsWith("Failed to generate PDF: "));
    // The exit code is reported, followed by the fallback notice.
    EXPECT_TRUE(prompt.calls[1].text.endsWith("21.\n\nOpening HTML instead."))
        << prompt.calls[1].text.toStdString();
    EXPECT_TRUE(opener.opened.empty());
    // No PDF is left at the chosen path after a failed conversion.
    EXPECT_FALSE(fs::exists(out));
    // The temporary HTML, unique and the user's alone, is handed to the auditor.
    ASSERT_EQ(opener.browsed.size(), 1u);
    const std::string temp = opener.browsed[0];
    EXPECT_EQ(fs::path(temp).parent_path(), "/tmp");
    EXPECT_EQ(fs::path(temp).filename().string().rfind("velk_report_temp", 0), 0u);
    struct stat st {};
    ASSERT_EQ(::stat(temp.c_str(), &st), 0);
    // Mode 0600: only the owner may read or write the temporary HTML.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(test::read_file(temp).find("<h1>Evidence Report</h1>"), std::string::npos);
}

// One part of several fails: the whole is a "PDF Error", no PDF, and the HTML holds every row.
TEST_F(ReportTab, AFailingPartMakesTheWholeAPdfError) {
    all_passing();
    g_checks = {true, true};
    // Twelve logon events at 10:00:00 to 10:00:11; for example, i=3 gives "10:00:03" and i=11
    // gives "10:00:11". Their details carry Seq Q100 to Q111.
    for (int i = 0; i < 12; ++i) {
        EventRecord r;
        r.event_id = "4624";
        r.timestamp = "2025-03-05 10:00:" + std::string(i < 10 ? "0" : "") + std::to_string(i);
        r.source = "test";
        r.category = "Logon Success";
        r.details = "User: alice | Seq: Q" + std::to_string(100 + i);
        Store(db).log_event(r);
    }
    runner.installed = {"chromium"};
    // With 4 rows per part the events span several parts; part_00002.html is the second, hence
    // "Part 2 of".
    runner.fail_part = "part_00002.html";
    const std::string out = tmp.file("report.pdf");
    prompt.save_answers = {QString::fromStdString(out)};
    auto gui = make();
    ReportPdfSettings small;
    small.rows_per_part = 4;
    // Set before generate, so this run uses the smaller parts.
    tab(*gui)->set_pdf_settings(small);
    generate(*gui);
    ASSERT_EQ(prompt.kinds(), (std::vector<std::string>{"save", "error"}));
    EXPECT_EQ(prompt.calls[1].title, "PDF Error");
    EXPECT_TRUE(prompt.calls[1].text.startsWith("Failed to generate PDF: Part 2 of "))
        << prompt.calls[1].text.toStdString();
    EXPECT_FALSE(fs::exists(out));
    // No sidecar either: the hash is written only for a finished PDF.
    EXPECT_FALSE(fs::exists(out + ".sha256"));
    ASSERT_EQ(opener.browsed.size(), 1u);
    const std::string html = test::read_file(opener.browsed[0]);
    // The HTML that is shown instead holds every event, including those in parts that did convert.
    for (int i = 0; i < 12; ++i)
        EXPECT_NE(html.find("Seq: Q" + std::to_string(100 + i)), std::string::npos) << i;
}

// Cancel while a part converts: no box, nothing at the chosen path, no temporary files.
TEST_F(ReportTab, CancelLeavesNothingBehind) {
    all_passing();
    g_checks = {true, true};
    runner.installed = {"chromium"};
    // Each converter run then waits for the cancel flag and reports TimedOut.
    runner.wait_for_cancel = true;
    const std::string out = tmp.file("report.pdf");
    prompt.save_answers = {QString::fromStdString(out)};
    auto gui = make();
    mark(*gui);
    auto* view = tab(*gui);
    auto* cancel = view->findChild<QPushButton*>("btn_cancel_report");
    ASSERT_NE(cancel, nullptr);
    // The cancel button is hidden until generation starts.
    EXPECT_TRUE(cancel->isHidden());
    view->findChild<QPushButton*>("btn_generate_report")->click();
    EXPECT_FALSE(cancel->isHidden());
    // Waits until a part is actually converting, so the cancel lands mid-conversion. runs[0]
    // exists once the count is above zero.
    QTRY_VERIFY_WITH_TIMEOUT(runner.run_count() > 0, 10000);
    // The part's folder is taken before cancelling, to check later that it was removed.
    const fs::path work = fs::path(runner.runs[0].back()).parent_path();
    // This sets the flag the runner polls, so its run returns within about 25 ms.
    cancel->click();
    QTRY_VERIFY_WITH_TIMEOUT(!view->generating(), 20000);
    EXPECT_TRUE(cancel->isHidden());
    // After the save dialog, no box at all: cancelling is silent.
    EXPECT_EQ(prompt.kinds(), (std::vector<std::string>{"save"}));
    EXPECT_TRUE(opener.opened.empty() && opener.browsed.empty());
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(fs::exists(out + ".sha256"));
    EXPECT_FALSE(fs::exists(work));
    // The whole-report temporary HTML is also removed; mark() lets the scan find it if it were
    // left.
    EXPECT_TRUE(temp_reports_of_this_test().empty());
}

TEST_F(ReportTab, FailingToOpenThePdfFollowsTheSuccessBox) {
    all_passing();
    g_checks = {true, true};
    runner.installed = {"chromium"};
    // The PDF is still written; only opening it fails, with this message.
    opener.fail_with = "xdg-open: not found";
    prompt.save_answers = {QString::fromStdString(tmp.file("report.pdf"))};
    auto gui = make();
    generate(*gui);
    // The open failure comes after the success box, not in place of it.
    ASSERT_EQ(prompt.titles(), (std::vector<QString>{"PDF Files", "Success", "PDF Error"}));
    EXPECT_EQ(prompt.calls[2].text,
              "Failed to generate PDF: xdg-open: not found\n\nOpening HTML instead.");
}

TEST_F(ReportTab, StoreFailureEndsWithoutABox) {
    g_checks = {true, true};
    const std::string out = tmp.file("report.html");
    prompt.save_answers = {QString::fromStdString(out)};
    // This answer is not used: the row written below is PASS and both checks are ticked, so no
    // warning is asked.
    prompt.ok_cancel_answers = {true};
    auto gui = make();
    // The events table goes away after start-up: the queries fail.
    Store(db).update_health_check("Storage: Vault Capacity", "PASS", "ok");
    {
        SQLite::Database raw(db, SQLite::OPEN_READWRITE);
        // The table is dropped after start-up, so building the view succeeds but the report's
        // event queries fail.
        raw.exec("DROP TABLE audit_events");
    }
    generate(*gui);
    // No converter is installed, hence "info" first. After the save dialog the failure ends
    // generation with no further box.
    EXPECT_EQ(prompt.kinds(), (std::vector<std::string>{"info", "save"}));
    EXPECT_FALSE(fs::exists(out));
    EXPECT_TRUE(opener.browsed.empty() && opener.opened.empty());
    // The button is enabled again, so another generation can be started.
    EXPECT_TRUE(tab(*gui)->findChild<QPushButton*>("btn_generate_report")->isEnabled());
}

}  // namespace
}  // namespace velk
