#include "vault_verify.h"

#include <cctype>

#include "details.h"
#include "file_hash.h"

namespace velk {

namespace {

bool same_hex(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace

VaultFileCheck verify_vault_file(const std::string& path, std::string_view recorded_hash) {
    VaultFileCheck out;
    const std::string_view recorded = trim(recorded_hash);
    if (recorded.empty()) return out;
    try {
        out.digest = sha256_file(path);
    } catch (const FileHashError& e) {
        out.state = VaultFileState::Unreadable;
        out.error = e.what();
        return out;
    }
    out.state = same_hex(out.digest, recorded) ? VaultFileState::Match : VaultFileState::Changed;
    return out;
}

}  // namespace velk
