// SPDX-License-Identifier: Apache-2.0
// The "Printing", "External Media" and "Event Review" tabs: the scope's events as tables,
// loaded off the event loop, sorted by heading clicks, detailed on double-click.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "text_table_model.h"
#include "views/activity/activity_rows.h"
#include "views/background_load.h"
#include "views/console_view.h"
#include "views/table_tab.h"

class QCheckBox;
class QLineEdit;
class QPushButton;
class QTreeView;

namespace velk {

enum class ActivityKind { Printing, Media, EventReview };

class EventReviewModel;

// What a load's worker hands over: rows for "Printing" and "External Media", packed events
// for "Event Review".
struct ActivityLoad {
    TableRows rows;
    std::shared_ptr<const LoadedEvents> events;  // the load's events, the account filter applied
    std::vector<std::uint32_t> shown;            // those the search keeps
    std::shared_ptr<StoreSnapshot> snapshot;     // what the query read, while it lasts
    QueryBounds bounds;                          // and for which scope and check box
    bool show_system = true;
    QString search;  // the search it applied
    std::size_t fetched = 0;
};

class ActivityTableView : public ConsoleView {
    Q_OBJECT
  public:
    ActivityTableView(const ViewContext& context, ActivityKind kind, QWidget* parent = nullptr);

    void build(const ViewScope& scope) override;
    // From refresh_data.
    void reload(const ViewScope& scope) override { refresh(scope.bounds); }
    // refresh_printing_logs, refresh_media_logs, refresh_event_logs: the query runs on a
    // worker; the rows replace the table's when they arrive. Without bounds, the selected
    // scope's (the tab's own search and check box): a search asked for while the query of the
    // same scope and check box runs waits for its events and runs over them.
    void refresh();
    void refresh(const QueryBounds& bounds);
    // render_*_table: the rows of a load into the table and the detail map.
    void render(ActivityLoad load);
    // "Event Review": the first rows of a load still being read; heading sorts wait for the rest.
    void render_first_rows(ActivityLoad first);
    // on_*_double_click: the popup of the first selected row.
    void on_double_click();
    // Puts `text` in the search entry and searches (a tab without one ignores it).
    void search_for(const QString& text);

    ActivityKind kind() const { return kind_; }
    QTreeView* table() const { return table_; }
    // The table's model, its rows and their shown texts.
    QAbstractItemModel* item_model() const;
    int row_count() const;
    QStringList row_values(int row) const;
    QString cell(int row, int column) const { return row_values(row).value(column); }
    // The popup text of a shown row: its full-details text, else the text built from its values.
    QString popup_text(int row) const;
    // The source's records behind a shown row, read from the store; absent for a row that
    // stands for no event (the error row).
    std::optional<QString> raw_records(int row) const;
    bool loading() const { return load_ && load_->busy(); }

  private:
    // A load of the scope with that search (the entry's text when it was asked for).
    void start_load(const QueryBounds& bounds, const QString& search);
    void show_error_row(const QString& error);
    // "Event Review": the work of a load, or of a search over the last load's events when the
    // store, the scope and the check box are as they were then.
    std::function<ActivityLoad(LoadProgress<ActivityLoad>&)> event_review_work(
        const QueryBounds& bounds, const QString& search);

    // What the last "Event Review" load read, kept while it is shown.
    struct LastEvents {
        std::shared_ptr<const LoadedEvents> events;
        std::shared_ptr<StoreSnapshot> snapshot;
        QueryBounds bounds;
        bool show_system = true;
        std::size_t fetched = 0;
    };

    ActivityKind kind_;
    TextTableModel* model_ = nullptr;
    QTreeView* table_ = nullptr;
    QLineEdit* search_ = nullptr;    // search_var
    QCheckBox* show_sys_ = nullptr;  // var_event_show_sys
    QPushButton* go_ = nullptr;
    EventReviewModel* events_model_ = nullptr;  // "Event Review" only
    std::unique_ptr<BackgroundLoad<ActivityLoad>> load_;
    std::optional<LastEvents> last_events_;
    // "Event Review": what the query still running reads (its scope and check box), and a
    // search asked for meanwhile, run over its events once they are all in.
    std::optional<std::pair<QueryBounds, bool>> reading_;
    std::optional<QString> search_when_loaded_;
    // "Printing" and "External Media": each row's full-details text (print_details_map,
    // media_details_map) and its event id in the store.
    std::map<TextTableModel::RowId, QString> details_map_;
    std::map<TextTableModel::RowId, std::int64_t> event_rows_;
    QElapsedTimer since_start_;
};

class PrintingView : public ActivityTableView {
    Q_OBJECT
  public:
    PrintingView(const ViewContext& context, QWidget* parent = nullptr)
        : ActivityTableView(context, ActivityKind::Printing, parent) {}
    void refresh_printing_logs() { refresh(); }
};

class MediaView : public ActivityTableView {
    Q_OBJECT
  public:
    MediaView(const ViewContext& context, QWidget* parent = nullptr)
        : ActivityTableView(context, ActivityKind::Media, parent) {}
    void refresh_media_logs() { refresh(); }
};

class EventReviewView : public ActivityTableView {
    Q_OBJECT
  public:
    EventReviewView(const ViewContext& context, QWidget* parent = nullptr)
        : ActivityTableView(context, ActivityKind::EventReview, parent) {}
    void refresh_event_logs() { refresh(); }
    void show_filtered(const QString& filter) override { search_for(filter); }
};

}  // namespace velk
