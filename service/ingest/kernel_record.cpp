// SPDX-License-Identifier: Apache-2.0
#include "ingest/kernel_record.h"

#include "detail_escape.h"
#include "event_ids.h"
#include "ingest/cups_record.h"
#include "ingest/text_scan.h"

namespace velk {

namespace {

using namespace std::chrono;

// Advances i over a run of log-space characters and reports whether any was passed, so a caller
// can demand a separator. The day of "Mar  2 10:15:30" is padded with a second space, and both are
// taken here.
bool skip_spaces(std::string_view s, std::size_t& i) {
    const std::size_t start = i;
    while (i < s.size() && is_log_space(s[i])) ++i;
    return i > start;
}

// year_month_day::ok() rejects days the month lacks, such as April 31, or February 29 outside a
// leap year. The time fields are capped separately, so a second of 60 fails too.
std::optional<LocalDateTime> valid_local(int y, int mo, int d, int hh, int mm, int ss, int us) {
    const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)},
                             day{static_cast<unsigned>(d)}};
    if (!ymd.ok() || hh > 23 || mm > 59 || ss > 59) return std::nullopt;
    return make_local(y, mo, d, hh, mm, ss, us);
}

// offset stays empty when the text names no zone, and the caller then reads the time as local.
// offset_seconds holds the seconds part of an offset such as "+05:30:15", which minutes cannot
// carry.
struct TimeOfDay {
    int hh = 0, mm = 0, ss = 0, us = 0;
    std::optional<minutes> offset;
    seconds offset_seconds{0};
};

// "HH[:MM[:SS[.f]]]" followed by an optional "Z" or "+HH[[:]MM[[:]SS]]", filling all of `s`.
std::optional<TimeOfDay> parse_time_of_day(std::string_view s) {
    TimeOfDay t;
    std::size_t i = 0;
    auto h = scan_digits(s, i, 2, 2);
    if (!h) return std::nullopt;
    t.hh = *h;
    if (scan_char(s, i, ':')) {
        auto m = scan_digits(s, i, 2, 2);
        if (!m) return std::nullopt;
        t.mm = *m;
        if (scan_char(s, i, ':')) {
            auto sec = scan_digits(s, i, 2, 2);
            if (!sec) return std::nullopt;
            t.ss = *sec;
            if (scan_char(s, i, '.') || scan_char(s, i, ',')) {
                std::size_t n = 0;
                int us = 0;
                // Digits past the sixth are consumed but dropped, so the fraction is truncated to
                // microseconds, not rounded.
                for (; i < s.size() && is_ascii_digit(s[i]); ++i, ++n)
                    if (n < 6) us = us * 10 + (s[i] - '0');
                if (n == 0) return std::nullopt;
                // Pads a short fraction to microseconds: ".5" leaves n=1 and us=5, and five
                // multiplications by 10 give 500000.
                for (; n < 6; ++n) us *= 10;
                t.us = us;
            }
        }
    }
    // No zone text at all: offset stays empty.
    if (i == s.size()) return t;
    if (s[i] == 'Z' || s[i] == 'z') {
        // "Z" must be the last character; anything after it rejects the whole time.
        if (i + 1 != s.size()) return std::nullopt;
        t.offset = minutes{0};
        return t;
    }
    if (s[i] != '+' && s[i] != '-') return std::nullopt;
    const int sign = s[i] == '-' ? -1 : 1;
    ++i;
    auto oh = scan_digits(s, i, 2, 2);
    if (!oh) return std::nullopt;
    int om = 0, os = 0;
    // Offsets accepted: "+05", "+0530", "+05:30", "+053015" and "+05:30:15". A colon before the
    // minutes also requires one before the seconds, so "+05:3015" fails. Without the first colon,
    // a ":" before the seconds makes scan_digits fail.
    if (i < s.size()) {
        const bool colon = scan_char(s, i, ':');
        auto m = scan_digits(s, i, 2, 2);
        if (!m) return std::nullopt;
        om = *m;
        if (i < s.size()) {
            if (colon && !scan_char(s, i, ':')) return std::nullopt;
            auto sec = scan_digits(s, i, 2, 2);
            if (!sec) return std::nullopt;
            os = *sec;
        }
    }
    // The offset must fill the rest of s and stay within 23:59:59.
    if (i != s.size() || *oh > 23 || om > 59 || os > 59) return std::nullopt;
    // The sign applies to every part: "-03:30" gives -210 minutes, and its seconds, if any, are
    // negated too.
    t.offset = minutes{sign * (*oh * 60 + om)};
    t.offset_seconds = seconds{sign * os};
    return t;
}

