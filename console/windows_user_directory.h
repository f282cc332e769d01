// SPDX-License-Identifier: Apache-2.0
// The Windows local account list (NetUserEnum at level 2) for the accounts view and the report.
// The real one goes through platform/session_accounts.h; tests give a fake.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/windows_os.h"
#include "windows_accounts.h"

namespace velk {

// The account flags the console reads (lmaccess.h values).
inline constexpr std::uint32_t UF_ACCOUNTDISABLE_FLAG = 0x0002;
inline constexpr std::uint32_t UF_LOCKOUT_FLAG = 0x0010;
inline constexpr std::uint32_t UF_DONT_EXPIRE_PASSWD_FLAG = 0x10000;

class WindowsUserDirectory {
  public:
    virtual ~WindowsUserDirectory() = default;
    // NetUserEnum on the local machine at level 2, called once: the entries in the order
    // returned. WindowsAccountError on failure.
    virtual std::vector<WindowsUserInfo> local_users() const = 0;
};

// The real call on Windows; elsewhere it fails with WindowsAccountError.
const WindowsUserDirectory& system_windows_users();

}  // namespace velk
