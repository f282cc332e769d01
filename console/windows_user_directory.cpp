#include "windows_user_directory.h"

#ifdef _WIN32
#include <lm.h>
#include <windows.h>

#include <QString>
#endif

namespace velk {

namespace {

#ifdef _WIN32
class Win32UserDirectory : public WindowsUserDirectory {
  public:
    std::vector<WindowsUserInfo> local_users() const override {
        LPBYTE buf = nullptr;
        DWORD read = 0, total = 0, resume = 0;
        const NET_API_STATUS status = NetUserEnum(nullptr, 2, FILTER_NORMAL_ACCOUNT, &buf,
                                                  MAX_PREFERRED_LENGTH, &read, &total, &resume);
        if (status != NERR_Success && status != ERROR_MORE_DATA) {
            if (buf) NetApiBufferFree(buf);
            throw WindowsAccountError("NetUserEnum failed: error " + std::to_string(status));
        }
        std::vector<WindowsUserInfo> out;
        const auto* users = reinterpret_cast<USER_INFO_2*>(buf);
        for (DWORD i = 0; i < read; ++i) {
            out.push_back({QString::fromWCharArray(users[i].usri2_name).toStdString(),
                           static_cast<std::uint32_t>(users[i].usri2_flags),
                           static_cast<std::int64_t>(users[i].usri2_last_logon)});
        }
        if (buf) NetApiBufferFree(buf);
        return out;
    }
};
#else
class UnavailableUserDirectory : public WindowsUserDirectory {
  public:
    std::vector<WindowsUserInfo> local_users() const override {
        throw WindowsAccountError("the Windows account database is not available here");
    }
};
#endif

}  // namespace

const WindowsUserDirectory& system_windows_users() {
#ifdef _WIN32
    static const Win32UserDirectory users;
#else
    static const UnavailableUserDirectory users;
#endif
    return users;
}

}  // namespace velk
