// SPDX-License-Identifier: Apache-2.0
#include "platform/filesystem.h"

#include <filesystem>

namespace velk {

// Windows: platform/windows/win32_filesystem.cpp (the path is UTF-8, which std::filesystem
// would read in the ANSI code page there).
namespace {

// std::filesystem::space reports statvfs' f_bavail * f_frsize on Linux and the caller's quota
// of GetDiskFreeSpaceEx on Windows: both are the space an unprivileged writer may use.
class StdFileSystem : public FileSystem {
  public:
    std::uintmax_t free_space(const std::string& path) const override {
        return std::filesystem::space(path).available;
    }
};

}  // namespace

const FileSystem& system_filesystem() {
    static const StdFileSystem fs;
    return fs;
}

}  // namespace velk
