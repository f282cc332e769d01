// SPDX-License-Identifier: Apache-2.0
#include "event_chain.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <memory>
#include <stdexcept>

#include "platform/sha256.h"
#include "raw_text.h"
#include "text.h"
#include "vault_chain.h"
#include "velk_db.h"

namespace velk {

// check_triggers compares the trigger's stored SQL with this exact text, so a trigger created from
// any other text, even one differing only in spacing, is reported missing.
const char* const EVENT_NO_UPDATE_TRIGGER_SQL =
    "CREATE TRIGGER audit_events_no_update BEFORE UPDATE ON audit_events "
    "BEGIN SELECT RAISE(ABORT, 'stored events cannot be changed'); END";
// Held to the same exact-text comparison as the UPDATE trigger in check_triggers.
const char* const EVENT_NO_DELETE_TRIGGER_SQL =
    "CREATE TRIGGER audit_events_no_delete BEFORE DELETE ON audit_events "
    "BEGIN SELECT RAISE(ABORT, 'stored events cannot be deleted'); END";

namespace {

constexpr int BUSY_TIMEOUT_MS = 5000;
// The number of rows hashed and held in memory before their updates run, which bounds the size of
// each chunk.
constexpr std::int64_t LINK_CHUNK = 10000;

// Lower-case hex only, the form hash_into writes; an upper-case or shorter value is not taken as a
// digest.
bool is_digest(std::string_view s) {
    return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// NULL becomes nullopt, which hash_into writes as "-", unlike an empty text, which it writes as
// "0:". The view points into the statement's current row.
std::optional<std::string_view> column_text(SQLite::Statement& st, int i) {
    const auto c = st.getColumn(i);
    if (c.isNull()) return std::nullopt;
    // The bytes as stored, whatever their length; getBlob gives the text form of any value.
    const char* p = static_cast<const char*>(c.getBlob());
    return std::string_view(p ? p : "", static_cast<std::size_t>(c.getBytes()));
}

// A row as read for the chain: fields in place (valid until the statement steps on).
ChainedFields fields_of(SQLite::Statement& st) {
    // Only the six stored columns are filled; walk_rows sets the raw-text link itself.
    ChainedFields f;
    f.id = st.getColumn(0).getInt64();
    f.event_id = column_text(st, 1);
    f.timestamp = column_text(st, 2);
    f.source = column_text(st, 3);
    f.category = column_text(st, 4);
    f.details = column_text(st, 5);
    return f;
}

// The last id the engine handed out for audit_events, which can exceed max(id) after rows at the
// end are removed; 0 when there is no such record.
std::int64_t sequence_of(SQLite::Database& db) {
    SQLite::Statement st(db, "SELECT seq FROM sqlite_sequence WHERE name = 'audit_events'");
    if (st.executeStep() && !st.getColumn(0).isNull()) return st.getColumn(0).getInt64();
    return 0;
}

std::int64_t max_id_of(SQLite::Database& db) {
    SQLite::Statement st(db, "SELECT max(id) FROM audit_events");
    if (st.executeStep() && !st.getColumn(0).isNull()) return st.getColumn(0).getInt64();
    return 0;
}

constexpr char HEX[] = "0123456789abcdef";

void hex_into(const unsigned char* bytes, std::size_t n, std::string& out) {
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(HEX[bytes[i] >> 4]);
        out.push_back(HEX[bytes[i] & 0x0f]);
    }
}

// The whole text must be a base-10 integer above zero: "", "0", "-3", "+5", "12a" and values that
// overflow int64 all give nullopt.
std::optional<std::int64_t> positive_number(std::string_view text) {
    std::int64_t n = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), n);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size() || n <= 0) return std::nullopt;
    return n;
}

std::optional<std::string> state_of(SQLite::Database& db, const char* key) {
    SQLite::Statement st(db, "SELECT value FROM service_state WHERE key = ?");
    st.bind(1, key);
    if (st.executeStep() && !st.getColumn(0).isNull()) return st.getColumn(0).getString();
    return std::nullopt;
}

// The first row linked with its raw text; none before the first write that set it.
std::optional<std::int64_t> raw_start_of(SQLite::Database& db) {
    const auto text = state_of(db, EVENT_CHAIN_RAW_START_KEY);
    if (!text) return std::nullopt;
    return positive_number(*text);
}

