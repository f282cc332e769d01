// SPDX-License-Identifier: Apache-2.0
#include "velk_db.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "event_chain.h"
#include "raw_text.h"
#include "state_keys.h"

namespace velk {

namespace {

constexpr int BUSY_TIMEOUT_MS = 5000;

// Waits out another connection's lock by trying again every millisecond, for up to the busy
// timeout. The engine's own wait tries ever more rarely (every 100 ms after the first quarter
// second), so it could miss the short gaps the collector leaves between the chunks it commits
// one after another, and wait out a whole first pass.
int busy_wait(void*, int count) {
    thread_local std::chrono::steady_clock::time_point since;
    const auto now = std::chrono::steady_clock::now();
    if (count == 0) since = now;
    if (now - since >= std::chrono::milliseconds(BUSY_TIMEOUT_MS)) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 1;
}

template <class... Args>
std::unique_ptr<SQLite::Database> open_with_busy_wait(Args&&... args) {
    auto db = std::make_unique<SQLite::Database>(std::forward<Args>(args)...);
    sqlite3_busy_handler(db->getHandle(), busy_wait, nullptr);
    return db;
}

// The source's texts of the events, a block per run of consecutive audit_events rows (first to
// last, raw_text.h), written in the events' own transaction. Rows stored before it existed have
// none, or their text alone in audit_event_raw (event_row, raw), the form written before blocks.
constexpr const char* RAW_BLOCK_SCHEMA =
    "CREATE TABLE IF NOT EXISTS audit_event_raw_block (first_row INTEGER PRIMARY KEY, "
    "last_row INTEGER NOT NULL, raw BLOB NOT NULL)";
constexpr const char* INSERT_RAW_BLOCK =
    "INSERT INTO audit_event_raw_block (first_row, last_row, raw) VALUES (?, ?, ?)";

const char* const SCHEMA[] = {
    "CREATE TABLE IF NOT EXISTS audit_events (id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "event_id TEXT, timestamp DATETIME, source TEXT, category TEXT, details TEXT, hash TEXT)",
    "CREATE TABLE IF NOT EXISTS file_integrity (path TEXT PRIMARY KEY, hash TEXT, "
    "last_checked DATETIME)",
    "CREATE TABLE IF NOT EXISTS service_state (key TEXT PRIMARY KEY, value TEXT)",
    "CREATE TABLE IF NOT EXISTS system_health (check_name TEXT PRIMARY KEY, status TEXT, "
    "details TEXT, last_checked DATETIME)",
    // Every console view selects by a timestamp range; readers may ignore it.
    "CREATE INDEX IF NOT EXISTS idx_audit_events_timestamp ON audit_events(timestamp)",
    RAW_BLOCK_SCHEMA,
};

// The id and hash are the chain's (event_chain.h): the record's own hash is never stored.
constexpr const char* INSERT_EVENT =
    "INSERT INTO audit_events (id, event_id, timestamp, source, category, details, hash) "
    "VALUES (?, ?, ?, ?, ?, ?, ?)";

// Stored events are only ever added: the collector never changes or removes one.
void create_event_triggers(SQLite::Database& db) {
    for (const auto& [name, sql] :
         {std::pair{EVENT_NO_UPDATE_TRIGGER, EVENT_NO_UPDATE_TRIGGER_SQL},
          std::pair{EVENT_NO_DELETE_TRIGGER, EVENT_NO_DELETE_TRIGGER_SQL}}) {
        SQLite::Statement st(db, "SELECT 1 FROM sqlite_master WHERE type = 'trigger' AND name = ?");
        st.bind(1, name);
        if (!st.executeStep()) db.exec(sql);
    }
}

// New rows always link their raw text (event_chain_raw_start is set at the tail's reading).
ChainedFields chained_fields(std::int64_t id, const EventRecord& r,
                             const std::optional<RawTextDigest>& raw) {
    const auto view = [](const std::optional<std::string>& v) -> std::optional<std::string_view> {
        if (!v) return std::nullopt;
        return std::string_view(*v);
    };
    return {id,
            view(r.event_id),
            view(r.timestamp),
            view(r.source),
            view(r.category),
            view(r.details),
            true,
            raw};
}

std::optional<RawTextDigest> digest_of(const std::optional<std::string>& raw) {
    if (!raw) return std::nullopt;
    return raw_text_digest(*raw);
}

// Resets a statement bound in place and clears its bindings, whether it ran or failed.
struct ClearBindings {
    SQLite::Statement& st;
    ~ClearBindings() {
        st.tryReset();
        st.clearBindings();
    }
};

constexpr const char* UPSERT_STATE =
    "INSERT OR REPLACE INTO service_state (key, value) VALUES (?, ?)";

// The console's file: its keys with a serial that grows with every write, so the collector can
// tell a request written again from the one it served. The serial is at least the time of the
// write in microseconds: a file made anew never repeats a serial served before.
constexpr const char* CONSOLE_SCHEMA =
    "CREATE TABLE IF NOT EXISTS console_state (key TEXT PRIMARY KEY, value TEXT, "
    "serial INTEGER NOT NULL)";
constexpr const char* UPSERT_CONSOLE_STATE =
    "INSERT INTO console_state (key, value, serial) VALUES (?1, ?2, ?3) ON CONFLICT(key) DO "
    "UPDATE SET value = excluded.value, serial = MAX(serial + 1, excluded.serial)";

std::int64_t serial_now() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

// Damaged or foreign files are the only failures the console must not take for a
// permissions problem; everything else the engine reports is operational.
StoreError::Kind kind_of(int code) {
    switch (code & 0xff) {
        case SQLITE_ERROR:  // includes "no such table"
        case SQLITE_PERM:
        case SQLITE_ABORT:
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
        case SQLITE_READONLY:
        case SQLITE_INTERRUPT:
        case SQLITE_IOERR:
        case SQLITE_FULL:
        case SQLITE_CANTOPEN:
        case SQLITE_PROTOCOL:
        case SQLITE_EMPTY:
        case SQLITE_SCHEMA:
            return StoreError::Kind::Operational;
        default:
            return StoreError::Kind::Other;
    }
}

void bind_opt(SQLite::Statement& st, int index, const std::optional<std::string>& v) {
    if (v)
        st.bind(index, *v);
    else
        st.bind(index);  // NULL
}

template <class Fn>
auto guarded(Fn&& fn) -> decltype(fn()) {
    try {
        return fn();
    } catch (...) {
        rethrow_store_error();
    }
}

// Members of auditors write in the console's directory: the file is never opened through a
// link they put in its place.
std::unique_ptr<SQLite::Database> open_console_for_writing(const std::string& path) {
    const auto dir = std::filesystem::path(path).parent_path();
    if (!dir.empty()) {
        // Only beside an event store's directory that is there: a store gone is an error.
        std::error_code ec;
        std::filesystem::create_directory(dir, ec);  // a failure shows at opening
    }
    auto db = open_with_busy_wait(
        path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLITE_OPEN_NOFOLLOW, BUSY_TIMEOUT_MS);
    db->exec(CONSOLE_SCHEMA);
    return db;
}

// Read-only: the collector reads the console's requests without ever writing where members
// write. None while the file or its table is not there yet.
std::unique_ptr<SQLite::Database> open_console_for_reading(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return nullptr;
    auto db =
        open_with_busy_wait(path, SQLite::OPEN_READONLY | SQLITE_OPEN_NOFOLLOW, BUSY_TIMEOUT_MS);
    if (!db->tableExists("console_state")) return nullptr;
    return db;
}

struct ConsoleValue {
    std::string value;
    std::int64_t serial;
};

std::optional<ConsoleValue> read_console_value(SQLite::Database& db, const std::string& key) {
    SQLite::Statement st(db, "SELECT value, serial FROM console_state WHERE key = ?");
    st.bind(1, key);
    if (!st.executeStep()) return std::nullopt;
    return ConsoleValue{st.getColumn(0).isNull() ? std::string() : st.getColumn(0).getString(),
                        st.getColumn(1).getInt64()};
}

std::optional<std::string> read_state(SQLite::Database& db, const std::string& key) {
    SQLite::Statement st(db, "SELECT value FROM service_state WHERE key = ?");
    st.bind(1, key);
    if (!st.executeStep()) return std::nullopt;
    // A NULL value reads as the empty text: every reader treats both as not set.
    return st.getColumn(0).isNull() ? std::string() : st.getColumn(0).getString();
}

void write_state(SQLite::Database& db, const std::string& key, const std::string& value) {
    SQLite::Statement st(db, UPSERT_STATE);
    st.bind(1, key);
    st.bind(2, value);
    st.exec();
}

// The collector's transactions hold the event store's keys only.
void require_event_store_key(const std::string& key) {
    if (is_console_key(key))
        throw std::logic_error("the console's key " + key + " is not written with the collector's");
}

}  // namespace

