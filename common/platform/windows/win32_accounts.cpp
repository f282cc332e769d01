// SPDX-License-Identifier: Apache-2.0
#ifdef _WIN32

// windows.h first: the API headers build on its types.
// clang-format off
#include <windows.h>
#include <lmcons.h>
// clang-format on

#include "platform/accounts.h"
#include "platform/utf16.h"

namespace velk {

namespace {

// The POSIX user and group databases do not exist on Windows: the Windows branches use the
// local account API (WindowsLocalUsers, the console's session accounts). Only the login
// name has a Windows meaning; every other lookup reports that the database is not there.
class Win32AccountDatabase : public AccountDatabase {
  public:
    std::optional<UserEntry> user_by_name(const std::string&) const override { unavailable(); }
    std::optional<UserEntry> user_by_uid(std::uint32_t) const override { unavailable(); }
    std::optional<GroupEntry> group_by_name(const std::string&) const override { unavailable(); }
    std::vector<UserEntry> all_users() const override { unavailable(); }
    std::vector<GroupEntry> all_groups() const override { unavailable(); }
    std::uint32_t real_uid() const override { unavailable(); }
    std::vector<std::uint32_t> process_group_ids() const override { unavailable(); }
    std::optional<std::string> login_name() const override {
        wchar_t buf[UNLEN + 1];
        DWORD size = UNLEN + 1;
        if (!GetUserNameW(buf, &size)) return std::nullopt;
        return from_wide(std::wstring_view(buf, size > 0 ? size - 1 : 0));
    }

  private:
    [[noreturn]] static void unavailable() {
        throw AccountError("the POSIX user and group databases are not available on Windows");
    }
};

}  // namespace

const AccountDatabase& system_accounts() {
    static const Win32AccountDatabase accounts;
    return accounts;
}

}  // namespace velk

#endif
