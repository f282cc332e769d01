// SPDX-License-Identifier: Apache-2.0
#ifdef _WIN32

#include <windows.h>

#include <filesystem>
#include <system_error>

#include "platform/filesystem.h"
#include "platform/utf16.h"

namespace velk {

namespace {

// Builds the exception that each failing step of free_space throws. It carries the path widened to
// UTF-16 and the Win32 code in the system category, so its message uses the system's text for that
// code.
std::filesystem::filesystem_error space_error(const std::string& path, DWORD code) {
    return std::filesystem::filesystem_error(
        "cannot get free space", std::filesystem::path(to_wide(path)),
        std::error_code(static_cast<int>(code), std::system_category()));
}

// The caller's quota of GetDiskFreeSpaceEx on the volume (or mounted folder) holding the path.
class Win32FileSystem : public FileSystem {
  public:
    std::uintmax_t free_space(const std::string& path) const override {
        const std::wstring wide = to_wide(path);
        // A path that cannot be reached fails here with its own error code, before any volume
        // lookup is tried.
        if (GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES)
            throw space_error(path, GetLastError());
        wchar_t volume[MAX_PATH + 1];
        if (!GetVolumePathNameW(wide.c_str(), volume, MAX_PATH + 1))
            throw space_error(path, GetLastError());
        ULARGE_INTEGER available{}, total{}, free{};
        if (!GetDiskFreeSpaceExW(volume, &available, &total, &free))
            throw space_error(path, GetLastError());
        // available counts the bytes open to the calling account, which a quota can make smaller
        // than the volume-wide count left in free.
        return available.QuadPart;
    }
};

}  // namespace

const FileSystem& system_filesystem() {
    static const Win32FileSystem fs;
    return fs;
}

}  // namespace velk

#endif
