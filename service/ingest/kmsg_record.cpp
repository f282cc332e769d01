// SPDX-License-Identifier: Apache-2.0
#include "ingest/kmsg_record.h"

#include <time.h>

#include <charconv>
#include <cmath>

#include "ingest/text_scan.h"

namespace velk {

namespace {

// Parses a leading number and, only on success, advances s past its digits. No digits, or a value
// out of T's range, returns false with s unchanged.
template <class T>
bool read_number(std::string_view& s, T& out) {
    const auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    if (r.ec != std::errc() || r.ptr == s.data()) return false;
    s.remove_prefix(static_cast<std::size_t>(r.ptr - s.data()));
    return true;
}

// -1 marks a non-hex character; unescape then keeps the sequence as written.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The kernel writes unprintable bytes (and the backslash itself) as "\xNN".
std::string unescape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // i + 3 < s.size() guarantees two more characters after "\x". Hex digits 1 and 11 give one
        // byte of value 27. A sequence with a non-hex digit is copied unchanged.
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x') {
            const int hi = hex_value(s[i + 2]), lo = hex_value(s[i + 3]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 3;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

}  // namespace

std::optional<std::uint64_t> kmsg_sequence(std::string_view line) {
    // The second comma-separated field: "6,1234,567890,-;msg" gives 1234. An empty priority field
    // (comma at 0) is rejected.
    const auto comma = line.find(',');
    if (comma == std::string_view::npos || comma == 0) return std::nullopt;
    std::string_view rest = line.substr(comma + 1);
    std::uint64_t seq = 0;
    if (!read_number(rest, seq) || rest.empty() || rest.front() != ',') return std::nullopt;
    return seq;
}

std::optional<KmsgRecord> parse_kmsg_record(std::string_view line) {
    const auto semi = line.find(';');
    if (semi == std::string_view::npos) return std::nullopt;
    std::string_view head = line.substr(0, semi);
    KmsgRecord r;
    unsigned pri = 0;
    // Fields are read in order: priority, sequence, then microseconds. Each must be followed by a
    // comma, and the last may also end the head.
    if (!read_number(head, pri) || head.empty() || head.front() != ',') return std::nullopt;
    head.remove_prefix(1);
    if (!read_number(head, r.sequence) || head.empty() || head.front() != ',') return std::nullopt;
    head.remove_prefix(1);
    if (!read_number(head, r.usec)) return std::nullopt;
    // Flags and any later fields follow; they do not matter here.
    if (!head.empty() && head.front() != ',') return std::nullopt;
    // For example, priority 6 gives facility 0, level 6, and priority 14 gives facility 1, level
    // 6.
    r.facility = static_cast<int>(pri >> 3);
    r.level = static_cast<int>(pri & 7);
    std::string text = unescape(line.substr(semi + 1));
    // Decoded escapes may yield any byte, so the text is repaired when it is not valid UTF-8.
    r.message = is_valid_utf8(text) ? std::move(text) : repair_utf8(text);
    return r;
}

KernelTime kmsg_time(std::uint64_t usec, double boot_time) {
    KernelTime k;
    // Whole microseconds, so that the text and the bookmark agree on the moment.
    const double seconds = boot_time + static_cast<double>(usec) / 1e6;
    // Rounds to whole microseconds, because the fractional boot time leaves the sum inexact.
    k.seconds = std::round(seconds * 1e6) / 1e6;
    k.written = local_from_epoch(k.seconds);
    k.iso = format_iso_local(k.written);
    return k;
}

double kernel_log_boot_time() {
    timespec real{}, mono{};
    ::clock_gettime(CLOCK_REALTIME, &real);
    ::clock_gettime(CLOCK_MONOTONIC, &mono);
    // The nanosecond difference may be negative and is simply added. For example, real 100.2 s and
    // monotonic 40.7 s give 60 - 0.5 = 59.5.
    return static_cast<double>(real.tv_sec - mono.tv_sec) +
           static_cast<double>(real.tv_nsec - mono.tv_nsec) / 1e9;
}

}  // namespace velk
