// SPDX-License-Identifier: Apache-2.0
#ifdef _WIN32

#include <windows.h>

#include "platform/utf16.h"
#include "platform/windows/win32_os.h"

namespace velk {

// FormatMessageW allocates the buffer itself, which is why LocalFree follows. The trailing line
// break and spaces the system appends are cut, and a code with no text becomes "error {code}".
std::string win32_error_text(unsigned long code) {
    wchar_t* buf = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::string text;
    if (n > 0 && buf) text = from_wide(std::wstring_view(buf, n));
    if (buf) LocalFree(buf);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    if (text.empty()) text = "error " + std::to_string(code);
    return text;
}

// GetLastError is read before anything else runs, so no later call can overwrite it; the text
// reads "{call} failed: {message}".
WindowsError last_windows_error(const char* call) {
    const DWORD code = GetLastError();
    return WindowsError(std::string(call) + " failed: " + win32_error_text(code));
}

}  // namespace velk

#endif
