// SPDX-License-Identifier: Apache-2.0
// The Windows session's accounts as the console reads them: who runs it, the local groups of
// an account, the local account list. WindowsError on failure; a build that is not for Windows
// has no such database, and every call fails with WindowsError "the Windows account database
// is not available here".
#pragma once

#include <string>
#include <vector>

#include "platform/windows_os.h"

namespace velk {

// GetUserName of the running process.
std::string windows_session_user_name();
// NetUserGetLocalGroups on the local machine, level 0, no flags: the local groups of which
// `user` is a direct member.
std::vector<std::string> windows_user_local_groups(const std::string& user);
// NetUserEnum on the local machine at level 2, called once: the entries in the order returned.
std::vector<WindowsUserInfo> windows_local_user_list();

}  // namespace velk
