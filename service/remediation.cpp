// SPDX-License-Identifier: Apache-2.0
// Remediation on request: the fix of the check named in fix_request, then a fresh check run.
#include "remediation.h"

#include <spdlog/spdlog.h>

#include <filesystem>

#include "commands.h"
#include "details.h"
#include "evidence_fixes.h"
#include "evidence_rules.h"
#include "fix_catalogue.h"
#include "fix_outcome.h"
#include "json_list.h"
#include "state_keys.h"

namespace velk {

void Remediation::check_fix_requests() {
    try {
        const auto name = store_.get_state(FIX_REQUEST_KEY);
        if (!name || name->empty() || *name == "false") return;
        spdlog::info("Processing fix request for: {}", *name);
        apply_fix(*name);
        // Reset only the name that was served: a newer request written meanwhile stays.
        store_.set_state_if(FIX_REQUEST_KEY, *name, "false");
        checks_.perform_system_checks();
    } catch (const std::exception& e) {
        spdlog::error("Error checking fix requests: {}", e.what());
    }
}

void Remediation::apply_fix(const std::string& name) {
    try {
        const Fix fix = fix_for(env_.platform, name);
        // The configuration for the next start first: a failed edit ends the fix before any
        // command acts on a file that did not change.
        if (fix.file == FileFix::AuditBacklogRules)
            write_audit_backlog_rules(env_.paths.audit_rules_dir);
        if (fix.file == FileFix::CupsPageLog) enable_cups_page_log(env_.paths.cupsd_conf);
        if (fix.file == FileFix::AuditEvidenceRules)
            write_audit_evidence_rules(env_.paths.audit_rules_dir);
        // A fix is applied only when its commands succeeded; a failure that a fallback command
        // answers (chronyd, then chrony) counts only when the fallback fails as well.
        std::vector<std::string> failed;
        bool previous_failed = false;
        for (std::size_t i = 0; i < fix.commands.size(); ++i) {
            auto cmd = fix.commands[i];
            // The catalogue names the rules file; it lies in the configured rules directory.
            if (fix.file == FileFix::AuditEvidenceRules)
                for (auto& a : cmd.argv)
                    if (a == AUDIT_EVIDENCE_RULES_FILE)
                        a = (std::filesystem::path(env_.paths.audit_rules_dir) / a).string();
            if (cmd.only_if_previous_failed && !previous_failed) break;
            // The error output is kept for the log line of a failed fix instead of shown.
            const RunOptions o = env_.command_options();
            // A program that is absent (augenrules) is answered by a fallback that runs another
            // program; a missing tool the fallback runs as well ends the fix.
            const bool fallback_next = i + 1 < fix.commands.size() &&
                                       fix.commands[i + 1].only_if_previous_failed &&
                                       fix.commands[i + 1].argv.front() != cmd.argv.front();
            const auto r = fallback_next ? env_.runner->run(cmd.argv, o)
                                         : run_command(*env_.runner, cmd.argv, o);
            previous_failed = !r.ok();
            if (previous_failed) {
                std::string what = describe_failure(cmd.argv, r);
                const auto err = trim(r.err);
                if (!err.empty()) what += " (" + std::string(err) + ")";
                failed.push_back(std::move(what));
            } else if (cmd.only_if_previous_failed && !failed.empty()) {
                failed.pop_back();  // the failure this fallback answered
            }
        }
        std::string errors;
        for (const auto& f : failed) errors += (errors.empty() ? "" : "; ") + f;
        if (!errors.empty()) throw std::runtime_error(errors);
        if (fix.baseline == BaselineFix::Hardware) baselines_.update_hardware_baseline();
        if (fix.baseline == BaselineFix::Policy) {
            const auto policy = baselines_.probe_policy();
            if (!policy.failure.empty())
                throw std::runtime_error("Audit policy probe failed: " + policy.failure +
                                         "; the baseline is kept");
            store_.set_state(POLICY_BASELINE_KEY, to_json_list(policy.lines));
        }
        spdlog::info("Applied fix for {}", name);
        record_fix_outcome(name, {});
    } catch (const std::exception& e) {
        spdlog::error("Failed to apply fix for {}: {}", name, e.what());
        record_fix_outcome(name, std::string(e.what()));
    }
}

void Remediation::record_fix_outcome(const std::string& name,
                                     const std::optional<std::string>& error) {
    // The console shows a failed attempt on the check's card; the log alone is not seen there.
    const FixOutcome outcome{format_timestamp(local_now(*env_.clock)), !error, error.value_or("")};
    try {
        store_.set_state(fix_outcome_key(name), fix_outcome_json(outcome));
    } catch (const std::exception& e) {
        spdlog::error("Failed to record the fix outcome for {}: {}", name, e.what());
    }
}

}  // namespace velk
