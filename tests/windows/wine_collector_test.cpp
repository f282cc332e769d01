// SPDX-License-Identifier: Apache-2.0
// The cross-built velk_svc.exe (scripts/windows_build) run under Wine, against the Linux build:
// its printed events and vault verdicts are the Linux build's, byte for byte; as a service
// under Wine's Service Control Manager it sets up its data directory, runs its passes and stops
// on request; its MSI installs and removes it. One Wine prefix of its own (in the build
// directory, made afresh) and one Wine server for the whole run, as Wine is slow to start.
// Exits 77 (skipped) with the reason when Wine cannot start.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <set>
#include <thread>

#include "platform/process.h"
#include "temp_dir.h"
#include "velk_db.h"
#include "velk_service_base.h"
#include "verify_vault.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using ::testing::HasSubstr;

const std::string DIST = VELK_WINDOWS_DIST;
const std::string EXE = DIST + "/velk_svc.exe";
const std::string MSI = DIST + "/VelkAudit.msi";
const std::string LINUX_SVC = std::string(VELK_BINARY_DIR) + "/service/velk_svc";
const std::string PREFIX = std::string(VELK_BINARY_DIR) + "/windows/wine-tests";
const std::string DRIVE_C = PREFIX + "/drive_c";
std::string g_wine;  // the wine64 loader

struct WineRun {
    ProcessResult result;
    std::string out, err;  // carriage returns removed
};

std::string without_cr(std::string s) {
    std::erase(s, '\r');
    return s;
}

// Runs a program with its output in files: Wine's own processes, started by it, outlive it
// and would hold a pipe open.
WineRun run_to_files(std::vector<std::string> program, std::chrono::seconds limit) {
    const std::string out = PREFIX + "/run.out", err = PREFIX + "/run.err";
    std::vector<std::string> argv{
        "sh", "-c", "o=$1; e=$2; shift 2; exec \"$@\" </dev/null >\"$o\" 2>\"$e\"", "sh", out, err};
    argv.insert(argv.end(), program.begin(), program.end());
    RunOptions options;
    options.capture_stdout = options.capture_stderr = false;
    options.timeout = limit;
    WineRun r{system_process_runner().run(argv, options), {}, {}};
    r.out = read_file(out);
    r.err = without_cr(read_file(err));
    return r;
}

// Runs one Windows program under Wine.
WineRun wine(std::vector<std::string> args,
             std::chrono::seconds limit = std::chrono::seconds(120)) {
    args.insert(args.begin(), g_wine);
    return run_to_files(std::move(args), limit);
}

std::string run_text(const WineRun& r) {
    return "status " + std::to_string(r.result.exit_code) + " " + r.result.error + "\n" +
           without_cr(r.out) + r.err;
}

// --- what a program prints ---------------------------------------------------------------------

