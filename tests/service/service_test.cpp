// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <regex>
#include <thread>

#include "linux_service.h"
#include "service_log.h"
#include "service_support.h"

namespace velk {
namespace {

using namespace std::chrono;
using test::LogCapture;
using test::TempDir;

// Lines written before setup must survive, so the log file is appended to rather than truncated.
// Debug lines must be kept too, and warn must be spelled WARNING. The regex expects a date, then a
// time with comma-separated milliseconds, then the level and the message.
TEST(ServiceLog, LineFormatEveryLevelAppended) {
    TempDir dir;
    const std::string log_dir = dir.file("a/b/Logs");
    dir.write("a/b/Logs/velk_svc.log", "earlier line\n");
    ASSERT_TRUE(configure_logging(log_dir, "velk_svc.log"));
    spdlog::debug("d {}", 1);
    spdlog::info("i");
    spdlog::warn("w");
    spdlog::error("e: {}", "why");
    const std::string text = test::read_file(log_dir + "/velk_svc.log");
    spdlog::drop_all();
    const std::regex line(
        R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3} (DEBUG d 1|INFO i|WARNING w|ERROR e: why))");
    std::istringstream in(text);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    // Five lines are expected: the earlier line plus one line for each of the four levels. That
    // count also shows the debug line was not filtered out.
    ASSERT_EQ(lines.size(), 5u) << text;
    EXPECT_EQ(lines[0], "earlier line");
    for (std::size_t i = 1; i < lines.size(); ++i)
        EXPECT_TRUE(std::regex_match(lines[i], line)) << lines[i];
    // The regex alone would accept the level lines in any order, so the last line is checked on
    // its own to pin the error message to the end.
    EXPECT_NE(lines[4].find(" ERROR e: why"), std::string::npos);
}

// configure_logging is expected to fail in three cases: a directory under a regular file, a
// directory standing where the log file should be, and an empty path.
TEST(ServiceLog, Fallbacks) {
    TempDir dir;
    dir.write("plain_file", "x");
    const std::string unusable = dir.file("plain_file/Logs");  // below a regular file
    std::filesystem::create_directories(dir.file("dir_named_like_log/velk_svc.log"));
    EXPECT_FALSE(configure_logging(unusable, "velk_svc.log"));
    EXPECT_FALSE(configure_logging(dir.file("dir_named_like_log"), "velk_svc.log"));
    EXPECT_FALSE(configure_logging("", "velk_svc.log"));

    // The log directory cannot be used: the temporary directory takes the log, silently.
    const std::string tmp = dir.file("tmp");
    std::filesystem::create_directory(tmp);
    // set_up_service_log falls back to its second directory when the first cannot be used. The
    // file holds exactly one newline, so the fallback itself wrote nothing to the log.
    set_up_service_log(unusable, tmp);
    spdlog::info("to the temporary directory");
    spdlog::default_logger()->flush();
    const std::string in_tmp = test::read_file(tmp + "/velk_svc.log");
    EXPECT_NE(in_tmp.find(" INFO to the temporary directory\n"), std::string::npos);
    EXPECT_EQ(std::count(in_tmp.begin(), in_tmp.end(), '\n'), 1);

    // Neither: standard error, same format.
    ::testing::internal::CaptureStderr();
    // The fallback path is also under the regular file, so both directories fail and output must
    // go to standard error.
    set_up_service_log(unusable, dir.file("plain_file/tmp"));
    spdlog::warn("to standard error");
    const std::string err = ::testing::internal::GetCapturedStderr();
    spdlog::drop_all();
    // regex_match has to match the whole capture, so standard error got exactly this one line and
    // nothing else.
    EXPECT_TRUE(std::regex_match(
        err,
        std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3} WARNING to standard error\n)")))
        << err;
}

// An ingestor that runs a test's action inside collect_logs.
class ScriptedIngestor : public EventIngestor {
  public:
    // passes is counted before the action runs and completed after it, so a test can tell whether
    // a pass reached its end. The action receives the pass number, starting at 1.
    explicit ScriptedIngestor(std::function<void(int pass)> action) : action_(std::move(action)) {}
    void collect_logs() override {
        ++passes;
        if (action_) action_(passes);
        ++completed;
    }
    // These are fixed answers: no ingest failures, and true for every extent passed to
    // stored_whole.
    std::vector<IngestFailure> last_failures() const override { return {}; }
    bool stored_whole(const FileExtent&) const override { return true; }
    int passes = 0;
    int completed = 0;

