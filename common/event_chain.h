// SPDX-License-Identifier: Apache-2.0
// The hash chain over the rows of audit_events, and its verification.
//
// Each row's `hash` is the SHA-256 (64 lower-case hex digits) of the previous row's `hash` as
// stored (64 zeros before the first row) followed by the row's id, event_id, timestamp, source,
// category and details, each written as its byte length in decimal, ":" and its bytes, or as "-"
// when it is NULL (the id as its decimal text). From the row the state key
// `event_chain_raw_start` names on, the row's raw text follows as one more field: the SHA-256 of
// its bytes as stored in its block (64 lower-case hex digits, so "64:" and the digits), or "-"
// when it has none. Rows before that key keep the first form. The collector writes the hash in
// the same transaction as the row; the last row's hash, the head, stands for every row before it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "raw_text.h"
#include "state_keys.h"

namespace SQLite {
class Database;
}

namespace velk {

// The previous hash of the first row.
inline constexpr const char* EVENT_CHAIN_START =
    "0000000000000000000000000000000000000000000000000000000000000000";

// The triggers that refuse changes to stored events; the verification checks they are present
// exactly as created.
inline constexpr const char* EVENT_NO_UPDATE_TRIGGER = "audit_events_no_update";
inline constexpr const char* EVENT_NO_DELETE_TRIGGER = "audit_events_no_delete";
extern const char* const EVENT_NO_UPDATE_TRIGGER_SQL;
extern const char* const EVENT_NO_DELETE_TRIGGER_SQL;

// The digest of a raw text's bytes that a row's link takes.
RawTextDigest raw_text_digest(std::string_view text);

// The chained fields of one row, read in place.
struct ChainedFields {
    std::int64_t id = 0;
    std::optional<std::string_view> event_id, timestamp, source, category, details;
    // Whether the link takes the raw text (rows from event_chain_raw_start on), and its digest
    // where the row has one.
    bool links_raw = false;
    std::optional<RawTextDigest> raw;
};

// Computes row hashes; keeps its message buffer for reuse (one per batch, one thread).
class EventHasher {
  public:
    std::string hash(std::string_view previous, const ChainedFields& row);
    // The same into 64 hex digits at `out`: no allocation on the ingestion's path.
    void hash_into(std::string_view previous, const ChainedFields& row, char* out);

  private:
    std::string message_;
};

// One-off form of EventHasher::hash.
std::string event_chain_hash(std::string_view previous, const ChainedFields& row);

// Where the next row of an open write transaction goes: its id and the hash it follows. Links
// the rows from before the chain first (see link_unchained_events), and marks where links with
// the raw text start when no row has been written in that form yet.
struct EventChainTail {
    std::int64_t next_id = 1;
    std::string previous = EVENT_CHAIN_START;
};
EventChainTail read_event_chain_tail(SQLite::Database& db);

// Inside an open write transaction: when no row carries a hash yet (a store from before the
// chain), gives every row its hash in id order and returns how many; once any row has one, or
// once rows were linked with their raw texts, it links nothing (a row added later without one
// stays a break). Raises the engine's failures.
std::int64_t link_unchained_events(SQLite::Database& db);
// The same on its own connection and transaction, for the collector's start-up.
std::int64_t link_unchained_events(const std::string& db_path);

// The head as the report and the vault chain record it: the last row's hash and the number
// of rows; hash absent when there is no row. Read-only; StoreError when it cannot be read.
struct EventChainHead {
    std::optional<std::string> hash;
    std::int64_t events = 0;
};
EventChainHead read_event_chain_head(const std::string& db_path);
// "{hash} ({n} events)", "none (0 events)" for an empty store.
std::string event_chain_head_text(const EventChainHead& head);

// --- Verification ---

enum class EventBreak {
    Changed,   // the row's fields or raw text no longer give its hash
    Deleted,   // rows are missing before it (its id does not follow the one before)
    Inserted,  // a row the collector did not chain (no hash, or one that follows nothing)
    Unlinked,  // no row has a hash: the chain has not started (the collector links at start)
};
// "CHANGED", "DELETED", "INSERTED", "NOT LINKED".
const char* event_break_word(EventBreak kind);

struct EventChainBreak {
    std::int64_t row = 0;  // the id of the row where the chain does not hold
    EventBreak kind = EventBreak::Changed;
    std::string reason;
    std::int64_t missing = 0;  // Deleted: how many ids are missing
};

// A head recorded elsewhere (a report, a vault link, the central log tier) and where it is.
struct EventAnchor {
    std::string what;  // "Expected head", "Vault link 3 (file)"
    std::string hash;
    std::optional<std::int64_t> events = std::nullopt;  // the count recorded with it, if any
    std::optional<std::int64_t> row = std::nullopt;     // the row with the hash, if any
    std::int64_t position = 0;           // its 1-based place among the rows
    bool holds() const;
};

// A row verified, its hash and the number of rows up to it: where the next verification of the
// rows added since starts. Stored as "{row} {hash} {events}" (event_chain_verified).
struct EventChainMark {
    std::int64_t row = 0;
    std::string hash;
    std::int64_t events = 0;
    bool operator==(const EventChainMark&) const = default;
};
std::string event_chain_mark_text(const EventChainMark& mark);
std::optional<EventChainMark> parse_event_chain_mark(std::string_view text);

// How many breaks a verification keeps and lists; the rest are counted.
inline constexpr std::size_t EVENT_BREAKS_LISTED = 100;

struct EventChainVerification {
    std::int64_t events = 0;
    std::optional<std::string> head;
    std::optional<EventChainBreak> first_break;
    std::vector<EventChainBreak> breaks;  // in row order, the first EVENT_BREAKS_LISTED
    std::int64_t break_count = 0;         // all of them
    std::int64_t changed = 0, deleted = 0, inserted = 0, missing_rows = 0;
    std::vector<std::string> missing_triggers;  // absent or no longer as created
    std::vector<EventAnchor> anchors;           // the expected head first, then the vault's
    // The last row read, when there is one: the mark of the next verification, once this holds.
    std::optional<EventChainMark> last;
    // Rows read: every row, or only those after the mark of verify_events_after.
    std::int64_t rows_read = 0;
    // verify_events_after: false when the mark's row is gone or holds another hash.
    bool mark_holds = true;
    bool ok() const;
};

// Walks every row of the database at `db_path` on one read-only connection (one snapshot),
// checks the triggers and the anchors: `expected_head` when given, and the event heads the vault
// chain's links recorded. Needs only read access; StoreError when the store cannot be read.
EventChainVerification verify_event_chain(const std::string& db_path,
                                          const std::optional<std::string>& expected_head = {});
// Only the rows after `mark` (and the triggers), at a cost of the rows added since: `events`
// counts on from the mark's. When the mark's row is gone or holds another hash, mark_holds is
// false and nothing else is read: the whole chain is to be verified.
EventChainVerification verify_events_after(const std::string& db_path, const EventChainMark& mark);

// The health row of the chain, which the collector writes and the report prints as verified at
// its generation.
inline constexpr const char* EVENT_STORE_CHECK = "System Integrity: Event Store";
struct EventStoreRow {
    std::string status;  // "PASS" or "FAIL"
    std::string details;
};
EventStoreRow event_store_row(const EventChainVerification& v);

// The lines `velk_svc --verify-events` prints.
std::vector<std::string> event_verification_lines(const EventChainVerification& v);
// The first thing wrong, in one sentence, with the count of breaks where there are more (the
// health row's text); empty when it holds.
std::string event_verification_fault(const EventChainVerification& v);

}  // namespace velk
