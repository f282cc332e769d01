// SPDX-License-Identifier: Apache-2.0
#include "views/activity/activity_rows.h"

#include <SQLiteCpp/Database.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <numeric>
#include <thread>

#include "detail_escape.h"
#include "event_ids.h"
#include "platform/bytes.h"
#include "store_reads.h"
#include "velk_db.h"
#include "view_helpers.h"

namespace velk {

namespace {

// Character caps for the truncated "Printing" columns user, document, printer and size; the popup
// text repeats the same fields uncut.
constexpr int PRINT_TEXT_LIMIT = 100;
constexpr int MEDIA_TEXT_LIMIT = 100;
// The label cap applies to category and source and the details cap to details, both in
// EventReviewRows::row and in PackedEvent, so packed and unpacked rows show the same texts.
constexpr int EVENT_LABEL_LIMIT = 50;
constexpr int EVENT_DETAILS_LIMIT = 100;

// Copies a borrowed view while keeping absence: a NULL column stays nullopt rather than becoming
// an empty string.
std::optional<std::string> owned(const std::optional<std::string_view>& v) {
    return v ? std::optional<std::string>(std::string(*v)) : std::nullopt;
}

// The read on a worker's own connection, each row copied out for the sink.
std::size_t fetch(const std::string& db_path, const EventRead& read, const QueryBounds& bounds,
                  const std::function<void(ActivityEvent&&)>& sink) {
    // Each call opens its own connection, so fetches on different worker threads share none; the
    // read's views are valid only inside the callback, hence every text is copied before the sink
    // gets the event.
    const auto db = open_database_one_thread(db_path);
    return read_scope_events(*db, bounds, read, [&](const StoredEventView& v) {
        sink(ActivityEvent{owned(v.timestamp), owned(v.event_id), owned(v.category),
                           owned(v.source), owned(v.details), v.row});
    });
}

// The fields with their values as the log gave them.
DetailsFields fields_of(const std::optional<std::string>& details) {
    // Absent and empty details both yield no fields, so every field_or lookup on them falls back.
    if (!details || details->empty()) return {};
    return unescape_detail_fields(fields_from_details(*details));
}

// The details as a person reads them (details_display_text); most hold no escape and are
// shown as stored without a copy.
std::string_view shown_details(std::string_view stored, std::string& buffer) {
    // Only text holding '%' can carry an escape; otherwise the stored view is returned without a
    // copy. A decoded result lives in the caller's buffer, which must outlive the returned view.
    if (stored.find('%') == std::string_view::npos) return stored;
    buffer = details_display_text(stored);
    return buffer;
}

// Absent details give a null QString, so the popup's last line is empty.
QString shown_details_text(const std::optional<std::string>& details) {
    if (!details) return QString();
    std::string buffer;
    const std::string_view shown = shown_details(*details, buffer);
    return QString::fromUtf8(shown.data(), static_cast<qsizetype>(shown.size()));
}

std::string field_or(const DetailsFields& f, const char* key, const char* fallback) {
    // A key present with an empty value returns that empty value; the fallback applies only when
    // the key is missing.
    const auto it = f.find(key);
    return it == f.end() ? std::string(fallback) : it->second;
}

QString text_of(const std::optional<std::string>& s) {
    return s ? QString::fromStdString(*s) : QString();
}

// Joins with newlines and none trailing; the empty QString entries in callers' lists produce the
// blank line between the summary and the raw details.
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

// Pairs each label with the value at the same index; QStringList::value gives an empty string past
// the end, so a shorter list still produces every label.
QString fallback(const std::vector<const char*>& labels, const QStringList& values) {
    QString out;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        if (i) out += QLatin1Char('\n');
        out += QLatin1String(labels[i]) + values.value(static_cast<int>(i));
    }
    return out;
}

}  // namespace

std::size_t fetch_print_events(const std::string& db_path, const QueryBounds& bounds,
                               const std::function<void(ActivityEvent&&)>& sink) {
    // The three fetches differ only in the table read they pass; the count and any StoreError come
    // from read_scope_events.
    return fetch(db_path, PRINT_TABLE_READ, bounds, sink);
}

std::size_t fetch_media_events(const std::string& db_path, const QueryBounds& bounds,
                               const std::function<void(ActivityEvent&&)>& sink) {
    return fetch(db_path, MEDIA_TABLE_READ, bounds, sink);
}

