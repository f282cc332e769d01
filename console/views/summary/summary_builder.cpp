// SPDX-License-Identifier: Apache-2.0
#include "views/summary/summary_builder.h"

#include <SQLiteCpp/Database.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "detail_escape.h"
#include "details.h"
#include "event_chain.h"
#include "event_ids.h"
#include "store_reads.h"

namespace velk {

namespace {

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// These three predicates fill the `also` slot of table rows; a row that matches by category or
// event id is counted only when its predicate also accepts the details.
bool privileged_row(std::string_view details) { return is_privileged_command(details); }

bool vault_row(std::string_view details) { return contains(details, "/Vault"); }

bool failed_row(std::string_view details) { return is_failure_details(details); }

// The audit record loss check's row (the collector's own name for it).
constexpr std::string_view AUDIT_RECORD_LOSS = "System Integrity: Audit Record Loss";

// The value of `key` ("Key: ") in the details, up to the next "|", trimmed; empty without it.
std::string_view detail_value(std::string_view details, std::string_view key) {
    // The key counts only where it starts the details or follows a space or "|". "SrcIP: "
    // therefore does not answer a search for "IP: ", because the match is preceded by 'c'; the
    // search moves past it and goes on.
    std::size_t at = 0;
    while ((at = details.find(key, at)) != std::string_view::npos) {
        if (at == 0 || details[at - 1] == ' ' || details[at - 1] == '|') break;
        at += key.size();
    }
    if (at == std::string_view::npos) return {};
    std::string_view v = details.substr(at + key.size());
    v = v.substr(0, std::min(v.find('|'), v.size()));
    while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
    while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
    return v;
}

// Reads the hour from the two characters after the date and separator ("YYYY-MM-DD HH"). It
// returns -1 for a short timestamp or a result outside 0..23, and callers take -1 to mean the hour
// is unknown.
int hour_of(std::string_view timestamp) {
    if (timestamp.size() < 13) return -1;
    const int h = (timestamp[11] - '0') * 10 + (timestamp[12] - '0');
    return h >= 0 && h < 24 ? h : -1;
}

bool is_weekend(Date d) {
    const std::chrono::weekday wd{std::chrono::sys_days{d}};
    return wd == std::chrono::Saturday || wd == std::chrono::Sunday;
}

// A row matches when its category or its event id is in the entry's lists, and the optional
// predicate accepts the details. One row can match several entries: a sudo "Process Execution"
// hits both "program_runs" and "privileged".
bool matches(const SummaryCategory& c, std::string_view event_id, std::string_view category,
             std::string_view details) {
    const bool kind =
        std::find(c.categories.begin(), c.categories.end(), category) != c.categories.end() ||
        std::find(c.event_ids.begin(), c.event_ids.end(), event_id) != c.event_ids.end();
    return kind && (!c.also || c.also(details));
}

// Returns cats.size() for an unknown key, the same "no category" value that add uses for `first`.
std::size_t index_of(std::string_view key) {
    const auto& cats = summary_categories();
    for (std::size_t i = 0; i < cats.size(); ++i)
        if (key == cats[i].key) return i;
    return cats.size();
}

}  // namespace

bool is_failure_details(std::string_view details) { return contains(details, "Outcome: Failure"); }

// A "Command: " field alone makes a row privileged. Failing that, the Exe value must end in one of
// the tools: "Exe: /usr/bin/sudo" ends in "/sudo" and matches.
bool is_privileged_command(std::string_view details) {
    if (contains(details, "Command: ")) return true;
    const std::string_view exe = detail_value(details, "Exe: ");
    for (std::string_view tool : {"/sudo", "/su", "/pkexec", "/doas"})
        if (exe.size() >= tool.size() && exe.substr(exe.size() - tool.size()) == tool) return true;
    return false;
}

const std::vector<SummaryCategory>& summary_categories() {
    using namespace event_ids;
    // Built once on first use and never changed. Row order matters: add books a day's count under
    // the first matching row, and all index lookups point into this table.
    static const std::vector<SummaryCategory> table = {
        {"logons", "Logons", {"Logon Success"}, {LOGON}},
        {"failed_logons", "Failed logons", {"Logon Failed"}, {LOGON_FAILED}},
        // Credential checks and logons with explicit credentials.
        {"authentications",
         "Authentications",
         {"Credential Validation", "Authentication", "Explicit Credentials"},
         {AUTHENTICATION, EXPLICIT_CREDENTIALS}},
        {"account_changes",
         "Account changes",
         {"User Mgmt"},
         {ACCOUNT_CREATED, ACCOUNT_ENABLED, PASSWORD_CHANGE, PASSWORD_RESET, ACCOUNT_DISABLED,
          ACCOUNT_DELETED, ACCOUNT_CHANGED, ACCOUNT_LOCKED, ACCOUNT_UNLOCKED}},
        {"group_changes",
         "Group changes",
         {"ADD_GROUP", "DEL_GROUP", "Group Mgmt"},
         {GROUP_ADDED, GROUP_DELETED, GROUP_CHANGED, GROUP_MEMBER_ADDED, GROUP_MEMBER_REMOVED}},
        {"program_runs", "Program runs", {"Process Execution"}, {PROCESS_EXECUTION}},
        {"privileged",
         "Privileged commands",
         {"Process Execution"},
         {PROCESS_EXECUTION},
         privileged_row},
        {"file_access",
         "File access",
         {"File Access", "File Access Request"},
         {FILE_ACCESS, FILE_ACCESS_REQUEST}},
        {"file_failures",
         "File access failures",
         {"File Access", "File Access Request"},
         {FILE_ACCESS, FILE_ACCESS_REQUEST},
         failed_row},
        {"vault_access",
         "Vault access",
         {"File Access", "File Access Request"},
         {FILE_ACCESS, FILE_ACCESS_REQUEST},
         vault_row},
        {"audit_policy",
         "Audit-policy changes",
         {"Audit Policy Change", "Audit Log Cleared"},
         {AUDIT_POLICY_CHANGE, AUDIT_LOG_CLEARED}},
        {"clock", "Clock changes", {"System Time Change", "Time Change"}, {TIME_CHANGED}},
        // Access control decisions that refused (an audited, allowed one is no denial).
        {"denials",
         "Denials",
         {"AVC", "USER_AVC", "APPARMOR_DENIED", "Access Denied", "Access Control"},
         {MAC_DECISION},
         failed_row},
        {"media",
         "Media",
         {"USB/Driver"},
         {DEVICE_CONNECTED, DEVICE_DISCONNECTED, EXTERNAL_DEVICE}},
        {"printing", "Printing", {"Printing"}, {PRINT_JOB}},
        {"startups",
         "Start-ups and shut-downs",
         {"System Startup", "System Shutdown", "Shutdown/Restart Initiated", "Unexpected Shutdown"},
         {SYSTEM_STARTUP, SYSTEM_SHUTDOWN, SHUTDOWN_INITIATED, UNEXPECTED_SHUTDOWN}},
    };
    return table;
}

std::optional<WorkingHours> parse_working_hours(std::string_view text) {
    int a = 0, am = 0, b = 0, bm = 0;
    char rest[16] = {};
    const std::string t(text);
    // The format is "HH:MM-HH:MM" with an optional word after it. n counts the fields read, so 4
    // means the suffix is absent and 5 means a word followed; %15s keeps that word within `rest`.
    const int n = std::sscanf(t.c_str(), "%2d:%2d-%2d:%2d %15s", &a, &am, &b, &bm, rest);
    // Minutes must be zero, and the span must run forward within 0..24. "08:00-17:00" gives 8 to
    // 17 on weekdays, while "17:00-08:00" and "08:30-17:00" are rejected.
    if (n < 4 || am != 0 || bm != 0 || a < 0 || b > 24 || a >= b) return std::nullopt;
    WorkingHours h{a, b, true};
    // The only suffix accepted is "all days". It turns weekdays_only off, and any other word makes
    // the whole text invalid.
    if (n == 5) {
        if (std::string_view(rest) != "all" || t.find("all days") == std::string::npos)
            return std::nullopt;
        h.weekdays_only = false;
    }
    return h;
}

std::string working_hours_text(const WorkingHours& hours) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%02d:00-%02d:00 %s", hours.start_hour, hours.end_hour,
                  hours.weekdays_only ? "weekdays" : "all days");
    return buf;
}