std::vector<std::string> event_fixtures() {
    std::vector<std::string> files;
    for (const auto& e :
         fs::directory_iterator(std::string(VELK_TEST_FIXTURES) + "/windows/events"))
        if (e.path().extension() == ".xml") files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

TEST(WineCollector, PrintedEventsAreTheLinuxBuildsByteForByte) {
    const auto files = event_fixtures();
    ASSERT_GE(files.size(), 10u);
    std::vector<std::string> linux_argv{LINUX_SVC, "--print-events", "windows-xml"};
    std::vector<std::string> windows_args{EXE, "--print-events", "windows-xml"};
    for (const auto& f : files) {
        linux_argv.push_back(f);
        fs::copy_file(f, DRIVE_C + "/events/" + fs::path(f).filename().string(),
                      fs::copy_options::overwrite_existing);
        windows_args.push_back("C:\\events\\" + fs::path(f).filename().string());
    }
    const auto on_linux = system_process_runner().run(linux_argv);
    ASSERT_TRUE(on_linux.ok()) << on_linux.err;
    const auto on_windows = wine(windows_args);
    ASSERT_TRUE(on_windows.result.ok()) << run_text(on_windows);
    EXPECT_FALSE(on_linux.out.empty());
    EXPECT_EQ(on_windows.out, on_linux.out);
    std::cout << "velk_svc.exe --print-events windows-xml: " << files.size() << " files, "
              << on_windows.out.size() << " bytes, identical to the Linux build's\n";

    // With a zone in TZ the exe still reads the system's zone (which Wine takes from the same
    // TZ), not the C runtime's reading of the name: Berlin's winter and summer offsets.
    std::vector<std::string> linux_berlin{"env", "TZ=Europe/Berlin"};
    linux_berlin.insert(linux_berlin.end(), linux_argv.begin(), linux_argv.end());
    std::vector<std::string> windows_berlin{"env", "TZ=Europe/Berlin", g_wine};
    windows_berlin.insert(windows_berlin.end(), windows_args.begin(), windows_args.end());
    const auto berlin_linux = system_process_runner().run(linux_berlin);
    ASSERT_TRUE(berlin_linux.ok()) << berlin_linux.err;
    const auto berlin_windows = run_to_files(windows_berlin, std::chrono::seconds(120));
    ASSERT_TRUE(berlin_windows.result.ok()) << run_text(berlin_windows);
    EXPECT_THAT(berlin_linux.out, HasSubstr("2015-11-12 01:24:35"));  // 4624, UTC+1
    EXPECT_THAT(berlin_linux.out, HasSubstr("2015-09-19 00:13:54"));  // 4663, UTC+2
    EXPECT_EQ(berlin_windows.out, berlin_linux.out);

    // A file that is not well-formed is refused on both, with nothing printed.
    const std::string bad = DRIVE_C + "/events/broken.xml";
    std::ofstream(bad) << "<Event><System>";
    const auto linux_bad =
        system_process_runner().run({LINUX_SVC, "--print-events", "windows-xml", bad});
    const auto windows_bad = wine({EXE, "--print-events", "windows-xml", "C:\\events\\broken.xml"});
    EXPECT_EQ(linux_bad.exit_code, 1);
    EXPECT_EQ(windows_bad.result.exit_code, 1) << run_text(windows_bad);
    EXPECT_EQ(windows_bad.out, "");
}

// A vault as the collector records it: two files hashed into their rows and the chain; then
// one file altered behind the collector's back.
TEST(WineCollector, VaultVerdictsAreTheLinuxBuilds) {
    // The Windows program's data directory: %PROGRAMDATA%\VelkAudit.
    const std::string data = DRIVE_C + "/ProgramData/VelkAudit";
    fs::remove_all(data);
    ServiceEnvironment env;
    env.platform = Platform::Windows;
    env.paths.data_dir = data;
    env.paths.vault_path = data + "/Vault";
    env.paths.db_path = data + "/velk_audit.db";
    env.paths.log_dir = data + "/Logs";
    fs::create_directories(env.paths.vault_path);
    Store(env.paths.db_path).init_db();
    {
        VelkAuditServiceBase svc(env);
        for (const char* name : {"Security_20250310_020000.evtx", "System_20250310_020000.evtx"}) {
            const std::string path = env.paths.vault_path + "/" + name;
            std::ofstream(path, std::ios::binary) << "ElfFile " << name << "\n";
            svc.hash_and_log_file(path, name);
        }
    }
    const auto verdicts = [&](std::vector<std::string>* linux_lines) {
        char* buf = nullptr;
        std::size_t size = 0;
        std::FILE* out = open_memstream(&buf, &size);
        std::FILE* err = std::fopen("/dev/null", "w");
        const int status =
            verify_vault_command(0, nullptr, out, err, env.paths.db_path, env.paths.vault_path);
        std::fclose(out);
        std::fclose(err);
        linux_lines->push_back(std::string(buf, size));
        std::free(buf);
        const auto on_windows = wine({EXE, "--verify-vault"});
        EXPECT_EQ(on_windows.result.exit_code, status) << run_text(on_windows);
        EXPECT_EQ(on_windows.out, linux_lines->back()) << on_windows.err;
        return status;
    };
    std::vector<std::string> printed;
    EXPECT_EQ(verdicts(&printed), 0);
    std::ofstream(env.paths.vault_path + "/System_20250310_020000.evtx", std::ios::app) << "x";
    EXPECT_EQ(verdicts(&printed), 1);
    EXPECT_NE(printed[0], printed[1]);
    std::cout << "velk_svc.exe --verify-vault, intact:\n"
              << printed[0] << "velk_svc.exe --verify-vault, one file altered:\n"
              << printed[1];
    fs::remove_all(data);
}

// --- the service
// ----------------------------------------------------------------------------------

// The service's data directory: %PROGRAMDATA% as Wine's Service Control Manager gives it to a
// service (Wine 8 names the public profile there, Windows C:\ProgramData); the one that holds
// the database.
std::string service_data_dir() {
    for (const char* base : {"/ProgramData", "/users/Public"}) {
        const std::string dir = DRIVE_C + base + "/VelkAudit";
        if (fs::exists(dir + "/velk_audit.db")) return dir;
    }
    return {};
}

// The service's log (its lines end in CR LF on Windows).
std::string service_log() {
    const auto dir = service_data_dir();
    return dir.empty() ? std::string() : without_cr(read_file(dir + "/Logs/velk_svc.log"));
}

// When the check run last wrote the database-size row: once at start-up, then on every pass.
std::optional<std::string> last_check_run() {
    const auto dir = service_data_dir();
    if (dir.empty()) return std::nullopt;
    try {
        for (const auto& r : Store(dir + "/velk_audit.db").get_health_checks())
            if (r.check_name == "Storage: Database Size") return r.last_checked;
    } catch (const std::exception&) {
        // not created yet, or locked by the service for the moment
    }
    return std::nullopt;
}

// Waits for `done` up to `limit`, looking every 200 ms (Wine gives no notice to wait on).
template <class F>
bool eventually(F done, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return true;
}

std::string service_state() {
    const auto q = wine({"sc", "query", "VelkAuditSvc"});
    const std::string out = without_cr(q.out);
    for (const char* s : {"STOPPED", "START_PENDING", "STOP_PENDING", "RUNNING"})
        if (out.find(s) != std::string::npos) return s;
    return "none: " + out + q.err;
}

// Started, two passes (the event-log query fails under Wine: logged, and the loop goes on),
// stopped on request with its stop line; returns how long the stop took.
std::chrono::milliseconds run_and_stop_service(const std::vector<std::string>& start) {
    const auto started = wine(start);
    EXPECT_TRUE(started.result.ok()) << run_text(started);
    // The start-up check run and two passes (the log holds back a repeated failure, so the
    // passes are seen in the database).
    std::set<std::string> runs;
    const bool passes = eventually(
        [&] {
            if (const auto t = last_check_run()) runs.insert(*t);
            return runs.size() >= 3;
        },
        std::chrono::seconds(90));
    EXPECT_TRUE(passes) << runs.size() << " check runs seen\n" << service_log();
    EXPECT_EQ(service_state(), "RUNNING");
    const auto dir = service_data_dir();
    EXPECT_FALSE(dir.empty()) << "no database under %PROGRAMDATA%\\VelkAudit";
    if (!dir.empty()) {
        EXPECT_TRUE(fs::is_directory(dir + "/Vault"));
        EXPECT_FALSE(Store(dir + "/velk_audit.db").get_health_checks().empty());
    }
    const auto log = service_log();
    EXPECT_THAT(log, HasSubstr(" INFO Service started.\n"));
    EXPECT_THAT(log, HasSubstr(" ERROR EvtQuery failed for Security: "));
    EXPECT_THAT(log, HasSubstr(" ERROR EvtQuery failed for System: "));

    const auto asked = std::chrono::steady_clock::now();
    const auto stop = wine({"sc", "stop", "VelkAuditSvc"});
    EXPECT_TRUE(stop.result.ok()) << run_text(stop);
    EXPECT_TRUE(eventually([] { return service_state() == "STOPPED"; }, std::chrono::seconds(30)));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - asked);
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_THAT(service_log(), HasSubstr(" INFO Service stop requested.\n"));
    return took;
}

