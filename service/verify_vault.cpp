#include "verify_vault.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string_view>

#include "command_line.h"
#include "vault_chain.h"

namespace velk {

namespace {

constexpr const char* USAGE =
    "usage: velk_svc --verify-vault [--head LINK]\n"
    "Re-hashes every file of the evidence vault and checks it against its recorded hash and the\n"
    "vault chain: OK, CHANGED, MISSING, UNRECORDED or CHAIN BROKEN, then the chain head.\n"
    "  --head LINK  also check that the chain still holds LINK (a head printed in a report)\n";

bool is_link(std::string_view s) {
    return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
               return std::isxdigit(static_cast<unsigned char>(c)) != 0;
           });
}

}  // namespace

int verify_vault_command(int argc, const char* const* args, std::FILE* out, std::FILE* err,
                         const std::string& db_path, const std::string& vault_path) {
    std::optional<std::string> head;
    for (int i = 0; i < argc; ++i) {
        const std::string_view word = args[i];
        if (word == "--head" && i + 1 < argc && !head) {
            head = args[++i];
            if (!is_link(*head)) {
                std::fprintf(err,
                             "velk_svc: --head takes a chain link of 64 hex digits, not '%s'\n%s",
                             head->c_str(), USAGE);
                return USAGE_STATUS;
            }
        } else if (word == "--help" || word == "-h") {
            std::fputs(USAGE, out);
            return 0;
        } else {
            std::fprintf(err, "velk_svc: unexpected '%s'\n%s", args[i], USAGE);
            return USAGE_STATUS;
        }
    }
    StoredVaultRecords stored;
    try {
        stored = read_vault_records(db_path);
    } catch (const std::exception& e) {
        std::fprintf(err, "velk_svc: cannot read the records of the vault from '%s': %s\n",
                     db_path.c_str(), e.what());
        return 1;
    }
    const VaultVerification v = verify_vault(vault_path, stored.rows, stored.chain, head);
    for (const auto& line : verification_lines(v)) std::fprintf(out, "%s\n", line.c_str());
    std::fflush(out);
    return v.ok() ? 0 : 1;
}

}  // namespace velk