constexpr const char* SELECT_ROWS =
    "SELECT id, event_id, timestamp, source, category, details, hash FROM audit_events ";

}  // namespace

// Builds one message: the previous hash, then the id and each field as "length:bytes" or "-" when
// NULL, so no bytes can move from one field into the next. With id 7 and event_id "ab" it
// continues "1:72:ab". The message buffer is a member, reused from call to call. `out` must have
// room for 64 characters.
void EventHasher::hash_into(std::string_view previous, const ChainedFields& row, char* out) {
    std::string& m = message_;
    m.clear();
    m.append(previous);
    const auto number = [&m](std::uint64_t n) {
        char text[24];
        const auto r = std::to_chars(text, text + sizeof text, n);
        m.append(text, static_cast<std::size_t>(r.ptr - text));
    };
    const auto field = [&](const std::optional<std::string_view>& v) {
        if (!v) return m.push_back('-');
        number(v->size());
        m.push_back(':');
        m.append(*v);
    };
    char id[24];
    const auto r = std::to_chars(id, id + sizeof id, row.id);
    field(std::string_view(id, static_cast<std::size_t>(r.ptr - id)));
    field(row.event_id);
    field(row.timestamp);
    field(row.source);
    field(row.category);
    field(row.details);
    // Rows that do not link a raw text get nothing appended, so their hash does not depend on
    // whether a text is stored for them.
    if (row.links_raw) {
        if (row.raw) {
            m.append("64:");
            hex_into(row.raw->data(), row.raw->size(), m);
        } else {
            m.push_back('-');
        }
    }
    // The one-shot digest: the cheapest call the library has, on every stored event.
    unsigned char digest[SHA256_DIGEST_BYTES];
    sha256_digest(m.data(), m.size(), digest);
    for (std::size_t i = 0; i < SHA256_DIGEST_BYTES; ++i) {
        out[2 * i] = HEX[digest[i] >> 4];
        out[2 * i + 1] = HEX[digest[i] & 0x0f];
    }
}

RawTextDigest raw_text_digest(std::string_view text) {
    RawTextDigest d;
    sha256_digest(text.data(), text.size(), d.data());
    return d;
}

// Starts as 64 characters so that hash_into can write the hex digest in place.
std::string EventHasher::hash(std::string_view previous, const ChainedFields& row) {
    std::string out(64, '0');
    hash_into(previous, row, out.data());
    return out;
}

std::string event_chain_hash(std::string_view previous, const ChainedFields& row) {
    EventHasher h;
    return h.hash(previous, row);
}

// Chains a store in which no row has a hash yet, starting from EVENT_CHAIN_START in id order. It
// does nothing once any row has a hash or the raw start is set. The caller must hold a write
// transaction, so that the dropped trigger comes back before anyone else sees the table.
std::int64_t link_unchained_events(SQLite::Database& db) {
    {
        SQLite::Statement any(
            db, "SELECT 1 FROM audit_events WHERE hash IS NOT NULL AND hash <> '' LIMIT 1");
        // A single hashed row is enough: partial linking is never resumed.
        if (any.executeStep()) return 0;
    }
    // Rows were chained with their raw texts: hashes blanked since are breaks, never relinked.
    if (state_of(db, EVENT_CHAIN_RAW_START_KEY)) return 0;
    // The triggers refuse every UPDATE; they are lifted only inside this transaction.
    db.exec(std::string("DROP TRIGGER IF EXISTS ") + EVENT_NO_UPDATE_TRIGGER);
    EventHasher hasher;
    std::string previous = EVENT_CHAIN_START;
    std::int64_t after = 0, linked = 0;
    // Each chunk resumes after the last id of the one before it. The chunk is read in full and the
    // statement is reset before any update runs, so no update runs while the select is open on the
    // same table.
    SQLite::Statement select(db, std::string(SELECT_ROWS) + "WHERE id > ? ORDER BY id LIMIT ?");
    SQLite::Statement update(db, "UPDATE audit_events SET hash = ? WHERE id = ?");
    for (;;) {
        std::vector<std::pair<std::int64_t, std::string>> chunk;
        select.bind(1, static_cast<int64_t>(after));
        select.bind(2, static_cast<int64_t>(LINK_CHUNK));
        while (select.executeStep()) {
            const auto row = fields_of(select);
            previous = hasher.hash(previous, row);
            chunk.emplace_back(row.id, previous);
        }
        select.reset();
        if (chunk.empty()) break;
        for (const auto& [id, hash] : chunk) {
            update.bind(1, hash);
            update.bind(2, static_cast<int64_t>(id));
            update.exec();
            update.reset();
        }
        after = chunk.back().first;
        linked += static_cast<std::int64_t>(chunk.size());
    }
    // Recreated from the same text that check_triggers expects.
    db.exec(EVENT_NO_UPDATE_TRIGGER_SQL);
    if (linked > 0) {
        // Gaps below this id were there before the chain; above it they are deletions.
        SQLite::Statement st(db, "INSERT OR REPLACE INTO service_state (key, value) VALUES (?, ?)");
        st.bind(1, EVENT_CHAIN_START_KEY);
        // The chain starts one past the larger of the sequence and max(id). After rows 101 to 120
        // were removed, with max id 100 and sequence 120, it starts at 121, so those missing ids
        // are not reported as deletions.
        st.bind(2, std::to_string(std::max(sequence_of(db), max_id_of(db)) + 1));
        st.exec();
    }
    return linked;
}