TEST(WineCollector, ServiceFromScSetsUpItsDataRunsItsPassesAndStops) {
    fs::create_directories(DRIVE_C + "/velk-test");
    fs::copy_file(EXE, DRIVE_C + "/velk-test/velk_svc.exe", fs::copy_options::overwrite_existing);
    const auto created =
        wine({"sc", "create", "VelkAuditSvc", "binPath=", "C:\\velk-test\\velk_svc.exe",
              "start=", "demand", "DisplayName=", "Velk Audit Collector"});
    ASSERT_TRUE(created.result.ok()) << run_text(created);
    const auto took = run_and_stop_service({"sc", "start", "VelkAuditSvc"});
    std::cout << "service from sc create: data in " << service_data_dir() << ", stopped "
              << took.count() << " ms after sc stop; its log:\n"
              << service_log();
    const auto deleted = wine({"sc", "delete", "VelkAuditSvc"});
    EXPECT_TRUE(deleted.result.ok()) << run_text(deleted);
    fs::remove_all(DRIVE_C + "/velk-test");
    // The next case starts from no evidence.
    if (const auto dir = service_data_dir(); !dir.empty()) fs::remove_all(dir);
}

// The installer: the program in Program Files, the service registered for automatic start and
// started; on removal the service and the program go, the evidence stays.
TEST(WineCollector, MsiInstallsTheServiceAndItsRemovalKeepsTheEvidence) {
    ASSERT_TRUE(fs::exists(MSI)) << MSI;
    fs::create_directories(DRIVE_C + "/velk-msi");
    fs::copy_file(MSI, DRIVE_C + "/velk-msi/VelkAudit.msi", fs::copy_options::overwrite_existing);
    const std::string installed = DRIVE_C + "/Program Files/Velk Audit/velk_svc.exe";

    const auto install =
        wine({"msiexec", "/i", "C:\\velk-msi\\VelkAudit.msi", "/qn"}, std::chrono::seconds(300));
    ASSERT_TRUE(install.result.ok()) << run_text(install);
    EXPECT_TRUE(fs::exists(installed));
    // The service's registration as the Service Control Manager keeps it (Wine's sc has no qc).
    const auto config =
        wine({"reg", "query", "HKLM\\System\\CurrentControlSet\\Services\\VelkAuditSvc"});
    const std::string registered = without_cr(config.out);
    EXPECT_THAT(registered, HasSubstr("Start    REG_DWORD    0x2\n")) << registered;  // automatic
    EXPECT_THAT(registered, HasSubstr("DisplayName    REG_SZ    Velk Audit Collector\n"));
    EXPECT_THAT(registered, HasSubstr("Program Files\\Velk Audit\\velk_svc.exe"));
    // Started by the installer; stopped and started again with net.
    EXPECT_TRUE(eventually([] { return service_state() == "RUNNING"; }, std::chrono::seconds(30)));
    const auto stopped = wine({"net", "stop", "VelkAuditSvc"});
    EXPECT_TRUE(stopped.result.ok()) << run_text(stopped);
    EXPECT_TRUE(eventually([] { return service_state() == "STOPPED"; }, std::chrono::seconds(30)));
    const auto took = run_and_stop_service({"net", "start", "VelkAuditSvc"});
    std::cout << "service from the MSI: stopped " << took.count() << " ms after sc stop\n";
    const std::string data = service_data_dir();

    const auto removal =
        wine({"msiexec", "/x", "C:\\velk-msi\\VelkAudit.msi", "/qn"}, std::chrono::seconds(300));
    ASSERT_TRUE(removal.result.ok()) << run_text(removal);
    EXPECT_FALSE(fs::exists(installed));
    EXPECT_THAT(service_state(), HasSubstr("none"));
    ASSERT_FALSE(data.empty());
    EXPECT_TRUE(fs::exists(data + "/velk_audit.db"));
    EXPECT_TRUE(fs::exists(data + "/Logs/velk_svc.log"));
    EXPECT_TRUE(fs::is_directory(data + "/Vault"));
    fs::remove_all(DRIVE_C + "/velk-msi");
}

}  // namespace
}  // namespace velk

