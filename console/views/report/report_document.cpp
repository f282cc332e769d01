// SPDX-License-Identifier: Apache-2.0
#include "views/report/report_document.h"

#include <array>

#include "detail_escape.h"
#include "details.h"
#include "event_ids.h"
#include "views/review/validation_cards.h"

namespace velk {

namespace {

// Builds the audit report as one HTML document from ReportData, and derives the rows and warnings
// that feed it from the health rows and the vault listing. write_report_html appends a fixed style
// sheet, a header, an optional summary, six tables, the manual checks and the notes into a buffer
// that it hands to a sink in pieces of about 64 KiB, then sends one last piece. build_report_html
// collects those pieces into one string after estimating its size. Texts from the data pass
// through append_escaped, except the logo's base64 text, the formatted dates and the chart SVGs,
// which go in as they are. report_check_rows, preflight_issues and report_vault_files set apart
// the rows that is_vault_row picks out, and vault_file_date reads a file's date from its name to
// decide whether the file falls in the scope.
constexpr std::string_view STYLE_RULES =
    "body { font-family: Segoe UI, sans-serif; padding: 40px; color: #333; }\n"
    ".header { display: flex; justify-content: space-between; align-items: center; "
    "border-bottom: 2px solid #007acc; padding-bottom: 10px; margin-bottom: 20px; }\n"
    ".logo { max-height: 60px; }\n"
    "h1 { color: #007acc; margin: 0; }\n"
    "h2 { color: #333; border-bottom: 1px solid #ccc; padding-bottom: 5px; margin-top: 30px; }\n"
    ".meta { font-size: 0.9em; color: #666; margin-bottom: 20px; }\n"
    ".section { margin-bottom: 10px; }\n"
    "table { width: 100%; border-collapse: collapse; margin-top: 10px; font-size: 0.9em; }\n"
    "th, td { border: 1px solid #ddd; padding: 8px; text-align: left; }\n"
    "th { background-color: #f2f2f2; }\n"
    ".fail { color: red; font-weight: bold; }\n"
    ".pass { color: green; font-weight: bold; }\n"
    ".warn { color: orange; font-weight: bold; }\n"
    ".chart { margin-top: 12px; page-break-inside: avoid; }\n"
    ".chart svg { max-width: 100%; height: auto; }\n";

// A vault file's health row is named with this prefix followed by the file name;
// report_vault_files finds a listed file's row by building that name.
constexpr std::string_view VAULT_ROW_PREFIX = "Vault: ";

// Replaces the five characters that are special in HTML text and in quoted attribute values with
// entities and copies every other byte unchanged, so multi-byte UTF-8 passes through; for example
// `a<b & "c"` becomes `a&lt;b &amp; &quot;c&quot;`.
void append_escaped(std::string& out, std::string_view text) {
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#x27;";
                break;
            default:
                out += c;
        }
    }
}

// Writes one table cell whose text is escaped.
void cell(std::string& out, std::string_view text) {
    out += "<td>";
    append_escaped(out, text);
    out += "</td>";
}

// The section of the rows behind a category's figure.
std::string rows_behind(std::string_view key) {
    // Any key other than "printing" and "media", including an unknown one, falls to Section 4.
    if (key == "printing") return "Section 2";
    if (key == "media") return "Section 3";
    return "Section 4";
}

// `heading` goes in unescaped, so callers pass literal text. A non-empty `extra` adds a last
// column "Rows in this report", paired with the rows by position; a row past the end of `extra`
// gets an empty cell. An empty `extra` leaves the column out.
void summary_table(std::string& out, const char* heading, const SummaryTable& t,
                   const std::vector<std::string>& extra = {}) {
    out += "<h3>";
    out += heading;
    out += "</h3>\n<table><tr>";
    for (const auto& h : t.headings) {
        out += "<th>";
        append_escaped(out, h);
        out += "</th>";
    }
    if (!extra.empty()) out += "<th>Rows in this report</th>";
    out += "</tr>";
    for (std::size_t i = 0; i < t.rows.size(); ++i) {
        out += "<tr>";
        for (const auto& c : t.rows[i]) cell(out, c);
        if (!extra.empty()) cell(out, i < extra.size() ? extra[i] : "");
        out += "</tr>";
    }
    out += "</table>\n";
}