std::string console_state_path(const std::string& db_path) {
    return (std::filesystem::path(db_path).parent_path() / CONSOLE_DIR_NAME / CONSOLE_DB_NAME)
        .string();
}

void rethrow_store_error() {
    try {
        throw;
    } catch (const StoreError&) {
        throw;
    } catch (const SQLite::Exception& e) {
        const int code = e.getErrorCode();
        throw StoreError(kind_of(code), code & 0xff, e.what());
    }
}

std::unique_ptr<SQLite::Database> open_database(const std::string& db_path) {
    return guarded([&] {
        return open_with_busy_wait(db_path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE,
                                   BUSY_TIMEOUT_MS);
    });
}

std::unique_ptr<SQLite::Database> open_database_one_thread(const std::string& db_path) {
    return guarded([&] {
        return open_with_busy_wait(
            db_path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_NOMUTEX,
            BUSY_TIMEOUT_MS);
    });
}

struct Store::RequestReads {
    std::mutex mutex;
    std::map<std::string, std::int64_t> serials;
};

Store::Store(std::string db_path, const Clock& clock)
    : db_path_(std::move(db_path)),
      console_path_(console_state_path(db_path_)),
      clock_(&clock),
      request_reads_(std::make_shared<RequestReads>()) {}

void Store::init_console_state() const {
    guarded([&] { open_console_for_writing(console_path_); });
}

