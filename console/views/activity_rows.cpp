/*
 * Reads audit events from the SQLite store and turns them into table rows for the print,
 * removable-media and event-review views. Each fetch_* function runs one bounded, newest-first
 * query on a freshly opened database and streams every result to a sink as an ActivityEvent,
 * returning how many it streamed. print_row, media_row and EventReviewRows::row parse or filter
 * those events into shown values plus a multi-line full-details text. PackedEvent keeps an event's
 * five fields in one string with end offsets, and display_text gives it a byte-level fast path for
 * plain ASCII before handing other text to safe_text.
 */
#include "views/activity_rows.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <array>

#include "velk_db.h"
#include "view_helpers.h"

namespace velk {

namespace {

// Cut lengths passed as max_length to safe_text and display_text; the timestamp, id and action
// columns are left at the default.
constexpr int PRINT_TEXT_LIMIT = 100;
constexpr int MEDIA_TEXT_LIMIT = 100;
constexpr int EVENT_LABEL_LIMIT = 50;
constexpr int EVENT_DETAILS_LIMIT = 100;

// SQL NULL becomes nullopt, so callers can tell a missing value from an empty one. The copy uses
// getBytes() as its length, so it keeps any embedded NUL bytes instead of stopping at the first
// one.
std::optional<std::string> column_text(SQLite::Statement& st, int col) {
    const SQLite::Column c = st.getColumn(col);
    if (c.isNull()) return std::nullopt;
    const char* p = c.getText(nullptr);
    return std::string(p, static_cast<std::size_t>(c.getBytes()));
}

// The query's two placeholders take bounds.lower and bounds.upper. With all_columns the result
// columns are timestamp, event_id, category, source and details. Otherwise they are only timestamp
// and details, and the other fields stay nullopt.
std::size_t fetch(const std::string& db_path, const char* sql, bool all_columns,
                  const QueryBounds& bounds, const std::function<void(ActivityEvent&&)>& sink) {
    try {
        auto db = open_database(db_path);
        SQLite::Statement st(*db, sql);
        st.bind(1, bounds.lower);
        st.bind(2, bounds.upper);
        std::size_t n = 0;
        while (st.executeStep()) {
            ActivityEvent e;
            if (all_columns) {
                e.timestamp = column_text(st, 0);
                e.event_id = column_text(st, 1);
                e.category = column_text(st, 2);
                e.source = column_text(st, 3);
                e.details = column_text(st, 4);
            } else {
                e.timestamp = column_text(st, 0);
                e.details = column_text(st, 1);
            }
            // n counts every row handed to the sink, including rows the sink later drops.
            ++n;
            sink(std::move(e));
        }
        return n;
    } catch (...) {
        rethrow_store_error();
    }
}

// Null or empty details give an empty map, and field_or then returns its fallback for every key.
DetailsFields fields_of(const std::optional<std::string>& details) {
    if (!details || details->empty()) return {};
    return fields_from_details(*details);
}

// The fallback is used only when the key is absent; a key present with an empty value returns that
// empty value. For example, media_row shows "Unknown" only when the "Device" field is missing.
std::string field_or(const DetailsFields& f, const char* key, const char* fallback) {
    const auto it = f.find(key);
    return it == f.end() ? std::string(fallback) : it->second;
}

QString text_of(const std::optional<std::string>& s) {
    return s ? QString::fromStdString(*s) : QString();
}

// Puts a newline between parts, never after the last one. An empty QString part therefore produces
// the blank line that separates the labelled fields from the raw text.
QString lines(std::initializer_list<QString> parts) {
    QString out;
    bool first = true;
    for (const auto& p : parts) {
        if (!first) out += QLatin1Char('\n');
        out += p;
        first = false;
    }
    return out;
}

// The labels decide how many lines there are. values.value(i) yields an empty QString past the end
// of the list, so a shorter list still gets every label, each with an empty value.
QString fallback(const std::vector<const char*>& labels, const QStringList& values) {
    QString out;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        if (i) out += QLatin1Char('\n');
        out += QLatin1String(labels[i]) + values.value(static_cast<int>(i));
    }
    return out;
}

}  // namespace

// Only event id '307', newest first; only timestamp and details are read.
std::size_t fetch_print_events(const std::string& db_path, const QueryBounds& bounds,
                               const std::function<void(ActivityEvent&&)>& sink) {
    return fetch(db_path,
                 "SELECT timestamp, details FROM audit_events WHERE event_id = '307' "
                 "AND timestamp BETWEEN ? AND ? ORDER BY timestamp DESC",
                 false, bounds, sink);
}

// The three event ids are matched as text, just as they are stored in event_id.
std::size_t fetch_media_events(const std::string& db_path, const QueryBounds& bounds,
                               const std::function<void(ActivityEvent&&)>& sink) {
    return fetch(db_path,
                 "SELECT timestamp, details FROM audit_events "
                 "WHERE event_id IN ('2003', '2100', '6416') "
                 "AND timestamp BETWEEN ? AND ? ORDER BY timestamp DESC",
                 false, bounds, sink);
}

