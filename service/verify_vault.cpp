// SPDX-License-Identifier: Apache-2.0
#include "verify_vault.h"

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

}  // namespace

int verify_vault_command(int argc, const char* const* args, std::FILE* out, std::FILE* err,
                         const std::string& db_path, const std::string& vault_path) {
    // The words after "--verify-vault" are parsed first. When they settle the exit status, for
    // example 2 with the usage on `err`, no store or vault file is read.
    const HeadOption words = read_head_option(argc, args, out, err, USAGE, "a chain link");
    if (words.exit_status) return *words.exit_status;
    const std::optional<std::string>& head = words.head;
    StoredVaultRecords stored;
    // Only the read of the stored records is guarded here. A store that cannot be read gives exit
    // status 1, with the path and the reason on `err`.
    try {
        stored = read_vault_records(db_path);
    } catch (const std::exception& e) {
        std::fprintf(err, "velk_svc: cannot read the records of the vault from '%s': %s\n",
                     db_path.c_str(), e.what());
        return 1;
    }
    // The files found under `vault_path` are compared with the stored rows and the chain, and with
    // the expected head when one was given.
    const VaultVerification v = verify_vault(vault_path, stored.rows, stored.chain, head);
    for (const auto& line : verification_lines(v)) std::fprintf(out, "%s\n", line.c_str());
    std::fflush(out);
    // The status is 0 only when v.ok() holds, after every line of the report has been written and
    // flushed.
    return v.ok() ? 0 : 1;
}

}  // namespace velk