// IMMEDIATE takes the write lock at the start, so no row is inserted between the check and the
// updates. If anything throws, the uncommitted transaction is rolled back, dropped trigger
// included, and the error goes through rethrow_store_error.
std::int64_t link_unchained_events(const std::string& db_path) {
    try {
        auto db = open_database(db_path);
        SQLite::Transaction tx(*db, SQLite::TransactionBehavior::IMMEDIATE);
        const auto linked = link_unchained_events(*db);
        tx.commit();
        return linked;
    } catch (...) {
        rethrow_store_error();
    }
}

// Gives the id and the predecessor hash for the next row to be written. It runs inside the
// caller's transaction and may write: the linking of an unchained store, and the raw start.
EventChainTail read_event_chain_tail(SQLite::Database& db) {
    EventChainTail tail;
    std::int64_t last_id = 0;
    std::optional<std::string> last_hash;
    {
        SQLite::Statement st(db, "SELECT id, hash FROM audit_events ORDER BY id DESC LIMIT 1");
        if (st.executeStep()) {
            last_id = st.getColumn(0).getInt64();
            // A NULL hash is read as empty, so both reach the linking check below. When the table
            // has no rows, last_hash stays nullopt.
            last_hash = st.getColumn(1).isNull() ? std::string() : st.getColumn(1).getString();
        }
    }
    // Linking returns 0 whenever some row already has a hash, so a last row whose hash was blanked
    // among hashed rows keeps "" as the predecessor.
    if (last_hash && last_hash->empty() && link_unchained_events(db) > 0) {
        SQLite::Statement st(db, "SELECT hash FROM audit_events WHERE id = ?");
        st.bind(1, static_cast<int64_t>(last_id));
        if (st.executeStep()) last_hash = st.getColumn(0).getString();
    }
    // The engine never reuses an id, not even one whose row is gone: neither does the chain.
    tail.next_id = std::max(sequence_of(db), last_id) + 1;
    // Every row from here on links its raw text; the rows before keep their links.
    if (!state_of(db, EVENT_CHAIN_RAW_START_KEY)) {
        // Written after the linking above, because link_unchained_events does nothing once this
        // key exists; writing it first would leave an unchained store unlinked for good.
        SQLite::Statement st(db, "INSERT OR REPLACE INTO service_state (key, value) VALUES (?, ?)");
        st.bind(1, EVENT_CHAIN_RAW_START_KEY);
        st.bind(2, std::to_string(tail.next_id));
        st.exec();
    }
    // A row's predecessor is the previous row's hash as stored, whatever it holds.
    if (last_hash) tail.previous = *last_hash;
    return tail;
}

