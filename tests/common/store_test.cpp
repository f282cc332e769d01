// SPDX-License-Identifier: Apache-2.0
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "temp_dir.h"
#include "velk_db.h"

namespace velk {
namespace {

using test::TempDir;

// Runs the sqlite3 command-line tool as its own process, so it reads through a separate connection
// and sees only committed data. stderr is merged into the result, so tool errors become the
// returned text. The output uses the tool's list form: columns joined by '|', one line per row. If
// popen fails, the result is an empty string.
std::string run_sqlite3(const std::string& db, const std::string& sql) {
    // The database path goes in single quotes and the SQL in double quotes, so the SQL must not
    // contain double quotes.
    const std::string cmd = "sqlite3 '" + db + "' \"" + sql + "\" 2>&1";
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        pclose(p);
    }
    return out;
}

// The database sits under a "data" subdirectory, which init_db must create.
class StoreTest : public ::testing::Test {
protected:
    TempDir dir;
    // Members are built in declaration order, so the clock must come before the store that takes
    // it. The store sees later advance() calls, as the health test shows.
    FixedClock clock{from_local(make_local(2025, 3, 12, 14, 30, 5))};
    Store store{dir.file("data/velk_audit.db"), clock};
    void SetUp() override { store.init_db(); }
};

// An absent key gives nullopt, which is kept apart from a stored empty string. Setting a key again
// replaces its value in place.
TEST_F(StoreTest, StateKeysAbsentEmptyReplaced) {
    EXPECT_EQ(store.get_state("never_written"), std::nullopt);
    store.set_state("k", "");
    EXPECT_EQ(store.get_state("k"), std::string());
    store.set_state("k", "first");
    store.set_state("k", "second");
    EXPECT_EQ(store.get_state("k"), "second");
    // Seen through another connection, the key has exactly one row after two writes.
    EXPECT_EQ(run_sqlite3(store.path(), "SELECT count(*) FROM service_state WHERE key='k'"), "1\n");
}

// set_state_if writes only while the stored value equals the expected one. An absent key never
// matches and is not created.
TEST_F(StoreTest, CompareAndSetOnlyWhileValueHolds) {
    store.set_state("fix_request", "Time Sync");
    EXPECT_FALSE(store.set_state_if("fix_request", "Other", "false"));
    EXPECT_EQ(store.get_state("fix_request"), "Time Sync");
    EXPECT_TRUE(store.set_state_if("fix_request", "Time Sync", "false"));
    EXPECT_EQ(store.get_state("fix_request"), "false");
    EXPECT_FALSE(store.set_state_if("absent_key", "x", "false"));
    EXPECT_EQ(store.get_state("absent_key"), std::nullopt);
}

// Health rows come back sorted by name, not by insertion order. last_checked comes from the
// store's clock and shows a fraction only when it is nonzero.
TEST_F(StoreTest, HealthRowsOrderAndFractionRule) {
    store.update_health_check("Vault: 20250312_143005_audit.log", "ARCHIVED", "Hash: ab");
    store.update_health_check("System Integrity: Time Sync", "PASS", "ok");
    clock.advance(std::chrono::microseconds(42));
    store.update_health_check("Storage: Vault Capacity", "PASS", "Healthy.");
    const auto rows = store.get_health_checks();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].check_name, "Storage: Vault Capacity");
    EXPECT_EQ(rows[1].check_name, "System Integrity: Time Sync");
    EXPECT_EQ(rows[2].check_name, "Vault: 20250312_143005_audit.log");
    // The row written after the 42 µs advance shows .000042; the row written before it shows whole
    // seconds.
    EXPECT_EQ(rows[0].last_checked, "2025-03-12 14:30:05.000042");
    EXPECT_EQ(rows[1].last_checked, "2025-03-12 14:30:05");
    // Replacing keeps one row.
    store.update_health_check("Storage: Vault Capacity", "FAIL", "low");
    // Writing a name again replaces its row: the count stays 3 and the status becomes FAIL.
    EXPECT_EQ(store.get_health_checks().size(), 3u);
    EXPECT_EQ(store.get_health_checks()[0].status, "FAIL");
}

