// SPDX-License-Identifier: Apache-2.0
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/temp_files.h"

namespace velk {

namespace fs = std::filesystem;

std::string make_private_directory(const std::string& parent, const std::string& prefix) {
    std::string tmpl = (fs::path(parent) / (prefix + "XXXXXX")).string();
    if (!::mkdtemp(tmpl.data())) return {};
    return tmpl;
}

NewPrivateFile create_private_file(const std::string& dir, const std::string& prefix,
                                   const std::string& suffix) {
    NewPrivateFile out;
    // mkstemps opens with O_CREAT | O_EXCL and mode 0600: a planted file or link is never used.
    std::string tmpl = (fs::path(dir) / (prefix + "XXXXXX" + suffix)).string();
    out.fd.reset(::mkstemps(tmpl.data(), static_cast<int>(suffix.size())));
    if (!out.fd.valid()) {
        out.error = std::strerror(errno);
        return out;
    }
    // mkstemps leaves the mode to the umask on some systems; make sure.
    ::fchmod(out.fd.get(), S_IRUSR | S_IWUSR);
    out.path = std::move(tmpl);
    return out;
}

std::optional<std::string> new_staging_file(const std::string& target) {
    std::string staging = target + ".velk_XXXXXX";
    const int fd = ::mkstemp(staging.data());
    if (fd < 0) return std::nullopt;
    {
        // The mode a newly made file would have, not the private one mkstemp gives.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(fd, 0666 & ~mask);
    }
    ::close(fd);
    return staging;
}

}  // namespace velk
