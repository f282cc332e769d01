// SPDX-License-Identifier: Apache-2.0
// The report as a PDF in parts: the cut between rows, the join with numbered pages, a failing
// or cancelled part, and the digest file.
#include "views/report/report_pdf.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "minimal_pdf.h"
#include "temp_dir.h"
#include "views/report/report_output.h"

namespace velk {
namespace {

namespace fs = std::filesystem;

// Builds fixed report data with story_rows storyline rows besides 2 printing rows and one row each
// of vault files, checks and accounts, so 11 story rows give 16 data rows.
ReportData sample_data(int story_rows) {
    ReportData d;
    d.generated = make_local(2025, 3, 12, 14, 30, 5);
    d.scope_start = Date{std::chrono::year{2025}, std::chrono::month{3}, std::chrono::day{3}};
    d.scope_end = Date{std::chrono::year{2025}, std::chrono::month{3}, std::chrono::day{9}};
    d.auditor_name = "Eve";
    d.auditor_notes = "ok\n";
    d.manual_notes = REPORT_NO_NOTES;
    d.vault_files = {{"20250305_020000_audit.log", "abc"}};
    // The first printing entry holds "<tr>", "&" and "</table>"; the row and table counts below
    // hold only if the report escapes them.
    d.printing = {{"2025-03-05 09:00:00", "Doc: <tr> & </table> | User: alice"},
                  {"2025-03-05 10:00:00", "Doc: two | User: alice"}};
    for (int i = 0; i < story_rows; ++i)
        d.storyline.push_back({"2025-03-06 08:00:00", "4624", "Logon Success",
                               "User: alice | Seq: S" + std::to_string(1000 + i)});
    d.checks = {{"Storage: Vault Capacity", "PASS", "ok"}};
    d.accounts = {{"alice", "Active", "auditors", "Never", "No"}};
    return d;
}

// Counts occurrences, overlapping ones included, since each search resumes one character after the
// last hit: "aa" in "aaa" counts 2.
std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The data rows of a text, in order (a row of td cells).
std::vector<std::string> data_rows(const std::string& text) {
    std::vector<std::string> rows;
    // Collects each text from "<tr><td" up to, not including, the next "</tr>"; header rows start
    // "<tr><th" and are skipped.
    for (auto at = text.find("<tr><td"); at != std::string::npos; at = text.find("<tr><td", at)) {
        const auto end = text.find("</tr>", at);
        rows.push_back(text.substr(at, end - at));
        at = end;
    }
    return rows;
}

TEST(ReportParts, CutBetweenRowsWithTheHeaderRepeatedAndNothingLostOrDoubled) {
    const ReportData data = sample_data(11);
    const std::string whole = build_report_html(data);
    // The head is everything through "<body>" (6 characters); every part must repeat it.
    const std::string head = whole.substr(0, whole.find("<body>") + 6);
    // A limit of 1000 exceeds the 16 rows, so a single part is expected; 1 and 3 force many cuts.
    for (const std::size_t limit : {std::size_t{1}, std::size_t{3}, std::size_t{1000}}) {
        for (const bool byte_by_byte : {false, true}) {
            std::vector<std::string> parts;
            ReportPartSplitter splitter(limit, [&](const std::string& p) { parts.push_back(p); });
            if (byte_by_byte) {
                // Feeding single bytes checks that a tag split across two feeds is still
                // recognised.
                for (const char c : whole) splitter.feed(std::string_view(&c, 1));
            } else {
                write_report_html(data, [&](std::string_view piece) { splitter.feed(piece); });
            }
            splitter.finish();
            const std::string what =
                "limit " + std::to_string(limit) + (byte_by_byte ? " fed byte by byte" : "");
            EXPECT_EQ(splitter.parts(), parts.size()) << what;
            // 2 printing, 11 storyline and one row each in files, checks, accounts.
            EXPECT_EQ(splitter.rows(), 16u) << what;
            if (limit == 1000) {
                ASSERT_EQ(parts.size(), 1u) << what;
                EXPECT_EQ(parts[0], whole) << what;  // one part: the document itself
            }
            std::string joined;
            for (const auto& p : parts) {
                EXPECT_EQ(p.substr(0, head.size()), head) << what;
                // Each part is a complete document ending in "</html>\n", 8 characters.
                EXPECT_EQ(p.substr(p.size() - 8), "</html>\n") << what;
                EXPECT_LE(data_rows(p).size(), limit) << what;
                // Every table of a part opens with its header row.
                EXPECT_EQ(count(p, "<table>"), count(p, "</table>")) << what;
                // Every table of a part must open directly with its header row, including one
                // continued from a previous part.
                EXPECT_EQ(count(p, "<table>"), count(p, "<table><tr><th>")) << what;
                joined += p;
            }
            // A cut never leaves a header row without rows: only the empty media section has one.
            EXPECT_EQ(count(joined, "</th></tr></table>"), count(whole, "</th></tr></table>"))
                << what;
            // Same data rows in the same order: nothing lost, doubled or reordered by cutting.
            EXPECT_EQ(data_rows(joined), data_rows(whole)) << what;
            for (const char* once :
                 {"<h1>Evidence Report</h1>", "<strong>Generated:</strong>",
                  "<h2>1. Log Files in Scope</h2>", "<h2>4. Event Storyline (User Activity)</h2>",
                  "<h2>6. Users</h2>", "<h2>7. Manual Checks</h2>", "<h2>Auditor Notes</h2>",
                  "Signature</p>"})
                EXPECT_EQ(count(joined, once), 1u) << what << ": " << once;
            // With 3 rows per part the 11 storyline rows need at least 4 parts, each opening with
            // the storyline header.
            if (limit == 3) {
                EXPECT_GE(parts.size(), 6u) << what;
                // A continued storyline opens with its header row.
                EXPECT_GE(count(joined, "<th>Timestamp</th><th>Event</th><th>Details</th>"), 4u);
            }
        }
    }
}

// A converter stand-in: writes a one-page PDF for each part, fails the parts it is told to, and
// can wait for a cancel.
class PartRunner : public ProcessRunner {
  public:
    // Part numbers, counted from 1, whose conversion exits with status 3 and writes no PDF.
    std::set<std::size_t> fail_parts;  // 1-based
    bool wait_for_cancel = false;
    // Atomic because run may be called from several threads when settings.jobs is above 1; the
    // mutex guards part_files for the same reason.
    std::atomic<int> started{0};
    std::mutex m;
    std::vector<std::string> part_files;

