// SPDX-License-Identifier: Apache-2.0
// Rows of the "Printing", "External Media" and "Event Review" tables, built from stored events
// without widgets: the scope's queries, the filters, the display texts and full-details texts.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "column_sort.h"
#include "details.h"
#include "store_reads.h"
#include "velk_utils.h"

namespace velk {

// One table row: the display texts in column order and the text its popup shows.
struct ActivityRow {
    QStringList values;
    QString full_details;
    std::int64_t event_row = 0;  // the event's id in the store (0: none)
};

// A stored event as the tables read it; NULL columns are absent.
struct ActivityEvent {
    std::optional<std::string> timestamp;
    std::optional<std::string> event_id;
    std::optional<std::string> category;
    std::optional<std::string> source;
    std::optional<std::string> details;
    std::int64_t row = 0;  // its id in the store, for its raw records
};

// The same read in place: the texts are valid only during the sink's call.
using ActivityEventView = StoredEventView;

// The scope's events, newest first, bounds both included, each handed to `sink` as it is read.
// StoreError on a failure of the database. Returns the number of rows fetched.
std::size_t fetch_print_events(const std::string& db_path, const QueryBounds& bounds,
                               const std::function<void(ActivityEvent&&)>& sink);
std::size_t fetch_media_events(const std::string& db_path, const QueryBounds& bounds,
                               const std::function<void(ActivityEvent&&)>& sink);
std::size_t fetch_all_events(const std::string& db_path, const QueryBounds& bounds,
                             const std::function<void(ActivityEvent&&)>& sink);

// The same, also handing out the snapshot of what it read (null when it cannot be kept).
std::size_t fetch_all_events_kept(const std::string& db_path, const QueryBounds& bounds,
                                  const std::function<void(ActivityEvent&&)>& sink,
                                  std::shared_ptr<StoreSnapshot>* snapshot);
// The same with each row read in place, without copies of its texts.
std::size_t fetch_all_event_views_kept(const std::string& db_path, const QueryBounds& bounds,
                                       const std::function<void(const ActivityEventView&)>& sink,
                                       std::shared_ptr<StoreSnapshot>* snapshot);

// "Printing": timestamp, user, document, printer, action.
ActivityRow print_row(const ActivityEvent& e);

// Whether a media event names removable storage: "Device" plus the whole details string,
// lower-cased, holds one of the storage keywords.
bool media_keyword_filter(const DetailsFields& fields, const std::optional<std::string>& details);
// "InstanceID", else "InstanceId", else "Device", else "Unknown"; presence decides.
std::string instance_id_of(const DetailsFields& fields);
// "External Media": timestamp, device, instance id; absent when the keyword filter drops it.
std::optional<ActivityRow> media_row(const ActivityEvent& e);

// The "Event Review" filters for one load.
struct EventReviewFilter {
    // The entry's text; lower-cased here, never trimmed.
    QString search;
    // "Show successful non-interactive account activity".
    bool show_system = true;
    // is_system_account of the console; asked at most once per user name per filter.
    std::function<bool(const std::string& user)> is_system_account;
};

// Keeps the filter's per-load state (the user lookups).
class EventReviewRows {
  public:
    explicit EventReviewRows(EventReviewFilter filter);
    // Whether the search and the account filter keep the event.
    bool keep(const ActivityEvent& e);
    bool keep(const ActivityEventView& e);
    // Absent when the search or the account filter drops the event.
    std::optional<ActivityRow> row(const ActivityEvent& e);

  private:
    bool system_user(const std::string& user);
    EventReviewFilter filter_;
    QString term_;
    std::vector<std::pair<std::string, bool>> cache_;
};

// The "Event Review" events a load shows while it reads the rest: more than a screen of rows.
inline constexpr std::size_t EVENT_REVIEW_FIRST_ROWS = 1000;

// An "Event Review" event packed into one buffer: a scope of a million events stays small, and
// the display texts and the popup text are made from it when they are asked for.
class PackedEvent {
  public:
    explicit PackedEvent(const ActivityEvent& e);
    explicit PackedEvent(const ActivityEventView& e);
    // The five columns: timestamp, event id, category, source, details (absent reads empty).
    std::string_view field(int column) const;
    // The shown text of a column, as the row built by EventReviewRows shows it.
    QString value(int column) const;
    // The same as UTF-8 into `out`, when it is plain ASCII (the usual case); false otherwise.
    bool plain_value(int column, std::string& out) const;
    QString full_details() const;
    // The event's id in the store.
    std::int64_t row() const { return row_; }

  private:
    std::string text_;
    std::uint32_t ends_[5] = {};
    std::int64_t row_ = 0;
};

// The events of one "Event Review" load, shared by the table, the searches run over them and
// the heading sorts: the search texts and each column's sort keys are made once per load, when
// first needed.
class LoadedEvents {
  public:
    explicit LoadedEvents(std::vector<PackedEvent> events);
    ~LoadedEvents();
    LoadedEvents(const LoadedEvents&) = delete;
    LoadedEvents& operator=(const LoadedEvents&) = delete;

    const std::vector<PackedEvent>& events() const { return events_; }
    std::size_t size() const { return events_.size(); }
    // The events the search keeps, in load order: the entry's text lower-cased, untrimmed,
    // found in the lower-cased details or the lower-cased category; every event when empty.
    std::vector<std::uint32_t> search(const QString& text) const;
    // The sort keys of a column's shown texts, one per event.
    std::shared_ptr<const ColumnSortKeys> sort_keys(int column) const;

  private:
    struct SearchText;
    const SearchText& search_text() const;

    std::vector<PackedEvent> events_;
    mutable std::mutex mutex_;
    mutable std::unique_ptr<const SearchText> search_text_;
    mutable std::shared_ptr<const ColumnSortKeys> sort_keys_[5];
};

// `safe_text` of a UTF-8 text, without the round trip when nothing needs removing.
QString display_text(std::string_view text, int max_length = 0);

// What a load failure puts into each table.
QStringList print_error_values(const QString& error);
QStringList media_error_values(const QString& error);
QStringList event_error_values(const QString& error);

// The popup text built from a row's shown values, for a row without a full-details text.
QString print_fallback_details(const QStringList& values);
QString media_fallback_details(const QStringList& values);
QString event_fallback_details(const QStringList& values);

}  // namespace velk
