// SPDX-License-Identifier: Apache-2.0
#include "event_chain.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>

#include "file_hash.h"
#include "platform/sha256.h"
#include "raw_text.h"
#include "temp_dir.h"
#include "vault_chain.h"
#include "velk_db.h"

namespace velk {
namespace {

using test::TempDir;
using ::testing::HasSubstr;

// Every record gets the same event id, timestamp, source and category, so rows differ by details
// alone and their chain hashes can be recomputed below from these same constants.
EventRecord event(const std::string& details) {
    return {"4624", "2025-03-12 14:30:05", {}, "LinuxAudit", "Logon Success", details, ""};
}

// A stored row as read straight from the file; a NULL hash is kept as the empty string.
struct Row {
    std::int64_t id;
    std::string hash;
};

// Reads every row's id and hash in id order through a read-only connection of its own rather than
// through Store, so it sees exactly what the file holds.
std::vector<Row> rows_of(const std::string& db_path) {
    SQLite::Database db(db_path, SQLite::OPEN_READONLY);
    SQLite::Statement st(db, "SELECT id, hash FROM audit_events ORDER BY id");
    std::vector<Row> out;
    while (st.executeStep())
        out.push_back({st.getColumn(0).getInt64(),
                       st.getColumn(1).isNull() ? "" : st.getColumn(1).getString()});
    return out;
}

// Opens with create, so it can also build a store of an earlier layout from nothing before Store
// ever touches the file.
void exec(const std::string& db_path, const std::string& sql) {
    SQLite::Database db(db_path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec(sql);
}

// What a member of auditors can do to the file: lift the triggers, edit, put them back.
void tamper(const std::string& db_path, const std::string& sql) {
    // The edit runs between dropping both triggers and putting them back from
    // EVENT_NO_UPDATE_TRIGGER_SQL and EVENT_NO_DELETE_TRIGGER_SQL; without the drop an UPDATE or
    // DELETE would be refused, and because both are restored the verifier finds no trigger missing
    // and reports only the edit itself.
    exec(db_path, std::string("DROP TRIGGER audit_events_no_update; DROP TRIGGER "
                              "audit_events_no_delete;") +
                      sql + ";" + EVENT_NO_UPDATE_TRIGGER_SQL + ";" + EVENT_NO_DELETE_TRIGGER_SQL);
}

// An event whose raw text is `raw`; nullopt stores the row with no raw text.
EventRecord raw_event(const std::string& details, std::optional<std::string> raw) {
    auto r = event(details);
    r.raw = std::move(raw);
    return r;
}

// Lower-case hex, high nibble first: the byte 0xAB becomes "ab", so n bytes give 2n characters.
std::string hex(const unsigned char* bytes, std::size_t n) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 0x0f]);
    }
    return out;
}

// The SHA-256 of `message` as 64 lower-case hex characters, the form compared against stored
// hashes below.
std::string sha256_hex(const std::string& message) {
    unsigned char d[SHA256_DIGEST_BYTES];
    sha256_digest(message.data(), message.size(), d);
    return hex(d, sizeof d);
}

