// SPDX-License-Identifier: Apache-2.0
#include "views/accounts/user_accounts.h"

#include <algorithm>
#include <array>
#include <exception>

#include "text.h"
#include "velk_utils.h"

namespace velk {

namespace {

// Empty input gives the empty text.
std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty()) out += ", ";
        out += p;
    }
    return out;
}

// The account's supplementary groups in the group database's order, its primary group in
// front unless it is already among them.
std::string linux_groups_of(const UserEntry& user, const AccountDatabase& db) {
    // Example: alice has gid 1000, named "alice", and is a member only of "wheel": the result is
    // "alice, wheel".
    std::vector<std::string> names;
    for (const auto& g : db.all_groups())
        if (std::find(g.members.begin(), g.members.end(), user.name) != g.members.end())
            names.push_back(g.name);
    const auto primary = db.group_by_gid(user.gid);
    // A missing primary group throws; in list_linux this ends the whole listing at that account
    // and keeps those gathered before it.
    if (!primary)
        throw AccountError("no group entry for the primary group id " + std::to_string(user.gid) +
                           " of " + user.name);
    if (std::find(names.begin(), names.end(), primary->name) == names.end())
        names.insert(names.begin(), primary->name);
    return join(names);
}

// Declared ahead because apply_facts uses it before its definition.
std::string logon_text(std::int64_t seconds);

// The collector's facts over the Part's "Unknown": the login records' last logon ("Never" when
// they hold none), the shadow entry's expiry and lock.
void apply_facts(LocalAccount& a, const AccountFacts& f) {
    // Without login records, last_logon keeps the "Unknown" that list_linux set.
    if (f.login_records) a.last_logon = f.last_logon ? logon_text(*f.last_logon) : "Never";
    // Without a shadow entry, status and the password fields stay as list_linux set them.
    if (!f.shadow) return;
    if (f.locked) {
        a.status = "Locked";
        a.row_tag = "locked";
    }
    a.password_never_expires = password_never_expires_text(f);
    // "noexpire" marks only accounts that have a password and no "locked" tag; locked takes
    // precedence.
    if (a.password_never_expires == "Yes" && a.row_tag.empty() && !f.no_password)
        a.row_tag = "noexpire";
    a.password_last_changed = password_changed_text(f);
    a.password_expires = f.no_password ? "No password" : password_expires_text(f);
}

AccountListing list_linux(bool interactive_only, const AccountDatabase& db,
                          const AccountFactsMap* facts) {
    AccountListing out;
    try {
        // An exception from the database or from linux_groups_of stops the loop; the accounts
        // already pushed stay and failure holds the message.
        for (const auto& u : db.all_users()) {
            const bool interactive = is_linux_interactive(u);
            // Skipped accounts are dropped before their groups are looked up, so a broken group
            // entry of such an account cannot fail the listing.
            if (interactive_only && !interactive) continue;
            LocalAccount a;
            a.user_name = u.name;
            a.status = "Active";
            a.groups = linux_groups_of(u, db);
            a.last_logon = "Unknown";
            a.password_never_expires = "Unknown";
            a.interactive = interactive;
            if (facts)
                if (const auto it = facts->find(u.name); it != facts->end())
                    apply_facts(a, it->second);
            out.accounts.push_back(std::move(a));
        }
    } catch (const std::exception& e) {
        out.failure = e.what();
    }
    return out;
}

std::string logon_text(std::int64_t seconds) {
    // Zero or negative seconds mean no logon. The cut to 16 characters keeps the minute form
    // listed for last_logon.
    if (seconds <= 0) return "Never";
    return format_timestamp(local_from_epoch(static_cast<double>(seconds))).substr(0, 16);
}

AccountListing list_windows(bool interactive_only, const WindowsUserDirectory& users,
                            const WindowsSessionAccounts& groups) {
    AccountListing out;
    try {
        for (const auto& u : users.local_users()) {
            const bool interactive = !is_windows_non_interactive_name(u.name);
            if (interactive_only && !interactive) continue;
            LocalAccount a;
            a.user_name = u.name;
            // Disabled is tested first, so an account with both flags shows "Disabled".
            if (u.flags & UF_ACCOUNTDISABLE_FLAG) {
                a.status = "Disabled";
                a.row_tag = "disabled";
            } else if (u.flags & UF_LOCKOUT_FLAG) {
                a.status = "Locked";
                a.row_tag = "locked";
            } else {
                a.status = "Active";
            }
            const bool no_expire = (u.flags & UF_DONT_EXPIRE_PASSWD_FLAG) != 0;
            a.password_never_expires = no_expire ? "Yes" : "No";
            // As on Linux, "noexpire" never replaces a disabled or locked tag.
            if (no_expire && a.row_tag.empty()) a.row_tag = "noexpire";
            // Unlike Linux, one account's group failure stays in its own row.
            try {
                a.groups = join(groups.local_groups(u.name));
            } catch (const std::exception&) {
                // One account's groups unreadable: shown as such, the listing goes on.
                a.groups = "Error";
            }
            a.last_logon = logon_text(u.last_logon);
            a.interactive = interactive;
            out.accounts.push_back(std::move(a));
        }
    } catch (const std::exception& e) {
        out.failure = e.what();
    }
    return out;
}

}  // namespace

bool is_windows_non_interactive_name(const std::string& name) {
    const std::string u = upper(name);
    return u == "WDAGUTILITYACCOUNT" || u == "DEFAULTACCOUNT" || u == "DSMAINTENANCE";
}

bool is_linux_interactive(const UserEntry& user) {
    // uid 999 "daemon" is refused whatever its shell; root passes this test with uid 0.
    if (user.uid < 1000 && user.name != "root") return false;
    static const std::array<const char*, 4> refusing = {"/bin/false", "/usr/sbin/nologin",
                                                        "/sbin/nologin", "/dev/null"};
    if (!user.shell.empty()) {
        // Compared in lower case, so "/BIN/FALSE" also refuses logins; an empty shell counts as
        // interactive.
        const std::string shell = lower(user.shell);
        for (const char* r : refusing)
            if (shell == r) return false;
    }
    return true;
}

// Windows uses its two directories and ignores facts; elsewhere only posix and facts are read.
AccountListing list_local_accounts(bool interactive_only, const AccountSources& sources) {
    if (sources.platform == Platform::Windows)
        return list_windows(interactive_only, *sources.windows_users, *sources.windows_groups);
    return list_linux(interactive_only, *sources.posix, sources.facts);
}

}  // namespace velk
