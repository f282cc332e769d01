// SPDX-License-Identifier: Apache-2.0
#include "access_gate.h"

#include <QString>
#include <algorithm>

namespace velk {

namespace {

// The name is taken in order: a non-empty USER, then the entry of the real uid, then the login
// name. A failed uid lookup counts as a missing entry, and AccountError is raised only when all
// three give nothing.
std::string gate_user_name(const AccountDatabase& accounts,
                           const std::optional<std::string>& env_user) {
    if (env_user && !env_user->empty()) return *env_user;
    try {
        if (auto user = accounts.user_by_uid(accounts.real_uid())) return user->name;
    } catch (const AccountError&) {
        // Falls through to the login name, as when the uid has no entry.
    }
    if (auto login = accounts.login_name(); login && !login->empty()) return *login;
    throw AccountError(
        "no user name: USER is not set, the user id has no entry and there is "
        "no login name");
}

}  // namespace

GateDecision auditor_gate_posix(const AccountDatabase& accounts,
                                const std::optional<std::string>& env_user) {
    const std::string user = gate_user_name(accounts, env_user);
    const auto group = accounts.group_by_name(AUDITORS_GROUP);
    if (!group) return GateDecision::Refused;

    // A user counts as configured if listed as a member or if their primary gid is the group's.
    bool configured =
        std::find(group->members.begin(), group->members.end(), user) != group->members.end();
    if (!configured) {
        const auto entry = accounts.user_by_name(user);
        configured = entry && entry->gid == group->gid;
    }
    const auto gids = accounts.process_group_ids();
    const bool active = std::find(gids.begin(), gids.end(), group->gid) != gids.end();

    // Being active alone admits, even when not configured. Configured but inactive gives
    // NotActiveInSession.
    if (configured && !active) return GateDecision::NotActiveInSession;
    return active ? GateDecision::Admitted : GateDecision::Refused;
}

GateDecision auditor_gate_windows(const WindowsSessionAccounts& accounts) {
    const auto user = accounts.current_user_name();
    for (const auto& g : accounts.local_groups(user)) {
        // Case is ignored by lowering the local group's name; the first match admits.
        if (QString::fromStdString(g).toLower() == QLatin1String(AUDITORS_GROUP))
            return GateDecision::Admitted;
    }
    return GateDecision::Refused;
}

}  // namespace velk
