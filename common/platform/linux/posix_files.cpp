// SPDX-License-Identifier: Apache-2.0
#include <fcntl.h>
#include <unistd.h>

#include "platform/files.h"

namespace velk {

// Opens read-only and close-on-exec. Returns the descriptor, or -1 with errno set.
int open_for_reading(const std::string& path, unsigned flags) {
    int f = O_RDONLY | O_CLOEXEC;
    if (flags & OPEN_NO_FOLLOW) f |= O_NOFOLLOW;
    if (flags & OPEN_NON_BLOCKING) f |= O_NONBLOCK;
    return ::open(path.c_str(), f);
}

std::optional<FileIdentity> regular_file_identity(const std::string& path) {
    struct stat st {};
    // lstat does not follow links, so a symlink, even to a regular file, gives nullopt.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev),
                        static_cast<std::uint64_t>(st.st_ino)};
}

std::optional<FileIdentity> followed_file_identity(const std::string& path) {
    struct stat st {};
    // stat follows symlinks and accepts any file type, unlike regular_file_identity.
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev),
                        static_cast<std::uint64_t>(st.st_ino)};
}

void create_group_shared_file(const std::string& path) {
    // O_EXCL creates the file only when nothing is at `path`. An existing file is left alone, and
    // so is its mode.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0660);
    if (fd < 0) return;  // present already, or the first real open reports why
    // The umask would take the group's write.
    (void)::fchmod(fd, 0660);
    ::close(fd);
}

std::pair<std::int64_t, long> modified_at(const struct stat& st) {
    // Returns the modification time as whole seconds plus nanoseconds.
    return {static_cast<std::int64_t>(st.st_mtim.tv_sec), static_cast<long>(st.st_mtim.tv_nsec)};
}

}  // namespace velk
