// SPDX-License-Identifier: Apache-2.0
// The "Log Archive" listing without widgets: the vault directory and the "Vault: " rows in,
// table rows out.
#pragma once

#include <QString>
#include <QStringList>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "vault_chain.h"
#include "vault_verify.h"
#include "velk_db.h"

namespace velk {

// File name to recorded hash text, from the health rows whose name begins with "Vault:".
using VaultHashMap = std::map<std::string, std::string>;
VaultHashMap vault_hash_map(const std::vector<HealthRow>& rows);

inline constexpr const char* ARCHIVE_NO_HASH = "Calculating/Unknown";

// One row of the table: file name, size, modified, hash; `path` and `recorded_hash` are set for
// a vault file with a recorded hash (what the "Verified" column checks).
struct ArchiveRow {
    QString filename, size, modified, hash;
    bool is_file = false;                      // a listed vault file (not a message row)
    std::string path;                          // the file's path
    std::optional<std::string> recorded_hash;  // absent: no "Vault: " row for it
    QStringList cells() const { return {filename, size, modified, hash}; }
};

struct ArchiveListing {
    std::vector<ArchiveRow> rows;
    // The "Vault: " rows and the chain the files are verified against (the "Verified" column).
    std::shared_ptr<const VaultRecords> records;
    // Logged at error level by the view: "Error reading vault: {error}".
    std::optional<std::string> error;
};

// Size and modification time of one file, absent when they could not be read.
struct FileFacts {
    std::optional<std::uintmax_t> size;
    std::optional<std::filesystem::file_time_type> modified;
};
// Measures the file, following symbolic links.
FileFacts measure_file(const std::filesystem::path& path);

// Bytes as kibibytes with one decimal: the exact quotient rounded to nearest, ties to even
// (1536 "1.5", 256 "0.2").
QString kib_text(std::uintmax_t bytes);
// Local time "%Y-%m-%d %H:%M".
QString modified_text(std::filesystem::file_time_type t);

// The vault counts as present only when its existence can be established.
bool vault_exists(const std::string& vault_path);

// Lists the vault in the order the directory gives, regular files only (a link counts as what
// it points to), with the message rows "Vault not found", "Access Denied" and "Error".
// `measure` is the measuring step (tests take files away before it).
ArchiveListing list_vault(
    const std::string& vault_path, const VaultHashMap& hashes,
    const std::function<FileFacts(const std::filesystem::path&)>& measure = measure_file);

// The message row for a listing that failed with `ec` (`what` is the failure's text).
ArchiveRow listing_failure_row(const std::error_code& ec, const std::string& what);

// The "Verified" cell of a checked file: "OK", "CHANGED", "" when no hash was recorded, "?"
// when the file could not be read.
QString verified_text(VaultFileState state);
// The "Verified" cell of a file judged against its row and the vault chain: the verdict word
// ("OK", "CHANGED", "UNRECORDED", "CHAIN BROKEN"), "?" when the file could not be read.
QString verified_text(VaultVerdict verdict);
// Whether a verdict is shown as a failure (red) rather than a doubt (orange) or a pass.
bool verdict_is_failure(VaultVerdict verdict);
// Shown while a file's check is still to come.
inline constexpr const char* VERIFY_PENDING = "Checking...";

}  // namespace velk
