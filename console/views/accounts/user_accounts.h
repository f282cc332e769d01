// SPDX-License-Identifier: Apache-2.0
// The local accounts of the workstation, read from the operating system (not the store):
// the "Users" tab and the report's users section both list them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "account_facts.h"
#include "platform/accounts.h"
#include "velk_config.h"
#include "windows_accounts.h"
#include "windows_user_directory.h"

namespace velk {

// One local account; every field is display text except the flag.
struct LocalAccount {
    std::string user_name;
    std::string status;                  // "Active", "Disabled", "Locked"
    std::string groups;                  // names joined by ", "; "Error" when unreadable
    std::string last_logon;              // "%Y-%m-%d %H:%M", "Never", "Unknown"
    std::string password_never_expires;  // "Yes", "No", "Unknown"
    bool interactive = false;
    std::string password_last_changed = "Unknown";  // "%Y-%m-%d", "Change due", "Unknown"
    std::string password_expires = "Unknown";       // "%Y-%m-%d", "Never", "At next logon", ...
    std::string row_tag;                            // "disabled", "locked", "noexpire" or empty
};

// The accounts in the database's order; on a failure part-way, those gathered before it and
// the failure's text.
struct AccountListing {
    std::vector<LocalAccount> accounts;
    std::optional<std::string> failure;
};

// Where the accounts come from: the platform picks the branch.
struct AccountSources {
    Platform platform = BUILD_PLATFORM;
    const AccountDatabase* posix = &system_accounts();
    const WindowsUserDirectory* windows_users = &system_windows_users();
    const WindowsSessionAccounts* windows_groups = &system_windows_accounts();
    // Linux: what the collector stored of the shadow file and the login records; null or an
    // account without an entry keeps "Unknown".
    const AccountFactsMap* facts = nullptr;
};

// The three Windows accounts that no person logs in with (compared in upper case).
bool is_windows_non_interactive_name(const std::string& name);
// A Linux account a person can log in with: uid 1000 or more, or root, and a login shell that
// is empty or not one of the four that refuse logins.
bool is_linux_interactive(const UserEntry& user);

// `interactive_only` skips the other accounts before anything more is read about them.
AccountListing list_local_accounts(bool interactive_only, const AccountSources& sources = {});

}  // namespace velk