void write_summary(std::string& out, const ReportSummary& r) {
    const ScopeSummary& s = r.summary;
    out += "<h2>Summary of the Scope</h2>\n<p>";
    // A missing count for the scope before is shown as 0.
    out += format_date(s.scope_start) + " to " + format_date(s.scope_end) + ": " +
           std::to_string(s.events) + " events; the scope before (" +
           format_date(s.previous_start) + " to " + format_date(s.previous_end) +
           "): " + std::to_string(s.previous_events.value_or(0)) +
           ". Working hours: " + working_hours_text(s.hours) +
           ". Section 4 leaves out the events of system accounts "
           "but their failed logons.</p>\n";
    // One entry per category in the order summary_categories gives them, then one more for the
    // table row that follows them; summary_table pairs these with the rows by position only.
    std::vector<std::string> behind;
    for (const auto& c : summary_categories()) behind.push_back(rows_behind(c.key));
    behind.push_back("Sections 2 to 4");
    summary_table(out, "Events by category", summary_category_table(s), behind);
    summary_table(out, "People, the busiest first", summary_people_table(s));
    summary_table(out, "Failed logons by source", summary_failed_table(s));
    const EvidenceState& e = r.evidence;
    out += "<h3>Evidence</h3>\n<p>Event chain: ";
    append_escaped(out, e.chain);
    // The store's check is added in parentheses only when it has text.
    if (!e.chain_status.empty()) {
        out += " (Event Store check: ";
        append_escaped(out, e.chain_status);
        out += ")";
    }
    out += "<br>Vault files: " + std::to_string(e.vault_files) + " recorded, " +
           std::to_string(e.vault_unverified) + " not verified (section 1)<br>Checks not passing: ";
    // An empty list writes "none"; otherwise the entries are joined with "; ".
    if (e.checks_not_passing.empty()) out += "none";
    for (std::size_t i = 0; i < e.checks_not_passing.size(); ++i) {
        if (i) out += "; ";
        append_escaped(out, e.checks_not_passing[i]);
    }
    out += " (section 5)<br>Records lost by the kernel: ";
    if (e.records_lost.empty())
        out += "no check recorded";
    else
        append_escaped(out, e.records_lost);
    out += "</p>\n";
    for (const auto& svg : r.chart_svgs) {
        // Empty drawings are skipped, so no empty chart div is written.
        if (svg.empty()) continue;
        out += "<div class=\"chart\">";
        out += svg;  // drawn by the console itself from the figures above
        out += "</div>\n";
    }
}

// Header cells are written unescaped, so callers pass literals. The table is left open for the
// rows, and each section closes it with "</table>".
void table_head(std::string& out, const char* heading,
                std::initializer_list<const char*> header_cells) {
    out += "<h2>";
    out += heading;
    out += "</h2>\n<table><tr>";
    for (const char* h : header_cells) {
        out += "<th>";
        out += h;
        out += "</th>";
    }
    out += "</tr>";
}

// An unticked box is reported as FAIL, never as a warning.
void check_span(std::string& out, bool ticked) {
    out += ticked ? "<span class=\"pass\">PASS</span>" : "<span class=\"fail\">FAIL</span>";
}

// An absent value reads as an empty view; the view points into the optional's string and must not
// outlive it.
std::string_view text_of(const std::optional<std::string>& v) {
    return v ? std::string_view(*v) : std::string_view();
}

// ASCII digits only.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The alternatives of a month and of a day, in the order a date parser's pattern tries them;
// each gives the length it takes at `s`, or 0.
using Alternative = std::size_t (*)(std::string_view s);

// Tried in this order, so a two-digit month wins over a one-digit one: "12" is month 12, not month
// 1 followed by "2".
constexpr std::array<Alternative, 3> MONTH_ALTERNATIVES = {
    [](std::string_view s) -> std::size_t {  // 1[0-2]
        return s.size() >= 2 && s[0] == '1' && s[1] >= '0' && s[1] <= '2' ? 2 : 0;
    },
    [](std::string_view s) -> std::size_t {  // 0[1-9]
        return s.size() >= 2 && s[0] == '0' && s[1] >= '1' && s[1] <= '9' ? 2 : 0;
    },
    [](std::string_view s) -> std::size_t {  // [1-9]
        return !s.empty() && s[0] >= '1' && s[0] <= '9' ? 1 : 0;
    },
};

