// SPDX-License-Identifier: Apache-2.0
// Opening and identifying files the way the collector must (never handed to the commands it
// runs, never through a link where that matters), over the platform's own calls.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace velk {

// Refuse a symbolic link (or, on Windows, any reparse point) as the last part of the path.
inline constexpr unsigned OPEN_NO_FOLLOW = 1;
// A FIFO or device in the file's place must not block the open or the reads (Linux; a Windows
// file open never waits).
inline constexpr unsigned OPEN_NON_BLOCKING = 2;

// Opens `path` read-only as a descriptor of the C runtime, not inherited by child processes
// (binary and shared with writers and renamers on Windows); -1 with errno set on failure.
int open_for_reading(const std::string& path, unsigned flags = 0);

// Which file a name stands for: device (volume) and inode (file index).
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The identity of the regular file at `path`, the name itself never followed; none when it is
// absent, a link or anything but a regular file.
std::optional<FileIdentity> regular_file_identity(const std::string& path);

// The identity of whatever `path` names now, links followed (stat); none when that cannot be
// told. Windows does not tell it here: a caller that keeps a file's contents by its identity
// reads the file again each time there.
std::optional<FileIdentity> followed_file_identity(const std::string& path);

// Creates `path` when it is missing, readable and writable by its owner and group whatever the
// umask (0660), so that the service and the auditors share it; a file that exists keeps its
// rights, and a failure is left to the first real open to report. Windows: nothing, the rights
// the directory passes on decide.
void create_group_shared_file(const std::string& path);

// The last change recorded in a file's status: seconds since the epoch and nanoseconds (always 0
// on Windows, whose status keeps whole seconds).
std::pair<std::int64_t, long> modified_at(const struct stat& st);

}  // namespace velk