// Reads the hash and the count inside one transaction, so both come from the same snapshot. The
// hash stays nullopt for an empty table and is "" when the last row has none.
EventChainHead read_event_chain_head(const std::string& db_path) {
    try {
        SQLite::Database db(db_path, SQLite::OPEN_READONLY, BUSY_TIMEOUT_MS);
        SQLite::Transaction tx(db);
        EventChainHead head;
        SQLite::Statement last(db, "SELECT hash FROM audit_events ORDER BY id DESC LIMIT 1");
        if (last.executeStep())
            head.hash = last.getColumn(0).isNull() ? std::string() : last.getColumn(0).getString();
        SQLite::Statement count(db, "SELECT count(*) FROM audit_events");
        if (count.executeStep()) head.events = count.getColumn(0).getInt64();
        tx.commit();
        return head;
    } catch (...) {
        rethrow_store_error();
    }
}

// {hash "ab…", 1} gives "ab… (1 event)"; no hash with 0 events gives "none (0 events)"; an empty
// hash gives "not linked (…)".
std::string event_chain_head_text(const EventChainHead& head) {
    const std::string n = std::to_string(head.events) + (head.events == 1 ? " event)" : " events)");
    if (!head.hash) return "none (" + n;
    return (head.hash->empty() ? std::string("not linked") : *head.hash) + " (" + n;
}

const char* event_break_word(EventBreak kind) {
    switch (kind) {
        case EventBreak::Changed:
            return "CHANGED";
        case EventBreak::Deleted:
            return "DELETED";
        case EventBreak::Inserted:
            return "INSERTED";
        case EventBreak::Unlinked:
            return "NOT LINKED";
    }
    return "?";
}

// An anchor holds once its hash is found in the chain and, when its event count was recorded, it
// sits at that same position.
bool EventAnchor::holds() const { return row && (!events || *events == position); }

bool EventChainVerification::ok() const {
    return !first_break && missing_triggers.empty() &&
           std::all_of(anchors.begin(), anchors.end(),
                       [](const EventAnchor& a) { return a.holds(); });
}

namespace {

// The raw texts of the rows in id order, a block unpacked at a time; a row's text is found as
// raw_text_of finds it (the block with the greatest first row at or before it).
// One stored block of raw texts, unpacked once for all its rows.
struct RawTextsBlock {
    // first and last are the block's row ids. Each block has either an unpacked block or an error,
    // so every row in an unreadable block reports the same error.
    std::int64_t first = 0, last = 0;
    std::optional<UnpackedRawBlock> block;
    std::optional<std::string> error;
};

// Reads forward only: blocks that are passed are dropped, so `of` must be asked for rows in
// increasing order. The query starts at the block with the greatest first_row at or before
// from_row, or at every block when none is at or before it.
class RawTexts {
  public:
    // The text of each row from `from_row` on, in increasing row order.
    RawTexts(SQLite::Database& db, std::int64_t from_row) {
        // Without the table, st_ stays null and next_ false, so `of` returns no text and no error
        // for every row.
        if (!db.tableExists("audit_event_raw_block")) return;
        st_ = std::make_unique<SQLite::Statement>(
            db,
            "SELECT first_row, last_row, raw FROM audit_event_raw_block WHERE first_row >= "
            "(SELECT coalesce(max(first_row), 0) FROM audit_event_raw_block WHERE first_row <= "
            "?) ORDER BY first_row");
        st_->bind(1, static_cast<int64_t>(from_row));
        step();
    }

    struct Text {
        std::optional<std::string_view> text;
        std::optional<std::string> error;  // the block cannot be read
    };
    Text of(std::int64_t row) {
        // Unpacks each block whose first row is at or before `row`, keeping the last one as
        // current_. Each block is unpacked once, however many rows it serves.
        while (next_ && st_->getColumn(0).getInt64() <= row) {
            current_.emplace();
            current_->first = st_->getColumn(0).getInt64();
            current_->last = st_->getColumn(1).getInt64();
            const auto blob = st_->getColumn(2);
            try {
                current_->block.emplace(
                    std::string_view(static_cast<const char*>(blob.getBlob()),
                                     static_cast<std::size_t>(blob.getBytes())));
            } catch (const std::exception& e) {
                current_->error = e.what();
            }
            step();
        }
        // A row after the current block's last, or before any block, has no text and no error;
        // walk_rows then hashes it with "-" where the raw digest would be.
        if (!current_ || current_->last < row) return {};
        if (current_->error) return {std::nullopt, current_->error};
        // Block 100 to 199 and row 105 give index 5.
        const auto index = static_cast<std::size_t>(row - current_->first);
        if (index >= current_->block->events())
            return {std::nullopt, "raw text block holds no such event"};
        try {
            return {current_->block->text(index), std::nullopt};
        } catch (const std::exception& e) {
            return {std::nullopt, e.what()};
        }
    }

