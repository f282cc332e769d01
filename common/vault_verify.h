// SPDX-License-Identifier: Apache-2.0
// Whether an archived vault file still holds the bytes whose hash the collector recorded.
#pragma once

#include <string>
#include <string_view>

namespace velk {

enum class VaultFileState {
    NotRecorded,  // no hash was recorded for the file: nothing to compare
    Match,        // the file's SHA-256 equals the recorded hash
    Changed,      // it differs: the file was altered after archiving
    Unreadable,   // the file could not be read (gone, no permission, I/O error)
};

struct VaultFileCheck {
    VaultFileState state = VaultFileState::NotRecorded;
    std::string digest;  // the file's SHA-256 now (Match, Changed)
    std::string error;   // why it could not be read (Unreadable)
};

// Hashes the file at `path` (only reading it) and compares with `recorded_hash`, the digest text
// of its "Vault: " row. An empty recorded hash means none was recorded and the file is not read.
// Hex digits compare without regard to case; white space around the recorded text is ignored.
VaultFileCheck verify_vault_file(const std::string& path, std::string_view recorded_hash);

}  // namespace velk
