/*
 * Turns stored audit events into the storyline and its popups. fetch_story_rows reads the events
 * between two bounds, oldest first. build_story walks them once: it parses each row's details into
 * EventFields, drops routine activity unless asked to show it, and maps the event id to a Sentence
 * (text, icon, colour). It cleans the sentence with safe_text and skips signatures the auditor
 * hid. Consecutive rows with the same date heading and text fold into one StoryItem. Kept rows are
 * compacted in place, so each item's rows form one range of Story::rows, which story_detail reads
 * through raw_events. The hidden set is kept as a JSON list.
 */
#include "views/story_builder.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <array>
#include <unordered_map>

#include "details.h"
#include "json_list.h"
#include "velk_db.h"
#include "view_helpers.h"

namespace velk {

namespace {

// The two texts of one icon: the emoji used on Windows and the bracketed ASCII form used
// elsewhere.
struct IconForms {
    std::string_view windows;
    std::string_view elsewhere;
};

// In the order of StoryIcon.
constexpr std::array<IconForms, 19> ICONS = {{
    {"\U0001F513", "[+]"},        // login
    {"\u26D4", "[X]"},            // fail
    {"\U0001F512", "[-]"},        // logoff
    {"\U0001F510", "[L]"},        // lock
    {"\U0001F513", "[U]"},        // unlock
    {"\U0001F50C", "[C]"},        // connect
    {"\U0001F552", "[T]"},        // time
    {"\U0001F5A5\uFE0F", "[S]"},  // system
    {"\u26A1", "[P]"},            // power
    {"\U0001F319", "[Z]"},        // sleep
    {"\u2600\uFE0F", "[W]"},      // wake
    {"\U0001F464", "[U]"},        // user
    {"\U0001F6A8", "[!]"},        // alert
    {"\u26A0\uFE0F", "[!]"},      // warn
    {"\U0001F4C1", "[F]"},        // file
    {"\U0001F5A8\uFE0F", "[P]"},  // print
    {"\U0001F9F9", "[C]"},        // clean
    {"\U0001F50C", "[D]"},        // usb
    {"\U0001F4DD", "[i]"},        // note
}};

// Bar colours of the sentences. GREEN, RED and ORANGE have the same values as the pass, fail and
// other colours of the validation cards.
constexpr std::string_view GREEN = "#4caf50";
constexpr std::string_view RED = "#f44336";
constexpr std::string_view GREY = "#9e9e9e";
constexpr std::string_view ORANGE = "#ff9800";
constexpr std::string_view ALERT_RED = "#ff0000";
constexpr std::string_view ACCENT = COLOR_ACCENT;

// Indexed by weekday::c_encoding, which gives 0 for Sunday, so Sunday must come first.
constexpr std::array<std::string_view, 7> WEEKDAYS = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                      "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> MONTHS = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};

// Code points of UTF-8 text: every byte that is not a continuation byte starts one.
bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Counts characters, not bytes. For example "é" is the bytes C3 A9, and only C3 is counted, giving
// 1.
std::size_t code_points(std::string_view s) {
    return static_cast<std::size_t>(
        std::count_if(s.begin(), s.end(), [](char c) { return !is_continuation(c); }));
}

// The last n code points of s.
std::string_view last_code_points(std::string_view s, std::size_t n) {
    // Walks back from the end, counting a character at each lead byte, and stops on the nth lead
    // byte so the cut falls on a character boundary. For "aé" with n = 1, pos goes 3→2 (A9, a
    // continuation byte) →1 (C3), so the result is "é". When n is more than the count, the whole
    // string is returned.
    std::size_t pos = s.size();
    while (pos > 0 && n > 0) {
        --pos;
        if (!is_continuation(s[pos])) --n;
    }
    return s.substr(pos);
}

// The fields of one event that the filter and the sentence read.
class EventFields {
  public:
    // The details are parsed once per row and read by the filter, the user lookup and the
    // sentence.
    explicit EventFields(const StoryRow& row) : fields_(fields_from_details_lenient(row.details)) {}

    const std::string* get(const std::string& key) const {
        const auto it = fields_.find(key);
        // The pointer points into fields_ and stays valid only while this EventFields lives.
        return it == fields_.end() ? nullptr : &it->second;
    }
    // The field when present and not empty, else the fallback.
    std::string_view non_empty_or(const std::string& key, std::string_view fallback) const {
        const auto* v = get(key);
        return v && !v->empty() ? std::string_view(*v) : fallback;
    }
    // The field when present (even empty), else the fallback.
    std::string_view present_or(const std::string& key, std::string_view fallback) const {
        const auto* v = get(key);
        return v ? std::string_view(*v) : fallback;
    }

