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

std::string run_sqlite3(const std::string& db, const std::string& sql) {
    const std::string cmd = "sqlite3 '" + db + "' \"" + sql + "\" 2>&1";
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        pclose(p);
    }
    return out;
}

class StoreTest : public ::testing::Test {
protected:
    TempDir dir;
    FixedClock clock{from_local(make_local(2025, 3, 12, 14, 30, 5))};
    Store store{dir.file("data/velk_audit.db"), clock};
    void SetUp() override { store.init_db(); }
};

TEST_F(StoreTest, StateKeysAbsentEmptyReplaced) {
    EXPECT_EQ(store.get_state("never_written"), std::nullopt);
    store.set_state("k", "");
    EXPECT_EQ(store.get_state("k"), std::string());
    store.set_state("k", "first");
    store.set_state("k", "second");
    EXPECT_EQ(store.get_state("k"), "second");
    EXPECT_EQ(run_sqlite3(store.path(), "SELECT count(*) FROM service_state WHERE key='k'"), "1\n");
}

TEST_F(StoreTest, CompareAndSetOnlyWhileValueHolds) {
    store.set_state("fix_request", "Time Sync");
    EXPECT_FALSE(store.set_state_if("fix_request", "Other", "false"));
    EXPECT_EQ(store.get_state("fix_request"), "Time Sync");
    EXPECT_TRUE(store.set_state_if("fix_request", "Time Sync", "false"));
    EXPECT_EQ(store.get_state("fix_request"), "false");
    EXPECT_FALSE(store.set_state_if("absent_key", "x", "false"));
    EXPECT_EQ(store.get_state("absent_key"), std::nullopt);
}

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
    EXPECT_EQ(rows[0].last_checked, "2025-03-12 14:30:05.000042");
    EXPECT_EQ(rows[1].last_checked, "2025-03-12 14:30:05");
    // Replacing keeps one row.
    store.update_health_check("Storage: Vault Capacity", "FAIL", "low");
    EXPECT_EQ(store.get_health_checks().size(), 3u);
    EXPECT_EQ(store.get_health_checks()[0].status, "FAIL");
}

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
// NULL as "-"), worked out apart from this code.
TEST_F(StoreTest, EventsStoreFieldsAndNullForMissing) {
    EventRecord r{"4624", "2025-03-12 14:30:05", "2025-03-12T14:30:05", "LinuxAudit",
                  "Logon Success", "User: alice | Exe: /bin/login", "not stored"};
    store.log_event(r);
    r.hash.reset();
    r.category.reset();
    store.log_event(r);
    EXPECT_EQ(run_sqlite3(store.path(),
                          "SELECT event_id, timestamp, source, quote(category), details, hash "
                          "FROM audit_events ORDER BY id"),
              "4624|2025-03-12 14:30:05|LinuxAudit|'Logon Success'|User: alice | Exe: /bin/login|"
              "0e3a5df5f6445ec0cab9e69e51859b607e762a5dc1a1e452478c4b7fcf87585b\n"
              "4624|2025-03-12 14:30:05|LinuxAudit|NULL|User: alice | Exe: /bin/login|"
              "f66f8c397460d3397fac9a579368ac93b682d51b94064f48463fb81fe5ca1cc3\n");
}

