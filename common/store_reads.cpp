// SPDX-License-Identifier: Apache-2.0
#include "store_reads.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <array>
#include <mutex>
#include <stdexcept>

#include "event_ids.h"
#include "platform/files.h"
#include "velk_db.h"

namespace velk {

namespace {

// The text of one read: its columns (the id last), its events within the bounds, its order.
std::string scope_sql(const EventRead& read) {
    // The query is built only from fixed fragments and event id constants chosen by the enums; the
    // time bounds are bound as parameters. For example, Brief, All, NewestFirst gives "SELECT
    // timestamp, details, id FROM audit_events WHERE timestamp BETWEEN ? AND ? ORDER BY timestamp
    // DESC".
    std::string sql = "SELECT ";
    switch (read.columns) {
        case EventColumns::Brief:
            sql += "timestamp, details";
            break;
        case EventColumns::Story:
            sql += "timestamp, event_id, category, details";
            break;
        case EventColumns::Full:
            sql += "timestamp, event_id, category, source, details";
            break;
    }
    // The id is always last, so its index equals the number of chosen columns: 2 for Brief, 4 for
    // Story, 5 for Full. step_scope_events reads it at those indexes.
    sql += ", id FROM audit_events WHERE ";
    switch (read.set) {
        case EventSet::All:
            break;
        // Each set filter ends with " AND " so that it joins the time condition. All adds nothing,
        // leaving the WHERE clause to the bounds alone.
        case EventSet::Printing:
            sql += std::string("event_id = '") + event_ids::PRINT_JOB + "' AND ";
            break;
        case EventSet::Media:
            sql += std::string("event_id IN ('") + event_ids::DEVICE_CONNECTED + "', '" +
                   event_ids::DEVICE_DISCONNECTED + "', '" + event_ids::EXTERNAL_DEVICE + "') AND ";
            break;
    }
    // BETWEEN includes both bounds.
    sql += "timestamp BETWEEN ? AND ? ORDER BY ";
    switch (read.order) {
        case EventOrder::NewestFirst:
            sql += "timestamp DESC";
            break;
        case EventOrder::Stored:
            sql += "id ASC";
            break;
        // Timeline breaks ties between equal timestamps by id, so events of one instant come in
        // stored order. NewestFirst sets no tie-break.
        case EventOrder::Timeline:
            sql += "timestamp ASC, id ASC";
            break;
    }
    return sql;
}

// A column's text in place, valid until the statement steps on.
std::optional<std::string_view> column_view(sqlite3_stmt* st, int col) {
    // The text is fetched before sqlite3_column_bytes so that the byte count is that of the text
    // form.
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
    if (!p) return std::nullopt;  // NULL (or out of memory, which the step reports)
    return std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(st, col)));
}

// Steps the engine's own statement: each text is read in place, with no column objects.
std::size_t step_scope_events(SQLite::Database& db, const QueryBounds& bounds,
                              const EventRead& read, const StoredEventSink& sink) {
    sqlite3* handle = db.getHandle();
    const std::string sql = scope_sql(read);
    sqlite3_stmt* raw = nullptr;
    if (const int rc = sqlite3_prepare_v2(handle, sql.c_str(), -1, &raw, nullptr); rc != SQLITE_OK)
        throw SQLite::Exception(handle, rc);
    // The statement is finalized on every exit, including an exception thrown by the sink.
    const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(raw, sqlite3_finalize);
    // SQLITE_TRANSIENT makes SQLite copy the bound text, so the bounds need not outlive the
    // binding.
    const auto bind = [&](int at, const std::string& text) {
        if (const int rc = sqlite3_bind_text(raw, at, text.data(), static_cast<int>(text.size()),
                                             SQLITE_TRANSIENT);
            rc != SQLITE_OK)
            throw SQLite::Exception(handle, rc);
    };
    bind(1, bounds.lower);
    bind(2, bounds.upper);
    std::size_t n = 0;
    for (;;) {
        const int rc = sqlite3_step(raw);
        if (rc == SQLITE_DONE) break;
        // Any step result other than a row or done throws. Rows already passed to the sink stay
        // delivered.
        if (rc != SQLITE_ROW) throw SQLite::Exception(handle, rc);
        // A fresh view is made per row. Its texts point into the current row and become invalid at
        // the next step, so the sink must copy whatever it keeps.
        StoredEventView e;
        switch (read.columns) {
            case EventColumns::Brief:
                e.timestamp = column_view(raw, 0);
                e.details = column_view(raw, 1);
                e.row = sqlite3_column_int64(raw, 2);
                break;
            case EventColumns::Story:
                e.timestamp = column_view(raw, 0);
                e.event_id = column_view(raw, 1);
                e.category = column_view(raw, 2);
                e.details = column_view(raw, 3);
                e.row = sqlite3_column_int64(raw, 4);
                break;
            case EventColumns::Full:
                e.timestamp = column_view(raw, 0);
                e.event_id = column_view(raw, 1);
                e.category = column_view(raw, 2);
                e.source = column_view(raw, 3);
                e.details = column_view(raw, 4);
                e.row = sqlite3_column_int64(raw, 5);
                break;
        }
        ++n;
        sink(e);
    }
    sqlite3_reset(raw);
    return n;
}

