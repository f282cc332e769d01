// SPDX-License-Identifier: Apache-2.0
#include "velk_service_base.h"

#include <spdlog/spdlog.h>

#include <filesystem>
#include <system_error>
#include <thread>

#include "ingest/windows_ingestor.h"
#ifndef _WIN32
#include "account_records.h"
#endif

namespace velk {

namespace {

// Creates a missing directory with its parents; an error message when that fails.
std::optional<std::string> ensure_directory(const std::string& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) return ec.message() + ": '" + path + "'";
    if (!std::filesystem::is_directory(path, ec)) return "Not a directory: '" + path + "'";
    return std::nullopt;
}

}  // namespace

std::unique_ptr<EventIngestor> make_platform_ingestor(const ServiceEnvironment& env,
                                                      const Store& store) {
    if (env.platform == Platform::Windows) {
        if (!env.event_log) return nullptr;
        return std::make_unique<WindowsEventIngestor>(store, *env.event_log, *env.clock);
    }
    return std::make_unique<LinuxEventIngestor>(store, env.paths.linux_logs, *env.clock);
}

VelkAuditServiceBase::VelkAuditServiceBase(ServiceEnvironment env,
                                           std::unique_ptr<EventIngestor> given)
    : ingestor(std::move(given)),
      env_(std::move(env)),
      store_(env_.paths.db_path, *env_.clock),
      writes_(store_),
      logs_(ingestor, *env_.clock),
      vault_(env_, store_, writes_, logs_),
      baselines_(env_, store_, writes_),
      evidence_(env_, writes_, vault_),
      checks_(env_, store_, writes_, logs_, baselines_, evidence_),
      fixes_(env_, store_, baselines_, checks_),
      forwarding_(env_, store_) {
    if (!ingestor) ingestor = make_platform_ingestor(env_, store_);
}

VelkAuditServiceBase::~VelkAuditServiceBase() = default;

void VelkAuditServiceBase::main() {
    if (auto err = ensure_directory(env_.paths.data_dir))
        spdlog::error("Failed to create data path: {}", *err);
    if (auto err = ensure_directory(env_.paths.vault_path))
        spdlog::error("Failed to create vault path: {}", *err);
    if (auto err = ensure_directory(env_.paths.log_dir))
        spdlog::error("Failed to create log path: {}", *err);
    try {
        store_.init_db();
    } catch (const std::exception& e) {
        spdlog::error("Failed to initialize database: {}", e.what());
        store_uninitialised_ = true;
    }
    vault_.start_vault_chain();
    vault_.start_event_chain();
    vault_.enforce_vault_auditing();
    vault_.enforce_vault_permissions();
    vault_.fix_db_permissions();
    vault_.prepare_console_state();
    forwarding_.start_forwarding();
    checks_.perform_system_checks();
#ifndef _WIN32
    // The Users view's facts that only root reads; stored when they change.
    if (env_.platform != Platform::Windows)
        record_account_facts(store_, *env_.accounts, env_.paths.shadow_file,
                             env_.paths.lastlog_file);
#endif
    forwarding_.report_forwarding();

    report_stop_requests();
    while (running.load()) {
        run_pass();
        sleep_between_passes();
        report_stop_requests();
    }
    forwarding_.stop_forwarding();
}

void VelkAuditServiceBase::run_pass() {
    // A data directory that could not be used at start may be usable now: without its tables
    // every step would fail until a restart, and the logs' records would wait unread.
    if (store_uninitialised_) {
        try {
            store_.init_db();
            store_uninitialised_ = false;
        } catch (const std::exception&) {
            // the steps below log what fails
        }
    }
    // Each step catches and logs its own failures; the loop adds no handling of its own.
    vault_.record_unrecorded_vault_files();
    vault_.check_force_rotation();
    baselines_.check_baseline_update_request();
    fixes_.check_fix_requests();
    // The daemon's own size rotations reach the vault once their last lines are stored.
    if (logs_.collect_logs() && logs_.has_ingestor() && env_.platform != Platform::Windows)
        vault_.archive_rotated_audit_logs();
    vault_.check_rotation_needed();
    checks_.perform_system_checks();
    forwarding_.report_forwarding();
}

void VelkAuditServiceBase::sleep_between_passes() {
    using namespace std::chrono;
    // Slices keep the stop message prompt; the deadline keeps the pause its full length.
    const auto deadline = steady_clock::now() + env_.pass_interval;
    for (auto now = steady_clock::now(); now < deadline; now = steady_clock::now()) {
        std::this_thread::sleep_for(std::min<steady_clock::duration>(deadline - now, 100ms));
        report_stop_requests();
    }
}

}  // namespace velk
