// SPDX-License-Identifier: Apache-2.0
// The hardware and audit-policy baselines: what the system lists now, held against what the
// auditor accepted, and the update the console requests.
#pragma once

#include <string>
#include <vector>

#include "check_writes.h"
#include "service_environment.h"
#include "velk_db.h"

namespace velk {

// A probe's lines and, when a command failed or answered nothing where something is expected,
// what went wrong ("lsusb exited with status 1"); such lines are never a baseline.
struct ProbedLines {
    std::vector<std::string> lines;
    std::string failure;
};

class Baselines {
  public:
    Baselines(const ServiceEnvironment& env, const Store& store, CheckWrites& writes)
        : env_(env), store_(store), writes_(writes) {}

    std::vector<std::string> get_current_hardware();
    std::vector<std::string> get_current_policy();
    ProbedLines probe_hardware();
    ProbedLines probe_policy();
    void update_hardware_baseline();
    void check_hardware_baseline();
    void check_policy_baseline();
    void check_baseline_update_request();

  private:
    // Stores the lines of a probe that worked as the hardware baseline, then checks.
    void take_hardware_baseline(const std::vector<std::string>& lines);

    const ServiceEnvironment& env_;
    const Store& store_;
    CheckWrites& writes_;
};

}  // namespace velk
