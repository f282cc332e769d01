// SPDX-License-Identifier: Apache-2.0
#include "velk_utils.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "platform/system.h"

namespace velk {

using namespace std::chrono;

namespace {
class SystemClock : public Clock {
  public:
    system_clock::time_point now() const override { return system_clock::now(); }
};

// An empty text is refused, so an empty field never reads as the number zero.
bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Expects text that all_digits accepted; the callers pass at most four digits, so the int cannot
// overflow.
int to_int(std::string_view s) {
    int v = 0;
    for (char c : s) v = v * 10 + (c - '0');
    return v;
}
}  // namespace

// A function-local static: built on the first call, and the same object is returned by every later
// call.
const Clock& system_clock() {
    static const SystemClock clock;
    return clock;
}

LocalDateTime to_local(system_clock::time_point t) {
    return to_local(time_point_cast<microseconds>(t));
}

// Whole seconds are taken with floor, so the fraction is never negative: an instant of -1,500,000
// µs gives secs of -2 s and frac of 500,000 µs.
LocalDateTime to_local(sys_time<microseconds> us) {
    auto secs = floor<seconds>(us);
    const auto frac = us - secs;
    // Not through system_clock::to_time_t: its nanoseconds overflow outside 1678-2262.
    std::time_t tt = static_cast<std::time_t>(secs.time_since_epoch().count());
    const std::tm tm = local_calendar_time(tt);
    return make_local(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                      tm.tm_sec, static_cast<int>(frac.count()));
}

system_clock::time_point from_local(LocalDateTime t) { return from_local_us(t); }

// The calendar fields go to time_of_local_calendar, which works in whole seconds; the subseconds
// are added back afterwards so the microseconds survive the round trip.
sys_time<microseconds> from_local_us(LocalDateTime t) {
    const auto day = floor<days>(t);
    const year_month_day ymd{day};
    const hh_mm_ss tod{floor<microseconds>(t - day)};
    std::tm tm{};
    tm.tm_year = static_cast<int>(ymd.year()) - 1900;
    tm.tm_mon = static_cast<int>(static_cast<unsigned>(ymd.month())) - 1;
    tm.tm_mday = static_cast<int>(static_cast<unsigned>(ymd.day()));
    tm.tm_hour = static_cast<int>(tod.hours().count());
    tm.tm_min = static_cast<int>(tod.minutes().count());
    tm.tm_sec = static_cast<int>(tod.seconds().count());
    const std::time_t tt = time_of_local_calendar(tm);
    return sys_time<microseconds>(seconds(tt)) + tod.subseconds();
}

LocalDateTime local_now(const Clock& clock) { return to_local(clock.now()); }

// A NaN is read as the epoch itself.
LocalDateTime local_from_epoch(double secs) {
    // Beyond any four-digit year in any zone, and short of overflowing the conversions.
    constexpr double FAR = 5e11;
    secs = std::isnan(secs) ? 0.0 : std::clamp(secs, -FAR, FAR);
    // The clamp keeps secs * 1e6 within ±5e17, well inside a long long (about 9.2e18).
    const auto us = microseconds(static_cast<long long>(std::llround(secs * 1e6)));
    // The stored form holds four-digit years: an instant beyond them (only a forged or broken
    // record has one) is taken as their first or last moment.
    static const LocalDateTime first = make_local(1, 1, 1);
    static const LocalDateTime last = make_local(9999, 12, 31, 23, 59, 59, 999999);
    return std::clamp(to_local(sys_time<microseconds>(us)), first, last);
}

// The fields are not checked; time parts are added as durations, so they carry over: hh = 25 gives
// 01:00 of the next day.
LocalDateTime make_local(int y, int m, int d, int hh, int mm, int ss, int us) {
    const local_days date{year{y} / month{static_cast<unsigned>(m)} /
                          day{static_cast<unsigned>(d)}};
    return LocalDateTime{date} + hours{hh} + minutes{mm} + seconds{ss} + microseconds{us};
}

// floor, not truncation, so a time before the epoch still lands on its own day.
Date date_of(LocalDateTime t) { return Date{floor<days>(t)}; }

LocalDateTime start_of_day(Date d) { return LocalDateTime{local_days{d}}; }

LocalDateTime end_of_day(Date d) {
    return LocalDateTime{local_days{d}} + hours{23} + minutes{59} + seconds{59} +
           microseconds{999999};
}

namespace {
struct Parts {
    int y, mo, d, h, mi, s, us;
};
// t - day is never negative because day is floored, so every field comes out as a plain
// non-negative count.
Parts split(LocalDateTime t) {
    const auto day = floor<days>(t);
    const year_month_day ymd{day};
    const hh_mm_ss tod{t - day};
    return {static_cast<int>(ymd.year()),
            static_cast<int>(static_cast<unsigned>(ymd.month())),
            static_cast<int>(static_cast<unsigned>(ymd.day())),
            static_cast<int>(tod.hours().count()),
            static_cast<int>(tod.minutes().count()),
            static_cast<int>(tod.seconds().count()),
            static_cast<int>(tod.subseconds().count())};
}
}  // namespace

namespace {
// Every stored event carries both texts of its time: written digit by digit, since the
// formatted print costs more than the rest of a record's parsing. Years outside 0..9999 go
// through the print, which writes them as the fast form would not.
void put_digits(char* at, int value, int width) {
    // Writes exactly `width` digits from the right: leading zeros are kept and higher digits
    // dropped, so 7 at width 2 gives "07". The value must not be negative.
    for (int i = width - 1; i >= 0; --i, value /= 10) at[i] = static_cast<char>('0' + value % 10);
}

// "YYYY-MM-DD?HH:MM:SS" with `sep` between date and time.
std::string date_and_time(const Parts& p, char sep) {
    // put_digits cannot write a sign or a fifth digit, so such years go through snprintf instead.
    if (p.y < 0 || p.y > 9999) {
        char buf[40];
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d%c%02d:%02d:%02d", p.y, p.mo, p.d, sep, p.h,
                      p.mi, p.s);
        return buf;
    }
    // Filled with '-' so the date separators at offsets 4 and 7 are already in place.
    std::string out(19, '-');
    put_digits(&out[0], p.y, 4);
    put_digits(&out[5], p.mo, 2);
    put_digits(&out[8], p.d, 2);
    out[10] = sep;
    put_digits(&out[11], p.h, 2);
    out[13] = ':';
    put_digits(&out[14], p.mi, 2);
    out[16] = ':';
    put_digits(&out[17], p.s, 2);
    return out;
}
}  // namespace

