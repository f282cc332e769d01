// SPDX-License-Identifier: Apache-2.0
// The unattended report (velk_gui --report): options, the gate and database test, warnings on
// standard error, HTML and PDF mode; and one run of PDF mode with the real Chromium.
#include "report_cli.h"

#include <gtest/gtest.h>
#include <SQLiteCpp/SQLiteCpp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "console_fakes.h"
#include "event_chain.h"
#include "file_hash.h"
#include "temp_dir.h"
#include "vault_chain.h"
#include "velk_db.h"
#include "views/report/report_output.h"

namespace velk {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh initialised database and vault directory in its own temp dir, a clock
// fixed at 2025-03-12 14:30:05 local time, the fake admitted accounts, and an environment in which
// only USER is set.
class Unattended : public ::testing::Test {
  protected:
    Unattended()
        : accounts(test::admitted_accounts()),
          clock(from_local(make_local(2025, 3, 12, 14, 30, 5))) {
        // The schema has to exist before any test writes states, health rows or events.
        Store(db).init_db();
        fs::create_directories(vault);
        context.db_path = db;
        context.vault_path = vault;
        context.platform = Platform::Linux;
        context.clock = &clock;
        context.accounts = &accounts;
        context.env = [](const std::string& name) -> std::optional<std::string> {
            if (name == "USER") return std::string("alice");
            return std::nullopt;
        };
        // as_root follows the real process, so the gate sees the same root status as the test
        // binary.
        context.as_root = running_as_root();
    }
    // Both streams are emptied first so each call's output is checked alone. The return value is
    // the report's exit status.
    int run(const UnattendedReportOptions& o) {
        out.str("");
        err.str("");
        return make_unattended_report(o, context, out, err);
    }
    void add_event(const char* id, const char* ts, const char* details) {
        EventRecord r;
        r.event_id = id;
        r.timestamp = ts;
        r.source = "test";
        // The category is chosen from the id: "307" files as Printing and anything else as Logon
        // Success. The comparison goes through std::string because id is a char pointer.
        r.category = id == std::string("307") ? "Printing" : "Logon Success";
        r.details = details;
        r.hash = "";
        Store(db).log_event(r);
    }

    // Members are initialised in declaration order, so tmp exists before db and vault call
    // tmp.file, and both paths are set before the constructor body uses them.
    test::TempDir tmp;
    std::string db = tmp.file("velk_audit.db");
    std::string vault = tmp.file("Vault");
    test::FakeAccounts accounts;
    FixedClock clock;
    UnattendedReportContext context;
    std::ostringstream out, err;
};

// Every case must exit with 1 and name its reason on standard error. Scope names are
// case-sensitive, --from and --to need each other and exclude --scope, and February 30 is rejected
// as a date.
TEST_F(Unattended, OptionsThatMakeNoReport) {
    struct Case {
        UnattendedReportOptions o;
        const char* why;
    } cases[] = {
        {{"r.html", "Custom", {}, {}, {}, "", false, false}, "--scope: 'Custom'"},
        {{"r.html", "previous week", {}, {}, {}, "", false, false}, "--scope: 'previous week'"},
        {{"r.html", {}, "2025-03-01", {}, {}, "", false, false}, "go together"},
        {{"r.html", "Previous Week", "2025-03-01", "2025-03-02", {}, "", false, false},
         "exclude each other"},
        {{"r.html", {}, "2025-02-30", "2025-03-02", {}, "", false, false}, "--from: '2025-02-30'"},
        {{"r.html", {}, "2025-03-05", "2025-03-01", {}, "", false, false}, "after the end date"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.o), 1) << c.why;
        EXPECT_NE(err.str().find(c.why), std::string::npos) << err.str();
    }
    // "Previous Month" is accepted, and so is a --from of "2025-3-1" without zero padding.
    EXPECT_EQ(check_report_options({"r.html", "Previous Month", {}, {}, {}, "", false, false}),
              std::nullopt);
    EXPECT_EQ(check_report_options({"r.html", {}, "2025-3-1", "2025-03-01", {}, "", false, false}),
              std::nullopt);
}

