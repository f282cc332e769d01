// SPDX-License-Identifier: Apache-2.0
// The "Event Review" table's model: a million packed events whose display texts are made when
// the view asks, reorderable by the heading sort, with one error row in place of events.
#pragma once

#include <QAbstractTableModel>
#include <QStringList>
#include <memory>
#include <vector>

#include "column_sort.h"
#include "text_table_model.h"
#include "views/activity/activity_rows.h"

namespace velk {

class EventReviewModel : public QAbstractTableModel, public ReorderableRows, public SortKeySource {
    Q_OBJECT
  public:
    explicit EventReviewModel(std::vector<TableColumn> columns, QObject* parent = nullptr);

    const std::vector<TableColumn>& columns() const { return columns_; }
    void clear_rows();
    // Empties the table for a load that is starting: its rows are pending until set_events or
    // set_error_row.
    void begin_load();
    // Shows the first events of the load still being read, at `shown`; the rows stay pending.
    void show_first_rows(std::shared_ptr<const LoadedEvents> events,
                         std::vector<std::uint32_t> shown);
    // Replaces every row at once, in the given order.
    void set_events(std::vector<PackedEvent> events);
    // Shows the loaded events at `shown` (indices into them), in that order. After the first
    // rows of the same load (show_first_rows) the rows beyond them are appended instead.
    void set_events(std::shared_ptr<const LoadedEvents> events, std::vector<std::uint32_t> shown);
    // The events of the last load (null after a clear or with the error row).
    std::shared_ptr<const LoadedEvents> loaded_events() const { return events_; }
    // The table holds this one row instead (it has no full-details text).
    void set_error_row(QStringList values);

    // The shown texts of a row, and its full-details text (empty for the error row).
    QStringList row_values(int row) const;
    QString full_details(int row) const;
    // The event's id in the store (0 for the error row).
    std::int64_t event_row(int row) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    void reorder_rows(const std::vector<int>& order) override;
    // The keys belong to the load: made on the first sort of a column, kept for the next sorts
    // and searches of the same load.
    std::shared_ptr<const ColumnSortKeys> sort_keys(int column) const override;
    std::vector<std::uint32_t> key_slots() const override { return order_; }
    // Holds the load's events, so a sort on a worker outlives a new load or a clear.
    std::function<std::shared_ptr<const ColumnSortKeys>()> sort_keys_work(
        int column) const override;
    bool rows_pending() const override { return pending_; }

  private:
    void reset_to(std::shared_ptr<const LoadedEvents> events, std::vector<std::uint32_t> shown,
                  bool pending);
    std::vector<TableColumn> columns_;
    std::shared_ptr<const LoadedEvents> events_;
    std::vector<std::uint32_t> order_;  // shown row -> index in events_
    QStringList error_row_;             // shown alone when not empty
    bool pending_ = false;              // a load is still reading the rows
};

}  // namespace velk
