// The service log: "YYYY-MM-DD HH:MM:SS,mmm LEVEL message", every level from debug.
#pragma once

#include <memory>
#include <string>

namespace spdlog {
class logger;
}

namespace velk {

// Directs the service log to `filename` in `directory` (created with its parents, appended
// to); true when the log now goes there. Any failure leaves the log as it was and gives false.
bool configure_logging(const std::string& directory, const std::string& filename);

// The log set-up of the program: LOG_DIR, else the temporary directory (none given: that
// attempt fails), else standard error. No message reports the fallback.
void set_up_service_log(const std::string& log_dir, const std::string& temp_dir);

// The service log on standard error, same line format and level.
void log_to_stderr();

}  // namespace velk
