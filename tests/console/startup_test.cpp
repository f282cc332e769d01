// The velk_gui program: command line, log, and the no-display path. The program initialises
// the store at its fixed path first, so it runs in a private mount namespace with a fresh
// /var/lib (as root), and the test skips elsewhere.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/process.h"

namespace velk {
namespace {

struct Run {
    ProcessResult result;
};

bool can_isolate() {
    if (::geteuid() != 0) return false;
    auto& runner = system_process_runner();
    const auto r = runner.run({"unshare", "-m", "--propagation", "private", "true"});
    return r.ok();
}

// Runs velk_gui with `args` under `env_prefix` (env arguments) with /var/lib replaced.
ProcessResult run_gui(const std::vector<std::string>& env_args,
                      const std::vector<std::string>& args) {
    std::string command = "mount -t tmpfs velk-test /var/lib && exec env";
    for (const auto& e : env_args) command += " " + e;
    command += " " + std::string(VELK_GUI_BINARY);
    for (const auto& a : args) command += " '" + a + "'";
    RunOptions options;
    options.timeout = std::chrono::seconds(30);
    return system_process_runner().run(
        {"unshare", "-m", "--propagation", "private", "sh", "-c", command}, options);
}

class Program : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!can_isolate())
            GTEST_SKIP() << "needs root and mount namespaces (unshare -m) to keep the program "
                            "off the real data directory";
    }
};

TEST_F(Program, NoDisplayPrintsThreeLinesAndExitsZero) {
    const auto r = run_gui({"-u", "DISPLAY", "-u", "QT_QPA_PLATFORM", "-u", "WAYLAND_DISPLAY"}, {});
    ASSERT_EQ(r.status, ProcessResult::Status::Exited) << r.error;
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::string expected_start =
        "Error: Unable to open GUI. No X11 display found.\n"
        "If running on WSL, ensure you have an X server (like VcXsrv) running and DISPLAY is "
        "set.\nDetails: ";
    const auto at = r.out.find(expected_start);
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" - VelkAuditGUI - ERROR - Unhandled exception in main loop"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find(" - DEBUG - "), std::string::npos) << "warning level without --debug";
}

TEST_F(Program, DebugLogsItsStartLines) {
    const auto r = run_gui({"-u", "DISPLAY", "-u", "QT_QPA_PLATFORM"}, {"--debug"});
    ASSERT_EQ(r.status, ProcessResult::Status::Exited);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find(" - VelkAuditGUI - DEBUG - Debug logging enabled\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(" - VelkAuditGUI - DEBUG - Creating root window\n"), std::string::npos);
}

TEST_F(Program, HelpAndRejectedArguments) {
    const auto help = run_gui({}, {"--help"});
    ASSERT_EQ(help.status, ProcessResult::Status::Exited);
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.out.find("Velk Audit GUI"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("--debug"), std::string::npos);
    EXPECT_NE(help.out.find("Enable debug logging"), std::string::npos);

    for (const char* bad : {"--verbose", "extra", "-x"}) {
        const auto r = run_gui({}, {bad});
        ASSERT_EQ(r.status, ProcessResult::Status::Exited) << bad;
        EXPECT_EQ(r.exit_code, 1) << bad;
        EXPECT_NE(r.err.find("Usage: "), std::string::npos) << bad << ": " << r.err;
        EXPECT_TRUE(r.out.empty()) << bad;
    }
}

}  // namespace
}  // namespace velk
