// SPDX-License-Identifier: Apache-2.0
#include "platform/log_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace velk {

// A value of -1 means not open.
struct LogDirectory::Handles {
    int dir = -1;
    int fd = -1;
};

LogDirectory::LogDirectory(const std::string& path) : h_(std::make_unique<Handles>()) {
    // The directory stays open, so later openat and renameat calls resolve names in that directory
    // even if `path` is renamed or replaced afterwards.
    h_->dir = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A failed open throws with the errno text, so a constructed LogDirectory always holds an open
    // directory.
    if (h_->dir < 0) throw std::runtime_error(std::strerror(errno));
}

LogDirectory::~LogDirectory() {
    close_file();
    if (h_->dir >= 0) ::close(h_->dir);
}

bool LogDirectory::open_file(const std::string& name, std::uint64_t& size, std::string& error) {
    // Any file already open is closed first, even if this open then fails.
    close_file();
    const int fd = ::openat(
        h_->dir, name.c_str(),
        // Non-blocking: a pipe put in its place must not hang the start.
        O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0) {
        error = name + ": " + std::strerror(errno);
        return false;
    }
    ::fcntl(fd, F_SETFL, O_APPEND);
    struct stat st {};
    std::string refused;
    // Three cases are refused, each closed again with a reason: a non-regular file, a file owned
    // by another user, or one with extra hard links.
    if (::fstat(fd, &st) != 0)
        refused = std::strerror(errno);
    else if (!S_ISREG(st.st_mode))
        refused = "not a regular file";
    else if (st.st_uid != ::geteuid())
        refused = "owned by another user";
    else if (st.st_nlink != 1)
        refused = "has other links";
    if (!refused.empty()) {
        ::close(fd);
        error = name + ": " + refused;
        return false;
    }
    h_->fd = fd;
    // On success `size` gets the file's current length, where appends will begin.
    size = static_cast<std::uint64_t>(st.st_size);
    return true;
}

bool LogDirectory::file_open() const { return h_->fd >= 0; }

// Loops over partial writes and retries EINTR. It stops at the first other error or zero-byte
// write and returns the bytes written, which is 0 when no file is open.
std::size_t LogDirectory::write(const char* data, std::size_t size) {
    std::size_t done = 0;
    while (h_->fd >= 0 && done < size) {
        const ssize_t n = ::write(h_->fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

void LogDirectory::close_file() {
    if (h_->fd >= 0) ::close(h_->fd);
    h_->fd = -1;
}

// renameat's result is not checked, so a failed rename goes unreported.
void LogDirectory::rename(const std::string& from, const std::string& to) {
    ::renameat(h_->dir, from.c_str(), h_->dir, to.c_str());
}

}  // namespace velk
