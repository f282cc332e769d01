// SPDX-License-Identifier: Apache-2.0
// The hash chain over the evidence vault, and the verification of the vault against its
// "Vault: " rows and the chain. Shared by the collector (which extends the chain and checks the
// vault on request) and the console (whose archive view shows each file's verdict).
//
// Each archived file adds one link: SHA-256 over the text of the previous link (64 lower-case
// hex digits; 64 zeros before the first file), the file's name and the file's SHA-256 (64
// lower-case hex digits), concatenated without separators. A link made since the event chain
// also holds the event chain's head at that moment and the number of events, appended to the
// same text (head, then the count in decimal). The last link, the head, stands for
// the whole vault as archived up to then: a report that prints it lets a later check show that
// nothing before it was altered, removed or reordered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "state_keys.h"
#include "velk_db.h"

namespace velk {

// The previous link of the first file.
inline constexpr const char* VAULT_CHAIN_START =
    "0000000000000000000000000000000000000000000000000000000000000000";

struct VaultChainLink {
    std::string file;
    std::string sha256;
    std::string link;
    // The event chain's head and count when the file was archived; absent in older links.
    std::optional<std::string> events_head = std::nullopt;
    std::optional<std::int64_t> events = std::nullopt;
    bool operator==(const VaultChainLink&) const = default;
};

class VaultChainError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// SHA-256 of previous link + file name + file digest, as 64 lower-case hex digits.
std::string vault_chain_link(std::string_view previous_link, std::string_view file_name,
                             std::string_view sha256);
// The same for a link that anchors the event chain's head.
std::string vault_chain_link(std::string_view previous_link, std::string_view file_name,
                             std::string_view sha256, std::string_view events_head,
                             std::int64_t events);
// A link's own hash as its fields give it.
std::string vault_chain_link_of(std::string_view previous_link, const VaultChainLink& link);

// The stored text as links; VaultChainError when it is not such an array.
std::vector<VaultChainLink> parse_vault_chain(std::string_view json);
std::string vault_chain_json(const std::vector<VaultChainLink>& chain);

// Appends the link of one more archived file and returns it.
// `events_head` and `events`: the event chain's head to anchor with it, when there is one.
const VaultChainLink& append_vault_link(std::vector<VaultChainLink>& chain, std::string file_name,
                                        std::string sha256,
                                        std::optional<std::string> events_head = std::nullopt,
                                        std::int64_t events = 0);

// The head: the last link, or absent for an empty chain.
std::optional<std::string> vault_chain_head(const std::vector<VaultChainLink>& chain);

// The head as the report prints it: the link, "none" before the first archived file,
// "unreadable" when the stored chain cannot be read.
std::string vault_chain_head_text(const std::optional<std::string>& stored_chain);

// The "Vault: " rows and the chain as stored, read together on one read-only connection (one
// snapshot: never a row without the link written with it). Needs only read access to the
// database file; StoreError when it cannot be read.
struct StoredVaultRecords {
    std::vector<HealthRow> rows;       // the "Vault: " rows, by name
    std::optional<std::string> chain;  // absent when vault_chain is not set
};
StoredVaultRecords read_vault_records(const std::string& db_path);

// --- Verification ---

enum class VaultVerdict {
    Ok,           // the file, its row and its link agree
    Changed,      // the file's bytes differ from the hash recorded for it
    Missing,      // recorded (row or link) but not in the vault
    Unrecorded,   // in the vault, but neither a row nor a link names it
    ChainBroken,  // the row and the chain disagree, or its link does not follow
    Unreadable,   // in the vault but could not be read (no right to it, I/O error)
};

// "OK", "CHANGED", "MISSING", "UNRECORDED", "CHAIN BROKEN", "UNREADABLE".
const char* vault_verdict_word(VaultVerdict verdict);

struct VaultFileVerdict {
    std::string file;
    VaultVerdict verdict = VaultVerdict::Ok;
    std::string reason;  // empty for Ok
    std::string digest;  // the file's SHA-256 now, when it was read
};

// The records of the vault, taken once: the "Vault: " rows and the chain (its links already
// checked), against which each file is then judged.
class VaultRecords {
  public:
    // `rows`: the health rows (others than "Vault: " ones are ignored); `stored_chain`: the
    // value of vault_chain, absent when the key is not set.
    VaultRecords(const std::vector<HealthRow>& rows,
                 const std::optional<std::string>& stored_chain);

    // Judges one file; `path` is where it lies in the vault, absent when it is not there.
    // Reads the file (only reads it) when there is one.
    VaultFileVerdict check(const std::string& file_name,
                           const std::optional<std::string>& path) const;

    // Every recorded file name: the chain's in archive order, then rows without a link by name.
    std::vector<std::string> recorded_files() const;

    const std::vector<VaultChainLink>& chain() const { return chain_; }
    std::optional<std::string> head() const { return vault_chain_head(chain_); }
    // Why the stored chain could not be read (then every file is judged without it).
    const std::optional<std::string>& chain_error() const { return chain_error_; }
    // The 0-based position of `link` in the chain, absent when it is not one of its links.
    std::optional<std::size_t> position_of(std::string_view link) const;

  private:
    std::map<std::string, std::string> rows_;  // file name to recorded hash
    std::vector<VaultChainLink> chain_;
    std::vector<std::string> broken_;  // per link: why it does not follow, empty when it does
    std::map<std::string, std::vector<std::size_t>> links_of_;  // file name to positions
    std::optional<std::string> chain_error_;
};

// One whole verification: every file of the vault and every recorded file.
struct VaultVerification {
    std::vector<VaultFileVerdict> files;  // recorded files in archive order, then the others
    std::optional<std::string> head;      // absent for an empty or unreadable chain
    std::size_t links = 0;
    std::optional<std::string> chain_error;
    std::optional<std::string> vault_error;  // the vault directory could not be listed
    // With an expected head: whether it is one of the chain's links, and which.
    std::optional<std::string> expected_head;
    std::optional<std::size_t> expected_head_position;
    bool ok() const;
};

// The regular files of the vault directory by name (a link counts as what it names). An empty
// list for a vault that does not exist; VaultChainError when it cannot be listed.
std::vector<std::string> vault_file_names(const std::string& vault_path);

VaultVerification verify_vault(const std::string& vault_path, const std::vector<HealthRow>& rows,
                               const std::optional<std::string>& stored_chain,
                               const std::optional<std::string>& expected_head = std::nullopt);

// The lines `velk_svc --verify-vault` prints: one per file, then the head (and the expected
// head's finding).
std::vector<std::string> verification_lines(const VaultVerification& v);

}  // namespace velk
