// SPDX-License-Identifier: Apache-2.0
#include "collector_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

namespace velk {

namespace {

// The holder writes its id right after it took the lock; a start in between sees an empty file.
long read_holder(int fd) {
    for (int attempt = 0; attempt < 20; ++attempt) {
        char buf[32] = {};
        const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
        if (n > 0) {
            char* end = nullptr;
            const long pid = std::strtol(buf, &end, 10);
            if (end != buf && pid > 0) return pid;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
}

}  // namespace

CollectorLock take_collector_lock(const std::string& dir) {
    CollectorLock lock;
    const std::string path = dir + "/" + COLLECTOR_LOCK_NAME;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        lock.error = path + ": " + ec.message();
        return lock;
    }
    // Never a link or a FIFO put in its place; the descriptor stays out of every child, so the
    // lock ends with this process.
    const int fd =
        ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) {
        lock.error = path + ": " + std::strerror(errno);
        return lock;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        lock.error = path + ": not a regular file";
        ::close(fd);
        return lock;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            lock.state = CollectorLock::State::HeldByOther;
            lock.other_pid = read_holder(fd);
        } else {
            lock.error = path + ": " + std::strerror(errno);
        }
        ::close(fd);
        return lock;
    }
    (void)::fchmod(fd, 0600);
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) < 0) {
        // Held all the same; only a second start's message lacks the id.
    }
    lock.state = CollectorLock::State::Held;
    // The descriptor is kept open on purpose: closing it would release the lock.
    return lock;
}

}  // namespace velk
