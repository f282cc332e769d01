// SPDX-License-Identifier: Apache-2.0
#include "service_log.h"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <stdexcept>

#include "platform/log_directory.h"
#include "velk_utils.h"

namespace velk {

namespace {

constexpr const char* SERVICE_LOG_NAME = "velk_svc";

// The line's local time "YYYY-MM-DD HH:MM:SS,mmm" in the collector's own zone (on Windows the
// system's, not the C runtime's reading of TZ), as the stored events have it.
class LocalTimeStamp : public spdlog::custom_flag_formatter {
  public:
    void format(const spdlog::details::log_msg& msg, const std::tm&,
                spdlog::memory_buf_t& dest) override {
        const auto t = to_local(msg.time);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            t - std::chrono::floor<std::chrono::seconds>(t))
                            .count();
        std::string text = format_timestamp(t);
        text += ',';
        text += static_cast<char>('0' + ms / 100);
        text += static_cast<char>('0' + ms / 10 % 10);
        text += static_cast<char>('0' + ms % 10);
        dest.append(text.data(), text.data() + text.size());
    }
    std::unique_ptr<custom_flag_formatter> clone() const override {
        return std::make_unique<LocalTimeStamp>();
    }
};

// The level word as the log has always written it ("WARNING", not spdlog's "warning").
class LevelWord : public spdlog::custom_flag_formatter {
  public:
    void format(const spdlog::details::log_msg& msg, const std::tm&,
                spdlog::memory_buf_t& dest) override {
        const std::string_view word = level_word(msg.level);
        dest.append(word.data(), word.data() + word.size());
    }
    std::unique_ptr<custom_flag_formatter> clone() const override {
        return std::make_unique<LevelWord>();
    }

  private:
    static std::string_view level_word(spdlog::level::level_enum level) {
        switch (level) {
            case spdlog::level::trace:
            case spdlog::level::debug:
                return "DEBUG";
            case spdlog::level::info:
                return "INFO";
            case spdlog::level::warn:
                return "WARNING";
            case spdlog::level::err:
                return "ERROR";
            case spdlog::level::critical:
                return "CRITICAL";
            default:
                return "NOTSET";
        }
    }
};

RepeatFilter::Clock::time_point (*g_repeat_clock)() = &RepeatFilter::Clock::now;
std::chrono::seconds g_repeat_interval = RepeatFilter::INTERVAL;

// The log file, opened by root in a directory that may be the shared temporary one: never
// through a link, never a file that is not a plain file of the service's own user, and rotated
// by size within the same directory.
class LogFileSink : public spdlog::sinks::base_sink<std::mutex> {
  public:
    LogFileSink(const std::string& directory, std::string filename, std::size_t max_bytes,
                int files)
        : dir_(directory), name_(std::move(filename)), max_bytes_(max_bytes), files_(files) {
        const std::string error = open_file();
        if (!error.empty()) throw std::runtime_error(error);
    }

  protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t line;
        formatter_->format(msg, line);
        if (dir_.file_open() && size_ > 0 && size_ + line.size() > max_bytes_) rotate();
        if (!dir_.file_open() && !open_file().empty()) return;  // nowhere safe to write it
        size_ += dir_.write(line.data(), line.size());
    }
    // Every line is handed to the system as it is written.
    void flush_() override {}

  private:
    std::string open_file() {
        std::uint64_t size = 0;
        std::string error;
        if (!dir_.open_file(name_, size, error)) return error;
        size_ = static_cast<std::size_t>(size);
        return {};
    }

    void rotate() {
        dir_.close_file();
        for (int i = files_ - 1; i >= 1; --i)
            dir_.rename(name_ + "." + std::to_string(i), name_ + "." + std::to_string(i + 1));
        dir_.rename(name_, name_ + ".1");
        open_file();
    }

    LogDirectory dir_;
    std::string name_;
    std::size_t size_ = 0;
    std::size_t max_bytes_;
    int files_;
};

