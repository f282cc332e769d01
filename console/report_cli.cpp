// SPDX-License-Identifier: Apache-2.0
#include "report_cli.h"

#include <QApplication>
#include <QCoreApplication>
#include <QImageReader>
#include <QString>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <ostream>

#include "access_gate.h"
#include "console_log.h"
#include "resources.h"
#include "state_keys.h"
#include "velk_db.h"
#include "view_helpers.h"
#include "views/report/report_document.h"
#include "views/report/report_gather.h"
#include "views/report/report_output.h"
#include "views/report/report_pdf.h"

namespace velk {

namespace {

// Printed after "Access Denied: " on standard error each time admitted refuses, whether the gate
// said no, said not active, or threw.
constexpr const char* ACCESS_DENIED_TEXT =
    "Permission Denied.\n\nYou must be a member of the 'auditors' group to access this "
    "application.";
// Printed only for the NotActiveInSession decision; the denial text still follows it, because that
// decision is not Admitted.
constexpr const char* PERMISSION_ISSUE_TEXT =
    "You are a member of the 'auditors' group, but it is not active in this session.\n\nPlease "
    "log out and log back in, or run 'newgrp auditors' to apply permissions.";

// Case-insensitive, so "monthly.PDF" selects PDF mode and "monthly.pdf.html" selects HTML.
bool ends_with_pdf(const std::string& file) {
    return QString::fromStdString(file).endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive);
}

// The error_code overload makes an unreadable path count as absent instead of throwing.
bool file_exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

// Whether the console would have a logo: the logo file, else the .png icon, read as an image.
bool logo_loads(const std::vector<std::string>& dirs) {
    // The logo comes first and the icon is the fallback; a file that exists but does not decode
    // moves on to the next name rather than counting.
    for (const char* name : {RESOURCE_LOGO_PNG, RESOURCE_ICON_PNG}) {
        // When no searched place has the file, the bare name comes back and the existence test
        // below skips it.
        const std::string path = get_resource_path(name, dirs);
        if (!file_exists(path)) continue;
        QImageReader reader(QString::fromStdString(path));
        if (!reader.read().isNull()) return true;
    }
    return false;
}

// The access gate of the console, with its boxes' texts on standard error.
bool admitted(const UnattendedReportContext& c, std::ostream& err) {
    try {
        GateDecision decision;
        // Windows asks the session accounts; elsewhere the posix gate gets USER only when an env
        // reader is set, otherwise no name.
        if (c.platform == Platform::Windows) {
            decision = auditor_gate_windows(*c.windows_accounts);
        } else {
            decision = auditor_gate_posix(*c.accounts, c.env ? c.env("USER") : std::nullopt);
        }
        // The session message is extra: control still falls through to the denial below, so both
        // texts are printed.
        if (decision == GateDecision::NotActiveInSession)
            err << "Permission Issue: " << PERMISSION_ISSUE_TEXT << "\n";
        if (decision == GateDecision::Admitted) return true;
    } catch (const std::exception& e) {
        // A gate check that throws is logged and then handled as a denial.
        console_log().error("Error checking group membership: {}", e.what());
    }
    console_log().warn("Access denied: User not in auditors group");
    err << "Access Denied: " << ACCESS_DENIED_TEXT << "\n";
    return false;
}

// The console's database access test, which also clears the manual checks.
bool database_usable(const Store& store, std::ostream& err) {
    try {
        // Writing the three manual-check keys is the access test itself: tamper and visitor go
        // back to "0" and notes to empty, and any StoreError means the store is unusable.
        store.set_state(MANUAL_CHECK_TAMPER_KEY, "0");
        store.set_state(MANUAL_CHECK_VISITOR_KEY, "0");
        store.set_state(MANUAL_CHECK_NOTES_KEY, "");
        return true;
    } catch (const StoreError& e) {
        console_log().error("DB Error: {}", e.what());
        err << "Database Error: Unable to access the database.\n\nError: " << e.what();
        // Only operational errors get the permission hints; other store errors print just their
        // message.
        if (e.operational())
            err << "\n\nPossible causes:\n1. You are not a member of the 'auditors' group.\n2. "
                   "You need to log out and log back in to apply group membership.\n3. The "
                   "service has not set permissions correctly (try restarting the service).";
        err << "\n";
        return false;
    }
}

}  // namespace

