// SPDX-License-Identifier: Apache-2.0
#include <unistd.h>

#include "platform/descriptors.h"

namespace velk {

// These wrappers pass the system calls' results straight through: -1 with errno set on failure.
int close_descriptor(int fd) { return ::close(fd); }

bool sync_descriptor(int fd) { return ::fsync(fd) == 0; }

std::ptrdiff_t write_descriptor(int fd, const void* data, std::size_t size) {
    return ::write(fd, data, size);
}

// pread reads at `offset` without moving the descriptor's file position.
std::ptrdiff_t read_descriptor_at(int fd, void* data, std::size_t size, std::int64_t offset) {
    return ::pread(fd, data, size, static_cast<off_t>(offset));
}

}  // namespace velk