std::size_t fetch_all_events(const std::string& db_path, const QueryBounds& bounds,
                             const std::function<void(ActivityEvent&&)>& sink) {
    return fetch(db_path, EVENT_TABLE_READ, bounds, sink);
}

std::size_t fetch_all_events_kept(const std::string& db_path, const QueryBounds& bounds,
                                  const std::function<void(ActivityEvent&&)>& sink,
                                  std::shared_ptr<StoreSnapshot>* snapshot) {
    // With nowhere to hand the snapshot back, the plain fetch runs; otherwise the in-place read is
    // used and each view is copied into an owned event for the sink.
    if (!snapshot) return fetch_all_events(db_path, bounds, sink);
    return fetch_all_event_views_kept(
        db_path, bounds,
        [&](const ActivityEventView& v) {
            sink(ActivityEvent{owned(v.timestamp), owned(v.event_id), owned(v.category),
                               owned(v.source), owned(v.details), v.row});
        },
        snapshot);
}

std::size_t fetch_all_event_views_kept(const std::string& db_path, const QueryBounds& bounds,
                                       const std::function<void(const ActivityEventView&)>& sink,
                                       std::shared_ptr<StoreSnapshot>* snapshot) {
    // Reads the same table as fetch_all_events, passing the snapshot pointer through to
    // read_scope_events_kept.
    return read_scope_events_kept(db_path, bounds, EVENT_TABLE_READ, sink, snapshot);
}

ActivityRow print_row(const ActivityEvent& e) {
    // Each column comes from a named details field, defaulting to empty; the popup repeats them
    // untruncated and ends with the decoded raw details.
    const DetailsFields f = fields_of(e.details);
    const std::string doc = field_or(f, "Doc", "");
    const std::string user = field_or(f, "User", "");
    const std::string printer = field_or(f, "Printer", "");
    const std::string action = field_or(f, "Action", "");
    // A job's count line gives its pages; a line per page gives the page's number.
    std::string pages = field_or(f, "Pages", "");
    // Example: a per-page line with Page=3 and no Pages shows "page 3"; with neither field the
    // column stays empty.
    if (pages.empty() && f.count("Page")) pages = "page " + field_or(f, "Page", "");
    const std::string copies = field_or(f, "Copies", "");
    const std::string size = field_or(f, "Size", "");
    ActivityRow row;
    row.values = {safe_text(e.timestamp),
                  safe_text(std::string_view(user), PRINT_TEXT_LIMIT),
                  safe_text(std::string_view(doc), PRINT_TEXT_LIMIT),
                  safe_text(std::string_view(printer), PRINT_TEXT_LIMIT),
                  safe_text(std::string_view(action)),
                  safe_text(std::string_view(pages)),
                  safe_text(std::string_view(copies)),
                  safe_text(std::string_view(size), PRINT_TEXT_LIMIT)};
    row.full_details = lines(
        {"Timestamp: " + text_of(e.timestamp), "User: " + QString::fromStdString(user),
         "Document: " + QString::fromStdString(doc), "Printer: " + QString::fromStdString(printer),
         "Action: " + QString::fromStdString(action), "Pages: " + QString::fromStdString(pages),
         "Copies: " + QString::fromStdString(copies), "Size: " + QString::fromStdString(size),
         QString(), QStringLiteral("Raw Details:"), shown_details_text(e.details)});
    row.event_row = e.row;
    return row;
}

bool media_keyword_filter(const DetailsFields& fields, const std::optional<std::string>& details) {
    // Device and the whole details string are joined with a space and lower-cased once, so a
    // keyword matches in either and in any case, e.g. "USBSTOR\Disk" matches "usbstor".
    const QString text = (QString::fromStdString(field_or(fields, "Device", "")) +
                          QLatin1Char(' ') + text_of(details))
                             .toLower();
    // Built on the first call only; the match is a plain substring test, so a keyword also matches
    // inside longer words.
    static const std::array<QLatin1String, 5> keywords = {
        QLatin1String("usbstor"), QLatin1String("cdrom"), QLatin1String("dvd"),
        QLatin1String("mass storage"), QLatin1String("esata")};
    for (const auto& k : keywords)
        if (text.contains(k)) return true;
    return false;
}

std::string instance_id_of(const DetailsFields& fields) {
    // The order sets priority: an InstanceID present with an empty value still wins over Device,
    // and "Unknown" comes only when all three keys are missing.
    for (const char* key : {"InstanceID", "InstanceId", "Device"}) {
        const auto it = fields.find(key);
        if (it != fields.end()) return it->second;
    }
    return "Unknown";
}