// Wine is checked (and its prefix made) once, before any test: where it cannot start, the
// run is skipped with the reason.
int main(int argc, char** argv) {
    using namespace velk;
    ::testing::InitGoogleTest(&argc, argv);
    if (!fs::exists(EXE)) {
        std::cerr << "wine_collector_tests: " << EXE << " missing (scripts/windows_build)\n";
        return 1;
    }
    for (const char* w : {"/usr/lib/wine/wine64", "/usr/bin/wine64", "/usr/bin/wine"})
        if (fs::exists(w)) {
            g_wine = w;
            break;
        }
    if (g_wine.empty()) {
        std::cout << "wine_collector_tests: skipped: wine64 is not installed (Debian package "
                     "wine64; scripts/setup installs it)\n";
        return 77;
    }
    fs::remove_all(PREFIX);
    fs::create_directories(PREFIX);
    ::setenv("WINEPREFIX", PREFIX.c_str(), 1);
    ::setenv("WINEDEBUG", "-all", 1);
    ::setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
    const std::string server = fs::path(g_wine).parent_path() / "wineserver";
    // The prefix is made, and everything its making started has ended, before any service is
    // registered (a registration made meanwhile is lost).
    const auto boot = wine({"wineboot", "-i"}, std::chrono::seconds(300));
    run_to_files({server, "-w"}, std::chrono::seconds(300));
    if (!boot.result.ok() || !fs::is_directory(DRIVE_C + "/windows")) {
        std::cout << "wine_collector_tests: skipped: Wine cannot start here: " << run_text(boot);
        run_to_files({server, "-k"}, std::chrono::seconds(60));
        return 77;
    }
    // Then one server for the whole run, so each program starts quickly.
    run_to_files({server, "-p"}, std::chrono::seconds(60));
    fs::create_directories(DRIVE_C + "/events");
    const int status = RUN_ALL_TESTS();
    run_to_files({server, "-k"}, std::chrono::seconds(60));
    return status;
}