// The last alternative takes a day padded with a space, such as " 5".
constexpr std::array<Alternative, 5> DAY_ALTERNATIVES = {
    [](std::string_view s) -> std::size_t {  // 3[01]
        return s.size() >= 2 && s[0] == '3' && (s[1] == '0' || s[1] == '1') ? 2 : 0;
    },
    [](std::string_view s) -> std::size_t {  // [12]\d
        return s.size() >= 2 && (s[0] == '1' || s[0] == '2') && is_digit(s[1]) ? 2 : 0;
    },
    [](std::string_view s) -> std::size_t {  // 0[1-9]
        return s.size() >= 2 && s[0] == '0' && s[1] >= '1' && s[1] <= '9' ? 2 : 0;
    },
    [](std::string_view s) -> std::size_t {  // [1-9]
        return !s.empty() && s[0] >= '1' && s[0] <= '9' ? 1 : 0;
    },
    [](std::string_view s) -> std::size_t {  // " [1-9]"
        return s.size() >= 2 && s[0] == ' ' && s[1] >= '1' && s[1] <= '9' ? 2 : 0;
    },
};

// Skips anything that is not a digit, so " 5" gives 5; callers pass at most four characters.
int number(std::string_view digits) {
    int n = 0;
    for (const char c : digits)
        if (is_digit(c)) n = n * 10 + (c - '0');
    return n;
}

}  // namespace

// Reserves a little room for the growth that entities cause.
std::string html_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 16);
    append_escaped(out, text);
    return out;
}

