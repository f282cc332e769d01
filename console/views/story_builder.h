// The storyline without widgets: story rows of a scope in, story items out.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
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
struct StoryItem {
    std::string date;            // date heading of the first event
    std::string time;            // "%H:%M" of the first event, or empty
    std::string_view icon;       // icon text (static storage)
    std::string_view color;      // bar colour "#rrggbb" (static storage)
    std::string text;            // the sentence, at most 153 characters
    std::size_t count = 0;       // events folded into the entry
    std::size_t first_row = 0;   // position of the first of them in Story::rows
    std::string first_event_id;  // event id of the first of them: the item's signature is
                                 // first_event_id ":" text
};

// The result of one load: the kept rows in time order and the items over them. Every item's
// events are consecutive in `rows`, so an item refers to its rows by position.
struct Story {
    std::vector<StoryRow> rows;
    std::vector<StoryItem> items;

    // The story rows of an item, oldest first; as many as its count.
    std::span<const StoryRow> raw_events(const StoryItem& item) const {
        return std::span<const StoryRow>(rows).subspan(item.first_row, item.count);
    }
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

// Turns the rows of a scope, oldest first, into the storyline in one pass. Sentences are
// shortened with safe_text to 150 characters.
Story build_story(std::vector<StoryRow> rows, const StoryOptions& options);

// Runs the storyline query: every event whose timestamp lies within the bounds (both
// included), oldest first. Raises StoreError.
std::vector<StoryRow> fetch_story_rows(const std::string& db_path, const QueryBounds& bounds);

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
};
StoryDetail story_detail(const Story& story, const StoryItem& item);

inline constexpr std::size_t STORY_PER_PAGE = 50;
inline constexpr std::size_t STORY_SENTENCE_MAX = 150;

// Pages of `item_count` items, 50 to a page (0 when there are none).
std::size_t story_page_count(std::size_t item_count);

}  // namespace velk