std::optional<ActivityRow> media_row(const ActivityEvent& e) {
    const DetailsFields f = fields_of(e.details);
    // Events without a storage keyword produce no row, so the "External Media" table lists only
    // removable-storage devices.
    if (!media_keyword_filter(f, e.details)) return std::nullopt;
    const std::string instance = instance_id_of(f);
    const std::string device = field_or(f, "Device", "Unknown");
    ActivityRow row;
    row.values = {safe_text(e.timestamp), safe_text(std::string_view(device), MEDIA_TEXT_LIMIT),
                  safe_text(std::string_view(instance), MEDIA_TEXT_LIMIT)};
    row.full_details =
        lines({"Timestamp: " + text_of(e.timestamp), "Device: " + QString::fromStdString(device),
               "Instance ID: " + QString::fromStdString(instance), QString(),
               QStringLiteral("Raw Details:"), shown_details_text(e.details)});
    row.event_row = e.row;
    return row;
}

EventReviewRows::EventReviewRows(EventReviewFilter filter)
    : filter_(std::move(filter)), term_(filter_.search.toLower()) {}

bool EventReviewRows::system_user(const std::string& user) {
    // Few distinct users against many events: a short list beats hashing every lookup.
    for (const auto& [name, system] : cache_)
        if (name == user) return system;
    const bool system = filter_.is_system_account ? filter_.is_system_account(user) : false;
    cache_.emplace_back(user, system);
    return system;
}

bool EventReviewRows::keep(const ActivityEvent& e) {
    // Wraps the owned event as views so both overloads share one filter; the row id stays at its
    // default since keep never reads it.
    const auto view = [](const std::optional<std::string>& s) {
        return s ? std::optional<std::string_view>(*s) : std::nullopt;
    };
    return keep(ActivityEventView{view(e.timestamp), view(e.event_id), view(e.category),
                                  view(e.source), view(e.details)});
}

bool EventReviewRows::keep(const ActivityEventView& e) {
    const auto text = [](const std::optional<std::string_view>& s) {
        return s ? QString::fromUtf8(s->data(), static_cast<qsizetype>(s->size())) : QString();
    };
    std::string buffer;
    const auto shown = [&buffer](const std::optional<std::string_view>& s) {
        return s ? std::optional<std::string_view>(shown_details(*s, buffer)) : std::nullopt;
    };
    // With a term, the event stays only when its decoded details or its category, lower-cased,
    // contain it; an empty term skips the test.
    if (!term_.isEmpty() && !text(shown(e.details)).toLower().contains(term_) &&
        !text(e.category).toLower().contains(term_))
        return false;
    // Hiding system activity never drops a failure: an event with id LOGON_FAILED, or "Outcome:
    // Failure" in its details, stays. Other events go when they are collector upkeep or their
    // unescaped user is a system account.
    if (!filter_.show_system) {
        const std::string_view raw = e.details.value_or(std::string_view());
        const bool failure =
            e.event_id == std::optional<std::string_view>(event_ids::LOGON_FAILED) ||
            raw.find("Outcome: Failure") != std::string_view::npos;
        if (!failure && (is_collector_upkeep(raw) ||
                         system_user(unescape_detail_value(user_from_details(raw)))))
            return false;
    }
    return true;
}

std::optional<ActivityRow> EventReviewRows::row(const ActivityEvent& e) {
    if (!keep(e)) return std::nullopt;
    // The decoded details feed both the column, cut to EVENT_DETAILS_LIMIT, and the popup, which
    // shows them whole.
    const QString details = shown_details_text(e.details);
    const QString category = text_of(e.category);
    ActivityRow row;
    row.values = {safe_text(e.timestamp), safe_text(e.event_id),
                  safe_text(e.category, EVENT_LABEL_LIMIT), safe_text(e.source, EVENT_LABEL_LIMIT),
                  safe_text(details, EVENT_DETAILS_LIMIT)};
    row.full_details = lines({"Timestamp: " + text_of(e.timestamp), "ID: " + text_of(e.event_id),
                              "Category: " + category, "Source: " + text_of(e.source), QString(),
                              QStringLiteral("Details:"), details});
    row.event_row = e.row;
    return row;
}