std::size_t Store::take_over_console_state() const {
    return guarded([&]() -> std::size_t {
        auto db = open_database(db_path_);
        if (!db->tableExists("service_state")) return 0;
        std::vector<std::pair<std::string, std::string>> found;
        for (const char* key : CONSOLE_KEYS)
            if (auto value = read_state(*db, key)) found.emplace_back(key, std::move(*value));
        if (found.empty()) return 0;
        {
            // First the copies: the console's own value, written since, is kept.
            auto console = open_console_for_writing(console_path_);
            SQLite::Transaction tx(*console);
            SQLite::Statement st(
                *console,
                "INSERT OR IGNORE INTO console_state (key, value, serial) VALUES (?, ?, ?)");
            for (const auto& [key, value] : found) {
                st.bind(1, key);
                st.bind(2, value);
                st.bind(3, static_cast<int64_t>(serial_now()));
                st.exec();
                st.reset();
            }
            tx.commit();
        }
        SQLite::Transaction tx(*db);
        SQLite::Statement st(*db, "DELETE FROM service_state WHERE key = ?");
        for (const auto& kv : found) {
            st.bind(1, kv.first);
            st.exec();
            st.reset();
        }
        tx.commit();
        return found.size();
    });
}

void Store::init_db() const {
    const auto dir = std::filesystem::path(db_path_).parent_path();
    if (!dir.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);  // a failure shows at opening
    }
    guarded([&] {
        auto db = open_database(db_path_);
        SQLite::Transaction tx(*db);
        for (const char* sql : SCHEMA) db->exec(sql);
        create_event_triggers(*db);
        tx.commit();
    });
}