std::optional<std::string> check_report_options(const UnattendedReportOptions& o) {
    // Checks run in order and the first failure is returned, so "--from x" without --to reports
    // half a range before any date is parsed.
    if (o.file.empty()) return "--report needs a file name";
    if (o.from.has_value() != o.to.has_value()) return "--from and --to go together";
    if (o.scope && o.from) return "--scope and --from/--to exclude each other";
    if (o.from) {
        const auto from = parse_date(*o.from);
        const auto to = parse_date(*o.to);
        if (!from) return "--from: '" + *o.from + "' is not a date of the form YYYY-MM-DD";
        if (!to) return "--to: '" + *o.to + "' is not a date of the form YYYY-MM-DD";
        // Equal start and end dates pass as a one-day range; only an end earlier than the start
        // fails.
        if (*to < *from) return "--from: the start date cannot be after the end date";
    }
    if (o.scope) {
        // Exact, case-sensitive match against the four named scopes; a custom range is not
        // accepted by name and comes only through --from and --to.
        for (const char* name :
             {SCOPE_PREVIOUS_WEEK, SCOPE_PRESENT_WEEK, SCOPE_CURRENT_MONTH, SCOPE_PREVIOUS_MONTH})
            if (*o.scope == name) return std::nullopt;
        return "--scope: '" + *o.scope +
               "' is none of \"Previous Week\", \"Present Week\", \"Current Month\", "
               "\"Previous Month\" (a custom range is --from and --to)";
    }
    return std::nullopt;
}