TEST_F(Unattended, RefusedOutsideTheAuditorsGroup) {
    accounts.process_gids = {1000};  // listed, but not active in this process
    const std::string file = tmp.file("r.html");
    EXPECT_EQ(run({file, {}, {}, {}, {}, "", false, false}), 1);
    EXPECT_NE(err.str().find("Permission Issue: "), std::string::npos) << err.str();
    EXPECT_NE(err.str().find("Access Denied: Permission Denied."), std::string::npos);
    // A refusal writes no report file at all.
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(Store(db).get_state("manual_check_tamper"), std::nullopt);  // gate before the test
}

TEST_F(Unattended, UnusableDatabaseIsReported) {
    // The parent directory does not exist, so the store cannot be opened and the run ends with
    // exit 1.
    context.db_path = tmp.file("missing-dir/velk_audit.db");
    EXPECT_EQ(run({tmp.file("r.html"), {}, {}, {}, {}, "", false, false}), 1);
    EXPECT_NE(err.str().find("Unable to access the database."), std::string::npos) << err.str();
}

TEST_F(Unattended, HtmlOfTheCustomRangeWithWarningsOnStandardError) {
    // Although these notes are stored, the report's manual notes still read "None provided.", as
    // checked below.
    Store(db).set_state("manual_check_notes", "left by an open console");
    // A single WARNING row is enough to add "System validation failures exist." to the warnings.
    Store(db).update_health_check("System Integrity: Time Sync", "WARNING", "offset");
    // The first event falls on the last day of the range and carries markup to prove escaping. The
    // second falls one day past the end and must not appear.
    add_event("307", "2025-02-28 09:00:00", "Doc: <b>quarterly</b> | User: alice");
    add_event("307", "2025-03-01 09:00:00", "Doc: outside | User: alice");
    const std::string file = tmp.file("monthly.html");
    // The last two fields are the manual confirmations, and only the first is true here. So Tamper
    // Evidence passes, Media Transfer fails, and "Manual checks are incomplete." is warned.
    EXPECT_EQ(run({file, {}, "2025-02-01", "2025-02-28", "Eve", "ok", true, false}), 0)
        << err.str();
    // Standard output carries only the path and the digest. The .sha256 file has the sha256sum
    // form: the digest, two spaces and the bare file name.
    EXPECT_EQ(out.str(), "Report saved to:\n" + file + "\nSHA-256: " + sha256_file(file) + "\n");
    EXPECT_EQ(test::read_file(file + ".sha256"), sha256_file(file) + "  monthly.html\n");
    // The warnings, then one line a stage.
    const std::string warnings =
        "Warning: The following issues were detected:\n- Manual checks are incomplete.\n- "
        "System validation failures exist.\nRows gathered: 2\nDocument written: ";
    // "Rows gathered: 2" comes from the one in-range printing event, counted once as a printing
    // row and once as a storyline row.
    EXPECT_EQ(err.str().substr(0, warnings.size()), warnings) << err.str();
    const std::string html = test::read_file(file);
    EXPECT_NE(html.find("<strong>Scope:</strong> 2025-02-01 to 2025-02-28"), std::string::npos);
    EXPECT_NE(html.find("<strong>Auditor:</strong> Eve</p>"), std::string::npos);
    EXPECT_NE(html.find("Doc: &lt;b&gt;quarterly&lt;/b&gt;"), std::string::npos);
    EXPECT_EQ(html.find("outside"), std::string::npos);
    EXPECT_NE(html.find("Tamper Evidence: <span class=\"pass\">PASS</span>"), std::string::npos);
    EXPECT_NE(html.find("Media Transfer: <span class=\"fail\">FAIL</span>"), std::string::npos);
    EXPECT_NE(html.find("<pre>None provided.</pre>"), std::string::npos);  // notes are empty
    // The auditor notes "ok" come out with a trailing newline inside the pre element.
    EXPECT_NE(html.find("<pre>ok\n</pre>"), std::string::npos);
    EXPECT_NE(html.find("<td class=\"warn\">WARNING</td>"), std::string::npos);
}

