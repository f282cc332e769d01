// The "Generate Audit Report" tab in the console: its layout, the pre-flight warning, the save
// dialogs, PDF and HTML mode and their failures, all answered through the prompt and opener.
#include "views/report_view.h"

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "console_fakes.h"
#include "temp_dir.h"
#include "velk_db.h"

namespace velk {
namespace {

namespace fs = std::filesystem;

// Finds the programs it is told of; a converter run writes the PDF unless told to fail.
class ScriptedRunner : public ProcessRunner {
  public:
    std::set<std::string> installed;
    std::vector<std::vector<std::string>> runs;
    int exit_code = 0;
    std::chrono::milliseconds delay{0};
    ProcessResult run(const std::vector<std::string>& argv, const RunOptions&) override {
        runs.push_back(argv);
        std::this_thread::sleep_for(delay);
        if (exit_code == 0) {
            for (const auto& a : argv)
                if (a.rfind("--print-to-pdf=", 0) == 0) std::ofstream(a.substr(15)) << "%PDF-1.4";
        }
        ProcessResult r;
        r.status = ProcessResult::Status::Exited;
        r.exit_code = exit_code;
        return r;
    }
    std::optional<std::string> find_program(const std::string& name) override {
        if (installed.count(name)) return "/usr/bin/" + name;
        return std::nullopt;
    }
};

// The manual review's check boxes, as the report reads them.
ManualChecks g_checks;
class ChecksView : public ConsoleView {
  public:
    using ConsoleView::ConsoleView;
    void build() override {}
    std::optional<ManualChecks> manual_checks() const override { return g_checks; }
};

class ReportTab : public ::testing::Test {
  protected:
    ReportTab()
        : accounts(test::admitted_accounts()),
          clock(from_local(make_local(2025, 3, 12, 14, 30, 5))) {
        accounts.login = "alice";
        Store(db).init_db();
        fs::create_directories(vault);
        g_checks = {};
    }
    ~ReportTab() override {
        // The temporary HTML files of PDF mode stay by design; the test's own go.
        for (const auto& run : runner.runs)
            if (!run.empty()) fs::remove(run.back());
    }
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
    static ReportView* tab(VelkAuditGUI& gui) {
        return static_cast<ReportView*>(gui.view(ViewId::Report));
    }
    static void generate(VelkAuditGUI& gui) {
        auto* view = tab(gui);
        view->findChild<QPushButton*>("btn_generate_report")->click();
        QTRY_VERIFY_WITH_TIMEOUT(!view->generating(), 20000);
    }
    void all_passing() { Store(db).update_health_check("Storage: Vault Capacity", "PASS", "ok"); }

    test::TempDir tmp;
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
    EXPECT_EQ(scope->text(), "2025-03-03 to 2025-03-09");
    EXPECT_EQ(view->findChild<QLineEdit*>("auditor_name")->text(), "alice");
    EXPECT_NE(view->findChild<QPlainTextEdit*>("report_notes"), nullptr);
    EXPECT_EQ(view->findChild<QPushButton*>("btn_generate_report")->text(), "Generate PDF Report");
    gui->on_scope_change("Previous Month");
    EXPECT_EQ(scope->text(), "2025-02-01 to 2025-02-28");

