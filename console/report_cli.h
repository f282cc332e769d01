// SPDX-License-Identifier: Apache-2.0
// The unattended report: `velk_gui --report FILE ...` writes the report of a scope without a
// window, for scheduled monthly reports.
#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "platform/accounts.h"
#include "platform/process.h"
#include "velk_config.h"
#include "velk_utils.h"
#include "views/report/report_pdf.h"
#include "windows_accounts.h"

namespace velk {

struct UnattendedReportOptions {
    std::string file;                  // ".pdf" (any case): PDF; anything else: HTML
    std::optional<std::string> scope;  // default "Previous Week"
    std::optional<std::string> from;   // YYYY-MM-DD, with `to`
    std::optional<std::string> to;
    std::optional<std::string> auditor;  // default: the login name
    std::string notes;
    bool confirm_tamper = false;
    bool confirm_media = false;
};

// What the unattended report reads around it; the program passes the real ones.
struct UnattendedReportContext {
    std::string db_path = DB_PATH;
    std::string vault_path = VAULT_PATH;
    Platform platform = BUILD_PLATFORM;
    const Clock* clock = &system_clock();
    const AccountDatabase* accounts = &system_accounts();
    const WindowsSessionAccounts* windows_accounts = &system_windows_accounts();
    ProcessRunner* runner = &system_process_runner();
    std::vector<std::string> resource_dirs;
    std::function<std::optional<std::string>(const std::string& name)> env;
    bool as_root = false;
    ReportPdfSettings pdf;  // how the PDF is cut into parts and converted
};

// The option combinations that make no report (a scope and a range, half a range, an unknown
// scope name); the reason, or absent when they are fine.
std::optional<std::string> check_report_options(const UnattendedReportOptions& options);

// Writes the report; messages on `out` (where it was saved, its SHA-256) and `err` (warnings,
// one progress line per stage, why not).
// Returns the exit status: 0 when written, 1 when not.
int make_unattended_report(const UnattendedReportOptions& options,
                           const UnattendedReportContext& context, std::ostream& out,
                           std::ostream& err);

// The program's --report branch: a core application only (no display needed), the real
// surroundings, messages on the standard streams. Returns the exit status.
int run_unattended_report(const UnattendedReportOptions& options, int argc, char** argv);

}  // namespace velk
