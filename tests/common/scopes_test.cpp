// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include "velk_utils.h"

namespace velk {
namespace {

// Fixes "now" at a local wall-clock time, 14:30:05 unless told otherwise, so that every window
// computed from the clock has a known instant to work from.
FixedClock at(int y, int m, int d, int hh = 14, int mm = 30, int ss = 5) {
    return FixedClock(from_local(make_local(y, m, d, hh, mm, ss)));
}

// One row of the table: the day the clock stands on, the scope name, the two bound strings
// query_bounds must give, and the label scope_label must give.
struct ScopeCase {
    Date today;
    const char* scope;
    const char* bounds_lower;
    const char* bounds_upper;
    const char* label;
};

// Weeks run Monday to Sunday: on Wednesday 2025-03-12 the present week starts Monday 03-10 and the
// previous one spans 03-03 to 03-09. The current and present scopes end on today, and the previous
// month takes the month's real length, 28 or 29 days for February.
TEST(Scopes, WindowsBoundsAndLabels) {
    using namespace std::chrono;
    const ScopeCase cases[] = {
        // Wednesday 2025-03-12 (worked example).
        {2025y / 3 / 12, "Previous Week", "2025-03-03 00:00:00", "2025-03-09 23:59:59", "2025-03-03 to 2025-03-09"},
        {2025y / 3 / 12, "Present Week", "2025-03-10 00:00:00", "2025-03-12 23:59:59", "2025-03-10 to 2025-03-12"},
        {2025y / 3 / 12, "Current Month", "2025-03-01 00:00:00", "2025-03-12 23:59:59", "2025-03-01 to 2025-03-12"},
        {2025y / 3 / 12, "Previous Month", "2025-02-01 00:00:00", "2025-02-28 23:59:59", "2025-02-01 to 2025-02-28"},
        // Monday: present week is today alone.
        {2025y / 3 / 10, "Present Week", "2025-03-10 00:00:00", "2025-03-10 23:59:59", "2025-03-10 to 2025-03-10"},
        {2025y / 3 / 10, "Previous Week", "2025-03-03 00:00:00", "2025-03-09 23:59:59", "2025-03-03 to 2025-03-09"},
        // Sunday: present week starts six days back.
        {2025y / 3 / 16, "Present Week", "2025-03-10 00:00:00", "2025-03-16 23:59:59", "2025-03-10 to 2025-03-16"},
        // Year end.
        {2025y / 1 / 6, "Previous Week", "2024-12-30 00:00:00", "2025-01-05 23:59:59", "2024-12-30 to 2025-01-05"},
        {2025y / 1 / 6, "Previous Month", "2024-12-01 00:00:00", "2024-12-31 23:59:59", "2024-12-01 to 2024-12-31"},
        // Leap day.
        {2024y / 3 / 1, "Previous Month", "2024-02-01 00:00:00", "2024-02-29 23:59:59", "2024-02-01 to 2024-02-29"},
        {2024y / 3 / 1, "Current Month", "2024-03-01 00:00:00", "2024-03-01 23:59:59", "2024-03-01 to 2024-03-01"},
        // Custom without values and unknown names: (now, now).
        {2025y / 3 / 12, "Custom", "2025-03-12 00:00:00", "2025-03-12 23:59:59", "2025-03-12 to 2025-03-12"},
        {2025y / 3 / 12, "previous week", "2025-03-12 00:00:00", "2025-03-12 23:59:59", "2025-03-12 to 2025-03-12"},
    };
    // Each case gets its own clock at 14:30:05 on that day, so the "(now, now)" rows fall back to
    // that day.
    for (const auto& c : cases) {
        // A chrono year converts to int directly, but month and day need unsigned first because
        // they only convert that way.
        const auto clock = at(static_cast<int>(c.today.year()), static_cast<int>(unsigned(c.today.month())),
                              static_cast<int>(unsigned(c.today.day())));
        // No custom values are given, so "Custom" cannot use them. The lowercase "previous week"
        // row shows that names must match exactly; otherwise they fall back to (now, now).
        const ScopeWindow w = get_date_range(c.scope, std::nullopt, std::nullopt, clock);
        // The bounds widen a window to whole days. The Custom window (14:30:05, 14:30:05) becomes
        // 00:00:00 to 23:59:59 of the same day.
        const QueryBounds b = query_bounds(w);
        EXPECT_EQ(b.lower, c.bounds_lower) << c.scope << " on " << format_date(c.today);
        EXPECT_EQ(b.upper, c.bounds_upper) << c.scope << " on " << format_date(c.today);
        // The label shows dates only, start then end, so a one-day window reads "X to X".
        EXPECT_EQ(scope_label(w), c.label) << c.scope << " on " << format_date(c.today);
    }
}

// Ends matter at microsecond level. A closed week ends on the last microsecond of Sunday, while
// the present week ends at the clock's instant and not at the end of the day.
TEST(Scopes, ExactInstants) {
    const auto clock = at(2025, 3, 12);
    const auto prev = get_date_range("Previous Week", std::nullopt, std::nullopt, clock);
    EXPECT_EQ(format_datetime_us(prev.start), "2025-03-03 00:00:00");
    EXPECT_EQ(format_datetime_us(prev.end), "2025-03-09 23:59:59.999999");
    const auto present = get_date_range("Present Week", std::nullopt, std::nullopt, clock);
    EXPECT_EQ(format_datetime_us(present.end), "2025-03-12 14:30:05");
    // Both custom values given: returned unchanged, times included.
    const auto s = make_local(2025, 1, 2, 3, 4, 5), e = make_local(2025, 2, 3, 4, 5, 6);
    // With both custom values present, the times are kept as given and are not rounded to whole
    // days.
    const auto custom = get_date_range("Custom", s, e, clock);
    EXPECT_EQ(custom.start, s);
    EXPECT_EQ(custom.end, e);
    // Only one given: now, now.
    const auto half = get_date_range("Custom", s, std::nullopt, clock);
    // Given only one custom value, the range falls back to now for the start as well.
    EXPECT_EQ(format_datetime_us(half.start), "2025-03-12 14:30:05");
}

// scope_window takes whole dates for the custom range, and date_in_scope tests dates against the
// result with both ends inclusive.
TEST(Scopes, ConsoleCustomWindowAndInclusion) {
    using namespace std::chrono;
    const auto clock = at(2025, 3, 12);
    // The pair becomes midnight of the first date to 23:59:59 of the last. No fraction is shown,
    // unlike the .999999 end of a closed week from get_date_range.
    const auto w = scope_window("Custom", std::pair<Date, Date>{2025y / 2 / 3, 2025y / 2 / 5}, clock);
    EXPECT_EQ(format_datetime_us(w.start), "2025-02-03 00:00:00");
    EXPECT_EQ(format_datetime_us(w.end), "2025-02-05 23:59:59");
    // The custom range applies only to "Custom".
    const auto other = scope_window("Previous Month", std::pair<Date, Date>{2025y / 2 / 3, 2025y / 2 / 5}, clock);
    // Any scope other than "Custom" ignores the pair and is computed from the clock as usual.
    EXPECT_EQ(scope_label(other), "2025-02-01 to 2025-02-28");
    // The first and last dates of the range are inside it, and the days just before and after are
    // outside.
    EXPECT_TRUE(date_in_scope(2025y / 2 / 3, w));
    EXPECT_TRUE(date_in_scope(2025y / 2 / 5, w));
    EXPECT_FALSE(date_in_scope(2025y / 2 / 6, w));
    EXPECT_FALSE(date_in_scope(2025y / 2 / 2, w));
}

// format_timestamp drops sub-seconds. format_iso_local adds six fraction digits only when the
// fraction is nonzero. Years are padded to four characters and wider years are printed in full.
TEST(Timestamps, FormsAndStrictDates) {
    using namespace std::chrono;
    // The seventh argument is microseconds (500000 prints as .500000), so the 890 here are
    // dropped.
    EXPECT_EQ(format_timestamp(make_local(2025, 3, 4, 5, 6, 7, 890)), "2025-03-04 05:06:07");
    EXPECT_EQ(format_iso_local(make_local(2025, 3, 4, 5, 6, 7, 500000)), "2025-03-04T05:06:07.500000");
    EXPECT_EQ(format_iso_local(make_local(2025, 3, 4, 5, 6, 7)), "2025-03-04T05:06:07");
    EXPECT_EQ(format_iso_local(make_local(2025, 12, 31, 23, 59, 59, 1)), "2025-12-31T23:59:59.000001");
    EXPECT_EQ(format_timestamp(make_local(7, 1, 2, 0, 0, 0)), "0007-01-02 00:00:00");
    EXPECT_EQ(format_timestamp(make_local(12345, 6, 7, 8, 9, 10)), "12345-06-07 08:09:10");
    // A negative year keeps four characters in all: a sign and three digits.
    EXPECT_EQ(format_iso_local(make_local(-1, 6, 7, 8, 9, 10, 20)), "-001-06-07T08:09:10.000020");
    // Unpadded months and days are accepted. The bad list rejects surrounding spaces, days that do
    // not exist, year zero, three-digit days and non-digits.
    EXPECT_EQ(parse_date("2025-3-5"), Date(2025y / 3 / 5));
    EXPECT_EQ(parse_date("2024-02-29"), Date(2024y / 2 / 29));
    for (const char* bad : {" 2025-03-05", "2025-03-05 ", "2025-02-30", "05/03/2025", "25-03-05",
                            "2025-13-01", "2025-00-10", "0000-01-01", "2025-03-005", "2025--05", "2025-03-0x"})
        EXPECT_FALSE(parse_date(bad)) << bad;
    // Only a space may separate date and time here; the ISO 'T' form is refused.
    EXPECT_TRUE(parse_timestamp("2025-03-04 05:06:07"));
    EXPECT_FALSE(parse_timestamp("2025-03-04T05:06:07"));
    EXPECT_FALSE(parse_timestamp("garbage"));
    // Epoch seconds with fraction to local time and back.
    const auto t = make_local(2025, 6, 1, 12, 0, 0, 250000);
    // The instant is turned into epoch seconds held in a double with a .25 fraction.
    const double epoch = duration<double>(from_local(t).time_since_epoch()).count();
    // The round trip is exact: about 1.7e9 seconds uses 31 of the double's 53 bits, and .25 is a
    // power of two, so no bits are lost.
    EXPECT_EQ(local_from_epoch(epoch), t);
}

}  // namespace
}  // namespace velk