void Store::log_event(const EventRecord& r) const {
    guarded([&] {
        auto db = open_database(db_path_);
        // Immediate: the tail read and the row written under one write lock.
        SQLite::Transaction tx(*db, SQLite::TransactionBehavior::IMMEDIATE);
        const auto tail = read_event_chain_tail(*db);
        SQLite::Statement st(*db, INSERT_EVENT);
        st.bind(1, static_cast<int64_t>(tail.next_id));
        bind_opt(st, 2, r.event_id);
        bind_opt(st, 3, r.timestamp);
        bind_opt(st, 4, r.source);
        bind_opt(st, 5, r.category);
        bind_opt(st, 6, r.details);
        st.bind(7,
                event_chain_hash(tail.previous, chained_fields(tail.next_id, r, digest_of(r.raw))));
        st.exec();
        if (r.raw) {
            RawTextBlock block;
            block.add(r.raw);
            const std::string packed = *block.take();
            db->exec(RAW_BLOCK_SCHEMA);
            SQLite::Statement raw(*db, INSERT_RAW_BLOCK);
            raw.bind(1, static_cast<int64_t>(tail.next_id));
            raw.bind(2, static_cast<int64_t>(tail.next_id));
            raw.bind(3, packed.data(), static_cast<int>(packed.size()));
            raw.exec();
        }
        tx.commit();
    });
}

std::string bounded_raw_text(std::string text) {
    if (text.size() <= RAW_TEXT_LIMIT) return text;
    std::size_t cut = RAW_TEXT_LIMIT;
    // Not inside a UTF-8 sequence.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    const std::size_t left = text.size() - cut;
    text.resize(cut);
    text += "\n[" + std::to_string(left) + " more bytes not kept]";
    return text;
}

std::optional<std::string> raw_text_of(const std::string& db_path, long long event_row) {
    return guarded([&]() -> std::optional<std::string> {
        auto db = open_database(db_path);
        if (db->tableExists("audit_event_raw_block")) {
            SQLite::Statement st(*db,
                                 "SELECT first_row, last_row, raw FROM audit_event_raw_block "
                                 "WHERE first_row <= ? ORDER BY first_row DESC LIMIT 1");
            st.bind(1, static_cast<int64_t>(event_row));
            if (st.executeStep() && event_row <= st.getColumn(1).getInt64()) {
                const auto col = st.getColumn(2);
                return raw_text_in_block(
                    std::string_view(static_cast<const char*>(col.getBlob()),
                                     static_cast<std::size_t>(col.getBytes())),
                    static_cast<std::size_t>(event_row - st.getColumn(0).getInt64()));
            }
        }
        if (!db->tableExists("audit_event_raw")) return std::nullopt;
        {
            // Rows linked with their raw texts have them in blocks only, as the chain read them.
            SQLite::Statement start(*db, "SELECT value FROM service_state WHERE key = ?");
            start.bind(1, EVENT_CHAIN_RAW_START_KEY);
            if (start.executeStep() && !start.getColumn(0).isNull() &&
                event_row >= start.getColumn(0).getInt64())
                return std::nullopt;
        }
        SQLite::Statement st(*db, "SELECT raw FROM audit_event_raw WHERE event_row = ?");
        st.bind(1, static_cast<int64_t>(event_row));
        if (!st.executeStep() || st.getColumn(0).isNull()) return std::nullopt;
        const auto col = st.getColumn(0);
        if (col.isBlob())
            return unpack_raw_text(
                std::string_view(static_cast<const char*>(col.getBlob()), col.getBytes()));
        return col.getString();
    });
}

std::optional<std::string> Store::get_state(const std::string& key) const {
    return guarded([&]() -> std::optional<std::string> {
        if (!is_console_key(key)) return read_state(*open_database(db_path_), key);
        const auto console = open_console_for_reading(console_path_);
        if (!console) return std::nullopt;
        auto current = read_console_value(*console, key);
        if (!current) return std::nullopt;
        if (is_request_flag(key)) {
            const std::lock_guard lock(request_reads_->mutex);
            request_reads_->serials[key] = current->serial;
        }
        if (is_request_flag(key) && read_state(*open_database(db_path_), served_key(key)) ==
                                        std::to_string(current->serial))
            return std::string("false");
        return std::move(current->value);
    });
}

