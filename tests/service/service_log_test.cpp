// SPDX-License-Identifier: Apache-2.0
// The service log file: opened safely by root, rotated by size, quiet about repeated errors.
#include "service_log.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "commands.h"
#include "service_fakes.h"
#include "temp_dir.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::vector<std::string> messages_of(const std::string& path) {
    std::istringstream in(read_file(path));
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) {
        // The message is taken as everything after the first space at or beyond index 24; the part
        // before it counts as the line's prefix. A line with no such space is kept whole.
        const auto sp = l.find(' ', 24);
        out.push_back(sp == std::string::npos ? l : l.substr(sp + 1));
    }
    return out;
}

// Root appends to /tmp/velk_svc.log when the log directory fails: whatever another user put
// there under that name is refused, never followed or written.
TEST(ServiceLog, RefusesWhatIsNotItsOwnPlainFile) {
    TempDir dir;
    // The target lies outside the log directory. Each case puts something other than a fresh plain
    // file at the log's name.
    const auto target = dir.write("elsewhere/shadow", "secret\n");
    struct Case {
        const char* what;
        std::function<void(const std::string&)> make;
    } cases[] = {
        {"symbolic link", [&](const std::string& p) { fs::create_symlink(target, p); }},
        {"dangling link",
         [&](const std::string& p) { fs::create_symlink(dir.file("elsewhere/new"), p); }},
        {"hard link", [&](const std::string& p) { fs::create_hard_link(target, p); }},
        {"named pipe", [&](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0666), 0); }},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        c.make(tmp.file("velk_svc.log"));
        EXPECT_FALSE(configure_logging(tmp.path().string(), "velk_svc.log")) << c.what;
    }
    // Across all the cases, the target's content is unchanged and the dangling link's destination
    // was never created.
    EXPECT_EQ(read_file(target), "secret\n");
    EXPECT_FALSE(fs::exists(dir.file("elsewhere/new")));

    // Only root can give the file another owner, so this case runs only as root.
    if (::geteuid() == 0) {
        TempDir tmp;
        const auto foreign = tmp.write("velk_svc.log", "");
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
        EXPECT_FALSE(configure_logging(tmp.path().string(), "velk_svc.log")) << "foreign owner";
    }
    // Releasing the loggers closes their files before the temporary directories are removed.
    spdlog::drop_all();
}

TEST(ServiceLog, RotatesBySize) {
    TempDir dir;
    // Files of at most 1000 bytes and two rotated copies. 100 prefixed lines exceed three files'
    // worth, so the oldest lines are dropped.
    ASSERT_TRUE(configure_logging(dir.path().string(), "velk_svc.log", 1000, 2));
    for (int i = 0; i < 100; ++i) spdlog::info("line {:03} of the rotation test", i);
    spdlog::drop_all();
    const auto live = dir.file("velk_svc.log");
    for (const auto& name : {"velk_svc.log", "velk_svc.log.1", "velk_svc.log.2"}) {
        const auto p = dir.file(name);
        ASSERT_TRUE(fs::exists(p)) << name;
        EXPECT_LE(fs::file_size(p), 1000u) << name;
    }
    EXPECT_FALSE(fs::exists(dir.file("velk_svc.log.3")));
    // Whole lines, the newest in the live file, in order across the files.
    const auto last = messages_of(live);
    ASSERT_FALSE(last.empty());
    EXPECT_EQ(last.back(), "line 099 of the rotation test");
    const auto older = messages_of(dir.file("velk_svc.log.1"));
    ASSERT_FALSE(older.empty());
    EXPECT_EQ(older.back().substr(0, 5), "line ");
    // Lines compare in order as strings because the numbers are zero-padded to three digits.
    EXPECT_LT(older.back(), last.front());
}

// The repeat filter reads time from this plain function, so the test moves time by changing g_now.
RepeatFilter::Clock::time_point g_now{};
RepeatFilter::Clock::time_point test_now() { return g_now; }

