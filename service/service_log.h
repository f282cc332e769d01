// SPDX-License-Identifier: Apache-2.0
// The service log: "YYYY-MM-DD HH:MM:SS,mmm LEVEL message", every level from debug.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>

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

// Size rotation of the log file: "velk_svc.log" moves to "velk_svc.log.1" (… ".5", the oldest
// dropped) once it would pass this size.
inline constexpr std::size_t SERVICE_LOG_MAX_BYTES = 10 * 1024 * 1024;
inline constexpr int SERVICE_LOG_FILES = 5;

// The same with another rotation size and number of old files (tests).
bool configure_logging(const std::string& directory, const std::string& filename,
                       std::size_t max_bytes, int files);

// Keeps a warning or error that repeats identically (a probe failing at every pass) to one
// line an hour: the first is written, repeats within the hour are counted, and the first after
// the hour is written with that count.
class RepeatFilter {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds INTERVAL{3600};
    explicit RepeatFilter(std::chrono::seconds interval = INTERVAL) : interval_(interval) {}

    // Whether `text` is written now; `suppressed` receives how many repeats were held back
    // since it was last written.
    bool admit(std::string_view text, Clock::time_point now, std::size_t& suppressed);

  private:
    struct Seen {
        Clock::time_point written;
        std::size_t held = 0;
    };
    std::chrono::seconds interval_;
    std::map<std::string, Seen, std::less<>> seen_;
};

// The clock of the service log's repeat filter (tests move it on).
void set_log_repeat_clock(RepeatFilter::Clock::time_point (*now)());
// The repeat filter's interval for logs set up from now on; zero writes every repeat (tests of
// other parts that count their lines).
void set_log_repeat_interval(std::chrono::seconds interval);

}  // namespace velk
