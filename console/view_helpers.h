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
// feed removed; longer than `max_length` code points (0: no limit) cut there plus "...".
// A null QString and an absent value give the empty text.
QString safe_text(const QString& value, int max_length = 0);
QString safe_text(std::string_view value, int max_length = 0);
QString safe_text(const std::optional<std::string>& value, int max_length = 0);
QString safe_text(const char* value, int max_length = 0);
QString safe_text(long long value, int max_length = 0);

// Whether a user name belongs to the operating system rather than a person. Windows: the
// built-in service identities, machine accounts ("...$"), "DWM-" and "UMFD-" sessions.
// Elsewhere: found in the user database with a uid below 1000 and not "root".
bool is_system_account(const std::optional<std::string>& user_name, Platform platform,
                       const AccountDatabase& accounts);

}  // namespace velk
