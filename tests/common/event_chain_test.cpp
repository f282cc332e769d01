#include "event_chain.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "file_hash.h"
#include "temp_dir.h"
#include "vault_chain.h"
#include "velk_db.h"

namespace velk {
namespace {

using test::TempDir;
using ::testing::HasSubstr;

EventRecord event(const std::string& details) {
    return {"4624", "2025-03-12 14:30:05", {}, "LinuxAudit", "Logon Success", details, ""};
}

struct Row {
    std::int64_t id;
    std::string hash;
};

std::vector<Row> rows_of(const std::string& db_path) {
    SQLite::Database db(db_path, SQLite::OPEN_READONLY);
    SQLite::Statement st(db, "SELECT id, hash FROM audit_events ORDER BY id");
    std::vector<Row> out;
    while (st.executeStep())
        out.push_back({st.getColumn(0).getInt64(),
                       st.getColumn(1).isNull() ? "" : st.getColumn(1).getString()});
    return out;
}

void exec(const std::string& db_path, const std::string& sql) {
    SQLite::Database db(db_path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec(sql);
}

// What a member of auditors can do to the file: lift the triggers, edit, put them back.
void tamper(const std::string& db_path, const std::string& sql) {
    exec(db_path, std::string("DROP TRIGGER audit_events_no_update; DROP TRIGGER "
                              "audit_events_no_delete;") +
                      sql + ";" + EVENT_NO_UPDATE_TRIGGER_SQL + ";" + EVENT_NO_DELETE_TRIGGER_SQL);
}

class EventChainTest : public ::testing::Test {
  protected:
    TempDir dir;
    Store store{dir.file("velk_audit.db")};
    void SetUp() override { store.init_db(); }
    void batch(std::initializer_list<const char*> details) {
        auto b = store.begin_batch();
        for (const char* d : details) b.add(event(d));
        b.commit();
    }
};

TEST_F(EventChainTest, BatchesAndSingleWritesFormOneChain) {
    batch({"User: a", "User: b", "User: c"});
    store.log_event(event("User: d"));
    batch({"User: e", "User: f"});
    const auto rows = rows_of(store.path());
    ASSERT_EQ(rows.size(), 6u);
    std::string previous = EVENT_CHAIN_START;
    const char* details[] = {"User: a", "User: b", "User: c", "User: d", "User: e", "User: f"};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].id, static_cast<std::int64_t>(i + 1));
        const std::string d = details[i];
        previous = event_chain_hash(
            previous, {rows[i].id, "4624", "2025-03-12 14:30:05", "LinuxAudit", "Logon Success", d});
        EXPECT_EQ(rows[i].hash, previous) << i;
    }
    const auto v = verify_event_chain(store.path());
    EXPECT_TRUE(v.ok()) << event_verification_fault(v);
    EXPECT_EQ(v.events, 6);
    EXPECT_EQ(v.head, rows.back().hash);
    const auto head = read_event_chain_head(store.path());
    EXPECT_EQ(event_chain_head_text(head), rows.back().hash + " (6 events)");
    EXPECT_EQ(event_chain_head_text(EventChainHead{}), "none (0 events)");
}

TEST_F(EventChainTest, TriggersRefuseUpdateAndDelete) {
    batch({"User: a"});
    SQLite::Database db(store.path(), SQLite::OPEN_READWRITE);
    try {
        db.exec("UPDATE audit_events SET details = 'User: x'");
        FAIL() << "update allowed";
    } catch (const SQLite::Exception& e) {
        EXPECT_THAT(e.what(), HasSubstr("stored events cannot be changed"));
    }
    try {
        db.exec("DELETE FROM audit_events");
        FAIL() << "delete allowed";
    } catch (const SQLite::Exception& e) {
        EXPECT_THAT(e.what(), HasSubstr("stored events cannot be deleted"));
    }
    EXPECT_EQ(rows_of(store.path()).size(), 1u);
}

