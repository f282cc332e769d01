#include "column_sort.h"

#include <QHeaderView>
#include <QRegularExpression>
#include <QTreeView>
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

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

std::optional<double> read_decimal_number(const QString& text) {
    static const QRegularExpression number(
        QStringLiteral(R"(^\s*[+-]?(\d+(\.\d*)?|\.\d+)([eE][+-]?\d+)?\s*$)"));
    if (!number.match(text).hasMatch()) return std::nullopt;
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    if (!ok) {
        // Out of range of a double: sort at the end of its sign like an infinity.
        const QString t = text.trimmed();
        return t.startsWith('-') ? -HUGE_VAL : HUGE_VAL;
    }
    return v;
}

std::vector<int> sorted_row_order(const std::vector<QString>& texts, bool reverse) {
    std::vector<int> order(texts.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);

    std::vector<double> numbers;
    numbers.reserve(texts.size());
    bool numeric = true;
    for (const auto& t : texts) {
        const auto n = read_decimal_number(t);
        if (!n) {
            numeric = false;
            break;
        }
        numbers.push_back(*n);
    }
    if (numeric) {
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            const double x = numbers[static_cast<std::size_t>(a)];
            const double y = numbers[static_cast<std::size_t>(b)];
            return reverse ? y < x : x < y;
        });
        return order;
    }
    // Code points of the lower-cased text, compared one by one.
    std::vector<std::u32string> keys;
    keys.reserve(texts.size());
    for (const auto& t : texts) keys.push_back(t.toLower().toStdU32String());
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        const auto& x = keys[static_cast<std::size_t>(a)];
        const auto& y = keys[static_cast<std::size_t>(b)];
        return reverse ? y < x : x < y;
    });
    return order;
}

void sort_treeview_column(QTreeView* view, int column, bool reverse) {
    auto* model = view->model();
    auto* rows = dynamic_cast<ReorderableRows*>(model);
    if (!rows) throw std::logic_error("the table's model cannot reorder its rows");
    std::vector<QString> texts;
    const int n = model->rowCount();
    texts.reserve(static_cast<std::size_t>(n));
    for (int r = 0; r < n; ++r)
        texts.push_back(model->data(model->index(r, column), Qt::DisplayRole).toString());
    rows->reorder_rows(sorted_row_order(texts, reverse));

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
