// SPDX-License-Identifier: Apache-2.0
// File-system facts the health checks need, behind an interface so tests can set them.
#pragma once

#include <cstdint>
#include <string>

namespace velk {

class FileSystem {
  public:
    virtual ~FileSystem() = default;
    // Bytes available to unprivileged processes on the file system holding `path`
    // (on Linux the available blocks times the fragment size); std::filesystem_error on failure.
    virtual std::uintmax_t free_space(const std::string& path) const = 0;
};

// The real file system of this machine.
const FileSystem& system_filesystem();

}  // namespace velk
