// SPDX-License-Identifier: Apache-2.0
// ProcessRunner on posix_spawn.
#pragma once

#include "platform/process.h"

namespace velk {

// Starts commands with posix_spawn, gathers their piped output, and kills the command's process
// group when a timeout passes or the cancel flag is set.
class PosixProcessRunner : public ProcessRunner {
public:
    ProcessResult run(const std::vector<std::string>& argv, const RunOptions& options) override;
    std::optional<std::string> find_program(const std::string& name) override;
    std::optional<std::string> find_program_in(const std::string& name,
                                               const std::string& search_path) override;
};

}  // namespace velk
