#ifdef _WIN32

// windows.h first: the API headers build on its types.
// clang-format off
#include <windows.h>
#include <lm.h>
// clang-format on

#include "platform/utf16.h"
#include "platform/windows/win32_os.h"

namespace velk {

namespace {

class Win32LocalUsers : public WindowsLocalUsers {
  public:
    std::vector<WindowsLocalUser> enumerate_users() const override {
        LPBYTE buf = nullptr;
        DWORD read = 0, total = 0, resume = 0;
        // One call, as much as the system gives at once.
        const NET_API_STATUS status = NetUserEnum(nullptr, 1, FILTER_NORMAL_ACCOUNT, &buf,
                                                  MAX_PREFERRED_LENGTH, &read, &total, &resume);
        if (status != NERR_Success && status != ERROR_MORE_DATA) {
            if (buf) NetApiBufferFree(buf);
            throw WindowsError("NetUserEnum failed: " + win32_error_text(status));
        }
        std::vector<WindowsLocalUser> out;
        const auto* users = reinterpret_cast<const USER_INFO_1*>(buf);
        for (DWORD i = 0; i < read; ++i)
            out.push_back(
                {from_wide(users[i].usri1_name), static_cast<std::uint32_t>(users[i].usri1_flags)});
        if (buf) NetApiBufferFree(buf);
        return out;
    }
};

}  // namespace

const WindowsLocalUsers& win32_local_users() {
    static const Win32LocalUsers users;
    return users;
}

}  // namespace velk

#endif