// Every event in the bounds, with all five columns.
std::size_t fetch_all_events(const std::string& db_path, const QueryBounds& bounds,
                             const std::function<void(ActivityEvent&&)>& sink) {
    return fetch(db_path,
                 "SELECT timestamp, event_id, category, source, details FROM audit_events "
                 "WHERE timestamp BETWEEN ? AND ? ORDER BY timestamp DESC",
                 true, bounds, sink);
}

// A missing field shows as empty. The user, document and printer texts are cut at PRINT_TEXT_LIMIT
// for the table, while the full details keep every field whole, followed by the raw details.
ActivityRow print_row(const ActivityEvent& e) {
    const DetailsFields f = fields_of(e.details);
    const std::string doc = field_or(f, "Doc", "");
    const std::string user = field_or(f, "User", "");
    const std::string printer = field_or(f, "Printer", "");
    const std::string action = field_or(f, "Action", "");
    ActivityRow row;
    row.values = {safe_text(e.timestamp), safe_text(std::string_view(user), PRINT_TEXT_LIMIT),
                  safe_text(std::string_view(doc), PRINT_TEXT_LIMIT),
                  safe_text(std::string_view(printer), PRINT_TEXT_LIMIT),
                  safe_text(std::string_view(action))};
    row.full_details = lines(
        {"Timestamp: " + text_of(e.timestamp), "User: " + QString::fromStdString(user),
         "Document: " + QString::fromStdString(doc), "Printer: " + QString::fromStdString(printer),
         "Action: " + QString::fromStdString(action), QString(), QStringLiteral("Raw Details:"),
         text_of(e.details)});
    return row;
}

// The "Device" field and the whole details text are joined and lowercased, so a keyword is found
// in either of them regardless of case. For example, "USBSTOR\Disk" in the details matches
// "usbstor".
bool media_keyword_filter(const DetailsFields& fields, const std::optional<std::string>& details) {
    const QString text = (QString::fromStdString(field_or(fields, "Device", "")) +
                          QLatin1Char(' ') + text_of(details))
                             .toLower();
    static const std::array<QLatin1String, 5> keywords = {
        QLatin1String("usbstor"), QLatin1String("cdrom"), QLatin1String("dvd"),
        QLatin1String("mass storage"), QLatin1String("esata")};
    for (const auto& k : keywords)
        if (text.contains(k)) return true;
    return false;
}

// The first key present wins, in the order InstanceID, InstanceId, Device. When only Device is
// present, the instance column repeats the device name.
std::string instance_id_of(const DetailsFields& fields) {
    for (const char* key : {"InstanceID", "InstanceId", "Device"}) {
        const auto it = fields.find(key);
        if (it != fields.end()) return it->second;
    }
    return "Unknown";
}

// Events that match no storage keyword give nullopt and are left out of the table.
std::optional<ActivityRow> media_row(const ActivityEvent& e) {
    const DetailsFields f = fields_of(e.details);
    if (!media_keyword_filter(f, e.details)) return std::nullopt;
    const std::string instance = instance_id_of(f);
    const std::string device = field_or(f, "Device", "Unknown");
    ActivityRow row;
    row.values = {safe_text(e.timestamp), safe_text(std::string_view(device), MEDIA_TEXT_LIMIT),
                  safe_text(std::string_view(instance), MEDIA_TEXT_LIMIT)};
    row.full_details =
        lines({"Timestamp: " + text_of(e.timestamp), "Device: " + QString::fromStdString(device),
               "Instance ID: " + QString::fromStdString(instance), QString(),
               QStringLiteral("Raw Details:"), text_of(e.details)});
    return row;
}

// The search term is lowercased once here; keep compares it against lowercased text.
EventReviewRows::EventReviewRows(EventReviewFilter filter)
    : filter_(std::move(filter)), term_(filter_.search.toLower()) {}

// Every user not seen before is appended to cache_, so the callback runs once per distinct user.
// Without an is_system_account callback, no user counts as a system account.
bool EventReviewRows::system_user(const std::string& user) {
    // Few distinct users against many events: a short list beats hashing every lookup.
    for (const auto& [name, system] : cache_)
        if (name == user) return system;
    const bool system = filter_.is_system_account ? filter_.is_system_account(user) : false;
    cache_.emplace_back(user, system);
    return system;
}

// The search is a case-insensitive substring test on the details and the category only. With
// show_system off, failures are still kept even for system users. An event counts as a failure if
// its id is "4625" or its details contain "Outcome: Failure".
bool EventReviewRows::keep(const ActivityEvent& e) {
    if (!term_.isEmpty() && !text_of(e.details).toLower().contains(term_) &&
        !text_of(e.category).toLower().contains(term_))
        return false;
    if (!filter_.show_system) {
        const std::string raw = e.details.value_or(std::string());
        const bool failure = e.event_id == std::optional<std::string>("4625") ||
                             raw.find("Outcome: Failure") != std::string::npos;
        if (!failure && system_user(user_from_details(raw))) return false;
    }
    return true;
}

