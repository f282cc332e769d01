// SPDX-License-Identifier: Apache-2.0
// What the four table tabs share: a styled tree view over a TextTableModel with the heading
// sort, column widths, a double-click that opens the detail popup, and the "View loaded" line.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

#include "text_table_model.h"

class QAbstractItemModel;
class QCheckBox;
class QTreeView;
class QWidget;

namespace velk {

// The table of a tab, named `object_name` (print_tree, media_tree, event_tree, users_tree),
// over a model whose rows the heading sort can reorder.
QTreeView* make_table_view(const QString& object_name, QAbstractItemModel* model,
                           const std::vector<TableColumn>& columns, QWidget* parent);

// The first selected row in the table's order, or -1.
int first_selected_row(const QTreeView* view);

// A view's rows of one load: display texts, colour tags and the popup texts in row order.
struct TableRows {
    std::vector<QStringList> values;
    QStringList tags;
    std::vector<QByteArray> full_details;  // UTF-8: half the memory of a million texts
    std::vector<std::int64_t> event_rows;  // each row's event id in the store (0: none)
    std::size_t fetched = 0;               // rows the query gave, before the filters
};

// A check box of the tables' filter rows: text COLOR_FG on COLOR_BG, indicator COLOR_PANEL.
void style_check_box(QCheckBox* box);

// Logs "View loaded: {title}, {n} items, {ms} ms" at debug level.
void log_view_loaded(const QString& title, std::size_t items, qint64 ms);

}  // namespace velk
