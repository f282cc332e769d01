// SPDX-License-Identifier: Apache-2.0
#include "console_log.h"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <iostream>

namespace velk {

namespace {

// Level words in capitals, as the log's readers expect ("WARNING", not "warn").
class LevelWordFlag : public spdlog::custom_flag_formatter {
  public:
    // Writes the text for the '*' flag set in make_console_formatter: trace folds into DEBUG, and
    // any level not listed, such as off, gives NOTSET.
    void format(const spdlog::details::log_msg& msg, const std::tm&,
                spdlog::memory_buf_t& dest) override {
        std::string_view word;
        switch (msg.level) {
            case spdlog::level::trace:
            case spdlog::level::debug:
                word = "DEBUG";
                break;
            case spdlog::level::info:
                word = "INFO";
                break;
            case spdlog::level::warn:
                word = "WARNING";
                break;
            case spdlog::level::err:
                word = "ERROR";
                break;
            case spdlog::level::critical:
                word = "CRITICAL";
                break;
            default:
                word = "NOTSET";
                break;
        }
        dest.append(word.data(), word.data() + word.size());
    }
    // The flag holds no state, so a clone is simply a new instance.
    std::unique_ptr<custom_flag_formatter> clone() const override {
        return std::make_unique<LevelWordFlag>();
    }
};

// The one logger of the console, made by console_log on its first call and shared by every later
// caller.
std::shared_ptr<spdlog::logger>& logger_slot() {
    static std::shared_ptr<spdlog::logger> logger;
    return logger;
}

std::shared_ptr<spdlog::sinks::sink> make_sink(std::ostream* out) {
    // A null stream means standard output; otherwise the true argument makes the sink flush after
    // every message.
    if (out) return std::make_shared<spdlog::sinks::ostream_sink_mt>(*out, true);
    return std::make_shared<spdlog::sinks::stdout_sink_mt>();
}

}  // namespace

std::unique_ptr<spdlog::formatter> make_console_formatter() {
    auto f = std::make_unique<spdlog::pattern_formatter>();
    f->add_flag<LevelWordFlag>('*');
    // A line reads as date, time with milliseconds after a comma, logger name, level word and
    // message, joined by " - ".
    f->set_pattern("%Y-%m-%d %H:%M:%S,%e - %n - %* - %v");
    return f;
}

spdlog::logger& console_log() {
    auto& slot = logger_slot();
    if (!slot) {
        slot = std::make_shared<spdlog::logger>(CONSOLE_LOGGER_NAME, make_sink(nullptr));
        slot->set_formatter(make_console_formatter());
        // Only warnings and above are written, and each written message is flushed at once, since
        // flush_on(trace) covers every level.
        slot->set_level(spdlog::level::warn);
        slot->flush_on(spdlog::level::trace);
    }
    return *slot;
}

void set_console_log_stream(std::ostream* out) {
    auto& log = console_log();
    auto sink = make_sink(out);
    // A new sink starts with spdlog's default pattern, so it is given the console format here.
    sink->set_formatter(make_console_formatter());
    // The new sink replaces every earlier one, and the logger's level is left as it was.
    log.sinks().clear();
    log.sinks().push_back(sink);
}

}  // namespace velk
