// SPDX-License-Identifier: Apache-2.0
// Descriptors of the C runtime (open_for_reading's, ::open's): one owner that closes them, and
// the few calls whose names differ between the platforms.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velk {

// Closes `fd`; 0, or -1 with errno set.
int close_descriptor(int fd);
// Flushes the file's data and status to the disk (fsync; _commit on Windows); false with errno.
bool sync_descriptor(int fd);
// Writes up to `size` bytes from `data`: the count written, or -1 with errno set.
std::ptrdiff_t write_descriptor(int fd, const void* data, std::size_t size);
// Reads up to `size` bytes at `offset` (pread; a seek and a read on Windows, which has none, so
// the descriptor's own position moves there): the count read, or -1 with errno set.
std::ptrdiff_t read_descriptor_at(int fd, void* data, std::size_t size, std::int64_t offset);

// A descriptor that is closed however its owner ends; -1 holds none.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept {
        if (this != &o) reset(o.release());
        return *this;
    }
    ~UniqueFd() { reset(); }

    int get() const noexcept { return fd_; }
    bool valid() const noexcept { return fd_ >= 0; }
    // Gives the descriptor up without closing it.
    int release() noexcept {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes the one held (its error is not asked for) and holds `fd`.
    void reset(int fd = -1) noexcept {
        if (fd_ >= 0) close_descriptor(fd_);
        fd_ = fd;
    }

  private:
    int fd_ = -1;
};

}  // namespace velk