// Which file a path names now; absent when that cannot be told.
std::optional<std::pair<std::uint64_t, std::uint64_t>> file_identity(const std::string& path) {
    // Compared before and after a read, this shows whether the path came to name another file in
    // between.
    const auto id = followed_file_identity(path);
    if (!id) return std::nullopt;
    return std::make_pair(id->device, id->inode);
}

std::int64_t data_version(SQLite::Database& db) {
    SQLite::Statement st(db, "PRAGMA data_version");
    if (!st.executeStep()) throw std::runtime_error("no data version");
    return st.getColumn(0).getInt64();
}

}  // namespace

std::size_t read_scope_events(SQLite::Database& db, const QueryBounds& bounds,
                              const EventRead& read, const StoredEventSink& sink) {
    // Every exception, from preparing the statement to the sink's own, is handed to
    // rethrow_store_error.
    try {
        return step_scope_events(db, bounds, read, sink);
    } catch (...) {
        rethrow_store_error();
    }
}

struct StoreSnapshot::State {
    std::string path;
    std::pair<std::uint64_t, std::uint64_t> identity;
    std::unique_ptr<SQLite::Database> db;
    std::int64_t version = 0;
    std::mutex mutex;  // the connection is used by one thread at a time
};

StoreSnapshot::StoreSnapshot(std::unique_ptr<State> state) : state_(std::move(state)) {}

StoreSnapshot::~StoreSnapshot() = default;

// A snapshot is unchanged while the path names the same file and no other connection has committed
// since the read. Any exception counts as a change.
bool StoreSnapshot::unchanged() const {
    try {
        // The lock keeps threads that ask at the same time from using the one connection together.
        std::lock_guard lock(state_->mutex);
        return file_identity(state_->path) == state_->identity &&
               data_version(*state_->db) == state_->version;
    } catch (const std::exception&) {
        return false;
    }
}

std::size_t read_scope_events_kept(const std::string& db_path, const QueryBounds& bounds,
                                   const EventRead& read, const StoredEventSink& sink,
                                   std::shared_ptr<StoreSnapshot>* snapshot) {
    // Cleared first, so that after a throw or a replaced file the caller holds no snapshot rather
    // than an old one.
    if (snapshot) snapshot->reset();
    try {
        auto state = std::make_unique<StoreSnapshot::State>();
        state->path = db_path;
        // Identities are taken before opening and after reading. The connection is kept only when
        // both are known and equal.
        const auto before = file_identity(db_path);
        state->db = open_database_one_thread(db_path);
        // One read transaction: the version read after the rows is the one the rows came from.
        state->db->exec("BEGIN");
        const std::size_t n = step_scope_events(*state->db, bounds, read, sink);
        state->version = data_version(*state->db);
        state->db->exec("COMMIT");
        const auto after = file_identity(db_path);
        // When the file was replaced during the read, or cannot be identified, no snapshot is
        // kept; the rows still count in the returned n.
        if (snapshot && before && before == after) {
            state->identity = *before;
            snapshot->reset(new StoreSnapshot(std::move(state)));
        }
        return n;
    } catch (...) {
        rethrow_store_error();
    }
}

std::size_t read_events_after_id(const std::string& db_path, std::int64_t after_id,
                                 std::size_t limit,
                                 const std::function<void(const ChainedEventView&)>& sink) {
    try {
        // Opens a new connection per call. The statement yields at most limit rows with ids above
        // after_id, ascending, so passing the last id seen pages through the table.
        auto db = open_database(db_path);
        SQLite::Statement st(*db,
                             "SELECT id, event_id, timestamp, source, category, details, hash FROM "
                             "audit_events WHERE id > ? ORDER BY id LIMIT ?");
        st.bind(1, static_cast<int64_t>(after_id));
        st.bind(2, static_cast<int64_t>(limit));
        // Columns are read as blobs, so text and blob values both come back as their bytes. NULL
        // becomes none, and an empty value becomes an empty view rather than one built on a
        // pointer that may be null.
        auto text = [&](int i) -> std::optional<std::string_view> {
            const auto c = st.getColumn(i);
            if (c.isNull()) return std::nullopt;
            const auto* p = static_cast<const char*>(c.getBlob());
            const auto size = static_cast<std::size_t>(c.getBytes());
            return size ? std::string_view(p, size) : std::string_view();
        };
        std::size_t n = 0;
        while (st.executeStep()) {
            // The views are valid only during the sink call, since the next step replaces the row.
            sink(
                {st.getColumn(0).getInt64(), text(1), text(2), text(3), text(4), text(5), text(6)});
            ++n;
        }
        return n;
    } catch (...) {
        rethrow_store_error();
    }
}

std::int64_t highest_event_id(const std::string& db_path) {
    try {
        auto db = open_database(db_path);
        SQLite::Statement st(*db, "SELECT max(id) FROM audit_events");
        // max(id) over an empty table is a single NULL row, which is reported as 0.
        if (st.executeStep() && !st.getColumn(0).isNull()) return st.getColumn(0).getInt64();
        return 0;
    } catch (...) {
        rethrow_store_error();
    }
}

}  // namespace velk
