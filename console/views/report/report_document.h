// SPDX-License-Identifier: Apache-2.0
// The audit report as plain data and its HTML document, with the rules that need no store:
// the pre-flight warning, the vault files of a scope and the storyline section's filter.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velk_db.h"
#include "velk_utils.h"
#include "views/summary/summary_builder.h"

namespace velk {

struct ReportVaultFile {
    std::string name;
    std::string hash;  // "Unknown" without a vault row
};

struct ReportPrintRow {
    std::string timestamp;
    std::string details;
};

struct ReportMediaRow {
    std::string timestamp;
    std::string device;
    std::string instance_id;
};

struct ReportStoryRow {
    std::string timestamp;
    std::string event_id;
    std::string category;
    std::string details;
};

struct ReportCheckRow {
    std::string check_name;
    std::string status;
    std::string details;
};

struct ReportAccount {
    std::string user_name;
    std::string status;
    std::string groups;
    std::string last_logon;
    std::string password_never_expires;
    std::string password_last_changed = "Unknown";
    std::string password_expires = "Unknown";
};

// The summary before section 1: its figures, the evidence's state and the charts as SVG
// documents (empty where they could not be drawn).
struct ReportSummary {
    ScopeSummary summary;
    EvidenceState evidence;
    std::vector<std::string> chart_svgs;
};

// Everything one generation gathers; the document is made from this alone.
struct ReportData {
    LocalDateTime generated{};
    Date scope_start{};
    Date scope_end{};
    std::string auditor_name;
    std::string auditor_notes;  // the notes area's text plus one line feed
    std::string manual_notes;   // "None provided." when the state key is absent or empty
    bool tamper_checked = false;
    bool visitor_checked = false;
    std::string logo_base64;  // empty without a logo
    // The vault chain's last link, "none" or "unreadable" (vault_chain_head_text): the value a
    // later `velk_svc --verify-vault --head` checks the vault against.
    std::string vault_chain_head = "none";
    // The event chain's head and count (event_chain_head_text), or "unreadable": the value a
    // later `velk_svc --verify-events --head` checks the stored events against.
    std::string event_chain_head = "none (0 events)";
    std::vector<ReportVaultFile> vault_files;
    std::vector<ReportPrintRow> printing;
    std::vector<ReportMediaRow> media;
    std::vector<ReportStoryRow> storyline;
    std::vector<ReportCheckRow> checks;  // health rows without the "Vault:" ones, in name order
    std::vector<ReportAccount> accounts;
    std::optional<ReportSummary> summary;  // absent: the document starts at section 1
};

inline constexpr const char* REPORT_NO_NOTES = "None provided.";

// "&", "<", ">", '"' and "'" replaced by their character references.
std::string html_escape(std::string_view text);

// The class of a configuration status cell: "pass", "fail", "warn", else the status in lower case.
std::string status_class(std::string_view status);

// The whole document, as one UTF-8 text.
std::string build_report_html(const ReportData& data);
// The same text handed to `sink` in pieces, each ending after a table row or at the end, so a
// document of any size goes to its files without being held whole.
using ReportSink = std::function<void(std::string_view)>;
void write_report_html(const ReportData& data, const ReportSink& sink);

// The health rows that the configuration section lists, in the order given.
std::vector<ReportCheckRow> report_check_rows(const std::vector<HealthRow>& health);

// The pre-flight text of the "Audit Warning" box, or absent when both manual checks are ticked
// and every non-vault row is "PASS".
std::optional<std::string> preflight_warning(bool tamper_checked, bool visitor_checked,
                                             const std::vector<HealthRow>& health);
// The issue lines of the warning alone ("- Manual checks are incomplete.", ...), for a report
// made without anyone to ask.
std::vector<std::string> preflight_issues(bool tamper_checked, bool visitor_checked,
                                          const std::vector<HealthRow>& health);

// The date before the first "_" of a vault file name read as "%Y%m%d" (month and day of one or
// two digits, read first-match like a date parser's pattern), or absent.
std::optional<Date> vault_file_date(std::string_view file_name);

// The listed vault entries of the scope, in listing order, with their hashes from the health
// rows; absent listing (it failed) gives the single access-denied entry.
std::vector<ReportVaultFile> report_vault_files(
    const std::optional<std::vector<std::string>>& listing, const std::vector<HealthRow>& health,
    Date scope_start, Date scope_end);

// The storyline section keeps an event unless its user is a system account; "4625" always stays.
bool keep_in_report_storyline(std::string_view event_id, std::string_view details,
                              const std::function<bool(const std::string&)>& is_system_account);

}  // namespace velk