// The raw text of `row` replaced in its block (none: taken away), as anyone who can write the
// file can do: the block table has no triggers.
void rewrite_raw(const std::string& db_path, std::int64_t row, std::optional<std::string> text) {
    // The block holding `row` is the one with the greatest first_row not above it: with one block
    // for rows 1 to 12, row 7 is found in block 1 at index 6.
    SQLite::Database db(db_path, SQLite::OPEN_READWRITE);
    SQLite::Statement st(db,
                         "SELECT first_row, raw FROM audit_event_raw_block WHERE first_row <= ? "
                         "ORDER BY first_row DESC LIMIT 1");
    st.bind(1, static_cast<int64_t>(row));
    ASSERT_TRUE(st.executeStep());
    const std::int64_t first = st.getColumn(0).getInt64();
    const auto blob = st.getColumn(1);
    const UnpackedRawBlock old(std::string_view(static_cast<const char*>(blob.getBlob()),
                                                static_cast<std::size_t>(blob.getBytes())));
    RawTextBlock block;
    // Rebuilds the block in the same order, keeping every other row's text, or its absence, as it
    // was and putting `text` at index row minus first.
    for (std::size_t i = 0; i < old.events(); ++i) {
        if (first + static_cast<std::int64_t>(i) == row) {
            block.add(text);
            continue;
        }
        const auto t = old.text(i);
        block.add(t ? std::optional<std::string>(std::string(*t)) : std::nullopt);
    }
    // Reset only after the last read of old's texts: the blob memory behind its string_view
    // belongs to the statement, and SQLite keeps it valid only until the statement is reset or
    // stepped.
    st.reset();
    const auto packed = block.take();
    // take gives the packed bytes as an optional; without them there is nothing to write back.
    ASSERT_TRUE(packed);
    SQLite::Statement up(db, "UPDATE audit_event_raw_block SET raw = ? WHERE first_row = ?");
    up.bind(1, packed->data(), static_cast<int>(packed->size()));
    up.bind(2, static_cast<int64_t>(first));
    up.exec();
}

// Each test gets a fresh store in its own temporary directory; batch writes the given details as
// one batch and commits it.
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
    // Two batches with a single log_event between them must still give ids 1 to 6 and one unbroken
    // chain.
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
        // Recomputes each link from the one before, starting at EVENT_CHAIN_START; the flag is
        // true here, while the old-layout rows further down pass false.
        previous = event_chain_hash(previous, {rows[i].id,
                                               "4624",
                                               "2025-03-12 14:30:05",
                                               "LinuxAudit",
                                               "Logon Success",
                                               d,
                                               true,
                                               {}});
        EXPECT_EQ(rows[i].hash, previous) << i;
    }
    // The full verification counts all six rows and reports the last row's hash as the head.
    const auto v = verify_event_chain(store.path());
    EXPECT_TRUE(v.ok()) << event_verification_fault(v);
    EXPECT_EQ(v.events, 6);
    EXPECT_EQ(v.head, rows.back().hash);
    const auto head = read_event_chain_head(store.path());
    // The head text is the hash followed by the event count; a head with no hash reads "none (0
    // events)".
    EXPECT_EQ(event_chain_head_text(head), rows.back().hash + " (6 events)");
    EXPECT_EQ(event_chain_head_text(EventChainHead{}), "none (0 events)");
}

// The triggers abort both statements with their own messages, and the single row is still there
// after both attempts.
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
    // Rows with an empty or NULL hash are not linked yet, so verification stops at row 1 as
    // Unlinked before any linking.
    const auto before = verify_event_chain(path);
    ASSERT_TRUE(before.first_break);
    EXPECT_EQ(before.first_break->kind, EventBreak::Unlinked);
    EXPECT_EQ(before.first_break->row, 1);

    // Linking counts rows 1, 2 and 5 and goes in id order, so the gap at 3 and 4 is not a break
    // afterwards; a second call finds nothing left to link.
    EXPECT_EQ(link_unchained_events(path), 3);
    EXPECT_EQ(link_unchained_events(path), 0);
    auto v = verify_event_chain(path);
    EXPECT_TRUE(v.ok()) << event_verification_fault(v);
    EXPECT_TRUE(v.missing_triggers.empty());
    // Linking lifted the update trigger only inside its own transaction.
    EXPECT_THROW(exec(path, "UPDATE audit_events SET hash = ''"), SQLite::Exception);

    // A plain INSERT is not refused by the triggers; with AUTOINCREMENT after id 5, this row takes
    // id 6 and carries an empty hash.
    exec(path,
         "INSERT INTO audit_events (event_id, timestamp, source, category, details, hash) "
         "VALUES ('4624', '2025-01-01 00:00:03', 'LinuxAudit', 'Logon Success', 'User: z', '')");
    // The store's next write, row 7, does not link row 6: that row stays a break of the Inserted
    // kind, while all five rows 1, 2, 5, 6 and 7 are counted.
    store.log_event(event("User: after"));
    v = verify_event_chain(path);
    ASSERT_TRUE(v.first_break);
    EXPECT_EQ(v.first_break->row, 6);
    EXPECT_EQ(v.first_break->kind, EventBreak::Inserted);
    EXPECT_EQ(v.events, 5);
}