SummaryBuilder::SummaryBuilder(Date scope_start, Date scope_end, SummaryOptions options)
    : options_(std::move(options)) {
    s_.scope_start = scope_start;
    s_.scope_end = scope_end;
    s_.hours = options_.hours;
    s_.categories.resize(summary_categories().size());
    // Makes one day per calendar date from start to end, both included; a start later than the end
    // leaves no days. Each day is indexed by its format_date text. add finds a day by the
    // timestamp's first 10 characters, so a timestamp whose prefix differs from that text is left
    // out of the daily counts.
    for (auto d = std::chrono::sys_days{scope_start}; d <= std::chrono::sys_days{scope_end};
         d += std::chrono::days{1}) {
        SummaryDay day;
        day.date = Date{d};
        day.by_category.assign(summary_categories().size(), 0);
        day_index_.emplace(format_date(day.date), s_.days.size());
        s_.days.push_back(std::move(day));
    }
}

void SummaryBuilder::add(std::string_view timestamp, std::string_view event_id,
                         std::string_view category, std::string_view details) {
    // These indices are computed on the first call and reused afterwards. They must stay in step
    // with summary_categories(), which is itself fixed.
    static const std::size_t LOGONS = index_of("logons"), FAILED = index_of("failed_logons"),
                             PRIVILEGED = index_of("privileged"), MEDIA = index_of("media"),
                             PRINTING = index_of("printing");
    const auto& cats = summary_categories();
    ++s_.events;
    const bool failure = is_failure_details(details);
    std::size_t first = cats.size();
    std::array<bool, 32> hit{};  // the table stays well below 32 rows
    // Totals count every category an event matches.
    for (std::size_t i = 0; i < cats.size(); ++i) {
        if (!matches(cats[i], event_id, category, details)) continue;
        hit[i] = true;
        if (first == cats.size()) first = i;
        ++s_.categories[i].total;
        // Every row in "failed_logons" counts as failed. In other categories, only details with
        // "Outcome: Failure" do.
        if (failure || i == FAILED) ++s_.categories[i].failed;
    }

    SummaryDay* day = nullptr;
    if (timestamp.size() >= 10) {
        const auto it = day_index_.find(timestamp.substr(0, 10));
        if (it != day_index_.end()) day = &s_.days[it->second];
    }
    if (day) {
        // A day counts each event once, under its first matching row. The sudo run above lands in
        // "program_runs" only, so a day's counts plus `other` add up to its events.
        if (first < cats.size())
            ++day->by_category[first];
        else
            ++day->other;
        if (hit[FAILED]) ++day->failed_logons;
    }
    const int hour = hour_of(timestamp);
    if (hour >= 0) ++s_.by_hour[static_cast<std::size_t>(hour)];
    // The end hour is exclusive. With hours 8 to 17, hours 17 and 7 fall outside and hour 8 is
    // inside.
    bool outside = hour >= 0 && (hour < s_.hours.start_hour || hour >= s_.hours.end_hour);
    if (s_.hours.weekdays_only && day && is_weekend(day->date)) outside = true;
    // An event with no readable hour is never outside working hours, not even on a weekend.
    if (hour < 0) outside = false;

    const std::string user = user_from_details(details);
    // Failed-logon sources are tallied before the user check below, so rows without a known user
    // are still counted here. The address is taken from IP, then Addr, then From, with "-" when
    // none is present.
    if (hit[FAILED]) {
        std::string address(detail_value(details, "IP: "));
        if (address.empty()) address = std::string(detail_value(details, "Addr: "));
        if (address.empty()) address = std::string(detail_value(details, "From: "));
        if (address.empty()) address = "-";
        ++failed_[{unescape_detail_value(user), unescape_detail_value(address)}];
    }
    if (user == "Unknown" || user.empty()) return;
    // The account database is asked once per account, not once per event.
    auto it = people_.find(user);
    // The person map is keyed by the raw user text, but the shown name is the unescaped form.
    // is_system_account is asked once per key.
    if (it == people_.end()) {
        Person fresh;
        fresh.summary.user = unescape_detail_value(user);
        fresh.system = options_.is_system_account && options_.is_system_account(user);
        it = people_.emplace(user, std::move(fresh)).first;
    }
    // For system accounts, only failed logons count. A system account with none keeps zero events
    // and is dropped by finish.
    if (it->second.system && !hit[FAILED]) return;
    PersonSummary& p = it->second.summary;
    ++p.events;
    if (hit[LOGONS]) ++p.logons;
    if (hit[FAILED]) ++p.failed_logons;
    if (hit[PRIVILEGED]) ++p.privileged;
    if (hit[MEDIA]) ++p.media;
    if (hit[PRINTING]) ++p.printing;
    // The scope-wide outside-hours total grows only here. Events of unknown users, and non-failed
    // events of system accounts, are therefore left out of it.
    if (outside) {
        ++p.outside_hours;
        ++s_.outside_hours;
    }
}