// Passes every line to `inner` except warnings and errors the repeat filter holds back.
class RepeatFilterSink : public spdlog::sinks::base_sink<std::mutex> {
  public:
    explicit RepeatFilterSink(std::shared_ptr<spdlog::sinks::sink> inner)
        : inner_(std::move(inner)), filter_(g_repeat_interval) {}

  protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        if (msg.level < spdlog::level::warn) return inner_->log(msg);
        const std::string_view text(msg.payload.data(), msg.payload.size());
        std::size_t held = 0;
        if (!filter_.admit(text, g_repeat_clock(), held)) return;
        if (held == 0) return inner_->log(msg);
        const std::string counted =
            std::string(text) + " (repeated " + std::to_string(held) + " times, not logged)";
        spdlog::details::log_msg copy = msg;
        copy.payload = counted;
        inner_->log(copy);
    }
    void flush_() override { inner_->flush(); }

  private:
    std::shared_ptr<spdlog::sinks::sink> inner_;
    RepeatFilter filter_;
};

void install(std::shared_ptr<spdlog::sinks::sink> sink) {
    auto formatter = std::make_unique<spdlog::pattern_formatter>();
    formatter->add_flag<LevelWord>('*').add_flag<LocalTimeStamp>('&').set_pattern("%& %* %v");
    sink->set_formatter(std::move(formatter));
    auto filtered = std::make_shared<RepeatFilterSink>(std::move(sink));
    auto logger = std::make_shared<spdlog::logger>(SERVICE_LOG_NAME, std::move(filtered));
    logger->set_level(spdlog::level::debug);
    // Evidence of what the service did must survive a crash or a kill.
    logger->flush_on(spdlog::level::debug);
    spdlog::set_default_logger(std::move(logger));
}

}  // namespace

bool configure_logging(const std::string& directory, const std::string& filename) {
    return configure_logging(directory, filename, SERVICE_LOG_MAX_BYTES, SERVICE_LOG_FILES);
}

bool configure_logging(const std::string& directory, const std::string& filename,
                       std::size_t max_bytes, int files) {
    try {
        if (directory.empty()) return false;
        std::error_code ec;
        std::filesystem::create_directories(directory, ec);
        if (ec || !std::filesystem::is_directory(directory)) return false;
        install(std::make_shared<LogFileSink>(directory, filename, max_bytes, files));
        return true;
    } catch (...) {
        return false;
    }
}

void set_up_service_log(const std::string& log_dir, const std::string& temp_dir) {
    const std::string filename = "velk_svc.log";
    if (configure_logging(log_dir, filename)) return;
    if (configure_logging(temp_dir, filename)) return;
    log_to_stderr();
}

bool RepeatFilter::admit(std::string_view text, Clock::time_point now, std::size_t& suppressed) {
    suppressed = 0;
    auto it = seen_.find(text);
    if (it == seen_.end()) {
        // Texts that vary (a changing number) must not grow the table without end.
        if (seen_.size() >= 1000)
            std::erase_if(seen_,
                          [&](const auto& e) { return now - e.second.written >= interval_; });
        if (seen_.size() >= 1000) seen_.clear();
        seen_.emplace(std::string(text), Seen{now, 0});
        return true;
    }
    if (now - it->second.written >= interval_) {
        suppressed = it->second.held;
        it->second = Seen{now, 0};
        return true;
    }
    ++it->second.held;
    return false;
}

void set_log_repeat_interval(std::chrono::seconds interval) { g_repeat_interval = interval; }

void set_log_repeat_clock(RepeatFilter::Clock::time_point (*now)()) {
    g_repeat_clock = now ? now : &RepeatFilter::Clock::now;
}

void log_to_stderr() {
    try {
        install(std::make_shared<spdlog::sinks::stderr_sink_mt>());
    } catch (...) {
        // Nowhere left to report it.
    }
}

}  // namespace velk
