// SPDX-License-Identifier: Apache-2.0
// The audit store: the operations on the shared database file.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "raw_text.h"
#include "velk_utils.h"

namespace SQLite {
class Database;
class Statement;
class Transaction;
}  // namespace SQLite

namespace velk {

// A failure of the database engine, carrying the engine's text.
class StoreError : public std::runtime_error {
  public:
    // Operational: cannot open, busy/locked past the wait, read-only, I/O, disk full, missing
    // table. Other: damaged file, not a database, constraint and misuse errors.
    enum class Kind { Operational, Other };
    StoreError(Kind kind, int code, const std::string& what)
        : std::runtime_error(what), kind_(kind), code_(code) {}
    Kind kind() const noexcept { return kind_; }
    bool operational() const noexcept { return kind_ == Kind::Operational; }
    // The engine's primary result code.
    int code() const noexcept { return code_; }

  private:
    Kind kind_;
    int code_;
};

// The normalised event; a field left absent is stored as NULL.
struct EventRecord {
    std::optional<std::string> event_id;
    std::optional<std::string> timestamp;
    std::optional<std::string> timestamp_iso;  // never stored
    std::optional<std::string> source;
    std::optional<std::string> category;
    std::optional<std::string> details;
    std::optional<std::string> hash;
    // The source's own text behind the event (its audit records, its event XML, its log line),
    // at most RAW_TEXT_LIMIT bytes; stored beside the row in a block of audit_event_raw_block
    // (a block of consecutive rows' texts), not in it.
    std::optional<std::string> raw{};
};

// The most raw text kept per event.
constexpr std::size_t RAW_TEXT_LIMIT = 8192;
// `text` cut to RAW_TEXT_LIMIT bytes at a character boundary, saying how much was left out.
std::string bounded_raw_text(std::string text);
// The raw text stored for an audit_events row, or none (a row stored before raw texts were
// kept, or one whose source gave none).
std::optional<std::string> raw_text_of(const std::string& db_path, long long event_row);

// One row of system_health, exactly as stored.
struct HealthRow {
    std::optional<std::string> check_name;
    std::optional<std::string> status;
    std::optional<std::string> details;
    std::optional<std::string> last_checked;
};

class EventBatch;

// Consecutive events ready to be stored: their raw texts already packed as one block, worked
// out before the batch so the write lock covers the rows alone.
struct PreparedEvents {
    std::vector<EventRecord> records;      // without their raw texts, which are in the block
    std::optional<std::string> raw_block;  // none where none of them has a raw text
    // Per record, the digest of its raw text that its link takes (event_chain.h).
    std::vector<std::optional<RawTextDigest>> raw_digests;
};

// Gathers events as they come into prepared blocks, packing each block once it is full.
class EventPreparer {
  public:
    void add(EventRecord&& record);
    // The events held.
    std::size_t size() const { return size_; }
    // Every event held, the open block packed too; none are held afterwards.
    std::vector<PreparedEvents> take();

  private:
    void seal();
    std::vector<PreparedEvents> blocks_;
    PreparedEvents open_;
    RawTextBlock texts_;
    std::size_t size_ = 0;
};

// One health row to write: name, status word, details text.
struct HealthUpdate {
    std::string check_name;
    std::string status;
    std::string details;
    bool operator==(const HealthUpdate&) const = default;
};

// One state key to write with the health rows.
struct StateUpdate {
    std::string key;
    std::string value;
    bool operator==(const StateUpdate&) const = default;
};

// The console's own state: a file in a directory beside the event store that members of
// auditors may write, while the event store and its directory are root's alone.
inline constexpr const char* CONSOLE_DIR_NAME = "Console";
inline constexpr const char* CONSOLE_DB_NAME = "velk_console.db";
// The console's file for the event store at `db_path`: "Console/velk_console.db" beside it.
std::string console_state_path(const std::string& db_path);

// The store on one database file and the console's file beside it (console_state_path). Every
// operation opens its own connection with a 5-second busy timeout, commits and closes;
// failures raise StoreError. The state operations take the console's keys (is_console_key)
// to the console's file and every other key to the event store; a request flag reads
// "false" once the collector has recorded it served in the event store.
class Store {
  public:
    explicit Store(std::string db_path, const Clock& clock = system_clock());

