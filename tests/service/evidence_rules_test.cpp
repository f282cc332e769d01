// SPDX-License-Identifier: Apache-2.0
#include "evidence_rules.h"

#include <gtest/gtest.h>

#include "service_fakes.h"

namespace velk {
namespace {

using test::fixture;

// The real status output with its two counters set.
std::string status_with(const std::string& lost, const std::string& limit) {
    // Sets two counters in the captured status output and keeps every other line.
    std::string s = fixture("linux/auditctl-s.txt");
    // Finds "\nkey " and replaces from just after that newline up to the next one. For "\nlost
    // 0\n", put("lost", "12") rewrites it to "\nlost 12\n". The key must follow a newline, so it
    // cannot be the fixture's first line.
    const auto put = [&](const std::string& key, const std::string& value) {
        const auto at = s.find("\n" + key + " ");
        const auto end = s.find('\n', at + 1);
        s.replace(at + 1, end - at - 1, key + " " + value);
    };
    put("lost", lost);
    put("backlog_limit", limit);
    return s;
}

TEST(AuditStatus, ReadsTheRealOutput) {
    // AuditKernelStatus is compared as {lost, backlog_limit}; the fixture gives 0 and 64.
    EXPECT_EQ(parse_audit_status(fixture("linux/auditctl-s.txt")), (AuditKernelStatus{0, 64}));
    EXPECT_EQ(parse_audit_status(status_with("12", "8192")), (AuditKernelStatus{12, 8192}));
}

TEST(AuditStatus, UnreadableOutputs) {
    // Each input lacks something: no output, an error message, a missing lost or backlog_limit
    // line, a negative count, trailing characters after the digits, and a key with no value. Every
    // one must give nullopt.
    const char* cases[] = {
        "",
        "Error sending status request (Operation not permitted)\n",
        "enabled 1\nfailure 1\nbacklog_limit 64\n",  // no lost line
        "lost 3\n",                                  // no limit
        "backlog_limit 64\nlost -1\n",
        "backlog_limit 64\nlost 12x\n",
        "backlog_limit\nlost 1\n",
    };
    for (const char* c : cases) EXPECT_EQ(parse_audit_status(c), std::nullopt) << c;
}

// The rule the cases trace: 0 lost always passes, even when the earlier count was higher. An
// unknown earlier count, an equal one, or a higher one (20 then 12, a reset) warns. Only a rise
// from 12 to 13 fails and appends the "still losing" suffix. The limit is 64 in every case.
TEST(AuditLoss, Outcomes) {
    struct Case {
        std::uint64_t lost;
        std::optional<std::uint64_t> before;
        CheckOutcome expected;
    } cases[] = {
        {0, std::nullopt, {"PASS", "No audit records lost since boot."}},
        {0, 5, {"PASS", "No audit records lost since boot."}},  // the count was reset
        {12,
         std::nullopt,
         {"WARNING", "The kernel dropped 12 audit records since boot (backlog limit 64)."}},
        {12, 12, {"WARNING", "The kernel dropped 12 audit records since boot (backlog limit 64)."}},
        {12, 20, {"WARNING", "The kernel dropped 12 audit records since boot (backlog limit 64)."}},
        {13,
         12,
         {"FAIL",
          "The kernel dropped 13 audit records since boot (backlog limit 64). \u2014 "
          "still losing records."}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(audit_loss_outcome({c.lost, 64}, c.before), c.expected) << c.lost;
}

const std::string DEBIAN_CUPSD = fixture("linux/cupsd.conf-debian12");

// Replaces the first occurrence of from in the Debian file. If it is absent, the EXPECT_NE fails
// and replace is then handed npos, which throws std::out_of_range.
std::string debian_with(const std::string& from, const std::string& to) {
    std::string s = DEBIAN_CUPSD;
    const auto at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    s.replace(at, from.size(), to);
    return s;
}

// The cases trace how the active format is found. The directive name matches in any case and after
// indentation. Commented lines are ignored. A name with only a comment after it counts as empty.
// The last directive wins. Include lines are not followed. CRLF endings are accepted.
TEST(CupsPageLog, Variants) {
    const std::string pass = "CUPS page logging is on.";
    const std::string off = "CUPS page logging is off: print jobs are not recorded.";
    struct Case {
        const char* what;
        std::string conf;
        std::string details;
    } cases[] = {
        {"Debian's shipped file", DEBIAN_CUPSD, off},
        {"format set", debian_with("PageLogFormat\n", "PageLogFormat %p %u %j %T\n"), pass},
        {"format set, other case and indent",
         debian_with("PageLogFormat\n", "  pagelogformat %p %u\n"), pass},
        {"commented out", debian_with("PageLogFormat\n", "#PageLogFormat %p %u %j %T\n"), off},
        {"comment after the name only", debian_with("PageLogFormat\n", "PageLogFormat # %p\n"),
         off},
        {"no line at all", debian_with("PageLogFormat\n", ""), off},
        {"later empty line wins",
         debian_with("PageLogFormat\n", "PageLogFormat %p\nPageLogFormat\n"), off},
        // cupsd has no include directive: a format in another file is never read.
        {"Include'd file absent",
         debian_with("PageLogFormat\n", "Include /etc/cups/velk-absent.conf\n"), off},
        {"Include'd file and a format here",
         debian_with("PageLogFormat\n", "Include /etc/cups/velk-absent.conf\nPageLogFormat %p\n"),
         pass},
        {"CRLF lines", "PageLogFormat %p %u\r\n", pass},
        {"empty file", "", off},
    };
    for (const auto& c : cases) {
        const auto o = page_log_outcome(c.conf);
        EXPECT_EQ(o.details, c.details) << c.what;
        // PASS goes with the "on" text and WARNING with every "off" text, so the details decide
        // the expected status.
        EXPECT_EQ(o.status, c.details == pass ? "PASS" : "WARNING") << c.what;
    }
}

// The edit rewrites the active empty PageLogFormat line in place. Applying it again leaves the
// text unchanged.
TEST(CupsPageLog, StandardFormatReplacesTheActiveLineOnly) {
    const std::string edited = with_standard_page_log(DEBIAN_CUPSD);
    EXPECT_EQ(edited, debian_with("PageLogFormat\n", std::string(STANDARD_PAGE_LOG_FORMAT) + "\n"));
    EXPECT_EQ(page_log_outcome(edited).status, "PASS");
    EXPECT_EQ(cups_page_log_format(edited),
              "%p %u %j %T %P %C %{job-billing} %{job-originating-host-name} %{job-name} %{media} "
              "%{sides}");
    // A second edit changes nothing.
    EXPECT_EQ(with_standard_page_log(edited), edited);

    // When the only directive is commented out, the comment stays and the standard line is
    // appended at the end.
    const std::string commented = debian_with("PageLogFormat\n", "#PageLogFormat %p\n");
    EXPECT_EQ(with_standard_page_log(commented),
              commented + STANDARD_PAGE_LOG_FORMAT + "\n");  // added, the comment kept
    // A file without a final newline gets one before the appended line.
    EXPECT_EQ(with_standard_page_log("Listen localhost:631"),
              std::string("Listen localhost:631\n") + STANDARD_PAGE_LOG_FORMAT + "\n");
    // The replaced line keeps the CRLF ending that the file uses.
    EXPECT_EQ(with_standard_page_log("PageLogFormat\r\nLogLevel warn\r\n"),
              std::string(STANDARD_PAGE_LOG_FORMAT) + "\r\nLogLevel warn\r\n");
}

// `auditctl -l` lines as audit 3.0.9 on Debian 12 lists them after the rules were loaded.
const std::string EXEC64 = "-a always,exit -F arch=b64 -S execve -F key=velk_exec\n";
// One listed rule per line, each ending in a newline so the constants can be joined into a
// listing.
const std::string EXEC32 = "-a always,exit -F arch=b32 -S execve -F key=velk_exec\n";
const std::string ACCOUNTS =
    "-w /etc/passwd -p wa -k velk_account\n"
    "-w /etc/group -p wa -k velk_account\n"
    "-w /etc/shadow -p wa -k velk_account\n"
    "-w /etc/gshadow -p wa -k velk_account\n"
    "-w /etc/sudoers -p wa -k velk_account\n"
    "-w /etc/sudoers.d -p wa -k velk_account\n";
const std::string TIME64 =
    "-a always,exit -F arch=b64 -S adjtimex,settimeofday,clock_settime -F key=velk_time\n";
const std::string TIME32 =
    "-a always,exit -F arch=b32 -S stime,settimeofday,adjtimex,clock_settime -F key=velk_time\n";
const std::string LOCALTIME = "-w /etc/localtime -p wa -k velk_time\n";
const std::string MOUNT = "-a always,exit -F arch=b64 -S mount -F key=velk_mount\n";
const std::string VAULT = "-w /var/lib/velkaudit/Vault -p wa -k vault_watch\n";
// Module loads and identity changes, as the kernel lists the fix's rules.
const std::string MODULES =
    "-a always,exit -F arch=b64 -S init_module,delete_module,finit_module -F key=velk_module\n";
const std::string IDENTITY =
    "-a always,exit -F arch=b64 -S setuid,setreuid,setresuid -F auid!=-1 -F key=velk_identity\n";

// Coverage needs six kinds. Execve counts on each arch that has an always rule with no filter
// besides auid!=-1 or its listed form auid!=4294967295. Account files count through wa watches,
// path or dir rules with perm=wa, or a dir rule on /etc/. Clock changes count through the time
// calls on either arch or a watch on /etc/localtime. Missing kinds are named, with the last two
// joined by "and".
TEST(EvidenceCoverage, RuleListings) {
    const std::string pass =
        "PASS | The audit rules record program runs, account file changes, clock changes, mounts, "
        "kernel module loads and identity changes.";
    const std::string all_files =
        "changes to the account files (/etc/passwd, /etc/group, /etc/shadow, /etc/gshadow, "
        "/etc/sudoers and /etc/sudoers.d)";
    struct Case {
        const char* what;
        std::string listing, row;
    } cases[] = {
        {"everything", VAULT + EXEC64 + EXEC32 + ACCOUNTS + TIME64 + MOUNT + MODULES + IDENTITY,
         pass},
        {"a clock watch instead of the time calls",
         EXEC64 + EXEC32 + ACCOUNTS + LOCALTIME + MOUNT + MODULES + IDENTITY, pass},
        {"the 32-bit time calls", EXEC64 + EXEC32 + ACCOUNTS + TIME32 + MOUNT + MODULES + IDENTITY,
         pass},
        {"Debian's default: no rules", "No rules\n",
         "WARNING | The audit rules do not record program runs (execve), " + all_files +
             ", clock changes, mounts, kernel module loads and identity changes (setuid)."},
        {"only the vault watch", VAULT,
         "WARNING | The audit rules do not record program runs (execve), " + all_files +
             ", clock changes, mounts, kernel module loads and identity changes (setuid)."},
        {"64-bit runs only", EXEC64 + ACCOUNTS + TIME64 + MOUNT + MODULES + IDENTITY,
         "WARNING | The audit rules do not record 32-bit program runs (execve, arch=b32)."},
        {"32-bit runs only", EXEC32 + ACCOUNTS + TIME64 + MOUNT + MODULES + IDENTITY,
         "WARNING | The audit rules do not record 64-bit program runs (execve, arch=b64)."},
        {"runs of logged-in people, as the kernel lists the fix's rules",
         "-a always,exit -F arch=b64 -S execve -F auid!=-1 -F key=velk_exec\n"
         "-a always,exit -F arch=b32 -S execve -F auid!=4294967295 -F key=velk_exec\n" +
             ACCOUNTS + TIME64 + MOUNT + MODULES + IDENTITY,
         pass},
        {"runs of some people only are not all runs",
         "-a always,exit -F arch=b64 -S execve -F auid>=1000 -F auid!=-1 -F key=x\n" + EXEC32 +
             ACCOUNTS + TIME64 + MOUNT + MODULES + IDENTITY,
         "WARNING | The audit rules do not record 64-bit program runs (execve, arch=b64)."},
        {"runs filtered to one file are not all runs",
         "-a always,exit -F arch=b64 -S execve -F path=/etc/shadow -F key=x\n" + EXEC32 + ACCOUNTS +
             TIME64 + MOUNT + MODULES + IDENTITY,
         "WARNING | The audit rules do not record 64-bit program runs (execve, arch=b64)."},
        {"a read-only watch and two files missing",
         EXEC64 + EXEC32 + "-w /etc/passwd -p r -k z\n-w /etc/group -p wa -k velk_account\n" +
             "-w /etc/shadow -p wa -k velk_account\n-w /etc/gshadow -p wa -k velk_account\n" +
             TIME64 + MOUNT + MODULES + IDENTITY,
         "WARNING | The audit rules do not record changes to the account files (/etc/passwd, "
         "/etc/sudoers and /etc/sudoers.d)."},
        {"path and dir rules for the sudoers files",
         EXEC64 + EXEC32 +
             "-w /etc/passwd -p wa -k velk_account\n-w /etc/group -p wa -k velk_account\n"
             "-w /etc/shadow -p wa -k velk_account\n-w /etc/gshadow -p wa -k velk_account\n"
             "-a always,exit -F arch=b64 -S all -F path=/etc/sudoers -F perm=wa -F key=y\n"
             "-a always,exit -F arch=b64 -S all -F dir=/etc/sudoers.d -F perm=wa -F key=y\n" +
             TIME64 + MOUNT + MODULES + IDENTITY,
         pass},
        {"a watch on all of /etc",
         EXEC64 + EXEC32 +
             "-a always,exit -F arch=b64 -S all -F dir=/etc/ -F perm=wa -F key=etc\n" + TIME64 +
             MOUNT + MODULES + IDENTITY,
         pass},
        {"a never rule records nothing",
         "-a never,exit -F arch=b64 -S execve\n" + EXEC32 + ACCOUNTS + TIME64 + MOUNT + MODULES +
             IDENTITY,
         "WARNING | The audit rules do not record 64-bit program runs (execve, arch=b64)."},
        {"no clock and no mounts", EXEC64 + EXEC32 + ACCOUNTS + MODULES + IDENTITY,
         "WARNING | The audit rules do not record clock changes and mounts."},
        {"no modules and no identity changes", EXEC64 + EXEC32 + ACCOUNTS + TIME64 + MOUNT,
         "WARNING | The audit rules do not record kernel module loads and identity changes "
         "(setuid)."},
        {"the fix's own rules file, as written", AUDIT_EVIDENCE_RULES_TEXT, pass},
    };
    // The status and the details are joined as the check run prints a row, so each case is
    // compared in the same form as in the service tests.
    for (const auto& c : cases) {
        const auto o = evidence_coverage_outcome(c.listing);
        EXPECT_EQ(o.status + " | " + o.details, c.row) << c.what;
    }
}

}  // namespace
}  // namespace velk