// Names sort by raw bytes: 'Z' (0x5A) before 'a' (0x61), and both before the 0xC3 lead byte of the
// accented name. A row inserted from outside with NULL columns comes back with nullopt and not an
// empty string.
TEST_F(StoreTest, HealthRowsAreByteOrderedAndNullsKept) {
    run_sqlite3(store.path(), "INSERT INTO system_health VALUES ('a: lower', NULL, NULL, NULL)");
    store.update_health_check("Z: upper", "PASS", "x");
    store.update_health_check("\xc3\x89: accented", "PASS", "x");
    const auto rows = store.get_health_checks();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].check_name, "Z: upper");
    EXPECT_EQ(rows[1].check_name, "a: lower");
    EXPECT_EQ(rows[1].status, std::nullopt);
    EXPECT_EQ(rows[2].check_name, "\xc3\x89: accented");
}

// `hash` is the event chain's, never the record's: the values follow the documented encoding
// (previous hash, then id, event_id, timestamp, source, category, details as "{bytes}:{text}",
// NULL as "-", then the raw text's digest, "-" for none), worked out apart from this code.
TEST_F(StoreTest, EventsStoreFieldsAndNullForMissing) {
    // Positional fields: event id, timestamp, an ISO form, source, category, details and a hash.
    // The hash given here is not what the hash column receives.
    EventRecord r{"4624", "2025-03-12 14:30:05", "2025-03-12T14:30:05", "LinuxAudit",
                  "Logon Success", "User: alice | Exe: /bin/login", "not stored"};
    store.log_event(r);
    // The second row drops its category to NULL. Its chain hash differs from the first row's even
    // though the other fields match.
    r.hash.reset();
    r.category.reset();
    store.log_event(r);
    // quote(category) prints NULL distinctly from text, so a NULL can be told from the word
    // itself.
    EXPECT_EQ(run_sqlite3(store.path(),
                          "SELECT event_id, timestamp, source, quote(category), details, hash "
                          "FROM audit_events ORDER BY id"),
              "4624|2025-03-12 14:30:05|LinuxAudit|'Logon Success'|User: alice | Exe: /bin/login|"
              "cb615188a011f6ccde745151b93bd15a36deb8a2c78a9930ae1a814586e97598\n"
              "4624|2025-03-12 14:30:05|LinuxAudit|NULL|User: alice | Exe: /bin/login|"
              "0008ebfed3551660de14cad2ccbb34088522f6f916623642bc745614629be980\n");
}

