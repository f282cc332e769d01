// SPDX-License-Identifier: Apache-2.0
#include <windows.h>

#include "platform/file_moves.h"
#include "platform/utf16.h"

namespace velk {

// Only two failures become portable codes: an existing target becomes file_exists, and a target on
// another volume becomes cross_device_link. Any other failure keeps its Windows code in the system
// category.
std::error_code rename_no_replace(const std::string& from, const std::string& to) {
    // Without MOVEFILE_REPLACE_EXISTING an existing target is refused in the same call.
    if (MoveFileExW(to_wide(from).c_str(), to_wide(to).c_str(), 0)) return {};
    switch (const DWORD err = GetLastError()) {
        case ERROR_ALREADY_EXISTS:
        case ERROR_FILE_EXISTS:
            return std::make_error_code(std::errc::file_exists);
        case ERROR_NOT_SAME_DEVICE:
            return std::make_error_code(std::errc::cross_device_link);
        default:
            return {static_cast<int>(err), std::system_category()};
    }
}

// Answers true for any two paths; a move across volumes still shows up as cross_device_link from
// rename_no_replace.
bool same_mount(const std::string&, const std::string&) { return true; }

}  // namespace velk
