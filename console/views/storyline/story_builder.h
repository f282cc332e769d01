// SPDX-License-Identifier: Apache-2.0
// The storyline without widgets: story rows of a scope in, story items out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "velk_config.h"
#include "velk_utils.h"

namespace velk {

// One event as the storyline query returns it; a NULL column reads as the empty text.
struct StoryRow {
    std::string timestamp;
    std::string event_id;
    std::string category;
    std::string details;
    std::int64_t row_id = 0;  // audit_events.id; 0 where unknown
};

// The named icons of the sentences.
enum class StoryIcon {
    login,
    fail,
    logoff,
    lock,
    unlock,
    connect,
    time,
    system,
    power,
    sleep,
    wake,
    user,
    alert,
    warn,
    file,
    print,
    clean,
    usb,
    note
};

// The icon's text: an emoji on Windows, a bracketed letter elsewhere.
std::string_view icon_text(StoryIcon icon, Platform platform);

// One entry of the storyline: consecutive events of one day that give the same sentence.
// Its texts live in the Story that made it (or in static storage): an item is read while
// that story lives.
struct StoryItem {
    std::string_view date;            // date heading of the first event
    std::string_view time;            // "%H:%M" of the first event, or empty
    std::string_view icon;            // icon text
    std::string_view color;           // bar colour "#rrggbb"
    std::string_view text;            // the sentence, at most 153 characters
    std::string_view first_event_id;  // the item's signature is first_event_id ":" text
    std::size_t count = 0;            // events folded into the entry
    std::size_t first_row = 0;        // position of the first of them among the kept rows
};

// Text that stays where it was put for the arena's life, also when the arena is moved.
class TextArena {
  public:
    std::string_view add(std::string_view s);
    // Room for `size` bytes, to be filled by the caller.
    char* reserve(std::size_t size);

  private:
    static constexpr std::size_t BLOCK = 1 << 20;
    std::vector<std::unique_ptr<char[]>> blocks_;
    std::size_t used_ = BLOCK;  // of the last block
};

// The result of one load: the kept rows in time order and the items over them. Every item's
// events are consecutive among the rows, so an item refers to its rows by position. The rows
// are kept packed (a million events of a week take a few hundred bytes each).
class Story {
  public:
    Story() = default;
    Story(Story&&) = default;
    Story& operator=(Story&&) = default;
    Story(const Story&) = delete;
    Story& operator=(const Story&) = delete;

    // A deque: a million items grow without being copied.
    std::deque<StoryItem> items;

    std::size_t row_count() const { return rows_.size(); }
    StoryRow row(std::size_t index) const;
    // A story of its own holding copies of the first `n` items (all, when fewer) and their rows.
    Story head(std::size_t n) const;
    // The story rows of an item, oldest first; as many as its count.
    std::vector<StoryRow> raw_events(const StoryItem& item) const;

  private:
    friend class StoryBuilder;
    struct PackedRow {
        const char* text;  // timestamp, event id, category, details, one after the other
        std::uint32_t timestamp_size;
        std::uint32_t event_id_size;
        std::uint32_t category_size;
        std::uint32_t details_size;
        std::int64_t row_id;
    };
    TextArena arena_;
    std::deque<PackedRow> rows_;
};

// Signature of an event or item: event id, ":", sentence.
std::string story_signature(std::string_view event_id, std::string_view sentence);
inline std::string story_signature(const StoryItem& item) {
    return story_signature(item.first_event_id, item.text);
}

// What a load needs besides the rows.
struct StoryOptions {
    Platform platform = BUILD_PLATFORM;
    // The check box "Show System/Service Activity"; unticked drops routine activity.
    bool show_system = true;
    // The console's system-account test; asked at most once per distinct user per load.
    std::function<bool(const std::string&)> is_system_account;
    // Signatures the auditor has hidden.
    std::set<std::string> hidden;
};

// "Monday, January 06, 2025" for a stored timestamp; the timestamp itself when it is not of
// the form "YYYY-MM-DD HH:MM:SS".
std::string story_date_text(std::string_view timestamp);
// "%H:%M" of a stored timestamp, or empty when it is not of the store's form.
std::string story_time_text(std::string_view timestamp);

// Turns the rows of a scope, oldest first, into the storyline, one row at a time.
// Sentences are shortened with safe_text to 150 characters.
class StoryBuilder {
  public:
    explicit StoryBuilder(const StoryOptions& options);
    // `first_page` receives, once, the items of page 1 as they will stay: as soon as the item
    // after them has begun (none of theirs can grow any more). A scope of one page or less
    // never calls it: its whole story is page 1.
    void on_first_page(std::function<void(Story)> first_page);
    void add(std::string_view timestamp, std::string_view event_id, std::string_view category,
             std::string_view details, std::int64_t row_id = 0);
    Story finish();