// Committing a batch on this store links the unhashed old row first, so the chain holds both rows.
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
    // Each case edits a fresh store of five rows through tamper; a deletion is reported at the
    // first surviving row after the gap, and a row whose hash is blanked counts as Inserted, not
    // Changed.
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
        // tamper put the triggers back after each edit, so none is reported missing.
        EXPECT_TRUE(v.missing_triggers.empty()) << tc.what;
    }
}

// Rows removed from the end: the engine's count of ids given out shows them; a remover who
// also winds that count back leaves an intact chain, which a head recorded earlier exposes.
TEST_F(EventChainTest, ADeletedTail) {
    batch({"User: a", "User: b", "User: c", "User: d"});
    tamper(store.path(), "DELETE FROM audit_events WHERE id >= 3");
    // With rows 3 and 4 deleted, the last row is 2 while the engine has given out ids up to 4,
    // which the reason names as rows after the last row.
    auto v = verify_event_chain(store.path());
    ASSERT_TRUE(v.first_break);
    EXPECT_EQ(v.first_break->row, 3);
    EXPECT_EQ(v.first_break->kind, EventBreak::Deleted);
    EXPECT_EQ(v.first_break->reason, "rows 3 to 4 after the last row are missing");
    // The next event stored does not hide the gap.
    batch({"User: e"});
    // The new row takes id 5, so the same gap is now reported at row 5 as rows before it.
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
    // value() throws when no head is recorded; head2 is taken before the rows are removed.
    const auto head2 = read_event_chain_head(s2.path()).hash.value();
    // Winding sqlite_sequence back to 2 removes the trace of ids 3 and 4, so a plain verification
    // passes.
    tamper(s2.path(),
           "DELETE FROM audit_events WHERE id >= 3; UPDATE sqlite_sequence SET seq = 2 WHERE "
           "name = 'audit_events'");
    EXPECT_TRUE(verify_event_chain(s2.path()).ok());
    // Given head2, the verifier looks for that hash among the rows; it is in none, so its one
    // anchor has no row and the fault says NOT in the chain.
    v = verify_event_chain(s2.path(), head2);
    EXPECT_FALSE(v.ok());
    ASSERT_EQ(v.anchors.size(), 1u);
    EXPECT_FALSE(v.anchors[0].row);
    EXPECT_THAT(event_verification_fault(v), HasSubstr("NOT in the chain"));
}

TEST_F(EventChainTest, DroppedTriggersAreReported) {
    batch({"User: a"});
    // Unlike tamper, exec does not restore the trigger, so verification names it in
    // missing_triggers and fails.
    exec(store.path(), "DROP TRIGGER audit_events_no_delete");
    auto v = verify_event_chain(store.path());
    EXPECT_FALSE(v.ok());
    EXPECT_EQ(v.missing_triggers, std::vector<std::string>{"audit_events_no_delete"});
    // One that is there but no longer refuses anything counts as missing too.
    exec(store.path(),
         "CREATE TRIGGER audit_events_no_delete BEFORE DELETE ON audit_events WHEN 0 BEGIN "
         "SELECT RAISE(ABORT, 'x'); END");
    // The check therefore goes past the trigger's name: a same-named trigger that refuses nothing
    // still lands in the list.
    v = verify_event_chain(store.path());
    EXPECT_EQ(v.missing_triggers, std::vector<std::string>{"audit_events_no_delete"});
}

