// SPDX-License-Identifier: Apache-2.0
// The desktop opener on Linux: xdg-open with the target as its only argument.
#include "opener.h"

#include <gtest/gtest.h>

namespace velk {
namespace {

// This fake runner records the argv of each run call and returns the same `next` result every
// time, and find_program finds nothing.
class RecordingRunner : public ProcessRunner {
  public:
    std::vector<std::vector<std::string>> runs;
    ProcessResult next;
    ProcessResult run(const std::vector<std::string>& argv, const RunOptions&) override {
        runs.push_back(argv);
        return next;
    }
    std::optional<std::string> find_program(const std::string&) override { return std::nullopt; }
};

TEST(DesktopOpener, RunsXdgOpenWithTheTargetAloneAndIgnoresItsStatus) {
    RecordingRunner runner;
    runner.next.status = ProcessResult::Status::Exited;
    runner.next.exit_code = 4;  // xdg-open's "no handler": not looked at
    DesktopOpener opener(runner, Platform::Linux);
    opener.open_path("/usr/share/velkaudit/Velk Audit Guide.pdf");
    opener.open_in_browser("/tmp/velk report.html");
    opener.open_in_browser("file:///tmp/r.html");
    opener.open_in_browser("relative.html");
    EXPECT_EQ(runner.runs, (std::vector<std::vector<std::string>>{
                               {"xdg-open", "/usr/share/velkaudit/Velk Audit Guide.pdf"},
                               {"xdg-open", "file:///tmp/velk report.html"},
                               {"xdg-open", "file:///tmp/r.html"},
                               {"xdg-open", "relative.html"}}));
}

// A runner result of StartFailed is turned into an OpenerError that carries the runner's error
// text, for both open_path and open_in_browser.
TEST(DesktopOpener, AnOpenerThatCannotStartIsAnError) {
    RecordingRunner runner;
    runner.next.status = ProcessResult::Status::StartFailed;
    runner.next.error = "xdg-open: No such file or directory";
    DesktopOpener opener(runner, Platform::Linux);
    try {
        opener.open_path("/tmp/x.pdf");
        // This line is reached only if open_path returns instead of throwing.
        FAIL();
    } catch (const OpenerError& e) {
        EXPECT_STREQ(e.what(), "xdg-open: No such file or directory");
    }
    EXPECT_THROW(opener.open_in_browser("/tmp/x.html"), OpenerError);
}

}  // namespace
}  // namespace velk
