// SPDX-License-Identifier: Apache-2.0
// The velk_gui program: command line, log, and the no-display path. The program initialises
// the store at its fixed path first, so it runs in a private mount namespace with a fresh
// /var/lib (as root), and the test skips elsewhere.
#include "startup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "temp_dir.h"
#include "velk_config.h"
#include "velk_db.h"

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

// The data directory of the build (under /var/lib unless configured elsewhere).
std::string data_dir() { return std::filesystem::path(DB_PATH).parent_path().string(); }

class Program : public ::testing::Test {
  protected:
    void SetUp() override {
        if (data_dir().rfind("/var/lib/", 0) != 0)
            GTEST_SKIP() << "the data directory is not under /var/lib: " << data_dir();
        if (!can_isolate())
            GTEST_SKIP() << "needs root and mount namespaces (unshare -m) to keep the program "
                            "off the real data directory";
    }
};

// Without a display the console did not run: the three lines, the reason logged, status 1.
TEST_F(Program, NoDisplayPrintsThreeLinesAndExitsOne) {
    const auto r = run_gui({"-u", "DISPLAY", "-u", "QT_QPA_PLATFORM", "-u", "WAYLAND_DISPLAY"}, {});
    ASSERT_EQ(r.status, ProcessResult::Status::Exited) << r.error;
    EXPECT_EQ(r.exit_code, 1) << r.err;
    const std::string expected_start =
        "Error: Unable to open GUI. No X11 display found.\n"
        "If running on WSL, ensure you have an X server (like VcXsrv) running and DISPLAY is "
        "set.\nDetails: ";
    const auto at = r.out.find(expected_start);
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" - VelkAuditGUI - ERROR - Unable to open GUI: "), std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("Unhandled exception"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(" - DEBUG - "), std::string::npos) << "warning level without --debug";
}

// A DISPLAY that names a display nobody serves: the reason is printed and the program ends
// with status 1 (Qt alone would abort).
TEST_F(Program, DisplayThatIsNotRunningSaysWhyAndExitsOne) {
    const auto r = run_gui({"-u", "QT_QPA_PLATFORM", "-u", "WAYLAND_DISPLAY", "DISPLAY=:87",
                            "XAUTHORITY=/nonexistent"},
                           {});
    ASSERT_EQ(r.status, ProcessResult::Status::Exited) << r.error;
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("Error: Unable to open GUI. The display ':87' cannot be reached.\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Details: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" - VelkAuditGUI - ERROR - Unable to open GUI: "), std::string::npos)
        << r.out;
}

// The console's own file, where the console has to create it, is the group's to write, whatever
// the umask.
TEST_F(Program, CreatesAMissingConsoleFileForTheGroup) {
    std::string command = "mount -t tmpfs velk-test /var/lib && mkdir -p " + data_dir() +
                          " && chmod 2770 " + data_dir() +
                          " && (umask 022; env -u DISPLAY -u QT_QPA_PLATFORM " + VELK_GUI_BINARY +
                          " >/dev/null 2>&1); stat -c %a " + data_dir() + "/Console/velk_console.db";
    const auto r = system_process_runner().run(
        {"unshare", "-m", "--propagation", "private", "sh", "-c", command});
    ASSERT_EQ(r.status, ProcessResult::Status::Exited) << r.error;
    EXPECT_EQ(r.out, "660\n") << r.err;
}

TEST_F(Program, DebugLogsItsStartLines) {
    const auto r = run_gui({"-u", "DISPLAY", "-u", "QT_QPA_PLATFORM"}, {"--debug"});
    ASSERT_EQ(r.status, ProcessResult::Status::Exited);
    EXPECT_EQ(r.exit_code, 1) << "no display";
    EXPECT_NE(r.out.find(" - VelkAuditGUI - DEBUG - Debug logging enabled\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(" - VelkAuditGUI - DEBUG - Creating root window\n"), std::string::npos);
}

// Help and version need no display and touch no store.
TEST_F(Program, HelpVersionAndRejectedArguments) {
    const auto help = run_gui({"-u", "DISPLAY"}, {"--help"});
    ASSERT_EQ(help.status, ProcessResult::Status::Exited);
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.out.find("Velk Audit GUI"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("--debug"), std::string::npos);
    EXPECT_NE(help.out.find("Enable debug logging"), std::string::npos);
    EXPECT_NE(help.out.find("--version"), std::string::npos);

    const auto version = run_gui({"-u", "DISPLAY"}, {"--version"});
    ASSERT_EQ(version.status, ProcessResult::Status::Exited);
    EXPECT_EQ(version.exit_code, 0) << version.err;
    EXPECT_EQ(version.out, std::string("velk_gui ") + VERSION + "\n");

    for (const char* option : {"--help", "--version"}) {
        const std::string command = "mount -t tmpfs velk-test /var/lib && env -u DISPLAY " +
                                    std::string(VELK_GUI_BINARY) + " " + option +
                                    " >/dev/null && ls -A /var/lib";
        const auto r = system_process_runner().run(
            {"unshare", "-m", "--propagation", "private", "sh", "-c", command});
        ASSERT_TRUE(r.ok()) << option << ": " << r.err;
        EXPECT_EQ(r.out, "") << option << ": the data directory was made";
    }

    for (const char* bad : {"--verbose", "extra", "-x"}) {
        const auto r = run_gui({}, {bad});
        ASSERT_EQ(r.status, ProcessResult::Status::Exited) << bad;
        EXPECT_EQ(r.exit_code, 1) << bad;
        EXPECT_NE(r.err.find("Usage: "), std::string::npos) << bad << ": " << r.err;
        EXPECT_TRUE(r.out.empty()) << bad;
    }
}

TEST(CreateDatabaseFile, MissingFileIsTheGroupsAndAnExistingOneIsLeftAlone) {
    test::TempDir dir;
    const mode_t old = ::umask(022);
    const std::string created = dir.file("velk_audit.db");
    create_database_file(created);
    const std::string kept = dir.file("kept.db");
    { std::ofstream(kept) << "data"; }
    ::chmod(kept.c_str(), 0600);
    create_database_file(kept);
    create_database_file(dir.file("no/such/dir/velk_audit.db"));
    ::umask(old);

    struct stat st {};
    ASSERT_EQ(::stat(created.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0660u);
    ASSERT_EQ(::stat(kept.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_size, 4);
    EXPECT_FALSE(std::filesystem::exists(dir.file("no/such/dir/velk_audit.db")));
    // The empty file is a database the store initialises.
    Store(created).init_db();
    EXPECT_EQ(Store(created).get_state("missing"), std::nullopt);
}

}  // namespace
}  // namespace velk
