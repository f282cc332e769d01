#include "commands.h"

namespace velk {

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
    return name + " failed";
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

}  // namespace velk