void Store::set_state(const std::string& key, const std::string& value) const {
    guarded([&] {
        if (!is_console_key(key)) return write_state(*open_database(db_path_), key, value);
        auto console = open_console_for_writing(console_path_);
        SQLite::Statement st(*console, UPSERT_CONSOLE_STATE);
        st.bind(1, key);
        st.bind(2, value);
        st.bind(3, static_cast<int64_t>(serial_now()));
        st.exec();
    });
}

bool Store::set_state_if(const std::string& key, const std::string& expected,
                         const std::string& value) const {
    return guarded([&] {
        if (is_request_flag(key) && value == "false") {
            // The collector's reset: the request read is recorded served in the event store,
            // by its serial, so a request the console writes meanwhile stays pending.
            const auto console = open_console_for_reading(console_path_);
            if (!console) return false;
            const auto current = read_console_value(*console, key);
            if (!current) return false;
            {
                const std::lock_guard lock(request_reads_->mutex);
                const auto read = request_reads_->serials.find(key);
                // Written again since this store read it: that request is not served yet.
                if (read != request_reads_->serials.end() && read->second != current->serial)
                    return false;
            }
            const std::string serial = std::to_string(current->serial);
            auto db = open_database(db_path_);
            const bool served = read_state(*db, served_key(key)) == serial;
            if ((served ? std::string("false") : current->value) != expected) return false;
            write_state(*db, served_key(key), serial);
            return true;
        }
        if (is_console_key(key)) {
            auto console = open_console_for_writing(console_path_);
            SQLite::Statement st(*console,
                                 "UPDATE console_state SET value = ?, serial = MAX(serial + 1, ?) "
                                 "WHERE key = ? AND value = ?");
            st.bind(1, value);
            st.bind(2, static_cast<int64_t>(serial_now()));
            st.bind(3, key);
            st.bind(4, expected);
            return st.exec() > 0;
        }
        auto db = open_database(db_path_);
        SQLite::Statement st(*db, "UPDATE service_state SET value = ? WHERE key = ? AND value = ?");
        st.bind(1, value);
        st.bind(2, key);
        st.bind(3, expected);
        return st.exec() > 0;
    });
}

std::vector<HealthRow> Store::get_health_checks() const {
    return guarded([&] {
        auto db = open_database(db_path_);
        // BINARY collation: byte order of the text.
        SQLite::Statement st(*db,
                             "SELECT check_name, status, details, last_checked FROM system_health "
                             "ORDER BY check_name ASC");
        std::vector<HealthRow> rows;
        const auto col = [&](int i) -> std::optional<std::string> {
            const auto c = st.getColumn(i);
            if (c.isNull()) return std::nullopt;
            return c.getString();
        };
        while (st.executeStep()) rows.push_back({col(0), col(1), col(2), col(3)});
        return rows;
    });
}

void Store::update_health_check(const std::string& name, const std::string& status,
                                const std::string& details) const {
    const std::string when = format_datetime_us(local_now(*clock_));
    guarded([&] {
        auto db = open_database(db_path_);
        SQLite::Statement st(*db,
                             "INSERT OR REPLACE INTO system_health (check_name, status, details, "
                             "last_checked) VALUES (?, ?, ?, ?)");
        st.bind(1, name);
        st.bind(2, status);
        st.bind(3, details);
        st.bind(4, when);
        st.exec();
    });
}

struct EventBatch::Impl {
    std::unique_ptr<SQLite::Database> db;
    std::unique_ptr<SQLite::Transaction> tx;
    std::unique_ptr<SQLite::Statement> insert;
    // The chain's tail, read at the first row; then carried on in memory.
    std::optional<EventChainTail> tail;
    std::unique_ptr<EventHasher> hasher;
    std::string hash;                               // the row's hash, bound in place
    std::unique_ptr<SQLite::Statement> insert_raw;  // made at the first raw text
    // The texts of the rows add() stored since the last block, from row texts_first.
    RawTextBlock texts;
    std::int64_t texts_first = 0;
};