    accounts.login.reset();  // getlogin fails: the entry stays empty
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
    for (const auto& c : cases) {
        test::TempDir case_dir;
        db = case_dir.file("velk_audit.db");
        Store(db).init_db();
        for (const auto& [name, status] : c.rows) Store(db).update_health_check(name, status, "");
        g_checks = c.checks;
        prompt.calls.clear();
        auto gui = make(c.with_manual_review);
        generate(*gui);  // cancel in the warning; no converter, no file chosen otherwise
        if (c.warning.isEmpty()) {
            ASSERT_FALSE(prompt.calls.empty()) << c.what;
            EXPECT_NE(prompt.calls[0].kind, "ok_cancel") << c.what;
        } else {
            ASSERT_EQ(prompt.calls.size(), 1u) << c.what;  // cancelled: nothing follows
            EXPECT_EQ(prompt.calls[0].kind, "ok_cancel");
            EXPECT_EQ(prompt.calls[0].title, "Audit Warning");
            EXPECT_EQ(prompt.calls[0].text, c.warning) << c.what;
        }
        EXPECT_TRUE(opener.opened.empty() && opener.browsed.empty()) << c.what;
        EXPECT_TRUE(runner.runs.empty()) << c.what;
    }
}

TEST_F(ReportTab, CancelInTheSaveDialogWritesAndOpensNothing) {
    all_passing();
    g_checks = {true, true};
    runner.installed = {"chromium"};
    auto gui = make();
    generate(*gui);  // no file chosen
    EXPECT_EQ(prompt.kinds(), (std::vector<std::string>{"save"}));
    EXPECT_EQ(prompt.calls[0].title, "PDF Files");
    EXPECT_EQ(prompt.calls[0].text, "*.pdf");
    EXPECT_TRUE(runner.runs.empty());
    EXPECT_TRUE(opener.opened.empty() && opener.browsed.empty());
}

TEST_F(ReportTab, NoConverterInformsThenWritesHtmlAndOpensItsUrl) {
    all_passing();
    g_checks = {true, true};
    const std::string out = tmp.file("report.html");
    prompt.save_answers = {QString::fromStdString(out)};
    auto gui = make();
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
    EXPECT_EQ(prompt.calls[2].text, QString::fromStdString("Report saved to:\n" + out));
    EXPECT_EQ(opener.browsed, (std::vector<std::string>{"file://" + out}));
    const std::string html = test::read_file(out);
    EXPECT_NE(html.find("<strong>Auditor:</strong> Eve &lt;QA&gt;</p>"), std::string::npos);
    EXPECT_NE(html.find("<pre>  seals ok  \n</pre>"), std::string::npos);  // not trimmed
    EXPECT_NE(html.find("<strong>Scope:</strong> 2025-03-03 to 2025-03-09"), std::string::npos);
}

TEST_F(ReportTab, PdfModeConvertsShowsSuccessAndOpensThePdf) {
    all_passing();
    g_checks = {true, true};
    runner.installed = {"google-chrome", "chromium"};
    const std::string out = tmp.file("report.pdf");
    prompt.save_answers = {QString::fromStdString(out)};
    auto gui = make();
    generate(*gui);
    EXPECT_EQ(prompt.kinds(), (std::vector<std::string>{"save", "info"}));
    EXPECT_EQ(prompt.calls[1].title, "Success");
    EXPECT_EQ(opener.opened, (std::vector<std::string>{out}));
    ASSERT_EQ(runner.runs.size(), 1u);
    const auto& argv = runner.runs[0];
    EXPECT_EQ(argv.front(), "google-chrome");
    EXPECT_EQ(argv[argv.size() - 2], "--print-to-pdf=" + out);
    // The temporary HTML: unique, the user's alone, left in place.
    const std::string temp = argv.back();
    EXPECT_EQ(fs::path(temp).parent_path(), "/tmp");
    EXPECT_EQ(fs::path(temp).filename().string().rfind("velk_report_temp", 0), 0u);
    struct stat st {};
    ASSERT_EQ(::stat(temp.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(test::read_file(temp).find("<h1>Evidence Report</h1>"), std::string::npos);
}

TEST_F(ReportTab, ProgressShowsWhileALongGenerationRuns) {
    all_passing();
    g_checks = {true, true};
    runner.installed = {"chromium"};
    runner.delay = std::chrono::milliseconds(1500);
    prompt.save_answers = {QString::fromStdString(tmp.file("report.pdf"))};
    auto gui = make();
    auto* view = tab(*gui);
    auto* progress = view->findChild<QLabel*>("report_progress");
    auto* button = view->findChild<QPushButton*>("btn_generate_report");
    ASSERT_NE(progress, nullptr);
    button->click();
    EXPECT_TRUE(view->generating());
    EXPECT_FALSE(button->isEnabled());  // no second generation meanwhile
    EXPECT_TRUE(progress->isHidden());  // not before half a second
    QTRY_VERIFY_WITH_TIMEOUT(!progress->isHidden(), 1400);
    EXPECT_TRUE(view->generating());
    QTRY_VERIFY_WITH_TIMEOUT(!view->generating(), 20000);
    EXPECT_TRUE(progress->isHidden());
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(prompt.titles(), (std::vector<QString>{"PDF Files", "Success"}));
}

TEST_F(ReportTab, ConverterFailureOpensTheHtmlInstead) {
    all_passing();
    g_checks = {true, true};
    runner.installed = {"chromium"};
    runner.exit_code = 21;
    const std::string out = tmp.file("report.pdf");
    prompt.save_answers = {QString::fromStdString(out)};
    auto gui = make();
    generate(*gui);
    ASSERT_EQ(prompt.kinds(), (std::vector<std::string>{"save", "error"}));
    EXPECT_EQ(prompt.calls[1].title, "PDF Error");
    EXPECT_TRUE(prompt.calls[1].text.startsWith("Failed to generate PDF: "));
    EXPECT_TRUE(prompt.calls[1].text.endsWith("21.\n\nOpening HTML instead."))
        << prompt.calls[1].text.toStdString();
    EXPECT_TRUE(opener.opened.empty());
    ASSERT_EQ(runner.runs.size(), 1u);
    EXPECT_EQ(opener.browsed, (std::vector<std::string>{runner.runs[0].back()}));
}

TEST_F(ReportTab, FailingToOpenThePdfFollowsTheSuccessBox) {
    all_passing();
    g_checks = {true, true};
    runner.installed = {"chromium"};
    opener.fail_with = "xdg-open: not found";
    prompt.save_answers = {QString::fromStdString(tmp.file("report.pdf"))};
    auto gui = make();
    generate(*gui);
    ASSERT_EQ(prompt.titles(), (std::vector<QString>{"PDF Files", "Success", "PDF Error"}));
    EXPECT_EQ(prompt.calls[2].text,
              "Failed to generate PDF: xdg-open: not found\n\nOpening HTML instead.");
}

TEST_F(ReportTab, StoreFailureEndsWithoutABox) {
    g_checks = {true, true};
    const std::string out = tmp.file("report.html");
    prompt.save_answers = {QString::fromStdString(out)};
    prompt.ok_cancel_answers = {true};
    auto gui = make();
    // The events table goes away after start-up: the queries fail.
    Store(db).update_health_check("Storage: Vault Capacity", "PASS", "ok");
    {
        SQLite::Database raw(db, SQLite::OPEN_READWRITE);
        raw.exec("DROP TABLE audit_events");
    }
    generate(*gui);
    EXPECT_EQ(prompt.kinds(), (std::vector<std::string>{"info", "save"}));
    EXPECT_FALSE(fs::exists(out));
    EXPECT_TRUE(opener.browsed.empty() && opener.opened.empty());
    EXPECT_TRUE(tab(*gui)->findChild<QPushButton*>("btn_generate_report")->isEnabled());
}

}  // namespace
}  // namespace velk
