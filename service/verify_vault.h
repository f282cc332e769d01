// SPDX-License-Identifier: Apache-2.0
// velk_svc --verify-vault [--head LINK]: re-hashes every vault file and checks it against its
// "Vault: " row and the vault chain, one line per file. Only reads: an auditor may run it.
#pragma once

#include <cstdio>
#include <string>

namespace velk {

// `args` are the words after "--verify-vault". Exit status 0 when every file, the chain and the
// expected head hold; 1 otherwise; 2 for bad words, with the usage on `err`.
int verify_vault_command(int argc, const char* const* args, std::FILE* out, std::FILE* err,
                         const std::string& db_path, const std::string& vault_path);

}  // namespace velk
