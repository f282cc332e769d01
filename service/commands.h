// How the collector's steps run system tools: probes that pass or fail, and commands whose
// failure to start ends the step.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/process.h"

namespace velk {

// A command that could not be started, or was killed at its time limit.
class CommandError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// What went wrong with a run that is not a clean exit 0, in words for the log.
std::string describe_failure(const std::vector<std::string>& argv, const ProcessResult& result);

// Runs a command whose exit status is the caller's business; CommandError when it did not
// start or ran past its time limit (the runner has killed it then).
ProcessResult run_command(ProcessRunner& runner, const std::vector<std::string>& argv,
                          const RunOptions& options);

// Runs a probe: its output when it started and exited 0 in time, CommandError otherwise.
std::string run_probe(ProcessRunner& runner, const std::vector<std::string>& argv,
                      const RunOptions& options);

}  // namespace velk
