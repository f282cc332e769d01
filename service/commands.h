// SPDX-License-Identifier: Apache-2.0
// How the collector's steps run system tools: probes that pass or fail, and commands whose
// failure to start ends the step.
#pragma once

#include <optional>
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
// The same, followed by " ({error output})" when the command wrote any.
std::string describe_failure_and_error(const std::vector<std::string>& argv,
                                       const ProcessResult& result);

// Runs a command whose exit status is the caller's business; CommandError when it did not
// start or ran past its time limit (the runner has killed it then).
ProcessResult run_command(ProcessRunner& runner, const std::vector<std::string>& argv,
                          const RunOptions& options);

// The log line of a run that failed: it did not start, was killed or ended by a signal, or
// exited non-zero with error output ("Command failed: auditctl -w ... (exit status 1): Error
// sending add rule data request (Rule exists)"). None for a clean run and for a non-zero exit
// without error output, which is a probe's answer ("systemctl is-active" of a stopped unit).
std::optional<std::string> command_failure_line(const std::vector<std::string>& argv,
                                                const ProcessResult& result);

// The collector's runner: the output of every command is captured (or discarded), never the
// service's own streams; a failed run is logged at warning level with command_failure_line, so
// that the log counts its identical repeats.
class LoggedProcessRunner : public ProcessRunner {
  public:
    explicit LoggedProcessRunner(ProcessRunner& inner) : inner_(inner) {}
    ProcessResult run(const std::vector<std::string>& argv, const RunOptions& options) override;
    std::optional<std::string> find_program(const std::string& name) override {
        return inner_.find_program(name);
    }
    std::optional<std::string> find_program_in(const std::string& name,
                                               const std::string& search_path) override {
        return inner_.find_program_in(name, search_path);
    }

  private:
    ProcessRunner& inner_;
};

// The system's runner behind a LoggedProcessRunner: the collector's default.
ProcessRunner& service_process_runner();

// Runs a probe: its output when it started and exited 0 in time, CommandError otherwise.
std::string run_probe(ProcessRunner& runner, const std::vector<std::string>& argv,
                      const RunOptions& options);

}  // namespace velk
