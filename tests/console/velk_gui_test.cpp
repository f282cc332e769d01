// SPDX-License-Identifier: Apache-2.0
// The console shell: construction, database access test, icons and logo, header, tabs,
// refresh fan-out, user guide and detail popup.
#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QKeySequence>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QShortcut>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <filesystem>
#include <sstream>

#include "console_application.h"
#include "console_fakes.h"
#include "console_log.h"
#include "recording_view.h"
#include "startup.h"
#include "temp_dir.h"
#include "velk_db.h"

namespace velk {
namespace {

namespace fs = std::filesystem;

// Returns the message part of every DEBUG line in the captured log, in order. Lines of other
// levels lack the mark and are skipped.
std::vector<std::string> debug_messages(const std::string& log) {
    std::vector<std::string> out;
    std::istringstream in(log);
    std::string line;
    const std::string mark = " - VelkAuditGUI - DEBUG - ";
    while (std::getline(in, line)) {
        const auto at = line.find(mark);
        // Everything after the mark is kept, so the timestamp and logger prefix are dropped.
        if (at != std::string::npos) out.push_back(line.substr(at + mark.size()));
    }
    return out;
}

// Writes a solid-colour PNG. The ASSERT in this void helper ends only the helper, not the calling
// test.
void write_png(const std::string& path, int w, int h, QColor color) {
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(color);
    ASSERT_TRUE(img.save(QString::fromStdString(path), "PNG"));
}

// Each test gets its own temporary database, fake accounts, prompt and opener, a clock fixed at a
// set instant, and a captured console log.
class Shell : public ::testing::Test {
  protected:
    Shell()
        : accounts(test::admitted_accounts()),
          clock(from_local(make_local(2025, 3, 12, 14, 30, 5))) {
        // Construction steps are logged at DEBUG, so the level is lowered and the output is sent
        // to log_lines for the tests to read.
        set_console_log_stream(&log_lines);
        console_log().set_level(spdlog::level::debug);
        // view_log lives outside the fixture, so entries from earlier tests are cleared first.
        test::view_log().clear();
        // Creates the schema in the fixture's database before any console is built. Tests that
        // reassign db get a file without this step.
        Store(db).init_db();  // as the program's start-up does
    }
    // The body runs before the members are destroyed, so the log stream is detached while
    // log_lines still exists. The window icon is application-wide and is cleared so later tests
    // that expect a null icon are not affected.
    ~Shell() override {
        console_log().set_level(spdlog::level::warn);
        set_console_log_stream(nullptr);
        QApplication::setWindowIcon(QIcon());
    }
    // Hands the fixture's fakes and the current value of db to the console context. Tests that
    // reassign db before calling make therefore point the console at the new file.
    ConsoleContext context(std::vector<std::string> resource_dirs = {}) {
        return test::test_context(db, prompt, opener, accounts, clock, std::move(resource_dirs));
    }
    // With no tabs, no views are built; only the shell itself is constructed.
    std::unique_ptr<VelkAuditGUI> make(std::vector<TabSpec> tabs = {},
                                       std::vector<std::string> resource_dirs = {}) {
        auto ctx = context(std::move(resource_dirs));
        ctx.tabs = std::move(tabs);
        return std::make_unique<VelkAuditGUI>(std::move(ctx));
    }

