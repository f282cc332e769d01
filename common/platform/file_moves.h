// SPDX-License-Identifier: Apache-2.0
// Moving evidence files without ever replacing one that is already there.
#pragma once

#include <string>
#include <system_error>

namespace velk {

// Renames `from` to `to` in one step, failing with errc::file_exists where `to` exists; on a
// file system that cannot refuse atomically, the check and the rename are two steps. A target
// on another file system fails with errc::cross_device_link.
std::error_code rename_no_replace(const std::string& from, const std::string& to);

// Whether `file` and the directory `dir` are on one mount, so that a rename between them can
// work (two bind mounts of one file system are two); true when that cannot be told. Windows:
// always true, a rename across volumes fails (errc::cross_device_link) and the caller copies.
bool same_mount(const std::string& file, const std::string& dir);

}  // namespace velk