  private:
    void step() { next_ = st_->executeStep(); }
    std::unique_ptr<SQLite::Statement> st_;
    bool next_ = false;
    std::optional<RawTextsBlock> current_;
};

// Each of the two triggers must exist on audit_events with exactly its SQL text; otherwise its
// name is added to missing_triggers.
void check_triggers(SQLite::Database& db, EventChainVerification& v) {
    for (const auto& [name, sql] :
         {std::pair{EVENT_NO_UPDATE_TRIGGER, EVENT_NO_UPDATE_TRIGGER_SQL},
          std::pair{EVENT_NO_DELETE_TRIGGER, EVENT_NO_DELETE_TRIGGER_SQL}}) {
        SQLite::Statement st(db,
                             "SELECT sql FROM sqlite_master WHERE type = 'trigger' AND "
                             "name = ? AND tbl_name = 'audit_events'");
        st.bind(1, name);
        if (!st.executeStep() || st.getColumn(0).getString() != sql)
            v.missing_triggers.push_back(name);
    }
}

// The expected head is trimmed and lowered, matching the lower-case hex hash_into writes. Each
// vault link that records an events head becomes an anchor, numbered from 1 and carrying its event
// count.
void read_anchors(SQLite::Database& db, const std::optional<std::string>& expected_head,
                  EventChainVerification& v) {
    if (expected_head) v.anchors.push_back({"Expected head", lower(trim(*expected_head))});
    const auto text = state_of(db, VAULT_CHAIN_KEY);
    if (!text) return;
    try {
        const auto chain = parse_vault_chain(*text);
        for (std::size_t i = 0; i < chain.size(); ++i)
            if (chain[i].events_head)
                v.anchors.push_back(
                    {"Vault link " + std::to_string(i + 1) + " (" + chain[i].file + ")",
                     *chain[i].events_head, chain[i].events});
    } catch (const VaultChainError&) {
        // --verify-vault tells what is wrong with the vault chain itself.
    }
}

// Every break is counted, but only the first EVENT_BREAKS_LISTED are kept. Unlinked adds to
// break_count alone.
void add_break(EventChainVerification& v, EventChainBreak b) {
    ++v.break_count;
    switch (b.kind) {
        case EventBreak::Changed:
            ++v.changed;
            break;
        case EventBreak::Deleted:
            ++v.deleted;
            v.missing_rows += b.missing;
            break;
        case EventBreak::Inserted:
            ++v.inserted;
            break;
        case EventBreak::Unlinked:
            break;
    }
    if (v.breaks.size() < EVENT_BREAKS_LISTED) v.breaks.push_back(std::move(b));
}

// Walks the rows after `from` (every row when none) and records every break.
void walk_rows(SQLite::Database& db, const std::optional<EventChainMark>& from,
               EventChainVerification& v) {
    // Missing or invalid, the start is 1, and every gap in the ids counts as a deletion.
    std::int64_t chain_start = 1;
    if (const auto text = state_of(db, EVENT_CHAIN_START_KEY))
        chain_start = positive_number(*text).value_or(1);
    // Unset, no row reaches the raw start, so none links a raw text.
    const std::int64_t raw_start =
        raw_start_of(db).value_or(std::numeric_limits<std::int64_t>::max());
    const std::int64_t sequence = sequence_of(db);
    // The ids missing between two rows, when some of them were given out by the chain.
    const auto missing =
        [&](std::int64_t from_id,
            std::int64_t to) -> std::optional<std::pair<std::string, std::int64_t>> {
        // Gives nullopt for an empty range or one wholly below chain_start, and otherwise clamps
        // the range's start. With chain_start 50 and the ids 45 to 52 missing, it gives "rows 50
        // to 52" and 3.
        if (to < from_id || to < chain_start) return std::nullopt;
        from_id = std::max(from_id, chain_start);
        return std::pair{from_id == to
                             ? "row " + std::to_string(from_id)
                             : "rows " + std::to_string(from_id) + " to " + std::to_string(to),
                         to - from_id + 1};
    };

    EventHasher hasher;
    SQLite::Statement rows(db, std::string(SELECT_ROWS) + "WHERE id > ? ORDER BY id");
    rows.bind(1, static_cast<int64_t>(from ? from->row : 0));
    // Texts are needed from whichever is later: the first row walked or the raw start.
    RawTexts raw(db, std::max<std::int64_t>(from ? from->row + 1 : 1, raw_start));

    // The hash the next row follows: the row before it as stored; and the last row that the
    // chain holds to be the collector's, which a row after inserted ones follows.
    std::string previous = from ? from->hash : EVENT_CHAIN_START;
    std::string last_good = previous;
    std::int64_t previous_id = from ? from->row : 0;
    v.events = from ? from->events : 0;
    // When resuming from a mark, the mark's row had a hash, so rows without one after it are never
    // taken as an unlinked store.
    bool any_hash = from.has_value();
    // The id of the first row without a hash while no row before it had one. Once it is set, later
    // rows are no longer checked.
    std::int64_t unlinked_from = 0;
    // The row before had no hash: whether it was put in or had its hash taken away, the row
    // after it is taken as it is.
    bool lost_previous = false;
    // Breaks waiting for the rows after them, which tell a changed row from an inserted one.
    struct Pending {
        EventChainBreak brk;
        bool decided = false;
    };
    std::vector<Pending> pending;
    // Records every pending break in order. Undecided ones take `kind` when given; with nullopt
    // they stay Changed. Decided ones keep their kind.
    const auto settle = [&](std::optional<EventBreak> kind) {
        for (auto& p : pending) {
            if (!p.decided && kind) {
                p.brk.kind = *kind;
                if (*kind == EventBreak::Inserted)
                    p.brk.reason =
                        "the row after it follows from the row before it: it was not "
                        "chained";
            }
            add_break(v, std::move(p.brk));
        }
        pending.clear();
    };

    while (rows.executeStep()) {
        auto row = fields_of(rows);
        // Column 6 is the stored hash; NULL reads as empty.
        const auto stored_col = rows.getColumn(6);
        const std::string stored = stored_col.isNull() ? std::string() : stored_col.getString();
        ++v.events;
        ++v.rows_read;
        // Each anchor matches the first row whose stored hash equals it; its position is the count
        // of events up to and including that row.
        for (auto& a : v.anchors)
            if (!a.row && stored == a.hash) {
                a.row = row.id;
                a.position = v.events;
            }
        std::optional<std::string> raw_error;
        if (row.id >= raw_start) {
            row.links_raw = true;
            const auto text = raw.of(row.id);
            raw_error = text.error;
            if (text.text) row.raw = raw_text_digest(*text.text);
        }
        if (stored.empty() && unlinked_from == 0 && !any_hash) unlinked_from = row.id;
        if (!stored.empty()) any_hash = true;
        if (unlinked_from == 0) {
            // previous_id is the last row seen, unhashed ones included, so the gap covers only ids
            // missing between stored rows.
            const auto gap = missing(previous_id + 1, row.id - 1);
            // follows_good is tried only when the last good hash differs from the row before, for
            // a row that follows the rows before some inserted ones.
            const bool follows = hasher.hash(previous, row) == stored;
            const bool follows_good =
                !follows && last_good != previous && hasher.hash(last_good, row) == stored;
            if (gap) {
                // Even where the hash follows: the collector chained on from what was left
                // after rows at the end were removed. The row itself is taken as it is.
                settle(std::nullopt);
                add_break(v, {row.id, EventBreak::Deleted,
                              gap->first + (gap->second > 1 ? " before it are missing"
                                                            : " before it is missing"),
                              gap->second});
                last_good = stored;
            } else if (raw_error) {
                settle(follows ? std::optional(EventBreak::Changed) : std::nullopt);
                pending.push_back({{row.id, EventBreak::Changed,
                                    "its raw text cannot be read (" + *raw_error + ")"},
                                   true});
            } else if (follows || follows_good || (lost_previous && is_digest(stored))) {
                // The row before it was the collector's and changed since (this row follows its
                // hash), or rows before it were put in (it follows the last good row).
                settle(follows        ? std::optional(EventBreak::Changed)
                       : follows_good ? std::optional(EventBreak::Inserted)
                                      : std::nullopt);
                last_good = stored;
            } else if (!is_digest(stored)) {
                pending.push_back({{row.id, EventBreak::Inserted, "it has no chain hash"}, true});
                lost_previous = true;
                previous = stored;
                previous_id = row.id;
                continue;
            } else {
                // Left undecided: the next row tells whether this one was changed or put in.
                std::string reason = "its fields no longer give its hash";
                if (row.links_raw) {
                    // A text put beside a row that had none shows as the row's own hash
                    // without it; otherwise the link cannot tell the two apart.
                    auto bare = row;
                    bare.raw.reset();
                    reason = row.raw && hasher.hash(previous, bare) == stored
                                 ? "a raw text was put beside it, which had none"
                                 : "its fields or its raw text no longer give its hash";
                }
                pending.push_back({{row.id, EventBreak::Changed, std::move(reason)}, false});
            }
        }
        lost_previous = false;
        previous = stored;
        previous_id = row.id;
    }
    // Breaks still pending at the end stay Changed.
    settle(std::nullopt);
    // Rows removed from the end: the engine still counts the ids it gave out.
    if (unlinked_from == 0)
        if (const auto gap = missing(previous_id + 1, sequence))
            add_break(v, {previous_id + 1, EventBreak::Deleted,
                          gap->first + " after the last row " + (gap->second > 1 ? "are" : "is") +
                              " missing",
                          gap->second});
    // Rows without a hash at the start are Inserted when a hashed row came after them. When no row
    // has a hash at all, the store is merely not linked yet.
    if (unlinked_from != 0) {
        if (any_hash)
            add_break(v, {unlinked_from, EventBreak::Inserted, "it has no chain hash"});
        else
            add_break(v, {unlinked_from, EventBreak::Unlinked,
                          "no row has a chain hash yet: the collector links them at its next "
                          "start"});
    }
    if (!v.breaks.empty()) v.first_break = v.breaks.front();
    // Set only once a row has been seen. Resuming from a mark with no newer rows repeats the mark
    // as `last`.
    if (previous_id > 0 && v.events > 0) {
        v.head = previous;
        v.last = EventChainMark{previous_id, previous, v.events};
    }
}

}  // namespace

