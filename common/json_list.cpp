// SPDX-License-Identifier: Apache-2.0
#include "json_list.h"

#include <nlohmann/json.hpp>

namespace velk {

std::string to_json_list(const std::vector<std::string>& items) {
    std::string out = "[";
    bool first = true;
    for (const auto& item : items) {
        if (!first) out += ", ";
        first = false;
        out += nlohmann::json(item).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
    }
    out += "]";
    return out;
}

std::vector<std::string> from_json_list(std::string_view text) {
    nlohmann::json j = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    // Parsed without exceptions; the message quotes at most the text's first 80 bytes.
    if (j.is_discarded()) throw JsonListError("not valid JSON: " + std::string(text.substr(0, 80)));
    if (!j.is_array()) throw JsonListError("not a JSON array");
    std::vector<std::string> out;
    out.reserve(j.size());
    for (const auto& e : j) {
        // One element that is not a string rejects the whole list, so no partial list is returned.
        if (!e.is_string()) throw JsonListError("JSON array holds a value that is not a string");
        out.push_back(e.get<std::string>());
    }
    return out;
}

}  // namespace velk
