// SPDX-License-Identifier: Apache-2.0
#include "windows_accounts.h"

#include "platform/session_accounts.h"

namespace velk {

namespace {

// The platform's calls, their failures as the console's account error.
class SystemSessionAccounts : public WindowsSessionAccounts {
  public:
    // Each override forwards to the platform call and rethrows a WindowsError as
    // WindowsAccountError with the same text. Callers then catch a single error type; other
    // exceptions pass through unchanged.
    std::string current_user_name() const override {
        try {
            return windows_session_user_name();
        } catch (const WindowsError& e) {
            throw WindowsAccountError(e.what());
        }
    }
    std::vector<std::string> local_groups(const std::string& user) const override {
        try {
            return windows_user_local_groups(user);
        } catch (const WindowsError& e) {
            throw WindowsAccountError(e.what());
        }
    }
};

}  // namespace

// A single instance, made on the first call and kept until exit.
const WindowsSessionAccounts& system_windows_accounts() {
    static const SystemSessionAccounts accounts;
    return accounts;
}

}  // namespace velk
