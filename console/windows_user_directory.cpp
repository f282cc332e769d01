#include "windows_user_directory.h"

#ifdef _WIN32
#include "platform/windows/win32_os.h"
#endif

namespace velk {

namespace {

#ifdef _WIN32
class Win32UserDirectory : public WindowsUserDirectory {
  public:
    std::vector<WindowsUserInfo> local_users() const override {
        try {
            return win32_local_users_level_2();
        } catch (const WindowsError& e) {
            throw WindowsAccountError(e.what());
        }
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
