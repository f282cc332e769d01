// SPDX-License-Identifier: Apache-2.0
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fix_outcome.h"
#include "json_list.h"
#include "service_fakes.h"

namespace velk {
namespace {

using namespace test;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The commands a fix ran: everything before the re-run check run's first probe.
std::vector<Argv> fix_commands(const ServiceRig& rig, Platform p) {
    // The Linux probe is the auditctl status query and the Windows probe is the Logon/Logoff
    // auditpol query. None of the fix commands in the cases below match either probe, so the list
    // is not cut short early.
    const std::string first_probe =
        p == Platform::Linux ? "auditctl -s" : "auditpol /get /category:Logon/Logoff";
    std::vector<Argv> out;
    for (const auto& c : rig.runner.calls) {
        // The argv is joined with single spaces, so a match needs the exact words in the same
        // order.
        if (join(c.argv) == first_probe) break;
        out.push_back(c.argv);
    }
    return out;
}

// An empty command list means the name runs nothing on that platform, yet it is still logged as
// applied and the request is reset. The lowercase, uppercase and "true" names get no commands, so
// names are matched exactly.
TEST(FixRequest, CatalogueCommandsPerPlatform) {
    struct Case {
        Platform platform;
        const char* name;
        std::vector<Argv> commands;
    } cases[] = {
        {Platform::Windows,
         "Audit Policy: Logon/Logoff",
         {{"auditpol", "/set", "/category:Logon/Logoff", "/success:enable", "/failure:enable"}}},
        {Platform::Windows,
         "System Integrity: Time Sync",
         {{"sc", "config", "W32Time", "start=", "auto"}, {"net", "start", "W32Time"}}},
        {Platform::Windows,
         "System Integrity: Anti-Virus",
         {{"powershell", "-Command", "Update-MpSignature"}}},
        {Platform::Windows,
         "Account Management: Guest User",
         {{"net", "user", "Guest", "/active:no"}}},
        {Platform::Windows,
         "Audit Policy: Print Service",
         {{"wevtutil", "sl", "Microsoft-Windows-PrintService/Operational", "/e:true"}}},
        {Platform::Windows,
         "Audit Policy: External Media",
         {{"wevtutil", "sl", "Microsoft-Windows-DriverFrameworks-UserMode/Operational",
           "/e:true"}}},
        {Platform::Windows, "System Integrity: Audit Service", {}},
        {Platform::Linux,
         "System Integrity: Time Sync",
         {{"systemctl", "enable", "--now", "chronyd"}}},
        {Platform::Linux, "System Integrity: Anti-Virus", {{"freshclam"}}},
        {Platform::Linux,
         "System Integrity: Audit Service",
         {{"systemctl", "enable", "--now", "auditd"}}},
        {Platform::Linux, "Account Management: Guest User", {}},
        {Platform::Linux, "Audit Policy: Logon/Logoff", {}},
        {Platform::Linux, "Storage: Vault Capacity", {}},
        {Platform::Linux, "System Integrity: Log Continuity", {}},
        {Platform::Linux, "true", {}},
        {Platform::Windows, "true", {}},
        {Platform::Linux, "system integrity: audit service", {}},
        {Platform::Windows, "AUDIT POLICY: LOGON/LOGOFF", {}},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh rig, so calls, log lines and stored state do not carry over
        // between cases.
        ServiceRig rig(c.platform);
        rig.set_state("fix_request", c.name);
        rig.service().check_fix_requests();
        EXPECT_EQ(fix_commands(rig, c.platform), c.commands) << c.name;
        auto infos = rig.log.infos();
        // The first two info lines belong to the request. If fewer were logged, resize pads with
        // empty strings and the match fails.
        infos.resize(2);  // then the check run's own lines
        EXPECT_THAT(infos, ElementsAre(std::string("Processing fix request for: ") + c.name,
                                       std::string("Applied fix for ") + c.name))
            << c.name;
        // "false" is the stored value of an idle request.
        EXPECT_EQ(rig.state("fix_request"), "false") << c.name;
        // The checks ran again right after.
        EXPECT_TRUE(rig.row("System Integrity: Log Continuity")) << c.name;
        // Commands whose second word is "enable" (the Linux systemctl fixes) must not pass output
        // to the service's stdout and must carry a timeout.
        for (const auto& call : rig.runner.calls)
            if (call.argv.size() > 1 && call.argv[1] == "enable") {
                EXPECT_FALSE(call.options.inherit_stdout);
                EXPECT_TRUE(call.options.timeout);
            }
    }
}

TEST(FixRequest, NoRequest) {
    // An absent key, an empty value and "false" all mean no request. Nothing runs, nothing is
    // logged and no health rows are written, so the checks do not re-run either.
    for (std::optional<std::string> value :
         {std::optional<std::string>(), std::optional<std::string>(""),
          std::optional<std::string>("false")}) {
        ServiceRig rig;
        if (value) rig.set_state("fix_request", *value);
        rig.service().check_fix_requests();
        EXPECT_TRUE(rig.runner.calls.empty());
        EXPECT_TRUE(rig.log.lines().empty());
        EXPECT_TRUE(rig.store().get_health_checks().empty());
    }
}

TEST(FixRequest, LinuxTimeSyncFallsBackToChrony) {
    // The rig defaults to Linux. Only the chronyd unit is scripted to fail; the chrony retry hits
    // no rule, exits 0, and the request counts as applied.
    ServiceRig rig;
    rig.runner.on(
        {"systemctl", "enable", "--now", "chronyd"},
        exited(1, "", "Failed to enable unit: Unit file chronyd.service does not exist."));
    rig.service().apply_fix("System Integrity: Time Sync");
    EXPECT_THAT(rig.runner.argvs(), ElementsAre(Argv{"systemctl", "enable", "--now", "chronyd"},
                                                Argv{"systemctl", "enable", "--now", "chrony"}));
    // Error output is kept for the log line of a failed fix, not shown.
    for (const auto& c : rig.runner.calls) {
        EXPECT_FALSE(c.options.inherit_stderr);
        EXPECT_TRUE(c.options.capture_stderr);
        // Commands run with a fixed search path rather than the service's inherited one.
        EXPECT_EQ(c.options.search_path, "/usr/sbin:/usr/bin:/sbin:/bin");
    }
    EXPECT_THAT(rig.log.infos(), ElementsAre("Applied fix for System Integrity: Time Sync"));
}

TEST(FixRequest, MissingToolEndsTheFixButNotTheRequest) {
    ServiceRig rig;
    // The bare "systemctl" prefix matches every systemctl command, so each one fails to start.
    // Unlike exit status 1, a start failure is not retried with chrony, and the count of that
    // retry stays 0.
    rig.runner.on({"systemctl"}, not_found("systemctl"));
    rig.set_state("fix_request", "System Integrity: Time Sync");
    rig.service().check_fix_requests();
    EXPECT_EQ(rig.runner.calls[0].argv, (Argv{"systemctl", "enable", "--now", "chronyd"}));
    EXPECT_EQ(rig.count("systemctl enable --now chrony"), 0);
    // The error line ends with the not_found text: the program name, then the operating system's
    // message.
    EXPECT_THAT(
        rig.log.errors(),
        ElementsAre("Failed to apply fix for System Integrity: Time Sync: systemctl: No such "
                    "file or directory"));
    EXPECT_EQ(rig.log.infos()[0], "Processing fix request for: System Integrity: Time Sync");
    for (const auto& line : rig.log.infos())
        EXPECT_THAT(line, ::testing::Not(HasSubstr("Applied")));
    // Even this failed attempt resets the request, and the checks still re-run.
    EXPECT_EQ(rig.state("fix_request"), "false");
    EXPECT_TRUE(rig.row("System Integrity: Log Continuity"));
}

TEST(FixRequest, WindowsServiceStartRunsWhateverConfigReturned) {
    ServiceRig rig(Platform::Windows);
    // Every sc command exits 1060, yet net start still runs after it.
    rig.runner.on({"sc"}, exited(1060));
    rig.service().apply_fix("System Integrity: Time Sync");
    EXPECT_THAT(rig.runner.argvs(), ElementsAre(Argv{"sc", "config", "W32Time", "start=", "auto"},
                                                Argv{"net", "start", "W32Time"}));
    // Windows commands are run with their console window hidden.
    for (const auto& c : rig.runner.calls) EXPECT_TRUE(c.options.hide_window);
}

TEST(FixRequest, BaselineFixes) {
    ServiceRig rig;
    // The first pass sees one USB device from lsusb and one disk from lsblk. The lsblk header line
    // is not a device, which gives the "2 devices" below.
    rig.runner.on({"lsusb"},
                  exited(0, "Bus 001 Device 002: ID 0781:5583 SanDisk Corp. Ultra Fit\n"));
    rig.runner.on({"lsblk", "-d", "-o", "MODEL,SERIAL"}, exited(0, "MODEL SERIAL\nDisk A\n"));
    rig.runner.on({"auditctl", "-l"}, exited(0, "-w /etc/passwd -p wa -k identity\n"));
    // Both stored baselines differ from what the commands report, so the first pass flags them.
    rig.set_state("hardware_baseline", "[\"USB: old\"]");
    rig.set_state("policy_baseline", "[\"-w /etc/old -p wa\"]");
    rig.service().perform_system_checks();
    EXPECT_THAT(*rig.row("Hardware: Peripheral Baseline"), HasSubstr("FAIL | "));
    // A changed audit policy is a WARNING, while changed hardware is a FAIL.
    EXPECT_THAT(*rig.row("Configuration: Audit Policy Baseline"), HasSubstr("WARNING | "));

    rig.set_state("fix_request", "Hardware: Peripheral Baseline");
    rig.service().check_fix_requests();
    // The devices now present become the new baseline.
    EXPECT_EQ(rig.state("hardware_baseline"),
              "[\"Disk: Disk A\", \"USB: Bus 001 Device 002: ID 0781:5583 SanDisk Corp. Ultra "
              "Fit\"]");
    // The row already reads PASS because the checks re-run right after the request is served.
    EXPECT_EQ(rig.row("Hardware: Peripheral Baseline"),
              "PASS | Hardware matches baseline (2 devices).");

    rig.set_state("fix_request", "Configuration: Audit Policy Baseline");
    rig.service().check_fix_requests();
    EXPECT_EQ(rig.state("policy_baseline"), "[\"-w /etc/passwd -p wa -k identity\"]");
    EXPECT_EQ(rig.row("Configuration: Audit Policy Baseline"),
              "PASS | Audit policy matches baseline.");
    EXPECT_EQ(rig.state("fix_request"), "false");
}

// A request written while a fix runs is not lost to the reset: it is served on the next pass.
TEST(FixRequest, NewerRequestSurvivesTheReset) {
    ServiceRig rig;
    // The handler runs in the middle of the fix and writes a newer request, as another writer
    // would.
    rig.runner.on({"freshclam"}, [&](const Argv&) {
        rig.set_state("fix_request", "System Integrity: Audit Service");
        return exited(0);
    });
    rig.set_state("fix_request", "System Integrity: Anti-Virus");
    rig.service().check_fix_requests();
    // The reset left in place a value other than the one it served.
    EXPECT_EQ(rig.state("fix_request"), "System Integrity: Audit Service");
    rig.runner.calls.clear();
    rig.service().check_fix_requests();
    // The second pass serves the newer request.
    EXPECT_EQ(rig.runner.calls[0].argv, (Argv{"systemctl", "enable", "--now", "auditd"}));
    EXPECT_EQ(rig.state("fix_request"), "false");
}

TEST(FixRequest, FailingResetKeepsTheRequest) {
    ServiceRig rig;
    const auto db = rig.env.paths.db_path;
    rig.runner.on({"freshclam"}, [&](const Argv&) {
        // Swapping the database for a non-database file during the fix makes every later write
        // fail. Moving it back after the call lets the test read the state again.
        std::filesystem::rename(db, db + ".away");
        std::ofstream(db) << "not a database";
        return exited(0);
    });
    rig.set_state("fix_request", "System Integrity: Anti-Virus");
    rig.service().check_fix_requests();
    std::filesystem::rename(db + ".away", db);
    // The outcome cannot be recorded either, and says so.
    ASSERT_EQ(rig.log.errors().size(), 2u);
    EXPECT_THAT(rig.log.errors()[0],
                HasSubstr("Failed to record the fix outcome for System Integrity: Anti-Virus: "));
    EXPECT_THAT(rig.log.errors()[1], HasSubstr("Error checking fix requests: "));
    // The request stays as it was, so it is tried again on a later pass.
    EXPECT_EQ(rig.state("fix_request"), "System Integrity: Anti-Virus");
}

}  // namespace
}  // namespace velk

