// SPDX-License-Identifier: Apache-2.0
#include "text_table_model.h"

#include <stdexcept>

namespace velk {

// The columns are fixed for the model's life. Rows start empty, and because next_id_ starts at 1
// no row ever gets the identifier 0.
TextTableModel::TextTableModel(std::vector<TableColumn> columns, QObject* parent)
    : QAbstractTableModel(parent), columns_(std::move(columns)) {}

// Linear scan that returns the first match, so when two columns share an id only the earlier one
// is found.
int TextTableModel::column_index(const QString& id) const {
    for (std::size_t i = 0; i < columns_.size(); ++i)
        if (columns_[i].id == id) return static_cast<int>(i);
    return -1;
}

void TextTableModel::clear_rows() {
    beginResetModel();
    rows_.clear();
    endResetModel();
}

TextTableModel::RowId TextTableModel::add_row(QStringList cells, const QString& tag) {
    // Padding and trimming give every row exactly columnCount cells. With three columns, {"a"}
    // becomes {"a","",""} and {"a","b","c","d"} loses "d"; data() and cell() rely on this.
    const int n = static_cast<int>(columns_.size());
    while (cells.size() < n) cells.append(QString());
    while (cells.size() > n) cells.removeLast();
    const int at = static_cast<int>(rows_.size());
    // Wrapping the push_back in begin/endInsertRows lets attached views add just the new last row,
    // without a reset.
    beginInsertRows(QModelIndex(), at, at);
    rows_.push_back(Row{std::move(cells), tag, next_id_++});
    endInsertRows();
    // Identifiers come from the running next_id_, so they keep growing across clear_rows and
    // set_rows and an old identifier never names a new row.
    return rows_.back().id;
}

std::vector<TextTableModel::RowId> TextTableModel::set_rows(std::vector<QStringList> rows,
                                                            const QStringList& tags) {
    const int n = static_cast<int>(columns_.size());
    std::vector<RowId> ids;
    ids.reserve(rows.size());
    // A single reset replaces the whole table, which is cheaper for views than one insert signal
    // per row.
    beginResetModel();
    rows_.clear();
    rows_.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        auto& cells = rows[i];
        while (cells.size() < n) cells.append(QString());
        while (cells.size() > n) cells.removeLast();
        // Tags pair with rows by position, and rows beyond the tag list stay untagged. With three
        // rows and tags {"warn"}, row 0 is tagged "warn" and rows 1 and 2 have no tag.
        const QString tag =
            i < static_cast<std::size_t>(tags.size()) ? tags[static_cast<int>(i)] : QString();
        rows_.push_back(Row{std::move(cells), tag, next_id_++});
        ids.push_back(rows_.back().id);
    }
    endResetModel();
    return ids;
}

TextTableModel::RowId TextTableModel::row_id(int row) const {
    // rows_.at throws std::out_of_range for a row outside the table. A negative row becomes a huge
    // size_t, so it throws as well.
    return rows_.at(static_cast<std::size_t>(row)).id;
}

// Linear scan over the present order, so the result follows reorder_rows. It returns -1 for an
// identifier removed by a clear or set_rows.
int TextTableModel::row_of(RowId id) const {
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].id == id) return static_cast<int>(i);
    return -1;
}

const QStringList& TextTableModel::row_cells(int row) const {
    return rows_.at(static_cast<std::size_t>(row)).cells;
}

QString TextTableModel::row_tag(int row) const {
    return rows_.at(static_cast<std::size_t>(row)).tag;
}

QString TextTableModel::cell(int row, int column) const {
    const auto& cells = row_cells(row);
    // A column outside the row gives an empty string, but a bad row still throws through
    // row_cells.
    return column >= 0 && column < cells.size() ? cells[column] : QString();
}

void TextTableModel::set_tag_colors(const QString& tag, const QColor& foreground,
                                    const QColor& background) {
    // A second call for the same tag overwrites the first colours. Any row may carry the tag, so
    // the whole table is reported changed, but only for the two colour roles. An empty table is
    // skipped because index(rowCount() - 1, ...) would be invalid.
    tag_colors_[tag] = TagColors{foreground, background};
    if (!rows_.empty())
        emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1),
                         {Qt::ForegroundRole, Qt::BackgroundRole});
}

int TextTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TextTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant TextTableModel::data(const QModelIndex& index, int role) const {
    // isValid also rejects negative rows and columns, so the vector index below stays in range.
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount()) return {};
    const Row& row = rows_[static_cast<std::size_t>(index.row())];
    switch (role) {
        case Qt::DisplayRole:
        case Qt::ToolTipRole:
            // value() gives an empty string for a column past the row's cells.
            return row.cells.value(index.column());
        case Qt::ForegroundRole:
        case Qt::BackgroundRole: {
            // No tag, an unknown tag or an invalid colour all return an empty QVariant, so the
            // view falls back to its own palette.
            if (row.tag.isEmpty()) return {};
            const auto it = tag_colors_.constFind(row.tag);
            if (it == tag_colors_.constEnd()) return {};
            const QColor& c = role == Qt::ForegroundRole ? it->foreground : it->background;
            return c.isValid() ? QVariant(c) : QVariant();
        }
        default:
            return {};
    }
}

QVariant TextTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    if (section < 0 || section >= columnCount()) return {};
    return columns_[static_cast<std::size_t>(section)].heading;
}

void TextTableModel::reorder_rows(const std::vector<int>& order) {
    // The whole order is checked before any signal goes out, so a bad order leaves both the rows
    // and the views untouched.
    if (order.size() != rows_.size()) throw std::invalid_argument("row order of the wrong size");
    std::vector<int> new_position(rows_.size(), -1);
    for (std::size_t i = 0; i < order.size(); ++i) {
        const int from = order[i];
        if (from < 0 || static_cast<std::size_t>(from) >= rows_.size() ||
            new_position[static_cast<std::size_t>(from)] != -1)
            throw std::invalid_argument("row order is not a permutation");
        // new_position is the inverse of order and maps an old row to its new place. For order
        // {2,0,1}, new_position becomes {1,2,0}: old row 2 moves to row 0.
        new_position[static_cast<std::size_t>(from)] = static_cast<int>(i);
    }
    // layoutAboutToBeChanged has to come before the rows move, and the persistent indexes have to
    // be captured before then as well, so that selections and current items can be remapped
    // afterwards.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    std::vector<Row> reordered;
    reordered.reserve(rows_.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        reordered.push_back(std::move(rows_[static_cast<std::size_t>(order[i])]));
    }
    rows_ = std::move(reordered);
    QModelIndexList after;
    after.reserve(before.size());
    for (const auto& idx : before)
        after.append(index(new_position[static_cast<std::size_t>(idx.row())], idx.column()));
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

}  // namespace velk