// Rows that keep rejects give nullopt. Category and source are cut at EVENT_LABEL_LIMIT and
// details at EVENT_DETAILS_LIMIT, the same cuts PackedEvent::value makes.
std::optional<ActivityRow> EventReviewRows::row(const ActivityEvent& e) {
    if (!keep(e)) return std::nullopt;
    const QString details = text_of(e.details);
    const QString category = text_of(e.category);
    ActivityRow row;
    row.values = {safe_text(e.timestamp), safe_text(e.event_id),
                  safe_text(e.category, EVENT_LABEL_LIMIT), safe_text(e.source, EVENT_LABEL_LIMIT),
                  safe_text(details, EVENT_DETAILS_LIMIT)};
    row.full_details = lines({"Timestamp: " + text_of(e.timestamp), "ID: " + text_of(e.event_id),
                              "Category: " + category, "Source: " + text_of(e.source), QString(),
                              QStringLiteral("Details:"), details});
    return row;
}

// Present fields are concatenated, and ends_[i] records where field i ends. A null field gives a
// zero-length span, so null and empty cannot be told apart afterwards. Example: timestamp "t1", a
// null id and category "abc" give ends 2, 2, 5.
PackedEvent::PackedEvent(const ActivityEvent& e) {
    const std::optional<std::string>* parts[5] = {&e.timestamp, &e.event_id, &e.category, &e.source,
                                                  &e.details};
    std::size_t size = 0;
    for (const auto* p : parts) size += p->has_value() ? (*p)->size() : 0;
    text_.reserve(size);
    for (int i = 0; i < 5; ++i) {
        if (parts[i]->has_value()) text_ += **parts[i];
        ends_[i] = static_cast<std::uint32_t>(text_.size());
    }
}

// Field i spans from ends_[i-1] (0 for field 0) to ends_[i]; any column outside 0..4 gives an
// empty view. With the example above, field(2) is substr(2, 3) = "abc". The view points into text_
// and is valid only while this object is unchanged.
std::string_view PackedEvent::field(int column) const {
    if (column < 0 || column > 4) return {};
    const std::uint32_t begin = column == 0 ? 0 : ends_[column - 1];
    return std::string_view(text_).substr(begin, ends_[column] - begin);
}

// Timestamp and id use display_text's default limit; category and source are cut at 50, details at
// 100.
QString PackedEvent::value(int column) const {
    switch (column) {
        case 2:
        case 3:
            return display_text(field(column), EVENT_LABEL_LIMIT);
        case 4:
            return display_text(field(column), EVENT_DETAILS_LIMIT);
        default:
            return display_text(field(column));
    }
}

// The fields are decoded as UTF-8 and left uncut, unlike the table cells.
QString PackedEvent::full_details() const {
    const auto q = [this](int c) {
        const std::string_view f = field(c);
        return QString::fromUtf8(f.data(), static_cast<qsizetype>(f.size()));
    };
    return lines({"Timestamp: " + q(0), "ID: " + q(1), "Category: " + q(2), "Source: " + q(3),
                  QString(), QStringLiteral("Details:"), q(4)});
}

// On the fast path, every byte is printable ASCII, tab or newline, so one byte is one character
// and the cut can be a byte offset. Any other byte hands the whole text to safe_text. Example:
// max_length 3 and "abcdef" set cut to 3 at i=3, and 6 > 3 gives "abc...". A text of exactly 3
// characters never sets cut and is returned whole. A max_length of 0 or less never cuts.
QString display_text(std::string_view text, int max_length) {
    std::size_t points = 0;
    std::size_t cut = text.size();  // byte offset of the first point past the limit
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 32 && c != '\t' && c != '\n') return safe_text(text, max_length);
        // Beyond ASCII, code points and bytes differ: the general rule counts them.
        if (c >= 0x80) return safe_text(text, max_length);
        if (max_length > 0 && points == static_cast<std::size_t>(max_length)) cut = i;
        ++points;
    }
    if (max_length > 0 && points > static_cast<std::size_t>(max_length))
        return QString::fromLatin1(text.data(), static_cast<qsizetype>(cut)) +
               QStringLiteral("...");
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// Five values, one for each print column, with the error text in the second.
QStringList print_error_values(const QString& error) {
    return {QStringLiteral("Error loading data"), error, QString(), QString(), QString()};
}

// Three values, for the three media columns.
QStringList media_error_values(const QString& error) {
    return {QStringLiteral("Error loading data"), error, QString()};
}

// The error text goes in the last (details) column of the five.
QStringList event_error_values(const QString& error) {
    return {QStringLiteral("Error loading data"), QString(), QString(), QString(), error};
}

// Full-details text for a row that has only its shown values, such as an error row.
QString print_fallback_details(const QStringList& values) {
    return fallback({"Timestamp: ", "User: ", "Document: ", "Printer: ", "Action: "}, values);
}

QString media_fallback_details(const QStringList& values) {
    return fallback({"Timestamp: ", "Device: ", "Instance ID: "}, values);
}

QString event_fallback_details(const QStringList& values) {
    return fallback({"Timestamp: ", "ID: ", "Category: ", "Source: ", "Details: "}, values);
}

}  // namespace velk
