// SPDX-License-Identifier: Apache-2.0
// Remediation on request: the fix of the check named in fix_request, its outcome for the
// console's card, then a fresh check run.
#pragma once

#include <optional>
#include <string>

#include "baselines.h"
#include "health_checks.h"
#include "service_environment.h"
#include "velk_db.h"

namespace velk {

class Remediation {
  public:
    Remediation(const ServiceEnvironment& env, const Store& store, Baselines& baselines,
                HealthChecks& checks)
        : env_(env), store_(store), baselines_(baselines), checks_(checks) {}

    void check_fix_requests();
    void apply_fix(const std::string& name);
    // The state key fix_outcome_{name}: the attempt's time, and its error when it failed.
    void record_fix_outcome(const std::string& name, const std::optional<std::string>& error);

  private:
    const ServiceEnvironment& env_;
    const Store& store_;
    Baselines& baselines_;
    HealthChecks& checks_;
};

}  // namespace velk
