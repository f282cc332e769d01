// SPDX-License-Identifier: Apache-2.0
#ifdef _WIN32

// windows.h first: lm.h builds on its types.
// clang-format off
#include <windows.h>
#include <lm.h>
// clang-format on

#include "platform/utf16.h"
#include "platform/windows/win32_os.h"
#include "platform/session_accounts.h"

namespace velk {

std::string windows_session_user_name() {
    wchar_t buf[UNLEN + 1];
    // UNLEN + 1 holds the longest account name plus its terminator. size passes that capacity in.
    DWORD size = UNLEN + 1;
    if (!GetUserNameW(buf, &size))
        throw WindowsError("GetUserName failed: error " + std::to_string(GetLastError()));
    return from_wide(buf);
}

std::vector<std::string> windows_user_local_groups(const std::string& user) {
    const std::wstring wide = to_wide(user);
    LPBYTE buf = nullptr;
    DWORD read = 0, total = 0;
    // Level 0 returns only group names. Flags 0 leaves out groups reached only through other
    // groups, and the null server means the local machine.
    const NET_API_STATUS status = NetUserGetLocalGroups(nullptr, wide.c_str(), 0, 0, &buf,
                                                        MAX_PREFERRED_LENGTH, &read, &total);
    // Every status other than success throws, including ERROR_MORE_DATA, so a partial list is
    // never returned.
    if (status != NERR_Success) {
        if (buf) NetApiBufferFree(buf);
        throw WindowsError("NetUserGetLocalGroups failed: error " + std::to_string(status));
    }
    std::vector<std::string> out;
    const auto* groups = reinterpret_cast<LOCALGROUP_USERS_INFO_0*>(buf);
    for (DWORD i = 0; i < read; ++i) out.push_back(from_wide(groups[i].lgrui0_name));
    NetApiBufferFree(buf);
    return out;
}

// Returns the same entries in the same order as win32_local_users_level_2.
std::vector<WindowsUserInfo> windows_local_user_list() { return win32_local_users_level_2(); }

}  // namespace velk

#endif
