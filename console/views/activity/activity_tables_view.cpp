// SPDX-License-Identifier: Apache-2.0
#include "views/activity/activity_tables_view.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <utility>

#include "console_log.h"
#include "theme.h"
#include "velk_config.h"
#include "velk_db.h"
#include "view_helpers.h"
#include "views/activity/activity_rows.h"
#include "views/activity/event_review_model.h"
#include "views/storyline/story_builder.h"

namespace velk {

namespace {

// Per-tab settings that spec_of hands out, so that one view class can serve all three tabs.
// error_values turns an error message into the cells of the single error row, and fallback builds
// popup text from a row's shown cells when the row has no full-details text.
struct KindSpec {
    const char* title;
    const char* view_name;
    const char* table_name;
    std::vector<TableColumn> columns;
    const char* refreshing;  // debug line at the start of a load
    const char* fetched;     // "... fetched: " {n} " rows"
    const char* error;       // error line prefix
    const char* popup_title;
    QStringList (*error_values)(const QString&);
    QString (*fallback)(const QStringList&);
};

// Each spec is a function-local static, built once on first use, so the returned reference stays
// valid for the program's life. EventReview and any ActivityKind value that no case matches both
// get the "Event Review" spec.
const KindSpec& spec_of(ActivityKind kind) {
    static const KindSpec printing{"Printing",
                                   "printing_view",
                                   "print_tree",
                                   {{"timestamp", "Timestamp", 150},
                                    {"user", "User", 150},
                                    {"document", "Document", 300},
                                    {"printer", "Printer", 200},
                                    {"action", "Action", 100},
                                    {"pages", "Pages", 70},
                                    {"copies", "Copies", 70},
                                    {"size", "Size", 120}},
                                   "Refreshing printing logs",
                                   "Printing logs fetched: ",
                                   "Error refreshing printing logs: ",
                                   "Print Event Details",
                                   print_error_values,
                                   print_fallback_details};
    static const KindSpec media{"External Media",
                                "media_view",
                                "media_tree",
                                {{"timestamp", "Timestamp", 150},
                                 {"device", "Device Name", 300},
                                 {"instance_id", "Instance ID", 400}},
                                "Refreshing media logs",
                                "Media logs fetched: ",
                                "Error refreshing media logs: ",
                                "Media Event Details",
                                media_error_values,
                                media_fallback_details};
    static const KindSpec events{"Event Review",
                                 "event_review_view",
                                 "event_tree",
                                 {{"timestamp", "Timestamp", 140},
                                  {"event_id", "Event_id", 60},
                                  {"category", "Category", 150},
                                  {"source", "Source", 150},
                                  {"details", "Details", 500}},
                                 "Refreshing event logs",
                                 "Event logs fetched: ",
                                 "Error refreshing event logs: ",
                                 "Event Details",
                                 event_error_values,
                                 event_fallback_details};
    switch (kind) {
        case ActivityKind::Printing:
            return printing;
        case ActivityKind::Media:
            return media;
        case ActivityKind::EventReview:
            break;
    }
    return events;
}

// Appends to three parallel vectors so that index i in values, full_details and event_rows always
// describes the same row; render relies on that when it pairs them with the model's row ids.
// Details are stored as UTF-8 bytes and turned back into QString in render.
void add_row(TableRows& out, ActivityRow&& row) {
    out.values.push_back(std::move(row.values));
    out.full_details.push_back(row.full_details.toUtf8());
    out.event_rows.push_back(row.event_row);
}

}  // namespace

ActivityTableView::ActivityTableView(const ViewContext& context, ActivityKind kind, QWidget* parent)
    : ConsoleView(context, parent), kind_(kind) {
    // The object name comes from the spec, so each tab can be found by its view_name.
    setObjectName(QString::fromLatin1(spec_of(kind).view_name));
}

void ActivityTableView::build(const ViewScope& scope) {
    const KindSpec& spec = spec_of(kind_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // Only "Event Review" gets the search bar, so search_, go_ and show_sys_ stay null on the
    // other two tabs; refresh and search_for depend on that.
    if (kind_ == ActivityKind::EventReview) {
        auto* bar = new QWidget(this);
        bar->setObjectName(QStringLiteral("event_search_bar"));
        auto* row = new QHBoxLayout(bar);
        row->setContentsMargins(10, 10, 10, 10);
        auto* label = new QLabel(QStringLiteral("Search:"), bar);
        search_ = new QLineEdit(bar);
        search_->setObjectName(QStringLiteral("search_var"));
        // Wide enough for 30 '0' characters in the entry's own font, plus 12 pixels of room.
        search_->setFixedWidth(QFontMetrics(search_->font()).horizontalAdvance(QString(30, '0')) +
                               12);
        go_ = new QPushButton(QStringLiteral("Go"), bar);
        go_->setObjectName(QStringLiteral("event_search_go"));
        show_sys_ =
            new QCheckBox(QStringLiteral("Show successful non-interactive account activity"), bar);
        show_sys_->setObjectName(QStringLiteral("var_event_show_sys"));
        show_sys_->setChecked(true);
        // Colours through the palette: a style sheet on the indicator would hide its tick.
        style_check_box(show_sys_);
        row->addWidget(label);
        row->addSpacing(10);
        row->addWidget(search_);
        row->addSpacing(10);
        row->addWidget(go_);
        row->addStretch(1);
        row->addWidget(show_sys_);
        layout->addWidget(bar);
        // "Go", Enter in the entry and toggling the check box all go through refresh(), so a press
        // during a running read of the same scope and check box can wait for that read instead of
        // starting a new one.
        connect(go_, &QPushButton::clicked, this, [this] { refresh(); });
        // Enter in the entry is the desktop's way of pressing "Go"; typing alone does nothing.
        connect(search_, &QLineEdit::returnPressed, this, [this] { refresh(); });
        connect(show_sys_, &QCheckBox::toggled, this, [this] { refresh(); });
    }

    auto* body = new QWidget(this);
    auto* body_layout = new QHBoxLayout(body);
    body_layout->setContentsMargins(10, 10, 10, 10);
    QAbstractItemModel* m = nullptr;
    // Exactly one of events_model_ and model_ is created. The other stays null, and every later
    // method picks its branch by testing events_model_.
    if (kind_ == ActivityKind::EventReview) {
        events_model_ = new EventReviewModel(spec.columns, this);
        m = events_model_;
    } else {
        model_ = new TextTableModel(spec.columns, this);
        m = model_;
    }
    m->setObjectName(QString::fromLatin1(spec.table_name) + QStringLiteral("_model"));
    table_ = make_table_view(QString::fromLatin1(spec.table_name), m, spec.columns, body);
    body_layout->addWidget(table_);
    layout->addWidget(body, 1);
    connect(table_, &QTreeView::doubleClicked, this, [this] { on_double_click(); });

    // The Event Review is part of the console's first screen: its load never waits for the
    // other tabs' loads.
    load_ = std::make_unique<BackgroundLoad<ActivityLoad>>(
        this, table_, kind_ == ActivityKind::EventReview ? first_screen_pool() : view_load_pool());
    // The first load starts as soon as the widgets exist, for the scope the view is built with.
    refresh(scope.bounds);
}

QAbstractItemModel* ActivityTableView::item_model() const {
    // A view that is not yet built has neither model and returns null, which row_count turns into
    // 0.
    return events_model_ ? static_cast<QAbstractItemModel*>(events_model_) : model_;
}

int ActivityTableView::row_count() const {
    const QAbstractItemModel* m = item_model();
    return m ? m->rowCount() : 0;
}

QStringList ActivityTableView::row_values(int row) const {
    if (events_model_) return events_model_->row_values(row);
    return model_->row_cells(row);
}

void ActivityTableView::refresh() {
    // With no bounds given, the load covers the console's currently selected scope.
    const QueryBounds bounds = context().scope().bounds;
    // All of these must hold to wait: this is the events tab, a load is running, and that load
    // reads the same lower and upper bound with the same check-box state. Otherwise a fresh load
    // starts and supersedes the running one.
    if (events_model_ && loading() && reading_ && reading_->first.lower == bounds.lower &&
        reading_->first.upper == bounds.upper && reading_->second == show_sys_->isChecked()) {
        // "Go" while the query running reads these very events: the search waits for them and
        // runs over them when they are in, instead of reading the scope once more.
        search_when_loaded_ = search_->text();
        return;
    }
    refresh(bounds);
}

void ActivityTableView::refresh(const QueryBounds& bounds) {
    // load_ is only created in build, so a refresh before build does nothing.
    if (!load_) return;
    start_load(bounds, search_ ? search_->text() : QString());
}

void ActivityTableView::start_load(const QueryBounds& bounds, const QString& search) {
    const KindSpec& spec = spec_of(kind_);
    console_log().debug("{}", spec.refreshing);
    // since_start_ times the load from here; render and show_error_row report the elapsed time.
    since_start_.start();
    // Any search that was waiting, and the record of what the previous query reads, belong to a
    // load that this one replaces.
    search_when_loaded_.reset();
    reading_.reset();
    // The last load's rows go now: a reload of a million rows must not hold two copies.
    std::function<ActivityLoad(LoadProgress<ActivityLoad>&)> work;
    if (events_model_) {
        // Decided before the table lets go of the last load's events.
        work = event_review_work(bounds, search);
        events_model_->begin_load();
    } else {
        model_->clear_rows();
        details_map_.clear();
        event_rows_.clear();
    }

    const std::string db_path = context().store->path();
    // For "Event Review" the switch leaves work as event_review_work returned it. The other two
    // kinds get a worker that reads and formats every row off the event loop.
    switch (kind_) {
        case ActivityKind::Printing:
            work = [db_path, bounds](LoadProgress<ActivityLoad>& progress) {
                ActivityLoad out;
                std::size_t seen = 0;
                out.fetched = fetch_print_events(db_path, bounds, [&](ActivityEvent&& e) {
                    // The superseded check runs once every 4096 events, so its cost per row stays
                    // small on large reads.
                    if (++seen % 4096 == 0) progress.stop_if_superseded();
                    add_row(out.rows, print_row(e));
                });
                return out;
            };
            break;
        case ActivityKind::Media:
            work = [db_path, bounds](LoadProgress<ActivityLoad>& progress) {
                ActivityLoad out;
                std::size_t seen = 0;
                out.fetched = fetch_media_events(db_path, bounds, [&](ActivityEvent&& e) {
                    if (++seen % 4096 == 0) progress.stop_if_superseded();
                    // media_row can return nothing for an event; such events are counted by the
                    // fetch but get no row.
                    if (auto row = media_row(e)) add_row(out.rows, std::move(*row));
                });
                return out;
            };
            break;
        case ActivityKind::EventReview:
            break;
    }
    // The four arguments are the worker, the handler for the finished result, the error handler,
    // and the handler for the partial result that the worker publishes while it is still reading.
    load_->start_progressive(
        std::move(work), [this](ActivityLoad load, qint64) { render(std::move(load)); },
        [this](const QString& error) { show_error_row(error); },
        [this](ActivityLoad first, qint64) { render_first_rows(std::move(first)); });
}

void ActivityTableView::render_first_rows(ActivityLoad first) {
    // Only the "Event Review" worker publishes first rows, so the other tabs ignore them.
    if (!events_model_) return;
    events_model_->show_first_rows(std::move(first.events), std::move(first.shown));
}

void ActivityTableView::render(ActivityLoad load) {
    const KindSpec& spec = spec_of(kind_);
    console_log().debug("{}{} rows", spec.fetched, load.fetched);
    std::size_t n = 0;
    if (events_model_) {
        n = load.shown.size();
        reading_.reset();
        // The event set is shared with the model, not copied: the shared pointer is copied before
        // load.events is moved into set_events. The kept snapshot lets a later search check
        // whether the store changed.
        last_events_ = LastEvents{load.events, std::move(load.snapshot), load.bounds,
                                  load.show_system, load.fetched};
        // The applied search and the bounds are copied out before load is moved from.
        const QString applied = load.search;
        const QueryBounds bounds = load.bounds;
        events_model_->set_events(std::move(load.events), std::move(load.shown));
        log_view_loaded(QString::fromLatin1(spec.title), n, since_start_.elapsed());
        // A search asked for while the query ran: over these events now.
        if (auto term = std::exchange(search_when_loaded_, std::nullopt); term && *term != applied)
            start_load(bounds, *term);
        return;
    }
    auto& map = details_map_;
    map.clear();
    event_rows_.clear();
    n = load.rows.values.size();
    if (n == 0) {
        model_->clear_rows();
    } else {
        // set_rows returns one id per row in input order, so ids[i] pairs with full_details[i] and
        // event_rows[i]. Hinting at end() is cheap when the ids come in increasing order and stays
        // correct otherwise.
        const auto ids = model_->set_rows(std::move(load.rows.values));
        for (std::size_t i = 0; i < ids.size(); ++i) {
            map.emplace_hint(map.end(), ids[i], QString::fromUtf8(load.rows.full_details[i]));
            event_rows_.emplace_hint(event_rows_.end(), ids[i], load.rows.event_rows[i]);
        }
    }
    log_view_loaded(QString::fromLatin1(spec.title), n, since_start_.elapsed());
}

std::function<ActivityLoad(LoadProgress<ActivityLoad>&)> ActivityTableView::event_review_work(
    const QueryBounds& bounds, const QString& search) {
    const std::string db_path = context().store->path();
    const bool show_system = show_sys_->isChecked();
    // last_events_ is emptied on both paths. It is filled again only when the next load renders.
    std::optional<LastEvents> last = std::move(last_events_);
    last_events_.reset();
    // The same rows as a query would give: nothing committed since, the same scope and filter.
    if (last && last->events && last->snapshot && !loading() &&
        last->bounds.lower == bounds.lower && last->bounds.upper == bounds.upper &&
        last->show_system == show_system && last->snapshot->unchanged()) {
        // The reused work only searches the kept events, touches no database, and passes on the
        // old fetched count and snapshot.
        return [last = std::move(*last), search](LoadProgress<ActivityLoad>&) {
            ActivityLoad out;
            out.shown = last.events->search(search);
            out.events = last.events;
            out.snapshot = last.snapshot;
            out.bounds = last.bounds;
            out.show_system = last.show_system;
            out.search = search;
            out.fetched = last.fetched;
            return out;
        };
    }
    // A new query: the last load's events go first, so that two loads are never held at once.
    last.reset();
    // reading_ records what this query reads, so that refresh() can spot a "Go" press for the very
    // same scope and check box.
    reading_.emplace(bounds, show_system);
    EventReviewFilter filter;
    filter.show_system = show_system;
    const Platform platform = context().platform;
    const AccountDatabase* accounts = context().accounts;
    // The filter is copied into the worker, so the account database pointer from the context is
    // dereferenced on the worker thread.
    filter.is_system_account = [platform, accounts](const std::string& user) {
        return velk::is_system_account(user, platform, *accounts);
    };
    return [db_path, bounds, filter, search](LoadProgress<ActivityLoad>& progress) {
        ActivityLoad out;
        // The account filter here; the search over the packed events, so that a later search
        // of the same load needs no query.
        EventReviewRows rows(filter);
        std::vector<PackedEvent> events;
        // The first rows go to the screen while the rest is read: the same search over the
        // first events gives the first rows of the search over all.
        const auto publish_first_rows = [&] {
            ActivityLoad first;
            first.events = std::make_shared<const LoadedEvents>(
                std::vector<PackedEvent>(events.begin(), events.end()));
            first.shown = first.events->search(search);
            first.bounds = bounds;
            first.show_system = filter.show_system;
            first.search = search;
            progress.publish(std::move(first));
        };
        std::size_t seen = 0;
        out.fetched = fetch_all_event_views_kept(
            db_path, bounds,
            [&](const ActivityEventView& e) {
                if (++seen % 4096 == 0) progress.stop_if_superseded();
                if (!rows.keep(e)) return;
                events.emplace_back(e);
                // events grows by exactly one element at a time, so the size equals
                // EVENT_REVIEW_FIRST_ROWS at most once and the first rows are published at most
                // once. A load that keeps fewer events publishes none, and its final render shows
                // everything.
                if (events.size() == EVENT_REVIEW_FIRST_ROWS) publish_first_rows();
            },
            &out.snapshot);
        // A copy of every event only when much room is left over.
        if (events.capacity() - events.size() > events.size() / 4) events.shrink_to_fit();
        auto loaded = std::make_shared<const LoadedEvents>(std::move(events));
        out.shown = loaded->search(search);
        out.events = std::move(loaded);
        out.bounds = bounds;
        out.show_system = filter.show_system;
        out.search = search;
        return out;
    };
}

void ActivityTableView::show_error_row(const QString& error) {
    const KindSpec& spec = spec_of(kind_);
    console_log().error("{}{}", spec.error, error.toStdString());
    // A failed load ends the pending search and clears the record of what was being read, so a
    // later "Go" starts a fresh query.
    reading_.reset();
    search_when_loaded_.reset();
    // The detail map stays as it was; the error row has no entry of its own.
    if (events_model_) {
        events_model_->set_error_row(spec.error_values(safe_text(error)));
    } else {
        model_->clear_rows();
        model_->add_row(spec.error_values(safe_text(error)));
    }
    // The timing log counts the error row as one shown row.
    log_view_loaded(QString::fromLatin1(spec.title), 1, since_start_.elapsed());
}

QString ActivityTableView::popup_text(int row) const {
    QString text;
    if (events_model_) {
        text = events_model_->full_details(row);
    } else {
        const auto it = details_map_.find(model_->row_id(row));
        if (it != details_map_.end()) text = it->second;
    }
    // An empty details text, including a missing map entry or the error row, falls back to text
    // built from the row's shown cells.
    if (text.isEmpty()) text = spec_of(kind_).fallback(row_values(row));
    return text;
}

std::optional<QString> ActivityTableView::raw_records(int row) const {
    // An id of 0 or less means no store event. This covers the error row, an out-of-range row and
    // a row with no map entry, and all of them yield nullopt.
    std::int64_t id = 0;
    if (events_model_) {
        id = events_model_->event_row(row);
    } else if (row >= 0 && row < model_->rowCount()) {
        const auto it = event_rows_.find(model_->row_id(row));
        if (it != event_rows_.end()) id = it->second;
    }
    if (id <= 0) return std::nullopt;
    std::string raw;
    try {
        raw = raw_text_of(context().store->path(), id).value_or(NO_RAW_RECORDS);
    } catch (const std::exception& e) {
        raw = std::string("The raw records could not be read: ") + e.what();
    }
    return QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size()));
}

void ActivityTableView::on_double_click() {
    const int row = first_selected_row(table_);
    // first_selected_row returns a negative value when nothing is selected, and no popup opens
    // then.
    if (row < 0) return;
    context().show_detail_popup(QString::fromLatin1(spec_of(kind_).popup_title), {},
                                popup_text(row), std::nullopt, raw_records(row));
}

void ActivityTableView::search_for(const QString& text) {
    // Tabs without a search entry ignore the request; only "Event Review" has one.
    if (!search_) return;
    search_->setText(text);
    refresh();
}

}  // namespace velk
