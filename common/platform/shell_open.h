// SPDX-License-Identifier: Apache-2.0
// The desktop shell's own open action, where the platform has one.
#pragma once

#include <stdexcept>
#include <string>

namespace velk {

// The shell refused the target.
class ShellOpenError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Windows: the shell's "open" action (ShellExecute) on a path or URL; true once it took it,
// ShellOpenError "the shell could not open {target} (code {n})" when it refused. Linux has no
// such shell action: false, and the caller runs its own opener.
bool shell_open(const std::string& target);

}  // namespace velk
