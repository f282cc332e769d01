// SPDX-License-Identifier: Apache-2.0
// The "System Changes", "Manual Review", "System Validation" and "Log Archive" tabs in the shell.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTreeView>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "console_fakes.h"
#include "console_log.h"
#include "file_hash.h"
#include "fix_outcome.h"
#include "json_list.h"
#include "temp_dir.h"
#include "vault_chain.h"
#include "velk_db.h"
#include "views/archive/log_archive_view.h"
#include "views/review/manual_review_view.h"
#include "views/review/system_changes_view.h"
#include "views/review/system_validation_view.h"

namespace velk {
namespace {

namespace fs = std::filesystem;

// A fixed clock and a fresh store in a temporary folder. The vault path is not created here. The
// console log is sent to log_lines at debug level, so tests can search it for "View loaded" lines.
class ReviewViews : public ::testing::Test {
  protected:
    ReviewViews()
        : accounts(test::admitted_accounts()),
          clock(from_local(make_local(2025, 3, 12, 14, 30, 5))),
          store(tmp.file("velk_audit.db")),
          vault(tmp.file("Vault")) {
        set_console_log_stream(&log_lines);
        console_log().set_level(spdlog::level::debug);
        // Creates the schema before make opens any view.
        store.init_db();
    }
    // The views are destroyed first, so anything they log while closing still goes to log_lines
    // before the stream is detached and the level set back to warn.
    ~ReviewViews() override {
        gui.reset();
        console_log().set_level(spdlog::level::warn);
        set_console_log_stream(nullptr);
    }