  private:
    const StoryOptions& options_;
    Story story_;
    std::unordered_map<std::string, bool> system_accounts_;   // this load's lookups
    std::unordered_map<std::string, std::string_view> days_;  // date headings by "YYYY-MM-DD"
    std::string last_day_key_;
    std::string_view last_day_text_;
    std::string last_sentence_;   // the last sentence before shortening ...
    std::string_view last_text_;  // ... and its shortened, stored form
    std::string signature_;
    std::vector<std::pair<std::string_view, std::string_view>> parts_;
    std::deque<std::string> decoded_;  // the row's values that held an escape, decoded
    std::function<void(Story)> first_page_;
};

// All rows at once, oldest first.
Story build_story(std::vector<StoryRow> rows, const StoryOptions& options);

// Runs the storyline query: every event whose timestamp lies within the bounds (both
// included), oldest first. Raises StoreError.
std::vector<StoryRow> fetch_story_rows(const std::string& db_path, const QueryBounds& bounds);
// What a load tells on its way besides its result.
struct StoryLoadHooks {
    // Page 1 as it will stay, before the rest of the scope is read (StoryBuilder::on_first_page).
    std::function<void(Story)> first_page;
    // Called now and then while the rows come; may raise to stop the load.
    std::function<void()> check;
};
// The same query turned into the storyline as the rows come, without holding them all twice.
// `fetched` receives the number of rows the query returned. Raises StoreError.
Story load_story(const std::string& db_path, const QueryBounds& bounds, const StoryOptions& options,
                 std::size_t* fetched = nullptr, const StoryLoadHooks& hooks = {});

// The stored hidden set: an absent or empty value is the empty set; anything but a JSON array
// of strings raises (JsonListError).
std::set<std::string> parse_hidden_filters(const std::optional<std::string>& value);
// The stored form of a hidden set (sorted, so the value is reproducible).
std::string hidden_filters_json(const std::set<std::string>& hidden);

// The detail popup texts of an item.
struct StoryDetail {
    std::string title;
    std::vector<std::pair<std::string, std::string>> header;
    std::string details;
    // The rows behind it (audit_events.id, 0 where unknown) with their time and event id,
    // whose raw records the popup shows.
    std::vector<StoryRow> rows;
};
// The raw records text of a popup: each row's raw text (`raw_of` gives it, or none), the
// rows of a group each under its time and event id; a row without one says so.
std::string story_raw_records(
    const std::vector<StoryRow>& rows,
    const std::function<std::optional<std::string>(std::int64_t)>& raw_of);
inline constexpr const char* NO_RAW_RECORDS =
    "No raw record is kept for this event: it was stored before raw records were kept.";
// The most rows of a group whose raw records a popup shows.
inline constexpr std::size_t RAW_RECORDS_SHOWN = 50;
StoryDetail story_detail(const Story& story, const StoryItem& item);

inline constexpr std::size_t STORY_PER_PAGE = 50;
inline constexpr std::size_t STORY_SENTENCE_MAX = 150;

// Pages of `item_count` items, 50 to a page (0 when there are none).
std::size_t story_page_count(std::size_t item_count);

}  // namespace velk
