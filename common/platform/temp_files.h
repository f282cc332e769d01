// SPDX-License-Identifier: Apache-2.0
// New files and directories under a name no one else can have taken or planted first.
#pragma once

#include <optional>
#include <string>

#include "platform/descriptors.h"

namespace velk {

// Makes a new directory `parent`/`prefix`{random}, the caller's alone (mkdtemp, mode 0700; on
// Windows the parent's inherited rights): its path, or empty with errno set.
std::string make_private_directory(const std::string& parent, const std::string& prefix);

// A new file `dir`/`prefix`{random}`suffix`, created exclusively, readable and writable by the
// caller alone (mode 0600 whatever the umask; on Windows opened without sharing), open for
// writing. On failure `fd` holds none, `error` has the system's text and `path` the name that
// failed, or is empty when no single name did (Windows: every random name was taken, `error`
// empty then).
struct NewPrivateFile {
    UniqueFd fd;
    std::string path;
    std::string error;
};
NewPrivateFile create_private_file(const std::string& dir, const std::string& prefix,
                                   const std::string& suffix);

// The name for a file that is about to be written in full and renamed over `target`. Linux
// creates it exclusively as `target`.velk_{random}, with the mode a newly made file gets under
// the umask; Windows names it `target`.velk_partial and leaves the creation to the writer. None
// with errno set when it cannot be created.
std::optional<std::string> new_staging_file(const std::string& target);

}  // namespace velk
