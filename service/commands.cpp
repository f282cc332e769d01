// SPDX-License-Identifier: Apache-2.0
#include "commands.h"

#include <spdlog/spdlog.h>

#include "details.h"

namespace velk {

// Turns a ProcessResult into the words the collector logs and throws, and wraps the system runner.
// The two run helpers differ in what they throw for: run_command throws only when the command did
// not start or timed out, and returns a non-zero exit or a signal to its caller. run_probe throws
// for any run that ok() rejects, and otherwise returns the captured output. LoggedProcessRunner
// forces stderr capture so that command_failure_line can build one warning per failed run.
// service_process_runner gives every caller the same logged wrapper around the system runner.
std::string describe_failure(const std::vector<std::string>& argv, const ProcessResult& result) {
    const std::string name = argv.empty() ? std::string("command") : argv.front();
    switch (result.status) {
        case ProcessResult::Status::Exited:
            return name + " exited with status " + std::to_string(result.exit_code);
        case ProcessResult::Status::StartFailed:
            return result.error.empty() ? name + " could not be started" : result.error;
        case ProcessResult::Status::TimedOut:
        case ProcessResult::Status::Signalled:
            return result.error.empty() ? name + " did not finish" : result.error;
    }
    // Reached only when the status holds none of the four enumerators, since each case above
    // returns.
    return name + " failed";
}

std::string describe_failure_and_error(const std::vector<std::string>& argv,
                                       const ProcessResult& result) {
    std::string what = describe_failure(argv, result);
    // Error output that is all whitespace adds nothing; otherwise its trimmed text is appended in
    // parentheses.
    if (const auto err = trim(result.err); !err.empty()) what += " (" + std::string(err) + ")";
    return what;
}

ProcessResult run_command(ProcessRunner& runner, const std::vector<std::string>& argv,
                          const RunOptions& options) {
    auto result = runner.run(argv, options);
    if (result.status == ProcessResult::Status::StartFailed ||
        result.status == ProcessResult::Status::TimedOut)
        throw CommandError(describe_failure(argv, result));
    return result;
}

std::string run_probe(ProcessRunner& runner, const std::vector<std::string>& argv,
                      const RunOptions& options) {
    auto result = runner.run(argv, options);
    if (!result.ok()) throw CommandError(describe_failure(argv, result));
    return std::move(result.out);
}

namespace {

// Returns the first line that has visible content, trimmed of spaces, tabs and CR: "\n
// boom\r\nrest" gives "boom". Text that is all blank gives "".
std::string first_line(const std::string& text) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        const auto b = line.find_first_not_of(" \t\r");
        if (b != std::string::npos) {
            const auto e = line.find_last_not_of(" \t\r");
            return line.substr(b, e - b + 1);
        }
        start = end + 1;
    }
    return {};
}

}  // namespace

std::optional<std::string> command_failure_line(const std::vector<std::string>& argv,
                                                const ProcessResult& result) {
    if (result.ok()) return std::nullopt;
    const std::string err = first_line(result.err);
    std::string status;
    switch (result.status) {
        case ProcessResult::Status::Exited:
            // A non-zero exit with no error output is treated as a probe's answer and is not
            // logged.
            if (err.empty()) return std::nullopt;
            status = "exit status " + std::to_string(result.exit_code);
            break;
        case ProcessResult::Status::StartFailed:
            status = "not started";
            break;
        case ProcessResult::Status::TimedOut:
            status = "timed out";
            break;
        case ProcessResult::Status::Signalled:
            status = "ended by a signal";
            break;
    }
    std::string command;
    // The arguments are joined by single spaces with no quoting.
    for (const auto& a : argv) command += (command.empty() ? "" : " ") + a;
    std::string line = "Command failed: " + command + " (" + status + ")";
    // The first line of the command's own error output comes first; the runner's error text fills
    // in only when that is empty.
    const std::string why = err.empty() ? first_line(result.error) : err;
    if (!why.empty()) line += ": " + why;
    return line;
}

ProcessResult LoggedProcessRunner::run(const std::vector<std::string>& argv,
                                       const RunOptions& options) {
    RunOptions o = options;
    // A caller's "inherit" becomes "capture": nothing reaches the service's own streams.
    if (o.inherit_stdout) o.capture_stdout = true;
    o.inherit_stdout = false;
    o.inherit_stderr = false;
    o.capture_stderr = true;  // for the failure's line
    ProcessResult r = inner_.run(argv, o);
    if (const auto line = command_failure_line(argv, r)) spdlog::warn(*line);
    // The caller sees r.err only if it asked for stderr; a caller that asked to inherit stderr
    // receives it captured instead.
    if (!options.capture_stderr && !options.inherit_stderr) r.err.clear();
    return r;
}

ProcessRunner& service_process_runner() {
    // A function-local static: built on first use and shared by every caller from then on.
    static LoggedProcessRunner runner(system_process_runner());
    return runner;
}

}  // namespace velk
