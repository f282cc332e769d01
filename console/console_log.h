// SPDX-License-Identifier: Apache-2.0
// The console's log: standard output, "YYYY-MM-DD HH:MM:SS,mmm - VelkAuditGUI - LEVEL - message".
#pragma once

#include <spdlog/logger.h>

#include <memory>
#include <ostream>

namespace velk {

inline constexpr const char* CONSOLE_LOGGER_NAME = "VelkAuditGUI";

// The console's logger; created at warning level on first use.
spdlog::logger& console_log();

// Sends the console's log to `out` (tests), or back to standard output when null.
void set_console_log_stream(std::ostream* out);

// The formatter of the console's lines, with the level words DEBUG, INFO, WARNING, ERROR.
std::unique_ptr<spdlog::formatter> make_console_formatter();

}  // namespace velk