PackedEvent::PackedEvent(const ActivityEvent& e) : row_(e.row) {
    // All five texts go into one string with cumulative end offsets, so field i is [ends_[i-1],
    // ends_[i]). Example: timestamp "t1", no event id, category "C" give ends 2, 2, 3, and field 1
    // reads empty; absent and empty look alike here.
    const std::optional<std::string>* parts[5] = {&e.timestamp, &e.event_id, &e.category, &e.source,
                                                  &e.details};
    std::size_t size = 0;
    // Summing the sizes first lets one reserve hold the whole buffer, with no regrowth per append.
    for (const auto* p : parts) size += p->has_value() ? (*p)->size() : 0;
    text_.reserve(size);
    for (int i = 0; i < 5; ++i) {
        if (parts[i]->has_value()) text_ += **parts[i];
        ends_[i] = static_cast<std::uint32_t>(text_.size());
    }
}

PackedEvent::PackedEvent(const ActivityEventView& e) : row_(e.row) {
    // Same packing from a borrowed view; the texts are copied here, so the packed event outlives
    // the sink call.
    const std::optional<std::string_view>* parts[5] = {&e.timestamp, &e.event_id, &e.category,
                                                       &e.source, &e.details};
    std::size_t size = 0;
    for (const auto* p : parts) size += p->has_value() ? (*p)->size() : 0;
    text_.reserve(size);
    for (int i = 0; i < 5; ++i) {
        if (parts[i]->has_value()) text_ += **parts[i];
        ends_[i] = static_cast<std::uint32_t>(text_.size());
    }
}

std::string_view PackedEvent::field(int column) const {
    // Columns outside 0..4 read as an empty view instead of indexing past ends_.
    if (column < 0 || column > 4) return {};
    const std::uint32_t begin = column == 0 ? 0 : ends_[column - 1];
    return std::string_view(text_).substr(begin, ends_[column] - begin);
}

namespace {

constexpr int event_limit(int column) {
    // Timestamp and event id, columns 0 and 1, get 0, which means no cut.
    return column == 2 || column == 3 ? EVENT_LABEL_LIMIT : column == 4 ? EVENT_DETAILS_LIMIT : 0;
}

// Where `safe_text` cuts a plain ASCII text (nothing to remove): text.size() when it stays
// whole; absent when the text needs the general rule.
std::optional<std::size_t> plain_cut(std::string_view text, int max_length) {
    // Plain means printable ASCII plus tab and newline; any other control byte or a byte of 0x80
    // and up returns nullopt so the caller uses the general rule.
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        // Beyond ASCII, code points and bytes differ: the general rule counts them.
        if ((c < 32 && c != '\t' && c != '\n') || c >= 0x80) return std::nullopt;
    }
    // A limit of 0 or less means no cut. Example: 120 ASCII letters at limit 100 cut at 100; 80
    // letters return 80, the whole text.
    if (max_length > 0 && text.size() > static_cast<std::size_t>(max_length))
        return static_cast<std::size_t>(max_length);
    return text.size();
}

}  // namespace

bool PackedEvent::plain_value(int column, std::string& out) const {
    const std::string_view f = field(column);
    // Details holding '%' are shown decoded by value(), so their raw bytes would give the wrong
    // key; returning false sends the caller to value().
    if (column == 4 && f.find('%') != std::string_view::npos) return false;  // shown decoded
    const auto cut = plain_cut(f, event_limit(column));
    if (!cut) return false;
    out.assign(f.data(), *cut);
    // Matches display_text: a cut text gets "..." appended, so 120 letters at limit 100 give 103
    // bytes.
    if (*cut < f.size()) out += "...";
    return true;
}

QString PackedEvent::value(int column) const {
    // Only details are decoded before cutting; the other columns show the stored text, capped by
    // the same limits as EventReviewRows::row.
    switch (column) {
        case 2:
        case 3:
            return display_text(field(column), EVENT_LABEL_LIMIT);
        case 4: {
            std::string buffer;
            return display_text(shown_details(field(column), buffer), EVENT_DETAILS_LIMIT);
        }
        default:
            return display_text(field(column));
    }
}

QString PackedEvent::full_details() const {
    // The popup shows the four short fields uncut and undecoded, and the details decoded.
    const auto q = [this](int c) {
        const std::string_view f = field(c);
        return QString::fromUtf8(f.data(), static_cast<qsizetype>(f.size()));
    };
    std::string buffer;
    const std::string_view details = shown_details(field(4), buffer);
    return lines({"Timestamp: " + q(0), "ID: " + q(1), "Category: " + q(2), "Source: " + q(3),
                  QString(), QStringLiteral("Details:"),
                  QString::fromUtf8(details.data(), static_cast<qsizetype>(details.size()))});
}