    ProcessResult run(const std::vector<std::string>& argv, const RunOptions& o) override {
        ++started;
        const std::string html = argv.back();
        std::string pdf;
        for (const auto& a : argv)
            if (a.rfind("--print-to-pdf=", 0) == 0) pdf = a.substr(15);
        {
            std::lock_guard lock(m);
            part_files.push_back(html);
        }
        ProcessResult r;
        if (wait_for_cancel) {
            // Polls up to 400 times at 25 ms, about 10 seconds, stopping early once the cancel
            // flag is set; either way it reports TimedOut.
            for (int i = 0; i < 400 && !(o.cancel && o.cancel->load()); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
            r.status = ProcessResult::Status::TimedOut;
            return r;
        }
        const auto name = fs::path(html).stem().string();  // part_00002
        // The part number follows the underscore of the file stem, so "part_00002" gives 2.
        const std::size_t n = std::stoul(name.substr(name.find('_') + 1));
        r.status = ProcessResult::Status::Exited;
        r.exit_code = fail_parts.count(n) ? 3 : 0;
        // Every converted part is one page, so the joined PDF's page count equals the number of
        // parts.
        if (r.exit_code == 0) std::ofstream(pdf, std::ios::binary) << test::minimal_pdf(1);
        return r;
    }
    std::optional<std::string> find_program(const std::string&) override { return "/usr/bin/x"; }
};

// File names directly inside dir, not recursive, used to check that no parts or profiles remain.
std::vector<std::string> leftovers(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    return out;
}

// Sixteen rows at 4 per part give 5 parts, converted two at a time, and the joined PDF must number
// every page.
TEST(ReportPdf, PartsJoinedWithEveryPageNumbered) {
    test::TempDir tmp;
    const fs::path work = tmp.path() / "work";
    fs::create_directories(work);
    PartRunner runner;
    ReportPdfSettings settings;
    settings.rows_per_part = 4;
    settings.jobs = 2;
    const std::string html = tmp.file("whole.html");
    const std::string pdf = tmp.file("out.pdf");
    std::vector<std::string> told;
    const auto r = make_report_pdf(sample_data(11), runner, "chromium", html, pdf, work.string(),
                                   false, settings, nullptr,
                                   [&](const ReportProgress& p) { told.push_back(progress_text(p)); });
    ASSERT_FALSE(r.error) << *r.error;
    EXPECT_EQ(r.parts, 5u);  // 16 rows, cut only between the rows of a table
    EXPECT_EQ(r.pages, r.parts);
    EXPECT_EQ(test::read_file(html), build_report_html(sample_data(11)));  // the whole, unchanged
    // The work directory must be emptied of part files and converter profiles.
    EXPECT_TRUE(leftovers(work).empty());
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.front(), "Document written: 16 rows in 5 parts");
    EXPECT_EQ(told.back(), "Parts joined: 5 pages");
    // The last two messages are the last part's conversion, then the join.
    EXPECT_EQ(told[told.size() - 2], "Part 5 of 5 converted");