// The meta block carries the chain head an auditor later checks the vault against.
TEST_F(Unattended, VaultChainHeadInTheMetaBlock) {
    const std::string file = tmp.file("head.html");
    // With no vault chain stored the head reads "none". The event head is compared with the same
    // text the report functions produce.
    ASSERT_EQ(run({file, {}, "2025-02-01", "2025-02-28", "Eve", "", true, true}), 0) << err.str();
    EXPECT_NE(test::read_file(file).find("<p><strong>Vault chain head:</strong> none</p>\n<p><strong>"
                                         "Event chain head:</strong> " +
                                         event_chain_head_text(read_event_chain_head(db)) +
                                         "</p>\n</div>"),
              std::string::npos);

    std::vector<VaultChainLink> chain;
    append_vault_link(chain, "20250210_020000_audit.log", std::string(64, 'a'));
    // The head is the link of the last entry appended, not of the first.
    const std::string head =
        append_vault_link(chain, "20250211_020000_audit.log", std::string(64, 'b')).link;
    Store(db).set_state(VAULT_CHAIN_KEY, vault_chain_json(chain));
    ASSERT_EQ(run({file, {}, "2025-02-01", "2025-02-28", "Eve", "", true, true}), 0) << err.str();
    EXPECT_NE(test::read_file(file).find("<p><strong>Vault chain head:</strong> " + head + "</p>"),
              std::string::npos);

    // The stored chain is not valid JSON, yet the report still succeeds and shows the head as
    // "unreadable".
    Store(db).set_state(VAULT_CHAIN_KEY, "[{");
    ASSERT_EQ(run({file, {}, "2025-02-01", "2025-02-28", "Eve", "", true, true}), 0) << err.str();
    EXPECT_NE(test::read_file(file).find("<strong>Vault chain head:</strong> unreadable</p>"),
              std::string::npos);
}

// The event chain's head and count, the value `velk_svc --verify-events --head` takes.
TEST_F(Unattended, EventChainHeadInTheMetaBlock) {
    const std::string file = tmp.file("events.html");
    Store(db).log_event({"4624", "2025-02-10 08:00:00", {}, "LinuxAudit", "Logon Success",
                         "User: eve", ""});
    // The head is read right after the single event, so it covers exactly one event.
    const auto head = read_event_chain_head(db);
    ASSERT_TRUE(head.hash && head.hash->size() == 64);
    // The collector's row from before the event: the report verifies the chain itself.
    Store(db).update_health_check("System Integrity: Event Store", "PASS",
                                  "Event chain intact: none (0 events).");
    ASSERT_EQ(run({file, {}, "2025-02-01", "2025-02-28", "Eve", "", true, true}), 0) << err.str();
    const std::string html = test::read_file(file);
    EXPECT_NE(html.find("<p><strong>Event chain head:</strong> " + *head.hash + " (" +
                        std::to_string(head.events) + " event" + (head.events == 1 ? "" : "s") +
                        ")</p>"),
              std::string::npos);
    EXPECT_NE(html.find("Event chain intact: " + *head.hash + " (1 event)."), std::string::npos);
    EXPECT_EQ(html.find("none (0 events)"), std::string::npos);

    {
        SQLite::Database d(db, SQLite::OPEN_READWRITE);
        // Without the no-update trigger the row can be changed in place. The report then names the
        // break at row 1 and still exits 0.
        d.exec("DROP TRIGGER audit_events_no_update; UPDATE audit_events SET details = 'User: x'");
    }
    ASSERT_EQ(run({file, {}, "2025-02-01", "2025-02-28", "Eve", "", true, true}), 0) << err.str();
    EXPECT_NE(test::read_file(file).find("Event store NOT verified: chain broken at row 1: CHANGED"),
              std::string::npos);
}

// The clock is Wednesday 2025-03-12, so the previous week runs from Monday 3 March to Sunday 9
// March.
TEST_F(Unattended, DefaultScopeIsThePreviousWeekAndTheLoginNameTheAuditor) {
    // The auditor name comes from the login name "bob", not from USER, which is "alice".
    accounts.login = "bob";
    const std::string file = tmp.file("weekly.htm");
    EXPECT_EQ(run({file, {}, {}, {}, {}, "", true, true}), 0) << err.str();
    // Both confirmed, no failing checks: no warning, only the progress lines.
    EXPECT_EQ(err.str().find("Warning"), std::string::npos) << err.str();
    // Finding the text at position 0 with rfind means standard error starts with it.
    EXPECT_EQ(err.str().rfind("Rows gathered: 0\n", 0), 0u) << err.str();
    const std::string html = test::read_file(file);
    EXPECT_NE(html.find("<strong>Scope:</strong> 2025-03-03 to 2025-03-09"), std::string::npos);
    EXPECT_NE(html.find("<strong>Auditor:</strong> bob</p>"), std::string::npos);
}

