// SPDX-License-Identifier: Apache-2.0
// The account facts that the console cannot read itself (the shadow file is root's): each
// account's last logon from the login records, its password's last change and maximum age and
// whether it is locked. The collector reads them and stores them under ACCOUNT_FACTS_KEY; the
// Users view and the report read them back.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace velk {

struct AccountFacts {
    // The last logon from the login records (lastlog), in epoch seconds; absent when none.
    std::optional<std::int64_t> last_logon;
    bool login_records = false;  // the login records were read for this account
    bool shadow = false;         // the account has a shadow entry
    bool locked = false;         // a password locked by "passwd -l" or "usermod -L" ("!hash")
    bool no_password = false;    // no password can be given ("!", "*", "!!" alone)
    // Days since 1970-01-01 of the last change; 0: a change is due at the next logon.
    std::optional<std::int64_t> changed_day;
    std::optional<std::int64_t> max_days;  // absent (or 99999 and more): never expires
    bool operator==(const AccountFacts&) const = default;
};
using AccountFactsMap = std::map<std::string, AccountFacts>;

// One line of the shadow file ("name:password:lastchg:min:max:warn:inactive:expire:"); absent
// when it is not one.
struct ShadowFacts {
    std::string name;
    AccountFacts facts;
};
std::optional<ShadowFacts> parse_shadow_line(std::string_view line);

// Size of one lastlog record (a 32-bit time, the line and the host), and its time: absent when
// the record is short or zero (never logged in).
inline constexpr std::size_t LASTLOG_RECORD_SIZE = 292;
std::optional<std::int64_t> lastlog_record_time(std::string_view record);

std::string account_facts_json(const AccountFactsMap& facts);
// Unreadable text gives an empty map.
AccountFactsMap parse_account_facts(std::string_view json);

// The Users view's texts: "Yes"/"No"; "YYYY-MM-DD" or "Never" or "At next logon".
std::string password_never_expires_text(const AccountFacts& f);
std::string password_changed_text(const AccountFacts& f);
std::string password_expires_text(const AccountFacts& f);

}  // namespace velk
