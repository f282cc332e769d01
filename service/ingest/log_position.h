// SPDX-License-Identifier: Apache-2.0
// Where the ingestion of a log stands, kept in the store next to its bookmark, and the
// rotated files a position may have moved into.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/descriptors.h"

namespace velk {

// A file by its identity, the offset just after the last line taken, and the fingerprint of
// the bytes before that offset (so a file emptied and rewritten is not taken for the same).
struct FilePosition {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t offset = 0;
    std::uint64_t fingerprint = 0;
};

// "device=D inode=I offset=O fingerprint=HEX".
std::string format_position(const FilePosition& p);
// Absent, empty or not of that form: no position.
std::optional<FilePosition> parse_position(const std::optional<std::string>& stored);

// The kernel's own log: the boot it belongs to and the last sequence number taken.
struct KmsgPosition {
    std::string boot_id;
    std::uint64_t sequence = 0;
};
// "boot=ID sequence=N".
std::string format_kmsg_position(const KmsgPosition& p);
std::optional<KmsgPosition> parse_kmsg_position(const std::optional<std::string>& stored);

// An open log file: path, descriptor (owned) and its status when opened.
class OpenLog {
  public:
    OpenLog() = default;
    OpenLog(std::string path, int fd, const struct stat& st)
        : path_(std::move(path)), fd_(fd), st_(st) {}
    OpenLog(OpenLog&&) noexcept = default;
    OpenLog& operator=(OpenLog&&) noexcept = default;

    const std::string& path() const { return path_; }
    int fd() const { return fd_.get(); }
    const struct stat& status() const { return st_; }
    std::uint64_t size() const { return static_cast<std::uint64_t>(st_.st_size); }
    bool same_file(const FilePosition& p) const {
        return static_cast<std::uint64_t>(st_.st_dev) == p.device &&
               static_cast<std::uint64_t>(st_.st_ino) == p.inode;
    }
    // Whether `p` lies in this file: same identity, not past its end, same bytes before it.
    bool holds(const FilePosition& p) const;
    FilePosition position_at(std::uint64_t offset) const;

  private:
    std::string path_;
    UniqueFd fd_;
    struct stat st_ {};
};

// Opens a log for reading; throws std::system_error naming the path.
OpenLog open_log(const std::string& path);

// The files that rotation made of `path`: entries of its directory named after it, ".", and
// a suffix (audit.log.1, page_log.O, syslog.1), regular files, compressed ones left out, the
// file now at `path` left out; oldest first (by last change, then the higher number first).
// A file that vanishes or cannot be opened meanwhile is left out.
std::vector<OpenLog> rotated_logs(const std::string& path, const OpenLog& live);

}  // namespace velk
