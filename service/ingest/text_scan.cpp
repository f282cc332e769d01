// SPDX-License-Identifier: Apache-2.0
#include "ingest/text_scan.h"

#include <array>
#include <bit>
#include <cstring>

namespace velk {

namespace {
// is_log_space as a table: the tokenizer runs over every byte of every audit line.
constexpr auto LOG_SPACE = [] {
    // Filled at compile time for all 256 byte values, since is_log_space is constexpr. space_at
    // indexes it through unsigned char, so bytes above 0x7F land at 128..255 rather than at a
    // negative index.
    std::array<bool, 256> t{};
    for (int c = 0; c < 256; ++c) t[c] = is_log_space(static_cast<char>(c));
    return t;
}();
// The caller keeps i below s.size(); no bounds check is made here.
bool space_at(std::string_view s, std::size_t i) {
    return LOG_SPACE[static_cast<unsigned char>(s[i])];
}
}  // namespace

// Skips a run of log space, then ends the token at the next log space. pos_ is left on that space,
// so the following call starts by skipping it. Once only space is left, pos_ rests at the end and
// every later call returns false.
bool Tokens::next(std::string_view& token) {
    const std::size_t n = text_.size();
    std::size_t i = pos_;
    while (i < n && space_at(text_, i)) ++i;
    if (i >= n) {
        pos_ = i;
        return false;
    }
    const std::size_t start = i;
    // Eight bytes at a time to the next byte below '!': every log space is one, and few
    // others are. The lowest flagged byte is always a true one (a borrow only runs upwards).
    const char* p = text_.data();
    // Only on little-endian machines, because countr_zero must find the flag of the byte lowest in
    // memory. Each flag is bit 7 of its byte, so countr_zero >> 3 is the byte index: a space at
    // the third byte sets bit 23, and 23 >> 3 = 2. Bytes 0x80 and above are never flagged, since
    // ~w clears their bit 7.
    while (std::endian::native == std::endian::little && i + 8 <= n) {
        std::uint64_t w;
        std::memcpy(&w, p + i, 8);
        const std::uint64_t low = (w - 0x2121212121212121ull) & ~w & 0x8080808080808080ull;
        if (low == 0) {
            i += 8;
            continue;
        }
        const std::size_t k = i + static_cast<std::size_t>(std::countr_zero(low) >> 3);
        // A flagged byte below '!' that is not log space, such as 0x01, belongs to the token. The
        // scan resumes after it with a fresh eight-byte read.
        if (space_at(text_, k)) {
            pos_ = k;
            token = text_.substr(start, k - start);
            return true;
        }
        i = k + 1;
    }
    while (i < n && !space_at(text_, i)) ++i;
    pos_ = i;
    token = text_.substr(start, i - start);
    return true;
}

// Returns a view into s, which is empty when s is all log space.
std::string_view trim_log_space(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && is_log_space(s[b])) ++b;
    while (e > b && is_log_space(s[e - 1])) --e;
    return s.substr(b, e - b);
}

namespace {

// Length of the well-formed sequence starting at s[i], or 0 with `bad` set to the length of
// its maximal ill-formed prefix (at least 1), as the Unicode standard recommends.
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::size_t& bad) {
    // Any byte that is neither ASCII nor a valid lead byte (0x80-0xC1, 0xF5-0xFF) returns 0 with
    // bad = 1. Only the first continuation byte has a narrowed range, which rejects overlong forms
    // after 0xE0 and 0xF0 and code points above U+10FFFF after 0xF4.
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = at(i);
    bad = 1;
    if (c < 0x80) return 1;
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    // bad grows with each accepted continuation byte, so a sequence cut short counts as one
    // ill-formed part: E2 82 followed by 'a' fails at the third byte with bad = 2.
    for (std::size_t k = 1; k < len; ++k) {
        if (i + k >= s.size()) return 0;
        const unsigned char t = at(i + k);
        const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        if (t < l || t > h) return 0;
        bad = k + 1;
    }
    return len;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        // Eight ASCII bytes at a time: the common case of every log here.
        while (i + 8 <= n) {
            std::uint64_t w;
            __builtin_memcpy(&w, s.data() + i, 8);
            // Any byte with its top bit set stops the fast path; the bytes of that word are then
            // checked one at a time below.
            if (w & 0x8080808080808080ull) break;
            i += 8;
        }
        if (i >= n) break;
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        std::size_t bad;
        const std::size_t len = utf8_sequence(s, i, bad);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

// The 16 spare bytes cover a few replacements, each of which may write three bytes where it
// consumed one.
std::string repair_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 16);
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t bad;
        const std::size_t len = utf8_sequence(s, i, bad);
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            // bad is at least 1, so the loop always advances: the bytes a, C0, b become a, U+FFFD,
            // b.
            i += bad;
        } else {
            out.append(s.substr(i, len));
            i += len;
        }
    }
    return out;
}

// Counts the bytes that are not continuation bytes (10xxxxxx), so C3 A9 is one code point.
// Ill-formed text is counted the same way, byte by byte.
std::size_t count_code_points(std::string_view s) {
    std::size_t n = 0;
    for (char c : s)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

// Walks the non-continuation bytes the same way: for 61 C3 A9 62 and n = 2 it returns 3, the
// offset of 62.
std::size_t code_point_offset(std::string_view s, std::size_t n) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            if (seen == n) return i;
            ++seen;
        }
    }
    return s.size();
}

// Only ASCII letters are folded; any length other than three is no month.
std::optional<int> month_number(std::string_view m) {
    static constexpr std::array<const char*, 12> names = {"jan", "feb", "mar", "apr", "may", "jun",
                                                          "jul", "aug", "sep", "oct", "nov", "dec"};
    if (m.size() != 3) return std::nullopt;
    char low[3];
    for (int i = 0; i < 3; ++i) {
        const char c = m[i];
        low[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    for (std::size_t k = 0; k < names.size(); ++k)
        if (low[0] == names[k][0] && low[1] == names[k][1] && low[2] == names[k][2])
            return static_cast<int>(k + 1);
    return std::nullopt;
}

// Multiplying by the 64-bit FNV prime wraps modulo 2^64. Passing one result as the seed of the
// next call gives the same hash as one call over the joined bytes, so a file can be hashed in
// pieces.
std::uint64_t fnv1a(std::string_view bytes, std::uint64_t h) {
    for (char c : bytes) {
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ull;
    }
    return h;
}

// At most max digits are read, so "20240305" with max 4 yields 2024 and leaves i on the fifth
// digit. With fewer than min digits it returns nothing, yet i has already moved past the digits it
// read.
std::optional<int> scan_digits(std::string_view s, std::size_t& i, std::size_t min,
                               std::size_t max) {
    std::size_t n = 0;
    int v = 0;
    while (i < s.size() && n < max && is_ascii_digit(s[i])) {
        v = v * 10 + (s[i] - '0');
        ++i;
        ++n;
    }
    if (n < min) return std::nullopt;
    return v;
}

// On a mismatch or at the end, i is left as it was.
bool scan_char(std::string_view s, std::size_t& i, char c) {
    if (i >= s.size() || s[i] != c) return false;
    ++i;
    return true;
}

}  // namespace velk