    // Builds the four review tabs. The archive tab gets the vault path through a lambda holding
    // its own copy. The archive's first load is waited for before any test looks at it.
    void make() {
        auto ctx = test::test_context(store.path(), prompt, opener, accounts, clock);
        const std::string v = vault;
        ctx.tabs = std::vector<TabSpec>{
            {ViewId::SystemChanges, "System Changes", "Building Changes Tab",
             make_view<SystemChangesView>},
            {ViewId::ManualReview, "Manual Review", "Building Manual Review Tab",
             make_view<ManualReviewView>},
            {ViewId::SystemValidation, "System Validation", "Building Validation Tab",
             make_view<SystemValidationView>},
            {ViewId::LogArchive, "Log Archive", "Building Archive Tab",
             [v](const ViewContext& c, QWidget* parent) {
                 return new LogArchiveView(c, parent, v);
             }},
        };
        gui = std::make_unique<VelkAuditGUI>(std::move(ctx));
        // The archive loads asynchronously (busy()), so its rows exist only after this wait.
        wait_for_archive();
    }
    template <class T>
    T* find(const char* name) const {
        // A missing widget records a failure naming it, and null is returned.
        T* w = gui->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    void click(const char* button) { find<QPushButton>(button)->click(); }
    // Widgets of earlier loads go at the next event loop turn.
    static void settle() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    LogArchiveView* archive() const {
        return static_cast<LogArchiveView*>(gui->view(ViewId::LogArchive));
    }
    void wait_for_archive() {
        QElapsedTimer t;
        t.start();
        // Runs the event loop in 10 ms slices for at most 10 s, so the finished load can be
        // delivered.
        while (archive()->busy() && t.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // This ASSERT only leaves this helper; the calling test goes on.
        ASSERT_FALSE(archive()->busy());
    }
    // The archive's rows by file name: the five shown cells.
    std::map<QString, QStringList> archive_rows() const {
        // Keyed by the file name in column 0, so the lookup does not depend on row order or
        // sorting.
        std::map<QString, QStringList> out;
        const ArchiveTableModel* m = archive()->model();
        for (int r = 0; r < m->rowCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < m->columnCount(); ++c) cells << m->data(m->index(r, c)).toString();
            // A later row with the same first cell replaces the earlier one.
            out[cells[0]] = cells;
        }
        return out;
    }

    // Card texts in list order: name, status line, details, whether it has "Fix Now".
    struct ShownCard {
        // status_css is the status label's style sheet, which carries the colour for its status.
        QString name, status, details, status_css;
        bool fix;
    };
    std::vector<ShownCard> cards() const {
        // Cards from the previous load are deleted only at the next event turn, so settle first or
        // they would be counted twice.
        settle();
        std::vector<ShownCard> out;
        auto* frame = gui->findChild<QWidget*>("valid_scroll_frame");
        for (QWidget* card : frame->findChildren<QWidget*>("check_card")) {
            // Hidden cards are skipped, so only what is shown counts.
            if (card->isHidden()) continue;
            const auto* status = card->findChild<QLabel*>("check_card_status");
            out.push_back({card->findChild<QLabel*>("check_card_name")->text(), status->text(),
                           card->findChild<QLabel*>("check_card_details")->text(),
                           status->styleSheet(),
                           card->findChild<QPushButton*>("btn_fix_now") != nullptr});
        }
        return out;
    }
    QStringList visible_labels_in_card_list() const {
        // Clears old widgets first for the same reason as cards().
        settle();
        QStringList out;
        for (auto* l : gui->findChild<QWidget*>("valid_scroll_frame")->findChildren<QLabel*>())
            if (!l->isHidden()) out << l->text();
        return out;
    }

    test::TempDir tmp;
    test::FakeAccounts accounts;
    test::FakePrompt prompt;
    test::FakeOpener opener;
    FixedClock clock;
    Store store;
    std::string vault;
    std::ostringstream log_lines;
    std::unique_ptr<VelkAuditGUI> gui;
};

// --- System Validation ---

TEST_F(ReviewViews, NoHealthRowsOrOnlyVaultRowsShowTheEmptyText) {
    make();
    // With no health rows, the only visible label is the empty text.
    EXPECT_EQ(visible_labels_in_card_list(), QStringList{"No health check data available yet."});
    // A "Vault:" row is not shown as a card, so the list is still empty after a refresh.
    store.update_health_check("Vault: 20250310_020000_audit.log", "ARCHIVED",
                              "Hash: " + std::string(64, 'a'));
    click("btn_refresh_checks");
    EXPECT_EQ(visible_labels_in_card_list(), QStringList{"No health check data available yet."});
    // The load log counts 0 items here, so Vault rows are not counted either.
    EXPECT_NE(log_lines.str().find("View loaded: System Validation, 0 items"), std::string::npos);
}

TEST_F(ReviewViews, CardsInCheckNameOrderColouredByStatus) {
    store.update_health_check("Security: Firewall", "WARNING", "ufw is inactive.");
    store.update_health_check("Audit: Daemon Status", "PASS", "auditd is active.");
    // This row is left out, so 3 of the 4 rows become cards.
    store.update_health_check("Vault: 20250310_020000_audit.log", "ARCHIVED", "Hash: ab");
    store.update_health_check("Hardware: Peripheral Baseline", "FAIL",
                              "New/Unauthorized: 1 devices. Review in 'System Changes' tab.");
    make();
    const auto shown = cards();
    // The cards come in check-name order, not in the order the rows were written.
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].name, "Audit: Daemon Status");
    EXPECT_EQ(shown[0].status, "Status: PASS");
    // PASS, FAIL and WARNING each get their own colour string in the status style.
    EXPECT_TRUE(shown[0].status_css.contains("#4caf50"));
    // A PASS card has no Fix Now button; the FAIL and WARNING cards below have one.
    EXPECT_FALSE(shown[0].fix);
    EXPECT_EQ(shown[1].name, "Hardware: Peripheral Baseline");
    EXPECT_TRUE(shown[1].status_css.contains("#f44336"));
    EXPECT_TRUE(shown[1].fix);
    EXPECT_EQ(shown[2].name, "Security: Firewall");
    EXPECT_EQ(shown[2].status, "Status: WARNING");
    EXPECT_EQ(shown[2].details, "ufw is inactive.");
    EXPECT_TRUE(shown[2].status_css.contains("#ff9800"));
    EXPECT_TRUE(shown[2].fix);

