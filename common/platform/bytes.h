// SPDX-License-Identifier: Apache-2.0
// Searching raw bytes with the fastest call the platform has.
#pragma once

#include <cstddef>
#include <string_view>

namespace velk {

// The first place at or after `from` where `needle` occurs in the `size` bytes at `all`, or
// std::string_view::npos (memmem; a Boyer-Moore-Horspool search where the C library has none).
std::size_t find_bytes(const char* all, std::size_t size, std::size_t from,
                       std::string_view needle);

}  // namespace velk
