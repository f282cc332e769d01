// SPDX-License-Identifier: Apache-2.0
// Clock, local date-times, the audit scopes and the timestamp texts shared by both programs.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace velk {

// Local wall-clock time with microseconds; time zones play no part.
using LocalDateTime = std::chrono::local_time<std::chrono::microseconds>;
using Date = std::chrono::year_month_day;

// The clock, injected so that scopes, rotation dates and health rows are testable.
class Clock {
public:
    virtual ~Clock() = default;
    virtual std::chrono::system_clock::time_point now() const = 0;
};
const Clock& system_clock();

// A clock that stays where it is set (tests, benchmarks).
class FixedClock : public Clock {
public:
    explicit FixedClock(std::chrono::system_clock::time_point t) : t_(t) {}
    std::chrono::system_clock::time_point now() const override { return t_; }
    void set(std::chrono::system_clock::time_point t) { t_ = t; }
    void advance(std::chrono::microseconds d) { t_ += d; }

private:
    std::chrono::system_clock::time_point t_;
};

// System time to local wall-clock time (the process's time zone).
LocalDateTime to_local(std::chrono::system_clock::time_point t);
// The same for an instant in microseconds, which spans every four-digit year (a system_clock
// time point holds only the years 1678 to 2262).
LocalDateTime to_local(std::chrono::sys_time<std::chrono::microseconds> t);
// Local wall-clock time to system time (mktime's reading of DST).
std::chrono::system_clock::time_point from_local(LocalDateTime t);
// The same in microseconds, for any four-digit year.
std::chrono::sys_time<std::chrono::microseconds> from_local_us(LocalDateTime t);
LocalDateTime local_now(const Clock& clock = system_clock());
// Local time of an epoch instant given in seconds with fraction (held within four-digit years).
LocalDateTime local_from_epoch(double seconds);

LocalDateTime make_local(int y, int m, int d, int hh = 0, int mm = 0, int ss = 0, int us = 0);
Date date_of(LocalDateTime t);
LocalDateTime start_of_day(Date d);
LocalDateTime end_of_day(Date d);  // 23:59:59.999999

// "YYYY-MM-DD HH:MM:SS", the store's timestamp form (fraction dropped).
std::string format_timestamp(LocalDateTime t);
// "YYYY-MM-DDTHH:MM:SS" with the fraction when not zero, the Linux timestamp_iso form.
std::string format_iso_local(LocalDateTime t);
// "YYYY-MM-DD HH:MM:SS" plus ".ffffff" only when the microseconds are not zero.
std::string format_datetime_us(LocalDateTime t);
// "%Y-%m-%d".
std::string format_date(Date d);
// Strict "%Y-%m-%d" reading: digits only, month and day of one or two digits, a real date.
std::optional<Date> parse_date(std::string_view text);
// Reads "YYYY-MM-DD HH:MM:SS" exactly; anything else is absent.
std::optional<LocalDateTime> parse_timestamp(std::string_view text);

// Scope names, in the selector's order.
inline constexpr const char* SCOPE_PREVIOUS_WEEK = "Previous Week";
inline constexpr const char* SCOPE_PRESENT_WEEK = "Present Week";
inline constexpr const char* SCOPE_CURRENT_MONTH = "Current Month";
inline constexpr const char* SCOPE_PREVIOUS_MONTH = "Previous Month";
inline constexpr const char* SCOPE_CUSTOM = "Custom";

struct ScopeWindow {
    LocalDateTime start;
    LocalDateTime end;
};

// The scope name to its window at the clock's "now".
ScopeWindow get_date_range(std::string_view scope_type,
                           std::optional<LocalDateTime> custom_start = std::nullopt,
                           std::optional<LocalDateTime> custom_end = std::nullopt,
                           const Clock& clock = system_clock());

// The console's window of the selected scope: for "Custom" the dialog's range
// (start date at 00:00:00, end date at 23:59:59) replaces the computed pair.
ScopeWindow scope_window(std::string_view scope_type,
                         std::optional<std::pair<Date, Date>> custom_range,
                         const Clock& clock = system_clock());

// The two texts that bound `timestamp` in a query, both included (BETWEEN).
struct QueryBounds {
    std::string lower;  // "%Y-%m-%d 00:00:00" of the start's date
    std::string upper;  // "%Y-%m-%d 23:59:59" of the end's date
};
QueryBounds query_bounds(const ScopeWindow& w);

// "2025-03-03 to 2025-03-09".
std::string scope_label(const ScopeWindow& w);

// Whether a date lies within the window's dates, both included.
bool date_in_scope(Date d, const ScopeWindow& w);

}  // namespace velk