// Vault links anchor the event head: new links carry it in their hash, old ones verify as before.
TEST_F(EventChainTest, VaultLinksAnchorTheEventHead) {
    // Link 1 is made without a head and keeps events_head empty; link 2 carries the head of two
    // events, which changes its link hash.
    batch({"User: a", "User: b"});
    const auto head = read_event_chain_head(store.path());
    std::vector<VaultChainLink> chain;
    append_vault_link(chain, "old.log", std::string(64, 'a'));
    // append_vault_link returns a reference into chain; no append follows, since one could move
    // the vector's elements and leave l dangling.
    const auto& l = append_vault_link(chain, "new.log", std::string(64, 'b'), head.hash, 2);
    EXPECT_EQ(l.link, vault_chain_link(chain[0].link, "new.log", std::string(64, 'b'),
                                       *head.hash, 2));
    EXPECT_NE(l.link, vault_chain_link(chain[0].link, "new.log", std::string(64, 'b')));
    // The JSON holds link 2's event count and head and reads back to an equal chain.
    const auto json = vault_chain_json(chain);
    EXPECT_THAT(json, HasSubstr("\"events\":2,\"events_head\":\"" + *head.hash + "\""));
    EXPECT_EQ(parse_vault_chain(json), chain);
    EXPECT_EQ(chain[0].events_head, std::nullopt);
    // Once the chain is stored under VAULT_CHAIN_KEY, verification checks its one anchoring link
    // and finds that head at row 2; link 1 anchors nothing.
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
    // Two files in a vault directory, each listed by a health row with its digest; link 1 is of
    // the old form without a head, and link 2 anchors the current head.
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
    // Editing link 2's head breaks only link 2: its hash was made with the real head, so it no
    // longer follows from link 1, while link 1 carries no head to check.
    chain[1].events_head = std::string(64, 'f');
    v = verify_vault(vault, rows, vault_chain_json(chain));
    ASSERT_EQ(v.files.size(), 2u);
    EXPECT_EQ(v.files[0].verdict, VaultVerdict::Ok);
    EXPECT_EQ(v.files[1].verdict, VaultVerdict::ChainBroken);
    EXPECT_EQ(v.files[1].reason, "link 2 does not follow from the one before");
}

// The link takes the raw text's digest, as documented: "64:" and its SHA-256 after the details.
TEST_F(EventChainTest, TheLinkTakesTheRawText) {
    // Each field is written as its length, a colon and the text: id 1 gives "1:1", the
    // 19-character timestamp gives "19:2025-03-12 14:30:05", and the raw text's 64-hex-character
    // digest closes the message after "64:".
    const std::string raw = "type=USER_LOGIN msg=audit(1.0:1): acct=\"alice\" res=success";
    store.log_event(raw_event("User: alice", raw));
    unsigned char d[SHA256_DIGEST_BYTES];
    sha256_digest(raw.data(), raw.size(), d);
    const std::string expected =
        sha256_hex(std::string(EVENT_CHAIN_START) +
                   "1:14:462419:2025-03-12 14:30:0510:LinuxAudit13:Logon Success11:User: alice" +
                   "64:" + hex(d, sizeof d));
    EXPECT_EQ(rows_of(store.path()).at(0).hash, expected);
    // The raw-text form began at row 1, the first row this store wrote.
    EXPECT_EQ(store.get_state(EVENT_CHAIN_RAW_START_KEY), "1");
}