ScopeSummary SummaryBuilder::finish() {
    for (auto& [key, p] : people_)
        if (p.summary.events > 0) s_.people.push_back(std::move(p.summary));
    // People are sorted by most events first, with ties broken by name in ascending order.
    std::stable_sort(s_.people.begin(), s_.people.end(),
                     [](const PersonSummary& a, const PersonSummary& b) {
                         return a.events != b.events ? a.events > b.events : a.user < b.user;
                     });
    for (const auto& [key, n] : failed_) s_.failed_sources.push_back({key.first, key.second, n});
    // Sources are sorted by count, highest first. Being a stable sort, ties keep the order in
    // which failed_ was iterated.
    std::stable_sort(
        s_.failed_sources.begin(), s_.failed_sources.end(),
        [](const FailedLogonSource& a, const FailedLogonSource& b) { return a.count > b.count; });
    people_.clear();
    failed_.clear();
    // s_ is handed out by move, so after finish the builder no longer holds a usable summary.
    return std::move(s_);
}

CategoryCounter::CategoryCounter() : totals_(summary_categories().size(), 0) {}

// Counts totals only, with no failure or per-day split. load_summary uses it for the
// previous-scope column.
void CategoryCounter::add(std::string_view event_id, std::string_view category,
                          std::string_view details) {
    ++events_;
    const auto& cats = summary_categories();
    for (std::size_t i = 0; i < cats.size(); ++i)
        if (matches(cats[i], event_id, category, details)) ++totals_[i];
}

