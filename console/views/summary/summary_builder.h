// SPDX-License-Identifier: Apache-2.0
// The summary of a scope: counts per category and outcome against the scope before it, the
// people who acted, failed logons by source, activity outside working hours, the evidence's own
// state and the series of the charts. Built in one pass over the scope's rows as they are read;
// no widgets, so the console's tab and the report's first section share it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velk_db.h"
#include "velk_utils.h"

namespace velk {

// One row of the category table: an event counts in it when its stored category is one of
// `categories` or its event id one of `event_ids`, and `also` (when set) agrees. An event may
// count in several rows (a privileged command is also a program run).
struct SummaryCategory {
    const char* key;    // "failed_logons"
    const char* label;  // "Failed logons"
    std::vector<std::string_view> categories;
    std::vector<std::string_view> event_ids;
    bool (*also)(std::string_view details) = nullptr;
};

// The category table in its display order. A new kind of event is a row here.
const std::vector<SummaryCategory>& summary_categories();

// Whether a run of a program is a privileged command (sudo, su, pkexec, or the "Command:" of a
// sudo record).
bool is_privileged_command(std::string_view details);
// Whether the details mark the action as failed ("Outcome: Failure").
bool is_failure_details(std::string_view details);

// The working hours: events outside [start_hour, end_hour) or on a weekend day (when
// `weekdays_only`) count as outside them.
struct WorkingHours {
    int start_hour = 7;
    int end_hour = 19;
    bool weekdays_only = true;
};
// Reads "HH:MM-HH:MM" (minutes must be 00), optionally followed by " all days"; absent when it
// does not read.
std::optional<WorkingHours> parse_working_hours(std::string_view text);
std::string working_hours_text(const WorkingHours& hours);  // "07:00-19:00 weekdays"

struct SummaryOptions {
    WorkingHours hours;
    // People: events of system accounts are left out, except their failed logons.
    std::function<bool(const std::string&)> is_system_account;
};

struct CategoryCount {
    std::int64_t total = 0;
    std::int64_t failed = 0;
    std::optional<std::int64_t> previous;  // the scope before it, absent when not read
};

struct PersonSummary {
    std::string user;  // as a person reads it (unescaped)
    std::int64_t events = 0;
    std::int64_t logons = 0;
    std::int64_t failed_logons = 0;
    std::int64_t privileged = 0;
    std::int64_t media = 0;
    std::int64_t printing = 0;
    std::int64_t outside_hours = 0;
};

struct FailedLogonSource {
    std::string user;
    std::string address;  // "-" when the record names none
    std::int64_t count = 0;
};

// The series of one chart day.
struct SummaryDay {
    Date date{};
    // Per category row, counted by the first row an event matches (so the stack adds up).
    std::vector<std::int64_t> by_category;
    std::int64_t other = 0;
    std::int64_t failed_logons = 0;
};

struct ScopeSummary {
    Date scope_start{};
    Date scope_end{};
    std::int64_t events = 0;
    std::optional<std::int64_t> previous_events;
    Date previous_start{};
    Date previous_end{};
    std::vector<CategoryCount> categories;          // in summary_categories() order
    std::vector<PersonSummary> people;              // the busiest first
    std::vector<FailedLogonSource> failed_sources;  // the most first
    std::vector<SummaryDay> days;                   // every day of the scope, in order
    std::array<std::int64_t, 24> by_hour{};
    std::int64_t outside_hours = 0;
    WorkingHours hours;
};

// Adds the scope's rows one at a time; `finish` sorts and fills the days without events.
class SummaryBuilder {
  public:
    SummaryBuilder(Date scope_start, Date scope_end, SummaryOptions options);
    void add(std::string_view timestamp, std::string_view event_id, std::string_view category,
             std::string_view details);
    ScopeSummary finish();

  private:
    ScopeSummary s_;
    SummaryOptions options_;
    struct Person {
        PersonSummary summary;
        bool system = false;  // counted only for its failed logons
    };
    std::map<std::string, Person, std::less<>> people_;
    std::map<std::pair<std::string, std::string>, std::int64_t> failed_;
    std::map<std::string, std::size_t, std::less<>> day_index_;
};

// Only the category table's counts (the scope before the one shown).
class CategoryCounter {
  public:
    CategoryCounter();
    void add(std::string_view event_id, std::string_view category, std::string_view details);
    const std::vector<std::int64_t>& totals() const { return totals_; }
    std::int64_t events() const { return events_; }

  private:
    std::vector<std::int64_t> totals_;
    std::int64_t events_ = 0;
};

// The scope of the same length right before `window`: its dates end the day before the start.
ScopeWindow previous_scope(const ScopeWindow& window);

// The summary of `window` read from the store at `db_path` (one pass over the scope and one
// over the scope before it, neither kept), on the worker's own connection. `check` is called
// now and then and may throw to stop. StoreError on a failure of the store.
ScopeSummary load_summary(const std::string& db_path, const ScopeWindow& window,
                          const SummaryOptions& options, const std::function<void()>& check = {});

// The evidence's own state, from the health rows and the chain's head.
struct EvidenceState {
    std::string chain;         // "verified: {head}" or the Event Store check's own text
    std::string chain_status;  // the Event Store check's status, "" without one
    int vault_files = 0;       // "Vault:" rows
    int vault_unverified = 0;  // of those, not "ARCHIVED"/"PASS"
    std::vector<std::string> checks_not_passing;  // "{name}: {status}"
    std::string records_lost;  // the Audit Record Loss row's details, "" without one
};
EvidenceState evidence_state(const std::vector<HealthRow>& health, const std::string& chain_head);

// "+12", "-3", "0", "new" (nothing before), "" without the scope before.
std::string change_text(std::int64_t now, std::optional<std::int64_t> before);

}  // namespace velk

namespace velk {

// The summary's tables as texts, shared by the tab and the report.
struct SummaryTable {
    std::vector<std::string> headings;
    std::vector<std::vector<std::string>> rows;
};
// "Category", "Events", "Failed", "Previous scope", "Change".
SummaryTable summary_category_table(const ScopeSummary& s);
// "Account", "Events", "Logons", "Failed logons", "Privileged commands", "Media", "Printing",
// "Outside working hours".
SummaryTable summary_people_table(const ScopeSummary& s);
// "Account", "Remote address", "Failed logons".
SummaryTable summary_failed_table(const ScopeSummary& s);

}  // namespace velk