QString display_text(std::string_view text, int max_length) {
    // Plain ASCII reads the same as Latin-1, so fromLatin1 gives the same characters without UTF-8
    // decoding; anything else goes through safe_text.
    const auto cut = plain_cut(text, max_length);
    if (!cut) return safe_text(text, max_length);
    if (*cut < text.size())
        return QString::fromLatin1(text.data(), static_cast<qsizetype>(*cut)) +
               QStringLiteral("...");
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// The lower-cased details and category of every event, end to end, so that one fast substring
// search runs over all of them.
struct LoadedEvents::SearchText {
    // Every event's lowered details then category, with no separator; the two end vectors mark in
    // bytes where each text stops.
    std::string text;
    std::vector<std::uint64_t> details_end;   // event i's details: [category_end[i-1], here)
    std::vector<std::uint64_t> category_end;  // its category: [details_end[i], here)
};

namespace {

// Appends the text as QString::toLower reads it, in UTF-8; plain ASCII needs no QString.
void append_lowered(std::string& out, std::string_view text) {
    // One non-ASCII byte sends the whole text through QString::toLower so it lowers exactly as the
    // search term does; the byte length may change, so offsets must be read from the output after
    // each append.
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            out += QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))
                       .toLower()
                       .toStdString();
            return;
        }
    }
    // The ASCII path resizes once and writes in place, changing only A to Z.
    const std::size_t at = out.size();
    out.resize(at + text.size());
    char* p = out.data() + at;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        p[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
    }
}

// Runs part(begin, end, k) over [0, n) in two halves on two threads when n is large.
template <class Part>
void in_two_parts(std::size_t n, Part part) {
    // Below 65536 items a single call on this thread covers everything with k 0, so parts[1] stays
    // empty and merging it adds nothing.
    if (n < 65536) {
        part(std::size_t{0}, n, 0);
        return;
    }
    // The other thread takes the first half and this one the second; each writes only its own
    // parts[k], and join waits before the captured locals go out of scope.
    std::thread other([&] { part(std::size_t{0}, n / 2, 0); });
    part(n / 2, n, 1);
    other.join();
}

}  // namespace

LoadedEvents::LoadedEvents(std::vector<PackedEvent> events) : events_(std::move(events)) {}

LoadedEvents::~LoadedEvents() = default;

const LoadedEvents::SearchText& LoadedEvents::search_text() const {
    // The lock makes the lazy build happen once even with concurrent searches; the returned
    // reference stays valid since search_text_ is set only here and never replaced.
    std::lock_guard lock(mutex_);
    if (search_text_) return *search_text_;
    SearchText parts[2];
    in_two_parts(events_.size(), [&](std::size_t begin, std::size_t end, int k) {
        SearchText& t = parts[k];
        std::size_t bytes = 0;
        // Reservation estimate: raw sizes plus a sixteenth of slack, since decoding and lowering
        // can change lengths.
        for (std::size_t i = begin; i < end; ++i)
            bytes += events_[i].field(4).size() + events_[i].field(2).size();
        t.text.reserve(bytes + bytes / 16);
        t.details_end.reserve(end - begin);
        t.category_end.reserve(end - begin);
        std::string buffer;
        for (std::size_t i = begin; i < end; ++i) {
            // Offsets are taken after each append, so they stay right even when lowering changed
            // byte counts.
            append_lowered(t.text, shown_details(events_[i].field(4), buffer));
            t.details_end.push_back(t.text.size());
            append_lowered(t.text, events_[i].field(2));
            t.category_end.push_back(t.text.size());
        }
    });
    auto whole = std::make_unique<SearchText>(std::move(parts[0]));
    // The second half's offsets are relative to its own text; shifting by the first half's length
    // makes them absolute. Example: a first text of 500 bytes turns a second-half details_end of
    // 12 into 512.
    const std::uint64_t shift = whole->text.size();
    whole->text += parts[1].text;
    for (const auto e : parts[1].details_end) whole->details_end.push_back(e + shift);
    for (const auto e : parts[1].category_end) whole->category_end.push_back(e + shift);
    search_text_ = std::move(whole);
    return *search_text_;
}

