// SPDX-License-Identifier: Apache-2.0
// The command line of a Windows process: CreateProcess takes one text, which the program
// splits again by the C runtime's rules. Quoting here is their inverse.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velk {

// One argument as the C runtime reads it back unchanged: as it is when it has no space, tab,
// line feed, vertical tab or double quote and is not empty; otherwise in double quotes, with
// each quote and the backslashes before it (and those before the closing quote) escaped.
std::string quote_windows_argument(std::string_view arg);

// The arguments quoted and joined with single spaces.
std::string windows_command_line(const std::vector<std::string>& argv);

}  // namespace velk