// The real converter on a report of several parts: every row once and in order, the pages
// numbered 1 to M without a gap, each heading once, progress on standard error and the digest
// file that sha256sum checks.
TEST_F(Unattended, PdfOfSeveralPartsWithTheRealChromium) {
    auto& runner = system_process_runner();
    // The test skips unless a converter browser and the tools pdftotext, pdfinfo and sha256sum are
    // all found.
    if (!get_pdf_generator(Platform::Linux, runner))
        GTEST_SKIP() << "no Chromium-family browser on the search path (scripts/setup installs "
                        "chromium)";
    for (const char* tool : {"pdftotext", "pdfinfo", "sha256sum"})
        if (!runner.find_program(tool)) GTEST_SKIP() << tool << " is not installed";
    add_event("307", "2025-03-05 09:41:18",
              "Doc: Job 318 | User: alice | Printer: Office_LaserJet | Action: Printed");
    constexpr int ROWS = 70;
    for (int i = 1; i <= ROWS; ++i) {
        char ts[32], details[96];
        // The times run from 08:01 for i = 1, through 09:00 for i = 60, to 09:10 for i = 70. Each
        // row carries a unique marker from R001X to R070X so it can be found in the extracted
        // text.
        std::snprintf(ts, sizeof ts, "2025-03-06 %02d:%02d:00", 8 + i / 60, i % 60);
        std::snprintf(details, sizeof details, "User: alice | Exe: /usr/sbin/sshd | Seq: R%03dX",
                      i);
        add_event("4624", ts, details);
    }
    context.pdf.rows_per_part = 20;  // the 70 storyline rows alone span four parts
    const std::string pdf = tmp.file("evidence report.pdf");
    ASSERT_EQ(run({pdf, {}, {}, {}, "Eve Auditor", "Seals intact", true, true}), 0) << err.str();
    EXPECT_EQ(test::read_file(pdf).substr(0, 5), "%PDF-");

    // One line a stage on standard error.
    const std::string progress = err.str();
    // 72 is the one printing row plus 71 storyline rows, because the printing event also appears
    // in the storyline.
    for (const char* line : {"Rows gathered: 72\n", "Part 1 of ", "Parts joined: "})
        EXPECT_NE(progress.find(line), std::string::npos) << line << "\n" << progress;
    const auto parts_at = progress.find(" rows in ");
    ASSERT_NE(parts_at, std::string::npos) << progress;
    // The offset of 9 skips " rows in ", and atoi then reads the part count that follows.
    const int parts = std::atoi(progress.c_str() + parts_at + 9);
    EXPECT_GE(parts, 4) << progress;
    EXPECT_NE(progress.find("Part " + std::to_string(parts) + " of " + std::to_string(parts) +
                            " converted\n"),
              std::string::npos)
        << progress;

    RunOptions o;
    o.timeout = std::chrono::seconds(60);
    const auto info = runner.run({"pdfinfo", pdf}, o);
    ASSERT_TRUE(info.ok()) << info.err;
    const auto pages_at = info.out.find("Pages:");
    ASSERT_NE(pages_at, std::string::npos);
    // The offset of 6 skips "Pages:", and atoi skips the spaces before the number.
    const int pages = std::atoi(info.out.c_str() + pages_at + 6);
    const auto text = runner.run({"pdftotext", pdf, "-"}, o);
    ASSERT_TRUE(text.ok()) << text.error << text.err;
    const std::string& t = text.out;
    const auto count = [&t](const std::string& what) {
        int n = 0;
        // The search resumes at at + 1, so overlapping matches are counted too.
        for (auto at = t.find(what); at != std::string::npos; at = t.find(what, at + 1)) ++n;
        return n;
    };
    // Every row once, in order.
    std::size_t last = 0;
    for (int i = 1; i <= ROWS; ++i) {
        char seq[16];
        std::snprintf(seq, sizeof seq, "R%03dX", i);
        EXPECT_EQ(count(seq), 1) << seq;
        const auto at = t.find(seq);
        // Each marker must come after the previous one, which proves the row order survives the
        // joins between parts.
        EXPECT_TRUE(at != std::string::npos && at > last) << seq;
        if (at != std::string::npos) last = at;
    }
    // "Page N of M" on every page, N from 1 to M in order, M the page count.
    ASSERT_GT(pages, parts);
    std::size_t at = 0;
    for (int n = 1; n <= pages; ++n) {
        const std::string footer = "Page " + std::to_string(n) + " of " + std::to_string(pages);
        EXPECT_EQ(count(footer), 1) << footer;
        // Searching from the last footer found makes the footers check in page order as well as by
        // count.
        const auto here = t.find(footer, at);
        ASSERT_NE(here, std::string::npos) << footer;
        at = here;
    }
    // One "Generated" line comes from the meta block and one from each page's footer.
    EXPECT_EQ(count("Generated: 2025-03-12 14:30:05"), pages + 1);  // the meta block and footers
    EXPECT_EQ(count("file://"), 0);  // no browser header or footer
    for (const char* once :
         {"Evidence Report", "Auditor: Eve Auditor", "1. Log Files in Scope",
          "2. Printing Activity", "3. External Media Activity",
          "4. Event Storyline (User Activity)", "5. System Configuration", "6. Users",
          "7. Manual Checks", "Manual Review Notes", "Auditor Notes", "Seals intact", "Signature"})
        EXPECT_EQ(count(once), 1) << once;
    EXPECT_EQ(count("Office_LaserJet"), 2);  // printing, and the storyline of all events
    // The storyline table is cut between parts: its header row opens each continuation.
    EXPECT_GE(count("Timestamp"), 2 + 3);

    // The digest: printed, and beside the PDF in the sha256sum form.
    const auto digest_at = out.str().find("SHA-256: ");
    ASSERT_NE(digest_at, std::string::npos) << out.str();
    // The offset of 9 skips "SHA-256: ", and the digest is the next 64 hex characters.
    const std::string digest = out.str().substr(digest_at + 9, 64);
    EXPECT_EQ(test::read_file(pdf + ".sha256"), digest + "  evidence report.pdf\n");
    const fs::path here = fs::current_path();
    // sha256sum -c resolves the bare name in the digest file against the current directory, so the
    // test changes into the temp dir and restores the old directory right after.
    fs::current_path(tmp.path());
    const auto check = runner.run({"sha256sum", "-c", "evidence report.pdf.sha256"}, o);
    fs::current_path(here);
    EXPECT_TRUE(check.ok()) << check.out << check.err;
    EXPECT_NE(check.out.find("evidence report.pdf: OK"), std::string::npos) << check.out;
}

