// SPDX-License-Identifier: Apache-2.0
#include "windows_user_directory.h"

#include "platform/session_accounts.h"

namespace velk {

namespace {

// The platform's call, its failure as the console's account error.
class SystemUserDirectory : public WindowsUserDirectory {
  public:
    std::vector<WindowsUserInfo> local_users() const override {
        try {
            return windows_local_user_list();
        } catch (const WindowsError& e) {
            throw WindowsAccountError(e.what());
        }
    }
};

}  // namespace

const WindowsUserDirectory& system_windows_users() {
    static const SystemUserDirectory users;
    return users;
}

}  // namespace velk