// An error repeated at every pass is written once, again when it changes, and once an hour
// with the count of the repeats held back; other levels are never held back.
TEST(ServiceLog, RepeatedErrorsOncePerHour) {
    TempDir dir;
    set_log_repeat_clock(&test_now);
    ASSERT_TRUE(configure_logging(dir.path().string(), "velk_svc.log"));
    const std::string lsusb = "Error getting linux hardware: lsusb exited with status 1";
    // Three passes 5 s apart: lsusb is written once and its two repeats are held back. The info
    // line is written on every pass.
    for (int pass = 0; pass < 3; ++pass) {
        spdlog::error(lsusb);
        spdlog::info("Rotating logs...");
        g_now += std::chrono::seconds(5);
    }
    spdlog::error("Error getting linux hardware: lsblk exited with status 32");
    spdlog::warn("Future record");
    spdlog::warn("Future record");
    // g_now is now 15 s + 59 min, under an hour after lsusb was first written, so this is the
    // third held-back repeat.
    g_now += std::chrono::minutes(59);
    spdlog::error(lsusb);
    // At 60 min 15 s the hour has passed, so lsusb is written again with the count of 3.
    g_now += std::chrono::minutes(1);
    spdlog::error(lsusb);
    spdlog::default_logger()->flush();
    EXPECT_THAT(messages_of(dir.file("velk_svc.log")),
                ElementsAre(lsusb, "Rotating logs...", "Rotating logs...", "Rotating logs...",
                            "Error getting linux hardware: lsblk exited with status 32",
                            "Future record", lsusb + " (repeated 3 times, not logged)"));
    spdlog::drop_all();
    // Clearing the clock hands later tests back the real time.
    set_log_repeat_clock(nullptr);
}

// The collector's commands: their output never reaches the service's own streams, and a
// failure is one log line with the command, its status and the first line of its error, held
// back when it repeats as every repeated warning is.
TEST(ServiceLog, CommandFailuresOnceWithStatusAndFirstErrorLine) {
    TempDir dir;
    set_log_repeat_clock(&test_now);
    ASSERT_TRUE(configure_logging(dir.path().string(), "velk_svc.log"));
    test::FakeRunner inner;
    const std::string no_systemd =
        "System has not been booted with systemd as init system (PID 1). Can't operate.";
    inner.on({"systemctl", "is-active", "auditd"},
             test::exited(1, "", no_systemd + "\nFailed to connect to bus: Host is down\n"));
    // Exit 3 with "inactive" on stdout reaches the caller, and the expected log holds no line for
    // it.
    inner.on({"systemctl", "is-active", "chronyd"}, test::exited(3, "inactive\n"));
    inner.on({"auditctl", "-w"},
             test::exited(255, "", "\n  Error sending add rule data request (Rule exists)\n"));
    inner.on({"lsusb"}, test::not_found("lsusb"));
    // The wrapper logs failures of the commands it passes to inner, whose calls show the options
    // actually used.
    LoggedProcessRunner runner(inner);
    RunOptions inherit;
    inherit.inherit_stdout = true;
    inherit.inherit_stderr = true;
    RunOptions discard;
    discard.capture_stdout = false;
    discard.capture_stderr = false;
    // Over three passes the auditd failure is written once and its two repeats are held back.
    for (int pass = 0; pass < 3; ++pass) {
        runner.run({"systemctl", "is-active", "auditd"}, inherit);
        EXPECT_EQ(runner.run({"systemctl", "is-active", "chronyd"}, discard).exit_code, 3);
        g_now += std::chrono::seconds(5);
    }
    const auto rule = runner.run({"auditctl", "-w", "/v", "-p", "wa"}, discard);
    // The wrapper captured stderr for its log line but still gives the caller none, as discard
    // asked.
    EXPECT_TRUE(rule.err.empty()) << "discarded for the caller, as asked";
    // A start failure is logged as "(not started)" with the error text, matched here by substring.
    runner.run({"lsusb"}, {});
    for (const auto& call : inner.calls) {
        EXPECT_FALSE(call.options.inherit_stdout);
        EXPECT_FALSE(call.options.inherit_stderr);
        EXPECT_TRUE(call.options.capture_stderr);
    }
    // calls[0] is the first auditd run, made with inherit; calls[1] is the first chronyd run, made
    // with discard.
    EXPECT_TRUE(inner.calls[0].options.capture_stdout) << "an inherited output is captured";
    EXPECT_FALSE(inner.calls[1].options.capture_stdout) << "a discarded one stays discarded";
    // An hour later, the next auditd failure is written along with the count of its two held-back
    // repeats.
    g_now += std::chrono::hours(1);
    runner.run({"systemctl", "is-active", "auditd"}, inherit);
    spdlog::default_logger()->flush();
    const std::string failed =
        "Command failed: systemctl is-active auditd (exit status 1): " + no_systemd;
    EXPECT_THAT(messages_of(dir.file("velk_svc.log")),
                ElementsAre(failed,
                            "Command failed: auditctl -w /v -p wa (exit status 255): "
                            "Error sending add rule data request (Rule exists)",
                            HasSubstr("Command failed: lsusb (not started)"),
                            failed + " (repeated 2 times, not logged)"));
    spdlog::drop_all();
    set_log_repeat_clock(nullptr);
}

}  // namespace
}  // namespace velk