// A batch is one transaction: its events and its bookmark become visible together at commit, or
// not at all.
TEST_F(StoreTest, BatchCommitsEventsWithBookmarkOrNothing) {
    {
        auto batch = store.begin_batch();
        batch.add({"4624", "2025-03-12 14:30:05", {}, "LinuxAudit", "Logon Success", "a", ""});
        batch.add({"4625", "2025-03-12 14:30:06", {}, "LinuxAudit", "Logon Failure", "b", ""});
        // Another connection sees nothing before the commit.
        EXPECT_EQ(run_sqlite3(store.path(), "SELECT count(*) FROM audit_events"), "0\n");
        // The bookmark is written as service state in the same commit as the events.
        batch.commit("bookmark_audit_log", "1741789806.5");
    }
    EXPECT_EQ(run_sqlite3(store.path(), "SELECT count(*) FROM audit_events"), "2\n");
    EXPECT_EQ(store.get_state("bookmark_audit_log"), "1741789806.5");

    // A pass that fails midway leaves neither its events nor its bookmark.
    try {
        auto batch = store.begin_batch();
        batch.add({"4624", "2025-03-12 14:31:00", {}, "LinuxAudit", "Logon Success", "c", ""});
        // The throw leaves the scope before commit, so the batch is destroyed uncommitted and its
        // event is discarded.
        throw std::runtime_error("read failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(run_sqlite3(store.path(), "SELECT count(*) FROM audit_events"), "2\n");
    // The bookmark keeps the value from the first, committed pass.
    EXPECT_EQ(store.get_state("bookmark_audit_log"), "1741789806.5");
}

// A second init_db leaves the schema exactly as the tool prints it. The triggers make audit_events
// append-only. sqlite_sequence is created by SQLite itself for the AUTOINCREMENT column.
TEST_F(StoreTest, SchemaAsTheSqliteToolSeesIt) {
    store.init_db();  // again: changes nothing
    EXPECT_EQ(
        run_sqlite3(store.path(), ".schema"),
        "CREATE TABLE audit_events (id INTEGER PRIMARY KEY AUTOINCREMENT, event_id TEXT, "
        "timestamp DATETIME, source TEXT, category TEXT, details TEXT, hash TEXT);\n"
        "CREATE TABLE sqlite_sequence(name,seq);\n"
        "CREATE TABLE file_integrity (path TEXT PRIMARY KEY, hash TEXT, last_checked DATETIME);\n"
        "CREATE TABLE service_state (key TEXT PRIMARY KEY, value TEXT);\n"
        "CREATE TABLE system_health (check_name TEXT PRIMARY KEY, status TEXT, details TEXT, "
        "last_checked DATETIME);\n"
        "CREATE INDEX idx_audit_events_timestamp ON audit_events(timestamp);\n"
        "CREATE TABLE audit_event_raw_block (first_row INTEGER PRIMARY KEY, last_row INTEGER "
        "NOT NULL, raw BLOB NOT NULL);\n"
        "CREATE TRIGGER audit_events_no_update BEFORE UPDATE ON audit_events BEGIN SELECT "
        "RAISE(ABORT, 'stored events cannot be changed'); END;\n"
        "CREATE TRIGGER audit_events_no_delete BEFORE DELETE ON audit_events BEGIN SELECT "
        "RAISE(ABORT, 'stored events cannot be deleted'); END;\n");
}

// A batch keeps one raw-text block for its whole range of rows, including rows that have no text,
// and writes it in the same transaction as the events. raw_text_of tells no text (nullopt) from
// empty text ("").
TEST_F(StoreTest, RawTextBesideItsRowInTheSameTransaction) {
    const std::string records =
        "type=SYSCALL msg=audit(1797428147.002:204): arch=c000003e syscall=257 success=yes "
        "exit=3 items=2 auid=4294967295 uid=1001 comm=\"sh\" exe=\"/usr/bin/dash\" "
        "key=\"tour_watch\"\x1d" "ARCH=x86_64 SYSCALL=openat AUID=\"unset\" UID=\"tourcarl\"\n"
        "type=PATH msg=audit(1797428147.002:204): item=1 name=\"/tmp/tourwatch/tournote.txt\" "
        "nametype=CREATE";
    EventRecord with{"4663", "2025-03-12 14:30:05", {}, "LinuxAudit", "File Access", "a", ""};
    with.raw = records;
    // The copies differ from `with` only in their raw text: one byte for one, empty for the other.
    EventRecord short_one = with;
    short_one.raw = "x";
    EventRecord empty_one = with;
    empty_one.raw = "";
    // This record never sets raw, so its rows have no text.
    const EventRecord without{"4624", "2025-03-12 14:30:06", {}, "CUPS", "Printing", "b", ""};
    {
        auto batch = store.begin_batch();
        batch.add(with);
        batch.add(without);
        batch.add(short_one);
        batch.add(empty_one);
        // Not before the commit, as the event itself.
        EXPECT_EQ(run_sqlite3(store.path(), "SELECT count(*) FROM audit_event_raw_block"), "0\n");
        // All four rows go into one block, rows 1 to 4, although row 2 has no text.
        batch.commit();
    }
    // A lone log_event writes its own block. Row 6, which has no text, gets none.
    store.log_event(with);
    store.log_event(without);
    EXPECT_EQ(raw_text_of(store.path(), 1), records);
    EXPECT_EQ(raw_text_of(store.path(), 2), std::nullopt);
    EXPECT_EQ(raw_text_of(store.path(), 3), "x");
    EXPECT_EQ(raw_text_of(store.path(), 4), "");
    EXPECT_EQ(raw_text_of(store.path(), 5), records);
    EXPECT_EQ(raw_text_of(store.path(), 6), std::nullopt);
    // An id with no event row gives nullopt rather than an error.
    EXPECT_EQ(raw_text_of(store.path(), 99), std::nullopt);
    // One block for the batch's rows, one for the single event; the event rows are as ever.
    EXPECT_EQ(run_sqlite3(store.path(),
                          "SELECT first_row, last_row, typeof(raw) FROM audit_event_raw_block"),
              "1|4|blob\n5|5|blob\n");
    // Storing raw text changes nothing in the event rows themselves.
    EXPECT_EQ(run_sqlite3(store.path(), "SELECT id, details FROM audit_events ORDER BY id"),
              "1|a\n2|b\n3|a\n4|a\n5|a\n6|b\n");

    // A failed pass leaves no raw text either.
    try {
        // A failed pass rolls back its block together with its event, so the block count stays 2.
        auto batch = store.begin_batch();
        batch.add(with);
        throw std::runtime_error("read failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(run_sqlite3(store.path(), "SELECT count(*) FROM audit_event_raw_block"), "2\n");
}

// Texts of real-looking records, each its own (a sequence number and a command of its own),
// as a log's neighbouring events are; every seventh event has none.
std::vector<EventRecord> events_with_texts(int n) {
    // Builds n distinct records, as neighbouring entries of one log would be.
    std::vector<EventRecord> out;
    for (int i = 0; i < n; ++i) {
        EventRecord e{"4688",    "2025-03-12 14:30:05",
                      {},        "LinuxAudit",
                      "Process", "Command: /usr/bin/tool" + std::to_string(i),
                      ""};
        // Indexes with i % 7 == 3 (3, 10, 17, ...) get no text. Each text differs by sequence
        // number 5000+i, pid 20000+13i and program name. Its argument is a run of 200 + (37i mod
        // 400) copies of one letter; for i = 5 that is 385 copies of 'f'. These runs make the
        // texts highly repetitive.
        if (i % 7 != 3)
            e.raw = "type=SYSCALL msg=audit(1797428146." + std::to_string(100 + i % 900) + ":" +
                    std::to_string(5000 + i) +
                    "): arch=c000003e syscall=59 success=yes exit=0 items=2 ppid=1 pid=" +
                    std::to_string(20000 + i * 13) +
                    " auid=1001 uid=1001 comm=\"tool\" exe=\"/usr/bin/tool" + std::to_string(i) +
                    "\"\x1d"
                    "ARCH=x86_64 SYSCALL=execve\ntype=EXECVE msg=audit(1797428146.1:" +
                    std::to_string(5000 + i) + "): argc=2 a0=\"tool\" a1=\"" +
                    std::string(static_cast<std::size_t>(200 + (i * 37) % 400), 'a' + i % 26) +
                    "\"";
        out.push_back(std::move(e));
    }
    return out;
}

// Events prepared before the batch (raw texts packed outside the write lock) are stored as the
// same rows and blocks, byte for byte, as events handed to the batch whole; a batch of many
// events keeps several blocks, each text found again by its row.
TEST(Store, PreparedEventsStoreTheSameRows) {
    TempDir dir;
    std::vector<EventRecord> events = events_with_texts(400);
    // Index 10 already has no text; it also gets NULL details, so both NULL forms are compared.
    events[10].details.reset();
    // Dumps every column quoted, so NULL and empty differ, and every block as hex, allowing a
    // byte-for-byte comparison of the two databases.
    const auto dump = [](const std::string& db) {
        return run_sqlite3(db,
                           "SELECT id, quote(event_id), quote(timestamp), quote(source), "
                           "quote(category), quote(details), hash FROM audit_events ORDER BY id; "
                           "SELECT first_row, last_row, typeof(raw), hex(raw) FROM "
                           "audit_event_raw_block ORDER BY first_row");
    };
    Store whole(dir.file("whole.db")), prepared(dir.file("prepared.db"));
    whole.init_db();
    prepared.init_db();
    {
        auto batch = whole.begin_batch();
        for (const auto& e : events) batch.add(e);
        batch.commit();
    }
    EventPreparer preparer;
    // Each event is copied before it is moved in, so `events` keeps the originals for the checks
    // below.
    for (auto e : events) preparer.add(std::move(e));
    EXPECT_EQ(preparer.size(), events.size());
    // take() hands over the packed groups and empties the preparer.
    const std::vector<PreparedEvents> ready = preparer.take();
    EXPECT_EQ(preparer.size(), 0u);
    ASSERT_GT(ready.size(), 1u);  // more text than one block holds
    std::size_t held = 0;
    for (const auto& b : ready) {
        held += b.records.size();
        // Every group here holds some text, so each carries a block, and the packed records no
        // longer keep their own copy.
        ASSERT_TRUE(b.raw_block);
        for (const auto& r : b.records) EXPECT_FALSE(r.raw);  // the texts no longer held twice
    }
    EXPECT_EQ(held, events.size());
    {
        auto batch = prepared.begin_batch();
        for (const auto& b : ready) batch.add_prepared(b);
        batch.commit();
    }
    const std::string stored = dump(whole.path());
    // The two stores match in every column, chain hashes included, and in every block byte.
    EXPECT_EQ(dump(prepared.path()), stored);
    // Each prepared group becomes exactly one stored block.
    EXPECT_EQ(run_sqlite3(prepared.path(), "SELECT count(*) FROM audit_event_raw_block"),
              std::to_string(ready.size()) + "\n");
    // Row i+1 holds event i, and each row's text comes back, or nullopt for the rows without text.
    for (std::size_t i = 0; i < events.size(); ++i)
        EXPECT_EQ(raw_text_of(prepared.path(), static_cast<long long>(i + 1)), events[i].raw)
            << "row " << i + 1;
    // Packed, the texts take a small part of their size.
    std::size_t text_bytes = 0;
    for (const auto& e : events) text_bytes += e.raw ? e.raw->size() : 0;
    const std::size_t block_bytes = std::stoul(
        run_sqlite3(prepared.path(), "SELECT sum(length(raw)) FROM audit_event_raw_block"));
    // The packed blocks must be under a quarter of the texts' total size.
    EXPECT_LT(block_bytes * 4, text_bytes);
}

// Events without any text keep no block.
TEST(Store, NoBlockWithoutText) {
    // A group with no text has no block. Prepared and plain adds mix in one batch and get row ids
    // in the order they were added.
    TempDir dir;
    Store store(dir.file("none.db"));
    store.init_db();
    EventPreparer preparer;
    preparer.add({"4624", "2025-03-12 14:30:05", {}, "CUPS", "Printing", "b", ""});
    const auto ready = preparer.take();
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_FALSE(ready[0].raw_block);
    auto batch = store.begin_batch();
    batch.add_prepared(ready[0]);
    batch.add({"4624", "2025-03-12 14:30:06", {}, "CUPS", "Printing", "c", ""});
    batch.commit();
    EXPECT_EQ(run_sqlite3(store.path(), "SELECT count(*) FROM audit_events"), "2\n");
    EXPECT_EQ(run_sqlite3(store.path(), "SELECT count(*) FROM audit_event_raw_block"), "0\n");
    EXPECT_EQ(raw_text_of(store.path(), 2), std::nullopt);
}

// Texts are added in index order, and nullopt is allowed. take() returns the packed string and
// leaves the block empty. raw_text_in_block fetches a text by index and throws runtime_error on
// any damage listed below.
TEST(Store, RawTextBlockDamageIsAnError) {
    RawTextBlock block;
    block.add(std::string("first"));
    block.add(std::nullopt);
    block.add(std::string(3000, 'z'));
    const std::string packed = *block.take();
    EXPECT_EQ(block.events(), 0u);
    EXPECT_EQ(raw_text_in_block(packed, 0), "first");
    EXPECT_EQ(raw_text_in_block(packed, 1), std::nullopt);
    EXPECT_EQ(raw_text_in_block(packed, 2), std::string(3000, 'z'));
    struct Bad {
        const char* what;
        std::string stored;
        std::size_t index;
    };
    // A hand-built plain block whose index 0 reads "ab" but whose index 1 points past the block's
    // end.
    const std::string plain = std::string(1, RAW_BLOCK_PLAIN) +
                              "\x02\x03\x05"
                              "ab";
    const Bad bad[] = {
        {"past its events", packed, 3},
        {"empty", "", 0},
        {"unknown format", "\x07" + packed.substr(1), 0},
        {"frame cut short", packed.substr(0, packed.size() / 2), 0},
        {"frame bytes changed", packed.substr(0, 8) + "garbage" + packed.substr(15), 0},
        {"text past the block's end", plain, 1},
        {"index cut short", std::string(1, RAW_BLOCK_PLAIN) + "\x05\x81", 0},
    };
    EXPECT_EQ(raw_text_in_block(plain, 0), "ab");
    // Each damaged form must throw rather than return wrong text.
    for (const auto& b : bad)
        EXPECT_THROW(raw_text_in_block(b.stored, b.index), std::runtime_error) << b.what;
}

// A database without the block table gives nullopt instead of an error. The first batch creates
// the table, and init_db is never called.
TEST(Store, RawTextOfADatabaseMadeBeforeIt) {
    TempDir dir;
    const std::string db = dir.file("old.db");
    run_sqlite3(db,
                "CREATE TABLE audit_events (id INTEGER PRIMARY KEY AUTOINCREMENT, event_id TEXT, "
                "timestamp DATETIME, source TEXT, category TEXT, details TEXT, hash TEXT);"
                "CREATE TABLE service_state (key TEXT PRIMARY KEY, value TEXT);"
                "INSERT INTO audit_events (event_id, details) VALUES ('4624', 'User: a');");
    EXPECT_EQ(raw_text_of(db, 1), std::nullopt);
    // A batch adds the table where it first needs it.
    Store store(db);
    EventRecord e{"4624", "2025-03-12 14:30:05", {}, "LinuxAudit", "Logon Success", "c", ""};
    e.raw = "type=USER_LOGIN msg=audit(1.0:1): res=success";
    auto batch = store.begin_batch();
    batch.add(e);
    batch.commit();
    // The row that existed before the table was made still has no text.
    EXPECT_EQ(raw_text_of(db, 1), std::nullopt);
    EXPECT_EQ(raw_text_of(db, 2), *e.raw);
}

// The texts stored one per row before blocks, packed alone (as the collector wrote this one) or
// plain, are read as they are, beside the blocks of later rows.
TEST(Store, RawTextStoredOnePerRowIsRead) {
    // An older per-row table is read as it stands. A packed entry is unpacked, a plain entry is
    // returned as is, and a damaged one throws. New rows beside them go into blocks.
    TempDir dir;
    const std::string db = dir.file("rows.db");
    run_sqlite3(db,
                "CREATE TABLE audit_events (id INTEGER PRIMARY KEY AUTOINCREMENT, event_id TEXT, "
                "timestamp DATETIME, source TEXT, category TEXT, details TEXT, hash TEXT);"
                "CREATE TABLE service_state (key TEXT PRIMARY KEY, value TEXT);"
                "CREATE TABLE audit_event_raw (event_row INTEGER PRIMARY KEY, raw TEXT);"
                "INSERT INTO audit_events (event_id, details) VALUES ('4624', 'a'), ('4624', 'b'), "
                "('4624', 'c');"
                "INSERT INTO audit_event_raw VALUES (1, X'"
                "0128B52FFD20D5B50200F84C4F47494E327365733D336C6F67696E2073736831302E302E302E357373"
                "681100DC7BC07B6DC02487037C71D23032DCF8909C9C25C20B4FE406DA94944D43A92FBDC12627033"
                "0CFF5F00D0804D5C33812B85D1908'), (2, 'plain text'), (3, X'01DEAD');");
    Store store(db);
    store.init_db();
    // The eighth field is the raw text, so this row, id 4, gets a block.
    store.log_event({"4624",
                     "2025-03-12 14:30:05",
                     {},
                     "LinuxAudit",
                     "Logon Success",
                     "d",
                     "",
                     std::string("new")});
    EXPECT_EQ(raw_text_of(db, 1),
              "type=USER_LOGIN msg=audit(1797428144.882:112): pid=13973 uid=0 auid=1001 ses=3 "
              "msg='op=login id=1001 exe=\"/usr/sbin/sshd\" hostname=? addr=10.0.0.5 "
              "terminal=ssh res=success'\x1d"
              "UID=\"root\" AUID=\"tourcarl\" ID=\"tourcarl\"");
    EXPECT_EQ(raw_text_of(db, 2), "plain text");
    EXPECT_THROW(raw_text_of(db, 3), std::exception);
    EXPECT_EQ(raw_text_of(db, 4), "new");
}

// bounded_raw_text keeps up to RAW_TEXT_LIMIT bytes unchanged. Longer text is cut to fit without
// splitting a character, and a note of the dropped byte count is added.
TEST(Store, RawTextBounded) {
    EXPECT_EQ(bounded_raw_text("short"), "short");
    const std::string exact(RAW_TEXT_LIMIT, 'a');
    EXPECT_EQ(bounded_raw_text(exact), exact);
    // Cut at the bound, never inside a character, saying what was left out.
    std::string text(RAW_TEXT_LIMIT - 1, 'a');
    text += "\xC3\xA9tail";
    const std::string cut = bounded_raw_text(text);
    // Worked case: LIMIT-1 'a's, then a two-byte character, then "tail", is LIMIT+5 bytes. The
    // character would straddle the limit, so the cut falls before it, and 2+4 = 6 bytes are
    // reported.
    EXPECT_EQ(cut, std::string(RAW_TEXT_LIMIT - 1, 'a') + "\n[6 more bytes not kept]");
}

// A file with the four base tables but no block table, index or triggers is accepted by init_db,
// and its data stays readable.
TEST(Store, WorksOnAFileMadeByAnotherClient) {
    TempDir dir;
    const std::string db = dir.file("other.db");
    run_sqlite3(db,
                "CREATE TABLE audit_events (id INTEGER PRIMARY KEY AUTOINCREMENT, event_id TEXT, "
                "timestamp DATETIME, source TEXT, category TEXT, details TEXT, hash TEXT);"
                "CREATE TABLE file_integrity (path TEXT PRIMARY KEY, hash TEXT, last_checked DATETIME);"
                "CREATE TABLE service_state (key TEXT PRIMARY KEY, value TEXT);"
                "CREATE TABLE system_health (check_name TEXT PRIMARY KEY, status TEXT, details TEXT, "
                "last_checked DATETIME);"
                "INSERT INTO service_state VALUES ('policy_baseline', '[]');");
    Store store(db);
    store.init_db();
    EXPECT_EQ(store.get_state("policy_baseline"), "[]");
    store.log_event({"6005", "2025-01-01 00:00:00", {}, "LinuxAudit", "System Startup", "x", ""});
    EXPECT_EQ(run_sqlite3(db, "SELECT event_id FROM audit_events"), "6005\n");
}

// operational() separates database-level failures from files that are not databases.
// init_db_on_start turns a failure into a returned message instead of a throw.
TEST(Store, FailureKinds) {
    TempDir dir;
    // Not a database: the other kind.
    const std::string junk = dir.write("junk.db", std::string(4096, 'x'));
    try {
        Store(junk).get_state("k");
        FAIL() << "no error";
    } catch (const StoreError& e) {
        EXPECT_FALSE(e.operational()) << e.what();
    }
    // Missing table: operational.
    run_sqlite3(dir.file("empty.db"), "CREATE TABLE other (x);");
    try {
        Store(dir.file("empty.db")).get_state("k");
        FAIL() << "no error";
    } catch (const StoreError& e) {
        EXPECT_TRUE(e.operational());
        EXPECT_NE(std::string(e.what()).find("no such table"), std::string::npos) << e.what();
    }
    // The data directory cannot be created: init_db fails at opening, operational.
    dir.write("blocker", "file");
    try {
        // "blocker" is a plain file, so the directory "blocker/sub" cannot be created.
        Store(dir.file("blocker/sub/velk_audit.db")).init_db();
        FAIL() << "no error";
    } catch (const StoreError& e) {
        EXPECT_TRUE(e.operational()) << e.what();
    }
    const auto msg = init_db_on_start(Store(dir.file("blocker/sub/velk_audit.db")));
    ASSERT_TRUE(msg);
    // rfind at position 0 checks the prefix: the message must start with this text.
    EXPECT_EQ(msg->rfind("DB Init on import failed (likely permissions): ", 0), 0u) << *msg;
}

// While another connection holds an exclusive transaction, a write waits for a time and then fails
// as operational with "locked". Once the holder rolls back, the same write succeeds.
TEST(Store, LockedPastTheWaitIsOperational) {
    TempDir dir;
    Store store(dir.file("velk_audit.db"));
    store.init_db();
    SQLite::Database holder(store.path(), SQLite::OPEN_READWRITE);
    holder.exec("BEGIN EXCLUSIVE");
    const auto t0 = std::chrono::steady_clock::now();
    try {
        store.set_state("k", "v");
        FAIL() << "no error";
    } catch (const StoreError& e) {
        EXPECT_TRUE(e.operational());
        EXPECT_NE(std::string(e.what()).find("locked"), std::string::npos) << e.what();
    }
    // The 4.5 s lower bound shows the store waited instead of failing at once.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(4500));
    holder.exec("ROLLBACK");
    store.set_state("k", "v");
    EXPECT_EQ(store.get_state("k"), "v");
}

}  // namespace
}  // namespace velk
