// SPDX-License-Identifier: Apache-2.0
// JSON text lists in the stored form: ["a", "b"], every non-ASCII character \u-escaped.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velk {

class JsonListError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Invalid UTF-8 in an element is written as U+FFFD.
std::string to_json_list(const std::vector<std::string>& items);
// Any JSON array of strings; anything else raises JsonListError.
std::vector<std::string> from_json_list(std::string_view text);

}  // namespace velk
