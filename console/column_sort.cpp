#include "column_sort.h"

#include <QApplication>
#include <QHeaderView>
#include <QTreeView>
#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>

#include "text_table_model.h"

namespace velk {

namespace {

// The per-view direction of every heading, kept as long as the view lives.
class HeadingSortState : public QObject {
  public:
    explicit HeadingSortState(QTreeView* view) : QObject(view) {
        setObjectName(QStringLiteral("velk_heading_sort_state"));
    }
    std::vector<bool> next_reverse;  // by column; missing means ascending
    bool connected = false;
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

SortKeyBuilder::SortKeyBuilder(std::size_t expected) {
    keys_.ends_.reserve(expected);
    keys_.heads_.reserve(expected);
    keys_.numbers_.reserve(expected);
}

void SortKeyBuilder::add_ascii(const char* data, std::size_t size) {
    keys_.numbers_.push_back(ascii_number(data, size).value_or(NOT_A_NUMBER));
    const std::size_t at = keys_.text_.size();
    keys_.text_.resize(at + size);
    char* out = keys_.text_.data() + at;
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
    keys_.numbers_.push_back(NOT_A_NUMBER);
    append_utf8(keys_.text_, text.toLower());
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

void SortKeyBuilder::end_text() {
    const std::uint64_t begin = keys_.ends_.empty() ? 0 : keys_.ends_.back();
    const std::uint64_t end = keys_.text_.size();
    std::uint64_t head = 0;
    for (std::uint64_t i = 0; i < 8; ++i) {
        const std::uint64_t byte =
            begin + i < end ? static_cast<unsigned char>(keys_.text_[begin + i]) : 0;
        head = (head << 8) | byte;
    }
    keys_.ends_.push_back(end);
    keys_.heads_.push_back(head);
}

void SortKeyBuilder::append(SortKeyBuilder&& rest) {
    ColumnSortKeys& r = rest.keys_;
    keys_.numbers_.insert(keys_.numbers_.end(), r.numbers_.begin(), r.numbers_.end());
    const std::uint64_t shift = keys_.text_.size();
    keys_.text_ += r.text_;
    for (const std::uint64_t e : r.ends_) keys_.ends_.push_back(e + shift);
    keys_.heads_.insert(keys_.heads_.end(), r.heads_.begin(), r.heads_.end());
    rest.keys_ = ColumnSortKeys();
}

ColumnSortKeys SortKeyBuilder::finish() {
    ColumnSortKeys out = std::move(keys_);
    keys_ = ColumnSortKeys();
    return out;
}

namespace {

// Sorts [first, last) stably, the two halves on two threads when the range is large.
template <class It, class Less>
void stable_sort_parallel(It first, It last, Less less) {
    const auto n = last - first;
    if (n < 65536) {
        std::stable_sort(first, last, less);
        return;
    }
    const It mid = first + n / 2;
    std::thread other([&] { std::stable_sort(first, mid, less); });
    std::stable_sort(mid, last, less);
    other.join();
    // The merge takes the first half's element on a tie: stable.
    std::vector<typename std::iterator_traits<It>::value_type> merged;
    merged.reserve(static_cast<std::size_t>(n));
    std::merge(std::make_move_iterator(first), std::make_move_iterator(mid),
               std::make_move_iterator(mid), std::make_move_iterator(last),
               std::back_inserter(merged), less);
    std::move(merged.begin(), merged.end(), first);
}

}  // namespace

std::vector<int> sorted_key_order(const ColumnSortKeys& keys,
                                  const std::vector<std::uint32_t>& row_slots, bool reverse) {
    const std::size_t n = row_slots.size();
    for (const std::uint32_t s : row_slots)
        if (s >= keys.size()) throw std::invalid_argument("sort key slot out of range");
    std::vector<int> order(n);
    // The keys may cover rows that are not shown: only the shown ones decide.
    bool numeric = true;
    for (const std::uint32_t s : row_slots)
        if (std::isnan(keys.numbers_[s])) {
            numeric = false;
            break;
        }
    if (numeric) {
        struct Entry {
            double number;
            int row;
        };
        std::vector<Entry> entries(n);
        for (std::size_t i = 0; i < n; ++i)
            entries[i] = {keys.numbers_[row_slots[i]], static_cast<int>(i)};
        if (reverse)
            stable_sort_parallel(
                entries.begin(), entries.end(),
                [](const Entry& a, const Entry& b) { return b.number < a.number; });
        else
            stable_sort_parallel(
                entries.begin(), entries.end(),
                [](const Entry& a, const Entry& b) { return a.number < b.number; });
        for (std::size_t i = 0; i < n; ++i) order[i] = entries[i].row;
        return order;
    }
    struct Entry {
        std::uint64_t head;
        std::uint32_t slot;
        int row;
    };
    std::vector<Entry> entries(n);
    for (std::size_t i = 0; i < n; ++i)
        entries[i] = {keys.heads_[row_slots[i]], row_slots[i], static_cast<int>(i)};
    const std::string_view all(keys.text_);
    const auto text_of = [&](std::uint32_t slot) {
        const std::uint64_t begin = slot == 0 ? 0 : keys.ends_[slot - 1];
        return all.substr(begin, keys.ends_[slot] - begin);
    };
    const auto less = [&](const Entry& a, const Entry& b) {
        if (a.head != b.head) return a.head < b.head;
        return text_of(a.slot) < text_of(b.slot);
    };
    if (reverse)
        stable_sort_parallel(entries.begin(), entries.end(),
                             [&](const Entry& a, const Entry& b) { return less(b, a); });
    else
        stable_sort_parallel(entries.begin(), entries.end(), less);
    for (std::size_t i = 0; i < n; ++i) order[i] = entries[i].row;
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

void sort_treeview_column(QTreeView* view, int column, bool reverse) {
    auto* model = view->model();
    auto* rows = dynamic_cast<ReorderableRows*>(model);
    if (!rows) throw std::logic_error("the table's model cannot reorder its rows");
    // A million rows take a moment: show that the console is working.
    const bool busy = model->rowCount() > 50000 && qobject_cast<QApplication*>(qApp);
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

    auto* state = state_of(view, true);
    if (state->next_reverse.size() <= static_cast<std::size_t>(column))
        state->next_reverse.resize(static_cast<std::size_t>(column) + 1, false);
    state->next_reverse[static_cast<std::size_t>(column)] = !reverse;

    auto* header = view->header();
    header->setSortIndicatorShown(true);
    header->setSortIndicator(column, reverse ? Qt::DescendingOrder : Qt::AscendingOrder);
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
        sort_treeview_column(view, column, next_sort_reverse(view, column));
    });
    // New rows come in the order the view loads them; the arrow would claim a sort.
    if (auto* model = view->model()) {
        QObject::connect(model, &QAbstractItemModel::modelReset, header,
                         [header] { header->setSortIndicatorShown(false); });
    }
}

}  // namespace velk
