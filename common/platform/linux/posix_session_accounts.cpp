// SPDX-License-Identifier: Apache-2.0
#include "platform/session_accounts.h"

namespace velk {

namespace {

// Marked noreturn so the Windows-only queries below can end with this call and need no return
// value.
[[noreturn]] void unavailable() {
    throw WindowsError("the Windows account database is not available here");
}

}  // namespace

// On this platform every Windows account query throws WindowsError.
std::string windows_session_user_name() { unavailable(); }

std::vector<std::string> windows_user_local_groups(const std::string&) { unavailable(); }

std::vector<WindowsUserInfo> windows_local_user_list() { unavailable(); }

}  // namespace velk
