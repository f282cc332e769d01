// The collector's platform-neutral core: start-up, the main loop and its steps.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "forward/forward_config.h"
#include "ingest/linux_ingestor.h"
#include "platform/accounts.h"
#include "platform/event_log.h"
#include "platform/filesystem.h"
#include "platform/process.h"
#include "platform/windows_os.h"
#include "velk_config.h"
#include "velk_db.h"
#include "velk_utils.h"

namespace velk {

class Forwarder;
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
    // The kernel's process list: the audit daemon's and the time daemon's processes.
    std::string proc_root = "/proc";
    // The configuration file (forwarding to the central log tier); absent: no forwarding.
    std::string config_file = CONFIG_PATH;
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
    // How long the audit daemon gets to rotate its log before the vault looks for it.
    std::chrono::milliseconds rotation_wait{2000};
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

class VelkAuditServiceBase {
  public:
    // `ingestor` may be given (tests); otherwise the platform's own is created.
    explicit VelkAuditServiceBase(ServiceEnvironment env = {},
                                  std::unique_ptr<EventIngestor> ingestor = nullptr);
    virtual ~VelkAuditServiceBase();
    VelkAuditServiceBase(const VelkAuditServiceBase&) = delete;
    VelkAuditServiceBase& operator=(const VelkAuditServiceBase&) = delete;

    // True from construction until a stop request; lock-free, so a signal handler may clear it.
    std::atomic<bool> running{true};
    static_assert(std::atomic<bool>::is_always_lock_free);
    std::unique_ptr<EventIngestor> ingestor;

    // Linux start-up and main loop; returns once a stop request has been served.
    void main();
    // One pass of the loop, its steps in their fixed order.
    void run_pass();

    // --- Evidence vault and rotation (vault.cpp) ---
    void enforce_vault_auditing();
    // Linux check run: "System Integrity: Vault Watch", and the watch set again when the
    // kernel no longer lists it. Returns the rule listing it read (the coverage check reads it
    // too).
    ProcessResult check_vault_watch();
    void enforce_vault_permissions();
    void fix_db_permissions();
    void check_force_rotation();
    void check_rotation_needed();
    // One rotation; false when it is to be tried again at the next pass (Linux: the daemon's
    // rotation failed or made no new file).
    bool rotate_logs();
    // Linux: moves every rotated audit file the daemon left ("audit.log.N" … "audit.log.1",
    // oldest first) into the vault under the time of its last change, with its hash row, once
    // the ingestor has stored it whole.
    void archive_rotated_audit_logs();
    // Records one archived file with its SHA-256; failures reach the caller.
    void hash_and_log_file(const std::string& file_path, const std::string& file_name);
    // Start-up: where the vault has "Vault: " rows but no chain yet (a vault from before the
    // chain), links the recorded files in name order, so that the chain covers them from now on.
    void start_vault_chain();
    // Start-up: gives the events stored before the event chain their hashes, once.
    void start_event_chain();

    // --- Hardware and audit-policy baselines (baselines.cpp) ---
    std::vector<std::string> get_current_hardware();
    std::vector<std::string> get_current_policy();
    void update_hardware_baseline();
    void check_hardware_baseline();
    void check_policy_baseline();
    void check_baseline_update_request();

    // --- Health checks (health_checks.cpp) ---
    void perform_system_checks();

    // --- Remediation (remediation.cpp) ---
    void check_fix_requests();
    void apply_fix(const std::string& name);
    // The state key fix_outcome_{name}: the attempt's time, and its error when it failed.
    void record_fix_outcome(const std::string& name, const std::optional<std::string>& error);

    // --- Forwarding to the central log tier (forward/) ---
    // Reads the configuration file and starts the forwarder's thread when a target is set;
    // faults of the file are logged and leave forwarding off.
    void start_forwarding();
    void stop_forwarding();
    // Writes the health row "Forwarding: Central Collector" (none while forwarding is off).
    void report_forwarding();

  protected:
    // The pause after a pass (pass_interval, measured from the end of the pass); stop requests
    // that arrive meanwhile are logged at once, but the pause runs to its end.
    virtual void sleep_between_passes();
    // Logs "Service stop requested." once per stop request that arrived since the last call.
    virtual void report_stop_requests() {}

    ServiceEnvironment env_;
    Store store_;

  private:
    // The platform blocks of a check run (health_checks.cpp).
    void run_windows_checks();
    void run_linux_checks(const ProcessResult& audit_status);
    void check_log_continuity();
    // Vault Watch, Audit Rules: Evidence Coverage, Audit Record Loss and Printing: Page Log
    // (evidence_checks.cpp).
    void run_linux_evidence_checks(const ProcessResult& audit_status);

    // collect_logs of the ingestor, keeping its outcome for Log Continuity; true when no log
    // failed (no ingestor: nothing to fail).
    bool collect_logs();
    // Moves every rotated audit file that the ingestor has stored whole into the vault, oldest
    // first, each failure logged after `error_prefix`; the rotation's own file (rotation_file_)
    // is archived as "{stamp}_audit.log".
    void archive_stored_audit_files(const char* error_prefix);
    // The "Vault: " row of an archived file and its chain link, in one transaction.
    void record_vault_file(const std::string& file_name, const std::string& digest);
    // record_vault_file, keeping the file for a later pass when the store fails.
    void record_archived_file(const std::string& file_name, const std::string& digest);
    // Records the files archived in earlier passes whose rows could not be written then.
    void record_unrecorded_vault_files();
    // Archives one rotated audit file under `file_name`; `this_rotation` logs it as the
    // rotation's own file.
    void archive_audit_file(const std::string& path, const std::string& file_name,
                            bool this_rotation);

    // Writes of a check run, gathered and committed together; outside a check run they go to
    // the store at once.
    void put_health(const std::string& name, const std::string& status, const std::string& details);
    void put_state(const std::string& key, const std::string& value);
    struct PendingWrites {
        std::vector<HealthUpdate> rows;
        std::vector<StateUpdate> states;
    };
    std::optional<PendingWrites> pending_;
    // "System Integrity: Event Store": the whole chain verified at the first check run and then
    // once a day; the row stays as written in between.
    void check_event_store();
    std::optional<std::chrono::system_clock::time_point> event_store_verified_;
    // The kernel's count of lost audit records at the last check run that could read it.
    std::optional<std::uint64_t> audit_lost_seen_;

    // The last ingestion passes: their failures and since when they have been failing.
    std::vector<IngestFailure> ingest_failures_;
    std::optional<std::chrono::system_clock::time_point> ingest_failing_since_;
    // A rotation that failed is retried each pass; its start lines are logged once.
    bool rotation_retrying_ = false;
    // The last rotation's own file (device, inode) and its stamp until it is in the vault: a
    // file not yet stored whole, or renamed by the daemon while it was taken, keeps its name
    // and its "Rotated to" line for the pass that archives it.
    struct RotationFile {
        std::uint64_t device, inode;
        std::string stamp;
    };
    std::optional<RotationFile> rotation_file_;
    // The start-up could not create the store's tables; each pass tries again until it can.
    bool store_uninitialised_ = false;
    // Files moved into the vault whose row and chain link are still to be written (name, digest).
    std::vector<std::pair<std::string, std::string>> unrecorded_vault_files_;

    ForwardSettings forward_settings_;
    std::unique_ptr<Forwarder> forwarder_;
};

// The ingestor of the environment's platform, or none where it is not built yet.
std::unique_ptr<EventIngestor> make_platform_ingestor(const ServiceEnvironment& env,
                                                      const Store& store);

}  // namespace velk
