#include "windows_accounts.h"

#ifdef _WIN32
// windows.h first: lm.h builds on its types.
// clang-format off
#include <windows.h>
#include <lm.h>
// clang-format on

#include <QString>
#endif

namespace velk {

namespace {

#ifdef _WIN32
std::string to_utf8(const wchar_t* s) { return QString::fromWCharArray(s).toStdString(); }

class Win32SessionAccounts : public WindowsSessionAccounts {
  public:
    std::string current_user_name() const override {
        wchar_t buf[UNLEN + 1];
        DWORD size = UNLEN + 1;
        if (!GetUserNameW(buf, &size))
            throw WindowsAccountError("GetUserName failed: error " +
                                      std::to_string(GetLastError()));
        return to_utf8(buf);
    }
    std::vector<std::string> local_groups(const std::string& user) const override {
        const auto wide = QString::fromStdString(user).toStdWString();
        LPBYTE buf = nullptr;
        DWORD read = 0, total = 0;
        const NET_API_STATUS status = NetUserGetLocalGroups(nullptr, wide.c_str(), 0, 0, &buf,
                                                            MAX_PREFERRED_LENGTH, &read, &total);
        if (status != NERR_Success) {
            if (buf) NetApiBufferFree(buf);
            throw WindowsAccountError("NetUserGetLocalGroups failed: error " +
                                      std::to_string(status));
        }
        std::vector<std::string> out;
        const auto* groups = reinterpret_cast<LOCALGROUP_USERS_INFO_0*>(buf);
        for (DWORD i = 0; i < read; ++i) out.push_back(to_utf8(groups[i].lgrui0_name));
        NetApiBufferFree(buf);
        return out;
    }
};
#else
class UnavailableSessionAccounts : public WindowsSessionAccounts {
  public:
    std::string current_user_name() const override {
        throw WindowsAccountError("the Windows account database is not available here");
    }
    std::vector<std::string> local_groups(const std::string&) const override {
        throw WindowsAccountError("the Windows account database is not available here");
    }
};
#endif

}  // namespace

const WindowsSessionAccounts& system_windows_accounts() {
#ifdef _WIN32
    static const Win32SessionAccounts accounts;
#else
    static const UnavailableSessionAccounts accounts;
#endif
    return accounts;
}

}  // namespace velk
