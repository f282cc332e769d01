// SPDX-License-Identifier: Apache-2.0
// The heading sort of the console's tables: numeric when every cell of the column reads as a
// decimal number, else by lower-cased text; stable against the present order; each column
// alternates its own direction, ascending first; reloading the rows neither resets the
// directions nor re-applies a sort.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QAbstractItemView;
class QTreeView;

namespace velk {

// A decimal number with optional sign, fraction and exponent, white space around it allowed.
std::optional<double> read_decimal_number(const QString& text);

// The stable order of `texts` under the rule: order[i] is the index that comes i-th.
std::vector<int> sorted_row_order(const std::vector<QString>& texts, bool reverse);

// The sort keys of one column's texts, made once and reusable while the texts stay: each text's
// place among the column's distinct lower-cased texts (code point by code point), and among its
// numbers when it reads as one. Equal keys have equal places.
class ColumnSortKeys {
  public:
    std::size_t size() const { return text_rank_.size(); }

  private:
    friend class SortKeyBuilder;
    friend std::vector<int> sorted_key_order(const ColumnSortKeys&,
                                             const std::vector<std::uint32_t>&, bool);
    std::vector<std::uint32_t> text_rank_;
    std::vector<std::uint32_t> number_rank_;  // NO_NUMBER for a text that is not a number
    std::uint32_t text_ranks_ = 0;
    std::uint32_t number_ranks_ = 0;
};

// Makes the keys of a column, text by text in row order.
class SortKeyBuilder {
  public:
    explicit SortKeyBuilder(std::size_t expected = 0, std::size_t expected_bytes = 0);
    void add(const QString& text);
    // The same for a text in UTF-8 (as QString::fromUtf8 reads it); plain ASCII goes without
    // a QString.
    void add_utf8(std::string_view text);
    // Appends the keys of the texts that follow (another builder's, for a split in parts).
    void append(SortKeyBuilder&& rest);
    ColumnSortKeys finish();

  private:
    void add_ascii(const char* data, std::size_t size);
    void end_text();
    std::vector<double> numbers_;      // NaN for a text that is not a number
    std::string text_;                 // every lower-cased text as UTF-8, end to end
    std::vector<std::uint64_t> ends_;  // where text i ends in text_
};

// The stable order of the rows whose keys are keys[row_slots[row]] (`row_slots` in the present row
// order), under the rule; order[i] is the present row that comes i-th.
std::vector<int> sorted_key_order(const ColumnSortKeys& keys,
                                  const std::vector<std::uint32_t>& row_slots, bool reverse);

// A model that keeps its columns' sort keys between sorts. sort_keys(column) covers every key
// slot (null: sort the shown texts instead); key_slots() gives each shown row's slot, in row order.
class SortKeySource {
  public:
    virtual ~SortKeySource() = default;
    virtual std::shared_ptr<const ColumnSortKeys> sort_keys(int column) const = 0;
    virtual std::vector<std::uint32_t> key_slots() const = 0;
    // The same keys made by a call that may run on another thread while the model changes: it
    // holds what it reads (null: the keys are made on the event loop).
    virtual std::function<std::shared_ptr<const ColumnSortKeys>()> sort_keys_work(
        int column) const {
        (void)column;
        return {};
    }
    // True while the model's rows are still coming in (a load shows its first rows): a heading
    // sort then waits for the reset that brings them all.
    virtual bool rows_pending() const { return false; }
};

// Sorts the view's top-level rows by `column` and makes the next click on that heading sort
// the other way. The view's model must be ReorderableRows (TextTableModel is).
void sort_treeview_column(QTreeView* view, int column, bool reverse);

// Registers every heading of the view: the first click sorts ascending, each further click on
// the same heading the other way.
void enable_heading_sort(QTreeView* view);

// What a heading click runs: sort_treeview_column, except that a large table whose model makes
// its keys off the event loop (SortKeySource::sort_keys_work) is sorted on a worker with the busy
// cursor, and takes the order when it comes back. A newer sort, or a change of the rows (a load,
// a reset) meanwhile, wins: the older order is never applied. While the model's rows are still
// coming in (SortKeySource::rows_pending), the sort waits for them all and then runs.
void start_treeview_sort(QTreeView* view, int column, bool reverse);

// True while a sort started by start_treeview_sort has not been applied or dropped (also while
// it waits for the rows).
bool treeview_sorting(const QTreeView* view);

// The direction the next click on `column` will sort in (true: descending).
bool next_sort_reverse(const QTreeView* view, int column);

}  // namespace velk