    auto& real = system_process_runner();
    // The page footers are checked in the extracted text only when pdftotext is installed; each
    // "Page n of 5" appears once and the generated time on all 5 pages.
    if (!real.find_program("pdftotext")) GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
    const auto text = real.run({"pdftotext", pdf, "-"});
    ASSERT_TRUE(text.ok()) << text.err;
    for (int n = 1; n <= 5; ++n)
        EXPECT_EQ(count(text.out, "Page " + std::to_string(n) + " of 5"), 1u) << text.out;
    EXPECT_EQ(count(text.out, "Generated: 2025-03-12 14:30:05"), 5u) << text.out;
}

// With one job and part 2 failing, the error names the part and the converter's status, no third
// part is started, and no PDF is left.
TEST(ReportPdf, AFailingPartFailsTheWholeAndLeavesNoPdf) {
    test::TempDir tmp;
    PartRunner runner;
    runner.fail_parts = {2};
    ReportPdfSettings settings;
    settings.rows_per_part = 4;
    settings.jobs = 1;
    const std::string html = tmp.file("whole.html");
    const std::string pdf = tmp.file("out.pdf");
    const auto r = make_report_pdf(sample_data(11), runner, "chromium", html, pdf,
                                   tmp.path().string(), false, settings, nullptr, {});
    ASSERT_TRUE(r.error);
    EXPECT_EQ(*r.error, "Part 2 of 5: Command 'chromium' returned non-zero exit status 3.");
    EXPECT_FALSE(r.cancelled);
    EXPECT_EQ(runner.started.load(), 2);  // the rest is not started
    EXPECT_FALSE(fs::exists(pdf));
    // Only the whole HTML remains; part files and profiles are removed.
    EXPECT_EQ(leftovers(tmp.path()), std::vector<std::string>{"whole.html"});  // kept for the auditor
}

// A cancel set before the call makes make_report_pdf throw ReportCancelled; a cancel set while a
// part runs makes it return a result marked cancelled.
TEST(ReportPdf, ACancelLeavesNothing) {
    for (const bool before : {true, false}) {
        test::TempDir tmp;
        PartRunner runner;
        runner.wait_for_cancel = true;
        ReportPdfSettings settings;
        settings.rows_per_part = 4;
        std::atomic<bool> cancel{before};
        std::thread canceller([&] {
            // For a cancel during the run, waits until the first part has started before setting
            // the flag.
            while (!before && runner.started.load() == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            cancel = true;
        });
        const std::string pdf = tmp.file("out.pdf");
        ReportPdfResult r;
        bool thrown = false;
        try {
            r = make_report_pdf(sample_data(11), runner, "chromium", tmp.file("whole.html"), pdf,
                                tmp.path().string(), false, settings, &cancel, {});
        } catch (const ReportCancelled&) {
            thrown = true;
        }
        canceller.join();
        EXPECT_EQ(thrown, before);
        if (!before) {
            EXPECT_TRUE(r.cancelled);
            EXPECT_EQ(r.error.value_or(""), "Report cancelled");
        }
        EXPECT_FALSE(fs::exists(pdf));
        // Only the temporary HTML the caller made (and removes); no parts, no profiles.
        for (const auto& name : leftovers(tmp.path())) EXPECT_EQ(name, "whole.html");
    }
}

// The digest is 64 hex characters, written to the file name plus ".sha256" as "digest, two spaces,
// base name, newline", so sha256sum -c run in that directory accepts it until the file changes.
TEST(ReportDigest, WrittenBesideInTheFormSha256sumChecks) {
    test::TempDir tmp;
    const std::string file = tmp.write("monthly report.pdf", "%PDF-1.4 evidence");
    const std::string digest = write_report_digest(file);
    EXPECT_EQ(digest.size(), 64u);
    EXPECT_EQ(test::read_file(file + ".sha256"), digest + "  monthly report.pdf\n");
    auto& runner = system_process_runner();
    if (!runner.find_program("sha256sum")) GTEST_SKIP() << "sha256sum is not installed";
    const fs::path here = fs::current_path();
    fs::current_path(tmp.path());
    const auto ok = runner.run({"sha256sum", "-c", "monthly report.pdf.sha256"});
    std::ofstream(file, std::ios::app) << "tampered";
    const auto bad = runner.run({"sha256sum", "-c", "monthly report.pdf.sha256"});
    // The working directory is restored before the expectations, so later tests run from where
    // they started.
    fs::current_path(here);
    EXPECT_TRUE(ok.ok()) << ok.out << ok.err;
    EXPECT_FALSE(bad.ok()) << bad.out;
}

}  // namespace
}  // namespace velk
