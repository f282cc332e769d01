// SPDX-License-Identifier: Apache-2.0
#include "store_reads.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include "event_ids.h"
#include "temp_dir.h"
#include "velk_db.h"

namespace velk {
namespace {

using test::TempDir;

// What a read handed out, one line per row: the row id and the columns it took ("-" absent).
std::vector<std::string> lines_of(SQLite::Database& db, const QueryBounds& bounds,
                                  const EventRead& read) {
    std::vector<std::string> out;
    // "-" stands both for a column the read did not take and for a stored NULL; row 4's details
    // show the latter.
    const auto text = [](const std::optional<std::string_view>& v) {
        return v ? std::string(*v) : std::string("-");
    };
    // The callback runs once per row handed out, and the returned count must equal the number of
    // lines collected.
    const std::size_t n = read_scope_events(db, bounds, read, [&](const StoredEventView& e) {
        out.push_back(std::to_string(e.row) + " " + text(e.timestamp) + " " + text(e.event_id) +
                      " " + text(e.category) + " " + text(e.source) + " " + text(e.details));
    });
    EXPECT_EQ(n, out.size());
    return out;
}

// Each test gets a fresh database in its own temporary directory, filled with the same seven rows.
class StoreReadsTest : public ::testing::Test {
  protected:
    TempDir dir;
    Store store{dir.file("velk_audit.db")};
    // The bounds compare as inclusive timestamp strings. Row 3, exactly at the lower bound, and
    // row 4, exactly at the upper bound, are in; rows 6 and 7, one second outside, are out.
    const QueryBounds week{"2025-01-06 00:00:00", "2025-01-12 23:59:59"};

