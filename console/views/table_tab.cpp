// SPDX-License-Identifier: Apache-2.0
#include "views/table_tab.h"

#include <QCheckBox>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QTreeView>
#include <algorithm>

#include "column_sort.h"
#include "console_log.h"
#include "theme.h"
#include "velk_config.h"

namespace velk {

QTreeView* make_table_view(const QString& object_name, QAbstractItemModel* model,
                           const std::vector<TableColumn>& columns, QWidget* parent) {
    auto* view = new QTreeView(parent);
    view->setObjectName(object_name);
    // The model's rows are flat, so there is no root decoration and nothing to expand.
    view->setRootIsDecorated(false);
    view->setItemsExpandable(false);
    // A scope can hold a million rows: fixed row heights keep scrolling and layout cheap.
    view->setUniformRowHeights(true);
    // Whole rows are selected, several at once, and cells never open an editor.
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setAllColumnsShowFocus(true);
    view->setFont(ui_font(9));
    view->header()->setFont(ui_font(9, true));
    view->header()->setStretchLastSection(true);
    view->header()->setSectionsMovable(false);
    // An always-on scroll bar keeps the columns' width from shifting when the row count crosses a
    // page.
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The model is set before the widths are applied, so the header's sections exist to resize. A
    // column whose width is zero or less keeps the header's default width.
    view->setModel(model);
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const int w = columns[i].width;
        if (w > 0) view->header()->resizeSection(static_cast<int>(i), w);
    }
    enable_heading_sort(view);
    return view;
}

// Scans every selected row and keeps the lowest index, because selectedRows gives no order. For
// example, selected rows 7, 3 and 5 give 3. It returns -1 when the view has no selection model or
// nothing is selected.
int first_selected_row(const QTreeView* view) {
    const auto* sel = view->selectionModel();
    if (!sel) return -1;
    int first = -1;
    for (const QModelIndex& idx : sel->selectedRows())
        if (first < 0 || idx.row() < first) first = idx.row();
    return first;
}

void style_check_box(QCheckBox* box) {
    QPalette p = box->palette();
    // Both the Active and Inactive groups are set, so the colours hold when the window loses
    // focus. Auto-fill is turned on so that the Window colour is actually painted behind the text.
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(group, QPalette::Window, QColor(COLOR_BG));
        p.setColor(group, QPalette::WindowText, QColor(COLOR_FG));
        p.setColor(group, QPalette::Base, QColor(COLOR_PANEL));
    }
    box->setPalette(p);
    box->setAutoFillBackground(true);
}

// The title, item count and milliseconds fill the three placeholders in that order.
void log_view_loaded(const QString& title, std::size_t items, qint64 ms) {
    console_log().debug("View loaded: {}, {} items, {} ms", title.toStdString(), items, ms);
}

}  // namespace velk
