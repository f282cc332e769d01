// SPDX-License-Identifier: Apache-2.0
#include "forwarding.h"

#include <spdlog/spdlog.h>

#include "forward/forwarder.h"

namespace velk {

Forwarding::Forwarding(const ServiceEnvironment& env, const Store& store)
    : env_(env), store_(store) {}

Forwarding::~Forwarding() = default;

void Forwarding::start_forwarding() {
    // While a forwarder exists a repeated call does nothing; once stop_forwarding has reset it,
    // the next call reads the configuration file again.
    if (forwarder_) return;
    forward_settings_ = read_forward_config(env_.paths.config_file);
    for (const auto& e : forward_settings_.errors)
        spdlog::error("Configuration {}: {}", env_.paths.config_file, e);
    // Invalid settings keep their errors in forward_settings_, which report_forwarding later turns
    // into the fault row, so no forwarder is built.
    if (!forward_settings_.valid()) {
        spdlog::error("Forwarding is off: the configuration {} is invalid.",
                      env_.paths.config_file);
        return;
    }
    if (!forward_settings_.config) {
        // Switched off after it was on: the row must not go on saying it forwards.
        const std::string off =
            "Forwarding is off: no forward_target in " + env_.paths.config_file + ".";
        // Only an existing forward row whose details differ is rewritten: no row appears when
        // forwarding was never on, and a second start does not write it again. A store failure is
        // logged, not thrown, so the caller goes on.
        try {
            for (const auto& r : store_.get_health_checks())
                if (r.check_name == FORWARD_CHECK_NAME && r.details != off)
                    store_.update_health_check(FORWARD_CHECK_NAME, "WARNING", off);
        } catch (const std::exception& e) {
            spdlog::error("Error writing the forwarding health row: {}", e.what());
        }
        return;
    }
    if (env_.platform == Platform::Windows) {
        // No RELP transport exists for Windows: the target is refused, the collector runs on.
        forward_settings_.errors.push_back(
            "forward_target is set, but forwarding over RELP runs on Linux only");
        spdlog::error(
            "Forwarding is off: forwarding over RELP runs on Linux only; the forward_target in "
            "{} is not used.",
            env_.paths.config_file);
        // The refusal joins the settings' errors and the target is dropped, so forwarder_ stays
        // empty.
        forward_settings_.config.reset();
        return;
    }
    // An unset factory and a factory that returns null both mean no transport.
    auto transport = env_.forward_transport ? env_.forward_transport() : nullptr;
    if (!transport) {
        forward_settings_.errors.push_back(
            "forward_target is set, but this collector was built without RELP forwarding");
        spdlog::error("Forwarding is off: this collector was built without RELP forwarding.");
        forward_settings_.config.reset();
        return;
    }
    // A copy, so forward_settings_ keeps its own config while the copy moves into the Forwarder.
    auto config = *forward_settings_.config;
    // An empty hostname in the configuration falls back to the machine's hostname.
    MessageContext context{config.hostname.empty() ? machine_hostname() : config.hostname,
                           current_process_id()};
    forwarder_ = std::make_unique<Forwarder>(store_, std::move(config), std::move(transport),
                                             std::move(context), *env_.clock);
    forwarder_->start();
}

void Forwarding::stop_forwarding() {
    if (!forwarder_) return;
    forwarder_->stop();
    // The position is read before the reset, which destroys the forwarder and its status.
    spdlog::info("Forwarding stopped after event {}.", forwarder_->status().position);
    forwarder_.reset();
}

void Forwarding::report_forwarding() {
    try {
        // A configuration fault outranks the forwarder's row; valid settings with no forwarder
        // write nothing.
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

}  // namespace velk
