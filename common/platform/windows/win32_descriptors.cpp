// SPDX-License-Identifier: Apache-2.0
#ifdef _WIN32

#include <io.h>
#include <stdio.h>

#include <algorithm>

#include "platform/descriptors.h"

namespace velk {

int close_descriptor(int fd) { return ::_close(fd); }

bool sync_descriptor(int fd) { return ::_commit(fd) == 0; }

std::ptrdiff_t write_descriptor(int fd, const void* data, std::size_t size) {
    // _write takes an unsigned count: at most 1 GiB a call, the caller writes the rest.
    return ::_write(fd, data, static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30)));
}

std::ptrdiff_t read_descriptor_at(int fd, void* data, std::size_t size, std::int64_t offset) {
    if (::_lseeki64(fd, offset, SEEK_SET) < 0) return -1;
    return ::_read(fd, data, static_cast<unsigned>(size));
}

}  // namespace velk

#endif
