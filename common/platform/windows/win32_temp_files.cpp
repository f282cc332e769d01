// SPDX-License-Identifier: Apache-2.0
#ifdef _WIN32

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>

#include "platform/temp_files.h"
#include "platform/utf16.h"

namespace velk {

namespace fs = std::filesystem;

namespace {

// The paths are UTF-8: through the wide calls, never the ANSI code page (a user's temporary
// directory may hold any letter).
fs::path wide_path(const std::string& utf8) { return fs::path(to_wide(utf8)); }
std::string utf8_path(const fs::path& p) { return from_wide(p.wstring()); }

}  // namespace

// Windows has no mkdtemp or mkstemps: random names, tried until one is new.
std::string make_private_directory(const std::string& parent, const std::string& prefix) {
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path p = wide_path(parent) / wide_path(prefix + std::to_string(rd()));
        std::error_code ec;
        if (fs::create_directory(p, ec)) return utf8_path(p);
    }
    return {};
}

NewPrivateFile create_private_file(const std::string& dir, const std::string& prefix,
                                   const std::string& suffix) {
    NewPrivateFile out;
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path p = wide_path(dir) / wide_path(prefix + std::to_string(rd()) + suffix);
        const std::string path = utf8_path(p);
        int fd = -1;
        if (::_wsopen_s(&fd, p.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _SH_DENYRW,
                        _S_IREAD | _S_IWRITE) != 0) {
            if (errno == EEXIST) continue;
            out.path = path;
            out.error = std::strerror(errno);
            return out;
        }
        out.fd.reset(fd);
        out.path = path;
        return out;
    }
    return out;
}

std::optional<std::string> new_staging_file(const std::string& target) {
    return target + ".velk_partial";
}

}  // namespace velk

#endif
