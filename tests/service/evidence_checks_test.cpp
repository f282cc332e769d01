// SPDX-License-Identifier: Apache-2.0
// The evidence checks in a check run and their fixes, over temporary files and a scripted runner.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>

#include "audit_daemon_lock.h"
#include "evidence_fixes.h"
#include "evidence_rules.h"
#include "file_hash.h"
#include "fix_outcome.h"
#include "service_fakes.h"

namespace velk {
namespace {

using namespace test;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

// The status probe's argv. Runner scripts and lookups match on it exactly, and fix_commands below
// stops at the same command in joined form.
const Argv AUDITCTL_STATUS = {"auditctl", "-s"};
// Row titles as the check run reports them. rig.row looks a row up by this exact text, and a fix
// request names its row the same way.
const std::string LOSS = "System Integrity: Audit Record Loss";
const std::string PAGE_LOG = "Printing: Page Log";

// Takes the captured status fixture and swaps its eight-character "\nlost 0\n" line for the given
// count, so lost 12 gives "\nlost 12\n" and leaves every other counter as captured. The fixture
// must hold that exact line: otherwise find returns npos and replace throws std::out_of_range.
std::string status_lost(int lost) {
    std::string s = fixture("linux/auditctl-s.txt");
    const auto at = s.find("\nlost 0\n");
    s.replace(at, 8, "\nlost " + std::to_string(lost) + "\n");
    return s;
}

TEST(AuditRecordLoss, AcrossCheckRuns) {
    ServiceRig rig;
    int lost = 0;
    // The callback captures lost by reference, so each check run in the loop reads the count its
    // own step set, not the value at registration.
    rig.runner.on(AUDITCTL_STATUS, [&](const Argv&) { return exited(0, status_lost(lost)); });
    const std::string dropped =
        "The kernel dropped 12 audit records since boot (backlog limit 64).";
    // All steps run on one rig, so each expected row depends on the previous run's count: 0
    // passes, 0 to 12 fails as growth, 12 again only warns, and 12 to 15 fails again with the new
    // number in the text.
    struct Step {
        int lost;
        std::string row;
    } steps[] = {
        {0, "PASS | No audit records lost since boot."},
        {12, "FAIL | " + dropped + " \u2014 still losing records."},  // grew from 0
        {12, "WARNING | " + dropped},                                 // same as before
        {15,
         "FAIL | The kernel dropped 15 audit records since boot (backlog limit 64). \u2014 still "
         "losing records."},
    };
    for (const auto& s : steps) {
        lost = s.lost;
        rig.service().perform_system_checks();
        EXPECT_EQ(rig.row(LOSS), s.row) << s.lost;
    }
    // After the loop, the recorded probe must have asked for stdout, where the counters are
    // printed, and used the environment's probe timeout.
    const auto* call = rig.runner.find(AUDITCTL_STATUS);
    ASSERT_TRUE(call);
    EXPECT_TRUE(call->options.capture_stdout);
    EXPECT_EQ(call->options.timeout, rig.env.probe_timeout);
}

// With no earlier run there is no count to compare against, so losses already present at the first
// run warn rather than fail.
TEST(AuditRecordLoss, FirstRunWithOldLossesWarns) {
    ServiceRig rig;
    rig.runner.on(AUDITCTL_STATUS, exited(0, status_lost(12)));
    rig.service().perform_system_checks();
    EXPECT_EQ(rig.row(LOSS),
              "WARNING | The kernel dropped 12 audit records since boot (backlog limit 64).");
}

// Each case is one way the probe can go wrong: a nonzero exit with its stderr, a missing program,
// and output without the two counters. Each ends as a WARNING row that carries the reason.
TEST(AuditRecordLoss, UnreadableStatus) {
    struct Case {
        ProcessResult result;
        std::string details;
    } cases[] = {
        {exited(1, "", "Error sending status request (Operation not permitted)\n"),
         "Could not read the kernel's audit status: auditctl exited with status 1 (Error sending "
         "status request (Operation not permitted))"},
        {not_found("auditctl"),
         "Could not read the kernel's audit status: auditctl: No such file or directory"},
        {exited(0, "enabled 1\n"),
         "Could not read the kernel's audit status: auditctl -s printed no lost and "
         "backlog_limit counts"},
    };
    for (const auto& c : cases) {
        // A fresh rig for each case, so no count from an earlier case is compared against.
        ServiceRig rig;
        rig.runner.on(AUDITCTL_STATUS, c.result);
        rig.service().perform_system_checks();
        EXPECT_EQ(rig.row(LOSS), "WARNING | " + c.details);
        // The run goes on to the checks after it.
        EXPECT_TRUE(rig.row("System Integrity: Log Continuity"));
    }
}

// On Windows both evidence rows are left out of the run, and the status probe is never started
// even though the runner has an answer scripted for it.
TEST(EvidenceChecks, AbsentOnWindows) {
    ServiceRig rig(Platform::Windows);
    rig.runner.on(AUDITCTL_STATUS, exited(0, status_lost(3)));
    rig.service().perform_system_checks();
    EXPECT_FALSE(rig.row(LOSS));
    EXPECT_FALSE(rig.row(PAGE_LOG));
    EXPECT_FALSE(rig.runner.find(AUDITCTL_STATUS));
}

// The page log row follows cupsd.conf alone: no file passes, Debian's shipped file warns, and that
// same file after with_standard_page_log passes.
TEST(PageLogCheck, FromTheConfigurationFile) {
    const std::string debian = fixture("linux/cupsd.conf-debian12");
    struct Case {
        const char* what;
        std::optional<std::string> conf;
        std::string row;
    } cases[] = {
        {"no CUPS", std::nullopt, "PASS | CUPS is not installed; nothing to record."},
        {"Debian's file", debian,
         "WARNING | CUPS page logging is off: print jobs are not recorded."},
        {"format set", with_standard_page_log(debian), "PASS | CUPS page logging is on."},
    };
    for (const auto& c : cases) {
        ServiceRig rig;
        // Only cases with text write the file; the nullopt case leaves no cupsd.conf under the
        // rig's directory.
        if (c.conf) rig.dir.write("etc/cups/cupsd.conf", *c.conf);
        rig.service().perform_system_checks();
        EXPECT_EQ(rig.row(PAGE_LOG), c.row) << c.what;
    }
}

TEST(PageLogCheck, UnreadableConfiguration) {
    ServiceRig rig;
    // A directory in the file's place cannot be read as text.
    fs::create_directories(rig.env.paths.cupsd_conf);
    rig.service().perform_system_checks();
    // Only the prefix is matched, because the text after it comes from the failed read. value_or
    // turns a missing row into an empty string, which then fails the match.
    EXPECT_THAT(rig.row(PAGE_LOG).value_or(""),
                HasSubstr("WARNING | Could not read the CUPS configuration: "));
}

// The fix's commands: everything before the re-run check run's first probe.
std::vector<Argv> fix_commands(const ServiceRig& rig) {
    std::vector<Argv> out;
    // The loop relies on the fix itself never running auditctl -s. When no check run follows the
    // fix, every recorded call is returned.
    for (const auto& c : rig.runner.calls) {
        if (join(c.argv) == "auditctl -s") break;
        out.push_back(c.argv);
    }
    return out;
}

TEST(PageLogFix, EditsACopyKeepsTheOriginalAndReloads) {
    ServiceRig rig;
    const std::string debian = fixture("linux/cupsd.conf-debian12");
    const std::string conf = rig.dir.write("etc/cups/cupsd.conf", debian);
    // A mode other than the usual default lets the test see that the replacement file takes over
    // the original's permissions.
    ASSERT_EQ(::chmod(conf.c_str(), 0640), 0);
    struct stat before {};
    // The inode, mode, owner and group taken here are compared with the file that stands at the
    // same path after the fix.
    ASSERT_EQ(::stat(conf.c_str(), &before), 0);
    // Setting fix_request to a row title makes the next check_fix_requests apply that row's fix.
    // The check run that follows produces the row read at the end.
    rig.set_state("fix_request", PAGE_LOG);
    rig.service().check_fix_requests();

    // Reloading CUPS is the only command the fix runs before the re-run's status probe.
    EXPECT_EQ(fix_commands(rig), (std::vector<Argv>{{"service", "cups", "reload"}}));
    EXPECT_EQ(read_file(conf), with_standard_page_log(debian));
    // The backup keeps the untouched shipped text, while the path itself now holds the edited
    // copy.
    EXPECT_EQ(read_file(conf + ".velk-backup"), debian);
    struct stat after {};
    ASSERT_EQ(::stat(conf.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino) << "a copy moved into place";
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    // The temporary copy is gone once it has been moved into place.
    EXPECT_FALSE(fs::exists(conf + ".velk-new"));
    // The file put in place, in the form sha256sum -c reads, for the package's purge.
    EXPECT_EQ(read_file(conf + ".velk-sha256"), sha256_file(conf) + "  " + conf + "\n");
    struct stat sum {};
    ASSERT_EQ(::stat((conf + ".velk-sha256").c_str(), &sum), 0);
    // The checksum file gets the same 0640 mode as the configuration it describes.
    EXPECT_EQ(sum.st_mode & 07777, 0640u);
    EXPECT_EQ(rig.row(PAGE_LOG), "PASS | CUPS page logging is on.");
    // Once the fix has been applied, the request flag reads "false".
    EXPECT_EQ(rig.state("fix_request"), "false");
    EXPECT_THAT(rig.log.infos(), ::testing::Contains("Applied fix for Printing: Page Log"));
}

// Without a cupsd.conf the fix stops before any command and before any backup is made, and it logs
// exactly one error.
TEST(PageLogFix, NoCupsFailsWithoutReloading) {
    ServiceRig rig;
    rig.set_state("fix_request", PAGE_LOG);
    rig.service().check_fix_requests();
    EXPECT_TRUE(fix_commands(rig).empty());
    ASSERT_EQ(rig.log.errors().size(), 1u);
    EXPECT_THAT(rig.log.errors()[0], HasSubstr("Failed to apply fix for Printing: Page Log: "));
    EXPECT_FALSE(fs::exists(rig.env.paths.cupsd_conf + ".velk-backup"));
}

TEST(PageLogFix, AFailedReloadIsReported) {
    ServiceRig rig;
    // This file has no PageLogFormat line, so the fix appends the standard one after its only
    // line; the expected text at the end shows this.
    const std::string conf = rig.dir.write("etc/cups/cupsd.conf", "LogLevel warn\n");
    rig.runner.on({"service", "cups", "reload"}, exited(1, "", "cups: unrecognized service\n"));
    rig.set_state("fix_request", PAGE_LOG);
    rig.service().check_fix_requests();
    ASSERT_EQ(rig.log.errors().size(), 1u);
    EXPECT_THAT(rig.log.errors()[0], HasSubstr("service exited with status 1"));
    // The file is edited all the same: CUPS reads it at its next start.
    EXPECT_EQ(read_file(conf), std::string("LogLevel warn\n") + STANDARD_PAGE_LOG_FORMAT + "\n");
}

// With the rules directory present, the fix writes velk-backlog.rules holding a -b 8192 line with
// mode 0640 and runs auditctl -b 8192 as its only command.
TEST(AuditBacklogFix, PersistsThenRaisesTheLimit) {
    ServiceRig rig;
    fs::create_directories(rig.env.paths.audit_rules_dir);
    rig.set_state("fix_request", LOSS);
    rig.service().check_fix_requests();
    EXPECT_EQ(fix_commands(rig), (std::vector<Argv>{{"auditctl", "-b", "8192"}}));
    const std::string rules = rig.env.paths.audit_rules_dir + "/velk-backlog.rules";
    // The matcher needs a newline on each side, so the setting must stand on a line of its own and
    // cannot be the file's first line.
    EXPECT_THAT(read_file(rules), HasSubstr("\n-b 8192\n"));
    struct stat st {};
    ASSERT_EQ(::stat(rules.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_THAT(rig.log.infos(),
                ::testing::Contains("Applied fix for System Integrity: Audit Record Loss"));

    // Without the audit daemon's rules directory nothing is run.
    ServiceRig bare;
    bare.set_state("fix_request", LOSS);
    bare.service().check_fix_requests();
    EXPECT_TRUE(fix_commands(bare).empty());
    ASSERT_EQ(bare.log.errors().size(), 1u);
    EXPECT_THAT(bare.log.errors()[0], HasSubstr("no audit rules directory"));
}

const std::string COVERAGE = "Audit Rules: Evidence Coverage";

// The check reads the rule listing the vault watch check read: no second call.
TEST(EvidenceCoverage, InACheckRun) {
    // The listing "No rules\n" covers none of the six kinds, so the warning names all of them, the
    // account files one by one.
    const std::string no_rules =
        "WARNING | The audit rules do not record program runs (execve), changes to the account "
        "files (/etc/passwd, /etc/group, /etc/shadow, /etc/gshadow, /etc/sudoers and "
        "/etc/sudoers.d), clock changes, mounts, kernel module loads and identity changes "
        "(setuid).";
    struct Case {
        const char* what;
        ProcessResult listing;
        std::string row;
    } cases[] = {
        {"the fix's rules loaded", exited(0, AUDIT_EVIDENCE_RULES_TEXT),
         "PASS | The audit rules record program runs, account file changes, clock changes, "
         "mounts, kernel module loads and identity changes."},
        {"no rules", exited(0, "No rules\n"), no_rules},
        {"not permitted", exited(1, "", "You must be root to run this program.\n"),
         "WARNING | Could not list the kernel's audit rules: auditctl exited with status 1 (You "
         "must be root to run this program.)"},
        {"no auditctl", not_found("auditctl"),
         "WARNING | Could not list the kernel's audit rules: auditctl: No such file or "
         "directory"},
    };
    for (const auto& c : cases) {
        ServiceRig rig;
        // Each case scripts only the rule listing, and the coverage row comes from whatever that
        // one call returns.
        rig.runner.on({"auditctl", "-l"}, c.listing);
        rig.service().perform_system_checks();
        EXPECT_EQ(rig.row(COVERAGE), c.row) << c.what;
    }
}

// With the rules directory present, the fix writes velk-evidence.rules holding the rules text with
// mode 0640, then runs augenrules --load as its only command.
TEST(EvidenceCoverageFix, WritesTheRulesThenLoadsThem) {
    ServiceRig rig;
    fs::create_directories(rig.env.paths.audit_rules_dir);
    rig.set_state("fix_request", COVERAGE);
    rig.service().check_fix_requests();
    EXPECT_EQ(fix_commands(rig), (std::vector<Argv>{{"augenrules", "--load"}}));
    const std::string rules = rig.env.paths.audit_rules_dir + "/velk-evidence.rules";
    EXPECT_EQ(read_file(rules), AUDIT_EVIDENCE_RULES_TEXT);
    struct stat st {};
    ASSERT_EQ(::stat(rules.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // A file owned by root can only be expected when the test itself runs as root, so the owner
    // check applies only then.
    if (::geteuid() == 0) {
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_gid, 0u);
    }
    EXPECT_FALSE(fs::exists(rules + ".velk-new"));
    EXPECT_THAT(rig.log.infos(),
                ::testing::Contains("Applied fix for Audit Rules: Evidence Coverage"));
}

// When augenrules is not found, the fix falls back to loading its one file with auditctl -R. That
// counts as success, with no error logged.
TEST(EvidenceCoverageFix, WithoutTheLoaderTheFileAloneIsLoaded) {
    ServiceRig rig;
    fs::create_directories(rig.env.paths.audit_rules_dir);
    const std::string rules = rig.env.paths.audit_rules_dir + "/velk-evidence.rules";
    rig.runner.on({"augenrules", "--load"}, not_found("augenrules"));
    rig.set_state("fix_request", COVERAGE);
    rig.service().check_fix_requests();
    EXPECT_EQ(fix_commands(rig),
              (std::vector<Argv>{{"augenrules", "--load"}, {"auditctl", "-R", rules}}));
    EXPECT_TRUE(rig.log.errors().empty());
    EXPECT_THAT(rig.log.infos(),
                ::testing::Contains("Applied fix for Audit Rules: Evidence Coverage"));
}

TEST(EvidenceCoverageFix, AFailedLoadIsReported) {
    ServiceRig rig;
    fs::create_directories(rig.env.paths.audit_rules_dir);
    const std::string rules = rig.env.paths.audit_rules_dir + "/velk-evidence.rules";
    // Both loaders are made to fail: augenrules is missing and the auditctl -R fallback is
    // refused. The single error names both.
    rig.runner.on({"augenrules", "--load"}, not_found("augenrules"));
    rig.runner.on({"auditctl", "-R", rules},
                  exited(1, "", "Error sending add rule data request (Operation not permitted)\n"));
    rig.set_state("fix_request", COVERAGE);
    rig.service().check_fix_requests();
    ASSERT_EQ(rig.log.errors().size(), 1u);
    EXPECT_THAT(rig.log.errors()[0], HasSubstr("auditctl exited with status 1"));
    EXPECT_THAT(rig.log.errors()[0], HasSubstr("augenrules"));
    // The outcome stored under fix_outcome_key(COVERAGE) carries the fallback's stderr together
    // with the text false.
    const auto outcome = rig.state(fix_outcome_key(COVERAGE));
    ASSERT_TRUE(outcome);
    EXPECT_THAT(*outcome, HasSubstr("Operation not permitted"));
    EXPECT_THAT(*outcome, HasSubstr("false"));
    // The file stays for the next boot's rules loader.
    EXPECT_EQ(read_file(rules), AUDIT_EVIDENCE_RULES_TEXT);

    // Without the audit daemon's rules directory nothing is run.
    ServiceRig bare;
    bare.set_state("fix_request", COVERAGE);
    bare.service().check_fix_requests();
    EXPECT_TRUE(fix_commands(bare).empty());
    ASSERT_EQ(bare.log.errors().size(), 1u);
    EXPECT_THAT(bare.log.errors()[0], HasSubstr("no audit rules directory"));
}

// The kernel's rules put back as listed: all removed, each listed line added again.
void restore_rules(ProcessRunner& real, const std::string& listing) {
    // -D clears every loaded rule first, so adding the listed lines back gives the listing as it
    // was and does not duplicate rules still present.
    real.run({"auditctl", "-D"}, RunOptions{});
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        // The listing prints "No rules" when nothing is loaded. That line and blank lines add
        // nothing.
        if (line.empty() || line == "No rules") continue;
        Argv argv = {"auditctl"};
        std::istringstream words(line);
        // Each listed line is split on whitespace into auditctl arguments. The results of these
        // runs are not checked.
        for (std::string w; words >> w;) argv.push_back(w);
        real.run(argv, RunOptions{});
    }
}

// The fix against the machine's kernel: its rules file loaded with auditctl -R (augenrules
// is kept away: it would load the machine's whole rules.d), then the check run reads the
// kernel's own listing of them.
TEST(EvidenceCoverageFix, AgainstTheRealKernel) {
    // The test is skipped when it is not root, when auditctl cannot be found, or when the kernel's
    // listing cannot be read.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to load audit rules";
    auto& real = system_process_runner();
    if (!real.find_program("auditctl"))
        GTEST_SKIP() << "needs auditctl (scripts/setup installs it)";
    // Held for the whole test, from before the first listing until after the rules are put back.
    const AuditDaemonLock one_daemon;
    RunOptions capture;
    capture.capture_stdout = true;
    capture.capture_stderr = true;
    const auto before = real.run({"auditctl", "-l"}, capture);
    if (!before.ok()) GTEST_SKIP() << "the kernel's audit system is not available here";
    // The destructor puts the earlier listing back however the test body ends, including by an
    // exception.
    struct Restore {
        ProcessRunner& real;
        std::string listing;
        ~Restore() { restore_rules(real, listing); }
    } restore{real, before.out};

    ServiceRig rig;
    fs::create_directories(rig.env.paths.audit_rules_dir);
    const std::string rules = rig.env.paths.audit_rules_dir + "/velk-evidence.rules";
    // augenrules is reported missing, so the fix takes the auditctl -R path and loads only its own
    // file.
    rig.runner.on({"augenrules", "--load"}, not_found("augenrules"));
    // Forwards a scripted call to the real runner with stdout and stderr captured, so the fake
    // records the call while the kernel does the work.
    const auto to_kernel = [&](const Argv& argv) { return real.run(argv, capture); };
    rig.runner.on({"auditctl", "-R", rules}, to_kernel);
    rig.runner.on({"auditctl", "-l"}, to_kernel);
    rig.set_state("fix_request", COVERAGE);
    rig.service().check_fix_requests();
    // gtest evaluates the streamed message only when the expectation fails, so errors()[0] is read
    // only when there is an error.
    EXPECT_TRUE(rig.log.errors().empty()) << rig.log.errors()[0];
    EXPECT_EQ(rig.row(COVERAGE),
              "PASS | The audit rules record program runs, account file changes, clock changes, "
              "mounts, kernel module loads and identity changes.");
    // This listing is read straight from the kernel, not through the rig, to show that the rules
    // really were loaded.
    const auto loaded = real.run({"auditctl", "-l"}, capture).out;
    EXPECT_THAT(loaded,
                HasSubstr("-a always,exit -F arch=b32 -S execve -F auid!=-1 -F key=velk_exec"));
    EXPECT_THAT(loaded, HasSubstr("-w /etc/sudoers.d -p wa -k velk_account"));

    // The rules are put back here so that the listing can be compared; the destructor then
    // restores the same listing once more.
    restore_rules(real, before.out);
    EXPECT_EQ(real.run({"auditctl", "-l"}, capture).out, before.out);
}

}  // namespace
}  // namespace velk