int make_unattended_report(const UnattendedReportOptions& options, const UnattendedReportContext& c,
                           std::ostream& out, std::ostream& err) {
    // Options are checked before the gate and the store, so a bad command line fails without
    // touching either.
    if (const auto bad = check_report_options(options)) {
        err << "velk_gui: " << *bad << "\n";
        return 1;
    }
    if (!admitted(c, err)) return 1;
    const Store store(c.db_path, *c.clock);
    // This resets the stored manual checks; the report's own tamper and visitor answers come from
    // the options below.
    if (!database_usable(store, err)) return 1;

    try {
        ReportInputs inputs;
        if (options.from) {
            // check_report_options already parsed both dates successfully, so both parses here
            // have values.
            inputs.window = scope_window(
                SCOPE_CUSTOM, std::pair{*parse_date(*options.from), *parse_date(*options.to)},
                *c.clock);
        } else {
            inputs.window =
                scope_window(options.scope.value_or(SCOPE_PREVIOUS_WEEK), std::nullopt, *c.clock);
        }
        if (options.auditor) {
            inputs.auditor_name = *options.auditor;
        } else {
            try {
                // On Windows this is the session's user name; elsewhere it is the account
                // database's login name, which may be absent.
                const auto login = c.platform == Platform::Windows
                                       ? std::optional(c.windows_accounts->current_user_name())
                                       : c.accounts->login_name();
                inputs.auditor_name = login.value_or(std::string());
            } catch (const std::exception&) {
                // No login name: the auditor stays empty, as the tab's entry would.
            }
        }
        inputs.notes_text = options.notes;
        inputs.tamper_checked = options.confirm_tamper;
        inputs.visitor_checked = options.confirm_media;
        // Decided by actually decoding the image, so a corrupt logo file counts as no logo.
        inputs.logo_loaded = logo_loads(c.resource_dirs);

        // The pre-flight warnings, told instead of asked.
        const std::vector<HealthRow> health = store.get_health_checks();
        // The issues are only printed; the report is still written when there are any.
        const auto issues = preflight_issues(inputs.tamper_checked, inputs.visitor_checked, health);
        if (!issues.empty()) {
            err << "Warning: The following issues were detected:\n";
            for (const auto& line : issues) err << line << "\n";
        }

        const bool pdf_mode = ends_with_pdf(options.file);
        std::optional<std::string> converter;
        if (pdf_mode) {
            // The converter is looked up before gathering, so a missing generator fails without
            // doing the gathering work.
            converter = get_pdf_generator(c.platform, *c.runner);
            if (!converter) {
                err << "No compatible PDF generator (Edge/Chrome/Chromium) found. Write the "
                       "report as HTML (a file name not ending in .pdf) and print it to PDF "
                       "using your browser.\n";
                return 1;
            }
        }

        ReportSources sources;
        sources.db_path = c.db_path;
        sources.vault_path = c.vault_path;
        sources.platform = c.platform;
        sources.clock = c.clock;
        // These callbacks capture the context by reference; they are used only during
        // gather_report inside this call.
        sources.is_system_account = [&c](const std::string& user) {
            return is_system_account(user, c.platform, *c.accounts);
        };
        sources.resource_path = [&c](const std::string& name) {
            return get_resource_path(name, c.resource_dirs);
        };
        const ReportProgressFn progress = [&err](const ReportProgress& p) {
            err << progress_text(p) << "\n";
        };
        ReportData data;
        {
            // Only the last count of the gathering is a stage of its own.
            std::size_t gathered = 0;
            // If gather_report never reports rows, the Gathered stage shows 0.
            sources.on_rows = [&gathered](std::size_t rows) { gathered = rows; };
            const AccountFactsMap facts = stored_account_facts(sources.db_path);
            data = gather_report(sources, inputs, health,
                                 report_accounts(c.platform, *c.accounts, &facts));
            progress({ReportProgress::Stage::Gathered, gathered, 0, 0, 0});
        }

        if (!pdf_mode) {
            // In HTML mode the final file is written directly, with no temporary file.
            write_report_html_file(options.file, data);
            progress({ReportProgress::Stage::Written, report_row_count(data), 0, 0, 0});
        } else {
            const std::string temp_dir = report_temp_dir(c.platform, c.env);
            // The temporary HTML path is created before conversion, so that it can be removed or
            // reported on each of the outcomes below.
            const std::string temp_html = write_report_temp_file(temp_dir, std::string());
            ReportPdfResult result;
            try {
                result = make_report_pdf(data, *c.runner, *converter, temp_html, options.file,
                                         temp_dir, c.as_root, c.pdf, nullptr, progress);
            } catch (...) {
                std::error_code ec;
                std::filesystem::remove(temp_html, ec);
                throw;
            }
            // On a conversion error the temporary HTML is kept and its path printed, so the report
            // content is still on disk.
            if (result.error) {
                err << "Failed to generate PDF: " << *result.error << "\nThe HTML report is at "
                    << temp_html << "\n";
                return 1;
            }
            // Nobody opens it after an unattended run; the report is in the PDF.
            std::error_code ec;
            std::filesystem::remove(temp_html, ec);
        }
        std::string digest;
        try {
            // The digest is written for both modes, after the report file exists; its failure
            // still exits 1 although the report is on disk.
            digest = write_report_digest(options.file);
        } catch (const std::exception& e) {
            err << "velk_gui: the report was written to " << options.file
                << " but its SHA-256 file was not: " << e.what() << "\n";
            return 1;
        }
        // Standard output receives only this success message; everything else goes to err.
        out << "Report saved to:\n" << options.file << "\nSHA-256: " << digest << "\n";
        return 0;
    } catch (const std::exception& e) {
        // Any exception from gathering, writing or conversion ends here with status 1.
        err << "velk_gui: the report was not written: " << e.what() << "\n";
        return 1;
    }
}

int run_unattended_report(const UnattendedReportOptions& options, int argc, char** argv) {
    // QApplication takes argc by reference and may change it; the copy leaves the caller's value
    // alone.
    int core_argc = argc;
    // The summary's charts are drawn by the widgets' toolkit, which needs no display for it.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The application object lives until make_unattended_report returns, because the report is
    // made inside this scope.
    QApplication core(core_argc, argv);
    UnattendedReportContext context;
    context.resource_dirs =
        default_resource_dirs(QCoreApplication::applicationDirPath().toStdString());
    // An unset variable gives no value; a set but empty variable gives an empty string.
    context.env = [](const std::string& name) -> std::optional<std::string> {
        const char* v = std::getenv(name.c_str());
        if (!v) return std::nullopt;
        return std::string(v);
    };
    // Passed through to make_report_pdf along with the other settings.
    context.as_root = running_as_root();
    return make_unattended_report(options, context, std::cout, std::cerr);
}

}  // namespace velk
