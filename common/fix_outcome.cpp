// SPDX-License-Identifier: Apache-2.0
#include "fix_outcome.h"

#include <nlohmann/json.hpp>

namespace velk {

std::string fix_outcome_key(std::string_view check_name) {
    return "fix_outcome_" + std::string(check_name);
}

std::string fix_outcome_json(const FixOutcome& o) {
    nlohmann::ordered_json j;
    j["time"] = o.time;
    j["ok"] = o.ok;
    j["error"] = o.error;
    // Invalid UTF-8 in a string is written as U+FFFD instead of throwing, and non-ASCII text is
    // kept unescaped.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<FixOutcome> parse_fix_outcome(std::string_view json) {
    // Parsed without exceptions: bad text gives a discarded value, which fails is_object and so
    // yields nothing.
    const auto j = nlohmann::json::parse(json, nullptr, false);
    if (!j.is_object() || !j.contains("time") || !j["time"].is_string() || !j.contains("ok") ||
        !j["ok"].is_boolean())
        return std::nullopt;
    FixOutcome o{j["time"].get<std::string>(), j["ok"].get<bool>(), {}};
    // The error field is optional; one that is absent or not a string leaves it empty.
    if (j.contains("error") && j["error"].is_string()) o.error = j["error"].get<std::string>();
    return o;
}

}  // namespace velk
