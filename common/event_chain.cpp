#include "event_chain.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <charconv>
#include <stdexcept>

#include "platform/sha256.h"
#include "text.h"
#include "vault_chain.h"
#include "velk_db.h"

namespace velk {

const char* const EVENT_NO_UPDATE_TRIGGER_SQL =
    "CREATE TRIGGER audit_events_no_update BEFORE UPDATE ON audit_events "
    "BEGIN SELECT RAISE(ABORT, 'stored events cannot be changed'); END";
const char* const EVENT_NO_DELETE_TRIGGER_SQL =
    "CREATE TRIGGER audit_events_no_delete BEFORE DELETE ON audit_events "
    "BEGIN SELECT RAISE(ABORT, 'stored events cannot be deleted'); END";

namespace {

constexpr int BUSY_TIMEOUT_MS = 5000;
constexpr std::int64_t LINK_CHUNK = 10000;

bool is_digest(std::string_view s) {
    return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

std::optional<std::string_view> column_text(SQLite::Statement& st, int i) {
    const auto c = st.getColumn(i);
    if (c.isNull()) return std::nullopt;
    // The bytes as stored, whatever their length; getBlob gives the text form of any value.
    const char* p = static_cast<const char*>(c.getBlob());
    return std::string_view(p ? p : "", static_cast<std::size_t>(c.getBytes()));
}

// A row as read for the chain: fields in place (valid until the statement steps on).
ChainedFields fields_of(SQLite::Statement& st) {
    ChainedFields f;
    f.id = st.getColumn(0).getInt64();
    f.event_id = column_text(st, 1);
    f.timestamp = column_text(st, 2);
    f.source = column_text(st, 3);
    f.category = column_text(st, 4);
    f.details = column_text(st, 5);
    return f;
}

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

constexpr const char* SELECT_ROWS =
    "SELECT id, event_id, timestamp, source, category, details, hash FROM audit_events ";

}  // namespace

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
    // The one-shot digest: the cheapest call the library has, on every stored event.
    unsigned char digest[SHA256_DIGEST_BYTES];
    sha256_digest(m.data(), m.size(), digest);
    static constexpr char HEX[] = "0123456789abcdef";
    for (std::size_t i = 0; i < SHA256_DIGEST_BYTES; ++i) {
        out[2 * i] = HEX[digest[i] >> 4];
        out[2 * i + 1] = HEX[digest[i] & 0x0f];
    }
}

std::string EventHasher::hash(std::string_view previous, const ChainedFields& row) {
    std::string out(64, '0');
    hash_into(previous, row, out.data());
    return out;
}

std::string event_chain_hash(std::string_view previous, const ChainedFields& row) {
    EventHasher h;
    return h.hash(previous, row);
}

std::int64_t link_unchained_events(SQLite::Database& db) {
    {
        SQLite::Statement any(
            db, "SELECT 1 FROM audit_events WHERE hash IS NOT NULL AND hash <> '' LIMIT 1");
        if (any.executeStep()) return 0;
    }
    // The triggers refuse every UPDATE; they are lifted only inside this transaction.
    db.exec(std::string("DROP TRIGGER IF EXISTS ") + EVENT_NO_UPDATE_TRIGGER);
    EventHasher hasher;
    std::string previous = EVENT_CHAIN_START;
    std::int64_t after = 0, linked = 0;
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
    db.exec(EVENT_NO_UPDATE_TRIGGER_SQL);
    if (linked > 0) {
        // Gaps below this id were there before the chain; above it they are deletions.
        SQLite::Statement st(db, "INSERT OR REPLACE INTO service_state (key, value) VALUES (?, ?)");
        st.bind(1, EVENT_CHAIN_START_KEY);
        st.bind(2, std::to_string(std::max(sequence_of(db), max_id_of(db)) + 1));
        st.exec();
    }
    return linked;
}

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

EventChainTail read_event_chain_tail(SQLite::Database& db) {
    EventChainTail tail;
    std::int64_t last_id = 0;
    std::optional<std::string> last_hash;
    {
        SQLite::Statement st(db, "SELECT id, hash FROM audit_events ORDER BY id DESC LIMIT 1");
        if (st.executeStep()) {
            last_id = st.getColumn(0).getInt64();
            last_hash = st.getColumn(1).isNull() ? std::string() : st.getColumn(1).getString();
        }
    }
    if (last_hash && last_hash->empty() && link_unchained_events(db) > 0) {
        SQLite::Statement st(db, "SELECT hash FROM audit_events WHERE id = ?");
        st.bind(1, static_cast<int64_t>(last_id));
        if (st.executeStep()) last_hash = st.getColumn(0).getString();
    }
    // The engine never reuses an id, not even one whose row is gone: neither does the chain.
    tail.next_id = std::max(sequence_of(db), last_id) + 1;
    // A row's predecessor is the previous row's hash as stored, whatever it holds.
    if (last_hash) tail.previous = *last_hash;
    return tail;
}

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

bool EventAnchor::holds() const { return row && (!events || *events == position); }

bool EventChainVerification::ok() const {
    return !first_break && missing_triggers.empty() &&
           std::all_of(anchors.begin(), anchors.end(),
                       [](const EventAnchor& a) { return a.holds(); });
}

EventChainVerification verify_event_chain(const std::string& db_path,
                                          const std::optional<std::string>& expected_head) {
    EventChainVerification v;
    try {
        // Read-only, and never created: a path that names no database is an error.
        SQLite::Database db(db_path, SQLite::OPEN_READONLY, BUSY_TIMEOUT_MS);
        SQLite::Transaction tx(db);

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

        if (expected_head) v.anchors.push_back({"Expected head", lower(trim(*expected_head))});
        {
            SQLite::Statement st(db, "SELECT value FROM service_state WHERE key = ?");
            st.bind(1, VAULT_CHAIN_KEY);
            if (st.executeStep() && !st.getColumn(0).isNull()) {
                try {
                    const auto chain = parse_vault_chain(st.getColumn(0).getString());
                    for (std::size_t i = 0; i < chain.size(); ++i)
                        if (chain[i].events_head)
                            v.anchors.push_back({"Vault link " + std::to_string(i + 1) + " (" +
                                                     chain[i].file + ")",
                                                 *chain[i].events_head, chain[i].events});
                } catch (const VaultChainError&) {
                    // --verify-vault tells what is wrong with the vault chain itself.
                }
            }
        }

        std::int64_t chain_start = 1;
        {
            SQLite::Statement st(db, "SELECT value FROM service_state WHERE key = ?");
            st.bind(1, EVENT_CHAIN_START_KEY);
            if (st.executeStep() && !st.getColumn(0).isNull()) {
                const std::string text = st.getColumn(0).getString();
                std::int64_t n = 0;
                const auto r = std::from_chars(text.data(), text.data() + text.size(), n);
                if (r.ec == std::errc() && r.ptr == text.data() + text.size() && n > 0)
                    chain_start = n;
            }
        }
        const std::int64_t sequence = sequence_of(db);
        // The ids missing between two rows, when some of them were given out by the chain.
        const auto missing = [&](std::int64_t from, std::int64_t to) -> std::optional<std::string> {
            if (to < from || to < chain_start) return std::nullopt;
            from = std::max(from, chain_start);
            return from == to ? "row " + std::to_string(from) : "rows " + std::to_string(from) +
                                                                     " to " + std::to_string(to);
        };

        EventHasher hasher;
        SQLite::Statement rows(db, std::string(SELECT_ROWS) + "ORDER BY id");
        std::string previous = EVENT_CHAIN_START;
        std::int64_t previous_id = 0;
        bool any_hash = false;
        // A break waiting for the next row, which tells a changed row from an inserted one.
        struct Pending {
            EventChainBreak brk;
            std::string own_hash;
            std::string before;  // the hash of the row before it
        };
        std::optional<Pending> pending;
        std::int64_t unlinked_from = 0;
        while (rows.executeStep()) {
            const auto row = fields_of(rows);
            const auto stored_col = rows.getColumn(6);
            const std::string stored = stored_col.isNull() ? std::string() : stored_col.getString();
            ++v.events;
            for (auto& a : v.anchors)
                if (!a.row && stored == a.hash) {
                    a.row = row.id;
                    a.position = v.events;
                }
            if (!stored.empty()) any_hash = true;
            if (pending) {
                // The row after the break follows from the broken row's own hash: that row was
                // hashed by the collector and changed since. From the row before it: inserted.
                if (hasher.hash(pending->own_hash, row) == stored)
                    pending->brk.kind = EventBreak::Changed;
                else if (hasher.hash(pending->before, row) == stored) {
                    pending->brk.kind = EventBreak::Inserted;
                    pending->brk.reason =
                        "the row after it follows from the row before it: it was not chained";
                }
                v.first_break = pending->brk;
                pending.reset();
            }
            if (!v.first_break && !pending) {
                if (stored.empty() && unlinked_from == 0 && !any_hash) unlinked_from = row.id;
                const auto gap = missing(previous_id + 1, row.id - 1);
                const bool follows = unlinked_from == 0 && hasher.hash(previous, row) == stored;
                if (unlinked_from == 0 && (!follows || gap)) {
                    EventChainBreak b;
                    b.row = row.id;
                    if (gap) {
                        // Even where the hash follows: the collector chained on from what was
                        // left after rows at the end were removed.
                        b.kind = EventBreak::Deleted;
                        b.reason = *gap + (gap->starts_with("rows") ? " before it are missing"
                                                                    : " before it is missing");
                        v.first_break = b;
                    } else if (!is_digest(stored)) {
                        b.kind = EventBreak::Inserted;
                        b.reason = "it has no chain hash";
                        v.first_break = b;
                    } else {
                        b.kind = EventBreak::Changed;
                        b.reason = "its fields no longer give its hash";
                        pending = Pending{b, stored, previous};
                    }
                }
            }
            previous = stored;
            previous_id = row.id;
        }
        if (pending) v.first_break = pending->brk;
        // Rows removed from the end: the engine still counts the ids it gave out.
        if (!v.first_break)
            if (const auto gap = missing(previous_id + 1, sequence))
                v.first_break = {previous_id + 1, EventBreak::Deleted,
                                 *gap + " after the last row " +
                                     (gap->starts_with("rows") ? "are" : "is") + " missing"};
        if (!v.first_break && unlinked_from != 0) {
            if (any_hash)
                v.first_break = {unlinked_from, EventBreak::Inserted, "it has no chain hash"};
            else
                v.first_break = {unlinked_from, EventBreak::Unlinked,
                                 "no row has a chain hash yet: the collector links them at its "
                                 "next start"};
        }
        if (v.events > 0) v.head = previous;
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

std::string anchor_line(const EventAnchor& a, std::int64_t events) {
    std::string line = a.what + " " + a.hash + ": ";
    if (!a.row) return line + "NOT in the chain (rows after it deleted, or the chain rewritten)";
    line += "in the chain at row " + std::to_string(*a.row) + " (" + std::to_string(a.position) +
            " of " + events_text(events) + ")";
    if (a.events && *a.events != a.position)
        line += ", but recorded with " + events_text(*a.events);
    return line;
}

}  // namespace

std::vector<std::string> event_verification_lines(const EventChainVerification& v) {
    std::vector<std::string> out;
    if (v.first_break)
        out.push_back("Chain broken at row " + std::to_string(v.first_break->row) + ": " +
                      event_break_word(v.first_break->kind) + " (" + v.first_break->reason + ")");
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

std::string event_verification_fault(const EventChainVerification& v) {
    if (v.first_break)
        return "chain broken at row " + std::to_string(v.first_break->row) + ": " +
               event_break_word(v.first_break->kind) + " (" + v.first_break->reason + ").";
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