// "42 <hash> 40": the row, its stored hash and the count of events through it, which
// parse_event_chain_mark reads back.
std::string event_chain_mark_text(const EventChainMark& mark) {
    return std::to_string(mark.row) + " " + mark.hash + " " + std::to_string(mark.events);
}

// Exactly three parts. The first two spaces split them, so any further space makes the last part
// fail as a number.
std::optional<EventChainMark> parse_event_chain_mark(std::string_view text) {
    const auto a = text.find(' ');
    if (a == std::string_view::npos) return std::nullopt;
    const auto b = text.find(' ', a + 1);
    if (b == std::string_view::npos) return std::nullopt;
    const auto row = positive_number(text.substr(0, a));
    const auto hash = text.substr(a + 1, b - a - 1);
    const auto events = positive_number(text.substr(b + 1));
    if (!row || !events || !is_digest(hash)) return std::nullopt;
    return EventChainMark{*row, std::string(hash), *events};
}

EventChainVerification verify_event_chain(const std::string& db_path,
                                          const std::optional<std::string>& expected_head) {
    EventChainVerification v;
    try {
        // Read-only, and never created: a path that names no database is an error.
        SQLite::Database db(db_path, SQLite::OPEN_READONLY, BUSY_TIMEOUT_MS);
        SQLite::Transaction tx(db);
        check_triggers(db, v);
        read_anchors(db, expected_head, v);
        walk_rows(db, std::nullopt, v);
        tx.commit();
    } catch (...) {
        rethrow_store_error();
    }
    return v;
}

