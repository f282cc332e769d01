// SPDX-License-Identifier: Apache-2.0
#include "column_sort.h"

#include <QApplication>
#include <QFutureWatcher>
#include <QHeaderView>
#include <QPointer>
#include <QTreeView>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>
#include <limits>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>

#include "console_log.h"
#include "text_table_model.h"

namespace velk {

namespace {

// The per-view direction of every heading, kept as long as the view lives.
class HeadingSortState : public QObject {
  public:
    explicit HeadingSortState(QTreeView* view) : QObject(view) {
        setObjectName(QStringLiteral("velk_heading_sort_state"));
    }
    ~HeadingSortState() override {
        if (pending_cursor) QApplication::restoreOverrideCursor();
    }
    std::vector<bool> next_reverse;  // by column; missing means ascending
    bool connected = false;
    // The sort running on a worker, if any: its watcher, and whether it holds the busy cursor.
    QPointer<QObject> pending;
    bool pending_cursor = false;
    // The sort waiting for the model's rows to be all in, if any.
    QPointer<QObject> deferred;
};

HeadingSortState* state_of(const QTreeView* view, bool create) {
    auto* state = view->findChild<HeadingSortState*>(QStringLiteral("velk_heading_sort_state"),
                                                     Qt::FindDirectChildrenOnly);
    if (!state && create) state = new HeadingSortState(const_cast<QTreeView*>(view));
    return state;
}

}  // namespace

namespace {

// A text that does not read as a number (the rule's numbers are never NaN).
constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();

// White space as the number rule reads it: space, tab, line feed, vertical tab, form feed and
// carriage return; nothing beyond ASCII.
bool is_rule_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Where the number lies in an ASCII text of the form
// \s*[+-]?(\d+(\.\d*)?|\.\d+)([eE][+-]?\d+)?\s*, white space around it left out; absent when
// the text is not one.
std::optional<std::pair<std::size_t, std::size_t>> decimal_span(const char* p, std::size_t n) {
    std::size_t i = 0;
    while (i < n && is_rule_space(static_cast<unsigned char>(p[i]))) ++i;
    const std::size_t begin = i;
    if (i < n && (p[i] == '+' || p[i] == '-')) ++i;
    std::size_t int_digits = 0;
    while (i < n && is_digit(static_cast<unsigned char>(p[i]))) ++i, ++int_digits;
    std::size_t frac_digits = 0;
    if (i < n && p[i] == '.') {
        ++i;
        while (i < n && is_digit(static_cast<unsigned char>(p[i]))) ++i, ++frac_digits;
    }
    if (int_digits == 0 && frac_digits == 0) return std::nullopt;
    if (i < n && (p[i] == 'e' || p[i] == 'E')) {
        ++i;
        if (i < n && (p[i] == '+' || p[i] == '-')) ++i;
        std::size_t exp_digits = 0;
        while (i < n && is_digit(static_cast<unsigned char>(p[i]))) ++i, ++exp_digits;
        if (exp_digits == 0) return std::nullopt;
    }
    const std::size_t end = i;
    while (i < n && is_rule_space(static_cast<unsigned char>(p[i]))) ++i;
    if (i != n) return std::nullopt;
    return std::make_pair(begin, end);
}

// The value of a text that decimal_span accepted.
double decimal_value(const char* p, std::size_t n) {
    // Whole numbers of up to 15 digits are exact in a double: no need for the general reader.
    std::size_t i = 0;
    const bool negative = n > 0 && p[0] == '-';
    if (n > 0 && (p[0] == '-' || p[0] == '+')) i = 1;
    if (n - i > 0 && n - i <= 15) {
        std::int64_t v = 0;
        std::size_t k = i;
        for (; k < n && is_digit(static_cast<unsigned char>(p[k])); ++k) v = v * 10 + (p[k] - '0');
        if (k == n) return negative ? -static_cast<double>(v) : static_cast<double>(v);
    }
    const QString t = QString::fromLatin1(p, static_cast<qsizetype>(n));
    bool ok = false;
    const double v = t.toDouble(&ok);
    // Out of range of a double: sort at the end of its sign like an infinity.
    if (!ok) return negative ? -HUGE_VAL : HUGE_VAL;
    return v;
}

std::optional<double> ascii_number(const char* p, std::size_t n) {
    const auto span = decimal_span(p, n);
    if (!span) return std::nullopt;
    return decimal_value(p + span->first, span->second - span->first);
}

bool all_ascii(const QString& text) {
    const auto* p = reinterpret_cast<const char16_t*>(text.utf16());
    for (qsizetype i = 0, n = text.size(); i < n; ++i)
        if (p[i] >= 0x80) return false;
    return true;
}

// UTF-8 of a text, a lone surrogate read as U+FFFD as the code point reading does.
void append_utf8(std::string& out, const QString& text) {
    const auto* p = reinterpret_cast<const char16_t*>(text.utf16());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        char32_t c = p[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && p[i + 1] >= 0xDC00 && p[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (p[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
}

}  // namespace

std::optional<double> read_decimal_number(const QString& text) {
    if (!all_ascii(text)) return std::nullopt;  // digits and spaces of the rule are ASCII
    const QByteArray bytes = text.toLatin1();
    return ascii_number(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

SortKeyBuilder::SortKeyBuilder(std::size_t expected, std::size_t expected_bytes) {
    text_.reserve(expected_bytes);
    ends_.reserve(expected);
    numbers_.reserve(expected);
}

void SortKeyBuilder::add_ascii(const char* data, std::size_t size) {
    numbers_.push_back(ascii_number(data, size).value_or(NOT_A_NUMBER));
    const std::size_t at = text_.size();
    text_.resize(at + size);
    char* out = text_.data() + at;
    for (std::size_t i = 0; i < size; ++i) {
        const char c = data[i];
        out[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
    }
    end_text();
}

void SortKeyBuilder::add(const QString& text) {
    if (all_ascii(text)) {
        const QByteArray bytes = text.toLatin1();
        add_ascii(bytes.constData(), static_cast<std::size_t>(bytes.size()));
        return;
    }
    // Beyond ASCII no text reads as a number.
    numbers_.push_back(NOT_A_NUMBER);
    append_utf8(text_, text.toLower());
    end_text();
}

void SortKeyBuilder::add_utf8(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            add(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
            return;
        }
    }
    add_ascii(text.data(), text.size());
}

void SortKeyBuilder::end_text() { ends_.push_back(text_.size()); }

void SortKeyBuilder::append(SortKeyBuilder&& rest) {
    numbers_.insert(numbers_.end(), rest.numbers_.begin(), rest.numbers_.end());
    const std::uint64_t shift = text_.size();
    text_.reserve(text_.size() + rest.text_.size());
    text_ += rest.text_;
    for (const std::uint64_t e : rest.ends_) ends_.push_back(e + shift);
    rest = SortKeyBuilder();
}

namespace {

// Sorts [first, last), the two halves on two threads when the range is large; `stable` keeps
// equal elements in their order.
template <class It, class Less>
void sort_in_two(It first, It last, Less less, bool stable) {
    const auto n = last - first;
    const auto run = [&](It a, It b) {
        if (stable)
            std::stable_sort(a, b, less);
        else
            std::sort(a, b, less);
    };
    if (n < 65536) {
        run(first, last);
        return;
    }
    const It mid = first + n / 2;
    std::thread other([&] { run(first, mid); });
    run(mid, last);
    other.join();
    // The merge takes the first half's element on a tie: stable.
    std::vector<typename std::iterator_traits<It>::value_type> merged;
    merged.reserve(static_cast<std::size_t>(n));
    std::merge(std::make_move_iterator(first), std::make_move_iterator(mid),
               std::make_move_iterator(mid), std::make_move_iterator(last),
               std::back_inserter(merged), less);
    std::move(merged.begin(), merged.end(), first);
}

// Gives each slot of `ranked` its place among the distinct values, rank[slot]; equal values
// have equal places. Returns the number of places; `less` orders slots by value.
template <class Less>
std::uint32_t rank_slots(std::vector<std::uint32_t> ranked, std::vector<std::uint32_t>& rank,
                         Less less) {
    if (ranked.empty()) return 0;
    const auto same = [&](std::uint32_t a, std::uint32_t b) { return !less(a, b) && !less(b, a); };
    // Rows often come in order already (the timestamps, newest first): then one walk does.
    bool ascending = true, descending = true;
    for (std::size_t i = 1; i < ranked.size() && (ascending || descending); ++i) {
        if (less(ranked[i], ranked[i - 1])) ascending = false;
        if (less(ranked[i - 1], ranked[i])) descending = false;
    }
    if (!ascending && descending) std::reverse(ranked.begin(), ranked.end());
    if (!ascending && !descending) sort_in_two(ranked.begin(), ranked.end(), less, false);
    std::uint32_t place = 0;
    rank[ranked[0]] = 0;
    for (std::size_t i = 1; i < ranked.size(); ++i) {
        if (!same(ranked[i - 1], ranked[i])) ++place;
        rank[ranked[i]] = place;
    }
    return place + 1;
}

constexpr std::uint32_t NO_NUMBER = std::numeric_limits<std::uint32_t>::max();

// Texts sorted 16 bytes at a time: each round sorts by the next 16 bytes of the texts (zero-
// padded) and how many of them are left, so that comparisons stay in the array being sorted;
// only texts that agree so far go on to the next round.
struct TextEntry {
    std::uint64_t head0, head1;
    std::uint32_t left;  // bytes left from this round's start, 17 for "more than 16"
    std::uint32_t slot;
    bool operator<(const TextEntry& o) const {
        if (head0 != o.head0) return head0 < o.head0;
        if (head1 != o.head1) return head1 < o.head1;
        return left < o.left;
    }
    bool same(const TextEntry& o) const {
        return head0 == o.head0 && head1 == o.head1 && left == o.left;
    }
};

template <class TextOf>
void fill_round(TextEntry* first, TextEntry* last, std::size_t depth, const TextOf& text_of) {
    for (TextEntry* e = first; e != last; ++e) {
        const std::string_view t = text_of(e->slot);
        const std::size_t left = t.size() > depth ? t.size() - depth : 0;
        std::uint64_t h[2] = {0, 0};
        for (std::size_t k = 0; k < 16; ++k)
            h[k / 8] = (h[k / 8] << 8) | (k < left ? static_cast<unsigned char>(t[depth + k]) : 0u);
        e->head0 = h[0];
        e->head1 = h[1];
        e->left = static_cast<std::uint32_t>(std::min<std::size_t>(left, 17));
    }
}

// Sorts [first, last) from `depth` on and marks where each group of equal texts begins.
template <class TextOf>
void sort_round(TextEntry* first, TextEntry* last, std::size_t depth, const TextOf& text_of,
                std::uint8_t* starts) {
    std::sort(first, last);
    for (TextEntry* run = first; run != last;) {
        TextEntry* end = run + 1;
        while (end != last && run->same(*end)) ++end;
        starts[run - first] = 1;
        if (end - run > 1 && run->left == 17) {
            fill_round(run, end, depth + 16, text_of);
            sort_round(run, end, depth + 16, text_of, starts + (run - first));
        }
        run = end;
    }
}

// The places of `n` texts that are many and in no order; returns the number of places.
template <class TextOf>
std::uint32_t rank_distinct_texts(std::size_t n, const TextOf& text_of,
                                  std::vector<std::uint32_t>& rank) {
    std::vector<TextEntry> entries(n);
    for (std::size_t i = 0; i < n; ++i) entries[i].slot = static_cast<std::uint32_t>(i);
    std::vector<std::uint8_t> starts(n, 0);
    TextEntry* all = entries.data();
    if (n >= 65536) {
        std::thread other([&] { fill_round(all, all + n / 2, 0, text_of); });
        fill_round(all + n / 2, all + n, 0, text_of);
        other.join();
    } else {
        fill_round(all, all + n, 0, text_of);
    }
    sort_in_two(entries.begin(), entries.end(), std::less<TextEntry>(), false);
    // The groups of the first round go on in two halves, split where a group begins.
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    for (std::size_t i = 0; i < n;) {
        std::size_t j = i + 1;
        while (j < n && entries[i].same(entries[j])) ++j;
        runs.emplace_back(i, j);
        i = j;
    }
    const auto go_on = [&](std::size_t from, std::size_t to) {
        for (std::size_t r = from; r < to; ++r) {
            const auto [b, e] = runs[r];
            starts[b] = 1;
            if (e - b > 1 && entries[b].left == 17) {
                fill_round(all + b, all + e, 16, text_of);
                sort_round(all + b, all + e, 16, text_of, starts.data() + b);
            }
        }
    };
    std::size_t split = 0;
    while (split < runs.size() && runs[split].first < n / 2) ++split;
    if (n >= 65536) {
        std::thread other([&] { go_on(0, split); });
        go_on(split, runs.size());
        other.join();
    } else {
        go_on(0, runs.size());
    }
    std::uint32_t place = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0 && starts[i]) ++place;
        rank[entries[i].slot] = place;
    }
    return n == 0 ? 0 : place + 1;
}

}  // namespace

ColumnSortKeys SortKeyBuilder::finish() {
    ColumnSortKeys keys;
    const std::size_t n = ends_.size();
    if (n >= NO_NUMBER) throw std::length_error("too many rows to sort");

    // Numbers.
    keys.number_rank_.assign(n, NO_NUMBER);
    std::vector<std::uint32_t> ranked;
    ranked.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        if (!std::isnan(numbers_[i])) ranked.push_back(static_cast<std::uint32_t>(i));
    keys.number_ranks_ =
        rank_slots(std::move(ranked), keys.number_rank_,
                   [&](std::uint32_t a, std::uint32_t b) { return numbers_[a] < numbers_[b]; });
    numbers_ = {};

    // Texts.
    const std::string_view all(text_);
    const auto text_of = [&](std::uint32_t i) {
        const std::uint64_t begin = i == 0 ? 0 : ends_[i - 1];
        return all.substr(begin, ends_[i] - begin);
    };
    keys.text_rank_.assign(n, 0);
    // A column of few distinct texts (categories, sources) sorts those few only.
    constexpr std::size_t FEW = 4096;
    std::unordered_map<std::string_view, std::uint32_t> distinct;
    std::vector<std::string_view> firsts;
    bool few = true;
    for (std::size_t i = 0; i < n && few; ++i) {
        const auto [it, added] = distinct.try_emplace(text_of(static_cast<std::uint32_t>(i)),
                                                      static_cast<std::uint32_t>(firsts.size()));
        if (added) {
            firsts.push_back(it->first);
            few = firsts.size() <= FEW;
        }
    }
    if (few) {
        std::vector<std::uint32_t> order(firsts.size());
        std::iota(order.begin(), order.end(), 0u);
        std::sort(order.begin(), order.end(),
                  [&](std::uint32_t a, std::uint32_t b) { return firsts[a] < firsts[b]; });
        std::vector<std::uint32_t> place(firsts.size());
        for (std::size_t i = 0; i < order.size(); ++i)
            place[order[i]] = static_cast<std::uint32_t>(i);
        for (std::size_t i = 0; i < n; ++i)
            keys.text_rank_[i] =
                place[distinct.find(text_of(static_cast<std::uint32_t>(i)))->second];
        keys.text_ranks_ = static_cast<std::uint32_t>(firsts.size());
    } else {
        distinct = {};
        std::vector<std::uint32_t> ranked(n);
        std::iota(ranked.begin(), ranked.end(), 0u);
        // In order already, either way (the timestamps come newest first): one walk does.
        bool ascending = true, descending = true;
        for (std::size_t i = 1; i < n && (ascending || descending); ++i) {
            const int c = text_of(static_cast<std::uint32_t>(i - 1))
                              .compare(text_of(static_cast<std::uint32_t>(i)));
            if (c > 0) ascending = false;
            if (c < 0) descending = false;
        }
        if (ascending || descending) {
            if (!ascending) std::reverse(ranked.begin(), ranked.end());
            std::uint32_t place = 0;
            keys.text_rank_[ranked[0]] = 0;
            for (std::size_t i = 1; i < n; ++i) {
                if (text_of(ranked[i - 1]) != text_of(ranked[i])) ++place;
                keys.text_rank_[ranked[i]] = place;
            }
            keys.text_ranks_ = place + 1;
        } else {
            keys.text_ranks_ = rank_distinct_texts(n, text_of, keys.text_rank_);
        }
    }
    text_ = {};
    ends_ = {};
    return keys;
}

std::vector<int> sorted_key_order(const ColumnSortKeys& keys,
                                  const std::vector<std::uint32_t>& row_slots, bool reverse) {
    const std::size_t n = row_slots.size();
    for (const std::uint32_t s : row_slots)
        if (s >= keys.size()) throw std::invalid_argument("sort key slot out of range");
    // The keys may cover rows that are not shown: only the shown ones decide.
    bool numeric = true;
    for (const std::uint32_t s : row_slots)
        if (keys.number_rank_[s] == NO_NUMBER) {
            numeric = false;
            break;
        }
    const std::vector<std::uint32_t>& rank = numeric ? keys.number_rank_ : keys.text_rank_;
    const std::uint32_t places = numeric ? keys.number_ranks_ : keys.text_ranks_;
    // A counting sort by place: rows of one place stay in their present order, either way.
    const auto place_of = [&](std::size_t row) {
        const std::uint32_t p = rank[row_slots[row]];
        return reverse ? places - 1 - p : p;
    };
    std::vector<std::uint32_t> start(static_cast<std::size_t>(places) + 1, 0);
    for (std::size_t r = 0; r < n; ++r) ++start[place_of(r) + 1];
    for (std::size_t p = 1; p < start.size(); ++p) start[p] += start[p - 1];
    std::vector<int> order(n);
    for (std::size_t r = 0; r < n; ++r) order[start[place_of(r)]++] = static_cast<int>(r);
    return order;
}

std::vector<int> sorted_row_order(const std::vector<QString>& texts, bool reverse) {
    SortKeyBuilder builder(texts.size());
    for (const auto& t : texts) builder.add(t);
    const ColumnSortKeys keys = builder.finish();
    std::vector<std::uint32_t> row_slots(texts.size());
    for (std::size_t i = 0; i < row_slots.size(); ++i) row_slots[i] = static_cast<std::uint32_t>(i);
    return sorted_key_order(keys, row_slots, reverse);
}

namespace {

// A sort of more rows takes a moment: the console shows that it is working.
constexpr int BUSY_ROWS = 50000;

// The next click's direction and the heading's arrow, once the rows are in the new order.
void mark_sorted(QTreeView* view, int column, bool reverse) {
    auto* state = state_of(view, true);
    if (state->next_reverse.size() <= static_cast<std::size_t>(column))
        state->next_reverse.resize(static_cast<std::size_t>(column) + 1, false);
    state->next_reverse[static_cast<std::size_t>(column)] = !reverse;

    auto* header = view->header();
    header->setSortIndicatorShown(true);
    header->setSortIndicator(column, reverse ? Qt::DescendingOrder : Qt::AscendingOrder);
}

// Lets go of the sort running on a worker: its order is never applied.
void drop_pending(HeadingSortState* state) {
    if (!state) return;
    if (state->deferred) {
        QObject* waiter = state->deferred;
        state->deferred = nullptr;
        waiter->deleteLater();
    }
    if (!state->pending) return;
    QObject* watcher = state->pending;
    state->pending = nullptr;
    watcher->disconnect();
    watcher->deleteLater();
    if (state->pending_cursor) QApplication::restoreOverrideCursor();
    state->pending_cursor = false;
}

struct SortOutcome {
    std::vector<int> order;
    std::optional<QString> error;
};

}  // namespace

void sort_treeview_column(QTreeView* view, int column, bool reverse) {
    auto* model = view->model();
    auto* rows = dynamic_cast<ReorderableRows*>(model);
    if (!rows) throw std::logic_error("the table's model cannot reorder its rows");
    // This sort wins over one still running on a worker.
    drop_pending(state_of(view, false));
    const bool busy = model->rowCount() > BUSY_ROWS && qobject_cast<QApplication*>(qApp);
    if (busy) QApplication::setOverrideCursor(Qt::BusyCursor);
    try {
        const auto* source = dynamic_cast<const SortKeySource*>(model);
        const auto keys = source ? source->sort_keys(column) : nullptr;
        if (keys) {
            rows->reorder_rows(sorted_key_order(*keys, source->key_slots(), reverse));
        } else {
            std::vector<QString> texts;
            const int n = model->rowCount();
            texts.reserve(static_cast<std::size_t>(n));
            for (int r = 0; r < n; ++r)
                texts.push_back(model->data(model->index(r, column), Qt::DisplayRole).toString());
            rows->reorder_rows(sorted_row_order(texts, reverse));
        }
    } catch (...) {
        if (busy) QApplication::restoreOverrideCursor();
        throw;
    }
    if (busy) QApplication::restoreOverrideCursor();
    mark_sorted(view, column, reverse);
}

void start_treeview_sort(QTreeView* view, int column, bool reverse) {
    QAbstractItemModel* model = view->model();
    const auto* source = dynamic_cast<const SortKeySource*>(model);
    auto* state = state_of(view, true);
    drop_pending(state);
    if (source && source->rows_pending()) {
        // The rows shown are the first of a load: the sort is for all of them, once they are in.
        auto* waiter = new QObject(state);
        state->deferred = waiter;
        // The rest comes as a reset or as rows appended to the first ones.
        const auto when_in = [view, state, waiter, model, column, reverse] {
            if (state->deferred != waiter) return;
            const auto* src = dynamic_cast<const SortKeySource*>(model);
            if (src && src->rows_pending()) return;
            drop_pending(state);
            if (view->model() == model) start_treeview_sort(view, column, reverse);
        };
        QObject::connect(model, &QAbstractItemModel::modelReset, waiter, when_in,
                         Qt::QueuedConnection);
        QObject::connect(model, &QAbstractItemModel::rowsInserted, waiter, when_in,
                         Qt::QueuedConnection);
        QObject::connect(model, &QObject::destroyed, waiter, [state, waiter] {
            if (state->deferred == waiter) drop_pending(state);
        });
        return;
    }
    std::function<std::shared_ptr<const ColumnSortKeys>()> work;
    if (source && dynamic_cast<ReorderableRows*>(model) && model->rowCount() > BUSY_ROWS)
        work = source->sort_keys_work(column);
    if (!work) {
        sort_treeview_column(view, column, reverse);
        return;
    }
    auto* watcher = new QFutureWatcher<SortOutcome>(state);
    state->pending = watcher;
    state->pending_cursor = qobject_cast<QApplication*>(qApp) != nullptr;
    if (state->pending_cursor) QApplication::setOverrideCursor(Qt::BusyCursor);
    // The order is for these rows in this order: any other change of them makes it stale.
    const auto stale = [state, watcher] {
        if (state->pending == watcher) drop_pending(state);
    };
    QObject::connect(model, &QAbstractItemModel::modelAboutToBeReset, watcher, stale);
    QObject::connect(model, &QAbstractItemModel::layoutAboutToBeChanged, watcher, stale);
    QObject::connect(model, &QAbstractItemModel::rowsAboutToBeInserted, watcher, stale);
    QObject::connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, watcher, stale);
    QObject::connect(model, &QAbstractItemModel::rowsAboutToBeMoved, watcher, stale);
    QObject::connect(model, &QObject::destroyed, watcher, stale);
    QObject::connect(watcher, &QFutureWatcherBase::finished, state,
                     [view, state, watcher, model, column, reverse] {
                         if (state->pending != watcher) return;
                         SortOutcome out = watcher->result();
                         drop_pending(state);
                         if (view->model() != model) return;
                         try {
                             if (out.error) throw std::runtime_error(out.error->toStdString());
                             dynamic_cast<ReorderableRows*>(model)->reorder_rows(out.order);
                             mark_sorted(view, column, reverse);
                         } catch (const std::exception& e) {
                             console_log().error("Error sorting the table: {}", e.what());
                         }
                     });
    watcher->setFuture(QtConcurrent::run(
        [work = std::move(work), row_slots = source->key_slots(), reverse]() -> SortOutcome {
            SortOutcome out;
            try {
                const auto keys = work();
                if (!keys) throw std::logic_error("no sort keys for the column");
                out.order = sorted_key_order(*keys, row_slots, reverse);
            } catch (const std::exception& e) {
                out.error = QString::fromUtf8(e.what());
            } catch (...) {
                out.error = QStringLiteral("unknown error");
            }
            return out;
        }));
}

bool treeview_sorting(const QTreeView* view) {
    const auto* state = state_of(view, false);
    return state && (state->pending || state->deferred);
}

bool next_sort_reverse(const QTreeView* view, int column) {
    const auto* state = state_of(view, false);
    if (!state || state->next_reverse.size() <= static_cast<std::size_t>(column)) return false;
    return state->next_reverse[static_cast<std::size_t>(column)];
}

void enable_heading_sort(QTreeView* view) {
    auto* state = state_of(view, true);
    if (state->connected) return;
    state->connected = true;
    auto* header = view->header();
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(false);
    QObject::connect(header, &QHeaderView::sectionClicked, view, [view](int column) {
        start_treeview_sort(view, column, next_sort_reverse(view, column));
    });
    // New rows come in the order the view loads them; the arrow would claim a sort.
    if (auto* model = view->model()) {
        QObject::connect(model, &QAbstractItemModel::modelReset, header,
                         [header] { header->setSortIndicatorShown(false); });
    }
}

}  // namespace velk
