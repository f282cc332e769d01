// SPDX-License-Identifier: Apache-2.0
// A table of text rows for the console's table views: fixed columns, rows with an identifier
// that survives sorting (the key of a view's details map) and an optional tag that colours the row.
#pragma once

#include <QAbstractTableModel>
#include <QColor>
#include <QHash>
#include <QStringList>
#include <cstdint>
#include <vector>

namespace velk {

// A model whose rows the heading sort can put in a new order.
class ReorderableRows {
  public:
    virtual ~ReorderableRows() = default;
    // order[i] is the present row that becomes row i.
    virtual void reorder_rows(const std::vector<int>& order) = 0;
};

struct TableColumn {
    QString id;       // "username"
    QString heading;  // "Username"
    int width = 0;    // pixels; 0 keeps the view's default
};

class TextTableModel : public QAbstractTableModel, public ReorderableRows {
    Q_OBJECT
  public:
    using RowId = std::uint64_t;

    explicit TextTableModel(std::vector<TableColumn> columns, QObject* parent = nullptr);

    const std::vector<TableColumn>& columns() const { return columns_; }
    int column_index(const QString& id) const;  // -1 when unknown

    // Removes every row (identifiers are never reused).
    void clear_rows();
    // Appends a row and returns its identifier. Missing cells are empty, extra ones dropped.
    RowId add_row(QStringList cells, const QString& tag = QString());
    // Replaces every row at once (one reset), returning the identifiers in order.
    std::vector<RowId> set_rows(std::vector<QStringList> rows, const QStringList& tags = {});

    RowId row_id(int row) const;
    int row_of(RowId id) const;  // -1 when absent
    const QStringList& row_cells(int row) const;
    QString row_tag(int row) const;
    QString cell(int row, int column) const;

    // Colours of the rows carrying `tag`; an invalid colour keeps the view's own.
    void set_tag_colors(const QString& tag, const QColor& foreground,
                        const QColor& background = QColor());

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    void reorder_rows(const std::vector<int>& order) override;

  private:
    struct Row {
        QStringList cells;
        QString tag;
        RowId id = 0;
    };
    struct TagColors {
        QColor foreground, background;
    };
    std::vector<TableColumn> columns_;
    std::vector<Row> rows_;
    QHash<QString, TagColors> tag_colors_;
    RowId next_id_ = 1;
};

}  // namespace velk
