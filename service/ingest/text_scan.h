// SPDX-License-Identifier: Apache-2.0
// Small text scanners shared by the log parsers (no regular expressions on the line path).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace velk {

// A map whose lookups take a string_view.
using TextMap = std::map<std::string, std::string, std::less<>>;

// White space of the log formats: space, \t, \n, \v, \f, \r and the separators 0x1C-0x1F
// (the audit daemon's enriched format puts 0x1D before its interpreted fields).
constexpr bool is_log_space(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u == ' ' || (u >= '\t' && u <= '\r') || (u >= 0x1C && u <= 0x1F);
}
constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_word_char(char c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// Splits at runs of log white space; call next() until it returns false.
class Tokens {
  public:
    explicit Tokens(std::string_view text) : text_(text) {}
    bool next(std::string_view& token);

  private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// `min` to `max` ASCII digits at `i` as a number; advances `i` past them.
std::optional<int> scan_digits(std::string_view s, std::size_t& i, std::size_t min,
                               std::size_t max);
// Consumes `c` at `i` when it stands there.
bool scan_char(std::string_view s, std::size_t& i, char c);

// Without surrounding log white space.
std::string_view trim_log_space(std::string_view s);

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view s);
// `s` with every ill-formed sequence replaced by U+FFFD (one per maximal ill-formed part).
std::string repair_utf8(std::string_view s);
// Number of code points of well-formed UTF-8 text.
std::size_t count_code_points(std::string_view s);
// Byte offset of the code point with index `n` (or s.size() when there are fewer).
std::size_t code_point_offset(std::string_view s, std::size_t n);

// Case-insensitive English month abbreviation ("Jan".."Dec") to 1..12.
std::optional<int> month_number(std::string_view abbreviation);

// 64-bit FNV-1a, for file fingerprints.
std::uint64_t fnv1a(std::string_view bytes, std::uint64_t seed = 14695981039346656037ull);

}  // namespace velk
