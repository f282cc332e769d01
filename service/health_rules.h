// SPDX-License-Identifier: Apache-2.0
// The health checks' verdicts: probe results in, status word and details text out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "event_chain.h"
#include "platform/windows_os.h"
#include "state_keys.h"

namespace velk {

// The names of the check catalogue; the fix catalogue and the console key on them exactly.
inline constexpr const char* CHECK_VAULT_CAPACITY = "Storage: Vault Capacity";
inline constexpr const char* CHECK_DATABASE_SIZE = "Storage: Database Size";
inline constexpr const char* CHECK_LOGON_AUDIT = "Audit Policy: Logon/Logoff";
inline constexpr const char* CHECK_TIME_SYNC = "System Integrity: Time Sync";
inline constexpr const char* CHECK_ANTI_VIRUS = "System Integrity: Anti-Virus";
inline constexpr const char* CHECK_GUEST_USER = "Account Management: Guest User";
inline constexpr const char* CHECK_PRINT_SERVICE = "Audit Policy: Print Service";
inline constexpr const char* CHECK_EXTERNAL_MEDIA = "Audit Policy: External Media";
inline constexpr const char* CHECK_AUDIT_SERVICE = "System Integrity: Audit Service";
inline constexpr const char* CHECK_HARDWARE_BASELINE = "Hardware: Peripheral Baseline";
inline constexpr const char* CHECK_POLICY_BASELINE = "Configuration: Audit Policy Baseline";
inline constexpr const char* CHECK_LOG_CONTINUITY = "System Integrity: Log Continuity";
// Linux: evidence the system loses without any error (evidence_rules.h).
inline constexpr const char* CHECK_AUDIT_RECORD_LOSS = "System Integrity: Audit Record Loss";
inline constexpr const char* CHECK_PAGE_LOG = "Printing: Page Log";
inline constexpr const char* CHECK_EVIDENCE_COVERAGE = "Audit Rules: Evidence Coverage";
// The hash chain over the stored events and the triggers that keep them (event_chain.h).
inline constexpr const char* CHECK_EVENT_STORE = EVENT_STORE_CHECK;
// Linux: the audit watch on the vault, as the kernel lists it.
inline constexpr const char* CHECK_VAULT_WATCH = "System Integrity: Vault Watch";

struct CheckOutcome {
    std::string status;
    std::string details;
    bool operator==(const CheckOutcome&) const = default;
};

// Free bytes at the vault's directory: whole GiB, at least 5 to pass.
CheckOutcome vault_capacity_outcome(std::uintmax_t free_bytes);
// The database file's size in MiB with two decimals; always PASS.
CheckOutcome database_size_outcome(std::uintmax_t size_bytes);
// The trimmed output of the Defender signature-age query, a whole number of days.
CheckOutcome signature_age_outcome(std::string_view trimmed_output);
// Windows: the first local account whose lower-cased name is "guest" decides.
CheckOutcome windows_guest_outcome(const std::vector<WindowsLocalUser>& users);
// Linux: any "guest" (case-sensitive) anywhere in the passwd text.
CheckOutcome linux_guest_outcome(std::string_view passwd_text);
// Whether `auditctl -l` lists the vault watch: "-w {vault} -p wa -k vault_watch" (a trailing
// slash on the path is the same directory; more permissions than "wa" still cover it).
bool vault_watch_listed(std::string_view auditctl_l, std::string_view vault);
// The arguments of `auditctl` that put the collector's own rule first in the exit list: its
// writes in `vault` by the program `exe` recorded under the key velk_collector.
std::vector<std::string> collector_rule_args(const std::string& vault, const std::string& exe);
// Whether `auditctl -l` lists that rule ("-a always,exit -S all -F dir={vault} -F perm=wa
// -F exe={exe} -F key=velk_collector").
bool collector_rule_listed(std::string_view auditctl_l, std::string_view vault,
                           std::string_view exe);
// The audit daemon's process id in `auditctl -s` ("pid 812"; 0 when no daemon is registered);
// none when the output has no such line.
std::optional<long> audit_status_pid(std::string_view auditctl_s);

// What the Audit Service probes saw.
struct AuditServiceProbes {
    std::optional<std::string> audit_status;  // `auditctl -s`; none when it failed
    std::optional<std::string> daemon_name;   // the process name of the status's pid
    std::optional<bool> unit_active;          // `systemctl is-active auditd`; none when not asked
};
// The kernel's status decides when it names a pid (a live process named "auditd" passes);
// without one, the unit's state does.
CheckOutcome audit_service_outcome(const AuditServiceProbes& probes);

// Time Sync: `timedatectl show` (none where systemd does not run or it failed) and the names
// of the running processes. NTPSynchronized decides where it is given; elsewhere a running
// chronyd, systemd-timesyncd or ntpd (also ntpsec's) does.
CheckOutcome time_sync_outcome(std::optional<std::string_view> timedatectl_show,
                               const std::vector<std::string>& process_names);

// Whether a `wevtutil gl` listing shows the channel enabled.
bool wevtutil_channel_enabled(std::string_view output);

}  // namespace velk
