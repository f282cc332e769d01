// SPDX-License-Identifier: Apache-2.0
// The access gate: only members of the group "auditors" use the console.
#pragma once

#include <optional>
#include <string>

#include "platform/accounts.h"
#include "windows_accounts.h"

namespace velk {

inline constexpr const char* AUDITORS_GROUP = "auditors";

enum class GateDecision {
    Admitted,
    Refused,
    // Listed in the group database, but the group is not active in this process.
    NotActiveInSession,
};

// Linux and every other non-Windows system. `env_user` is the USER variable.
// AccountError (or any std::exception) when no user name can be found or a lookup fails.
GateDecision auditor_gate_posix(const AccountDatabase& accounts,
                                const std::optional<std::string>& env_user);

// Windows: a direct local group named "auditors" in any case admits.
GateDecision auditor_gate_windows(const WindowsSessionAccounts& accounts);

}  // namespace velk