EventBatch::EventBatch(const std::string& db_path) : impl_(std::make_unique<Impl>()) {
    guarded([&] {
        // The batch's connection is its own and used by one thread at a time: SQLite's
        // per-connection locking is pure cost on the ingestion's busiest path.
        impl_->db = open_database_one_thread(db_path);
        // Immediate: no other writer between the chain's tail and the batch's rows.
        impl_->tx = std::make_unique<SQLite::Transaction>(*impl_->db,
                                                          SQLite::TransactionBehavior::IMMEDIATE);
        impl_->insert = std::make_unique<SQLite::Statement>(*impl_->db, INSERT_EVENT);
    });
}

EventBatch::EventBatch(EventBatch&&) noexcept = default;
EventBatch& EventBatch::operator=(EventBatch&&) noexcept = default;

EventBatch::~EventBatch() {
    if (!impl_) return;
    // Statement before transaction before connection; the transaction's destructor rolls back.
    impl_->insert_raw.reset();
    impl_->insert.reset();
    impl_->tx.reset();
    impl_->db.reset();
}

void EventPreparer::add(EventRecord&& record) {
    // Hashed here, on the reading thread, as the text is packed: the storing thread links the
    // digest.
    open_.raw_digests.push_back(digest_of(record.raw));
    texts_.add(record.raw);
    record.raw.reset();
    open_.records.push_back(std::move(record));
    ++size_;
    if (texts_.full()) seal();
}

void EventPreparer::seal() {
    if (open_.records.empty()) return;
    open_.raw_block = texts_.take();
    blocks_.push_back(std::move(open_));
    open_ = PreparedEvents();
}

std::vector<PreparedEvents> EventPreparer::take() {
    seal();
    size_ = 0;
    return std::exchange(blocks_, {});
}

void EventBatch::add(const EventRecord& r) {
    const std::int64_t row = add_row(r, digest_of(r.raw));
    if (impl_->texts.events() == 0) impl_->texts_first = row;
    impl_->texts.add(r.raw);
    if (impl_->texts.full()) store_texts();
}

void EventBatch::store_texts() {
    auto& texts = impl_->texts;
    const std::size_t rows = texts.events();
    if (const auto block = texts.take()) add_raw_block(impl_->texts_first, rows, *block);
}

void EventBatch::add_prepared(const PreparedEvents& events) {
    if (events.records.empty()) return;
    store_texts();  // the rows add() stored come first
    std::int64_t first = 0;
    for (std::size_t i = 0; i < events.records.size(); ++i) {
        const std::int64_t row =
            add_row(events.records[i],
                    i < events.raw_digests.size() ? events.raw_digests[i] : std::nullopt);
        if (first == 0) first = row;
    }
    if (events.raw_block) add_raw_block(first, events.records.size(), *events.raw_block);
}

void EventBatch::add_raw_block(std::int64_t first_row, std::size_t rows, const std::string& block) {
    if (!impl_ || !impl_->insert) throw std::logic_error("event batch already finished");
    guarded([&] {
        if (!impl_->insert_raw) {
            // A database made before raw texts were kept gets their table here.
            impl_->db->exec(RAW_BLOCK_SCHEMA);
            impl_->insert_raw = std::make_unique<SQLite::Statement>(*impl_->db, INSERT_RAW_BLOCK);
        }
        auto& st = *impl_->insert_raw;
        const ClearBindings unbind{st};
        st.bind(1, static_cast<int64_t>(first_row));
        st.bind(2, static_cast<int64_t>(first_row + static_cast<std::int64_t>(rows) - 1));
        st.bindNoCopy(3, block.data(), static_cast<int>(block.size()));
        st.exec();
    });
}

