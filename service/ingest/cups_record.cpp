// SPDX-License-Identifier: Apache-2.0
#include "ingest/cups_record.h"

#include <vector>

#include "detail_escape.h"
#include "event_ids.h"
#include "ingest/text_scan.h"

namespace velk {

// The tick count of the time_point from from_local_us is divided by 1e6, keeping any part below a
// second as a fraction.
double epoch_seconds(LocalDateTime local) {
    using namespace std::chrono;
    const auto t = from_local_us(local);
    return static_cast<double>(t.time_since_epoch().count()) / 1e6;
}

// Traced on "12/Mar/2024:10:15:30": day 12, the month from the three letters "Mar", year 2024,
// then 10, 15 and 30. The year must take exactly four digits, so "12/Mar/24:10:15:30" is absent.
std::optional<LocalDateTime> parse_cups_date(std::string_view s) {
    std::size_t i = 0;
    const auto d = scan_digits(s, i, 1, 2);
    if (!d || !scan_char(s, i, '/')) return std::nullopt;
    if (i + 3 > s.size()) return std::nullopt;
    const auto mo = month_number(s.substr(i, 3));
    i += 3;
    if (!mo || !scan_char(s, i, '/')) return std::nullopt;
    const std::size_t y0 = i;
    const auto y = scan_digits(s, i, 1, 4);
    if (!y || i - y0 != 4 || !scan_char(s, i, ':')) return std::nullopt;
    const auto hh = scan_digits(s, i, 1, 2);
    if (!hh || !scan_char(s, i, ':')) return std::nullopt;
    const auto mm = scan_digits(s, i, 1, 2);
    if (!mm || !scan_char(s, i, ':')) return std::nullopt;
    const auto ss = scan_digits(s, i, 1, 2);
    // The date must end the text; anything after the seconds, such as a zone, makes it absent, so
    // the caller passes the bare date token.
    if (!ss || i != s.size()) return std::nullopt;
    const std::chrono::year_month_day ymd{std::chrono::year{*y},
                                          std::chrono::month{static_cast<unsigned>(*mo)},
                                          std::chrono::day{static_cast<unsigned>(*d)}};
    // ymd.ok() rejects days the month lacks, such as 31/Apr or 29/Feb outside a leap year, and a
    // second of 60 is rejected as well.
    if (!ymd.ok() || *hh > 23 || *mm > 59 || *ss > 59) return std::nullopt;
    return make_local(*y, *mo, *d, *hh, *mm, *ss);
}

// Printer, user, job and date are the first four tokens; fewer tokens, or a date that does not
// parse, make the whole line absent.
std::optional<CupsRecord> parse_cups_line(std::string_view line) {
    Tokens tokens(line);
    std::string_view tok[4];
    for (auto& t : tok)
        if (!tokens.next(t)) return std::nullopt;
    std::string_view date = tok[3];
    while (!date.empty() && date.front() == '[') date.remove_prefix(1);
    while (!date.empty() && date.back() == '[') date.remove_suffix(1);
    const auto written = parse_cups_date(date);
    if (!written) return std::nullopt;
    CupsRecord r;
    r.printer = tok[0];
    r.user = tok[1];
    r.job = tok[2];
    r.written = *written;
    r.seconds = epoch_seconds(*written);

    std::vector<std::string_view> rest;
    for (std::string_view t; tokens.next(t);) rest.push_back(t);
    // The zone, when the date token did not close the bracket itself.
    if (!tok[3].empty() && tok[3].back() != ']' && !rest.empty() && rest.front().back() == ']')
        rest.erase(rest.begin());
    // With fewer than five tokens left, the line lacks the columns through the job's name, and the
    // record keeps only printer, user, job and time. The five are page, copies, billing, host and
    // name; billing (rest[2]) is never read.
    if (rest.size() < 5) return r;
    const auto value = [](std::string_view v) { return v == "-" ? std::string_view() : v; };
    r.page = value(rest[0]);
    r.copies = value(rest[1]);
    r.host = value(rest[3]);
    std::size_t last_name = rest.size() - 1;
    // Seven or more tokens are read as ending in media and sides, and the name spans rest[4] to
    // the third-last token: nine tokens give a name from rest[4] through rest[6]. With five or
    // six, the name runs to the last token.
    if (rest.size() >= 7) {
        r.media = value(rest[rest.size() - 2]);
        r.sides = value(rest[rest.size() - 1]);
        last_name = rest.size() - 3;
    }
    // The name is cut from the line between its first and last tokens, so its own spacing is kept;
    // this depends on the tokens viewing the line itself.
    const char* from = rest[4].data();
    const char* to = rest[last_name].data() + rest[last_name].size();
    r.title = value(std::string_view(from, static_cast<std::size_t>(to - from)));
    return r;
}

// Always a PRINT_JOB row from CUPS in the Printing category, its timestamps formatted from the
// local time the log wrote.
EventRecord cups_event(const CupsRecord& c) {
    EventRecord r;
    r.event_id = event_ids::PRINT_JOB;
    r.timestamp = format_timestamp(c.written);
    r.timestamp_iso = format_iso_local(c.written);
    r.source = "CUPS";
    r.category = "Printing";
    // The first four fields as every row has had them; a line that names the job adds the
    // rest after them, so rows stored before read as they did.
    std::string details = "Doc: ";
    // With no name, the job number takes its place, giving text such as "Doc: Job 42".
    if (c.title.empty()) details += "Job ";
    append_detail_value(details, c.title.empty() ? c.job : c.title);
    details += " | User: ";
    append_detail_value(details, c.user);
    details += " | Printer: ";
    append_detail_value(details, c.printer);
    details += " | Action: Printed";
    // Empty values, including those the log wrote as "-", add nothing to the details.
    const auto add = [&details](const char* key, std::string_view v) {
        if (v.empty()) return;
        details += key;
        append_detail_value(details, v);
    };
    if (!c.title.empty()) {
        add(" | Job: ", c.job);
        // On the "total" line the copies column carries the pages printed, so it is labelled Pages
        // and no page number is shown.
        if (c.page == "total") {
            add(" | Pages: ", c.copies);
        } else {
            add(" | Page: ", c.page);
            add(" | Copies: ", c.copies);
        }
        add(" | Size: ", c.media);
        add(" | Sides: ", c.sides);
        add(" | Host: ", c.host);
    }
    r.details = std::move(details);
    r.hash = "";
    return r;
}

}  // namespace velk
