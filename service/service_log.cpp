#include "service_log.h"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <filesystem>

namespace velk {

namespace {

constexpr const char* SERVICE_LOG_NAME = "velk_svc";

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

void install(std::shared_ptr<spdlog::sinks::sink> sink) {
    auto formatter = std::make_unique<spdlog::pattern_formatter>();
    formatter->add_flag<LevelWord>('*').set_pattern("%Y-%m-%d %H:%M:%S,%e %* %v");
    sink->set_formatter(std::move(formatter));
    auto logger = std::make_shared<spdlog::logger>(SERVICE_LOG_NAME, std::move(sink));
    logger->set_level(spdlog::level::debug);
    // Evidence of what the service did must survive a crash or a kill.
    logger->flush_on(spdlog::level::debug);
    spdlog::set_default_logger(std::move(logger));
}

}  // namespace

bool configure_logging(const std::string& directory, const std::string& filename) {
    try {
        if (directory.empty()) return false;
        std::error_code ec;
        std::filesystem::create_directories(directory, ec);
        if (ec || !std::filesystem::is_directory(directory)) return false;
        const std::string path = (std::filesystem::path(directory) / filename).string();
        std::FILE* probe = std::fopen(path.c_str(), "a");
        if (!probe) return false;
        if (std::fclose(probe) != 0) return false;
        install(std::make_shared<spdlog::sinks::basic_file_sink_mt>(path, /*truncate=*/false));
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

void log_to_stderr() {
    try {
        install(std::make_shared<spdlog::sinks::stderr_sink_mt>());
    } catch (...) {
        // Nowhere left to report it.
    }
}

}  // namespace velk