// One small store, tampered in each way a writer of the file can: every break listed, in row
// order, with the count of each kind.
TEST(EventChain, EveryBreakIsListed) {
    // Each case starts from twelve rows, checks that they verify, makes one kind of edit, then
    // compares every break and the summary lines.
    struct Break {
        std::int64_t row;
        EventBreak kind;
        std::string reason;
    };
    const std::string changed = "its fields or its raw text no longer give its hash";
    struct Case {
        const char* what;
        std::function<void(const std::string&)> tamper_with;
        std::vector<Break> breaks;
        std::string counts;
    } cases[] = {
        {"two ranges deleted",
         [](const std::string& p) {
             // Deleting 3, 4 and 8 to 10 gives two breaks at the next surviving rows, 5 and 11,
             // with 2 + 3 = 5 rows missing in the count.
             tamper(p, "DELETE FROM audit_events WHERE id IN (3, 4, 8, 9, 10)");
         },
         {{5, EventBreak::Deleted, "rows 3 to 4 before it are missing"},
          {11, EventBreak::Deleted, "rows 8 to 10 before it are missing"}},
         "Breaks: 2 (2 DELETED (5 rows missing), 0 CHANGED, 0 INSERTED)"},
        {"changed row",
         [](const std::string& p) {
             // An edited details field is reported as Changed at its own row, with the same reason
             // as an edited raw text.
             tamper(p, "UPDATE audit_events SET details = 'User: root' WHERE id = 6");
         },
         {{6, EventBreak::Changed, changed}},
         "Breaks: 1 (0 DELETED, 1 CHANGED, 0 INSERTED)"},
        {"inserted row",
         [](const std::string& p) {
             // No trigger refuses an INSERT, so plain exec serves; the new row takes id 13 and has
             // no chain hash.
             exec(p, "INSERT INTO audit_events (event_id, details) VALUES ('4624', 'User: x')");
         },
         {{13, EventBreak::Inserted, "it has no chain hash"}},
         "Breaks: 1 (0 DELETED, 0 CHANGED, 1 INSERTED)"},
        {"changed raw text",
         [](const std::string& p) { rewrite_raw(p, 7, "type=USER_LOGIN forged"); },
         {{7, EventBreak::Changed, changed}},
         "Breaks: 1 (0 DELETED, 1 CHANGED, 0 INSERTED)"},
        {"removed raw text",
         [](const std::string& p) { rewrite_raw(p, 8, std::nullopt); },
         {{8, EventBreak::Changed, changed}},
         "Breaks: 1 (0 DELETED, 1 CHANGED, 0 INSERTED)"},
        {"raw text beside a row that had none",
         [](const std::string& p) { rewrite_raw(p, 2, "type=USER_LOGIN forged"); },
         {{2, EventBreak::Changed, "a raw text was put beside it, which had none"}},
         "Breaks: 1 (0 DELETED, 1 CHANGED, 0 INSERTED)"},
        {"raw texts' block removed",
         [](const std::string& p) { exec(p, "DELETE FROM audit_event_raw_block"); },
         {{1, EventBreak::Changed, changed},
          {3, EventBreak::Changed, changed},
          {4, EventBreak::Changed, changed},
          {5, EventBreak::Changed, changed},
          {6, EventBreak::Changed, changed},
          {7, EventBreak::Changed, changed},
          {8, EventBreak::Changed, changed},
          {9, EventBreak::Changed, changed},
          {10, EventBreak::Changed, changed},
          {11, EventBreak::Changed, changed},
          {12, EventBreak::Changed, changed}},
         "Breaks: 11 (0 DELETED, 11 CHANGED, 0 INSERTED)"},
        {"a changed row and a deleted one",
         [](const std::string& p) {
             // The Changed row 2 is listed before the gap, and a single missing row is reported at
             // row 10 as "row 9 before it".
             tamper(p,
                    "UPDATE audit_events SET category = 'x' WHERE id = 2; DELETE FROM "
                    "audit_events WHERE id = 9");
         },
         {{2, EventBreak::Changed, changed},
          {10, EventBreak::Deleted, "row 9 before it is missing"}},
         "Breaks: 2 (1 DELETED (1 row missing), 1 CHANGED, 0 INSERTED)"},
    };
    // Prints each case's lines so the verifier's report can be read in the test output.
    std::cout << "--- every break of a store of 12 events (row 2 without a raw text) ---\n";
    for (const auto& tc : cases) {
        TempDir d;
        Store s(d.file("velk_audit.db"));
        s.init_db();
        auto b = s.begin_batch();
        // Row 2 alone is stored without raw text, which is why adding a text beside it has its own
        // reason, and why emptying the block table breaks the other eleven rows but not row 2.
        for (int i = 1; i <= 12; ++i)
            b.add(raw_event("User: u" + std::to_string(i),
                            i == 2 ? std::nullopt
                                   : std::optional<std::string>("type=USER_LOGIN acct=\"u" +
                                                                std::to_string(i) + "\"")));
        b.commit();
        // The untouched store verifies, so every break found below comes from the case's edit.
        ASSERT_TRUE(verify_event_chain(s.path()).ok()) << tc.what;
        tc.tamper_with(s.path());
        const auto v = verify_event_chain(s.path());
        const auto lines = event_verification_lines(v);
        std::cout << "## " << tc.what << "\n";
        for (const auto& l : lines) std::cout << l << "\n";
        EXPECT_FALSE(v.ok()) << tc.what;
        ASSERT_EQ(v.breaks.size(), tc.breaks.size()) << tc.what;
        for (std::size_t i = 0; i < v.breaks.size(); ++i) {
            EXPECT_EQ(v.breaks[i].row, tc.breaks[i].row) << tc.what << " " << i;
            EXPECT_EQ(v.breaks[i].kind, tc.breaks[i].kind) << tc.what << " " << i;
            EXPECT_EQ(v.breaks[i].reason, tc.breaks[i].reason) << tc.what << " " << i;
            // Each listed break must appear as its own line: the row, the kind's word, and the
            // reason in brackets.
            EXPECT_THAT(lines, ::testing::Contains("Chain broken at row " +
                                                   std::to_string(tc.breaks[i].row) + ": " +
                                                   event_break_word(tc.breaks[i].kind) + " (" +
                                                   tc.breaks[i].reason + ")"))
                << tc.what;
        }
        EXPECT_THAT(lines, ::testing::Contains(tc.counts)) << tc.what;
        // The closing line names the first break's row.
        EXPECT_THAT(lines.back(), HasSubstr("Event store NOT verified: chain broken at row " +
                                            std::to_string(tc.breaks[0].row)))
            << tc.what;
    }
}

