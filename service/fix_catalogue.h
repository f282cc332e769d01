// SPDX-License-Identifier: Apache-2.0
// The remediation catalogue: what a "Fix Now" request runs for each check name.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velk_config.h"

namespace velk {

struct FixCommand {
    std::vector<std::string> argv;
    bool discard_stderr = false;
    // Run only when the command before it exited with a non-zero status.
    bool only_if_previous_failed = false;
    bool operator==(const FixCommand&) const = default;
};

// Fixes that are not commands but replace a baseline.
enum class BaselineFix { None, Hardware, Policy };

// A configuration file a fix edits before its commands run (evidence_fixes.h).
enum class FileFix { None, AuditBacklogRules, CupsPageLog, AuditEvidenceRules };

struct Fix {
    std::vector<FixCommand> commands;  // run in order
    BaselineFix baseline = BaselineFix::None;
    FileFix file = FileFix::None;
};

// The commands of `check_name` on `platform` (exact, case-sensitive match) and its baseline
// row; a name without a fix gives an empty Fix.
Fix fix_for(Platform platform, std::string_view check_name);

}  // namespace velk
