// SPDX-License-Identifier: Apache-2.0
// Helpers of the Windows ingestion tests.
#pragma once

#include <cstdlib>
#include <ctime>
#include <string>

namespace velk::test {

// Sets the process time zone for one test (a POSIX rule, so no zone database is needed).
class TimeZoneForTest {
  public:
    explicit TimeZoneForTest(const char* tz) {
        if (const char* old = std::getenv("TZ")) old_ = old, had_ = true;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~TimeZoneForTest() {
        if (had_)
            ::setenv("TZ", old_.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    TimeZoneForTest(const TimeZoneForTest&) = delete;
    TimeZoneForTest& operator=(const TimeZoneForTest&) = delete;

  private:
    std::string old_;
    bool had_ = false;
};

}  // namespace velk::test