std::vector<std::uint32_t> LoadedEvents::search(const QString& text) const {
    std::vector<std::uint32_t> kept;
    const QString term = text.toLower();
    // An empty term keeps every index 0..n-1 in load order.
    if (term.isEmpty()) {
        kept.resize(events_.size());
        std::iota(kept.begin(), kept.end(), 0u);
        return kept;
    }
    // Texts read from UTF-8 never hold a lone surrogate, so such a term is found nowhere.
    if (!term.isValidUtf16()) return kept;
    // The needle is UTF-8 like the search text, so a byte search finds whole characters.
    const std::string needle = term.toStdString();
    const SearchText& st = search_text();
    const char* all = st.text.data();
    const std::size_t size = st.text.size();
    std::size_t from = 0;
    std::size_t event = 0;
    while (from < size) {
        // After each find, event advances to the first one whose category ends past the match;
        // finds come in increasing order, so event never moves back.
        const std::size_t at = find_bytes(all, size, from, needle);
        if (at == std::string::npos) break;
        while (st.category_end[event] <= at) ++event;
        // A find that runs on from one text into the next is no find.
        const std::size_t text_end =
            at < st.details_end[event] ? st.details_end[event] : st.category_end[event];
        // Example: details "abc" and category "de" give "abcde" with ends 3 and 5; "cd" at 2 ends
        // at 4, past 3, so it spans both texts and the search retries from 3. A real hit jumps to
        // the event's end, so each event is kept at most once.
        if (at + needle.size() <= text_end) {
            kept.push_back(static_cast<std::uint32_t>(event));
            from = st.category_end[event];
        } else {
            from = at + 1;
        }
    }
    return kept;
}

std::shared_ptr<const ColumnSortKeys> LoadedEvents::sort_keys(int column) const {
    // Columns outside 0..4 have no keys and return null; keys are built once per column and load,
    // under the same lock as the search text.
    if (column < 0 || column > 4) return nullptr;
    std::lock_guard lock(mutex_);
    auto& cached = sort_keys_[column];
    if (cached) return cached;
    SortKeyBuilder parts[2];
    in_two_parts(events_.size(), [&](std::size_t begin, std::size_t end, int k) {
        std::size_t bytes = 0;
        for (std::size_t i = begin; i < end; ++i)
            bytes += std::min<std::size_t>(events_[i].field(column).size(), 104);
        SortKeyBuilder& b = parts[k];
        b = SortKeyBuilder(end - begin, bytes);
        std::string shown;
        for (std::size_t i = begin; i < end; ++i) {
            // The ASCII fast path feeds UTF-8 directly; other values go through value() as a
            // QString, so the keys follow the shown text either way.
            if (events_[i].plain_value(column, shown))
                b.add_utf8(shown);
            else
                b.add(events_[i].value(column));
        }
    });
    // parts[0] covers the first half, so appending parts[1] keeps the keys in event order.
    parts[0].append(std::move(parts[1]));
    cached = std::make_shared<const ColumnSortKeys>(parts[0].finish());
    return cached;
}

QStringList print_error_values(const QString& error) {
    // Eight values to match the "Printing" columns: the notice under Timestamp, the error under
    // User.
    return {QStringLiteral("Error loading data"),
            error,
            QString(),
            QString(),
            QString(),
            QString(),
            QString(),
            QString()};
}

QStringList media_error_values(const QString& error) {
    // Three values: the notice under Timestamp, the error under Device.
    return {QStringLiteral("Error loading data"), error, QString()};
}

QStringList event_error_values(const QString& error) {
    // Five values: the notice under Timestamp, the error under Details.
    return {QStringLiteral("Error loading data"), QString(), QString(), QString(), error};
}

QString print_fallback_details(const QStringList& values) {
    // Labels follow the column order of print_row's values, so the fallback popup reads like the
    // first lines of the normal one.
    return fallback({"Timestamp: ", "User: ", "Document: ", "Printer: ", "Action: ", "Pages: ",
                     "Copies: ", "Size: "},
                    values);
}

QString media_fallback_details(const QStringList& values) {
    return fallback({"Timestamp: ", "Device: ", "Instance ID: "}, values);
}

QString event_fallback_details(const QStringList& values) {
    return fallback({"Timestamp: ", "ID: ", "Category: ", "Source: ", "Details: "}, values);
}

}  // namespace velk