// A store from before the chain: its rows linked once, in id order (gaps and all), and never
// again: a row added later without a hash stays a break.
TEST(EventChain, RowsFromBeforeTheChainAreLinkedOnce) {
    TempDir dir;
    const std::string path = dir.file("old.db");
    exec(path,
         "CREATE TABLE audit_events (id INTEGER PRIMARY KEY AUTOINCREMENT, event_id TEXT, "
         "timestamp DATETIME, source TEXT, category TEXT, details TEXT, hash TEXT);"
         "INSERT INTO audit_events VALUES (1, '4624', '2025-01-01 00:00:00', 'LinuxAudit', "
         "'Logon Success', 'User: a', '');"
         "INSERT INTO audit_events VALUES (2, '4663', '2025-01-01 00:00:01', 'LinuxAudit', "
         "NULL, 'User: b', NULL);"
         "INSERT INTO audit_events VALUES (5, '307', '2025-01-01 00:00:02', 'CUPS', 'Printing', "
         "'Doc: x', '');");
    Store store(path);
    store.init_db();
    const auto before = verify_event_chain(path);
    ASSERT_TRUE(before.first_break);
    EXPECT_EQ(before.first_break->kind, EventBreak::Unlinked);
    EXPECT_EQ(before.first_break->row, 1);

    EXPECT_EQ(link_unchained_events(path), 3);
    EXPECT_EQ(link_unchained_events(path), 0);
    auto v = verify_event_chain(path);
    EXPECT_TRUE(v.ok()) << event_verification_fault(v);
    EXPECT_TRUE(v.missing_triggers.empty());
    // Linking lifted the update trigger only inside its own transaction.
    EXPECT_THROW(exec(path, "UPDATE audit_events SET hash = ''"), SQLite::Exception);

    exec(path,
         "INSERT INTO audit_events (event_id, timestamp, source, category, details, hash) "
         "VALUES ('4624', '2025-01-01 00:00:03', 'LinuxAudit', 'Logon Success', 'User: z', '')");
    store.log_event(event("User: after"));
    v = verify_event_chain(path);
    ASSERT_TRUE(v.first_break);
    EXPECT_EQ(v.first_break->row, 6);
    EXPECT_EQ(v.first_break->kind, EventBreak::Inserted);
    EXPECT_EQ(v.events, 5);
}

TEST(EventChain, AnIngestionPassOnAStoreFromBeforeTheChainLinksItFirst) {
    TempDir dir;
    const std::string path = dir.file("old.db");
    exec(path,
         "CREATE TABLE audit_events (id INTEGER PRIMARY KEY AUTOINCREMENT, event_id TEXT, "
         "timestamp DATETIME, source TEXT, category TEXT, details TEXT, hash TEXT);"
         "INSERT INTO audit_events (event_id, details, hash) VALUES ('1', 'old', '');");
    Store store(path);
    store.init_db();
    auto b = store.begin_batch();
    b.add(event("User: new"));
    b.commit();
    const auto v = verify_event_chain(path);
    EXPECT_TRUE(v.ok()) << event_verification_fault(v);
    EXPECT_EQ(v.events, 2);
}

// The first row where the chain does not hold, by kind.
TEST_F(EventChainTest, TheFirstBreakAndItsKind) {
    struct Case {
        const char* what;
        const char* sql;
        std::int64_t row;
        EventBreak kind;
    } cases[] = {
        {"changed detail", "UPDATE audit_events SET details = 'User: x' WHERE id = 3", 3,
         EventBreak::Changed},
        {"changed last row", "UPDATE audit_events SET category = 'y' WHERE id = 5", 5,
         EventBreak::Changed},
        {"deleted middle row", "DELETE FROM audit_events WHERE id = 3", 4, EventBreak::Deleted},
        {"deleted first rows", "DELETE FROM audit_events WHERE id <= 2", 3, EventBreak::Deleted},
        {"inserted row",
         "INSERT INTO audit_events (event_id, details) VALUES ('4624', 'User: forged')", 6,
         EventBreak::Inserted},
        {"hash blanked", "UPDATE audit_events SET hash = NULL WHERE id = 2", 2,
         EventBreak::Inserted},
    };
    for (const auto& tc : cases) {
        TempDir d;
        Store s(d.file("velk_audit.db"));
        s.init_db();
        auto b = s.begin_batch();
        for (const char* det : {"User: a", "User: b", "User: c", "User: d", "User: e"})
            b.add(event(det));
        b.commit();
        tamper(s.path(), tc.sql);
        const auto v = verify_event_chain(s.path());
        ASSERT_TRUE(v.first_break) << tc.what;
        EXPECT_EQ(v.first_break->row, tc.row) << tc.what;
        EXPECT_EQ(v.first_break->kind, tc.kind) << tc.what << ": " << v.first_break->reason;
        EXPECT_FALSE(v.ok()) << tc.what;
        EXPECT_TRUE(v.missing_triggers.empty()) << tc.what;
    }
}

// Rows removed from the end: the engine's count of ids given out shows them; a remover who
// also winds that count back leaves an intact chain, which a head recorded earlier exposes.
TEST_F(EventChainTest, ADeletedTail) {
    batch({"User: a", "User: b", "User: c", "User: d"});
    tamper(store.path(), "DELETE FROM audit_events WHERE id >= 3");
    auto v = verify_event_chain(store.path());
    ASSERT_TRUE(v.first_break);
    EXPECT_EQ(v.first_break->row, 3);
    EXPECT_EQ(v.first_break->kind, EventBreak::Deleted);
    EXPECT_EQ(v.first_break->reason, "rows 3 to 4 after the last row are missing");
    // The next event stored does not hide the gap.
    batch({"User: e"});
    v = verify_event_chain(store.path());
    ASSERT_TRUE(v.first_break);
    EXPECT_EQ(v.first_break->row, 5);
    EXPECT_EQ(v.first_break->reason, "rows 3 to 4 before it are missing");

    TempDir d2;
    Store s2(d2.file("velk_audit.db"));
    s2.init_db();
    auto b = s2.begin_batch();
    for (const char* det : {"User: a", "User: b", "User: c", "User: d"}) b.add(event(det));
    b.commit();
    const auto head2 = read_event_chain_head(s2.path()).hash.value();
    tamper(s2.path(),
           "DELETE FROM audit_events WHERE id >= 3; UPDATE sqlite_sequence SET seq = 2 WHERE "
           "name = 'audit_events'");
    EXPECT_TRUE(verify_event_chain(s2.path()).ok());
    v = verify_event_chain(s2.path(), head2);
    EXPECT_FALSE(v.ok());
    ASSERT_EQ(v.anchors.size(), 1u);
    EXPECT_FALSE(v.anchors[0].row);
    EXPECT_THAT(event_verification_fault(v), HasSubstr("NOT in the chain"));
}

