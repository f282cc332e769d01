// SPDX-License-Identifier: Apache-2.0
#include "views/report/report_gather.h"

#include <SQLiteCpp/Database.h>

#include <QByteArray>
#include <QFile>
#include <algorithm>
#include <filesystem>
#include <string_view>
#include <unordered_map>

#include "detail_escape.h"
#include "details.h"
#include "event_chain.h"
#include "state_keys.h"
#include "store_reads.h"
#include "vault_chain.h"
#include "views/accounts/user_accounts.h"
#include "views/activity/activity_rows.h"
#include "views/summary/summary_charts.h"

namespace velk {

namespace {

namespace fs = std::filesystem;

// Uses the error_code overload, so a permission or I/O error reads as "does not exist" instead of
// throwing. The logo lookup, the vault listing and gather_report all rely on it never throwing.
bool path_exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

// A NULL column reads as the empty text.
std::string text_of(const std::optional<std::string_view>& v) {
    // Copies the viewed text into an owned string, so each row keeps its text after the read
    // callback returns.
    return v ? std::string(*v) : std::string();
}

}  // namespace

std::string report_logo_base64(
    const std::function<std::string(const std::string&)>& resource_path) {
    // Any exception from resource_path or from Qt becomes the empty result, which ReportData reads
    // as "no logo". A missing or unreadable image therefore never stops a generation.
    try {
        std::string path = resource_path("velkapplogo.png");
        // Falls back to the second image only when the first path does not exist. When neither
        // exists, the result is empty.
        if (!path_exists(path)) path = resource_path("velkauditicon.png");
        if (!path_exists(path)) return {};
        QFile file(QString::fromStdString(path));
        if (!file.open(QIODevice::ReadOnly)) return {};
        const QByteArray bytes = file.readAll();
        // A read error part-way gives no logo at all, rather than the Base64 text of a truncated
        // image.
        if (file.error() != QFileDevice::NoError) return {};
        return bytes.toBase64().toStdString();
    } catch (...) {
        return {};
    }
}

std::optional<std::vector<std::string>> list_vault_entries(const std::string& vault_path) {
    // A missing directory gives an empty list, not absent. Absent is kept for "listing failed",
    // which report_vault_files turns into its access-denied entry.
    if (!path_exists(vault_path)) return std::vector<std::string>{};
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(vault_path, ec);
    if (ec) return std::nullopt;
    // increment(ec) does not throw. An error at any step drops every name gathered so far, so a
    // partial listing never passes for a whole one.
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return std::nullopt;
        names.push_back(it->path().filename().string());
    }
    // A failing increment can leave the iterator at its end, which ends the loop before the check
    // inside it runs. This check catches that case.
    if (ec) return std::nullopt;
    return names;
}

ReportEventRows fetch_report_rows(const std::string& db_path, const QueryBounds& bounds,
                                  const std::function<bool(const std::string&)>& is_system_account,
                                  const std::function<void(std::size_t rows)>& on_rows) {
    ReportEventRows rows;
    // The count spans all three lists, and tell runs after each push, so every multiple of 2000 is
    // hit once. For example, 1999 printing rows followed by the first media row gives n = 2000,
    // and that is reported.
    constexpr std::size_t TELL_EVERY = 2000;
    const auto tell = [&](bool last) {
        const std::size_t n = rows.printing.size() + rows.media.size() + rows.storyline.size();
        if (on_rows && (last || n % TELL_EVERY == 0)) on_rows(n);
    };
    // One connection serves all three reads below.
    const auto db = open_database(db_path);
    // The printing and media rows in the order they were stored, not by time.
    read_scope_events(*db, bounds, REPORT_PRINT_READ, [&](const StoredEventView& e) {
        rows.printing.push_back({text_of(e.timestamp), details_display_text(text_of(e.details))});
        tell(false);
    });
    read_scope_events(*db, bounds, REPORT_MEDIA_READ, [&](const StoredEventView& e) {
        const std::string details = text_of(e.details);
        // The details are split into fields and unescaped before the keyword filter sees them. A
        // rejected event adds no row and no progress tick. A missing "Device" field shows as
        // "Unknown".
        const DetailsFields fields = unescape_detail_fields(fields_from_details(details));
        if (!media_keyword_filter(fields, details)) return;
        const auto device = fields.find("Device");
        rows.media.push_back({text_of(e.timestamp),
                              device == fields.end() ? "Unknown" : device->second,
                              instance_id_of(fields)});
        tell(false);
    });
    // One lookup per distinct user: a scope holds many events of few accounts.
    std::unordered_map<std::string, bool> system_user;
    // Because of the cache, is_system_account runs at most once per distinct user name. The cache
    // lives only for this call.
    const auto is_system = [&](const std::string& user) {
        auto it = system_user.find(user);
        if (it == system_user.end()) it = system_user.emplace(user, is_system_account(user)).first;
        return it->second;
    };
    read_scope_events(*db, bounds, STORYLINE_READ, [&](const StoredEventView& e) {
        std::string event_id = text_of(e.event_id);
        std::string details = text_of(e.details);
        // The filter reads event_id before it is moved into the row, so this order must stay.
        if (!keep_in_report_storyline(event_id, details, is_system)) return;
        rows.storyline.push_back({text_of(e.timestamp), std::move(event_id), text_of(e.category),
                                  details_display_text(details)});
        tell(false);
    });
    // The final report always runs, even with no rows (on_rows(0)). When the total is itself a
    // multiple of 2000, such as exactly 2000 rows, that number is reported twice.
    tell(true);
    return rows;
}

