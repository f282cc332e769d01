// SPDX-License-Identifier: Apache-2.0
#ifdef _WIN32

#include <algorithm>
#include <functional>

#include "platform/bytes.h"

namespace velk {

// Searches from offset `from` with a Boyer-Moore-Horspool searcher. The answer counts from the
// start of `all`, not from `from`, so it can be passed back as the next `from`.
std::size_t find_bytes(const char* all, std::size_t size, std::size_t from,
                       std::string_view needle) {
    const std::string_view hay(all, size);
    const auto it = std::search(hay.begin() + static_cast<std::ptrdiff_t>(from), hay.end(),
                                std::boyer_moore_horspool_searcher(needle.begin(), needle.end()));
    // No match gives npos; an empty needle matches at `from` itself.
    return it == hay.end() ? std::string_view::npos : static_cast<std::size_t>(it - hay.begin());
}

}  // namespace velk

#endif
