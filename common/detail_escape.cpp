// SPDX-License-Identifier: Apache-2.0
#include "detail_escape.h"

#include <array>

namespace velk {

namespace {

constexpr char HEX[] = "0123456789ABCDEF";

// The bytes written as an escape wherever they stand in a value.
constexpr std::array<bool, 256> ESCAPED = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = true;
    t[0x7F] = true;
    for (unsigned char c : {'%', '|', ',', ':', '='}) t[c] = true;
    return t;
}();

bool escaped_byte(char c) { return ESCAPED[static_cast<unsigned char>(c)]; }

int upper_hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The byte of an escape the writer makes, at `at`; -1 when none begins there.
int escape_at(std::string_view s, std::size_t at) {
    if (at + 2 >= s.size()) return -1;
    const int hi = upper_hex(s[at + 1]), lo = upper_hex(s[at + 2]);
    if (hi < 0 || lo < 0) return -1;
    const int byte = hi * 16 + lo;
    return byte == ' ' || ESCAPED[static_cast<unsigned char>(byte)] ? byte : -1;
}

// Whether every "%" begins an escape: else the text was stored before values were escaped.
bool escaped_form(std::string_view s) {
    for (auto at = s.find('%'); at != std::string_view::npos; at = s.find('%', at + 1))
        if (escape_at(s, at) < 0) return false;
    return true;
}

void put_escape(std::string& out, unsigned char c) {
    out += '%';
    out += HEX[c >> 4];
    out += HEX[c & 15];
}

// `keep(byte)` tells which escapes stay as they are.
template <class Keep>
std::string decoded(std::string_view s, Keep keep) {
    if (s.find('%') == std::string_view::npos || !escaped_form(s)) return std::string(s);
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        const int byte = escape_at(s, i);
        if (keep(byte))
            out.append(s.substr(i, 3));
        else
            out += static_cast<char>(byte);
        i += 2;
    }
    return out;
}

}  // namespace

void append_detail_value(std::string& out, std::string_view value) {
    // Most values need no escape: one pass to tell, no copy of their own.
    std::size_t first = 0;
    while (first < value.size() && !escaped_byte(value[first])) ++first;
    const bool space_at_end = !value.empty() && (value.front() == ' ' || value.back() == ' ');
    if (first == value.size() && !space_at_end) {
        out.append(value);
        return;
    }
    out.reserve(out.size() + value.size() + 8);
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (escaped_byte(c) || (c == ' ' && (i == 0 || i + 1 == value.size())))
            put_escape(out, static_cast<unsigned char>(c));
        else
            out += c;
    }
}

std::string escape_detail_value(std::string_view value) {
    std::string out;
    append_detail_value(out, value);
    return out;
}

std::string unescape_detail_value(std::string_view written) {
    return decoded(written, [](int) { return false; });
}

DetailsFields unescape_detail_fields(const DetailsFields& fields) {
    DetailsFields out;
    for (const auto& [k, v] : fields)
        out.insert_or_assign(unescape_detail_value(k), unescape_detail_value(v));
    return out;
}

std::string details_display_text(std::string_view details) {
    return decoded(details, [](int byte) { return byte == '|' || byte == '\n' || byte == '\r'; });
}

}  // namespace velk