  private:
    DetailsFields fields_;
};

struct Sentence {
    std::string text;
    StoryIcon icon = StoryIcon::note;
    std::string_view color = ACCENT;
};

// Sums the sizes first so the result is allocated once.
std::string cat(std::initializer_list<std::string_view> parts) {
    std::size_t n = 0;
    for (auto p : parts) n += p.size();
    std::string out;
    out.reserve(n);
    for (auto p : parts) out += p;
    return out;
}

// Linear lookup in a fixed table. An empty result means the id is not an account event, and
// sentence_of relies on that.
std::string_view account_action(std::string_view id) {
    static constexpr std::pair<std::string_view, std::string_view> ACTIONS[] = {
        {"4720", "created"},        {"4722", "enabled"},  {"4723", "password change"},
        {"4724", "password reset"}, {"4725", "disabled"}, {"4726", "deleted"},
        {"4740", "locked out"},     {"4767", "unlocked"}, {"4738", "modified"},
    };
    for (const auto& [k, v] : ACTIONS)
        if (k == id) return v;
    return {};
}

Sentence object_sentence(const EventFields& f, std::string_view user, std::string_view outcome) {
    // Takes Object first, then ObjectName, then "a file"; an empty field counts as absent.
    std::string object(f.non_empty_or("Object", f.non_empty_or("ObjectName", "a file")));
    const bool failed = outcome == "Failure";
    // The Vault test runs on the full name, so Vault names are never shortened. The match is
    // case-sensitive.
    if (object.find("Vault") != std::string::npos) {
        if (failed)
            return {
                cat({"ALERT: Failed attempt to access Vault file '", object, "' by ", user, "."}),
                StoryIcon::alert, ALERT_RED};
        return {cat({"Vault file accessed/modified: '", object, "' by ", user, "."}),
                StoryIcon::warn, ORANGE};
    }
    // A name longer than 50 characters becomes "..." followed by its last 47, which is 50 again. A
    // 60-character name loses its first 13.
    if (code_points(object) > 50) object = cat({"...", last_code_points(object, 47)});
    if (failed)
        return {cat({"Failed access to '", object, "' by ", user, "."}), StoryIcon::fail, RED};
    return {cat({"Access to protected item '", object, "' by ", user, "."}), StoryIcon::file,
            ACCENT};
}

// Ids are tested in order and the first match wins. Id 4625 always gives the failed-login
// sentence, whatever its Outcome. Ids with no match get "<category> event (<id>).", which becomes
// a red "Failed: " sentence when the outcome is Failure.
Sentence sentence_of(const StoryRow& row, const EventFields& f, std::string_view user,
                     std::string_view outcome) {
    const std::string_view id = row.event_id;
    if (id == "4624") return {cat({"User ", user, " logged in."}), StoryIcon::login, GREEN};
    if (id == "4625") return {cat({"User ", user, " failed to log in."}), StoryIcon::fail, RED};
    if (id == "4647") return {cat({"User ", user, " logged off."}), StoryIcon::logoff, GREY};
    if (id == "4800")
        return {cat({"User ", user, " locked the workstation."}), StoryIcon::lock, ACCENT};
    if (id == "4801")
        return {cat({"User ", user, " unlocked the workstation."}), StoryIcon::unlock, ACCENT};
    if (id == "4778")
        return {cat({"Session reconnected by ", user, "."}), StoryIcon::connect, ACCENT};
    if (id == "4779")
        return {cat({"Session disconnected by ", user, "."}), StoryIcon::connect, ACCENT};
    if (id == "4616")
        return {cat({"System time was changed by ", user, "."}), StoryIcon::time, ORANGE};
    if (id == "1074")
        return {cat({"System shutdown/restart by ", user,
                     " (Reason: ", f.present_or("Reason", "N/A"), ")."}),
                StoryIcon::system, ACCENT};
    if (id == "41") return {"Unexpected system reboot (Power loss/Crash).", StoryIcon::power, RED};
    if (id == "42") return {"System entering sleep/hibernation.", StoryIcon::sleep, GREY};
    if (id == "1")
        return {cat({"System woke up (", f.present_or("Source", "Unknown source"), ")."}),
                StoryIcon::wake, ORANGE};
    if (const auto action = account_action(id); !action.empty())
        return {cat({"Account '", f.non_empty_or("TargetUserName", "Unknown Account"), "' ", action,
                     " by ", user, "."}),
                StoryIcon::user, ORANGE};
    // The object sentence reads Outcome to choose between its failure and its access wording.
    if (id == "4663" || id == "4656") return object_sentence(f, user, outcome);
    if (id == "307")
        return {cat({"Printed '", f.present_or("Doc", "doc"), "' on ",
                     f.present_or("Printer", "printer"), " by ", user, "."}),
                StoryIcon::print, ACCENT};
    if (id == "1102") return {"Audit log cleared.", StoryIcon::clean, RED};
    if (id == "6005") return {"System startup.", StoryIcon::system, ACCENT};
    if (id == "6006") return {"System shutdown.", StoryIcon::system, ACCENT};
    if (id == "2003" || id == "2100" || id == "6416")
        return {"USB/Driver event detected.", StoryIcon::usb, ORANGE};
    std::string generic = cat({row.category, " event (", id, ")."});
    if (outcome == "Failure") return {"Failed: " + generic, StoryIcon::fail, RED};
    return {std::move(generic), StoryIcon::note, ACCENT};
}

// The date heading of a valid stored timestamp.
std::string date_text_of(const LocalDateTime& t) {
    // Floors the timestamp to its day, then reads the date fields and the weekday from that day.
    const auto day = std::chrono::floor<std::chrono::days>(t);
    const Date ymd{day};
    const std::chrono::weekday wd{day};
    const unsigned d = static_cast<unsigned>(ymd.day());
    std::string out;
    out.reserve(32);
    out += WEEKDAYS[wd.c_encoding()];
    out += ", ";
    out += MONTHS[static_cast<unsigned>(ymd.month()) - 1];
    out += ' ';
    // The day is always two digits: 6 gives "06". This works because d is at most 31.
    out += static_cast<char>('0' + d / 10);
    out += static_cast<char>('0' + d % 10);
    out += ", ";
    out += std::to_string(static_cast<int>(ymd.year()));
    return out;
}

}  // namespace

std::string_view icon_text(StoryIcon icon, Platform platform) {
    // at() checks the index. ICONS must hold one entry per enumerator, in enum order (19 of each).
    const auto& forms = ICONS.at(static_cast<std::size_t>(icon));
    return platform == Platform::Windows ? forms.windows : forms.elsewhere;
}

std::string story_signature(std::string_view event_id, std::string_view sentence) {
    return cat({event_id, ":", sentence});
}

std::string story_date_text(std::string_view timestamp) {
    const auto t = parse_timestamp(timestamp);
    return t ? date_text_of(*t) : std::string(timestamp);
}

std::string story_time_text(std::string_view timestamp) {
    // For "2025-01-06 14:03:22", characters 11 to 15 give "14:03". Text that does not parse gives
    // an empty time.
    return parse_timestamp(timestamp) ? std::string(timestamp.substr(11, 5)) : std::string();
}

Story build_story(std::vector<StoryRow> rows, const StoryOptions& options) {
    Story story;
    std::unordered_map<std::string, bool> system_accounts;  // this load's lookups
    // Results are cached in system_accounts. With no test function set, every user counts as not a
    // system account.
    const auto is_system = [&](const std::string& user) {
        const auto it = system_accounts.find(user);
        if (it != system_accounts.end()) return it->second;
        const bool v = options.is_system_account && options.is_system_account(user);
        system_accounts.emplace(user, v);
        return v;
    };
    // Consecutive rows mostly share their day: the heading is formed once per day.
    std::string last_day_key;
    std::string last_day_text;

    std::string last_sentence;
    std::string last_text;

    std::size_t kept = 0;
    for (auto& row : rows) {
        std::string date;
        std::string time;
        if (const auto t = parse_timestamp(row.timestamp)) {
            // The key is the "YYYY-MM-DD" prefix, and the heading is rebuilt only when it changes.
            const std::string_view key = std::string_view(row.timestamp).substr(0, 10);
            if (key != last_day_key) {
                last_day_key = key;
                last_day_text = date_text_of(*t);
            }
            date = last_day_text;
            time = row.timestamp.substr(11, 5);
        } else {
            // A timestamp that does not parse becomes the date heading as it is, with no time.
            // Such a row only folds with rows that have the same raw text.
            date = row.timestamp;
        }

        const EventFields f(row);
        // The user is User, then TargetUserName, then "Unknown User". A missing Outcome counts as
        // "Success".
        const std::string user(
            f.non_empty_or("User", f.non_empty_or("TargetUserName", "Unknown User")));
        const std::string_view outcome = f.present_or("Outcome", "Success");
        const bool failure = row.event_id == "4625" || outcome == "Failure";

        // Failures always stay. Otherwise, with show_system off, three kinds of row are dropped:
        // system accounts, CRED_ACQ and CRED_DISP rows, and, off Windows, root rows whose Exe
        // contains "cron".
        if (!options.show_system && !failure) {
            if (is_system(user)) continue;
            if (row.category == "CRED_ACQ" || row.category == "CRED_DISP") continue;
            if (options.platform != Platform::Windows && user == "root" &&
                f.present_or("Exe", "").find("cron") != std::string_view::npos)
                continue;
        }

        Sentence s = sentence_of(row, f, user, outcome);
        // Neighbours mostly give the same sentence: it is cleaned once per run of them.
        if (s.text != last_sentence) {
            last_sentence = std::move(s.text);
            last_text =
                safe_text(std::string_view(last_sentence), static_cast<int>(STORY_SENTENCE_MAX))
                    .toStdString();
        }
        const std::string& text = last_text;
        // The signature uses the cleaned text, as the item stores it, so story_signature(item)
        // matches what was hidden.
        if (!options.hidden.empty() && options.hidden.contains(story_signature(row.event_id, text)))
            continue;

        // Folding looks only at the date heading and the text, not the event id. A 4663 followed
        // by a 4656 with the same sentence becomes one item with count 2. Such an item keeps the
        // time and id of its first event.
        if (!story.items.empty() && story.items.back().date == date &&
            story.items.back().text == text) {
            ++story.items.back().count;
        } else {
            // first_row is kept, the position this row takes once it is compacted below.
            story.items.push_back(StoryItem{std::move(date), std::move(time),
                                            icon_text(s.icon, options.platform), s.color, text, 1,
                                            kept, row.event_id});
        }
        // Kept rows are compacted in place, so an item's rows stay consecutive.
        if (&rows[kept] != &row) rows[kept] = std::move(row);
        ++kept;
    }
    // Drops the moved-from tail, so rows holds exactly the rows the items count.
    rows.resize(kept);
    rows.shrink_to_fit();
    story.rows = std::move(rows);
    return story;
}

std::vector<StoryRow> fetch_story_rows(const std::string& db_path, const QueryBounds& bounds) {
    try {
        // Any failure while opening, binding or stepping is turned into a store error by
        // rethrow_store_error.
        auto db = open_database(db_path);
        // id breaks ties so that events of one second keep the order they were stored in.
        SQLite::Statement st(*db,
                             "SELECT timestamp, event_id, category, details FROM audit_events "
                             "WHERE timestamp BETWEEN ? AND ? ORDER BY timestamp ASC, id ASC");
        st.bind(1, bounds.lower);
        st.bind(2, bounds.upper);
        std::vector<StoryRow> rows;
        const auto text = [&st](int col) {
            const SQLite::Column c = st.getColumn(col);
            const char* p = c.getText(nullptr);  // NULL reads as the empty text
            // Copies exactly getBytes() bytes, so text with an embedded zero byte is not cut
            // short.
            return p ? std::string(p, static_cast<std::size_t>(c.getBytes())) : std::string();
        };
        while (st.executeStep()) rows.push_back(StoryRow{text(0), text(1), text(2), text(3)});
        return rows;
    } catch (...) {
        rethrow_store_error();
    }
}

std::set<std::string> parse_hidden_filters(const std::optional<std::string>& value) {
    if (!value || value->empty()) return {};
    auto list = from_json_list(*value);
    // Moves the parsed strings into the set; duplicate entries collapse into one.
    return {std::make_move_iterator(list.begin()), std::make_move_iterator(list.end())};
}

std::string hidden_filters_json(const std::set<std::string>& hidden) {
    // A std::set iterates in sorted order, so the same set always gives the same JSON.
    return to_json_list(std::vector<std::string>(hidden.begin(), hidden.end()));
}

StoryDetail story_detail(const Story& story, const StoryItem& item) {
    const auto rows = story.raw_events(item);
    // Every item built by build_story has a count of at least 1, so front() has a row here.
    if (item.count == 1) {
        const StoryRow& r = rows.front();
        return {"Event Details",
                {{"Timestamp", r.timestamp}, {"Event ID", r.event_id}, {"Category", r.category}},
                r.details};
    }
    StoryDetail d{"Grouped Events (" + std::to_string(item.count) + ")",
                  {{"Event Summary", item.text},
                   {"Occurrence Count", std::to_string(item.count)},
                   {"Date", item.date}},
                  {}};
    const std::string rule(40, '-');
    // Each grouped event gets its own block: timestamp, id, then its details with '|' and ", "
    // turned into line breaks, then a 40-dash rule. For example "A=1, B=2|C=3" becomes three
    // lines: A=1, B=2, C=3.
    for (const StoryRow& r : rows) {
        std::string body = r.details;
        std::replace(body.begin(), body.end(), '|', '\n');
        std::string split;
        split.reserve(body.size());
        for (std::size_t i = 0; i < body.size(); ++i) {
            if (body[i] == ',' && i + 1 < body.size() && body[i + 1] == ' ') {
                split += '\n';
                ++i;
            } else {
                split += body[i];
            }
        }
        d.details +=
            cat({"[", r.timestamp, "] Event ID: ", r.event_id, "\n", split, "\n", rule, "\n"});
    }
    return d;
}

std::size_t story_page_count(std::size_t item_count) {
    // Rounds up: 0 items give 0 pages, 50 give 1, and 51 give 2.
    return (item_count + STORY_PER_PAGE - 1) / STORY_PER_PAGE;
}

}  // namespace velk
