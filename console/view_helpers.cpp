// SPDX-License-Identifier: Apache-2.0
#include "view_helpers.h"

#include <array>

namespace velk {

namespace {

bool dropped(char32_t c) { return (c < 32 && c != U'\t' && c != U'\n') || is_direction_control(c); }

// The code point that starts at s[i] and its length in bytes; 0xFFFD and 1 for a byte that
// does not start a well-formed sequence (overlong forms and surrogates included).
std::pair<char32_t, std::size_t> decode_utf8(std::string_view s, std::size_t i) {
    // Reads byte i+k as unsigned so that the masks and comparisons below work whatever the
    // signedness of char; bytes past the lead are read only after the length check that follows.
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const unsigned char c = b(0);
    if (c < 0x80) return {c, 1};
    std::size_t n = 0;
    char32_t cp = 0;
    char32_t min = 0;
    // The lead byte fixes the length: 110xxxxx two bytes, 1110xxxx three, 11110xxx four. cp starts
    // with the payload bits and min is the smallest value that needs this length, so an overlong
    // form fails the final check. For example, C0 80 decodes to 0, which is below 0x80, so it
    // becomes U+FFFD.
    if ((c & 0xE0) == 0xC0) {
        n = 2, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        n = 3, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        n = 4, cp = c & 0x07, min = 0x10000;
    } else {
        // A continuation byte or 0xF8..0xFF standing where a sequence should start.
        return {0xFFFD, 1};
    }
    // A sequence cut off by the end of the text consumes only its lead byte, so each later byte is
    // decoded on its own.
    if (i + n > s.size()) return {0xFFFD, 1};
    for (std::size_t k = 1; k < n; ++k) {
        // On a bad continuation only the lead byte is consumed and the next byte starts afresh: E2
        // 41 gives U+FFFD and then 'A'.
        if ((b(k) & 0xC0) != 0x80) return {0xFFFD, 1};
        cp = (cp << 6) | (b(k) & 0x3F);
    }
    // Worked case E2 82 AC: cp goes 0x2, then 0x82, then 0x20AC, which is at least 0x800 and not a
    // surrogate, so it is returned with length 3.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0xFFFD, 1};
    return {cp, n};
}

}  // namespace

std::string safe_text_utf8(std::string_view value, std::size_t max_length) {
    // Most texts are plain printable ASCII within the limit: returned as they are.
    bool plain = max_length == 0 || value.size() <= max_length;
    // For ASCII, bytes and code points coincide, so the size check above is already a count in
    // code points; any byte of 0x80 or more, or a dropped control, sends the text to the slow
    // path.
    for (std::size_t i = 0; plain && i < value.size(); ++i) {
        const auto c = static_cast<unsigned char>(value[i]);
        plain = c < 0x80 && (c >= 32 || c == '\t' || c == '\n');
    }
    if (plain) return std::string(value);

    std::string out;
    out.reserve(value.size());
    std::size_t kept = 0;
    for (std::size_t i = 0; i < value.size();) {
        const auto [cp, len] = decode_utf8(value, i);
        const std::size_t at = i;
        i += len;
        // Dropped characters are skipped before counting, so they never use up the limit.
        if (dropped(cp)) continue;
        // The cut happens only when another kept character follows the limit. With a limit of 3,
        // "abc" stays "abc" and "abcd" becomes "abc...".
        if (max_length > 0 && kept == max_length) {
            out += "...";
            return out;
        }
        ++kept;
        // Only a malformed byte is replaced here; a real U+FFFD in the input has length 3 and is
        // copied as it is.
        if (cp == 0xFFFD && len == 1)
            out += "\xEF\xBF\xBD";
        else
            out.append(value.substr(at, len));
    }
    return out;
}

// Iterates UTF-16 units; every direction control lies in the basic plane, so one unit is enough to
// match it. The hex is formatted in lower case, and toUpper turns 0x200f into "<U+200F>".
QString show_direction_controls(const QString& value) {
    QString out;
    out.reserve(value.size());
    for (QChar c : value) {
        if (is_direction_control(c.unicode()))
            out += QStringLiteral("<U+%1>").arg(c.unicode(), 4, 16, QLatin1Char('0')).toUpper();
        else
            out += c;
    }
    return out;
}

// The limit compares code points after removal: with a limit of 5 and 7 kept characters, the
// result is 5 characters plus "...".
QString safe_text(const QString& value, int max_length) {
    if (value.isNull()) return QStringLiteral("");
    // Code points, so a character outside the basic plane counts once and is never split.
    std::u32string cleaned;
    cleaned.reserve(static_cast<std::size_t>(value.size()));
    for (char32_t c : value.toStdU32String()) {
        if (dropped(c)) continue;
        cleaned.push_back(c);
    }
    if (max_length > 0 && cleaned.size() > static_cast<std::size_t>(max_length)) {
        cleaned.resize(static_cast<std::size_t>(max_length));
        cleaned += U"...";
    }
    return QString::fromStdU32String(cleaned);
}

// A zero or negative limit becomes 0, which means no limit.
QString safe_text(std::string_view value, int max_length) {
    const std::string cleaned =
        safe_text_utf8(value, max_length > 0 ? static_cast<std::size_t>(max_length) : 0);
    return QString::fromUtf8(cleaned.data(), static_cast<qsizetype>(cleaned.size()));
}

QString safe_text(const std::optional<std::string>& value, int max_length) {
    if (!value) return QStringLiteral("");
    return safe_text(std::string_view(*value), max_length);
}

QString safe_text(const char* value, int max_length) {
    if (!value) return QStringLiteral("");
    return safe_text(std::string_view(value), max_length);
}

// The number is cut like any text: -12345 with a limit of 3 gives "-12...".
QString safe_text(long long value, int max_length) {
    return safe_text(QString::number(value), max_length);
}

bool is_system_account(const std::optional<std::string>& user_name, Platform platform,
                       const AccountDatabase& accounts) {
    if (!user_name || user_name->empty()) return false;
    if (platform == Platform::Windows) {
        // Upper-cased and trimmed, so " system " matches SYSTEM.
        const QString name = QString::fromStdString(*user_name).toUpper().trimmed();
        static const std::array<QLatin1String, 7> builtin = {
            QLatin1String("SYSTEM"),          QLatin1String("NT AUTHORITY\\SYSTEM"),
            QLatin1String("LOCAL SERVICE"),   QLatin1String("NT AUTHORITY\\LOCAL SERVICE"),
            QLatin1String("NETWORK SERVICE"), QLatin1String("NT AUTHORITY\\NETWORK SERVICE"),
            QLatin1String("ANONYMOUS LOGON")};
        for (const auto& b : builtin)
            if (name == b) return true;
        // Machine accounts end in '$', for example "WS01$".
        return name.endsWith('$') || name.startsWith(QLatin1String("DWM-")) ||
               name.startsWith(QLatin1String("UMFD-"));
    }
    // A name that is not found, or a lookup that throws, counts as a person; root is excluded even
    // though its uid is below 1000.
    try {
        const auto user = accounts.user_by_name(*user_name);
        return user && user->uid < 1000 && *user_name != "root";
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace velk