// Past the bound, the rest are counted, not listed.
TEST_F(EventChainTest, BreaksPastTheBoundAreCounted) {
    auto b = store.begin_batch();
    for (int i = 0; i < 105; ++i) b.add(event("User: u" + std::to_string(i)));
    b.commit();
    // Appending "!" to all 105 rows breaks each one; the list stops at EVENT_BREAKS_LISTED while
    // break_count keeps all 105, and a line reports the 105 minus 100 = 5 not listed.
    tamper(store.path(), "UPDATE audit_events SET details = details || '!'");
    const auto v = verify_event_chain(store.path());
    EXPECT_EQ(v.breaks.size(), EVENT_BREAKS_LISTED);
    EXPECT_EQ(v.break_count, 105);
    const auto lines = event_verification_lines(v);
    EXPECT_THAT(lines, ::testing::Contains("... and 5 more (the first 100 breaks are listed)"));
    EXPECT_THAT(lines, ::testing::Contains("Breaks: 105 (0 DELETED, 105 CHANGED, 0 INSERTED)"));
    // The fault text names only the first break, then the totals by kind.
    EXPECT_EQ(event_verification_fault(v),
              "chain broken at row 1: CHANGED (its fields or its raw text no longer give its "
              "hash); 105 breaks in all: 0 DELETED, 105 CHANGED, 0 INSERTED.");
}

