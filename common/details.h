// SPDX-License-Identifier: Apache-2.0
// The three rules that read a details string ("Key: Value | Key: Value").
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "text.h"

namespace velk {

using DetailsFields = std::map<std::string, std::string>;

// Strict: parts split at "|", each at its first ":"; parts without ":" ignored.
DetailsFields fields_from_details(std::string_view details);
// Lenient (storyline): split at "|" when present, else at ","; each part at its first ":",
// else at its first "="; later keys replace earlier ones.
DetailsFields fields_from_details_lenient(std::string_view details);
// The text after the first "User:" up to the next "User:" or "|", trimmed; "Unknown" without one.
std::string user_from_details(std::string_view details);
// Whether the kernel recorded the event under the collector's own rule ("Key: velk_collector"):
// the collector's upkeep of the vault, system activity whoever's account it ran under.
bool is_collector_upkeep(std::string_view details);

}  // namespace velk
