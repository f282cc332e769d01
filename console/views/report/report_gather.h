// SPDX-License-Identifier: Apache-2.0
// Gathering the audit report's data from the store, the vault directory and the account
// database, in the report's own order. No widgets: runs off the event loop and unattended.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "account_facts.h"
#include "platform/accounts.h"
#include "velk_config.h"
#include "velk_db.h"
#include "velk_utils.h"
#include "views/report/report_document.h"

namespace velk {

// What a generation takes from the auditor: the entry, the notes area, the check boxes, the scope.
struct ReportInputs {
    std::string auditor_name;  // as typed, not trimmed
    std::string notes_text;    // the notes area's whole text
    bool tamper_checked = false;
    bool visitor_checked = false;
    ScopeWindow window{};
    // Whether the console loaded a logo image at start-up; without one the report has none.
    bool logo_loaded = false;
};

// Where a generation reads from.
struct ReportSources {
    std::string db_path;
    std::string vault_path;
    Platform platform = BUILD_PLATFORM;
    std::function<bool(const std::string&)> is_system_account;
    std::function<std::string(const std::string&)> resource_path;
    const Clock* clock = &system_clock();
    // Told the rows gathered so far, now and then and once at the end; may throw to stop.
    std::function<void(std::size_t rows)> on_rows;
};

// The logo's Base64 text: "velkapplogo.png", else "velkauditicon.png"; empty on any failure.
std::string report_logo_base64(const std::function<std::string(const std::string&)>& resource_path);

// The vault directory's entry names in listing order; absent when listing it fails. An empty
// list when the directory does not exist.
std::optional<std::vector<std::string>> list_vault_entries(const std::string& vault_path);

// The printing, media and storyline rows of the scope, on one connection.
struct ReportEventRows {
    std::vector<ReportPrintRow> printing;
    std::vector<ReportMediaRow> media;
    std::vector<ReportStoryRow> storyline;
};
ReportEventRows fetch_report_rows(const std::string& db_path, const QueryBounds& bounds,
                                  const std::function<bool(const std::string&)>& is_system_account,
                                  const std::function<void(std::size_t rows)>& on_rows = {});

// Every local account, groups in full; an enumeration that fails part-way keeps what it gave.
// `facts`: the collector's account facts (Linux), null for none.
std::vector<ReportAccount> report_accounts(Platform platform, const AccountDatabase& accounts,
                                           const AccountFactsMap* facts = nullptr);
// The account facts the collector stored in the store at `db_path`; none when unreadable.
AccountFactsMap stored_account_facts(const std::string& db_path);

// One generation's data. `health` is the health rows read at the pre-flight check; `accounts`
// the account records. StoreError when the store cannot be read.
ReportData gather_report(const ReportSources& sources, const ReportInputs& inputs,
                         const std::vector<HealthRow>& health, std::vector<ReportAccount> accounts);

}  // namespace velk
