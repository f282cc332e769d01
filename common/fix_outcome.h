// SPDX-License-Identifier: Apache-2.0
// The outcome of the last fix the console requested for one check, as the collector records it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velk {

struct FixOutcome {
    std::string time;   // local time of the attempt, YYYY-MM-DD HH:MM:SS
    bool ok = false;
    std::string error;  // why it failed; empty when it worked
    bool operator==(const FixOutcome&) const = default;
};

// The state key of a check's last fix: "fix_outcome_" followed by the check's name.
std::string fix_outcome_key(std::string_view check_name);
// The key's value: {"time": ..., "ok": ..., "error": ...}.
std::string fix_outcome_json(const FixOutcome& outcome);
// Absent when the text is not such an object.
std::optional<FixOutcome> parse_fix_outcome(std::string_view json);

}  // namespace velk
