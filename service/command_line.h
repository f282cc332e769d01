// SPDX-License-Identifier: Apache-2.0
// velk_svc's command line: the service itself without arguments, or one of the modes that only
// read, or the usage. Nothing here touches the data directory, the audit rules or the log.
#pragma once

#include <cstdio>
#include <optional>
#include <span>
#include <string>

namespace velk {

// The exit status of a command line that is not understood (unknown or misused option).
inline constexpr int USAGE_STATUS = 2;

// One mode of the program: `option` as first word, the words after it handed to `run`.
struct ProgramMode {
    const char* option;
    const char* synopsis;  // the words after the option, for the usage
    const char* summary;   // one line for the usage
    int (*run)(int argc, const char* const* args, std::FILE* out, std::FILE* err);
};

// The words of a verifying mode: "[--head HASH]" (64 hex digits, `what` names it in the error)
// and "--help". The head when the mode is to run; the exit status when it ends here (help
// printed, or a misuse told on `err` with `usage`).
struct HeadOption {
    std::optional<std::string> head;
    std::optional<int> exit_status;
};
HeadOption read_head_option(int argc, const char* const* args, std::FILE* out, std::FILE* err,
                            const char* usage, const char* what);

// Every mode, in the order the usage lists them.
std::span<const ProgramMode> program_modes();

// The usage text: the service mode, every mode, the configuration file, the exit statuses.
void print_usage(std::FILE* to);

// Handles a command line with arguments. The exit status when the program is done with it
// (a mode ran, help, version, usage error); nothing when the service itself is to run (no
// arguments, or on Windows words for the service's own command handling).
std::optional<int> run_command_line(int argc, const char* const* argv, std::FILE* out,
                                    std::FILE* err);

}  // namespace velk
