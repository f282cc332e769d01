// SPDX-License-Identifier: Apache-2.0
#ifdef _WIN32

// windows.h first: shellapi.h builds on its types.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include "platform/shell_open.h"
#include "platform/utf16.h"

namespace velk {

bool shell_open(const std::string& target) {
    const std::wstring wide = to_wide(target);
    const auto code = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (code <= 32)
        throw ShellOpenError("the shell could not open " + target + " (code " +
                             std::to_string(code) + ")");
    return true;
}

}  // namespace velk

#endif