// Renders an offset as "+HH:MM", adding ":SS" only when seconds remain. For example, 330 minutes
// plus 0 seconds is 19800 seconds, giving "+05:30". With 15 extra seconds the total is 19815,
// giving "+05:30:15". A negative total takes "-" and is formatted from its absolute value.
std::string offset_text(minutes offset, seconds extra) {
    const auto total = duration_cast<seconds>(offset) + extra;
    const long long abs = (total.count() < 0 ? -total.count() : total.count()) % 86400;
    char buf[64];
    if (abs % 60)
        std::snprintf(buf, sizeof buf, "%c%02lld:%02lld:%02lld", total.count() < 0 ? '-' : '+',
                      abs / 3600, abs / 60 % 60, abs % 60);
    else
        std::snprintf(buf, sizeof buf, "%c%02lld:%02lld", total.count() < 0 ? '-' : '+', abs / 3600,
                      abs / 60 % 60);
    return buf;
}

// Returns the text from `from` up to the next space, or to the end when there is none. `from` must
// not pass s.size(), or substr throws.
std::string_view first_token_up_to_space(std::string_view s, std::size_t from) {
    const auto sp = s.find(' ', from);
    return s.substr(from, sp == std::string_view::npos ? std::string_view::npos : sp - from);
}

}  // namespace

std::optional<LocalDateTime> parse_classic_time(std::string_view s, LocalDateTime now) {
    // Exactly 15 characters. A one-digit day therefore needs the padding space, and the hour,
    // minute and second must then be two digits each.
    if (s.size() != 15) return std::nullopt;
    const auto mo = month_number(s.substr(0, 3));
    if (!mo) return std::nullopt;
    std::size_t i = 3;
    if (!skip_spaces(s, i)) return std::nullopt;
    const auto d = scan_digits(s, i, 1, 2);
    if (!d || !skip_spaces(s, i)) return std::nullopt;
    const auto hh = scan_digits(s, i, 1, 2);
    if (!hh || !scan_char(s, i, ':')) return std::nullopt;
    const auto mm = scan_digits(s, i, 1, 2);
    if (!mm || !scan_char(s, i, ':')) return std::nullopt;
    const auto ss = scan_digits(s, i, 1, 2);
    if (!ss || i != s.size()) return std::nullopt;
    // The line carries no year. The current year is tried first, then the previous one, and the
    // first valid date no later than now plus 24 hours wins. At a quarter past midnight on January
    // 1, "Dec 31 23:59:59" is nearly a year ahead in the current year, so it falls to the previous
    // year. "Feb 29" outside a leap year also falls back, and fails when the previous year has no
    // such day either.
    const int this_year = static_cast<int>(date_of(now).year());
    const auto limit = now + hours{24};
    for (int y : {this_year, this_year - 1}) {
        const auto t = valid_local(y, *mo, *d, *hh, *mm, *ss, 0);
        if (t && *t <= limit) return t;
    }
    return std::nullopt;
}

