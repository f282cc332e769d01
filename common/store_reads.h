// SPDX-License-Identifier: Apache-2.0
// The store's read side: the scope's events handed to a sink row by row (the storyline, the
// tables, the report), the events after a row in id order (the forwarder), and whether the store
// still holds what a load read.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "velk_utils.h"

namespace SQLite {
class Database;
}  // namespace SQLite

namespace velk {

// A stored event as a read hands it out: the texts are valid only during the sink's call; a NULL
// column, and a column the read does not take, are absent.
struct StoredEventView {
    std::optional<std::string_view> timestamp;
    std::optional<std::string_view> event_id;
    std::optional<std::string_view> category;
    std::optional<std::string_view> source;
    std::optional<std::string_view> details;
    std::int64_t row = 0;  // its id in the store, for its raw records
};
using StoredEventSink = std::function<void(const StoredEventView&)>;

// Which of the scope's events a read takes.
enum class EventSet {
    All,
    Printing,  // the print jobs (event_ids.h)
    Media,     // the device and storage events (event_ids.h)
};

// The order the rows come in.
enum class EventOrder {
    NewestFirst,  // timestamp descending
    Stored,       // id ascending: the order they were stored in, not by time
    Timeline,     // timestamp ascending; id breaks ties so events of one second keep their order
};

// The columns a read takes besides the id.
enum class EventColumns {
    Brief,  // timestamp, details
    Story,  // timestamp, event id, category, details
    Full,   // timestamp, event id, category, source, details
};

struct EventRead {
    EventSet set;
    EventOrder order;
    EventColumns columns;
};

// The "Printing", "External Media" and "Event Review" tables.
inline constexpr EventRead PRINT_TABLE_READ{EventSet::Printing, EventOrder::NewestFirst,
                                            EventColumns::Brief};
inline constexpr EventRead MEDIA_TABLE_READ{EventSet::Media, EventOrder::NewestFirst,
                                            EventColumns::Brief};
inline constexpr EventRead EVENT_TABLE_READ{EventSet::All, EventOrder::NewestFirst,
                                            EventColumns::Full};
// The storyline, in the console and in the report.
inline constexpr EventRead STORYLINE_READ{EventSet::All, EventOrder::Timeline, EventColumns::Story};
// The report's printing and media sections.
inline constexpr EventRead REPORT_PRINT_READ{EventSet::Printing, EventOrder::Stored,
                                             EventColumns::Brief};
inline constexpr EventRead REPORT_MEDIA_READ{EventSet::Media, EventOrder::Stored,
                                             EventColumns::Brief};

// The scope's events (bounds both included) the read takes, each handed to `sink` as it is read,
// on a connection the caller opened (open_database or, in a worker, open_database_one_thread).
// Returns the number of rows read; StoreError on a failure of the database.
std::size_t read_scope_events(SQLite::Database& db, const QueryBounds& bounds,
                              const EventRead& read, const StoredEventSink& sink);

// Tells whether the store still holds what a load read: the load's own connection stays open
// and sees any commit made since by another connection; a database file replaced under the same
// name shows in its identity.
class StoreSnapshot {
  public:
    ~StoreSnapshot();
    StoreSnapshot(const StoreSnapshot&) = delete;
    StoreSnapshot& operator=(const StoreSnapshot&) = delete;
    // False as well when that cannot be told.
    bool unchanged() const;

  private:
    friend std::size_t read_scope_events_kept(const std::string&, const QueryBounds&,
                                              const EventRead&, const StoredEventSink&,
                                              std::shared_ptr<StoreSnapshot>*);
    struct State;
    explicit StoreSnapshot(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// The same on a worker's own connection, in one read transaction, also handing out the snapshot
// of what it read when `snapshot` is given (null when it cannot be kept).
std::size_t read_scope_events_kept(const std::string& db_path, const QueryBounds& bounds,
                                   const EventRead& read, const StoredEventSink& sink,
                                   std::shared_ptr<StoreSnapshot>* snapshot);

// A stored row with its link in the event chain, as the forwarder reads it: valid only during
// the sink's call; NULL columns are absent.
struct ChainedEventView {
    std::int64_t id = 0;
    std::optional<std::string_view> event_id;
    std::optional<std::string_view> timestamp;
    std::optional<std::string_view> source;
    std::optional<std::string_view> category;
    std::optional<std::string_view> details;
    std::optional<std::string_view> hash;
};

// At most `limit` events with an id above `after_id`, in id order. StoreError on a failure.
std::size_t read_events_after_id(const std::string& db_path, std::int64_t after_id,
                                 std::size_t limit,
                                 const std::function<void(const ChainedEventView&)>& sink);
// The highest event id stored; 0 for none. StoreError on a failure.
std::int64_t highest_event_id(const std::string& db_path);

}  // namespace velk
