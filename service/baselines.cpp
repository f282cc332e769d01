// SPDX-License-Identifier: Apache-2.0
// Hardware and audit-policy baselines: probing the current lists, keeping the snapshots and
// reporting drift from the trusted lists.
#include "baselines.h"

#include <spdlog/spdlog.h>

#include <stdexcept>

#include "baseline_lines.h"
#include "commands.h"
#include "health_rules.h"
#include "json_list.h"
#include "state_keys.h"

namespace velk {

namespace {

struct WmiQuery {
    const char* query;
    const char* line;  // {Property} placeholders
};
constexpr WmiQuery WINDOWS_HARDWARE_QUERIES[] = {
    {"Get-WmiObject Win32_DiskDrive | Select-Object Model, SerialNumber, InterfaceType | "
     "ConvertTo-Json",
     "Disk: {Model} (S/N: {SerialNumber})"},
    {"Get-WmiObject Win32_PnPEntity | Where-Object { $_.Name -like '*USB Mass Storage*' } | "
     "Select-Object Name, DeviceID | ConvertTo-Json",
     "USB: {Name} ({DeviceID})"},
    {"Get-WmiObject Win32_PnPEntity | Where-Object { $_.DeviceID -like 'PCI*' } | "
     "Select-Object Name, DeviceID | ConvertTo-Json",
     "PCI: {Name} ({DeviceID})"},
};

bool stored(const std::optional<std::string>& value) { return value && !value->empty(); }

}  // namespace

// Adds a probe's failure to what the row will say.
void note_failure(std::string& failure, const std::string& what) {
    if (!failure.empty()) failure += "; ";
    failure += what;
}

std::vector<std::string> Baselines::get_current_hardware() { return probe_hardware().lines; }

std::vector<std::string> Baselines::get_current_policy() { return probe_policy().lines; }

ProbedLines Baselines::probe_hardware() {
    Lines lines;
    std::string failure;
    auto& runner = *env_.runner;
    const auto o = env_.probe_options();
    if (env_.platform == Platform::Windows) {
        try {
            for (const auto& q : WINDOWS_HARDWARE_QUERIES) {
                const auto out = run_probe(runner, {"powershell", "-Command", q.query}, o);
                auto found = lines_from_powershell_json(out, q.line);
                // Every machine has a disk: none listed is a query that did not work.
                if (found.empty() && &q == &WINDOWS_HARDWARE_QUERIES[0])
                    note_failure(failure, "the disk query listed no disk drives");
                for (auto& l : found) lines.push_back(std::move(l));
            }
        } catch (const std::exception& e) {
            spdlog::error("Error getting hardware info: {}", e.what());
            note_failure(failure, e.what());
        }
        return {unique_sorted(std::move(lines)), failure};
    }
    // Two independent probes: a machine without a USB bus still lists its disks.
    try {
        lines = usb_lines_from_lsusb(run_probe(runner, {"lsusb"}, o));
    } catch (const std::exception& e) {
        spdlog::error("Error getting linux hardware: {}", e.what());
        note_failure(failure, e.what());
    }
    try {
        auto disks =
            disk_lines_from_lsblk(run_probe(runner, {"lsblk", "-d", "-o", "MODEL,SERIAL"}, o));
        if (disks.empty()) note_failure(failure, "lsblk listed no disks");
        for (auto& l : disks) lines.push_back(std::move(l));
    } catch (const std::exception& e) {
        spdlog::error("Error getting linux hardware: {}", e.what());
        note_failure(failure, e.what());
    }
    return {unique_sorted(std::move(lines)), failure};
}

ProbedLines Baselines::probe_policy() {
    Lines lines;
    std::string failure;
    const auto o = env_.probe_options();
    if (env_.platform == Platform::Windows) {
        try {
            lines = policy_lines_from_auditpol_csv(
                run_probe(*env_.runner, {"auditpol", "/get", "/category:*", "/r"}, o));
            // auditpol lists every subcategory, set or not.
            if (lines.empty()) failure = "auditpol listed no audit policy";
        } catch (const std::exception& e) {
            spdlog::error("Error getting audit policy: {}", e.what());
            failure = e.what();
        }
    } else {
        try {
            lines = policy_lines_from_auditctl(run_probe(*env_.runner, {"auditctl", "-l"}, o));
            // Without rules auditctl says "No rules": silence is not an answer.
            if (lines.empty()) failure = "auditctl -l gave no answer";
        } catch (const std::exception& e) {
            spdlog::error("Error getting linux audit policy: {}", e.what());
            failure = e.what();
        }
    }
    return {sorted(std::move(lines)), failure};
}

void Baselines::update_hardware_baseline() {
    auto probed = probe_hardware();
    if (!probed.failure.empty())
        throw std::runtime_error("Hardware probe failed: " + probed.failure +
                                 "; the baseline is kept");
    take_hardware_baseline(probed.lines);
}

void Baselines::take_hardware_baseline(const std::vector<std::string>& lines) {
    const std::string json = to_json_list(lines);
    store_.set_state(HARDWARE_BASELINE_KEY, json);
    spdlog::info("Hardware baseline updated: {}", json);
    check_hardware_baseline();
}

void Baselines::check_hardware_baseline() {
    std::string error;
    try {
        const auto baseline_text = store_.get_state(HARDWARE_BASELINE_KEY);
        // A stored baseline that cannot be read is the failure to report, whatever the probe.
        std::vector<std::string> baseline;
        if (stored(baseline_text)) baseline = from_json_list(*baseline_text);
        auto probed = probe_hardware();
        // A probe that did not work says so; its lines are neither a baseline nor drift.
        if (!probed.failure.empty()) {
            writes_.put_health(CHECK_HARDWARE_BASELINE, "WARNING",
                               "Hardware probe failed: " + probed.failure +
                                   (stored(baseline_text) ? ". Not compared with the baseline."
                                                          : ". No baseline taken."));
            return;
        }
        if (!stored(baseline_text)) {
            // The first look makes the baseline; that call checks against it.
            take_hardware_baseline(probed.lines);
            return;
        }
        const std::string current_json = to_json_list(probed.lines);
        writes_.put_state(HARDWARE_SNAPSHOT_KEY, current_json);
        // Compared in the stored form, so a line that storing changed (bytes that are not
        // UTF-8) still matches its stored baseline.
        const auto current = from_json_list(current_json);
        const auto diff = compare_lines(baseline, current);
        if (diff.empty())
            writes_.put_health(
                CHECK_HARDWARE_BASELINE, "PASS",
                "Hardware matches baseline (" + std::to_string(current.size()) + " devices).");
        else
            writes_.put_health(CHECK_HARDWARE_BASELINE, "FAIL", hardware_drift_details(diff));
        return;
    } catch (const std::exception& e) {
        error = e.what();
    }
    spdlog::error("Error checking hardware baseline: {}", error);
    // A failure of this write is the caller's to log.
    writes_.put_health(CHECK_HARDWARE_BASELINE, "FAIL", "Error performing check: " + error);
}

void Baselines::check_policy_baseline() {
    try {
        const auto baseline_text = store_.get_state(POLICY_BASELINE_KEY);
        const auto probed = probe_policy();
        if (!probed.failure.empty()) {
            writes_.put_health(CHECK_POLICY_BASELINE, "WARNING",
                               "Audit policy probe failed: " + probed.failure +
                                   (stored(baseline_text) ? ". Not compared with the baseline."
                                                          : ". No baseline taken."));
            return;
        }
        const std::string current_json = to_json_list(probed.lines);
        writes_.put_state(POLICY_SNAPSHOT_KEY, current_json);
        if (!stored(baseline_text)) {
            // The first look makes the baseline; the row follows at the next check run.
            store_.set_state(POLICY_BASELINE_KEY, current_json);
            return;
        }
        // Compared in the stored form, as the hardware.
        const auto diff =
            compare_lines(from_json_list(*baseline_text), from_json_list(current_json));
        if (diff.empty())
            writes_.put_health(CHECK_POLICY_BASELINE, "PASS", "Audit policy matches baseline.");
        else
            writes_.put_health(CHECK_POLICY_BASELINE, "WARNING",
                               "Audit policy has changed. Review in 'System Changes' tab.");
    } catch (const std::exception& e) {
        spdlog::error("Error checking policy baseline: {}", e.what());
    }
}

void Baselines::check_baseline_update_request() {
    try {
        if (store_.get_state(UPDATE_BASELINE_KEY) != "true") return;
        spdlog::info("Hardware baseline update requested by user.");
        update_hardware_baseline();
        // Reset only the request that was served.
        store_.set_state_if(UPDATE_BASELINE_KEY, "true", "false");
    } catch (const std::exception& e) {
        spdlog::error("Error checking baseline update request: {}", e.what());
    }
}

}  // namespace velk