    // tmp must stay declared before db: members are initialised in declaration order, and db's
    // initialiser calls tmp.file.
    test::TempDir tmp;
    std::string db = tmp.file("velk_audit.db");
    test::FakeAccounts accounts;
    test::FakePrompt prompt;
    test::FakeOpener opener;
    FixedClock clock;
    // Receives the console log once the constructor attaches it.
    std::ostringstream log_lines;
};

// The whole ordered list of DEBUG messages must match, so any DEBUG message added or moved during
// construction breaks this test.
TEST_F(Shell, ConstructionStepsWindowAndLog) {
    auto gui = make(test::all_recording_tabs());
    EXPECT_EQ(gui->windowTitle(), "Velk Audit - Compliance Suite");
    EXPECT_TRUE(gui->windowState() & Qt::WindowMaximized);
    // admitted_accounts passes the auditor group check, so no box is shown.
    EXPECT_TRUE(prompt.calls.empty());
    const std::vector<std::string> expected = {"Initializing VelkAuditGUI",
                                               "Checking auditor group membership",
                                               "Loading icons",
                                               "Setting up styles",
                                               "Creating header",
                                               "Creating tabs",
                                               "Building Storyline Tab",
                                               "Building Summary Tab",
                                               "Building Printing Tab",
                                               "Building Media Tab",
                                               "Building Users Tab",
                                               "Building Changes Tab",
                                               "Building Manual Review Tab",
                                               "Building Validation Tab",
                                               "Building Event Review Tab",
                                               "Building Archive Tab",
                                               "Building Report Tab",
                                               "Initialization complete"};
    EXPECT_EQ(debug_messages(log_lines.str()), expected);
    // Lines carry the date, time with milliseconds, the logger name and the level word.
    const std::string first = log_lines.str().substr(0, log_lines.str().find('\n'));
    // The milliseconds follow a comma, not a dot.
    EXPECT_TRUE(QString::fromStdString(first).contains(QRegularExpression(
        R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} - VelkAuditGUI - DEBUG - Initializing)")))
        << first;
}

// Tabs appear in the given order, the first one is selected, and right after construction there
// are exactly as many "build " entries in view_log as there are tabs.
TEST_F(Shell, TabsInOrderEachBuiltOnceFirstShown) {
    auto gui = make(test::all_recording_tabs());
    auto* notebook = gui->findChild<QTabWidget*>("notebook");
    ASSERT_NE(notebook, nullptr);
    ASSERT_EQ(notebook->count(), 11);
    const char* titles[] = {"Storyline",
                            "Summary",
                            "Printing",
                            "External Media",
                            "Users",
                            "System Changes",
                            "Manual Review",
                            "System Validation",
                            "Event Review",
                            "Log Archive",
                            "Generate Audit Report"};
    for (int i = 0; i < 11; ++i) EXPECT_EQ(notebook->tabText(i), titles[i]);
    EXPECT_EQ(notebook->currentIndex(), 0);
    int builds = 0;
    // rfind with position 0 is a prefix test: it is true only for entries that start with "build
    // ".
    for (const auto& e : test::view_log()) builds += e.rfind("build ", 0) == 0;
    EXPECT_EQ(builds, 11);
    // Views of later issues are simply absent: no tab without a view.
    auto bare = make({});
    // An empty tab list yields an empty notebook, and view() returns null for an id whose view was
    // never built.
    EXPECT_EQ(bare->findChild<QTabWidget*>("notebook")->count(), 0);
    EXPECT_EQ(bare->view(ViewId::Storyline), nullptr);
}

TEST_F(Shell, RefreshFansOutInItsOrderToTheViewsThatExist) {
    auto gui = make(test::all_recording_tabs());
    test::view_log().clear();
    gui->refresh_data();
    // The reload order differs from the tab order and lists nine of the eleven tabs; Manual Review
    // and Generate Audit Report are not in it.
    EXPECT_EQ(test::view_log(),
              (std::vector<std::string>{
                  "reload Event Review", "reload Printing", "reload External Media", "reload Users",
                  "reload System Changes", "reload Log Archive", "reload Storyline",
                  "reload System Validation", "reload Summary"}));
    // Only some views built: only those reload.
    auto partial =
        make({test::recording_tab(ViewId::Storyline, "Storyline", "Building Storyline Tab"),
              test::recording_tab(ViewId::Report, "Generate Audit Report", "Building Report Tab")});
    test::view_log().clear();
    partial->refresh_data();
    EXPECT_EQ(test::view_log(), (std::vector<std::string>{"reload Storyline"}));
}

// F5 and "Reload" read every view again for the scope in force: no rotation question, no reset
// of the manual review, and the status bar tells when.
TEST_F(Shell, F5AndReloadReadTheSameScopeAgain) {
    auto gui = make(test::all_recording_tabs());
    const QString first = gui->statusBar()->currentMessage();
    // The status message is written during construction from the fixed clock.
    EXPECT_EQ(first, "Views read at 2025-03-12 14:30:05");
    // This manual-check flag must survive a reload; only a fresh start resets it.
    Store(db).set_state("manual_check_tamper", "1");
    // Advancing the clock two minutes makes the later status message differ, which proves it was
    // rewritten on reload.
    clock.advance(std::chrono::minutes(2));
    auto* button = gui->findChild<QPushButton*>("btn_reload");
    ASSERT_NE(button, nullptr);
    QShortcut* f5 = nullptr;
    // Searches every shortcut for the F5 binding; if several match, the last one found is kept.
    for (auto* s : gui->findChildren<QShortcut*>())
        if (s->key() == QKeySequence(Qt::Key_F5)) f5 = s;
    ASSERT_NE(f5, nullptr);
    const std::vector<std::string> fan_out = {
        "reload Event Review", "reload Printing",          "reload External Media",
        "reload Users",        "reload System Changes",    "reload Log Archive",
        "reload Storyline",    "reload System Validation", "reload Summary"};
    // Way 0 uses the button and way 1 the shortcut. Both must give the same fan-out and raise no
    // prompt.
    for (int way = 0; way < 2; ++way) {
        test::view_log().clear();
        prompt.calls.clear();
        if (way == 0)
            button->click();
        else
            emit f5->activated();
        EXPECT_EQ(test::view_log(), fan_out) << way;
        EXPECT_TRUE(prompt.calls.empty()) << way;
    }
    EXPECT_EQ(Store(db).get_state("manual_check_tamper"), "1");
    EXPECT_EQ(gui->statusBar()->currentMessage(), "Views read at 2025-03-12 14:32:05");
    // Reloading keeps the selected scope, which is still the default.
    EXPECT_EQ(gui->scope_var(), SCOPE_PREVIOUS_WEEK);
}

// Every construction sets both manual check flags to "0" and the notes to empty. The flag is set
// again between the two starts to show that the second start resets it too.
TEST_F(Shell, EveryStartResetsTheManualChecks) {
    Store store(db);
    store.init_db();
    store.set_state("manual_check_tamper", "1");
    store.set_state("manual_check_visitor", "1");
    store.set_state("manual_check_notes", "seal intact");
    for (int start = 0; start < 2; ++start) {
        auto gui = make();
        EXPECT_EQ(store.get_state("manual_check_tamper"), "0");
        EXPECT_EQ(store.get_state("manual_check_visitor"), "0");
        EXPECT_EQ(store.get_state("manual_check_notes"), "");
        store.set_state("manual_check_tamper", "1");
    }
}

TEST_F(Shell, OperationalDatabaseErrorShowsTheBoxAndEndsWithOne) {
    // The parent directory does not exist, so SQLite cannot create the file.
    db = tmp.file("missing-dir/velk_audit.db");  // cannot be opened
    // The console shows an error box and then throws ConsoleExit with status 1. FAIL is reached
    // only if nothing was thrown.
    try {
        make();
        FAIL() << "the console started without its database";
    } catch (const ConsoleExit& e) {
        EXPECT_EQ(e.status(), 1);
    }
    // Exactly one prompt is raised, and it is of kind "error".
    ASSERT_EQ(prompt.kinds(), (std::vector<std::string>{"error"}));
    EXPECT_EQ(prompt.calls[0].title, "Database Error");
    const QString text = prompt.calls[0].text;
    EXPECT_TRUE(text.startsWith("Unable to access the database.\n\nError: ")) << text.toStdString();
    EXPECT_TRUE(text.endsWith(
        "\n\nPossible causes:\n1. You are not a member of the 'auditors' group.\n2. You need to "
        "log out and log back in to apply group membership.\n3. The service has not set "
        "permissions correctly (try restarting the service)."));
    // The same failure is also written to the log at ERROR level.
    EXPECT_NE(log_lines.str().find(" - ERROR - DB Error: "), std::string::npos);
}

// A file that opens but lacks the console's tables gets the same box and exit as a file that
// cannot be opened.
TEST_F(Shell, MissingTableIsOperationalToo) {
    db = tmp.file("foreign.db");
    {
        // The scoped block closes this raw connection before the console opens the file.
        SQLite::Database raw(db, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        raw.exec("CREATE TABLE unrelated (x)");
    }
    try {
        make();
        FAIL();
    } catch (const ConsoleExit& e) {
        EXPECT_EQ(e.status(), 1);
    }
    EXPECT_EQ(prompt.titles(), (std::vector<QString>{"Database Error"}));
}

TEST_F(Shell, DamagedDatabaseIsNotHandledByTheBox) {
    // Bytes that are not a database make the store throw StoreError. That error propagates out of
    // the constructor and no box is shown.
    db = tmp.write("damaged.db", std::string(8192, 'x'));  // not a database
    EXPECT_THROW(make(), StoreError);
    EXPECT_TRUE(prompt.calls.empty());
}

TEST_F(Shell, LogoFallsBackToTheIconReducedByTheRule) {
    // Only the icon exists, so it becomes the logo.
    write_png(tmp.file("velkauditicon.png"), 256, 256, Qt::blue);
    auto gui = make({}, {tmp.path().string()});
    ASSERT_TRUE(gui->logo_img());
    // logo_img keeps the full-size image; only the header label holds the reduced pixmap.
    EXPECT_EQ(gui->logo_img()->height(), 256);
    auto* logo = gui->findChild<QLabel*>("header_logo");
    ASSERT_NE(logo, nullptr);
    EXPECT_EQ(logo->pixmap().height(), 43);  // factor 256 / 40 = 6, ceil(256 / 6)
    EXPECT_FALSE(gui->windowIcon().isNull());
    // icon_path_png reports the file that was found in the resource directory.
    EXPECT_EQ(gui->icon_path_png(), tmp.file("velkauditicon.png"));
}

// The logo file is used over the icon when both load. At 40 pixels high, the logo is shown at its
// own height.
TEST_F(Shell, LogoPreferredOverIconAndFailuresAreLogged) {
    write_png(tmp.file("velkapplogo.png"), 120, 40, Qt::green);
    write_png(tmp.file("velkauditicon.png"), 256, 256, Qt::blue);
    {
        auto gui = make({}, {tmp.path().string()});
        ASSERT_TRUE(gui->logo_img());
        EXPECT_EQ(gui->logo_img()->size(), QSize(120, 40));
        EXPECT_EQ(gui->findChild<QLabel*>("header_logo")->pixmap().height(), 40);
    }
    // A damaged logo: logged, the icon takes its place. A damaged icon as well: no logo.
    tmp.write("velkapplogo.png", "not an image");
    {
        auto gui = make({}, {tmp.path().string()});
        ASSERT_TRUE(gui->logo_img());
        EXPECT_EQ(gui->logo_img()->height(), 256);
    }
    EXPECT_NE(log_lines.str().find("Failed to load logo image from " + tmp.file("velkapplogo.png")),
              std::string::npos);
    // With both files damaged there is no logo and no header logo label at all. The failures are
    // logged, but no box is shown.
    tmp.write("velkauditicon.png", "not an image either");
    auto gui = make({}, {tmp.path().string()});
    EXPECT_FALSE(gui->logo_img());
    EXPECT_EQ(gui->findChild<QLabel*>("header_logo"), nullptr);
    EXPECT_NE(log_lines.str().find(" - ERROR - Failed to load window icon: "), std::string::npos);
    EXPECT_NE(log_lines.str().find("Failed to load fallback logo from "), std::string::npos);
    EXPECT_TRUE(prompt.calls.empty());
}

TEST_F(Shell, WindowsTakesTheIcoAndThePngAndWithoutEitherStartsPlain) {
    // Membership in "Auditors" lets the Windows group check pass, so no prompt is raised.
    test::FakeWindowsAccounts windows;
    windows.groups = {"Auditors"};
    auto windows_gui = [&] {
        auto ctx = context({tmp.path().string()});
        ctx.platform = Platform::Windows;
        ctx.windows_accounts = &windows;
        return std::make_unique<VelkAuditGUI>(std::move(ctx));
    };
    {
        auto gui = windows_gui();
        // With neither file present, the window has no icon and no logo, and dialog_icon_path
        // falls back to the bare file name.
        EXPECT_TRUE(gui->windowIcon().isNull());
        EXPECT_FALSE(gui->logo_img());
        EXPECT_EQ(gui->dialog_icon_path(), "velkauditicon.ico") << "bare name when absent";
    }
    const QImage ico_frame = [] {
        QImage i(32, 32, QImage::Format_ARGB32);
        i.fill(Qt::red);
        return i;
    }();
    // The ICO is written with Qt's image writer; the ASSERT stops the test if that format cannot
    // be written.
    ASSERT_TRUE(ico_frame.save(QString::fromStdString(tmp.file("velkauditicon.ico")), "ICO"));
    auto gui = windows_gui();
    EXPECT_FALSE(gui->windowIcon().isNull());
    EXPECT_EQ(gui->dialog_icon_path().toStdString(), tmp.file("velkauditicon.ico"));
    // Elsewhere the .ico is not used.
    auto linux_gui = make({}, {tmp.path().string()});
    // On the non-Windows platform the .ico alone gives no window icon.
    EXPECT_TRUE(linux_gui->windowIcon().isNull());
    EXPECT_TRUE(prompt.calls.empty());
}

// The header band is fixed at 60 pixels high. The scope selector is read-only, offers five choices
// and starts on "Previous Week". Its dates label shows the range that scope gives for the fixed
// clock.
TEST_F(Shell, HeaderBandAndScopeSelector) {
    auto gui = make();
    auto* header = gui->findChild<QFrame*>("header");
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->minimumHeight(), 60);
    EXPECT_EQ(header->maximumHeight(), 60);
    EXPECT_EQ(gui->findChild<QLabel*>("header_title")->text(), "Velk Audit");
    EXPECT_EQ(gui->findChild<QLabel*>("lbl_scope_caption")->text(), "Audit Scope:");
    auto* selector = gui->findChild<QComboBox*>("scope_var");
    ASSERT_NE(selector, nullptr);
    EXPECT_FALSE(selector->isEditable());
    QStringList items;
    for (int i = 0; i < selector->count(); ++i) items << selector->itemText(i);
    EXPECT_EQ(items, (QStringList{"Previous Week", "Present Week", "Current Month",
                                  "Previous Month", "Custom"}));
    EXPECT_EQ(selector->currentText(), "Previous Week");
    EXPECT_EQ(gui->findChild<QLabel*>("lbl_scope_dates")->text(), "2025-03-03 to 2025-03-09");
    EXPECT_EQ(gui->findChild<QPushButton*>("btn_user_guide")->text(), "Open User Guide (PDF)");
}

TEST_F(Shell, UserGuideOpensWhenFoundElseSaysSo) {
    auto gui = make({}, {tmp.path().string()});
    test::TempDir elsewhere;
    const auto old = fs::current_path();
    // The working directory is switched to an empty directory so that no guide can be found there.
    // It is restored right after the click, before any assertion can end the test.
    fs::current_path(elsewhere.path());
    gui->findChild<QPushButton*>("btn_user_guide")->click();
    fs::current_path(old);
    EXPECT_TRUE(opener.opened.empty());
    ASSERT_EQ(prompt.calls.size(), 1u);
    EXPECT_EQ(prompt.calls[0].title, "Error");
    EXPECT_EQ(prompt.calls[0].text, "User Guide not found.");

    // With the guide in the resource directory, calling open_user_guide directly passes its full
    // path to the opener.
    const auto pdf = tmp.write("Velk_Audit_User_Guide.pdf", "%PDF-1.4\n");
    gui->open_user_guide();
    EXPECT_EQ(opener.opened, (std::vector<std::string>{pdf}));
}

TEST_F(Shell, ErrorsEscapingAHandlerGoToStandardErrorAndTheLoopGoesOn) {
    testing::internal::CaptureStderr();
    // guarded_handler wraps a callable. An exception thrown inside is written to standard error
    // with a prefix and is not rethrown, so this call returns normally.
    guarded_handler([] { throw std::runtime_error("database is locked"); })();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Exception in event handler: database is locked"), std::string::npos) << err;
}

// Without an opener that works, the auditor is told where the guide is.
TEST_F(Shell, UserGuideWithoutAWorkingOpenerSaysWhereItIs) {
    auto gui = make({}, {tmp.path().string()});
    const auto pdf = tmp.write("Velk_Audit_User_Guide.pdf", "%PDF-1.4\n");
    opener.fail_with = "xdg-open: No such file or directory";
    testing::internal::CaptureStderr();
    // The opener's failure is turned into an error box that gives the guide's path and the
    // opener's message, and nothing reaches standard error.
    gui->findChild<QPushButton*>("btn_user_guide")->click();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(err.empty()) << err;
    ASSERT_EQ(prompt.calls.size(), 1u);
    EXPECT_EQ(prompt.calls[0].kind, "error");
    EXPECT_EQ(prompt.calls[0].title, "Error");
    EXPECT_EQ(prompt.calls[0].text,
              QString::fromStdString("Unable to open the User Guide.\n\nThe guide is at:\n" + pdf +
                                     "\n\nDetails: xdg-open: No such file or directory"));
}

// Qt appends an application display name, when one is set, to every window's and box's title.
TEST(ApplicationIdentity, SetsNoDisplayNameForTitles) {
    set_application_identity();
    EXPECT_EQ(QCoreApplication::applicationName(), "velk_gui");
    // Qt returns the application name as the display name when none is set, so equality shows that
    // none was set.
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), QCoreApplication::applicationName());
}

TEST_F(Shell, DetailPopupLayout) {
    auto gui = make();
    // The popup is a non-modal top-level window of 600 by 400. Its raw text is read-only and shown
    // as given, control character included.
    auto* popup = gui->show_detail_popup("Event Details",
                                         {{"Time", "2025-03-10 08:00:00"}, {"Event ID", "4624"}},
                                         "User: alice | Exe: /usr/bin/login\x01");
    EXPECT_EQ(popup->windowTitle(), "Event Details");
    EXPECT_TRUE(popup->isWindow());
    EXPECT_FALSE(popup->isModal());
    EXPECT_EQ(popup->size(), QSize(600, 400));
    auto* text = popup->findChild<QPlainTextEdit*>("detail_text");
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->isReadOnly());
    EXPECT_EQ(text->toPlainText(), QString("User: alice | Exe: /usr/bin/login\x01"));
    // Polishing applies the style sheet, so the font read afterwards is the one actually in
    // effect.
    text->ensurePolished();
    EXPECT_EQ(text->font().family(), "Consolas");
    EXPECT_EQ(text->font().pointSize(), 9);
    QStringList labels;
    // The header holds each key, with a colon appended, followed by its value, in the order given.
    for (auto* l : popup->findChild<QFrame*>("detail_header")->findChildren<QLabel*>())
        labels << l->text();
    EXPECT_EQ(labels, (QStringList{"Time:", "2025-03-10 08:00:00", "Event ID:", "4624"}));
    // Labels, values and the caption in 9 points, under the console's 10-point label sheet.
    QStringList fonts;
    for (auto* l : popup->findChildren<QLabel*>()) {
        l->ensurePolished();
        fonts << QString("%1 %2 %3")
                     .arg(l->text())
                     .arg(l->font().pointSize())
                     .arg(l->font().bold() ? "bold" : "normal");
    }
    EXPECT_EQ(fonts.join(" | ").toStdString(),
              "Time: 9 bold | 2025-03-10 08:00:00 9 normal | Event ID: 9 bold | 4624 9 normal | "
              "Raw Details: 9 bold");
    // Without StoryPopupActions no story buttons are created.
    EXPECT_EQ(popup->findChild<QPushButton*>("btn_hide_similar"), nullptr);
    // A label longer than the 15-character column is shown whole.
    auto* grouped = gui->show_detail_popup("Grouped Events (3)", {{"Occurrence Count", "3"}}, "x");
    auto* key = grouped->findChild<QFrame*>("detail_header")->findChildren<QLabel*>().front();
    EXPECT_EQ(key->text(), "Occurrence Count:");
    // The key label is at least as wide as its text, so the text is not clipped.
    EXPECT_GE(key->width(), key->fontMetrics().horizontalAdvance(key->text()));
    grouped->close();
    // A second popup opens beside the first.
    auto* second = gui->show_detail_popup("User Details", {}, "Username: alice");
    // Opening a second popup leaves the first one open.
    EXPECT_TRUE(popup->isVisible());
    EXPECT_TRUE(second->isVisible());
    second->close();
    popup->close();
}

