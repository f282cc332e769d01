// SPDX-License-Identifier: Apache-2.0
// Shared operations of the console's views.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/accounts.h"
#include "velk_config.h"

namespace velk {

// The text put into a label or a table cell: characters below 32 other than tab and line
// feed removed, and the direction controls (is_direction_control) too, so that text from a log
// cannot reorder what the auditor reads; longer than `max_length` code points (0: no limit)
// cut there plus "...". A null QString and an absent value give the empty text.
QString safe_text(const QString& value, int max_length = 0);
QString safe_text(std::string_view value, int max_length = 0);
QString safe_text(const std::optional<std::string>& value, int max_length = 0);
QString safe_text(const char* value, int max_length = 0);
QString safe_text(long long value, int max_length = 0);
// The same rule on UTF-8 text, without a detour through QString; bytes that are not UTF-8
// become U+FFFD.
std::string safe_text_utf8(std::string_view value, std::size_t max_length = 0);

// The marks, embeddings, overrides and isolates that change the display order of text
// (U+061C, U+200E, U+200F, U+202A..U+202E, U+2066..U+2069).
constexpr bool is_direction_control(char32_t c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}
// A text shown as it is stored (the raw details of the detail popup): each direction control
// written as a visible "<U+202E>", everything else unchanged.
QString show_direction_controls(const QString& value);

// Whether a user name belongs to the operating system rather than a person. Windows: the
// built-in service identities, machine accounts ("...$"), "DWM-" and "UMFD-" sessions.
// Elsewhere: found in the user database with a uid below 1000 and not "root".
bool is_system_account(const std::optional<std::string>& user_name, Platform platform,
                       const AccountDatabase& accounts);

}  // namespace velk