    // The tables must exist before log_event can write, so init_db comes first.
    void SetUp() override {
        store.init_db();
        // Stored out of time order, one pair in the same second, one NULL column, and rows on
        // and just outside both bounds.
        const auto add = [&](const char* id, const char* when, std::optional<std::string> details) {
            // Rows get ids 1 to 7 in the order of these calls, as the trailing numbers mark. Every
            // row shares the source "src" and the category "cat".
            store.log_event(
                {id, when, std::nullopt, "src", "cat", std::move(details), std::nullopt});
        };
        add(event_ids::PRINT_JOB, "2025-01-08 10:00:00", "Doc: a");                 // 1
        add(event_ids::LOGON, "2025-01-07 09:00:00", "User: u");                    // 2
        add(event_ids::DEVICE_DISCONNECTED, "2025-01-06 00:00:00", "Device: usb");  // 3
        add(event_ids::PRINT_JOB, "2025-01-12 23:59:59", std::nullopt);             // 4
        add(event_ids::EXTERNAL_DEVICE, "2025-01-07 09:00:00", "Device: disk");     // 5
        add(event_ids::DEVICE_CONNECTED, "2025-01-05 23:59:59", "Device: early");   // 6
        add(event_ids::PRINT_JOB, "2025-01-13 00:00:00", "Doc: late");              // 7
    }
};

// Each read picks its own event ids, columns and direction. Print reads take rows 1 and 4, the
// table read newest first and the report read oldest first. Media reads take rows 3 and 5, since
// row 6 falls outside the week. The storyline takes all five rows in range, with id and category
// but no source. Rows 2 and 5 share a second and come out in row order.
TEST_F(StoreReadsTest, EachReadTakesItsEventsColumnsAndOrder) {
    const auto db = open_database(store.path());
    const std::vector<std::pair<EventRead, std::vector<std::string>>> cases = {
        {PRINT_TABLE_READ, {"4 2025-01-12 23:59:59 - - - -", "1 2025-01-08 10:00:00 - - - Doc: a"}},
        {REPORT_PRINT_READ,
         {"1 2025-01-08 10:00:00 - - - Doc: a", "4 2025-01-12 23:59:59 - - - -"}},
        {MEDIA_TABLE_READ,
         {"5 2025-01-07 09:00:00 - - - Device: disk", "3 2025-01-06 00:00:00 - - - Device: usb"}},
        {REPORT_MEDIA_READ,
         {"3 2025-01-06 00:00:00 - - - Device: usb", "5 2025-01-07 09:00:00 - - - Device: disk"}},
        {STORYLINE_READ,
         {"3 2025-01-06 00:00:00 2100 cat - Device: usb",
          "2 2025-01-07 09:00:00 4624 cat - User: u",
          "5 2025-01-07 09:00:00 6416 cat - Device: disk", "1 2025-01-08 10:00:00 307 cat - Doc: a",
          "4 2025-01-12 23:59:59 307 cat - -"}},
    };
    for (const auto& [read, expected] : cases) EXPECT_EQ(lines_of(*db, week, read), expected);

    // The full table read takes every column, newest first. Only its ends are checked: row 4 with
    // NULL details, and row 3.
    const auto table = lines_of(*db, week, EVENT_TABLE_READ);
    ASSERT_EQ(table.size(), 5u);
    EXPECT_EQ(table.front(), "4 2025-01-12 23:59:59 307 cat src -");
    EXPECT_EQ(table.back(), "3 2025-01-06 00:00:00 2100 cat src Device: usb");
}

// The kept read opens the store by path, returns the count and hands back a snapshot. The snapshot
// reports unchanged() until another event is logged.
TEST_F(StoreReadsTest, KeptReadAndItsSnapshot) {
    std::shared_ptr<StoreSnapshot> snapshot;
    std::size_t seen = 0;
    EXPECT_EQ(read_scope_events_kept(
                  store.path(), week, EVENT_TABLE_READ, [&](const StoredEventView&) { ++seen; },
                  &snapshot),
              5u);
    EXPECT_EQ(seen, 5u);
    ASSERT_TRUE(snapshot);
    EXPECT_TRUE(snapshot->unchanged());
    store.log_event(
        {event_ids::LOGOFF, "2025-01-09 08:00:00", std::nullopt, "src", "cat", "x", std::nullopt});
    EXPECT_FALSE(snapshot->unchanged());
}

TEST_F(StoreReadsTest, EventsAfterAnIdInIdOrderWithTheirLinks) {
    std::vector<std::int64_t> ids;
    // The value starts as "unset" so the test can tell that the callback really set row 4's NULL
    // details to nullopt.
    std::optional<std::string_view> missing = "unset";
    std::size_t hashes = 0;
    // After id 2 with a limit of 3, the read returns ids 3, 4 and 5 in id order, with each row's
    // chain hash.
    EXPECT_EQ(read_events_after_id(store.path(), 2, 3,
                                   [&](const ChainedEventView& e) {
                                       ids.push_back(e.id);
                                       if (e.id == 4) missing = e.details;
                                       // A hex SHA-256 digest is 64 characters long, so every row
                                       // returned here carries a full hash.
                                       if (e.hash && e.hash->size() == 64) ++hashes;
                                   }),
              3u);
    EXPECT_EQ(ids, (std::vector<std::int64_t>{3, 4, 5}));
    EXPECT_EQ(missing, std::nullopt);
    EXPECT_EQ(hashes, 3u);
    // The highest id covers every row, whatever the week bounds; row 7 lies outside them.
    EXPECT_EQ(highest_event_id(store.path()), 7);
    // The store lives in a subdirectory not yet present; init_db makes it. An empty event table
    // gives 0.
    const Store empty(dir.file("empty/velk_audit.db"));
    empty.init_db();
    EXPECT_EQ(highest_event_id(empty.path()), 0);
}

// A missing database file is reported as a StoreError for both read functions, and no file is
// created.
TEST_F(StoreReadsTest, AFailureOfTheDatabaseIsAStoreError) {
    const std::string none = dir.file("none/velk_audit.db");
    EXPECT_THROW(read_scope_events_kept(
                     none, week, EVENT_TABLE_READ, [](const StoredEventView&) {}, nullptr),
                 StoreError);
    EXPECT_THROW(read_events_after_id(dir.file("empty.db"), 0, 10, [](const ChainedEventView&) {}),
                 StoreError);
}

}  // namespace
}  // namespace velk
