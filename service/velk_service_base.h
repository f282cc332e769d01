// SPDX-License-Identifier: Apache-2.0
// The collector's platform-neutral core: start-up and the main loop over its steps, each a part
// of its own (vault, baselines, health and evidence checks, fixes, forwarding).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "baselines.h"
#include "check_writes.h"
#include "commands.h"
#include "evidence_checks.h"
#include "forwarding.h"
#include "health_checks.h"
#include "ingest/event_ingestor.h"
#include "log_collection.h"
#include "remediation.h"
#include "service_environment.h"
#include "vault.h"
#include "velk_db.h"

namespace velk {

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

    // The steps by their names, each served by its part.
    // Evidence vault and rotation (vault.h).
    void enforce_vault_auditing() { vault_.enforce_vault_auditing(); }
    ProcessResult check_vault_watch() { return vault_.check_vault_watch(); }
    void enforce_vault_permissions() { vault_.enforce_vault_permissions(); }
    void fix_db_permissions() { vault_.fix_db_permissions(); }
    void prepare_console_state() { vault_.prepare_console_state(); }
    void check_force_rotation() { vault_.check_force_rotation(); }
    void check_rotation_needed() { vault_.check_rotation_needed(); }
    bool rotate_logs() { return vault_.rotate_logs(); }
    void archive_rotated_audit_logs() { vault_.archive_rotated_audit_logs(); }
    void hash_and_log_file(const std::string& file_path, const std::string& file_name) {
        vault_.hash_and_log_file(file_path, file_name);
    }
    void start_vault_chain() { vault_.start_vault_chain(); }
    void start_event_chain() { vault_.start_event_chain(); }
    // Hardware and audit-policy baselines (baselines.h).
    std::vector<std::string> get_current_hardware() { return baselines_.get_current_hardware(); }
    std::vector<std::string> get_current_policy() { return baselines_.get_current_policy(); }
    void update_hardware_baseline() { baselines_.update_hardware_baseline(); }
    void check_hardware_baseline() { baselines_.check_hardware_baseline(); }
    void check_policy_baseline() { baselines_.check_policy_baseline(); }
    void check_baseline_update_request() { baselines_.check_baseline_update_request(); }
    // Health checks (health_checks.h).
    void perform_system_checks() { checks_.perform_system_checks(); }
    // Remediation (remediation.h).
    void check_fix_requests() { fixes_.check_fix_requests(); }
    void apply_fix(const std::string& name) { fixes_.apply_fix(name); }
    void record_fix_outcome(const std::string& name, const std::optional<std::string>& error) {
        fixes_.record_fix_outcome(name, error);
    }
    // Forwarding to the central log tier (forwarding.h).
    void start_forwarding() { forwarding_.start_forwarding(); }
    void stop_forwarding() { forwarding_.stop_forwarding(); }
    void report_forwarding() { forwarding_.report_forwarding(); }

  protected:
    // The pause after a pass (pass_interval, measured from the end of the pass); stop requests
    // that arrive meanwhile are logged at once, but the pause runs to its end.
    virtual void sleep_between_passes();
    // Logs "Service stop requested." once per stop request that arrived since the last call.
    virtual void report_stop_requests() {}

    ServiceEnvironment env_;
    Store store_;

  private:
    // The parts, each given only what it uses; built in this order, and the forwarder's
    // thread stops first.
    CheckWrites writes_;
    LogCollection logs_;
    EvidenceVault vault_;
    Baselines baselines_;
    EvidenceChecks evidence_;
    HealthChecks checks_;
    Remediation fixes_;
    Forwarding forwarding_;
    // The start-up could not create the store's tables; each pass tries again until it can.
    bool store_uninitialised_ = false;
};

// The ingestor of the environment's platform, or none where it is not built yet.
std::unique_ptr<EventIngestor> make_platform_ingestor(const ServiceEnvironment& env,
                                                      const Store& store);

}  // namespace velk