// Walks only when the mark's row still holds the mark's hash. Otherwise mark_holds is false and
// nothing after the mark is read.
EventChainVerification verify_events_after(const std::string& db_path, const EventChainMark& mark) {
    EventChainVerification v;
    try {
        SQLite::Database db(db_path, SQLite::OPEN_READONLY, BUSY_TIMEOUT_MS);
        SQLite::Transaction tx(db);
        SQLite::Statement st(db, "SELECT hash FROM audit_events WHERE id = ?");
        st.bind(1, static_cast<int64_t>(mark.row));
        v.mark_holds = st.executeStep() && !st.getColumn(0).isNull() &&
                       st.getColumn(0).getString() == mark.hash;
        if (v.mark_holds) {
            check_triggers(db, v);
            walk_rows(db, mark, v);
        }
        tx.commit();
    } catch (...) {
        rethrow_store_error();
    }
    return v;
}

namespace {

std::string events_text(std::int64_t n) {
    return std::to_string(n) + (n == 1 ? " event" : " events");
}

// A recorded count that differs from the found position is shown beside it.
std::string anchor_line(const EventAnchor& a, std::int64_t events) {
    std::string line = a.what + " " + a.hash + ": ";
    if (!a.row) return line + "NOT in the chain (rows after it deleted, or the chain rewritten)";
    line += "in the chain at row " + std::to_string(*a.row) + " (" + std::to_string(a.position) +
            " of " + events_text(events) + ")";
    if (a.events && *a.events != a.position)
        line += ", but recorded with " + events_text(*a.events);
    return line;
}

std::string break_line(const EventChainBreak& b) {
    return "row " + std::to_string(b.row) + ": " + event_break_word(b.kind) + " (" + b.reason + ")";
}

// "2 DELETED (6 rows missing), 1 CHANGED, 0 INSERTED"
std::string break_counts(const EventChainVerification& v) {
    std::string out = std::to_string(v.deleted) + " DELETED";
    if (v.deleted > 0)
        out += " (" + std::to_string(v.missing_rows) +
               (v.missing_rows == 1 ? " row missing)" : " rows missing)");
    out +=
        ", " + std::to_string(v.changed) + " CHANGED, " + std::to_string(v.inserted) + " INSERTED";
    return out;
}

}  // namespace

