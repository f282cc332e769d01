// SPDX-License-Identifier: Apache-2.0
// One check run: every health check of the running platform, one row each, committed
// together.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "baselines.h"
#include "check_writes.h"
#include "evidence_checks.h"
#include "log_collection.h"
#include "platform/process.h"
#include "service_environment.h"
#include "velk_db.h"

namespace velk {

class HealthChecks {
  public:
    HealthChecks(const ServiceEnvironment& env, const Store& store, CheckWrites& writes,
                 const LogCollection& logs, Baselines& baselines, EvidenceChecks& evidence)
        : env_(env),
          store_(store),
          writes_(writes),
          logs_(logs),
          baselines_(baselines),
          evidence_(evidence) {}

    void perform_system_checks();

  private:
    void run_windows_checks();
    void run_linux_checks(const ProcessResult& audit_status);
    void check_log_continuity();
    // "System Integrity: Event Store": the whole chain verified at the first check run and then
    // once a day; in between, every run verifies the rows added after the last row verified
    // (event_chain_verified). A break found stays on the row until the next whole verification.
    void check_event_store();

    const ServiceEnvironment& env_;
    const Store& store_;
    CheckWrites& writes_;
    const LogCollection& logs_;
    Baselines& baselines_;
    EvidenceChecks& evidence_;
    std::optional<std::chrono::system_clock::time_point> event_store_verified_;
    bool event_store_broken_ = false;
};

}  // namespace velk
