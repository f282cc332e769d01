// SPDX-License-Identifier: Apache-2.0
#ifdef _WIN32

#include <stdexcept>

#include "platform/tree_permissions.h"

namespace velk {

// The Windows branches set their rights with icacls; nothing there asks for POSIX ones.
std::vector<std::string> apply_tree_permissions(const std::string& root, PosixId, PosixId,
                                                const TreeModeRule&) {
    throw std::runtime_error("cannot set owner, group and modes on '" + root +
                             "': Windows rights are access-control lists");
}

std::string set_root_owner_and_mode(const std::string&, const std::function<PosixId()>&, mode_t) {
    return {};
}

}  // namespace velk

#endif
