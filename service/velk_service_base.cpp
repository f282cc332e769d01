#include "velk_service_base.h"

#include <spdlog/spdlog.h>

#include <filesystem>
#include <system_error>
#include <thread>

#include "forward/forwarder.h"
#include "ingest/windows_ingestor.h"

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
    : ingestor(std::move(given)), env_(std::move(env)), store_(env_.paths.db_path, *env_.clock) {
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
    start_vault_chain();
    start_event_chain();
    enforce_vault_auditing();
    enforce_vault_permissions();
    fix_db_permissions();
    start_forwarding();
    perform_system_checks();
    report_forwarding();

    report_stop_requests();
    while (running.load()) {
        run_pass();
        sleep_between_passes();
        report_stop_requests();
    }
    stop_forwarding();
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
    record_unrecorded_vault_files();
    check_force_rotation();
    check_baseline_update_request();
    check_fix_requests();
    // The daemon's own size rotations reach the vault once their last lines are stored.
    if (collect_logs() && ingestor && env_.platform != Platform::Windows)
        archive_rotated_audit_logs();
    check_rotation_needed();
    perform_system_checks();
    report_forwarding();
}

bool VelkAuditServiceBase::collect_logs() {
    if (!ingestor) return true;
    ingestor->collect_logs();
    ingest_failures_ = ingestor->last_failures();
    if (ingest_failures_.empty()) {
        ingest_failing_since_.reset();
        return true;
    }
    if (!ingest_failing_since_) ingest_failing_since_ = env_.clock->now();
    return false;
}

void VelkAuditServiceBase::put_health(const std::string& name, const std::string& status,
                                      const std::string& details) {
    if (!pending_) return store_.update_health_check(name, status, details);
    auto& rows = pending_->rows;
    // A check that rewrote its row (an error row after a failure) keeps only the last one.
    std::erase_if(rows, [&](const HealthUpdate& r) { return r.check_name == name; });
    rows.push_back({name, status, details});
}

void VelkAuditServiceBase::put_state(const std::string& key, const std::string& value) {
    if (!pending_) return store_.set_state(key, value);
    auto& states = pending_->states;
    std::erase_if(states, [&](const StateUpdate& s) { return s.key == key; });
    states.push_back({key, value});
}

void VelkAuditServiceBase::start_forwarding() {
    if (forwarder_) return;
    forward_settings_ = read_forward_config(env_.paths.config_file);
    for (const auto& e : forward_settings_.errors)
        spdlog::error("Configuration {}: {}", env_.paths.config_file, e);
    if (!forward_settings_.valid()) {
        spdlog::error("Forwarding is off: the configuration {} is invalid.",
                      env_.paths.config_file);
        return;
    }
    if (!forward_settings_.config) {
        // Switched off after it was on: the row must not go on saying it forwards.
        const std::string off =
            "Forwarding is off: no forward_target in " + env_.paths.config_file + ".";
        try {
            for (const auto& r : store_.get_health_checks())
                if (r.check_name == FORWARD_CHECK_NAME && r.details != off)
                    store_.update_health_check(FORWARD_CHECK_NAME, "WARNING", off);
        } catch (const std::exception& e) {
            spdlog::error("Error writing the forwarding health row: {}", e.what());
        }
        return;
    }
    auto transport = env_.forward_transport ? env_.forward_transport() : nullptr;
    if (!transport) {
        forward_settings_.errors.push_back(
            "forward_target is set, but this collector was built without RELP forwarding");
        spdlog::error("Forwarding is off: this collector was built without RELP forwarding.");
        forward_settings_.config.reset();
        return;
    }
    auto config = *forward_settings_.config;
    MessageContext context{config.hostname.empty() ? machine_hostname() : config.hostname,
                           current_process_id()};
    forwarder_ = std::make_unique<Forwarder>(store_, std::move(config), std::move(transport),
                                             std::move(context), *env_.clock);
    forwarder_->start();
}

void VelkAuditServiceBase::stop_forwarding() {
    if (!forwarder_) return;
    forwarder_->stop();
    spdlog::info("Forwarding stopped after event {}.", forwarder_->status().position);
    forwarder_.reset();
}

void VelkAuditServiceBase::report_forwarding() {
    try {
        if (!forward_settings_.valid()) {
            const auto row =
                forward_config_fault_row(env_.paths.config_file, forward_settings_.errors);
            store_.update_health_check(row.check_name, row.status, row.details);
        } else if (forwarder_) {
            const auto row = forwarder_->health_row(last_event_id(store_));
            store_.update_health_check(row.check_name, row.status, row.details);
        }
    } catch (const std::exception& e) {
        spdlog::error("Error writing the forwarding health row: {}", e.what());
    }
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