std::vector<ReportAccount> report_accounts(Platform platform, const AccountDatabase& accounts,
                                           const AccountFactsMap* facts) {
    std::vector<ReportAccount> out;
    // A failure part-way keeps the records before it, unreported.
    AccountSources sources;
    sources.platform = platform;
    sources.posix = &accounts;
    sources.facts = facts;
    // Only the listed records are copied, field by field; whatever else the listing returns is
    // dropped here.
    const auto listed = list_local_accounts(false, sources);
    for (const auto& a : listed.accounts)
        out.push_back({a.user_name, a.status, a.groups, a.last_logon, a.password_never_expires,
                       a.password_last_changed, a.password_expires});
    return out;
}

AccountFactsMap stored_account_facts(const std::string& db_path) {
    try {
        // An absent state key is parsed as the empty text. A store that cannot be opened or read
        // throws, and the catch turns that into the empty map.
        return parse_account_facts(
            Store(db_path).get_state(ACCOUNT_FACTS_KEY).value_or(std::string()));
    } catch (const std::exception&) {
        return {};  // the section then says "Unknown", as without a collector
    }
}

ReportData gather_report(const ReportSources& sources, const ReportInputs& inputs,
                         const std::vector<HealthRow>& health,
                         std::vector<ReportAccount> accounts) {
    ReportData d;
    d.auditor_name = inputs.auditor_name;
    // The notes get one line feed appended, as ReportData documents.
    d.auditor_notes = inputs.notes_text + "\n";
    d.scope_start = date_of(inputs.window.start);
    d.scope_end = date_of(inputs.window.end);
    // If the store cannot be read, construction or get_state raises StoreError out of
    // gather_report, before any rows are fetched.
    const Store store(sources.db_path, *sources.clock);
    const auto notes = store.get_state(MANUAL_CHECK_NOTES_KEY);
    d.manual_notes = notes && !notes->empty() ? *notes : REPORT_NO_NOTES;
    d.tamper_checked = inputs.tamper_checked;
    d.visitor_checked = inputs.visitor_checked;
    // A logo is embedded only when the console loaded one and a resource_path callback was given.
    if (inputs.logo_loaded && sources.resource_path)
        d.logo_base64 = report_logo_base64(sources.resource_path);

    ReportEventRows rows = fetch_report_rows(sources.db_path, query_bounds(inputs.window),
                                             sources.is_system_account, sources.on_rows);
    d.printing = std::move(rows.printing);
    d.media = std::move(rows.media);
    d.storyline = std::move(rows.storyline);

    // Without a vault directory, vault_files stays empty: there is no access-denied entry. That
    // entry appears only when the directory exists but listing it fails.
    if (path_exists(sources.vault_path))
        d.vault_files = report_vault_files(list_vault_entries(sources.vault_path), health,
                                           d.scope_start, d.scope_end);
    d.checks = report_check_rows(health);
    d.vault_chain_head = vault_chain_head_text(store.get_state(VAULT_CHAIN_KEY));
    // The chain as it is now, not as the collector's last check run found it: the row and the
    // head come from one verification.
    ReportCheckRow chain{EVENT_STORE_CHECK, "FAIL", ""};
    try {
        const auto v = verify_event_chain(sources.db_path);
        const auto row = event_store_row(v);
        chain.status = row.status;
        chain.details = row.details;
        d.event_chain_head = event_chain_head_text({v.head, v.events});
    } catch (const StoreError& e) {
        chain.details = std::string("Could not verify the event store: ") + e.what();
        d.event_chain_head = "unreadable";
    }
    // The summary before section 1, with the chain as this generation verified it.
    ReportSummary summary;
    SummaryOptions options;
    options.is_system_account = sources.is_system_account;
    summary.summary = load_summary(sources.db_path, inputs.window, options);
    summary.evidence = evidence_state(health, d.event_chain_head);
    // The chain status from this run overrides whatever evidence_state derived, so the summary and
    // the configuration row agree.
    summary.evidence.chain_status = chain.status;
    for (const SummaryChartData& chart : summary_chart_data(summary.summary))
        summary.chart_svgs.push_back(summary_chart_svg(chart, 900, 340));
    d.summary = std::move(summary);
    // In its place among the rows, which come in check-name order.
    const auto at = std::find_if(d.checks.begin(), d.checks.end(), [](const ReportCheckRow& r) {
        return r.check_name >= std::string_view(EVENT_STORE_CHECK);
    });
    if (at != d.checks.end() && at->check_name == EVENT_STORE_CHECK)
        *at = std::move(chain);
    else
        d.checks.insert(at, std::move(chain));
    d.accounts = std::move(accounts);
    // The generation time is taken last, after every read, from the same clock the store was
    // given.
    d.generated = local_now(*sources.clock);
    return d;
}

}  // namespace velk