// Returns the window of equal length just before this one. A scope of days 10 to 16 (7 days) gives
// days 3 to 9, from the start of day 3 to 23:59:59 on day 9.
ScopeWindow previous_scope(const ScopeWindow& window) {
    using namespace std::chrono;
    const sys_days start{date_of(window.start)};
    const sys_days end{date_of(window.end)};
    const days length = end - start + days{1};
    const Date prev_start{start - length};
    const Date prev_end{start - days{1}};
    return {
        start_of_day(prev_start),
        make_local(static_cast<int>(prev_end.year()), static_cast<int>(unsigned(prev_end.month())),
                   static_cast<int>(unsigned(prev_end.day())), 23, 59, 59)};
}

ScopeSummary load_summary(const std::string& db_path, const ScopeWindow& window,
                          const SummaryOptions& options, const std::function<void()>& check) {
    // Story columns, in time order on the timestamp index; Stored order would scan the table.
    static constexpr EventRead READ{EventSet::All, EventOrder::Timeline, EventColumns::Story};
    std::size_t n = 0;
    // check is called once every 16384 rows. n runs across both reads, so the count carries over
    // from the current scope into the previous one.
    const auto every = [&] {
        if (check && (++n & 0x3fff) == 0) check();
    };
    SummaryBuilder builder(date_of(window.start), date_of(window.end), options);
    read_scope_events_kept(
        db_path, query_bounds(window), READ,
        [&](const StoredEventView& e) {
            every();
            // Absent columns are passed as empty strings. Such a row still counts as an event, but
            // matches no category and has no day or hour.
            builder.add(e.timestamp.value_or(""), e.event_id.value_or(""), e.category.value_or(""),
                        e.details.value_or(""));
        },
        nullptr);
    const ScopeWindow before = previous_scope(window);
    CategoryCounter counter;
    read_scope_events_kept(
        db_path, query_bounds(before), READ,
        [&](const StoredEventView& e) {
            every();
            counter.add(e.event_id.value_or(""), e.category.value_or(""), e.details.value_or(""));
        },
        nullptr);
    // finish runs only after both reads. The previous-scope totals are then copied in by table
    // index, and both vectors have one entry per table row.
    ScopeSummary s = builder.finish();
    s.previous_start = date_of(before.start);
    s.previous_end = date_of(before.end);
    s.previous_events = counter.events();
    for (std::size_t i = 0; i < s.categories.size(); ++i)
        s.categories[i].previous = counter.totals()[i];
    return s;
}

