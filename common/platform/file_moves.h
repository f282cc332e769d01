// Moving evidence files without ever replacing one that is already there.
#pragma once

#include <string>
#include <system_error>

namespace velk {

// Renames `from` to `to` in one step, failing with errc::file_exists where `to` exists; on a
// file system that cannot refuse atomically, the check and the rename are two steps. A target
// on another file system fails with errc::cross_device_link.
std::error_code rename_no_replace(const std::string& from, const std::string& to);

}  // namespace velk
