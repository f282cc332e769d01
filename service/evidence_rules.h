// SPDX-License-Identifier: Apache-2.0
// The checks for audit evidence that goes missing without any error: records the kernel drops
// when its audit backlog overflows, and print jobs that CUPS never writes to its page log.
// Pure rules over command output and file text; the check run and the fixes drive them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "health_rules.h"

namespace velk {

// The two counters of `auditctl -s` that tell about losses.
struct AuditKernelStatus {
    std::uint64_t lost = 0;           // records dropped since boot
    std::uint64_t backlog_limit = 0;  // records the kernel queues before dropping
    bool operator==(const AuditKernelStatus&) const = default;
};

// The "lost" and "backlog_limit" lines of `auditctl -s`; absent when either is missing or not
// a number (an error text, another program's output).
std::optional<AuditKernelStatus> parse_audit_status(std::string_view output);

// PASS at no loss; WARNING for losses that did not grow since `previous_lost` (the count of the
// last check run, absent at the first); FAIL while the count grows.
CheckOutcome audit_loss_outcome(const AuditKernelStatus& status,
                                std::optional<std::uint64_t> previous_lost);

// The probe could not be run or its output not read.
CheckOutcome audit_loss_unknown(std::string_view why);

// What the fix raises the backlog to, and the rules file that keeps it across boots.
inline constexpr const char* AUDIT_BACKLOG_LIMIT = "8192";
inline constexpr const char* AUDIT_BACKLOG_RULES_FILE = "velk-backlog.rules";
inline constexpr const char* AUDIT_BACKLOG_RULES_TEXT =
    "# Written by Velk Audit: a backlog large enough that bursts of records are not dropped.\n"
    "-b 8192\n";

// What the loaded audit rules (`auditctl -l`) record of the evidence the product gathers:
// program runs (execve, 64- and 32-bit; of every process, or of every process with a login id),
// writes to the account files, clock changes, mounts, kernel module loads, identity changes.
CheckOutcome evidence_coverage_outcome(std::string_view auditctl_l);

// The rules could not be listed.
CheckOutcome evidence_coverage_unknown(std::string_view why);

// The rules the coverage fix writes and loads.
inline constexpr const char* AUDIT_EVIDENCE_RULES_FILE = "velk-evidence.rules";
// Program runs and identity changes are those of logged-in people (their su and sudo
// included): services the init system started have no login id, the collector's own probes
// among them, which would otherwise be a run every few seconds.
inline constexpr const char* AUDIT_EVIDENCE_RULES_TEXT =
    "# Written by Velk Audit: the records its evidence is made of.\n"
    "-a always,exit -F arch=b64 -S execve -F auid!=unset -k velk_exec\n"
    "-a always,exit -F arch=b32 -S execve -F auid!=unset -k velk_exec\n"
    "-w /etc/passwd -p wa -k velk_account\n"
    "-w /etc/group -p wa -k velk_account\n"
    "-w /etc/shadow -p wa -k velk_account\n"
    "-w /etc/gshadow -p wa -k velk_account\n"
    "-w /etc/sudoers -p wa -k velk_account\n"
    "-w /etc/sudoers.d -p wa -k velk_account\n"
    "-a always,exit -F arch=b64 -S adjtimex,settimeofday,clock_settime -k velk_time\n"
    "-a always,exit -F arch=b32 -S adjtimex,settimeofday,clock_settime -k velk_time\n"
    "-w /etc/localtime -p wa -k velk_time\n"
    "-a always,exit -F arch=b64 -S mount -k velk_mount\n"
    "-a always,exit -F arch=b32 -S mount -k velk_mount\n"
    "-a always,exit -F arch=b64 -S init_module,finit_module,delete_module -k velk_module\n"
    "-a always,exit -F arch=b32 -S init_module,finit_module,delete_module -k velk_module\n"
    "-a always,exit -F arch=b64 -S setuid,setreuid,setresuid -F auid!=unset -k velk_identity\n"
    "-a always,exit -F arch=b32 -S setuid32,setreuid32,setresuid32 -F auid!=unset -k "
    "velk_identity\n";

// The page-log format CUPS uses from cupsd.conf: the value of its last active `PageLogFormat`
// line (directive names are case-insensitive, comments start with "#"), trimmed; absent when no
// active line sets it. cupsd reads no other file for it (it has no include directive).
std::optional<std::string> cups_page_log_format(std::string_view cupsd_conf);

// PASS when the format is set and not empty; WARNING otherwise.
CheckOutcome page_log_outcome(std::string_view cupsd_conf);
inline constexpr const char* PAGE_LOG_NO_CUPS = "CUPS is not installed; nothing to record.";

// The standard page-log line the fix sets.
inline constexpr const char* STANDARD_PAGE_LOG_FORMAT =
    "PageLogFormat %p %u %j %T %P %C %{job-billing} %{job-originating-host-name} %{job-name} "
    "%{media} %{sides}";

// `cupsd_conf` with every active `PageLogFormat` line replaced by the standard one, or the line
// added at the end when there is none. Everything else is kept byte for byte.
std::string with_standard_page_log(std::string_view cupsd_conf);

}  // namespace velk