// Health rows whose names start with "Vault:" count as vault files, and one is unverified unless
// its status is ARCHIVED or PASS. Vault rows are kept out of checks_not_passing. Any other row
// that is not PASS is listed there as "name: status", including the store and record-loss rows.
EvidenceState evidence_state(const std::vector<HealthRow>& health, const std::string& chain_head) {
    EvidenceState e;
    e.chain = chain_head;
    for (const HealthRow& row : health) {
        const std::string name = row.check_name.value_or("");
        const std::string status = row.status.value_or("");
        if (name.rfind("Vault:", 0) == 0) {
            ++e.vault_files;
            if (status != "ARCHIVED" && status != "PASS") ++e.vault_unverified;
            continue;
        }
        if (name == EVENT_STORE_CHECK) e.chain_status = status;
        if (name == AUDIT_RECORD_LOSS) e.records_lost = status + ": " + row.details.value_or("");
        if (status != "PASS") e.checks_not_passing.push_back(name + ": " + status);
    }
    return e;
}

// Returns "" when there is no previous value. If the previous value was 0, it returns "0" when
// nothing changed and "new" otherwise. Otherwise it returns the signed difference: 12 against 9
// gives "+3", 5 against 9 gives "-4", and equal values give "0".
std::string change_text(std::int64_t now, std::optional<std::int64_t> before) {
    if (!before) return "";
    if (*before == 0) return now == 0 ? "0" : "new";
    const std::int64_t d = now - *before;
    return (d > 0 ? "+" : "") + std::to_string(d);
}

}  // namespace velk

namespace velk {

SummaryTable summary_category_table(const ScopeSummary& s) {
    SummaryTable t{{"Category", "Events", "Failed", "Previous scope", "Change"}, {}};
    const auto& cats = summary_categories();
    for (std::size_t i = 0; i < cats.size(); ++i) {
        // A summary not loaded yet has no counts: its rows read as empty.
        const CategoryCount c = i < s.categories.size() ? s.categories[i] : CategoryCount{};
        t.rows.push_back({cats[i].label, std::to_string(c.total), std::to_string(c.failed),
                          c.previous ? std::to_string(*c.previous) : "",
                          change_text(c.total, c.previous)});
    }
    // The closing row covers every event read, including those matched by no category. Its Failed
    // cell stays blank.
    t.rows.push_back({"All events", std::to_string(s.events), "",
                      s.previous_events ? std::to_string(*s.previous_events) : "",
                      change_text(s.events, s.previous_events)});
    return t;
}

SummaryTable summary_people_table(const ScopeSummary& s) {
    SummaryTable t{{"Account", "Events", "Logons", "Failed logons", "Privileged commands", "Media",
                    "Printing", "Outside working hours"},
                   {}};
    // Rows follow the order set by finish, with most events first.
    for (const PersonSummary& p : s.people)
        t.rows.push_back({p.user, std::to_string(p.events), std::to_string(p.logons),
                          std::to_string(p.failed_logons), std::to_string(p.privileged),
                          std::to_string(p.media), std::to_string(p.printing),
                          std::to_string(p.outside_hours)});
    return t;
}

SummaryTable summary_failed_table(const ScopeSummary& s) {
    SummaryTable t{{"Account", "Remote address", "Failed logons"}, {}};
    // Rows keep finish's order, with the highest count first.
    for (const FailedLogonSource& f : s.failed_sources)
        t.rows.push_back({f.user, f.address, std::to_string(f.count)});
    return t;
}

}  // namespace velk