// Rows written before the links took the raw text keep verifying in the first form; the rows
// after them take it from the first write on.
TEST(EventChain, AStoreFromBeforeTheRawTextLinksStillVerifies) {
    // Rows 1 to 3 are written straight into the file, hashed with the flag false, with their texts
    // packed into one block starting at row 1.
    TempDir dir;
    Store store(dir.file("velk_audit.db"));
    store.init_db();
    {
        // Three rows and their block as the collector wrote them before.
        SQLite::Database db(store.path(), SQLite::OPEN_READWRITE);
        std::string previous = EVENT_CHAIN_START;
        RawTextBlock block;
        for (std::int64_t id = 1; id <= 3; ++id) {
            const std::string details = "User: old" + std::to_string(id);
            previous = event_chain_hash(previous, {id,
                                                   "4624",
                                                   "2025-03-12 14:30:05",
                                                   "LinuxAudit",
                                                   "Logon Success",
                                                   details,
                                                   false,
                                                   {}});
            SQLite::Statement st(db,
                                 "INSERT INTO audit_events (id, event_id, timestamp, source, "
                                 "category, details, hash) VALUES (?, '4624', '2025-03-12 "
                                 "14:30:05', 'LinuxAudit', 'Logon Success', ?, ?)");
            st.bind(1, static_cast<int64_t>(id));
            st.bind(2, details);
            st.bind(3, previous);
            st.exec();
            block.add("type=USER_LOGIN old" + std::to_string(id));
        }
        const auto packed = *block.take();
        SQLite::Statement st(db, "INSERT INTO audit_event_raw_block VALUES (1, 3, ?)");
        st.bind(1, packed.data(), static_cast<int>(packed.size()));
        st.exec();
    }
    // Before any new write, the store records no start for the raw-text form, and the old rows
    // verify.
    auto v = verify_event_chain(store.path());
    EXPECT_TRUE(v.ok()) << event_verification_fault(v);
    EXPECT_EQ(store.get_state(EVENT_CHAIN_RAW_START_KEY), std::nullopt);

    auto b = store.begin_batch();
    b.add(raw_event("User: new4", "type=USER_LOGIN new4"));
    b.add(raw_event("User: new5", "type=USER_LOGIN new5"));
    b.commit();
    // The next write starts the raw-text form at its first row, 4, so rows 4 and 5 are linked with
    // their texts while rows 1 to 3 keep the earlier form.
    EXPECT_EQ(store.get_state(EVENT_CHAIN_RAW_START_KEY), "4");
    v = verify_event_chain(store.path());
    EXPECT_TRUE(v.ok()) << event_verification_fault(v);
    EXPECT_EQ(v.events, 5);

    // An old row's text was never under the chain; a new row's is.
    rewrite_raw(store.path(), 2, "type=USER_LOGIN edited");
    EXPECT_TRUE(verify_event_chain(store.path()).ok());
    // Row 5's block starts at row 4, the greatest first_row not above 5; its edited text gives the
    // one break.
    rewrite_raw(store.path(), 5, "type=USER_LOGIN edited");
    v = verify_event_chain(store.path());
    ASSERT_TRUE(v.first_break);
    EXPECT_EQ(v.first_break->row, 5);
    EXPECT_EQ(v.break_count, 1);
}

// From a mark, only the rows after it are read; the mark's row itself must still hold.
TEST_F(EventChainTest, VerifyingTheRowsAfterAMark) {
    batch({"User: a", "User: b", "User: c"});
    // The mark is the last row verified, row 3; written as text and parsed back, it compares
    // equal.
    const auto mark = verify_event_chain(store.path()).last.value();
    EXPECT_EQ(mark.row, 3);
    EXPECT_EQ(parse_event_chain_mark(event_chain_mark_text(mark)), mark);
    batch({"User: d", "User: e"});
    // Only rows 4 and 5 are read, yet the event count and head match a full verification of all
    // five.
    auto v = verify_events_after(store.path(), mark);
    EXPECT_TRUE(v.ok()) << event_verification_fault(v);
    EXPECT_EQ(v.rows_read, 2);
    EXPECT_EQ(v.events, 5);
    EXPECT_EQ(v.head, verify_event_chain(store.path()).head);

    tamper(store.path(), "UPDATE audit_events SET details = 'User: x' WHERE id = 5");
    // An edit after the mark is still found.
    v = verify_events_after(store.path(), mark);
    ASSERT_TRUE(v.first_break);
    EXPECT_EQ(v.first_break->row, 5);

    // A mark whose hash differs from row 3's stored hash makes mark_holds false.
    auto moved = mark;
    moved.hash = std::string(64, 'a');
    EXPECT_FALSE(verify_events_after(store.path(), moved).mark_holds);
}

}  // namespace
}  // namespace velk