TEST_F(EventChainTest, DroppedTriggersAreReported) {
    batch({"User: a"});
    exec(store.path(), "DROP TRIGGER audit_events_no_delete");
    auto v = verify_event_chain(store.path());
    EXPECT_FALSE(v.ok());
    EXPECT_EQ(v.missing_triggers, std::vector<std::string>{"audit_events_no_delete"});
    // One that is there but no longer refuses anything counts as missing too.
    exec(store.path(),
         "CREATE TRIGGER audit_events_no_delete BEFORE DELETE ON audit_events WHEN 0 BEGIN "
         "SELECT RAISE(ABORT, 'x'); END");
    v = verify_event_chain(store.path());
    EXPECT_EQ(v.missing_triggers, std::vector<std::string>{"audit_events_no_delete"});
}

// Vault links anchor the event head: new links carry it in their hash, old ones verify as before.
TEST_F(EventChainTest, VaultLinksAnchorTheEventHead) {
    batch({"User: a", "User: b"});
    const auto head = read_event_chain_head(store.path());
    std::vector<VaultChainLink> chain;
    append_vault_link(chain, "old.log", std::string(64, 'a'));
    const auto& l = append_vault_link(chain, "new.log", std::string(64, 'b'), head.hash, 2);
    EXPECT_EQ(l.link, vault_chain_link(chain[0].link, "new.log", std::string(64, 'b'),
                                       *head.hash, 2));
    EXPECT_NE(l.link, vault_chain_link(chain[0].link, "new.log", std::string(64, 'b')));
    const auto json = vault_chain_json(chain);
    EXPECT_THAT(json, HasSubstr("\"events\":2,\"events_head\":\"" + *head.hash + "\""));
    EXPECT_EQ(parse_vault_chain(json), chain);
    EXPECT_EQ(chain[0].events_head, std::nullopt);
    store.set_state(VAULT_CHAIN_KEY, json);
    auto v = verify_event_chain(store.path());
    EXPECT_TRUE(v.ok()) << event_verification_fault(v);
    ASSERT_EQ(v.anchors.size(), 1u);
    EXPECT_EQ(v.anchors[0].what, "Vault link 2 (new.log)");
    EXPECT_EQ(v.anchors[0].row, 2);

    // The chain cut back and rebuilt by hand: the anchored head is no longer in it.
    tamper(store.path(), "DELETE FROM audit_events WHERE id = 2");
    v = verify_event_chain(store.path());
    EXPECT_FALSE(v.ok());
    EXPECT_FALSE(v.anchors[0].row);

}

// --verify-vault checks the new links with the head they anchor, and the old ones as before.
TEST_F(EventChainTest, AVaultLinkWithAnEditedEventHeadIsBroken) {
    batch({"User: a"});
    const auto head = read_event_chain_head(store.path());
    const std::string vault = dir.file("Vault");
    std::filesystem::create_directories(vault);
    std::vector<VaultChainLink> chain;
    std::vector<HealthRow> rows;
    for (const char* name : {"old.log", "new.log"}) {
        const std::string path = vault + "/" + name;
        std::ofstream(path) << name;
        const auto digest = sha256_file(path);
        if (std::string(name) == "old.log")
            append_vault_link(chain, name, digest);
        else
            append_vault_link(chain, name, digest, head.hash, head.events);
        rows.push_back({"Vault: " + std::string(name), "ARCHIVED", "Hash: " + digest, {}});
    }
    auto v = verify_vault(vault, rows, vault_chain_json(chain));
    EXPECT_TRUE(v.ok()) << verification_lines(v).front();
    chain[1].events_head = std::string(64, 'f');
    v = verify_vault(vault, rows, vault_chain_json(chain));
    ASSERT_EQ(v.files.size(), 2u);
    EXPECT_EQ(v.files[0].verdict, VaultVerdict::Ok);
    EXPECT_EQ(v.files[1].verdict, VaultVerdict::ChainBroken);
    EXPECT_EQ(v.files[1].reason, "link 2 does not follow from the one before");
}

}  // namespace
}  // namespace velk
