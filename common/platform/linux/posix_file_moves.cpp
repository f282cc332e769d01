// SPDX-License-Identifier: Apache-2.0
#include "platform/file_moves.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

namespace velk {

// Renames only when `to` does not exist. Success returns an empty error_code, and an existing
// target gives file_exists.
std::error_code rename_no_replace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    // EINVAL or ENOSYS means the flag is unsupported, so the code falls through to the
    // check-then-rename path. Every other failure is returned as is.
    if (errno != EINVAL && errno != ENOSYS) return {errno, std::generic_category()};
    // A file system without the flag (network file systems): look, then rename.
    struct stat st {};
    // lstat, so a dangling symlink at `to` counts as an existing target.
    if (::lstat(to.c_str(), &st) == 0) return std::make_error_code(std::errc::file_exists);
    if (errno != ENOENT) return {errno, std::generic_category()};
    if (::rename(from.c_str(), to.c_str()) != 0) return {errno, std::generic_category()};
    return {};
}

// Compares the statx mount ids when both calls report them. Otherwise it compares device numbers.
// It returns true when either stat fails.
bool same_mount(const std::string& file, const std::string& dir) {
#ifdef STATX_MNT_ID
    struct statx a {
    }, b{};
    if (::statx(AT_FDCWD, file.c_str(), 0, STATX_MNT_ID, &a) == 0 &&
        ::statx(AT_FDCWD, dir.c_str(), 0, STATX_MNT_ID, &b) == 0 &&
        (a.stx_mask & b.stx_mask & STATX_MNT_ID))
        return a.stx_mnt_id == b.stx_mnt_id;
#endif
    struct stat fa {
    }, da{};
    return ::stat(file.c_str(), &fa) != 0 || ::stat(dir.c_str(), &da) != 0 ||
           fa.st_dev == da.st_dev;
}

}  // namespace velk