// The program's --report branch: no window and no display, the gate first. The program
// initialises the store at its fixed path, so it runs with a fresh /var/lib in a private mount
// namespace (as root) and the test skips elsewhere.
TEST(UnattendedProgram, RunsWithoutADisplayAndRejectsStrayOptions) {
    auto& runner = system_process_runner();
    // The test skips unless it runs as root and unshare can make a private mount namespace.
    if (::geteuid() != 0 || !runner.run({"unshare", "-m", "--propagation", "private", "true"}).ok())
        GTEST_SKIP() << "needs root and mount namespaces (unshare -m)";
    const auto run_gui = [&](const std::string& args) {
        RunOptions o;
        o.timeout = std::chrono::seconds(60);
        // A tmpfs over /var/lib, visible only in this namespace, gives the program an empty store
        // location. DISPLAY and QT_QPA_PLATFORM are removed so that any attempt to open a window
        // would fail.
        return runner.run({"unshare", "-m", "--propagation", "private", "sh", "-c",
                           "mount -t tmpfs velk-test /var/lib && exec env -u DISPLAY -u "
                           "QT_QPA_PLATFORM " +
                               std::string(VELK_GUI_BINARY) + " " + args},
                          o);
    };
    // Root is no member of an active "auditors" group here: refused, with the reason, no file.
    const auto refused = run_gui("--report /var/lib/r.html --scope 'Previous Month'");
    ASSERT_EQ(refused.status, ProcessResult::Status::Exited) << refused.error;
    EXPECT_EQ(refused.exit_code, 1) << refused.out << refused.err;
    EXPECT_NE(refused.err.find("Access Denied: Permission Denied."), std::string::npos)
        << refused.err;
    // The absence of "No X11 display" on standard output shows the report path never asked for a
    // display.
    EXPECT_EQ(refused.out.find("No X11 display"), std::string::npos) << refused.out;

    // --scope without --report is rejected with exit 1.
    const auto stray = run_gui("--scope 'Previous Month'");
    EXPECT_EQ(stray.exit_code, 1);
    EXPECT_NE(stray.err.find("--scope needs --report."), std::string::npos) << stray.err;
}

}  // namespace
}  // namespace velk
