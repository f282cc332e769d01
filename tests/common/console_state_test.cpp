// SPDX-License-Identifier: Apache-2.0
// The console's keys in the console's own file beside the event store, the request flags'
// answer in the event store, and the take-over of a store of the earlier layout.
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "state_keys.h"
#include "temp_dir.h"
#include "velk_db.h"

namespace velk {
namespace {

using test::TempDir;

// The value of `key` in `table` of the file at `path`, read without the store.
std::optional<std::string> row(const std::string& path, const std::string& table,
                               const std::string& key) {
    if (!std::filesystem::exists(path)) return std::nullopt;
    SQLite::Database db(path, SQLite::OPEN_READONLY);
    if (!db.tableExists(table)) return std::nullopt;
    SQLite::Statement st(db, "SELECT value FROM " + table + " WHERE key = ?");
    st.bind(1, key);
    if (!st.executeStep()) return std::nullopt;
    return st.getColumn(0).getString();
}

class ConsoleStateTest : public ::testing::Test {
  protected:
    TempDir dir;
    Store store{dir.file("data/velk_audit.db")};
    void SetUp() override { store.init_db(); }
    std::optional<std::string> in_events(const std::string& key) const {
        return row(store.path(), "service_state", key);
    }
    std::optional<std::string> in_console(const std::string& key) const {
        return row(store.console_path(), "console_state", key);
    }
};

TEST_F(ConsoleStateTest, EachKeyGoesToItsFile) {
    EXPECT_EQ(store.console_path(), dir.file("data/Console/velk_console.db"));
    struct Case {
        const char* key;
        bool console;
    };
    const Case cases[] = {
        {FORCE_ROTATION_KEY, true},      {UPDATE_BASELINE_KEY, true},
        {FIX_REQUEST_KEY, true},         {STORYLINE_HIDDEN_FILTERS_KEY, true},
        {MANUAL_CHECK_TAMPER_KEY, true}, {MANUAL_CHECK_VISITOR_KEY, true},
        {MANUAL_CHECK_NOTES_KEY, true},  {AUDIT_POSITION_KEY, false},
        {HARDWARE_BASELINE_KEY, false},  {LAST_ROTATION_KEY, false},
        {VAULT_CHAIN_KEY, false},        {"fix_outcome_Storage: Vault Capacity", false},
    };
    for (const auto& c : cases) {
        const std::string value = std::string("value of ") + c.key;
        store.set_state(c.key, value);
        EXPECT_EQ(store.get_state(c.key), value) << c.key;
        EXPECT_EQ(in_console(c.key), c.console ? std::optional(value) : std::nullopt) << c.key;
        EXPECT_EQ(in_events(c.key), c.console ? std::nullopt : std::optional(value)) << c.key;
    }
    // The collector's transactions never take a console key.
    EXPECT_THROW(store.update_health_checks({}, {{FIX_REQUEST_KEY, "x"}}), std::logic_error);
    EXPECT_THROW(store.begin_batch().commit(FORCE_ROTATION_KEY, "true"), std::logic_error);
}

TEST_F(ConsoleStateTest, ResetIsTheCollectorsAnswerAndARequestWrittenMeanwhileWaits) {
    const Store console(store.path());  // the console's own store on the same files
    EXPECT_EQ(store.get_state(FORCE_ROTATION_KEY), std::nullopt);
    EXPECT_FALSE(store.set_state_if(FORCE_ROTATION_KEY, "true", "false"));

    // Served: the flag reads "false" to both programs; the console's file is left as it was.
    console.set_state(FORCE_ROTATION_KEY, "true");
    EXPECT_EQ(store.get_state(FORCE_ROTATION_KEY), "true");
    EXPECT_TRUE(store.set_state_if(FORCE_ROTATION_KEY, "true", "false"));
    EXPECT_EQ(store.get_state(FORCE_ROTATION_KEY), "false");
    EXPECT_EQ(console.get_state(FORCE_ROTATION_KEY), "false");
    EXPECT_EQ(in_console(FORCE_ROTATION_KEY), "true");
    EXPECT_TRUE(in_events(served_key(FORCE_ROTATION_KEY)));

    // Asked again between the collector's read and its reset, with the same value: kept.
    console.set_state(FORCE_ROTATION_KEY, "true");
    EXPECT_EQ(store.get_state(FORCE_ROTATION_KEY), "true");
    console.set_state(FORCE_ROTATION_KEY, "true");
    EXPECT_FALSE(store.set_state_if(FORCE_ROTATION_KEY, "true", "false"));
    EXPECT_EQ(store.get_state(FORCE_ROTATION_KEY), "true");
    EXPECT_TRUE(store.set_state_if(FORCE_ROTATION_KEY, "true", "false"));
    EXPECT_EQ(store.get_state(FORCE_ROTATION_KEY), "false");

    // Another check to fix, written meanwhile: kept; the served one does not come back.
    console.set_state(FIX_REQUEST_KEY, "Storage: Vault Capacity");
    EXPECT_EQ(store.get_state(FIX_REQUEST_KEY), "Storage: Vault Capacity");
    console.set_state(FIX_REQUEST_KEY, "System Integrity: Time Sync");
    EXPECT_FALSE(store.set_state_if(FIX_REQUEST_KEY, "Storage: Vault Capacity", "false"));
    EXPECT_EQ(store.get_state(FIX_REQUEST_KEY), "System Integrity: Time Sync");
    EXPECT_TRUE(store.set_state_if(FIX_REQUEST_KEY, "System Integrity: Time Sync", "false"));
    EXPECT_EQ(store.get_state(FIX_REQUEST_KEY), "false");

    // A console file made anew (removed by a member) never repeats a served serial.
    std::filesystem::remove(store.console_path());
    EXPECT_EQ(store.get_state(FORCE_ROTATION_KEY), std::nullopt);
    console.set_state(FORCE_ROTATION_KEY, "true");
    EXPECT_EQ(store.get_state(FORCE_ROTATION_KEY), "true");
}

TEST_F(ConsoleStateTest, EarlierLayoutTakenOverWithNothingLost) {
    // A store of the earlier layout: the console's keys among the collector's.
    {
        SQLite::Database db(store.path(), SQLite::OPEN_READWRITE);
        db.exec(
            "INSERT INTO service_state (key, value) VALUES "
            "('force_rotation_request', 'true'), ('update_baseline_request', 'false'), "
            "('fix_request', 'Storage: Vault Capacity'), "
            "('storyline_hidden_filters', '[\"4624:User alice logged in.\"]'), "
            "('manual_check_tamper', '1'), ('manual_check_visitor', '0'), "
            "('manual_check_notes', 'Seals intact.'), ('manual_check_notes_x', 'kept'), "
            "('position_audit_log', 'offset=42'), ('last_rotation_timestamp', "
            "'2025-03-12 00:00:05')");
    }
    // A stop after the copies: the console's file already holds one key, written since.
    store.set_state(MANUAL_CHECK_VISITOR_KEY, "1");

    EXPECT_EQ(store.take_over_console_state(), 7u);
    const std::pair<const char*, const char*> expected[] = {
        {FORCE_ROTATION_KEY, "true"},
        {UPDATE_BASELINE_KEY, "false"},
        {FIX_REQUEST_KEY, "Storage: Vault Capacity"},
        {STORYLINE_HIDDEN_FILTERS_KEY, "[\"4624:User alice logged in.\"]"},
        {MANUAL_CHECK_TAMPER_KEY, "1"},
        {MANUAL_CHECK_VISITOR_KEY, "1"},
        {MANUAL_CHECK_NOTES_KEY, "Seals intact."},
    };
    for (const auto& [key, value] : expected) {
        EXPECT_EQ(store.get_state(key), value) << key;
        EXPECT_EQ(in_console(key), value) << key;
        EXPECT_EQ(in_events(key), std::nullopt) << key;
    }
    for (const char* key :
         {"manual_check_notes_x", "position_audit_log", "last_rotation_timestamp"})
        EXPECT_TRUE(in_events(key)) << key;
    EXPECT_EQ(store.take_over_console_state(), 0u);

    // The request taken over is served like one the console wrote.
    EXPECT_TRUE(store.set_state_if(FORCE_ROTATION_KEY, "true", "false"));
    EXPECT_EQ(store.get_state(FORCE_ROTATION_KEY), "false");
}

TEST_F(ConsoleStateTest, ConsoleFileIsNeverOpenedThroughALink) {
    std::filesystem::create_directories(dir.file("data/Console"));
    const Store other(dir.file("other/velk_audit.db"));
    other.init_db();
    other.init_console_state();
    std::filesystem::create_symlink(other.console_path(), store.console_path());
    EXPECT_THROW(store.set_state(MANUAL_CHECK_NOTES_KEY, "x"), StoreError);
    EXPECT_THROW(store.get_state(MANUAL_CHECK_NOTES_KEY), StoreError);
    EXPECT_EQ(Store(dir.file("other/velk_audit.db")).get_state(MANUAL_CHECK_NOTES_KEY),
              std::nullopt);
}

}  // namespace
}  // namespace velk
