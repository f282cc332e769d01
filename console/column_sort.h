// The heading sort of the console's tables: numeric when every cell of the column reads as a
// decimal number, else by lower-cased text; stable against the present order; each column
// alternates its own direction, ascending first; reloading the rows neither resets the
// directions nor re-applies a sort.
#pragma once

#include <QString>
#include <optional>
#include <vector>

class QAbstractItemView;
class QTreeView;

namespace velk {

// A decimal number with optional sign, fraction and exponent, white space around it allowed.
std::optional<double> read_decimal_number(const QString& text);

// The stable order of `texts` under the rule: order[i] is the index that comes i-th.
std::vector<int> sorted_row_order(const std::vector<QString>& texts, bool reverse);

// Sorts the view's top-level rows by `column` and makes the next click on that heading sort
// the other way. The view's model must be ReorderableRows (TextTableModel is).
void sort_treeview_column(QTreeView* view, int column, bool reverse);

// Registers every heading of the view: the first click sorts ascending, each further click on
// the same heading the other way.
void enable_heading_sort(QTreeView* view);

// The direction the next click on `column` will sort in (true: descending).
bool next_sort_reverse(const QTreeView* view, int column);

}  // namespace velk
