// SPDX-License-Identifier: Apache-2.0
// UTF-8 <-> UTF-16, the one place where the Windows layer changes text encodings.
#pragma once

#include <string>
#include <string_view>

namespace velk {

// Ill-formed input (bad UTF-8 bytes, lone surrogates) becomes U+FFFD.
std::u16string utf8_to_utf16(std::string_view text);
std::string utf16_to_utf8(std::u16string_view text);

#ifdef _WIN32
// The Win32 wide strings (wchar_t is a UTF-16 unit on Windows).
static_assert(sizeof(wchar_t) == sizeof(char16_t));
inline std::wstring to_wide(std::string_view text) {
    const std::u16string s = utf8_to_utf16(text);
    return std::wstring(s.begin(), s.end());
}
inline std::string from_wide(std::wstring_view text) {
    return utf16_to_utf8(std::u16string(text.begin(), text.end()));
}
#endif

}  // namespace velk
