// SPDX-License-Identifier: Apache-2.0
// Owner, group and modes over a directory tree that others may write into, without ever
// following a symbolic link: root must not be led to change a path outside the tree.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace velk {

// A user or group id (uid_t, gid_t); the id cast from -1 leaves the owner or group as it is.
using PosixId = std::uint32_t;

// The mode an entry gets: `rel` is its path below the root ("" for the root itself).
using TreeModeRule = std::function<mode_t(const std::string& rel, bool directory)>;

// Walks `root` through directory descriptors (openat / fstatat without following links):
// directories and regular files get owner:group and the rule's mode; symbolic links, devices,
// sockets and pipes get owner:group on the entry itself and keep their modes. Throws when the
// root cannot be opened; the entries that could not be changed come back as error texts.
// Windows has no owner:group and modes (its rights are access-control lists): there it throws.
std::vector<std::string> apply_tree_permissions(const std::string& root, PosixId owner,
                                                PosixId group, const TreeModeRule& mode_for);

// Gives the file at `path` (never through a link) `mode` and, when the process is the
// superuser, root as its owner and `group()` as its group (asked for only then). Throws
// std::runtime_error "cannot open '{path}': {reason}" when it cannot be opened; otherwise the
// system's text of the change that failed, empty when all took. Windows has no owner:group and
// modes (a file takes the rights its directory passes on): nothing to do there, empty.
std::string set_root_owner_and_mode(const std::string& path, const std::function<PosixId()>& group,
                                    mode_t mode);

}  // namespace velk
