// SPDX-License-Identifier: Apache-2.0
#include "views/activity/event_review_model.h"

#include <numeric>
#include <stdexcept>

namespace velk {

EventReviewModel::EventReviewModel(std::vector<TableColumn> columns, QObject* parent)
    : QAbstractTableModel(parent), columns_(std::move(columns)) {}

// Unlike begin_load, this leaves pending_ false, so the next set_events always resets the model
// instead of appending to it.
void EventReviewModel::clear_rows() {
    beginResetModel();
    events_.reset();
    order_.clear();
    order_.shrink_to_fit();
    error_row_.clear();
    pending_ = false;
    endResetModel();
}

// pending_ marks that a load has started, which allows the next set_events to append to the first
// rows shown instead of resetting. shrink_to_fit releases the previous load's order memory before
// the new load fills it.
void EventReviewModel::begin_load() {
    beginResetModel();
    events_.reset();
    order_.clear();
    order_.shrink_to_fit();
    error_row_.clear();
    pending_ = true;
    endResetModel();
}

// First rows are installed with pending_ still true, so the full result can extend them in place.
void EventReviewModel::show_first_rows(std::shared_ptr<const LoadedEvents> events,
                                       std::vector<std::uint32_t> shown) {
    reset_to(std::move(events), std::move(shown), true);
}

void EventReviewModel::set_events(std::vector<PackedEvent> events) {
    auto loaded = std::make_shared<const LoadedEvents>(std::move(events));
    // Shows every event in load order: for 3 events, the row order is {0, 1, 2}.
    std::vector<std::uint32_t> all(loaded->size());
    std::iota(all.begin(), all.end(), 0u);
    set_events(std::move(loaded), std::move(all));
}

void EventReviewModel::set_events(std::shared_ptr<const LoadedEvents> events,
                                  std::vector<std::uint32_t> shown) {
    // The whole load after its first rows: when those are its beginning, event for event, the
    // rest is appended, so that the rows on screen, the scrolling and the selection stay.
    if (pending_ && events_ && error_row_.isEmpty() && events && shown.size() >= order_.size()) {
        bool prefix = true;
        for (std::size_t r = 0; r < order_.size() && prefix; ++r) {
            // An out-of-range index ends the comparison here. The in_range check below then
            // rejects the append, and the code falls back to a full reset.
            if (shown[r] >= events->size()) break;
            const PackedEvent& was = events_->events()[order_[r]];
            const PackedEvent& now = events->events()[shown[r]];
            prefix = was.row() == now.row();
            // Two events count as the same when they have the same store row and equal fields 0
            // through 4.
            for (int c = 0; c < 5 && prefix; ++c) prefix = was.field(c) == now.field(c);
        }
        bool in_range = true;
        for (const std::uint32_t i : shown) in_range = in_range && i < events->size();
        if (prefix && in_range) {
            const int first_new = static_cast<int>(order_.size());
            const int last = static_cast<int>(shown.size()) - 1;
            // For example, with 500 rows on screen and 12000 in shown, rows 500 through 11999 are
            // inserted. When no rows are new, no insertion is signalled, but the data still
            // switches to the full load.
            if (last >= first_new) beginInsertRows(QModelIndex(), first_new, last);
            events_ = std::move(events);
            order_ = std::move(shown);
            pending_ = false;
            if (last >= first_new) endInsertRows();
            return;
        }
    }
    reset_to(std::move(events), std::move(shown), false);
}

void EventReviewModel::reset_to(std::shared_ptr<const LoadedEvents> events,
                                std::vector<std::uint32_t> shown, bool pending) {
    const std::size_t n = events ? events->size() : 0;
    // The indices are checked before any reset signal is sent, so a bad order throws with the
    // model unchanged.
    for (const std::uint32_t i : shown)
        if (i >= n) throw std::invalid_argument("shown event out of range");
    beginResetModel();
    error_row_.clear();
    events_ = std::move(events);
    order_ = std::move(shown);
    pending_ = pending;
    endResetModel();
}

void EventReviewModel::set_error_row(QStringList values) {
    beginResetModel();
    events_.reset();
    order_.clear();
    while (values.size() < static_cast<int>(columns_.size())) values.append(QString());
    error_row_ = std::move(values);
    pending_ = false;
    endResetModel();
}

QStringList EventReviewModel::row_values(int row) const {
    QStringList out;
    for (int c = 0; c < columnCount(); ++c) out << data(index(row, c)).toString();
    return out;
}

QString EventReviewModel::full_details(int row) const {
    // The error row and out-of-range rows have no details and return an empty string.
    if (!error_row_.isEmpty() || row < 0 || row >= rowCount()) return {};
    return events_->events()[order_[static_cast<std::size_t>(row)]].full_details();
}

std::int64_t EventReviewModel::event_row(int row) const {
    if (!error_row_.isEmpty() || row < 0 || row >= rowCount()) return 0;
    return events_->events()[order_[static_cast<std::size_t>(row)]].row();
}

int EventReviewModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid()) return 0;
    // An error row replaces all event rows and counts as exactly one row.
    return error_row_.isEmpty() ? static_cast<int>(order_.size()) : 1;
}

int EventReviewModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant EventReviewModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount()) return {};
    // Tooltips show the same text as the cell.
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
    if (!error_row_.isEmpty()) return error_row_.value(index.column());
    return events_->events()[order_[static_cast<std::size_t>(index.row())]].value(index.column());
}

QVariant EventReviewModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    if (section < 0 || section >= columnCount()) return {};
    return columns_[static_cast<std::size_t>(section)].heading;
}

void EventReviewModel::reorder_rows(const std::vector<int>& order) {
    const std::size_t n = static_cast<std::size_t>(rowCount());
    if (order.size() != n) throw std::invalid_argument("row order of the wrong size");
    // order[i] is the old row placed at position i, and new_position is its inverse. For order {2,
    // 0, 1}, old row 2 moves to 0, old row 0 to 1 and old row 1 to 2.
    std::vector<int> new_position(n, -1);
    for (std::size_t i = 0; i < n; ++i) {
        const int from = order[i];
        if (from < 0 || static_cast<std::size_t>(from) >= n ||
            new_position[static_cast<std::size_t>(from)] != -1)
            throw std::invalid_argument("row order is not a permutation");
        new_position[static_cast<std::size_t>(from)] = static_cast<int>(i);
    }
    // The order is validated before this early return, so even the single error row needs an order
    // of size one.
    if (!error_row_.isEmpty()) return;  // one row: nothing moves
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Persistent indexes, such as the selection and the current item, are remapped row by row so
    // they follow their rows to the new positions.
    const QModelIndexList before = persistentIndexList();
    std::vector<std::uint32_t> reordered(n);
    for (std::size_t i = 0; i < n; ++i) reordered[i] = order_[static_cast<std::size_t>(order[i])];
    order_ = std::move(reordered);
    QModelIndexList after;
    after.reserve(before.size());
    for (const auto& idx : before)
        after.append(index(new_position[static_cast<std::size_t>(idx.row())], idx.column()));
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

}  // namespace velk

namespace velk {

std::shared_ptr<const ColumnSortKeys> EventReviewModel::sort_keys(int column) const {
    // No keys are returned for the error row, an empty model or a bad column.
    if (!error_row_.isEmpty() || !events_ || column < 0 || column >= columnCount()) return nullptr;
    return events_->sort_keys(column);
}

std::function<std::shared_ptr<const ColumnSortKeys>()> EventReviewModel::sort_keys_work(
    int column) const {
    if (!error_row_.isEmpty() || !events_ || column < 0 || column >= columnCount()) return {};
    // The lambda copies the shared pointer, so its events stay alive while a worker computes the
    // keys, even if the model is reset in the meantime.
    return [events = events_, column] { return events->sort_keys(column); };
}

}  // namespace velk
