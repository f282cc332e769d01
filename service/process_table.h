// SPDX-License-Identifier: Apache-2.0
// The running processes as the kernel's process file system lists them. The root is a
// parameter so that tests give a directory of their own.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velk {

// The name (`comm`, at most 15 characters) of process `pid`; none when it is not running or
// cannot be read.
std::optional<std::string> process_name(const std::filesystem::path& proc_root, long pid);

// The names of every process listed under `proc_root` (numeric entries only), in no order.
std::vector<std::string> running_process_names(const std::filesystem::path& proc_root);

// Whether systemd is the init system (process 1 is named "systemd").
bool systemd_is_init(const std::filesystem::path& proc_root);

}  // namespace velk
