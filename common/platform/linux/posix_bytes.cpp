// SPDX-License-Identifier: Apache-2.0
#include <cstring>

#include "platform/bytes.h"

namespace velk {

// Returns the offset from `all` of the first match of `needle` at or after `from`, or npos. `from`
// must not exceed `size`.
std::size_t find_bytes(const char* all, std::size_t size, std::size_t from,
                       std::string_view needle) {
    const void* hit = memmem(all + from, size - from, needle.data(), needle.size());
    return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - all)
               : std::string_view::npos;
}

}  // namespace velk
