// SPDX-License-Identifier: Apache-2.0
// The checks of what the evidence depends on (Linux): the vault's watch, the audit rules'
// coverage, the kernel's record losses and the CUPS page log.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "check_writes.h"
#include "platform/process.h"
#include "service_environment.h"
#include "vault.h"

namespace velk {

class EvidenceChecks {
  public:
    EvidenceChecks(const ServiceEnvironment& env, CheckWrites& writes, EvidenceVault& vault)
        : env_(env), writes_(writes), vault_(vault) {}

    // Vault Watch, Audit Rules: Evidence Coverage, Audit Record Loss and Printing: Page Log;
    // `audit_status` is the check run's one reading of auditctl -s.
    void run_linux_evidence_checks(const ProcessResult& audit_status);

  private:
    const ServiceEnvironment& env_;
    CheckWrites& writes_;
    EvidenceVault& vault_;
    // The kernel's count of lost audit records at the last check run that could read it.
    std::optional<std::uint64_t> audit_lost_seen_;
};

}  // namespace velk