TEST_F(StoreTest, BatchCommitsEventsWithBookmarkOrNothing) {
    {
        auto batch = store.begin_batch();
        batch.add({"4624", "2025-03-12 14:30:05", {}, "LinuxAudit", "Logon Success", "a", ""});
        batch.add({"4625", "2025-03-12 14:30:06", {}, "LinuxAudit", "Logon Failure", "b", ""});
        // Another connection sees nothing before the commit.
        EXPECT_EQ(run_sqlite3(store.path(), "SELECT count(*) FROM audit_events"), "0\n");
        batch.commit("bookmark_audit_log", "1741789806.5");
    }
    EXPECT_EQ(run_sqlite3(store.path(), "SELECT count(*) FROM audit_events"), "2\n");
    EXPECT_EQ(store.get_state("bookmark_audit_log"), "1741789806.5");

    // A pass that fails midway leaves neither its events nor its bookmark.
    try {
        auto batch = store.begin_batch();
        batch.add({"4624", "2025-03-12 14:31:00", {}, "LinuxAudit", "Logon Success", "c", ""});
        throw std::runtime_error("read failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(run_sqlite3(store.path(), "SELECT count(*) FROM audit_events"), "2\n");
    EXPECT_EQ(store.get_state("bookmark_audit_log"), "1741789806.5");
}

TEST_F(StoreTest, SchemaAsTheSqliteToolSeesIt) {
    store.init_db();  // again: changes nothing
    EXPECT_EQ(run_sqlite3(store.path(), ".schema"),
              "CREATE TABLE audit_events (id INTEGER PRIMARY KEY AUTOINCREMENT, event_id TEXT, "
              "timestamp DATETIME, source TEXT, category TEXT, details TEXT, hash TEXT);\n"
              "CREATE TABLE sqlite_sequence(name,seq);\n"
              "CREATE TABLE file_integrity (path TEXT PRIMARY KEY, hash TEXT, last_checked DATETIME);\n"
              "CREATE TABLE service_state (key TEXT PRIMARY KEY, value TEXT);\n"
              "CREATE TABLE system_health (check_name TEXT PRIMARY KEY, status TEXT, details TEXT, "
              "last_checked DATETIME);\n"
              "CREATE INDEX idx_audit_events_timestamp ON audit_events(timestamp);\n"
              "CREATE TABLE audit_event_raw (event_row INTEGER PRIMARY KEY, raw TEXT);\n"
              "CREATE TRIGGER audit_events_no_update BEFORE UPDATE ON audit_events BEGIN SELECT "
              "RAISE(ABORT, 'stored events cannot be changed'); END;\n"
              "CREATE TRIGGER audit_events_no_delete BEFORE DELETE ON audit_events BEGIN SELECT "
              "RAISE(ABORT, 'stored events cannot be deleted'); END;\n");
}

TEST_F(StoreTest, RawTextBesideItsRowInTheSameTransaction) {
    const std::string records =
        "type=SYSCALL msg=audit(1797428147.002:204): arch=c000003e syscall=257 success=yes "
        "exit=3 items=2 auid=4294967295 uid=1001 comm=\"sh\" exe=\"/usr/bin/dash\" "
        "key=\"tour_watch\"\x1d" "ARCH=x86_64 SYSCALL=openat AUID=\"unset\" UID=\"tourcarl\"\n"
        "type=PATH msg=audit(1797428147.002:204): item=1 name=\"/tmp/tourwatch/tournote.txt\" "
        "nametype=CREATE";
    EventRecord with{"4663", "2025-03-12 14:30:05", {}, "LinuxAudit", "File Access", "a", ""};
    with.raw = records;
    EventRecord short_one = with;
    short_one.raw = "x";  // packing would not make it smaller: kept as text
    const EventRecord without{"4624", "2025-03-12 14:30:06", {}, "CUPS", "Printing", "b", ""};
    {
        auto batch = store.begin_batch();
        batch.add(with);
        batch.add(without);
        batch.add(short_one);
        // Not before the commit, as the event itself.
        EXPECT_EQ(run_sqlite3(store.path(), "SELECT count(*) FROM audit_event_raw"), "0\n");
        batch.commit();
    }
    store.log_event(with);
    EXPECT_EQ(raw_text_of(store.path(), 1), records);
    EXPECT_EQ(raw_text_of(store.path(), 2), std::nullopt);
    EXPECT_EQ(raw_text_of(store.path(), 3), "x");
    EXPECT_EQ(raw_text_of(store.path(), 4), records);
    EXPECT_EQ(raw_text_of(store.path(), 99), std::nullopt);
    // The long one is packed, the short one plain; the event rows are as ever.
    EXPECT_EQ(run_sqlite3(store.path(),
                          "SELECT event_row, typeof(raw) FROM audit_event_raw ORDER BY event_row"),
              "1|blob\n3|text\n4|blob\n");
    EXPECT_EQ(run_sqlite3(store.path(), "SELECT id, details FROM audit_events ORDER BY id"),
              "1|a\n2|b\n3|a\n4|a\n");

    // A failed pass leaves no raw text either.
    try {
        auto batch = store.begin_batch();
        batch.add(with);
        throw std::runtime_error("read failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(run_sqlite3(store.path(), "SELECT count(*) FROM audit_event_raw"), "3\n");
}

// Events prepared before the batch (raw text packed outside the write lock) are stored as the
// same rows, byte for byte, as events handed to the batch whole.
TEST(Store, PreparedEventsStoreTheSameRows) {
    TempDir dir;
    const std::string records =
        "type=USER_CMD msg=audit(1797428146.938:143): pid=13991 uid=1001 auid=4294967295 "
        "ses=4294967295 msg='cwd=\"/tmp/i24cap\" cmd=\"/usr/bin/id\" exe=\"/usr/bin/sudo\" "
        "terminal=pts/0 res=success'\x1d" "UID=\"tourcarl\" AUID=\"unset\"";
    EventRecord packed{"4688", "2025-03-12 14:30:05", {}, "LinuxAudit", "Process", "a", ""};
    packed.raw = records;
    EventRecord plain = packed;
    plain.raw = "x";
    EventRecord none = packed;
    none.raw.reset();
    none.details.reset();
    const std::vector<EventRecord> events{packed, plain, none};
    const auto dump = [](const std::string& db) {
        return run_sqlite3(db,
                           "SELECT id, quote(event_id), quote(timestamp), quote(source), "
                           "quote(category), quote(details), hash FROM audit_events ORDER BY id; "
                           "SELECT event_row, typeof(raw), hex(raw) FROM audit_event_raw "
                           "ORDER BY event_row");
    };
    Store whole(dir.file("whole.db")), prepared(dir.file("prepared.db"));
    whole.init_db();
    prepared.init_db();
    {
        auto batch = whole.begin_batch();
        for (const auto& e : events) batch.add(e);
        batch.commit();
    }
    std::vector<PreparedEvent> ready;
    for (const auto& e : events) ready.push_back(prepare_event(e));
    EXPECT_TRUE(ready[0].raw_packed);
    EXPECT_FALSE(ready[1].raw_packed);
    EXPECT_EQ(ready[1].raw, "x");
    EXPECT_FALSE(ready[2].raw);
    EXPECT_FALSE(ready[0].record.raw);  // the text itself no longer held
    {
        auto batch = prepared.begin_batch();
        for (const auto& e : ready) batch.add_prepared(e);
        batch.commit();
    }
    const std::string stored = dump(whole.path());
    EXPECT_NE(stored.find("|blob|"), std::string::npos);
    EXPECT_NE(stored.find("2|text|78\n"), std::string::npos);
    EXPECT_EQ(dump(prepared.path()), stored);
    EXPECT_EQ(raw_text_of(prepared.path(), 1), records);
}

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
    EXPECT_EQ(raw_text_of(db, 1), std::nullopt);
    EXPECT_EQ(raw_text_of(db, 2), *e.raw);
}

TEST(Store, RawTextBounded) {
    EXPECT_EQ(bounded_raw_text("short"), "short");
    const std::string exact(RAW_TEXT_LIMIT, 'a');
    EXPECT_EQ(bounded_raw_text(exact), exact);
    // Cut at the bound, never inside a character, saying what was left out.
    std::string text(RAW_TEXT_LIMIT - 1, 'a');
    text += "\xC3\xA9tail";
    const std::string cut = bounded_raw_text(text);
    EXPECT_EQ(cut, std::string(RAW_TEXT_LIMIT - 1, 'a') + "\n[6 more bytes not kept]");
}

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
        Store(dir.file("blocker/sub/velk_audit.db")).init_db();
        FAIL() << "no error";
    } catch (const StoreError& e) {
        EXPECT_TRUE(e.operational()) << e.what();
    }
    const auto msg = init_db_on_start(Store(dir.file("blocker/sub/velk_audit.db")));
    ASSERT_TRUE(msg);
    EXPECT_EQ(msg->rfind("DB Init on import failed (likely permissions): ", 0), 0u) << *msg;
}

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
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(4500));
    holder.exec("ROLLBACK");
    store.set_state("k", "v");
    EXPECT_EQ(store.get_state("k"), "v");
}

}  // namespace
}  // namespace velk