// The three known statuses map to the style sheet's classes; any other status becomes its
// lower-cased text, for example "Not Run" gives "not run", which the caller escapes again inside
// the class attribute.
std::string status_class(std::string_view status) {
    if (status == "PASS") return "pass";
    if (status == "FAIL") return "fail";
    if (status == "WARNING") return "warn";
    // Lower case as the status's own text (ASCII letters; the rest as it is).
    std::string out(status);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string build_report_html(const ReportData& d) {
    std::string whole;
    // The size is estimated from the longest texts. For example, 100 printing rows with
    // 19-character timestamps and 50-character details add 100 × (24 + 19 + 50) = 9300; an eighth
    // more is then reserved for markup and entities.
    std::size_t estimate =
        8192 + d.logo_base64.size() + d.auditor_notes.size() + d.manual_notes.size();
    for (const auto& r : d.printing) estimate += 24 + r.timestamp.size() + r.details.size();
    for (const auto& r : d.storyline)
        estimate +=
            40 + r.timestamp.size() + r.category.size() + r.event_id.size() + r.details.size();
    for (const auto& r : d.media)
        estimate += 40 + r.timestamp.size() + r.device.size() + r.instance_id.size();
    whole.reserve(estimate + estimate / 8);
    write_report_html(d, [&whole](std::string_view text) { whole += text; });
    return whole;
}

void write_report_html(const ReportData& d, const ReportSink& sink) {
    // Handed on in pieces of about this size, so the document is never held whole.
    constexpr std::size_t PIECE = 1 << 16;
    std::string out;
    out.reserve(PIECE + 4096);
    // Spills only once the buffer has reached PIECE. It runs after each whole row, so a piece can
    // pass PIECE by one row and a row is never split across two pieces.
    const auto spill = [&] {
        if (out.size() < PIECE) return;
        sink(out);
        out.clear();
    };

    out += "<html>\n<head>\n<title>Velk Audit Report</title>\n<style>\n";
    out += STYLE_RULES;
    out += "</style>\n</head>\n<body>\n";

    // The logo's text goes into a data URI unescaped.
    out += "<div class=\"header\">\n<img src=\"data:image/png;base64,";
    out += d.logo_base64;
    out += "\" class=\"logo\" alt=\"Velk Audit\">\n";
    out += "<div style=\"text-align: right;\"><h1>Evidence Report</h1></div>\n</div>\n";

    out += "<div class=\"meta\">\n<p><strong>Generated:</strong> ";
    out += format_datetime_us(d.generated);
    out += "</p>\n<p><strong>Scope:</strong> ";
    out += format_date(d.scope_start);
    out += " to ";
    out += format_date(d.scope_end);
    out += "</p>\n<p><strong>Auditor:</strong> ";
    // The auditor's name and both chain heads are escaped, since they come from input.
    append_escaped(out, d.auditor_name);
    out += "</p>\n<p><strong>Vault chain head:</strong> ";
    append_escaped(out, d.vault_chain_head);
    out += "</p>\n<p><strong>Event chain head:</strong> ";
    append_escaped(out, d.event_chain_head);
    out += "</p>\n</div>\n";

    // The summary section appears only when the data carries one.
    if (d.summary) write_summary(out, *d.summary);

    // Section 1 lists only the files that report_vault_files gave, already limited to the scope.
    table_head(out, "1. Log Files in Scope", {"Filename", "Hash (SHA-256)"});
    for (const auto& f : d.vault_files) {
        out += "<tr>";
        cell(out, f.name);
        cell(out, f.hash);
        out += "</tr>";
        spill();
    }
    out += "</table>\n";

    table_head(out, "2. Printing Activity", {"Timestamp", "Details"});
    for (const auto& r : d.printing) {
        out += "<tr>";
        cell(out, r.timestamp);
        cell(out, r.details);
        out += "</tr>";
        spill();
    }
    out += "</table>\n";

    table_head(out, "3. External Media Activity", {"Timestamp", "Device", "Instance ID"});
    for (const auto& r : d.media) {
        out += "<tr>";
        cell(out, r.timestamp);
        cell(out, r.device);
        cell(out, r.instance_id);
        out += "</tr>";
        spill();
    }
    out += "</table>\n";

    table_head(out, "4. Event Storyline (User Activity)", {"Timestamp", "Event", "Details"});
    for (const auto& r : d.storyline) {
        out += "<tr>";
        cell(out, r.timestamp);
        out += "<td>";
        append_escaped(out, r.category);
        out += " (";
        append_escaped(out, r.event_id);
        out += ")</td>";
        cell(out, r.details);
        out += "</tr>";
        spill();
    }
    out += "</table>\n";

    // The status sets the cell's class (pass, fail, warn or the lower-cased status) as well as its
    // text.
    table_head(out, "5. System Configuration", {"Check", "Status", "Details"});
    for (const auto& r : d.checks) {
        out += "<tr>";
        cell(out, r.check_name);
        out += "<td class=\"";
        append_escaped(out, status_class(r.status));
        out += "\">";
        append_escaped(out, r.status);
        out += "</td>";
        cell(out, r.details);
        out += "</tr>";
        spill();
    }
    out += "</table>\n";

    table_head(out, "6. Users",
               {"Username", "Status", "Groups", "Last Logon", "Pwd Never Expires",
                "Pwd Last Changed", "Pwd Expires"});
    for (const auto& a : d.accounts) {
        out += "<tr>";
        cell(out, a.user_name);
        cell(out, a.status);
        cell(out, a.groups);
        cell(out, a.last_logon);
        cell(out, a.password_never_expires);
        cell(out, a.password_last_changed);
        cell(out, a.password_expires);
        out += "</tr>";
        spill();
    }
    out += "</table>\n";

    // The section numbers continue the tables above; each box shows PASS or FAIL.
    out += "<h2>7. Manual Checks</h2>\n<p>[PE-3] Tamper Evidence: ";
    check_span(out, d.tamper_checked);
    out += "</p>\n<p>[MP-4] Media Transfer: ";
    check_span(out, d.visitor_checked);
    out += "</p>\n";

    // The notes sit in pre blocks so their line breaks survive; their text is escaped.
    out += "<h3>Manual Review Notes</h3>\n<pre>";
    append_escaped(out, d.manual_notes);
    out += "</pre>\n<h2>Auditor Notes</h2>\n<pre>";
    append_escaped(out, d.auditor_notes);
    out += "</pre>\n";

    out += "<br><br><br>\n<p>__________________________<br>Signature</p>\n</body>\n</html>\n";
    // The closing markup is always appended before this call, so the last piece is never empty.
    sink(out);
}

// Vault rows are left out, as section 1 covers those files; an absent name, status or detail
// becomes an empty string.
std::vector<ReportCheckRow> report_check_rows(const std::vector<HealthRow>& health) {
    std::vector<ReportCheckRow> out;
    for (const auto& row : health) {
        if (is_vault_row(row)) continue;
        out.push_back({std::string(text_of(row.check_name)), std::string(text_of(row.status)),
                       std::string(text_of(row.details))});
    }
    return out;
}

// Gives at most two lines: one when either box is unticked, and one at the first non-vault row
// whose status is not exactly "PASS". An absent status counts as not passing.
std::vector<std::string> preflight_issues(bool tamper_checked, bool visitor_checked,
                                          const std::vector<HealthRow>& health) {
    std::vector<std::string> issues;
    if (!(tamper_checked && visitor_checked))
        issues.emplace_back("- Manual checks are incomplete.");
    for (const auto& row : health) {
        if (is_vault_row(row)) continue;
        if (text_of(row.status) != "PASS") {
            issues.emplace_back("- System validation failures exist.");
            break;
        }
    }
    return issues;
}

// No warning when preflight_issues found nothing; otherwise the issues, one per line, between a
// heading and a question.
std::optional<std::string> preflight_warning(bool tamper_checked, bool visitor_checked,
                                             const std::vector<HealthRow>& health) {
    const auto issues = preflight_issues(tamper_checked, visitor_checked, health);
    if (issues.empty()) return std::nullopt;
    std::string text = "Warning: The following issues were detected:\n";
    for (const auto& line : issues) text += line + "\n";
    text += "\nDo you want to proceed anyway?";
    return text;
}

// Only the text before the first '_' is read, or the whole name when there is none. It must start
// with four digits for the year; the rest must be exactly a month and a day.
std::optional<Date> vault_file_date(std::string_view file_name) {
    const std::string_view part = file_name.substr(0, file_name.find('_'));
    if (part.size() < 4 || !is_digit(part[0]) || !is_digit(part[1]) || !is_digit(part[2]) ||
        !is_digit(part[3]))
        return std::nullopt;
    const int year = number(part.substr(0, 4));
    const std::string_view rest = part.substr(4);
    // The first month and day that match, as the pattern tries them; the rest must be empty.
    for (const auto month_alt : MONTH_ALTERNATIVES) {
        const std::size_t m_len = month_alt(rest);
        if (m_len == 0) continue;
        const std::string_view after_month = rest.substr(m_len);
        for (const auto day_alt : DAY_ALTERNATIVES) {
            const std::size_t d_len = day_alt(after_month);
            if (d_len == 0) continue;
            if (d_len != after_month.size()) return std::nullopt;  // unconverted text remains
            const Date date{
                std::chrono::year{year},
                std::chrono::month{static_cast<unsigned>(number(rest.substr(0, m_len)))},
                std::chrono::day{static_cast<unsigned>(number(after_month))}};
            // Rejects a month and day that the year's calendar lacks, such as day 30 of month 2.
            if (!date.ok()) return std::nullopt;
            return date;
        }
    }
    return std::nullopt;
}

std::vector<ReportVaultFile> report_vault_files(
    const std::optional<std::vector<std::string>>& listing, const std::vector<HealthRow>& health,
    Date scope_start, Date scope_end) {
    // An unreadable listing gives a single placeholder row.
    if (!listing) return {{"Error: Access Denied to Vault", "N/A"}};
    std::vector<ReportVaultFile> out;
    for (const auto& name : *listing) {
        const auto date = vault_file_date(name);
        // Files without a readable date, or dated outside the scope, are left out; both ends of
        // the scope are included.
        if (!date || *date < scope_start || scope_end < *date) continue;
        // Stays "Unknown" when no health row carries this file's name.
        std::string hash = "Unknown";
        const std::string row_name = std::string(VAULT_ROW_PREFIX) + name;
        for (const auto& row : health) {
            if (text_of(row.check_name) != row_name) continue;
            // Every "Hash: " removed, wherever it stands.
            std::string details(text_of(row.details));
            std::string cleaned;
            std::size_t at = 0;
            // Copies the text between the markers and skips the six characters of each one: "Hash:
            // abc" gives "abc", and "x Hash: a Hash: b" gives "x a b".
            for (std::size_t hit; (hit = details.find("Hash: ", at)) != std::string::npos;
                 at = hit + 6)
                cleaned.append(details, at, hit - at);
            cleaned.append(details, at, std::string::npos);
            hash = std::move(cleaned);
            // The first row with the file's name wins.
            break;
        }
        out.push_back({name, std::move(hash)});
    }
    return out;
}

bool keep_in_report_storyline(std::string_view event_id, std::string_view details,
                              const std::function<bool(const std::string&)>& is_system_account) {
    // Failed logons are kept for every account, system accounts included. Other events are dropped
    // when they are the collector's upkeep or their user is a system account.
    if (event_id == event_ids::LOGON_FAILED) return true;
    return !is_collector_upkeep(details) &&
           !is_system_account(unescape_detail_value(user_from_details(details)));
}

}  // namespace velk
