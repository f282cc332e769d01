// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/process.h"

namespace velk {
namespace {

TEST(ProcessRunner, CapturesOutputAndStatus) {
    auto& runner = system_process_runner();
    auto r = runner.run({"sh", "-c", "printf 'out'; printf 'err' >&2; exit 3"});
    EXPECT_EQ(r.status, ProcessResult::Status::Exited);
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.out, "out");
    EXPECT_EQ(r.err, "err");
    EXPECT_FALSE(r.ok());

    // Arguments are passed as they are, never through a shell.
    r = runner.run({"printf", "%s|", "a b", "$(id)", ";"});
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.out, "a b|$(id)|;|");

    RunOptions discard;
    discard.capture_stdout = false;
    r = runner.run({"echo", "hidden"}, discard);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.out, "");
}

TEST(ProcessRunner, StartFailureIsNotAnExit) {
    auto r = system_process_runner().run({"/nonexistent/velk-no-such-tool"});
    EXPECT_EQ(r.status, ProcessResult::Status::StartFailed);
    EXPECT_FALSE(r.started());
    EXPECT_FALSE(r.error.empty());
}

TEST(ProcessRunner, TimeoutKillsTheCommand) {
    RunOptions o;
    o.timeout = std::chrono::milliseconds(300);
    const auto t0 = std::chrono::steady_clock::now();
    auto r = system_process_runner().run({"sleep", "30"}, o);
    EXPECT_EQ(r.status, ProcessResult::Status::TimedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    // A command that closes its output but keeps running is also stopped.
    r = system_process_runner().run({"sh", "-c", "exec >/dev/null 2>&1; sleep 30"}, o);
    EXPECT_EQ(r.status, ProcessResult::Status::TimedOut);
}

// A cancel flag ends the command as a timeout would, with or without a deadline, whether it
// still writes output or has closed it.
TEST(ProcessRunner, CancelKillsTheCommand) {
    for (const bool with_deadline : {false, true}) {
        for (const char* script : {"sleep 30", "exec >/dev/null 2>&1; sleep 30"}) {
            std::atomic<bool> cancel{false};
            RunOptions o;
            o.cancel = &cancel;
            if (with_deadline) o.timeout = std::chrono::seconds(60);
            std::thread canceller([&cancel] {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                cancel = true;
            });
            const auto t0 = std::chrono::steady_clock::now();
            const auto r = system_process_runner().run({"sh", "-c", script}, o);
            canceller.join();
            EXPECT_EQ(r.status, ProcessResult::Status::TimedOut) << script;
            EXPECT_EQ(r.error, "sh: cancelled") << script;
            EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10)) << script;
        }
    }
    // Never cancelled: the command runs to its end.
    std::atomic<bool> cancel{false};
    RunOptions o;
    o.cancel = &cancel;
    EXPECT_TRUE(system_process_runner().run({"sh", "-c", "sleep 0.3; exit 0"}, o).ok());
}

// Inherited streams go where the caller's own go: here a file put in place of stderr.
TEST(ProcessRunner, InheritedStreamsAreTheCallers) {
    char path[] = "/tmp/velk-inherit-XXXXXX";
    const int file = ::mkstemp(path);
    ASSERT_GE(file, 0);
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(file, STDERR_FILENO);
    RunOptions o;
    o.inherit_stderr = true;
    o.timeout = std::chrono::seconds(10);
    const auto r = system_process_runner().run({"sh", "-c", "echo shown >&2"}, o);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(file);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.err, "");
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "shown\n");
    std::remove(path);
}

TEST(ProcessRunner, FindsProgramsOnThePath) {
    EXPECT_TRUE(system_process_runner().find_program("sh"));
    EXPECT_FALSE(system_process_runner().find_program("velk-no-such-tool"));
}

}  // namespace
}  // namespace velk
