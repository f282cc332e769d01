#include "ingest/cups_record.h"

#include "detail_escape.h"
#include "event_ids.h"
#include "ingest/text_scan.h"

namespace velk {

double epoch_seconds(LocalDateTime local) {
    using namespace std::chrono;
    const auto t = from_local_us(local);
    return static_cast<double>(t.time_since_epoch().count()) / 1e6;
}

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
    if (!ss || i != s.size()) return std::nullopt;
    const std::chrono::year_month_day ymd{std::chrono::year{*y},
                                          std::chrono::month{static_cast<unsigned>(*mo)},
                                          std::chrono::day{static_cast<unsigned>(*d)}};
    if (!ymd.ok() || *hh > 23 || *mm > 59 || *ss > 59) return std::nullopt;
    return make_local(*y, *mo, *d, *hh, *mm, *ss);
}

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
    return CupsRecord{tok[0], tok[1], tok[2], *written, epoch_seconds(*written)};
}

EventRecord cups_event(const CupsRecord& c) {
    EventRecord r;
    r.event_id = event_ids::PRINT_JOB;
    r.timestamp = format_timestamp(c.written);
    r.timestamp_iso = format_iso_local(c.written);
    r.source = "CUPS";
    r.category = "Printing";
    std::string details = "Doc: Job ";
    append_detail_value(details, c.job);
    details += " | User: ";
    append_detail_value(details, c.user);
    details += " | Printer: ";
    append_detail_value(details, c.printer);
    details += " | Action: Printed";
    r.details = std::move(details);
    r.hash = "";
    return r;
}

}  // namespace velk