TEST_F(Shell, DetailPopupStoryButtonsActThenClose) {
    auto gui = make();
    std::vector<std::string> done;
    auto* popup = gui->show_detail_popup(
        "Story", {}, "raw",
        StoryPopupActions{[&] { done.push_back("hide"); }, [&] { done.push_back("unhide"); }});
    // QPointer becomes null once the popup is deleted.
    QPointer<DetailPopup> watch(popup);
    popup->findChild<QPushButton*>("btn_hide_similar")->click();
    // The popup is deleted through a deferred delete, so posted DeferredDelete events are
    // processed before checking watch.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(done, (std::vector<std::string>{"hide"}));
    EXPECT_TRUE(watch.isNull()) << "the popup closes after its action";
    popup = gui->show_detail_popup(
        "Story", {}, "raw",
        StoryPopupActions{[&] { done.push_back("hide"); }, [&] { done.push_back("unhide"); }});
    EXPECT_EQ(popup->findChild<QPushButton*>("btn_unhide_all")->text(), "Unhide All Events");
    // The unhide button runs its callback after the hide callback already recorded.
    popup->findChild<QPushButton*>("btn_unhide_all")->click();
    EXPECT_EQ(done, (std::vector<std::string>{"hide", "unhide"}));
}

}  // namespace
}  // namespace velk