namespace velk {
namespace {

using namespace test;
using ::testing::ElementsAre;

// A fix is applied only when its commands succeeded; otherwise the log names their errors.
TEST(FixRequest, FailingCommandsAreNotApplied) {
    struct Case {
        const char* what;
        Platform platform;
        const char* name;
        // answers are scripted per argv prefix; commands without an answer exit 0.
        std::vector<std::pair<Argv, ProcessResult>> answers;
        std::vector<std::string> errors;
        // errors are the exact error lines expected; infos are only the info lines starting with
        // "Applied".
        std::vector<std::string> infos;
    } cases[] = {
        {"chronyd and chrony both fail",
         Platform::Linux,
         "System Integrity: Time Sync",
         {{{"systemctl", "enable", "--now", "chronyd"},
           exited(1, "", "Failed to enable unit: Unit file chronyd.service does not exist.\n")},
          {{"systemctl", "enable", "--now", "chrony"},
           exited(1, "", "Failed to enable unit: Unit file chrony.service does not exist.\n")}},
         {"Failed to apply fix for System Integrity: Time Sync: systemctl exited with status 1 "
          "(Failed to enable unit: Unit file chronyd.service does not exist.); systemctl exited "
          "with status 1 (Failed to enable unit: Unit file chrony.service does not exist.)"},
         {}},
        {"freshclam fails",
         Platform::Linux,
         "System Integrity: Anti-Virus",
         {{{"freshclam"},
           exited(2, "", "ERROR: Can't connect to port 80 of host database.clamav.net")}},
         {"Failed to apply fix for System Integrity: Anti-Virus: freshclam exited with status 2 "
          "(ERROR: Can't connect to port 80 of host database.clamav.net)"},
         {}},
        {"chrony answers for chronyd",
         Platform::Linux,
         "System Integrity: Time Sync",
         {{{"systemctl", "enable", "--now", "chronyd"}, exited(1)}},
         {},
         {"Applied fix for System Integrity: Time Sync"}},
        {"Windows time service does not start",
         Platform::Windows,
         "System Integrity: Time Sync",
         {{{"net", "start", "W32Time"}, exited(2, "", "System error 1058 has occurred.")}},
         {"Failed to apply fix for System Integrity: Time Sync: net exited with status 2 (System "
          "error 1058 has occurred.)"},
         {}},
    };
    for (const auto& c : cases) {
        ServiceRig rig(c.platform);
        for (const auto& [argv, result] : c.answers) rig.runner.on(argv, result);
        rig.set_state("fix_request", c.name);
        rig.service().check_fix_requests();
        EXPECT_EQ(rig.log.errors(), c.errors) << c.what;
        std::vector<std::string> applied;
        for (const auto& l : rig.log.infos())
            if (l.rfind("Applied", 0) == 0) applied.push_back(l);
        EXPECT_EQ(applied, c.infos) << c.what;
        EXPECT_EQ(rig.state("fix_request"), "false") << c.what;  // reset either way
        // The outcome, for the check's card: the time of the attempt and the logged error.
        const auto outcome = parse_fix_outcome(rig.state(fix_outcome_key(c.name)).value_or(""));
        ASSERT_TRUE(outcome) << c.what;
        // The time comes from the rig's fixed clock, not from the wall clock.
        EXPECT_EQ(outcome->time, "2024-03-11 14:30:00") << c.what;
        EXPECT_EQ(outcome->ok, c.errors.empty()) << c.what;
        const std::string prefix = std::string("Failed to apply fix for ") + c.name + ": ";
        // The stored error is the logged line without its prefix. For freshclam it is "freshclam
        // exited with status 2 (ERROR: ...)"; a success stores "".
        EXPECT_EQ(outcome->error, c.errors.empty() ? "" : c.errors[0].substr(prefix.size()))
            << c.what;
    }
}

}  // namespace
}  // namespace velk