std::string format_timestamp(LocalDateTime t) { return date_and_time(split(t), ' '); }

std::string format_iso_local(LocalDateTime t) {
    const Parts p = split(t);
    std::string out = date_and_time(p, 'T');
    // The fraction is always six digits when present: 1500 µs gives ".001500".
    if (p.us != 0) {
        char frac[7];
        put_digits(frac, p.us, 6);
        out += '.';
        out.append(frac, 6);
    }
    return out;
}

std::string format_datetime_us(LocalDateTime t) {
    const Parts p = split(t);
    std::string s = format_timestamp(t);
    if (p.us != 0) {
        char buf[16];
        std::snprintf(buf, sizeof buf, ".%06d", p.us);
        s += buf;
    }
    return s;
}

// %04d pads the year, so year 5 prints as "0005".
std::string format_date(Date d) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(d.year()),
                  static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
    return buf;
}

// The day is everything after the second hyphen, so "2025-03-04-1" fails the digit check. Month
// and day may have one or two digits: "2025-3-4" is accepted.
std::optional<Date> parse_date(std::string_view text) {
    const auto first = text.find('-');
    if (first == std::string_view::npos) return std::nullopt;
    const auto second = text.find('-', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    const auto y = text.substr(0, first);
    const auto m = text.substr(first + 1, second - first - 1);
    const auto d = text.substr(second + 1);
    if (y.size() != 4 || !all_digits(y)) return std::nullopt;
    if (m.empty() || m.size() > 2 || !all_digits(m)) return std::nullopt;
    if (d.empty() || d.size() > 2 || !all_digits(d)) return std::nullopt;
    const Date date{year{to_int(y)}, month{static_cast<unsigned>(to_int(m))},
                    day{static_cast<unsigned>(to_int(d))}};
    // Year 0 is no calendar year: dates begin at 0001-01-01.
    if (!date.ok() || date.year() < year{1}) return std::nullopt;
    return date;
}

// The layout is checked before any digit. A field that is not all digits becomes -1 and fails the
// range test below; a month above 12 or a day past the month's end fails date.ok().
std::optional<LocalDateTime> parse_timestamp(std::string_view s) {
    if (s.size() != 19 || s[4] != '-' || s[7] != '-' || s[10] != ' ' || s[13] != ':' ||
        s[16] != ':')
        return std::nullopt;
    const auto num = [&](std::size_t pos, std::size_t len) -> int {
        const auto part = s.substr(pos, len);
        return all_digits(part) ? to_int(part) : -1;
    };
    const int y = num(0, 4), mo = num(5, 2), d = num(8, 2), h = num(11, 2), mi = num(14, 2),
              sec = num(17, 2);
    if (y < 0 || mo < 1 || d < 1 || h < 0 || h > 23 || mi < 0 || mi > 59 || sec < 0 || sec > 61)
        return std::nullopt;
    const Date date{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    if (!date.ok()) return std::nullopt;
    return start_of_day(date) + hours{h} + minutes{mi} + seconds{sec};
}

ScopeWindow get_date_range(std::string_view scope_type, std::optional<LocalDateTime> custom_start,
                           std::optional<LocalDateTime> custom_end, const Clock& clock) {
    const LocalDateTime now = local_now(clock);
    const local_days today = floor<days>(now);
    // Monday = 0 .. Sunday = 6.
    const int wd = static_cast<int>(std::chrono::weekday{today}.iso_encoding()) - 1;
    const Date ymd{today};

    if (scope_type == SCOPE_PREVIOUS_WEEK) {
        // Nine days back from a Wednesday (wd 2 + 7) is the Monday of the week before.
        const local_days monday = today - days{wd + 7};
        return {LocalDateTime{monday}, end_of_day(Date{monday + days{6}})};
    }
    if (scope_type == SCOPE_PRESENT_WEEK) {
        return {LocalDateTime{today - days{wd}}, now};
    }
    if (scope_type == SCOPE_CURRENT_MONTH) {
        return {start_of_day(ymd.year() / ymd.month() / 1), now};
    }
    if (scope_type == SCOPE_PREVIOUS_MONTH) {
        // The day before the first of this month is the last day of the previous month, so January
        // gives December of the year before.
        const local_days first_of_this{ymd.year() / ymd.month() / 1};
        const Date last_of_prev{first_of_this - days{1}};
        return {start_of_day(last_of_prev.year() / last_of_prev.month() / 1),
                end_of_day(last_of_prev)};
    }
    // Custom needs both bounds. Without them, or for an unknown scope name, the window falls
    // through to the empty {now, now}.
    if (scope_type == SCOPE_CUSTOM && custom_start && custom_end) {
        return {*custom_start, *custom_end};
    }
    return {now, now};
}

ScopeWindow scope_window(std::string_view scope_type,
                         std::optional<std::pair<Date, Date>> custom_range, const Clock& clock) {
    // The computed window serves every scope except a custom one that has a range.
    ScopeWindow w = get_date_range(scope_type, std::nullopt, std::nullopt, clock);
    if (scope_type == SCOPE_CUSTOM && custom_range) {
        w.start = start_of_day(custom_range->first);
        // Ends at 23:59:59 without microseconds, unlike end_of_day.
        w.end = start_of_day(custom_range->second) + hours{23} + minutes{59} + seconds{59};
    }
    return w;
}

QueryBounds query_bounds(const ScopeWindow& w) {
    // The bounds cover whole days whatever the window's times are. Fixed-width four-digit text
    // orders the same way as time.
    return {format_date(date_of(w.start)) + " 00:00:00", format_date(date_of(w.end)) + " 23:59:59"};
}

std::string scope_label(const ScopeWindow& w) {
    return format_date(date_of(w.start)) + " to " + format_date(date_of(w.end));
}

// Only the dates are compared; the times of the window's ends play no part.
bool date_in_scope(Date d, const ScopeWindow& w) {
    return local_days{date_of(w.start)} <= local_days{d} &&
           local_days{d} <= local_days{date_of(w.end)};
}

}  // namespace velk