  private:
    std::function<void(int)> action_;
};

// The system tools of the vault, check and fix steps answer "done" without running, so the
// loop tests change nothing on the machine (no audit rules, groups or owners).
class QuietRunner : public ProcessRunner {
  public:
    // Every command reports a normal exit with code 0 and no output, and every program lookup
    // finds nothing.
    ProcessResult run(const std::vector<std::string>&, const RunOptions&) override {
        ProcessResult r;
        r.status = ProcessResult::Status::Exited;
        r.exit_code = 0;
        return r;
    }
    std::optional<std::string> find_program(const std::string&) override { return std::nullopt; }
};

// dir is declared before log, so it is built first and destroyed last. LogCapture's temporary
// directory and every path from env() live under the test's own directory.
class ServiceLoopTest : public ::testing::Test {
  protected:
    TempDir dir;
    LogCapture log;
    QuietRunner runner;
    ServiceEnvironment env() {
        ServiceEnvironment e;
        e.runner = &runner;
        e.paths.data_dir = dir.file("data");
        e.paths.vault_path = dir.file("data/Vault");
        e.paths.log_dir = dir.file("data/Logs");
        e.paths.db_path = dir.file("data/velk_audit.db");
        // The short pause keeps the loop tests fast while still being long enough to measure.
        e.pass_interval = 400ms;
        return e;
    }
    // Only messages exactly equal to the stop text are counted. Each stop request is expected to
    // add one such line.
    std::vector<std::string> stop_lines() {
        std::vector<std::string> out;
        for (const auto& m : log.messages())
            if (m == "Service stop requested.") out.push_back(m);
        return out;
    }
};

// Two stop signals arrive during pass 1. The pass must still finish (completed is 1), the 400 ms
// pause after it must still run (took is at least 400 ms), and no second pass may start. Each
// signal adds its own stop line.
TEST_F(ServiceLoopTest, StopSignalDuringAPassLetsThePassAndItsPauseFinish) {
    auto* ingestor = new ScriptedIngestor([](int pass) {
        if (pass == 1) {
            ::raise(SIGINT);
            ::raise(SIGTERM);  // a second request only adds its line
        }
    });
    VelkAuditService service(env(), std::unique_ptr<EventIngestor>(ingestor));
    const auto start = steady_clock::now();
    service.main();
    const auto took = steady_clock::now() - start;
    EXPECT_EQ(ingestor->passes, 1);
    EXPECT_EQ(ingestor->completed, 1);
    EXPECT_GE(took, 400ms);
    EXPECT_EQ(stop_lines().size(), 2u);
    // Every log line that mentions stop has to be logged at INFO.
    for (const auto& l : log.lines()) {
        if (l.find("stop") != std::string::npos) {
            EXPECT_NE(l.find(" INFO "), std::string::npos);
        }
    }
}

// The flag is set as pass 2 starts. The killer thread then waits 150 ms and sends SIGTERM to the
// whole process, so the signal lands in the 3 s pause that follows pass 2.
TEST_F(ServiceLoopTest, StopSignalDuringThePauseEndsTheLoopWhenThePauseIsOver) {
    std::atomic<bool> first_pass_done{false};
    auto* ingestor = new ScriptedIngestor([&](int pass) {
        if (pass == 2) first_pass_done = true;
    });
    // A pause long enough that the signal lands inside it however late the killer wakes.
    auto e = env();
    e.pass_interval = 3s;
    VelkAuditService service(e, std::unique_ptr<EventIngestor>(ingestor));
    steady_clock::time_point signalled;
    std::thread killer([&] {
        while (!first_pass_done) std::this_thread::sleep_for(5ms);
        std::this_thread::sleep_for(150ms);  // inside the 3 s pause after pass 2
        signalled = steady_clock::now();
        ::kill(::getpid(), SIGTERM);
    });
    service.main();
    const auto returned = steady_clock::now();
    killer.join();
    EXPECT_EQ(ingestor->passes, 2);
    // After the signal, most of the 3 s pause still remains. The 1 s lower bound shows the pause
    // was not cut short, while leaving room for the killer waking up late.
    EXPECT_GE(returned - signalled, 1s);  // the rest of the pause
    EXPECT_EQ(stop_lines().size(), 1u);
}

// The current handlers are saved, the stop handlers are installed by hand, and SIGTERM is raised
// before any service exists. The first service must stop before any pass and log one stop line. A
// second service must not inherit that request: it runs pass 1 and stops on its own signal. The
// saved handlers are restored at the end.
TEST_F(ServiceLoopTest, StopRequestedDuringStartUpEndsTheServiceBeforeItsFirstPass) {
    struct sigaction before_int {
    }, before_term{};
    sigaction(SIGINT, nullptr, &before_int);
    sigaction(SIGTERM, nullptr, &before_term);
    VelkAuditService::catch_stop_signals();
    ::raise(SIGTERM);  // before the service object exists: the default action would kill us
    {
        auto* ingestor = new ScriptedIngestor(nullptr);
        VelkAuditService service(env(), std::unique_ptr<EventIngestor>(ingestor));
        service.main();
        EXPECT_EQ(ingestor->passes, 0);
        EXPECT_EQ(stop_lines().size(), 1u);
    }
    // The next service object starts without the old request.
    auto* ingestor = new ScriptedIngestor([](int pass) {
        if (pass == 1) ::raise(SIGTERM);
    });
    VelkAuditService service(env(), std::unique_ptr<EventIngestor>(ingestor));
    service.main();
    EXPECT_EQ(ingestor->passes, 1);
    sigaction(SIGINT, &before_int, nullptr);
    sigaction(SIGTERM, &before_term, nullptr);
}

// The constructor installs VelkAuditService::stop for SIGTERM. Building a second service while the
// first is alive throws std::logic_error. Destroying the service puts back the handler that was
// there before.
TEST_F(ServiceLoopTest, HandlersAreOnlyInstalledWhileTheServiceLives) {
    struct sigaction before {};
    sigaction(SIGTERM, nullptr, &before);
    {
        VelkAuditService service(env(), std::make_unique<ScriptedIngestor>(nullptr));
        struct sigaction during {};
        sigaction(SIGTERM, nullptr, &during);
        EXPECT_EQ(during.sa_handler, &VelkAuditService::stop);
        EXPECT_THROW(VelkAuditService(env(), std::make_unique<ScriptedIngestor>(nullptr)),
                     std::logic_error);
    }
    struct sigaction after {};
    sigaction(SIGTERM, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
}

// A regular file stands where the data tree's parent should be, so every directory and the
// database fail. Each failure must be logged at ERROR, in the order data, vault, log, database,
// with more than five characters of reason after the prefix. The loop still runs its one pass.
TEST_F(ServiceLoopTest, StartUpFailuresAreLoggedInOrderAndTheLoopStillRuns) {
    dir.write("blocked", "a regular file where the data directory's parent should be");
    ServiceEnvironment e = env();
    e.paths.data_dir = dir.file("blocked/velkaudit");
    e.paths.vault_path = dir.file("blocked/velkaudit/Vault");
    e.paths.log_dir = dir.file("blocked/velkaudit/Logs");
    e.paths.db_path = dir.file("blocked/velkaudit/velk_audit.db");
    e.pass_interval = 10ms;
    VelkAuditServiceBase* self = nullptr;
    // The lambda captures self by reference and only reads it during main, after self has been
    // set, so it ends the loop after one pass.
    auto* ingestor = new ScriptedIngestor([&](int) { self->running = false; });
    VelkAuditServiceBase service(e, std::unique_ptr<EventIngestor>(ingestor));
    self = &service;
    service.main();
    EXPECT_EQ(ingestor->passes, 1);
    const auto lines = log.lines();
    ASSERT_GE(lines.size(), 4u);  // then the steps log their own failures
    const char* prefixes[] = {"Failed to create data path: ", "Failed to create vault path: ",
                              "Failed to create log path: ", "Failed to initialize database: "};
    const auto messages = log.messages();
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(messages[i].rfind(prefixes[i], 0), 0u) << messages[i];
        EXPECT_GT(messages[i].size(), std::string(prefixes[i]).size() + 5) << messages[i];
        EXPECT_NE(lines[i].find(" ERROR "), std::string::npos) << lines[i];
    }
    // Creating a directory under a regular file fails with the system's "Not a directory" text,
    // and that text must appear in the message.
    EXPECT_NE(messages[0].find("Not a directory"), std::string::npos) << messages[0];
}

// Start-up must create the vault and log directories and the database. stored_events opens the
// database read-only and queries audit_events, so an empty result means the table exists.
TEST_F(ServiceLoopTest, StartUpCreatesTheDirectoriesAndTheStore) {
    ServiceEnvironment e = env();
    VelkAuditServiceBase* self = nullptr;
    auto* ingestor = new ScriptedIngestor([&](int) { self->running = false; });
    VelkAuditServiceBase service(e, std::unique_ptr<EventIngestor>(ingestor));
    self = &service;
    service.main();
    EXPECT_TRUE(std::filesystem::is_directory(e.paths.vault_path));
    EXPECT_TRUE(std::filesystem::is_directory(e.paths.log_dir));
    EXPECT_TRUE(test::stored_events(e.paths.db_path).empty());  // the tables exist
    for (const auto& l : log.lines()) EXPECT_EQ(l.find(" ERROR "), std::string::npos) << l;
}

// When no ingestor is given, the service builds a LinuxEventIngestor. The test checks its fixed
// log paths and the sizes of its two tables.
TEST_F(ServiceLoopTest, ThePlatformIngestor) {
    ServiceEnvironment e = env();
    VelkAuditServiceBase linux_service(e);
    // The static_cast below depends on this check passing.
    EXPECT_NE(dynamic_cast<LinuxEventIngestor*>(linux_service.ingestor.get()), nullptr);
    const auto* ing = static_cast<LinuxEventIngestor*>(linux_service.ingestor.get());
    EXPECT_EQ(ing->audit_log_path, "/var/log/audit/audit.log");
    EXPECT_EQ(ing->cups_log_path, "/var/log/cups/page_log");
    EXPECT_EQ(
        ing->system_log_paths,
        (std::vector<std::string>{"/var/log/syslog", "/var/log/messages", "/var/log/kern.log"}));
    // Every record kind that gives a row, and the category of every id they give.
    EXPECT_EQ(ing->type_map.size(), 58u);
    EXPECT_EQ(ing->categories.size(), 42u);
}

}  // namespace
}  // namespace velk
