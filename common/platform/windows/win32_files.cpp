// SPDX-License-Identifier: Apache-2.0
#ifdef _WIN32

// windows.h first: the API headers build on its types.
// clang-format off
#include <windows.h>
#include <fcntl.h>
#include <io.h>
// clang-format on

#include <cerrno>

#include "platform/files.h"
#include "platform/utf16.h"

namespace velk {

namespace {

int errno_of(DWORD code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return EACCES;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return ENOMEM;
        case ERROR_TOO_MANY_OPEN_FILES:
            return EMFILE;
        default:
            return EIO;
    }
}

bool is_reparse_point(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION info{};
    return GetFileInformationByHandle(h, &info) &&
           (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

}  // namespace

int open_for_reading(const std::string& path, unsigned flags) {
    const std::wstring wide = to_wide(path);
    // No security attributes: the handle is not inherited. Writers keep writing and a log
    // rotation may rename or delete the file while it is read, as on Linux.
    const DWORD attrs =
        FILE_ATTRIBUTE_NORMAL | ((flags & OPEN_NO_FOLLOW) ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, attrs, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        const DWORD kind = GetFileAttributesW(wide.c_str());
        // A directory cannot be opened as a file here; say so as Linux readers do.
        errno = kind != INVALID_FILE_ATTRIBUTES && (kind & FILE_ATTRIBUTE_DIRECTORY)
                    ? EISDIR
                    : errno_of(code);
        return -1;
    }
    if ((flags & OPEN_NO_FOLLOW) && is_reparse_point(h)) {
        CloseHandle(h);
        errno = ELOOP;
        return -1;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        errno = EMFILE;
    }
    return fd;
}

std::optional<FileIdentity> regular_file_identity(const std::string& path) {
    // The name itself: a link is opened as a link, and then is no regular file.
    HANDLE h =
        CreateFileW(to_wide(path).c_str(), FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = GetFileInformationByHandle(h, &info) && GetFileType(h) == FILE_TYPE_DISK;
    CloseHandle(h);
    if (!known || (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY |
                                            FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)))
        return std::nullopt;
    return FileIdentity{
        info.dwVolumeSerialNumber,
        (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

std::optional<FileIdentity> followed_file_identity(const std::string&) { return std::nullopt; }

void create_group_shared_file(const std::string&) {}

std::pair<std::int64_t, long> modified_at(const struct stat& st) {
    return {static_cast<std::int64_t>(st.st_mtime), 0};
}

}  // namespace velk

#endif
