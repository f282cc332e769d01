// SPDX-License-Identifier: Apache-2.0
#include "vault_verify.h"

#include "details.h"
#include "file_hash.h"
#include "text.h"

namespace velk {

VaultFileCheck verify_vault_file(const std::string& path, std::string_view recorded_hash) {
    VaultFileCheck out;
    // A blank recorded hash returns the default check without reading the file. Otherwise the
    // trimmed record is compared ignoring ASCII case, so an upper-case record still matches.
    const std::string_view recorded = trim(recorded_hash);
    if (recorded.empty()) return out;
    try {
        out.digest = sha256_file(path);
    } catch (const FileHashError& e) {
        out.state = VaultFileState::Unreadable;
        out.error = e.what();
        return out;
    }
    out.state = equal_ignoring_case(out.digest, recorded) ? VaultFileState::Match : VaultFileState::Changed;
    return out;
}

}  // namespace velk