std::optional<KernelTime> parse_iso_time(std::string_view line) {
    // Cheap test of the dash positions before any scanning, so most classic lines fail at once.
    if (line.size() < 8 || line[4] != '-' || line[7] != '-') return std::nullopt;
    const std::string_view text = first_token_up_to_space(line, 0);
    std::size_t i = 0;
    const auto y = scan_digits(text, i, 4, 4);
    if (!y || !scan_char(text, i, '-')) return std::nullopt;
    const auto mo = scan_digits(text, i, 2, 2);
    if (!mo || !scan_char(text, i, '-')) return std::nullopt;
    const auto d = scan_digits(text, i, 2, 2);
    if (!d) return std::nullopt;
    TimeOfDay tod;
    std::size_t text_end = text.size();
    // A "T" or "t" joins the time directly to the date within the first token.
    if (i < text.size()) {
        if (text[i] != 'T' && text[i] != 't') return std::nullopt;
        auto t = parse_time_of_day(text.substr(i + 1));
        if (!t) return std::nullopt;
        tod = *t;
    } else if (text.size() < line.size()) {
        // "2024-03-12 10:15:30 host ...": the time after the space belongs to the date;
        // read as midnight, every later line of that day would fall on the bookmark.
        const std::string_view next = first_token_up_to_space(line, text.size() + 1);
        // The next word counts as the time only if it parses and holds a ":". A bare two-digit
        // word after a date-only token is therefore not taken as an hour.
        if (auto t = parse_time_of_day(next); t && next.find(':') != std::string_view::npos) {
            tod = *t;
            text_end = text.size() + 1 + next.size();
        }
    }
    // The date and time are checked together, so a bad day of the month or hour rejects the line.
    const auto written = valid_local(*y, *mo, *d, tod.hh, tod.mm, tod.ss, tod.us);
    if (!written) return std::nullopt;
    KernelTime k;
    k.written = *written;
    k.text_end = text_end;
    // iso keeps the wall-clock text as written; the offset text is appended below when one was
    // given.
    k.iso = format_iso_local(*written);
    if (tod.offset) {
        // The written wall-clock time at that offset, as an instant.
        const auto utc =
            sys_time<microseconds>(written->time_since_epoch()) - *tod.offset - tod.offset_seconds;
        k.seconds = static_cast<double>(utc.time_since_epoch().count()) / 1e6;
        k.iso += offset_text(*tod.offset, tod.offset_seconds);
    } else {
        // With no offset, the written time is converted as local time through epoch_seconds.
        k.seconds = epoch_seconds(*written);
    }
    return k;
}

std::optional<KernelTime> kernel_record_time(std::string_view line, LocalDateTime now) {
    // The classic form is tried only when 15 bytes are present. On a match, text_end is 15 and
    // classic is set, which kernel_message relies on.
    if (line.size() >= 15) {
        if (auto t = parse_classic_time(line.substr(0, 15), now)) {
            KernelTime k;
            k.written = *t;
            k.iso = format_iso_local(*t);
            k.seconds = epoch_seconds(*t);
            k.text_end = 15;
            k.classic = true;
            return k;
        }
    }
    return parse_iso_time(line);
}

std::string_view kernel_message(std::string_view line, const KernelTime& time) {
    std::size_t start;
    if (time.classic) {
        // Classic form: the 15 timestamp characters and the space after them are counted as code
        // points, not bytes.
        start = code_point_offset(line, 16);
    } else {
        start = time.text_end;
        if (start < line.size() && line[start] == ' ') ++start;
    }
    // std::min keeps substr from throwing when the line ends inside the expected prefix.
    return trim_log_space(line.substr(std::min(start, line.size())));
}

