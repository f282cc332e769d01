// SPDX-License-Identifier: Apache-2.0
// The audit report's document and the rules that need no widgets: escaping, the status
// classes, the pre-flight warning, the vault files of a scope, the storyline filter, and the
// rows read from the store.
#include "views/report/report_document.h"

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/accounts.h"
#include "temp_dir.h"
#include "velk_db.h"
#include "view_helpers.h"
#include "views/report/report_gather.h"

namespace velk {
namespace {

// chrono wants an int year and unsigned month and day.
Date ymd(int y, unsigned m, unsigned d) {
    return Date{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}};
}

HealthRow health(std::string name, std::string status, std::string details = "") {
    return HealthRow{std::move(name), std::move(status), std::move(details), std::string()};
}

// This is the baseline data: generated at 14:30:05.123456, a scope from Monday 3 to Sunday 9
// March, auditor notes of a single newline, and every list empty. Tests change only the fields
// they check.
ReportData sample() {
    ReportData d;
    d.generated = make_local(2025, 3, 12, 14, 30, 5, 123456);
    d.scope_start = ymd(2025, 3, 3);
    d.scope_end = ymd(2025, 3, 9);
    d.auditor_name = "alice";
    d.auditor_notes = "\n";
    d.manual_notes = REPORT_NO_NOTES;
    return d;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The five characters <, >, &, " and ' are replaced. Existing entities are escaped again ("&amp;"
// becomes "&amp;amp;"), non-ASCII text passes through unchanged, and an empty string stays empty.
TEST(ReportEscape, ReplacesTheFiveCharacters) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain text", "plain text"},
        {"<b>bold</b>", "&lt;b&gt;bold&lt;/b&gt;"},
        {"Tom & \"Jerry\" 's", "Tom &amp; &quot;Jerry&quot; &#x27;s"},
        {"&amp;", "&amp;amp;"},
        {"", ""},
        {"Ünïcode ✓", "Ünïcode ✓"},
    };
    for (const auto& c : cases) EXPECT_EQ(html_escape(c.in), c.out) << c.in;
}

// WARNING maps to "warn" and the other statuses to lower case. An empty status gives an empty
// class.
TEST(ReportEscape, StatusClasses) {
    struct Case {
        std::string status, cls;
    } cases[] = {{"PASS", "pass"},         {"FAIL", "fail"},       {"WARNING", "warn"},
                 {"ARCHIVED", "archived"}, {"Unknown", "unknown"}, {"", ""}};
    for (const auto& c : cases) EXPECT_EQ(status_class(c.status), c.cls) << c.status;
}

