// SPDX-License-Identifier: Apache-2.0
// What the collector needs from the platform layer and the store: commands looked up in a
// fixed path, a tree walk that follows no link, and a check run written in one transaction.
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "platform/process.h"
#include "platform/tree_permissions.h"
#include "temp_dir.h"
#include "velk_db.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Sets PATH for one test.
class ScopedPath {
  public:
    explicit ScopedPath(const std::string& path) {
        if (const char* old = std::getenv("PATH")) old_ = old;
        ::setenv("PATH", path.c_str(), 1);
    }
    ~ScopedPath() { ::setenv("PATH", old_.c_str(), 1); }

  private:
    std::string old_;
};

// A user's directory early in root's PATH (or an empty entry, the working directory) must not
// decide which program a probe runs.
TEST(FixedCommandPath, InheritedPathPlaysNoPart) {
    TempDir dir;
    const auto tool = dir.write("bin/systemctl", "#!/bin/sh\necho planted\n");
    ::chmod(tool.c_str(), 0755);
    const ScopedPath path(dir.file("bin") + "::" + std::getenv("PATH"));
    auto& runner = system_process_runner();
    ASSERT_EQ(runner.find_program("systemctl"), tool);  // the inherited path would take it

    RunOptions fixed;
    fixed.search_path = SYSTEM_COMMAND_PATH;
    EXPECT_NE(runner.run({"systemctl", "--version"}, fixed).out, "planted\n");
    EXPECT_NE(runner.find_program_in("systemctl", SYSTEM_COMMAND_PATH), tool);

    // The child's own PATH is the fixed one too.
    const auto shown = runner.run({"sh", "-c", "echo \"$PATH\""}, fixed);
    ASSERT_TRUE(shown.ok()) << shown.error;
    EXPECT_EQ(shown.out, std::string(SYSTEM_COMMAND_PATH) + "\n");

    // Relative and empty entries are skipped, never taken as the working directory.
    const auto cwd = fs::current_path();
    fs::current_path(dir.file("bin"));
    RunOptions relative;
    relative.search_path = ":.:bin";
    const auto r = runner.run({"systemctl"}, relative);
    fs::current_path(cwd);
    EXPECT_EQ(r.status, ProcessResult::Status::StartFailed);
}

// A command that closes its output and goes on running is waited for until it ends, or until
// its time limit.
TEST(ProcessWait, ChildThatClosedItsOutput) {
    auto& runner = system_process_runner();
    RunOptions o;
    o.timeout = std::chrono::seconds(20);
    const auto t0 = std::chrono::steady_clock::now();
    const auto r = runner.run({"sh", "-c", "exec >&- 2>&-; sleep 0.3; exit 3"}, o);
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(r.status, ProcessResult::Status::Exited);
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_GE(took, std::chrono::milliseconds(300));
    EXPECT_LT(took, std::chrono::seconds(10));

    o.timeout = std::chrono::milliseconds(300);
    const auto hung = runner.run({"sh", "-c", "exec >&- 2>&-; sleep 30"}, o);
    EXPECT_EQ(hung.status, ProcessResult::Status::TimedOut);
}

mode_t mode_of(const std::string& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

TEST(TreePermissions, ModesByRuleAndNoLinkFollowed) {
    TempDir dir;
    const auto root = dir.file("data");
    const auto file = dir.write("data/velk_audit.db", "db");
    const auto archived = dir.write("data/Vault/a.log", "records");
    const auto outside = dir.write("outside.txt", "x");
    ::chmod(outside.c_str(), 0600);
    fs::create_symlink(outside, root + "/Vault/b.log");
    fs::create_symlink(dir.file("outside-dir"), root + "/dangling");
    fs::create_directories(dir.file("outside-dir"));
    ::chmod(dir.file("outside-dir").c_str(), 0700);
    fs::create_symlink(dir.file("outside-dir"), root + "/Logs");
    ASSERT_EQ(::mkfifo((root + "/pipe").c_str(), 0644), 0);  // must not block the walk

    const auto errors = apply_tree_permissions(
        root, ::geteuid(), ::getegid(), [](const std::string& rel, bool directory) -> mode_t {
            if (rel == "Vault" || rel.rfind("Vault/", 0) == 0) return directory ? 02750 : 0440;
            return directory ? 02770 : 0660;
        });
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_EQ(mode_of(root), 02770u);
    EXPECT_EQ(mode_of(file), 0660u);
    EXPECT_EQ(mode_of(root + "/Vault"), 02750u);
    EXPECT_EQ(mode_of(archived), 0440u);
    EXPECT_EQ(mode_of(outside), 0600u);
    EXPECT_EQ(mode_of(dir.file("outside-dir")), 0700u);
    EXPECT_EQ(mode_of(root + "/pipe"), 0644u);

    EXPECT_THROW(apply_tree_permissions(root + "/Logs", ::geteuid(), ::getegid(),
                                        [](const std::string&, bool) -> mode_t { return 0777; }),
                 std::runtime_error);  // a root that is a link is refused
    EXPECT_EQ(mode_of(dir.file("outside-dir")), 0700u);
}

class HealthBatchTest : public ::testing::Test {
  protected:
    TempDir dir;
    FixedClock clock{from_local(make_local(2025, 3, 12, 14, 30, 5))};
    Store store{dir.file("velk_audit.db"), clock};
    void SetUp() override { store.init_db(); }
};

TEST_F(HealthBatchTest, RowsAndKeysTogether) {
    store.update_health_check("Storage: Vault Capacity", "FAIL", "old");
    store.update_health_checks(
        {{"Storage: Vault Capacity", "PASS", "Healthy. 40GB free space available."},
         {"System Integrity: Log Continuity", "PASS", "Service is running and processing events."}},
        {{"current_policy_snapshot", "[]"}});
    const auto rows = store.get_health_checks();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].details, "Healthy. 40GB free space available.");
    EXPECT_EQ(rows[0].last_checked, "2025-03-12 14:30:05");
    EXPECT_EQ(rows[1].status, "PASS");
    EXPECT_EQ(store.get_state("current_policy_snapshot"), "[]");
}

// A write that fails part-way leaves nothing of it.
TEST_F(HealthBatchTest, AllOrNothing) {
    {
        SQLite::Database db(store.path(), SQLite::OPEN_READWRITE);
        db.exec("DROP TABLE service_state");
    }
    EXPECT_THROW(store.update_health_checks({{"Storage: Vault Capacity", "PASS", "x"}},
                                            {{"current_policy_snapshot", "[]"}}),
                 StoreError);
    EXPECT_TRUE(store.get_health_checks().empty());
}

}  // namespace
}  // namespace velk