namespace {

// First "[word]" where word is one or more letters, digits or underscores.
std::optional<std::string_view> bracketed_word(std::string_view m) {
    // Tries each "[" in turn. In "[ 1.2] [sdb]" the first one fails, because a space follows it,
    // and the second gives "sdb". At least one word character must come before the closing
    // bracket.
    for (std::size_t at = m.find('['); at != std::string_view::npos; at = m.find('[', at + 1)) {
        std::size_t j = at + 1;
        while (j < m.size() && is_word_char(m[j])) ++j;
        if (j > at + 1 && j < m.size() && m[j] == ']') return m.substr(at + 1, j - at - 1);
    }
    return std::nullopt;
}

// First "sr" followed by digits.
std::optional<std::string_view> optical_name(std::string_view m) {
    // Tries each "sr" in turn and takes the first one followed by at least one digit, such as
    // "sr0".
    for (std::size_t at = m.find("sr"); at != std::string_view::npos; at = m.find("sr", at + 1)) {
        std::size_t j = at + 2;
        while (j < m.size() && is_ascii_digit(m[j])) ++j;
        if (j > at + 2) return m.substr(at, j - at);
    }
    return std::nullopt;
}

// At the first "usb " followed by a run of non-space characters holding a ":" after at least
// one character: that run up to its last ":".
std::optional<std::string_view> usb_port(std::string_view m) {
    // For "usb 1-1.2: USB disconnect", the run is "1-1.2:" and its last ":" is at index 5, giving
    // "1-1.2". colon > 0 rejects a run that begins with ":".
    for (std::size_t at = m.find("usb "); at != std::string_view::npos;
         at = m.find("usb ", at + 1)) {
        const std::size_t b = at + 4;
        std::size_t e = b;
        while (e < m.size() && !is_log_space(m[e])) ++e;
        const std::string_view run = m.substr(b, e - b);
        const auto colon = run.rfind(':');
        if (colon != std::string_view::npos && colon > 0) return run.substr(0, colon);
    }
    return std::nullopt;
}

bool contains(std::string_view s, std::string_view part) {
    return s.find(part) != std::string_view::npos;
}

}  // namespace

std::optional<DeviceEvent> device_event(std::string_view message) {
    // The rules are tested in this order and the first match wins. Every detail text ends with the
    // escaped whole message.
    const std::string raw = escape_detail_value(message);
    if (contains(message, "usb-storage") && contains(message, "USB Mass Storage device detected")) {
        std::string instance = "Unknown";
        Tokens tokens(message);
        std::string_view tok;
        // Only the first token that does not hold "usb-storage" is looked at. If it holds a ":",
        // its outer colons are stripped and it becomes the instance, as "1-1:1.0:" becomes
        // "1-1:1.0". Otherwise the instance stays "Unknown".
        while (tokens.next(tok)) {
            if (contains(tok, "usb-storage")) continue;
            if (contains(tok, ":")) {
                while (!tok.empty() && tok.front() == ':') tok.remove_prefix(1);
                while (!tok.empty() && tok.back() == ':') tok.remove_suffix(1);
                instance = escape_detail_value(tok);
            }
            break;
        }
        return DeviceEvent{event_ids::DEVICE_CONNECTED,
                           "Device: USB Mass Storage | InstanceID: " + instance + " | Raw: " + raw};
    }
    if (contains(message, "Attached SCSI removable disk")) {
        const std::string instance =
            escape_detail_value(bracketed_word(message).value_or("Unknown"));
        return DeviceEvent{event_ids::DEVICE_CONNECTED, "Device: Removable Disk (" + instance +
                                                            ") | InstanceID: " + instance +
                                                            " | Raw: " + raw};
    }
    // Both letter cases of "scsi" are accepted for optical drives.
    if (contains(message, "Attached scsi CD-ROM") || contains(message, "Attached SCSI CD-ROM")) {
        const std::string instance = escape_detail_value(optical_name(message).value_or("Unknown"));
        return DeviceEvent{event_ids::DEVICE_CONNECTED,
                           "Device: Optical Drive (CDROM/DVD) (" + instance +
                               ") | InstanceID: " + instance + " | Raw: " + raw};
    }
    if (contains(message, "USB disconnect")) {
        const std::string instance = escape_detail_value(usb_port(message).value_or("Unknown"));
        return DeviceEvent{event_ids::DEVICE_DISCONNECTED,
                           "Device: USB Device | InstanceID: " + instance +
                               " | Action: Disconnected | Raw: " + raw};
    }
    return std::nullopt;
}

EventRecord kernel_event(const KernelTime& time, DeviceEvent device) {
    EventRecord r;
    r.event_id = std::move(device.event_id);
    // timestamp comes from the written local time; timestamp_iso keeps any offset text.
    r.timestamp = format_timestamp(time.written);
    r.timestamp_iso = time.iso;
    // Source and category are fixed for every device event, whichever kernel log it came from.
    r.source = "Kernel";
    r.category = "USB/Driver";
    r.details = std::move(device.details);
    r.hash = "";
    return r;
}

}  // namespace velk