TEST(ReportDocument, OrderTitleStylesHeaderAndMeta) {
    // Each piece is searched from the end of the previous match, so one pass checks both presence
    // and order. A piece that occurs only earlier fails the test.
    const std::string html = build_report_html(sample());
    const std::vector<std::string> in_order = {
        "<html>", "<head>", "<title>Velk Audit Report</title>", "<style>",
        "body { font-family: Segoe UI, sans-serif; padding: 40px; color: #333; }",
        ".header { display: flex; justify-content: space-between; align-items: center; "
        "border-bottom: 2px solid #007acc; padding-bottom: 10px; margin-bottom: 20px; }",
        ".logo { max-height: 60px; }", "h1 { color: #007acc; margin: 0; }",
        "h2 { color: #333; border-bottom: 1px solid #ccc; padding-bottom: 5px; margin-top: 30px; }",
        ".meta { font-size: 0.9em; color: #666; margin-bottom: 20px; }",
        ".section { margin-bottom: 10px; }",
        "table { width: 100%; border-collapse: collapse; margin-top: 10px; font-size: 0.9em; }",
        "th, td { border: 1px solid #ddd; padding: 8px; text-align: left; }",
        "th { background-color: #f2f2f2; }", ".fail { color: red; font-weight: bold; }",
        ".pass { color: green; font-weight: bold; }", ".warn { color: orange; font-weight: bold; }",
        "</style>", "</head>", "<body>", "<div class=\"header\">",
        // No logo: the source ends right after the comma.
        "<img src=\"data:image/png;base64,\" class=\"logo\" alt=\"Velk Audit\">",
        "<div style=\"text-align: right;\"><h1>Evidence Report</h1></div>", "<div class=\"meta\">",
        "<p><strong>Generated:</strong> 2025-03-12 14:30:05.123456</p>",
        "<p><strong>Scope:</strong> 2025-03-03 to 2025-03-09</p>",
        "<p><strong>Auditor:</strong> alice</p>", "<p><strong>Vault chain head:</strong> none</p>",
        "<p><strong>Event chain head:</strong> none (0 events)</p>", "</div>",
        "<h2>1. Log Files in Scope</h2>", "<h2>2. Printing Activity</h2>",
        "<h2>3. External Media Activity</h2>", "<h2>4. Event Storyline (User Activity)</h2>",
        "<h2>5. System Configuration</h2>", "<h2>6. Users</h2>", "<h2>7. Manual Checks</h2>",
        "<h3>Manual Review Notes</h3>", "<h2>Auditor Notes</h2>", "<br><br><br>",
        "<p>__________________________<br>Signature</p>", "</body>", "</html>"};
    std::size_t at = 0;
    for (const auto& part : in_order) {
        const auto found = html.find(part, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << part;
        at = found + part.size();
    }
    EXPECT_FALSE(contains(html, "<!DOCTYPE")) << "no document type line";
    EXPECT_FALSE(contains(html, "charset")) << "no character-set declaration";
}

// The fraction shows only when it is non-zero, as six digits: 7 microseconds prints ".000007".
TEST(ReportDocument, MicrosecondsOnlyWhenNotZero) {
    ReportData d = sample();
    d.generated = make_local(2025, 3, 12, 14, 30, 5, 0);
    EXPECT_TRUE(
        contains(build_report_html(d), "<strong>Generated:</strong> 2025-03-12 14:30:05</p>"));
    d.generated = make_local(2025, 3, 12, 14, 30, 5, 7);
    EXPECT_TRUE(contains(build_report_html(d),
                         "<strong>Generated:</strong> 2025-03-12 14:30:05.000007</p>"));
}

// Empty lists still produce their tables, each holding the header row alone.
TEST(ReportDocument, EmptySectionsHaveTheHeaderRowAlone) {
    const std::string html = build_report_html(sample());
    EXPECT_TRUE(contains(html, "<table><tr><th>Filename</th><th>Hash (SHA-256)</th></tr></table>"));
    EXPECT_TRUE(contains(html, "<table><tr><th>Timestamp</th><th>Details</th></tr></table>"));
    EXPECT_TRUE(contains(
        html, "<table><tr><th>Timestamp</th><th>Device</th><th>Instance ID</th></tr></table>"));
    EXPECT_TRUE(
        contains(html, "<table><tr><th>Timestamp</th><th>Event</th><th>Details</th></tr></table>"));
    EXPECT_TRUE(
        contains(html, "<table><tr><th>Check</th><th>Status</th><th>Details</th></tr></table>"));
    EXPECT_TRUE(contains(html,
                         "<table><tr><th>Username</th><th>Status</th><th>Groups</th><th>Last "
                         "Logon</th><th>Pwd Never Expires</th><th>Pwd Last Changed</th><th>Pwd "
                         "Expires</th></tr></table>"));
    // Nothing ticked, no notes.
    EXPECT_TRUE(contains(html,
                         "<p>[PE-3] Tamper Evidence: <span class=\"fail\">FAIL</span></p>\n"
                         "<p>[MP-4] Media Transfer: <span class=\"fail\">FAIL</span></p>"));
    EXPECT_TRUE(contains(html, "<pre>None provided.</pre>"));
    // The sample's auditor notes, a single newline, appear verbatim inside the pre element.
    EXPECT_TRUE(contains(html, "<h2>Auditor Notes</h2>\n<pre>\n</pre>"));
}

TEST(ReportDocument, RowsWithEscapedValues) {
    ReportData d = sample();
    // The logo text is inserted verbatim after the data-URL prefix.
    d.logo_base64 = "iVBORw0KGgo=";
    d.auditor_name = "Eve <QA>";
    d.auditor_notes = "seals 'ok' & intact\n";
    d.manual_notes = "USB stick <sdb> matched";
    d.tamper_checked = true;
    d.vault_files = {{"20250305_020000_audit.log", "ab12"}};
    d.printing = {{"2025-03-05 09:41:18", "Doc: <b>Salaries</b> | User: bob | Action: Printed"}};
    d.media = {{"2025-03-05 10:15:33", "USB Mass Storage", "2-1"}};
    // The storyline's event cell is written as "<category> (<id>)".
    d.storyline = {{"2025-03-05 09:12:40", "4625", "Logon Failed", "User: bob | Outcome: Failure"}};
    d.checks = {{"System Integrity: Time Sync", "WARNING", "offset > 1 s"},
                {"Storage: Vault Capacity", "PASS", "ok"},
                {"Security: Antivirus", "FAIL", "missing"}};
    // The row gives five values while the table has seven columns, and the output shows "Unknown"
    // in all four of the last cells.
    d.accounts = {{"alice", "Active", "alice, sudo, auditors", "Unknown", "Unknown"}};
    const std::string html = build_report_html(d);

    EXPECT_TRUE(contains(html, "src=\"data:image/png;base64,iVBORw0KGgo=\""));
    EXPECT_TRUE(contains(html, "<strong>Auditor:</strong> Eve &lt;QA&gt;</p>"));
    EXPECT_TRUE(contains(html, "<tr><td>20250305_020000_audit.log</td><td>ab12</td></tr></table>"));
    // A document name with <b> shows literally, not as bold text.
    EXPECT_TRUE(contains(html,
                         "<tr><td>2025-03-05 09:41:18</td><td>Doc: &lt;b&gt;Salaries&lt;/b&gt; | "
                         "User: bob | Action: Printed</td></tr>"));
    EXPECT_FALSE(contains(html, "<b>Salaries"));
    EXPECT_TRUE(contains(
        html, "<tr><td>2025-03-05 10:15:33</td><td>USB Mass Storage</td><td>2-1</td></tr>"));
    EXPECT_TRUE(contains(html,
                         "<tr><td>2025-03-05 09:12:40</td><td>Logon Failed (4625)</td><td>User: "
                         "bob | Outcome: Failure</td></tr>"));
    // Rows follow each other directly, the status cell carries its class.
    EXPECT_TRUE(contains(html,
                         "<tr><td>System Integrity: Time Sync</td><td class=\"warn\">WARNING</td>"
                         "<td>offset &gt; 1 s</td></tr><tr><td>Storage: Vault Capacity</td><td "
                         "class=\"pass\">PASS</td><td>ok</td></tr><tr><td>Security: "
                         "Antivirus</td><td class=\"fail\">FAIL</td><td>missing</td></tr>"));
    EXPECT_TRUE(contains(html,
                         "<tr><td>alice</td><td>Active</td><td>alice, sudo, auditors</td><td>"
                         "Unknown</td><td>Unknown</td><td>Unknown</td><td>Unknown</td></tr>"));
    EXPECT_TRUE(contains(html, "[PE-3] Tamper Evidence: <span class=\"pass\">PASS</span>"));
    EXPECT_TRUE(contains(html, "[MP-4] Media Transfer: <span class=\"fail\">FAIL</span>"));
    EXPECT_TRUE(contains(html, "<pre>USB stick &lt;sdb&gt; matched</pre>"));
    EXPECT_TRUE(contains(html, "<pre>seals &#x27;ok&#x27; &amp; intact\n</pre>"));
}

// The summary goes before section 1 (the sections after it as they were), its figures escaped,
// each category pointing to the section that holds its rows, the charts inline as SVG.
TEST(ReportDocument, SummaryBeforeTheFirstSection) {
    ReportData d = sample();
    // Without a summary the document has no summary heading at all.
    const std::string without = build_report_html(d);
    EXPECT_EQ(without.find("Summary of the Scope"), std::string::npos);

    SummaryBuilder b(Date{std::chrono::year{2025} / 3 / 3}, Date{std::chrono::year{2025} / 3 / 9},
                     {});
    b.add("2025-03-04 22:15:00", "4625", "Logon Failed",
          "User: <b>eve | Exe: /usr/sbin/sshd | Outcome: Failure");
    b.add("2025-03-05 10:00:00", "307", "Printing",
          "Doc: notes.txt | User: alice | Printer: office | Action: Printed | Pages: 2");
    ReportSummary r;
    r.summary = b.finish();
    // evidence_state is built from three health rows and the event chain text. The one ARCHIVED
    // vault row yields "1 recorded, 0 not verified".
    r.evidence = evidence_state({{"Vault: 20250304_000000_audit.log", "ARCHIVED", "Hash: ab", {}},
                                 {"System Integrity: Audit Record Loss", "WARNING", "lost 3", {}},
                                 {"Time Sync", "PASS", "", {}}},
                                "abc (2 events)");
    // The second chart is empty and must produce no empty chart div.
    r.chart_svgs = {"<svg width=\"10\"><title>Failed logons per day</title></svg>", ""};
    d.summary = r;
    const std::string html = build_report_html(d);
    const auto at = html.find("<h2>Summary of the Scope</h2>");
    ASSERT_NE(at, std::string::npos);
    EXPECT_LT(html.find("<div class=\"meta\">"), at);
    EXPECT_LT(at, html.find("<h2>1. Log Files in Scope</h2>"));
    // From section 1 on, the document is the one without a summary.
    EXPECT_EQ(html.substr(html.find("<h2>1. Log Files in Scope</h2>")),
              without.substr(without.find("<h2>1. Log Files in Scope</h2>")));
    // Without the scope before (not read here) its cells stay empty.
    EXPECT_NE(html.find("<tr><td>Failed logons</td><td>1</td><td>1</td><td></td><td></td>"
                        "<td>Section 4</td></tr>"),
              std::string::npos);
    EXPECT_NE(html.find("<tr><td>Printing</td><td>1</td><td>0</td><td></td><td></td>"
                        "<td>Section 2</td></tr>"),
              std::string::npos);
    // The user name from the details is escaped in its summary cell.
    EXPECT_NE(html.find("<td>&lt;b&gt;eve</td><td>-</td><td>1</td>"), std::string::npos);
    EXPECT_EQ(html.find("<b>eve"), std::string::npos);
    EXPECT_NE(html.find("Vault files: 1 recorded, 0 not verified"), std::string::npos);
    EXPECT_NE(html.find("System Integrity: Audit Record Loss: WARNING"), std::string::npos);
    EXPECT_NE(html.find("Records lost by the kernel: WARNING: lost 3"), std::string::npos);
    EXPECT_NE(html.find("<div class=\"chart\"><svg width=\"10\">"), std::string::npos);
    EXPECT_EQ(html.find("<div class=\"chart\"></div>"), std::string::npos);
}

// A nullopt result means no warning. ARCHIVED counts as no failure, and rows named "Vault:…" are
// ignored even with FAIL. The manual-check line comes before the validation line, and the text
// ends with a question.
TEST(ReportPreflight, WhichWarningsShow) {
    struct Case {
        const char* what;
        bool tamper, visitor;
        std::vector<HealthRow> rows;
        std::optional<std::string> text;
    } cases[] = {
        {"both ticked, all PASS",
         true,
         true,
         {health("Storage: Vault Capacity", "PASS"), health("Vault: 20250305_x.log", "ARCHIVED")},
         std::nullopt},
        {"both ticked, one WARNING",
         true,
         true,
         {health("Storage: Vault Capacity", "PASS"),
          health("System Integrity: Time Sync", "WARNING")},
         "Warning: The following issues were detected:\n- System validation failures exist.\n\n"
         "Do you want to proceed anyway?"},
        {"nothing ticked, no rows",
         false,
         false,
         {},
         "Warning: The following issues were detected:\n- Manual checks are incomplete.\n\n"
         "Do you want to proceed anyway?"},
        {"one ticked, a FAIL",
         true,
         false,
         {health("Security: Antivirus", "FAIL")},
         "Warning: The following issues were detected:\n- Manual checks are incomplete.\n"
         "- System validation failures exist.\n\nDo you want to proceed anyway?"},
        {"only vault rows count for nothing",
         true,
         true,
         {health("Vault: a.log", "ARCHIVED"), health("Vault:b", "FAIL")},
         std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(preflight_warning(c.tamper, c.visitor, c.rows), c.text) << c.what;
}

// The cases show a name is accepted when a valid date is followed by nothing or by an underscore.
// "202503055_a" leaves a "5" before its underscore and is rejected.
TEST(ReportVault, FileDates) {
    struct Case {
        const char* name;
        std::optional<Date> date;
    } cases[] = {
        {"20250309_235959_audit.log", ymd(2025, 3, 9)},
        {"20250305", ymd(2025, 3, 5)},
        {"2025035_x", ymd(2025, 3, 5)},  // one-digit month, as "%Y%m%d" reads it
        {"notes.txt", std::nullopt},
        {"20250230_000000_audit.log", std::nullopt},  // no such day
        {"202503055_a", std::nullopt},                // text left over
        {"2025_03_05", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(vault_file_date(c.name), c.date) << c.name;
}

TEST(ReportVault, FilesOfTheScopeWithTheirHashes) {
    const std::vector<std::string> listing = {
        "20250310_020000_audit.log", "notes.txt",
        "20250309_235959_audit.log", "20250305",
        "20250302_235959_audit.log", "20250303_000000_audit.log"};
    const std::vector<HealthRow> rows = {
        health("Vault: 20250309_235959_audit.log", "ARCHIVED", "Hash: 9f86d081"),
        health("Vault: 20250303_000000_audit.log", "ARCHIVED", "Hash: aa Hash: bb")};
    // Only files dated within 3 to 9 March, both ends included, are kept, so 20250302 and 20250310
    // drop out. notes.txt has no date and is dropped too. A hash comes from the matching "Vault:
    // <name>" row, and "Unknown" is used when there is none.
    const auto files = report_vault_files(listing, rows, ymd(2025, 3, 3), ymd(2025, 3, 9));
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0].name, "20250309_235959_audit.log");
    EXPECT_EQ(files[0].hash, "9f86d081");
    EXPECT_EQ(files[1].name, "20250305");
    EXPECT_EQ(files[1].hash, "Unknown");
    EXPECT_EQ(files[2].name, "20250303_000000_audit.log");
    EXPECT_EQ(files[2].hash, "aa bb");  // every "Hash: " removed

    // A listing of nullopt yields a single error row instead of files.
    const auto denied = report_vault_files(std::nullopt, rows, ymd(2025, 3, 3), ymd(2025, 3, 9));
    ASSERT_EQ(denied.size(), 1u);
    EXPECT_EQ(denied[0].name, "Error: Access Denied to Vault");
    EXPECT_EQ(denied[0].hash, "N/A");
}

// This account database knows only daemon (uid 1) and root (uid 0). Every other lookup finds
// nothing, and the process has no groups and no login name.
class NoAccounts : public AccountDatabase {
  public:
    std::optional<UserEntry> user_by_name(const std::string& name) const override {
        if (name == "daemon") return UserEntry{"daemon", 1, 1, "", "/", "/usr/sbin/nologin"};
        if (name == "root") return UserEntry{"root", 0, 0, "", "/root", "/bin/bash"};
        return std::nullopt;
    }
    std::optional<UserEntry> user_by_uid(std::uint32_t) const override { return std::nullopt; }
    std::optional<GroupEntry> group_by_name(const std::string&) const override {
        return std::nullopt;
    }
    std::vector<UserEntry> all_users() const override { return {}; }
    std::vector<GroupEntry> all_groups() const override { return {}; }
    std::uint32_t real_uid() const override { return 1000; }
    std::vector<std::uint32_t> process_group_ids() const override { return {}; }
    std::optional<std::string> login_name() const override { return std::nullopt; }
};

// Events of system accounts are dropped except failed logons (4625). root is kept on Linux, while
// SYSTEM is dropped on Windows. The collector's own rename, marked with the velk_collector key, is
// dropped even though its user is root.
TEST(ReportStoryline, SystemAccountsLeftOutExceptFailedLogons) {
    const NoAccounts accounts;
    struct Case {
        Platform platform;
        const char* event_id;
        const char* details;
        bool kept;
    } cases[] = {
        {Platform::Windows, "4624", "User: SYSTEM | IP: -", false},
        {Platform::Windows, "4625", "User: SYSTEM | IP: -", true},
        {Platform::Windows, "4663", "User: SYSTEM | Object: C:\\x | Outcome: Failure", false},
        {Platform::Windows, "4624", "User: alice | IP: 10.0.0.5", true},
        {Platform::Windows, "6005", "The system started.", true},  // no "User:": "Unknown"
        {Platform::Linux, "4624", "User: daemon | Exe: /usr/sbin/atd", false},
        {Platform::Linux, "4624", "User: root | Exe: /usr/sbin/cron", true},
        {Platform::Linux, "4625", "User: daemon | Exe: /usr/sbin/sshd | Outcome: Failure", true},
        // The collector's own move into the vault, as the kernel marked it.
        {Platform::Linux, "4663",
         "Syscall: renameat2 | Exe: /usr/sbin/velk_svc | User: root | Object: "
         "/var/log/audit/audit.log.velk-taken-1 | Key: velk_collector",
         false},
        {Platform::Linux, "4663",
         "Syscall: renameat2 | Exe: /usr/bin/mv | User: root | Object: /x | Key: vault_watch",
         true},
    };
    for (const auto& c : cases) {
        const auto is_system = [&](const std::string& user) {
            return is_system_account(user, c.platform, accounts);
        };
        EXPECT_EQ(keep_in_report_storyline(c.event_id, c.details, is_system), c.kept)
            << c.event_id << " " << c.details;
    }
}

TEST(ReportRows, StoredOrderMediaFilterAndStorylineByTime) {
    test::TempDir tmp;
    const std::string db = tmp.file("velk_audit.db");
    const Store store(db);
    store.init_db();
    const auto add = [&](const char* id, const char* ts, const char* cat, const char* details) {
        EventRecord r;
        r.event_id = id;
        r.timestamp = ts;
        r.source = "test";
        r.category = cat;
        r.details = details;
        r.hash = "";
        store.log_event(r);
    };
    // Stored out of time order.
    add("307", "2025-03-06 10:00:00", "Printing", "Doc: second | User: alice");
    add("307", "2025-03-05 10:00:00", "Printing", "Doc: <b>first</b> | User: alice");
    add("2003", "2025-03-05 11:00:00", "USB", "Device: USB Mass Storage | InstanceID: 2-1");
    add("2003", "2025-03-05 11:00:01", "USB", "Device: Webcam | InstanceID: 3-1");  // filtered
    add("2100", "2025-03-05 12:00:00", "USB", "Device: CDROM drive");
    add("6416", "2025-03-05 12:30:00", "USB", "Class: DiskDrive USBSTOR\\Disk");
    add("4624", "2025-03-04 08:00:00", "Logon Success", "User: daemon | Exe: /usr/sbin/atd");
    add("4625", "2025-03-04 08:00:01", "Logon Failed", "User: daemon | Outcome: Failure");
    add("307", "2025-03-10 00:00:00", "Printing", "Doc: outside | User: alice");
    const NoAccounts accounts;
    // In range are 2 printing events, 4 USB events and 2 of daemon's, which makes 8 storyline
    // candidates. Dropping daemon's logon leaves 7, and the event on 10 March is outside the
    // bounds.
    const auto rows = fetch_report_rows(
        db, QueryBounds{"2025-03-03 00:00:00", "2025-03-09 23:59:59"},
        [&](const std::string& u) { return is_system_account(u, Platform::Linux, accounts); });

    ASSERT_EQ(rows.printing.size(), 2u);
    // Printing rows keep the stored order, so "second" comes before "first", and the markup in
    // them is not escaped here.
    EXPECT_EQ(rows.printing[0].details, "Doc: second | User: alice");
    EXPECT_EQ(rows.printing[1].details, "Doc: <b>first</b> | User: alice");

    ASSERT_EQ(rows.media.size(), 3u);
    // The Webcam row is filtered out of media, yet it still counts among the storyline rows.
    EXPECT_EQ(rows.media[0].device, "USB Mass Storage");
    EXPECT_EQ(rows.media[0].instance_id, "2-1");
    EXPECT_EQ(rows.media[1].device, "CDROM drive");
    EXPECT_EQ(rows.media[1].instance_id, "CDROM drive");  // no InstanceID: the device
    EXPECT_EQ(rows.media[2].device, "Unknown");
    EXPECT_EQ(rows.media[2].instance_id, "Unknown");

    // Oldest first; daemon's logon is left out, its failed logon stays.
    ASSERT_EQ(rows.storyline.size(), 7u);
    // Sorted oldest first, daemon's failed logon at 03-04 08:00:01 leads the storyline, followed
    // by the printing event at 03-05 10:00:00.
    EXPECT_EQ(rows.storyline[0].event_id, "4625");
    EXPECT_EQ(rows.storyline[1].timestamp, "2025-03-05 10:00:00");
    EXPECT_EQ(rows.storyline.back().timestamp, "2025-03-06 10:00:00");
}

}  // namespace
}  // namespace velk
