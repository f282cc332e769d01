// SPDX-License-Identifier: Apache-2.0
// What the collector works on: its paths and the operating system as it sees it. The
// program passes the real ones, tests temporary paths and fakes.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "commands.h"
#include "ingest/linux_ingestor.h"
#include "platform/accounts.h"
#include "platform/event_log.h"
#include "platform/filesystem.h"
#include "platform/process.h"
#include "platform/windows_os.h"
#include "velk_config.h"
#include "velk_utils.h"

namespace velk {

class ForwardTransport;
std::unique_ptr<ForwardTransport> make_relp_transport();

// Every path the service works on; the program passes the fixed system paths, tests temporary ones.
struct ServicePaths {
    std::string data_dir = DATA_DIR;
    std::string vault_path = VAULT_PATH;
    std::string log_dir = LOG_DIR;
    std::string db_path = DB_PATH;
    // The evidence checks: CUPS's configuration, and where the audit daemon's rules live for
    // the next boot (the backlog fix writes there).
    std::string cupsd_conf = "/etc/cups/cupsd.conf";
    std::string audit_rules_dir = "/etc/audit/rules.d";
    LinuxLogPaths linux_logs;

    // Health checks. (The audit daemon rotates linux_logs.audit_log to ".1" ... ".N" beside it.)
    std::string passwd_file = "/etc/passwd";
    // The account facts of the Users view (account_records.h): root's to read.
    std::string shadow_file = "/etc/shadow";
    std::string lastlog_file = "/var/log/lastlog";
    // The kernel's process list: the audit daemon's and the time daemon's processes.
    std::string proc_root = "/proc";
    // The configuration file (forwarding to the central log tier); absent: no forwarding.
    std::string config_file = CONFIG_PATH;
    // The collector's own program as the kernel names it (the program passes /proc/self/exe
    // resolved): its writes in the vault are marked as its own. Empty: no such rule.
    std::string collector_exe;
};

// The OS as the service sees it; tests give fakes.
struct ServiceEnvironment {
    Platform platform = BUILD_PLATFORM;
    ServicePaths paths;
    ProcessRunner* runner = &service_process_runner();  // output captured, failures logged
    const AccountDatabase* accounts = &system_accounts();
    const Clock* clock = &system_clock();
    // The pause after each pass of the Linux loop; tests shorten it.
    std::chrono::milliseconds pass_interval{5000};

    // Vault, baselines, health checks and fixes.
    const FileSystem* filesystem = &system_filesystem();
    // The Windows facilities; the Windows build supplies them, a step without one fails.
    const WindowsServiceManager* windows_services = nullptr;
    const WindowsLocalUsers* windows_users = nullptr;
    WindowsFileSecurity* windows_file_security = nullptr;
    // The event log the Windows ingestor reads; without one there is no Windows ingestion.
    EventLog* event_log = nullptr;
    // How long the audit daemon gets to rotate its log before the vault looks for it, and how
    // much longer the vault keeps looking when it has not yet (a busy machine's daemon may be
    // late; asking it again would rotate twice).
    std::chrono::milliseconds rotation_wait{2000};
    std::chrono::milliseconds rotation_late_limit{20000};
    // Longest run of a check or baseline probe: a hung probe is killed and counts as failed.
    std::chrono::milliseconds probe_timeout{20000};
    // Longest run of a protection, rotation or fix command (freshclam downloads).
    std::chrono::milliseconds command_timeout{600000};
    // Where probes, protection, rotation and fix commands are looked up, and their PATH: never
    // the inherited one, which may name a user's directories or the working directory.
    std::string command_search_path = SYSTEM_COMMAND_PATH;
    // The options every tool the collector runs starts from: output and error output captured,
    // never the service's own streams (a failure reaches the log once, through the runner), no
    // console window on Windows, looked up on command_search_path, killed at the probe's or the
    // command's time limit.
    RunOptions probe_options() const { return tool_options(probe_timeout); }
    RunOptions command_options() const { return tool_options(command_timeout); }
    // How long ingestion may keep failing before Log Continuity turns from WARNING to FAIL.
    std::chrono::minutes ingest_failure_limit{10};
    // The forwarder's session with the central collector; tests give a fake.
    std::unique_ptr<ForwardTransport> (*forward_transport)() = &make_relp_transport;

  private:
    RunOptions tool_options(std::chrono::milliseconds limit) const {
        RunOptions o;
        o.capture_stdout = true;
        o.capture_stderr = true;
        o.hide_window = true;
        o.timeout = limit;
        o.search_path = command_search_path;
        return o;
    }
};

}  // namespace velk