// Lines in this order: the listed breaks, a note on unlisted ones, the totals, the missing
// triggers, the head, the anchors, and last the verdict.
std::vector<std::string> event_verification_lines(const EventChainVerification& v) {
    std::vector<std::string> out;
    for (const auto& b : v.breaks) out.push_back("Chain broken at " + break_line(b));
    if (v.break_count > static_cast<std::int64_t>(v.breaks.size()))
        out.push_back("... and " +
                      std::to_string(v.break_count - static_cast<std::int64_t>(v.breaks.size())) +
                      " more (the first " + std::to_string(EVENT_BREAKS_LISTED) +
                      " breaks are listed)");
    if (v.break_count > 0)
        out.push_back("Breaks: " + std::to_string(v.break_count) + " (" + break_counts(v) + ")");
    for (const auto& t : v.missing_triggers)
        out.push_back("Trigger missing: " + t + " (" +
                      (t == EVENT_NO_UPDATE_TRIGGER ? "UPDATE" : "DELETE") +
                      " on audit_events is no longer refused)");
    out.push_back("Event chain head: " + event_chain_head_text({v.head, v.events}));
    for (const auto& a : v.anchors) out.push_back(anchor_line(a, v.events));
    if (v.ok())
        out.push_back("Event store verified: " + events_text(v.events) + ", chain intact.");
    else
        out.push_back("Event store NOT verified: " + event_verification_fault(v));
    return out;
}

EventStoreRow event_store_row(const EventChainVerification& v) {
    if (!v.ok()) return {"FAIL", "Event store NOT verified: " + event_verification_fault(v)};
    return {"PASS", "Event chain intact: " + event_chain_head_text({v.head, v.events}) + "."};
}

// The first break comes first, then the missing triggers, then the first anchor that does not
// hold. The result is empty when ok() holds.
std::string event_verification_fault(const EventChainVerification& v) {
    if (v.first_break) {
        std::string out = "chain broken at " + break_line(*v.first_break);
        if (v.break_count > 1)
            out += "; " + std::to_string(v.break_count) + " breaks in all: " + break_counts(v);
        return out + ".";
    }
    if (!v.missing_triggers.empty()) {
        std::string names;
        for (const auto& t : v.missing_triggers) names += (names.empty() ? "" : ", ") + t;
        return "trigger missing: " + names + " (stored events can be changed or deleted).";
    }
    for (const auto& a : v.anchors)
        if (!a.holds()) return anchor_line(a, v.events) + ".";
    return {};
}

}  // namespace velk