    const std::string& path() const { return db_path_; }
    const std::string& console_path() const { return console_path_; }

    // The event store's tables; the console's file is left alone.
    void init_db() const;
    // Makes the console's file and its table where they are missing.
    void init_console_state() const;
    // The console's keys that a store of the earlier layout keeps in the event store: copied
    // into the console's file where it lacks them, then deleted from the event store (a stop in
    // between loses nothing: the next call copies nothing and deletes them). Returns how many
    // were moved.
    std::size_t take_over_console_state() const;
    void log_event(const EventRecord& record) const;
    std::optional<std::string> get_state(const std::string& key) const;
    void set_state(const std::string& key, const std::string& value) const;
    // Writes `value` only while the key still holds `expected`; true when it wrote.
    bool set_state_if(const std::string& key, const std::string& expected,
                      const std::string& value) const;
    std::vector<HealthRow> get_health_checks() const;
    void update_health_check(const std::string& name, const std::string& status,
                             const std::string& details) const;

    // Opens one transaction for the events of an ingestion pass (see EventBatch).
    EventBatch begin_batch() const;

    // Health rows (all with the time of the call) and state keys written in one transaction:
    // a check run costs one commit, and a reader never sees it half-written.
    void update_health_checks(const std::vector<HealthUpdate>& rows,
                              const std::vector<StateUpdate>& states = {}) const;

  private:
    std::string db_path_;
    std::string console_path_;
    const Clock* clock_;
    // The serial of each request flag as this store last read it: the reset marks only that
    // request served, so one the console writes meanwhile waits for the next pass.
    struct RequestReads;
    std::shared_ptr<RequestReads> request_reads_;
};

// Events of one ingestion pass, written in one transaction together with the pass's
// bookmark: commit() makes all of it visible at once; destroyed uncommitted, it leaves nothing.
class EventBatch {
  public:
    EventBatch(EventBatch&&) noexcept;
    EventBatch& operator=(EventBatch&&) noexcept;
    ~EventBatch();

    void add(const EventRecord& record);
    // The same for events prepared beforehand: the rows stored are the same.
    void add_prepared(const PreparedEvents& events);
    // Stores the bookmark key and commits; the batch is finished afterwards.
    void commit(const std::string& state_key, const std::string& state_value);
    std::size_t size() const { return count_; }
    // Stores a state key with the batch's events, for a commit() that writes several keys.
    void put_state(const std::string& state_key, const std::string& state_value);
    // Commits the events and the keys put so far; the batch is finished afterwards.
    void commit();

  private:
    friend class Store;
    explicit EventBatch(const std::string& db_path);
    struct Impl;
    // Stores the row and returns its id.
    std::int64_t add_row(const EventRecord& record, const std::optional<RawTextDigest>& raw);
    void add_raw_block(std::int64_t first_row, std::size_t rows, const std::string& block);
    // Stores the texts gathered by add() so far.
    void store_texts();
    std::unique_ptr<Impl> impl_;
    std::size_t count_ = 0;
};

// Opens a connection under the store's discipline, for the console's own read queries.
std::unique_ptr<SQLite::Database> open_database(const std::string& db_path);
// The same for a connection that only one thread uses at a time (a worker's): the engine does not
// lock around each of its calls.
std::unique_ptr<SQLite::Database> open_database_one_thread(const std::string& db_path);

// Turns the engine failure being handled (inside a catch block) into StoreError.
[[noreturn]] void rethrow_store_error();

// The start-up initialisation: init_db once; a failure is swallowed and returned as the
// debug message "DB Init on import failed (likely permissions): {error}", which the program
// logs once its own log is set up.
std::optional<std::string> init_db_on_start(const Store& store);

}  // namespace velk