    // Nothing reloads by itself; "Refresh Checks" and refresh_data do.
    store.update_health_check("Security: Firewall", "PASS", "ufw is active.");
    // The store changed, but the card still shows the old status until a reload.
    EXPECT_EQ(cards()[2].status, "Status: WARNING");
    click("btn_refresh_checks");
    EXPECT_EQ(cards()[2].status, "Status: PASS");
    store.update_health_check("Time: NTP Sync", "FAIL", "chronyd is not running.");
    // refresh_data reloads as well, picking up the fourth row.
    gui->refresh_data();
    EXPECT_EQ(cards().size(), 4u);
}

TEST_F(ReviewViews, FixNowAsksThenWritesTheRequest) {
    store.update_health_check("Security: Firewall", "FAIL", "ufw is inactive.");
    make();
    auto* fix =
        gui->findChild<QWidget*>("valid_scroll_frame")->findChild<QPushButton*>("btn_fix_now");
    ASSERT_NE(fix, nullptr);

    // yes_no_answers is empty, and the existing comment marks that as a no.
    fix->click();  // answered no
    EXPECT_EQ(prompt.kinds(), std::vector<std::string>{"yes_no"});
    EXPECT_EQ(prompt.calls[0].title, "Confirm Fix");
    EXPECT_EQ(prompt.calls[0].text,
              "Attempt to automatically fix 'Security: Firewall'?\n\nNote: This may require a "
              "system reboot or service restart.");
    // A "no" writes no request.
    EXPECT_EQ(store.get_state("fix_request"), std::nullopt);

    prompt.calls.clear();
    prompt.yes_no_answers = {true};
    fix->click();
    // The request holds the check name, for the collector to read.
    EXPECT_EQ(store.get_state("fix_request"), "Security: Firewall");
    ASSERT_EQ(prompt.kinds(), (std::vector<std::string>{"yes_no", "info"}));
    EXPECT_EQ(prompt.calls[1].title, "Request Sent");
    EXPECT_EQ(prompt.calls[1].text,
              "Fix request sent to the collector service.\nPlease wait a moment and click "
              "'Refresh Checks'.");
}

// The collector's record of the last fix: a failed one is said on the card until one works.
TEST_F(ReviewViews, AFailedFixIsShownOnItsCard) {
    // Two failing checks; each gets a stored outcome below, one failed and one that worked.
    store.update_health_check("System Integrity: Audit Service", "FAIL",
                              "Auditd service is NOT running.");
    store.update_health_check("System Integrity: Time Sync", "FAIL",
                              "Time sync service is NOT running.");
    store.set_state(fix_outcome_key("System Integrity: Audit Service"),
                    fix_outcome_json({"2026-12-16 10:04:05", false,
                                      "systemctl exited with status 1 (System has not been booted "
                                      "with systemd as init system (PID 1). Can't operate.)"}));
    store.set_state(fix_outcome_key("System Integrity: Time Sync"),
                    fix_outcome_json({"2026-12-16 10:00:00", true, ""}));
    make();
    // Collects the cards that carry a fix-attempt label, with the card name and the line.
    const auto attempts = [&] {
        settle();
        std::vector<std::pair<QString, QString>> out;  // card name, line
        auto* frame = gui->findChild<QWidget*>("valid_scroll_frame");
        for (QWidget* card : frame->findChildren<QWidget*>("check_card"))
            if (const auto* l = card->findChild<QLabel*>("check_card_fix_attempt"))
                out.emplace_back(card->findChild<QLabel*>("check_card_name")->text(), l->text());
        return out;
    };
    const std::vector<std::pair<QString, QString>> failed = {
        {"System Integrity: Audit Service",
         "Last fix attempt 2026-12-16 10:04:05 failed: systemctl exited with status 1 (System has "
         "not been booted with systemd as init system (PID 1). Can't operate.)"}};
    // Only the failed outcome yields a line. The Time Sync card, whose last fix worked, has none.
    EXPECT_EQ(attempts(), failed);

    // A later attempt that worked takes the line away at the next refresh.
    store.set_state(fix_outcome_key("System Integrity: Audit Service"),
                    fix_outcome_json({"2026-12-16 10:09:00", true, ""}));
    // The store now says the fix worked, but the cards do not change until they are refreshed.
    EXPECT_EQ(attempts(), failed);
    click("btn_refresh_checks");
    EXPECT_TRUE(attempts().empty());
}

// --- System Changes ---

std::vector<std::string> usb_lines(int n) {
    std::vector<std::string> out;
    // Device numbers run 100 to 100+n-1, so every line is distinct.
    for (int i = 0; i < n; ++i)
        out.push_back("USB: Bus 001 Device " + std::to_string(100 + i) +
                      ": ID 0781:5581 SanDisk Corp. Ultra");
    return out;
}

TEST_F(ReviewViews, ChangesPanesShowTheDifferences) {
    // The baseline holds 60 USB lines plus the disk, and the current snapshot only the disk, so 60
    // lines are missing.
    std::vector<std::string> baseline = usb_lines(60);
    baseline.push_back("Disk: Samsung SSD 870 S6PNNX0R123456");
    store.set_state("hardware_baseline", to_json_list(baseline));
    store.set_state("current_hardware_snapshot",
                    to_json_list({"Disk: Samsung SSD 870 S6PNNX0R123456"}));
    // A current policy snapshot with no policy baseline gives "No policy baseline found.".
    store.set_state("current_policy_snapshot", to_json_list({"-w /etc/shadow -p wa -k identity"}));
    make();
    auto* hw = find<QPlainTextEdit>("hw_text");
    auto* pol = find<QPlainTextEdit>("pol_text");
    const QStringList lines = hw->toPlainText().split('\n');
    // Of the 60 missing lines only 51 are listed. The final empty piece comes from the newline
    // after the truncation line.
    ASSERT_EQ(lines.size(), 54);  // heading, 51 items, truncation line, empty after the last
    EXPECT_EQ(lines[0], "MISSING:");
    EXPECT_EQ(lines[1], QString::fromStdString("- " + baseline[0]));
    EXPECT_EQ(lines[52], "... (truncated)");
    EXPECT_EQ(pol->toPlainText(), "No policy baseline found.");

    // Only the heading is red.
    const QTextBlock first = hw->document()->firstBlock();
    // The heading block is in #ff5f5f; the next block is not.
    EXPECT_EQ(first.begin().fragment().charFormat().foreground().color(), QColor("#ff5f5f"));
    EXPECT_NE(first.next().begin().fragment().charFormat().foreground().color(), QColor("#ff5f5f"));

    // The policy baseline and current snapshot now match, and so do the hardware baseline and
    // snapshot.
    store.set_state("policy_baseline", to_json_list({"-w /etc/shadow -p wa -k identity"}));
    store.set_state("current_hardware_snapshot",
                    to_json_list({"Disk: Samsung SSD 870 S6PNNX0R123456"}));
    store.set_state("hardware_baseline", to_json_list({"Disk: Samsung SSD 870 S6PNNX0R123456"}));
    click("btn_refresh_comparison");
    // When the hardware matches, the current items are still listed after a blank line.
    EXPECT_EQ(hw->toPlainText(),
              "Hardware matches baseline.\n\nDisk: Samsung SSD 870 S6PNNX0R123456");
    EXPECT_EQ(pol->toPlainText(), "Audit policy matches baseline.");
}

TEST_F(ReviewViews, UpdateBaselineAsksThenRequests) {
    make();
    // No answer is queued, which counts as a no, so nothing is requested.
    click("btn_update_baseline");
    EXPECT_EQ(prompt.calls.at(0).title, "Update Baseline");
    EXPECT_EQ(prompt.calls.at(0).text, "Set CURRENT system state as new trusted baseline?");
    EXPECT_EQ(store.get_state("update_baseline_request"), std::nullopt);

    prompt.calls.clear();
    prompt.yes_no_answers = {true};
    click("btn_update_baseline");
    // A yes writes the request state as "true".
    EXPECT_EQ(store.get_state("update_baseline_request"), "true");
    ASSERT_EQ(prompt.kinds(), (std::vector<std::string>{"yes_no", "info"}));
    EXPECT_EQ(prompt.calls[1].title, "Request Sent");
    EXPECT_EQ(prompt.calls[1].text, "Baseline update requested.");
}

// --- Manual Review ---

TEST_F(ReviewViews, ManualReviewStartsClearedAndStoresEveryChange) {
    // Values stored by an earlier run; the view starts cleared anyway.
    store.set_state("manual_check_tamper", "1");
    store.set_state("manual_check_visitor", "1");
    store.set_state("manual_check_notes", "from an earlier audit");
    make();
    auto* tamper = find<QCheckBox>("var_tamper");
    auto* visitor = find<QCheckBox>("var_visitor");
    auto* notes = find<QPlainTextEdit>("manual_notes");
    EXPECT_EQ(tamper->text(), QString::fromLatin1(MANUAL_TAMPER_TEXT));
    EXPECT_EQ(visitor->text(),
              "[MP-4] Media Transfer: USB/Optical events detected in logs match associated "
              "authorized visitor logs.");
    EXPECT_FALSE(tamper->isChecked());
    EXPECT_FALSE(visitor->isChecked());
    EXPECT_TRUE(notes->toPlainText().isEmpty());

    // One click writes both boxes: visitor is stored as "0" although it was "1" before the view
    // opened.
    tamper->click();
    EXPECT_EQ(store.get_state("manual_check_tamper"), "1");
    EXPECT_EQ(store.get_state("manual_check_visitor"), "0");
    const auto checks = gui->view(ViewId::ManualReview)->manual_checks();
    ASSERT_TRUE(checks);
    EXPECT_TRUE(checks->tamper);
    EXPECT_FALSE(checks->visitor);

    // Leading and trailing spaces are stripped before storing: "  seals checked  " becomes "seals
    // checked".
    QTest::keyClicks(notes, "  seals checked  ");
    QTest::keyClick(notes, Qt::Key_Return);
    EXPECT_EQ(store.get_state("manual_check_notes"), "seals checked");

    // Text pasted with the mouse comes without a key; it is kept all the same.
    notes->moveCursor(QTextCursor::End);
    notes->insertPlainText("visitor log signed");
    // Only the ends of the whole text are trimmed. For example, "  seals checked  \nvisitor log
    // signed" keeps the spaces before the newline.
    EXPECT_EQ(store.get_state("manual_check_notes"), "seals checked  \nvisitor log signed");
}

TEST_F(ReviewViews, EveryScopeChangeClearsTheManualReview) {
    make();
    auto* tamper = find<QCheckBox>("var_tamper");
    auto* visitor = find<QCheckBox>("var_visitor");
    auto* notes = find<QPlainTextEdit>("manual_notes");
    tamper->click();
    visitor->click();
    QTest::keyClicks(notes, "two visitors, escorted");
    // Makes sure the ticks were stored before the scope changes.
    ASSERT_EQ(store.get_state("manual_check_visitor"), "1");

    gui->on_scope_change("Previous Month");
    EXPECT_FALSE(tamper->isChecked());
    EXPECT_FALSE(visitor->isChecked());
    EXPECT_TRUE(notes->toPlainText().isEmpty());
    // The cleared state is stored too, as "0", "0" and an empty note.
    EXPECT_EQ(store.get_state("manual_check_tamper"), "0");
    EXPECT_EQ(store.get_state("manual_check_visitor"), "0");
    EXPECT_EQ(store.get_state("manual_check_notes"), "");
    const auto checks = gui->view(ViewId::ManualReview)->manual_checks();
    ASSERT_TRUE(checks);
    EXPECT_FALSE(checks->tamper || checks->visitor);
    // Waits in case the scope change started another archive load, so it ends before teardown.
    wait_for_archive();
}

// --- Log Archive ---

TEST_F(ReviewViews, ArchiveListsTheVaultAndVerifiesEachFile) {
    fs::create_directory(vault);
    // 1536 bytes is shown as "1.5" (1536/1024) and 256 bytes as "0.2"; the empty file below is
    // shown as "0.0".
    const auto kept = tmp.write("Vault/20250310_020000_audit.log", std::string(1536, 'a'));
    const auto altered = tmp.write("Vault/20250311_020000_audit.log", std::string(256, 'b'));
    tmp.write("Vault/20250312_020000_audit.log", "");
    // A file in a subfolder is not listed, so only the three top-level files make rows.
    tmp.write("Vault/subdir/inner.log", "x");
    store.update_health_check("Vault: 20250310_020000_audit.log", "ARCHIVED",
                              "Hash: " + sha256_file(kept));
    store.update_health_check("Vault: 20250311_020000_audit.log", "ARCHIVED",
                              "Hash: " + sha256_file(altered));
    // A row with no file in the vault makes no archive row.
    store.update_health_check("Vault: 20250301_020000_audit.log", "ARCHIVED",
                              "Hash: " + std::string(64, 'c'));
    // The chain the collector wrote with the rows.
    std::vector<VaultChainLink> chain;
    append_vault_link(chain, "20250301_020000_audit.log", std::string(64, 'c'));
    append_vault_link(chain, "20250310_020000_audit.log", sha256_file(kept));
    append_vault_link(chain, "20250311_020000_audit.log", sha256_file(altered));
    // The chain is stored with every hash as recorded, before the file is altered.
    store.set_state(VAULT_CHAIN_KEY, vault_chain_json(chain));
    // Altered after archiving.
    std::ofstream(altered, std::ios::app) << "injected line\n";
    make();

    auto rows = archive_rows();
    ASSERT_EQ(rows.size(), 3u);
    // Column 1 is the size, column 3 the hash and column 4 the check result.
    EXPECT_EQ(rows["20250310_020000_audit.log"][1], "1.5");
    EXPECT_EQ(rows["20250310_020000_audit.log"][3], QString::fromStdString(sha256_file(kept)));
    EXPECT_EQ(rows["20250310_020000_audit.log"][4], "OK");
    EXPECT_EQ(rows["20250311_020000_audit.log"][4], "CHANGED");
    EXPECT_EQ(rows["20250312_020000_audit.log"][1], "0.0");
    EXPECT_EQ(rows["20250312_020000_audit.log"][3], "Calculating/Unknown");
    // With no health row, the empty file has no recorded hash: "Calculating/Unknown" and
    // UNRECORDED.
    EXPECT_EQ(rows["20250312_020000_audit.log"][4], "UNRECORDED");

    auto* m = archive()->model();
    for (int r = 0; r < m->rowCount(); ++r) {
        const QModelIndex v = m->index(r, ArchiveTableModel::VERIFIED_COLUMN);
        const bool changed = m->data(v).toString() == "CHANGED";
        // CHANGED rows, and only those, use #f44336, in the model's ForegroundRole.
        EXPECT_EQ(m->data(v, Qt::ForegroundRole).value<QColor>() == QColor("#f44336"), changed);
        const bool unrecorded = m->data(v).toString() == "UNRECORDED";
        // UNRECORDED rows, and only those, use #ff9800.
        EXPECT_EQ(m->data(v, Qt::ForegroundRole).value<QColor>() == QColor("#ff9800"), unrecorded);
    }
    const std::string log = log_lines.str();
    EXPECT_NE(log.find("View loaded: Log Archive, 3 items"), std::string::npos) << log;
    EXPECT_NE(log.find("Vault file changed since archiving: 20250311_020000_audit.log"),
              std::string::npos);

    // Headings sort, sizes as numbers: 0.0, 0.2, 1.5.
    auto* tree = find<QTreeView>("archive_tree");
    EXPECT_EQ(tree->model()->headerData(4, Qt::Horizontal).toString(), "Verified");
    // Clicking the size heading sorts by the numeric size, smallest first.
    tree->header()->sectionClicked(1);
    EXPECT_EQ(m->data(m->index(0, 0)).toString(), "20250312_020000_audit.log");
    EXPECT_EQ(m->data(m->index(2, 0)).toString(), "20250310_020000_audit.log");
    EXPECT_EQ(m->data(m->index(2, 4)).toString(), "OK");  // the check moved with its row

    // "Refresh List" lists again: a file restored to its archived bytes is OK again.
    std::ofstream(altered, std::ios::binary | std::ios::trunc) << std::string(256, 'b');
    click("btn_refresh_archive");
    wait_for_archive();
    // The same row is OK again once its bytes match the recorded hash.
    EXPECT_EQ(archive_rows()["20250311_020000_audit.log"][4], "OK");

    // A row edited to the bytes of a forged file: the chain still holds the archived hash.
    std::ofstream(altered, std::ios::binary | std::ios::trunc) << "forged\n";
    // The row now matches the file on disk, but the chain entry still holds the archived hash, so
    // the check reports CHAIN BROKEN instead of OK.
    store.update_health_check("Vault: 20250311_020000_audit.log", "ARCHIVED",
                              "Hash: " + sha256_file(altered));
    click("btn_refresh_archive");
    wait_for_archive();
    EXPECT_EQ(archive_rows()["20250311_020000_audit.log"][4], "CHAIN BROKEN");
}

TEST_F(ReviewViews, OpenVaultFolder) {
    make();  // no vault yet
    // Without a vault, the model shows a single row with the name "Vault not found" and four empty
    // cells.
    EXPECT_EQ(archive_rows().begin()->second, (QStringList{"Vault not found", "", "", "", ""}));
    // With no vault folder, the click neither opens anything nor prompts.
    click("btn_open_vault");
    EXPECT_TRUE(opener.opened.empty());
    EXPECT_TRUE(prompt.calls.empty());

    fs::create_directory(vault);
    click("btn_open_vault");
    EXPECT_EQ(opener.opened, std::vector<std::string>{vault});

    // The opener now fails, and its message is passed on in an error box.
    opener.fail_with = "cannot start xdg-open: No such file or directory";
    click("btn_open_vault");
    ASSERT_EQ(prompt.kinds(), std::vector<std::string>{"error"});
    EXPECT_EQ(prompt.calls[0].title, "Error");
    EXPECT_EQ(prompt.calls[0].text,
              "Failed to open Vault folder: cannot start xdg-open: No such file or directory");
}

// The titles must hold the listed ones in this order. Other tabs may come between them.
TEST(ConsoleTabs, TheReviewTabsTakeTheirPlacesInTheTabOrder) {
    std::vector<std::string> titles;
    for (const auto& t : console_tabs()) titles.push_back(t.title);
    const std::vector<std::string> order = {"Storyline", "System Changes", "Manual Review",
                                            "System Validation", "Log Archive"};
    std::size_t at = 0;
    // Walks the titles once, stepping through order whenever the next expected title appears, so
    // at reaches order.size() only if all appear in sequence.
    for (const auto& t : titles)
        if (at < order.size() && t == order[at]) ++at;
    EXPECT_EQ(at, order.size()) << "tabs in the console's order";
}

}  // namespace
}  // namespace velk
