// SPDX-License-Identifier: Apache-2.0
// The Windows local-account calls the console's access gate needs. The real one goes through
// platform/session_accounts.h; tests give a fake.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace velk {

class WindowsAccountError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class WindowsSessionAccounts {
  public:
    virtual ~WindowsSessionAccounts() = default;
    // GetUserName of the running process. WindowsAccountError on failure.
    virtual std::string current_user_name() const = 0;
    // NetUserGetLocalGroups on the local machine, level 0, no flags: the local groups of which
    // the user is a direct member. WindowsAccountError on failure.
    virtual std::vector<std::string> local_groups(const std::string& user) const = 0;
};

// The real calls on Windows; elsewhere every call fails with WindowsAccountError.
const WindowsSessionAccounts& system_windows_accounts();

}  // namespace velk
