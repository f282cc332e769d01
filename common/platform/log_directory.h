// SPDX-License-Identifier: Apache-2.0
// The directory of the service's log file, which may be shared with other users (the temporary
// one): the file is appended to, never opened through a link, refused unless it is a regular
// file of the service's own account with no other name, and rotated by renames inside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace velk {

class LogDirectory {
  public:
    // Holds `path` open as a directory; std::runtime_error with the system's text when it
    // cannot be.
    explicit LogDirectory(const std::string& path);
    ~LogDirectory();
    LogDirectory(const LogDirectory&) = delete;
    LogDirectory& operator=(const LogDirectory&) = delete;

    // Opens `name` for appending, creating it when absent (closing any file open before): its
    // size, or "{name}: {reason}" in `error` and false.
    bool open_file(const std::string& name, std::uint64_t& size, std::string& error);
    bool file_open() const;
    // Writes `data` to the open file; the bytes written (fewer when the system stopped it).
    std::size_t write(const char* data, std::size_t size);
    void close_file();
    // Renames `from` to `to` inside the directory, replacing `to`; a failure (no such file) is
    // left for the caller to see through the next open.
    void rename(const std::string& from, const std::string& to);

  private:
    struct Handles;
    std::unique_ptr<Handles> h_;
};

}  // namespace velk
