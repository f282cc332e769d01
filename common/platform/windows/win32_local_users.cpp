// SPDX-License-Identifier: Apache-2.0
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

// One NetUserEnum call on the local machine, as much as the system gives at once; `take` reads
// the entries, whose buffer is freed whatever happens.
template <class Info, class Take>
void enumerate(DWORD level, Take take) {
    LPBYTE buf = nullptr;
    DWORD read = 0, total = 0, resume = 0;
    const NET_API_STATUS status = NetUserEnum(nullptr, level, FILTER_NORMAL_ACCOUNT, &buf,
                                              MAX_PREFERRED_LENGTH, &read, &total, &resume);
    struct Buffer {
        LPBYTE p;
        ~Buffer() {
            if (p) NetApiBufferFree(p);
        }
    } owned{buf};
    if (status != NERR_Success && status != ERROR_MORE_DATA)
        throw WindowsError("NetUserEnum failed: " + win32_error_text(status));
    const auto* users = reinterpret_cast<const Info*>(buf);
    for (DWORD i = 0; i < read; ++i) take(users[i]);
}

class Win32LocalUsers : public WindowsLocalUsers {
  public:
    std::vector<WindowsLocalUser> enumerate_users() const override {
        std::vector<WindowsLocalUser> out;
        enumerate<USER_INFO_1>(1, [&](const USER_INFO_1& u) {
            out.push_back({from_wide(u.usri1_name), static_cast<std::uint32_t>(u.usri1_flags)});
        });
        return out;
    }
};

}  // namespace

const WindowsLocalUsers& win32_local_users() {
    static const Win32LocalUsers users;
    return users;
}

std::vector<WindowsUserInfo> win32_local_users_level_2() {
    std::vector<WindowsUserInfo> out;
    enumerate<USER_INFO_2>(2, [&](const USER_INFO_2& u) {
        out.push_back({from_wide(u.usri2_name), static_cast<std::uint32_t>(u.usri2_flags),
                       static_cast<std::int64_t>(u.usri2_last_logon)});
    });
    return out;
}

}  // namespace velk

#endif
