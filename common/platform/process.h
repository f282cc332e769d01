// SPDX-License-Identifier: Apache-2.0
// Running external commands with an argument vector, never through a shell.
#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace velk {

struct RunOptions {
    bool capture_stdout = true;  // false: discarded
    bool capture_stderr = true;  // false: discarded
    // The caller's own stream instead (output shown where the service's own goes); wins over
    // capture_stdout / capture_stderr.
    bool inherit_stdout = false;
    bool inherit_stderr = false;
    // Killed and reported as TimedOut when it runs longer.
    std::optional<std::chrono::milliseconds> timeout;
    // Killed as on a timeout, with the error "cancelled", once this turns true (looked at a
    // few times a second).
    const std::atomic<bool>* cancel = nullptr;
    // Windows: start without a console window.
    bool hide_window = true;
    // Directories ("a:b:c") the program is looked up in, also the child's PATH; absent: the
    // inherited PATH. Empty and relative entries are skipped: they would mean the working
    // directory.
    std::optional<std::string> search_path;
};

// The fixed path of the system's own tools, for commands run as root.
inline constexpr const char* SYSTEM_COMMAND_PATH = "/usr/sbin:/usr/bin:/sbin:/bin";

struct ProcessResult {
    enum class Status { Exited, StartFailed, TimedOut, Signalled };
    Status status = Status::StartFailed;
    int exit_code = -1;  // valid when Exited
    std::string out;
    std::string err;
    std::string error;  // why it could not start, or how it ended abnormally

    bool started() const { return status != Status::StartFailed; }
    bool ok() const { return status == Status::Exited && exit_code == 0; }
};

class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;
    virtual ProcessResult run(const std::vector<std::string>& argv,
                              const RunOptions& options = {}) = 0;
    // Full path of a program found on the search path, if any.
    virtual std::optional<std::string> find_program(const std::string& name) = 0;
    // The same in the given directories ("a:b:c"); runners that model no search path (fakes)
    // answer as find_program.
    virtual std::optional<std::string> find_program_in(const std::string& name,
                                                       const std::string& search_path) {
        (void)search_path;
        return find_program(name);
    }
};

// The real runner of this platform (posix_spawn on Linux).
ProcessRunner& system_process_runner();

}  // namespace velk