std::int64_t EventBatch::add_row(const EventRecord& r, const std::optional<RawTextDigest>& raw) {
    if (!impl_ || !impl_->insert) throw std::logic_error("event batch already finished");
    std::int64_t row = 0;
    guarded([&] {
        if (!impl_->tail) {
            impl_->tail = read_event_chain_tail(*impl_->db);
            impl_->hasher = std::make_unique<EventHasher>();
        }
        auto& tail = *impl_->tail;
        std::string& hash = impl_->hash;  // outlives the bindings, which are cleared below
        hash.resize(64);
        impl_->hasher->hash_into(tail.previous, chained_fields(tail.next_id, r, raw), hash.data());
        auto& st = *impl_->insert;
        // The row's texts are read in place (no copy per column); the bindings are cleared,
        // the row stored or not, before `r` can go away.
        const ClearBindings unbind{st};
        const auto bind = [&st](int index, const std::optional<std::string>& v) {
            if (v)
                st.bindNoCopy(index, *v);
            else
                st.bind(index);
        };
        st.bind(1, static_cast<int64_t>(tail.next_id));
        bind(2, r.event_id);
        bind(3, r.timestamp);
        bind(4, r.source);
        bind(5, r.category);
        bind(6, r.details);
        st.bindNoCopy(7, hash);
        st.exec();
        // Moved on only once the row is in: a failed add leaves the tail where it was.
        row = tail.next_id;
        tail.previous.assign(hash);
        ++tail.next_id;
    });
    ++count_;
    return row;
}

void EventBatch::commit(const std::string& state_key, const std::string& state_value) {
    require_event_store_key(state_key);
    if (!impl_ || !impl_->tx) throw std::logic_error("event batch already finished");
    store_texts();
    guarded([&] {
        impl_->insert_raw.reset();
        impl_->insert.reset();
        SQLite::Statement st(*impl_->db, UPSERT_STATE);
        st.bind(1, state_key);
        st.bind(2, state_value);
        st.exec();
        impl_->tx->commit();
    });
    impl_->tx.reset();
    impl_->db.reset();
}

void EventBatch::put_state(const std::string& state_key, const std::string& state_value) {
    require_event_store_key(state_key);
    if (!impl_ || !impl_->tx) throw std::logic_error("event batch already finished");
    guarded([&] {
        SQLite::Statement st(*impl_->db, UPSERT_STATE);
        st.bind(1, state_key);
        st.bind(2, state_value);
        st.exec();
    });
}

void EventBatch::commit() {
    if (!impl_ || !impl_->tx) throw std::logic_error("event batch already finished");
    store_texts();
    guarded([&] {
        impl_->insert_raw.reset();
        impl_->insert.reset();
        impl_->tx->commit();
    });
    impl_->tx.reset();
    impl_->db.reset();
}

EventBatch Store::begin_batch() const { return EventBatch(db_path_); }

std::optional<std::string> init_db_on_start(const Store& store) {
    try {
        store.init_db();
        return std::nullopt;
    } catch (const std::exception& e) {
        return std::string("DB Init on import failed (likely permissions): ") + e.what();
    }
}

void Store::update_health_checks(const std::vector<HealthUpdate>& rows,
                                 const std::vector<StateUpdate>& states) const {
    if (rows.empty() && states.empty()) return;
    for (const auto& s : states) require_event_store_key(s.key);
    const std::string when = format_datetime_us(local_now(*clock_));
    guarded([&] {
        auto db = open_database(db_path_);
        SQLite::Transaction tx(*db);
        SQLite::Statement health(*db,
                                 "INSERT OR REPLACE INTO system_health (check_name, status, "
                                 "details, last_checked) VALUES (?, ?, ?, ?)");
        for (const auto& r : rows) {
            health.bind(1, r.check_name);
            health.bind(2, r.status);
            health.bind(3, r.details);
            health.bind(4, when);
            health.exec();
            health.reset();
        }
        SQLite::Statement state(*db, UPSERT_STATE);
        for (const auto& s : states) {
            state.bind(1, s.key);
            state.bind(2, s.value);
            state.exec();
            state.reset();
        }
        tx.commit();
    });
}

}  // namespace velk
