// Remediation on request: the fix of the check named in fix_request, then a fresh check run.
#include <spdlog/spdlog.h>

#include "commands.h"
#include "fix_catalogue.h"
#include "json_list.h"
#include "velk_service_base.h"

namespace velk {

namespace {

constexpr const char* FIX_REQUEST_KEY = "fix_request";

}  // namespace

void VelkAuditServiceBase::check_fix_requests() {
    try {
        const auto name = store_.get_state(FIX_REQUEST_KEY);
        if (!name || name->empty() || *name == "false") return;
        spdlog::info("Processing fix request for: {}", *name);
        apply_fix(*name);
        // Reset only the name that was served: a newer request written meanwhile stays.
        store_.set_state_if(FIX_REQUEST_KEY, *name, "false");
        perform_system_checks();
    } catch (const std::exception& e) {
        spdlog::error("Error checking fix requests: {}", e.what());
    }
}

void VelkAuditServiceBase::apply_fix(const std::string& name) {
    try {
        const Fix fix = fix_for(env_.platform, name);
        bool previous_failed = false;
        for (const auto& cmd : fix.commands) {
            if (cmd.only_if_previous_failed && !previous_failed) break;
            RunOptions o;
            o.inherit_stdout = true;
            o.inherit_stderr = !cmd.discard_stderr;
            o.capture_stderr = false;
            o.hide_window = true;
            o.timeout = env_.command_timeout;
            previous_failed = !run_command(*env_.runner, cmd.argv, o).ok();
        }
        if (fix.baseline == BaselineFix::Hardware) update_hardware_baseline();
        if (fix.baseline == BaselineFix::Policy)
            store_.set_state("policy_baseline", to_json_list(get_current_policy()));
        spdlog::info("Applied fix for {}", name);
    } catch (const std::exception& e) {
        spdlog::error("Failed to apply fix for {}: {}", name, e.what());
    }
}

}  // namespace velk
