// SPDX-License-Identifier: Apache-2.0
// What every fuzz target shares: a check that holds in every build type, and input helpers.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

// A property the code promises; a broken one stops the run with the input saved as a crash.
#define FUZZ_CHECK(cond)                                                                     \
    do {                                                                                     \
        if (!(cond)) {                                                                       \
            std::fprintf(stderr, "%s:%d: property broken: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                                    \
        }                                                                                    \
    } while (0)

namespace velk::fuzz {

inline std::string_view as_text(const unsigned char* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Whether `part` is a view into `whole` (an empty view anywhere inside or at its end counts).
inline bool inside(std::string_view part, std::string_view whole) {
    return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

// Calls `each` with every line of `text` (split at "\n", the line end not included).
template <class F>
void for_each_line(std::string_view text, F&& each) {
    while (true) {
        const auto end = text.find('\n');
        each(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
}

}  // namespace velk::fuzz
