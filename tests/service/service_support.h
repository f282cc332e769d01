// SPDX-License-Identifier: Apache-2.0
// Helpers of the collector's tests: fixtures, time zone, the service log and stored rows.
#pragma once

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "service_log.h"
#include "temp_dir.h"

namespace velk::test {

inline std::string fixture_path(const std::string& name) {
    return std::string(VELK_TEST_FIXTURES) + "/" + name;
}

inline std::vector<std::string> fixture_lines(const std::string& name) {
    std::ifstream in(fixture_path(name), std::ios::binary);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// The first line of a fixture that contains `needle`; fails the test when there is none.
inline std::string fixture_line(const std::string& name, const std::string& needle) {
    for (const auto& l : fixture_lines(name))
        if (l.find(needle) != std::string::npos) return l;
    ADD_FAILURE() << "no line with " << needle << " in " << name;
    return {};
}

// Sets the process time zone for one test (a POSIX rule, so no zone database is needed).
class ScopedTimeZone {
  public:
    explicit ScopedTimeZone(const char* tz) {
        if (const char* old = std::getenv("TZ")) old_ = old, had_ = true;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~ScopedTimeZone() {
        if (had_)
            ::setenv("TZ", old_.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

  private:
    std::string old_;
    bool had_ = false;
};

// The service log of a test, written to a temporary file in the real line format.
class LogCapture {
  public:
    // Every line is kept, repeats included: the tests count what their subject logs.
    LogCapture() {
        set_log_repeat_interval(std::chrono::seconds(0));
        if (!configure_logging(dir_.path().string(), "velk_svc.log"))
            ADD_FAILURE() << "cannot set up the test log";
    }
    ~LogCapture() {
        spdlog::drop_all();
        set_log_repeat_interval(RepeatFilter::INTERVAL);
    }
    std::vector<std::string> lines() const {
        spdlog::default_logger()->flush();
        std::istringstream in(read_file(dir_.file("velk_svc.log")));
        std::vector<std::string> out;
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    }
    // The messages (after date, time and level), in order.
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const auto& l : lines()) {
            const auto sp = l.find(' ', 24);
            out.push_back(sp == std::string::npos ? l : l.substr(sp + 1));
        }
        return out;
    }

  private:
    TempDir dir_;
};

struct StoredEvent {
    std::string event_id, timestamp, source, category, details, hash;
    bool operator==(const StoredEvent&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const StoredEvent& e) {
    return os << e.event_id << " | " << e.timestamp << " | " << e.source << " | " << e.category
              << " | " << e.details;
}

inline std::vector<StoredEvent> stored_events(const std::string& db_path) {
    SQLite::Database db(db_path, SQLite::OPEN_READONLY);
    SQLite::Statement st(db,
                         "SELECT event_id, timestamp, source, category, details, hash FROM "
                         "audit_events ORDER BY id");
    std::vector<StoredEvent> rows;
    while (st.executeStep())
        rows.push_back({st.getColumn(0).getString(), st.getColumn(1).getString(),
                        st.getColumn(2).getString(), st.getColumn(3).getString(),
                        st.getColumn(4).getString(), st.getColumn(5).getString()});
    return rows;
}

}  // namespace velk::test
