// SPDX-License-Identifier: Apache-2.0
// The heading sort of the console's tables and the rows model under it.
#include "column_sort.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QHeaderView>
#include <QRegularExpression>
#include <QTreeView>
#include <algorithm>
#include <cmath>
#include <random>
#include <string>

#include "text_table_model.h"

namespace velk {
namespace {

std::vector<QString> apply(const std::vector<QString>& texts, bool reverse) {
    std::vector<QString> out;
    for (int i : sorted_row_order(texts, reverse))
        out.push_back(texts[static_cast<std::size_t>(i)]);
    return out;
}

TEST(ColumnSort, NumericWhenEveryCellIsANumberElseLowerCasedText) {
    EXPECT_EQ(apply({"10", "9", "100"}, false), (std::vector<QString>{"9", "10", "100"}));
    EXPECT_EQ(apply({"10", "9", "100"}, true), (std::vector<QString>{"100", "10", "9"}));
    EXPECT_EQ(apply({"10", "9", "100", "N/A"}, false),
              (std::vector<QString>{"10", "100", "9", "N/A"}));
    // One empty cell makes the column text.
    EXPECT_EQ(apply({"2", "", "10"}, false), (std::vector<QString>{"", "10", "2"}));
    EXPECT_EQ(apply({" -1.5 ", "1e2", "+3", ".5", "2."}, false),
              (std::vector<QString>{" -1.5 ", ".5", "2.", "+3", "1e2"}));
    EXPECT_EQ(apply({"bob", "Alice", "carol", "alice"}, false),
              (std::vector<QString>{"Alice", "alice", "bob", "carol"}));
}

TEST(ColumnSort, StableInBothDirections) {
    // Equal keys keep their present order whichever way the column sorts.
    const std::vector<QString> texts = {"b", "A", "a", "B", "a"};
    EXPECT_EQ(sorted_row_order(texts, false), (std::vector<int>{1, 2, 4, 0, 3}));
    EXPECT_EQ(sorted_row_order(texts, true), (std::vector<int>{0, 3, 1, 2, 4}));
    EXPECT_EQ(sorted_row_order({"1", "1.0", "01"}, false), (std::vector<int>{0, 1, 2}));
}

TEST(ColumnSort, DecimalNumberReading) {
    const std::pair<const char*, bool> cases[] = {
        {"0", true},    {"-12", true},    {"+1.25", true}, {"1e-3", true},   {"  7\t", true},
        {"3.", true},   {".5", true},     {"1E+10", true}, {"", false},      {" ", false},
        {"N/A", false}, {"1,000", false}, {"0x10", false}, {"inf", false},   {"nan", false},
        {"1e", false},  {".", false},     {"--1", false},  {"12abc", false}, {"1 2", false},
    };
    for (const auto& [text, number] : cases)
        EXPECT_EQ(read_decimal_number(text).has_value(), number) << text;
    EXPECT_DOUBLE_EQ(*read_decimal_number(" -2.5e1 "), -25.0);
}

// The rule read plainly: the number pattern, then code points of the lower-cased texts.
std::vector<int> plain_rule_order(const std::vector<QString>& texts, bool reverse) {
    static const QRegularExpression number(
        QStringLiteral(R"(^\s*[+-]?(\d+(\.\d*)?|\.\d+)([eE][+-]?\d+)?\s*$)"));
    std::vector<int> order(texts.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
    std::vector<double> numbers;
    bool numeric = true;
    for (const auto& t : texts) {
        if (!number.match(t).hasMatch()) {
            numeric = false;
            break;
        }
        bool ok = false;
        const double v = t.trimmed().toDouble(&ok);
        numbers.push_back(ok ? v : (t.trimmed().startsWith('-') ? -HUGE_VAL : HUGE_VAL));
    }
    std::vector<std::u32string> keys;
    for (const auto& t : texts) keys.push_back(t.toLower().toStdU32String());
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        const auto i = static_cast<std::size_t>(a), j = static_cast<std::size_t>(b);
        if (numeric) return reverse ? numbers[j] < numbers[i] : numbers[i] < numbers[j];
        return reverse ? keys[j] < keys[i] : keys[i] < keys[j];
    });
    return order;
}

TEST(ColumnSort, SameOrderAsThePlainRule) {
    const std::vector<std::vector<QString>> columns = {
        // Case, ties and letters beyond ASCII: code points of the lower-cased text, so "é" and
        // "É" tie, "z" comes before "é", and "ß" stays itself.
        {"b", "B", "a", "\u00c9t\u00e9", "\u00e9t\u00e9", "zeta", "Stra\u00dfe", "strasse",
         "\u0130stanbul", "istanbul", "\u03a3\u039f\u03a3", "\u03c3\u03bf\u03c2", "", " a", "A"},
        // Beyond the basic plane a character's code point is above U+FFFF even though its
        // UTF-16 starts with a lower unit than U+FF21.
        {"\U0001F600 x", "\uFF21 x", "\uFF41 y", "\U0001F600", "\uFFFD", "x"},
        {"\xf0\x9f\x98\x80", QString(QChar(0xD800)) + "a", QString(QChar(0xDC00)), "\uFFFD"},
        // Numbers: white space the rule allows, huge and tiny values, long whole numbers.
        {" 10 ", "9\n", "\t-3", "1e400", "-1e400", "1e-400", "12345678901234567890",
         "12345678901234567891", "000012", "+12", "0.5", "5e-1", "\v7\f", "\r8\r"},
        // White space and digits beyond ASCII are not the rule's: the column sorts as text.
        {"10", "\u00a09", "100"},
        {"10", "\u0663", "100"},
        {"10", "9\u2028", "100"},
        {"4624", "4625", "307", "4624", "2003", "4624", "1100"},
        {"2025-01-08 12:00:00", "2025-01-08 11:59:59", "2025-01-08 12:00:00"},
    };
    for (const auto& texts : columns)
        for (const bool reverse : {false, true})
            EXPECT_EQ(sorted_row_order(texts, reverse), plain_rule_order(texts, reverse))
                << texts.front().toStdString() << (reverse ? " descending" : " ascending");
}

TEST(ColumnSort, LargeColumnsSortInPartsAndStayStable) {
    // Past the size at which the sort splits in two: many ties, case, numbers and text.
    std::mt19937 rng(7);
    const char* words[] = {"Alpha", "alpha", "ALPHA", "beta", "Beta", "g\u00e4mma", "G\u00c4MMA"};
    std::vector<QString> few_texts, many_texts, numbers, in_order;
    for (int i = 0; i < 150000; ++i) {
        few_texts.push_back(QString::fromUtf8(words[rng() % std::size(words)]) +
                            QString::number(rng() % 50));
        // Many distinct texts sharing their first 16 bytes and more, differing in case, in
        // length (a trailing U+0000 included) and beyond ASCII.
        QString t = QStringLiteral("User: Alice | Exe: /usr/bin/") + QString::number(rng() % 40000);
        if (rng() % 3 == 0) t = t.toUpper();
        if (rng() % 5 == 0) t += QChar(0);
        if (rng() % 7 == 0) t.replace(0, 4, QStringLiteral("Üser"));
        many_texts.push_back(t);
        numbers.push_back(QString::number(static_cast<int>(rng() % 2000) - 1000));
        // Already in order, newest first, with ties: as the query gives the timestamps.
        in_order.push_back(
            QStringLiteral("2025-01-%1 10:00:00").arg(31 - i / 5000, 2, 10, QChar('0')));
    }
    for (const auto* column : {&few_texts, &many_texts, &numbers, &in_order})
        for (const bool reverse : {false, true})
            EXPECT_EQ(sorted_row_order(*column, reverse), plain_rule_order(*column, reverse))
                << column->front().toStdString() << (reverse ? " descending" : " ascending");
}

TEST(ColumnSort, KeysMadeOnceServeAnySubsetOfRows) {
    // Keys for every slot; the shown rows are a subset in their own order, and only they
    // decide whether the column is numeric.
    SortKeyBuilder builder;
    for (const char* t : {"10", "N/A", "9", "100", "b", "A"}) builder.add_utf8(t);
    const ColumnSortKeys keys = builder.finish();
    EXPECT_EQ(sorted_key_order(keys, {3, 0, 2}, false), (std::vector<int>{2, 1, 0}))
        << "9, 10, 100: numbers, the hidden N/A does not count";
    EXPECT_EQ(sorted_key_order(keys, {3, 1, 0, 2}, false), (std::vector<int>{2, 0, 3, 1}))
        << "with N/A shown: 10, 100, 9, N/A";
    EXPECT_EQ(sorted_key_order(keys, {4, 5}, true), (std::vector<int>{0, 1}));
    EXPECT_THROW(sorted_key_order(keys, {6}, false), std::invalid_argument);
}

class HeadingSort : public ::testing::Test {
  protected:
    HeadingSort() : model({{"id", "Id", 0}, {"name", "Name", 0}}) {
        view.setModel(&model);
        enable_heading_sort(&view);
        load({{"10", "carol"}, {"9", "alice"}, {"100", "bob"}});
    }
    void load(const std::vector<QStringList>& rows) { model.set_rows(rows); }
    std::vector<QString> column(int c) const {
        std::vector<QString> out;
        for (int r = 0; r < model.rowCount(); ++r) out.push_back(model.cell(r, c));
        return out;
    }
    void click(int section) { emit view.header()->sectionClicked(section); }

    TextTableModel model;
    QTreeView view;
};

TEST_F(HeadingSort, EachHeadingAlternatesItsOwnDirection) {
    click(0);
    EXPECT_EQ(column(0), (std::vector<QString>{"9", "10", "100"}));
    click(0);
    EXPECT_EQ(column(0), (std::vector<QString>{"100", "10", "9"}));
    // Another heading starts ascending and does not disturb the first one's direction.
    click(1);
    EXPECT_EQ(column(1), (std::vector<QString>{"alice", "bob", "carol"}));
    click(0);
    EXPECT_EQ(column(0), (std::vector<QString>{"9", "10", "100"}));
    click(1);
    EXPECT_EQ(column(1), (std::vector<QString>{"carol", "bob", "alice"}));
}

TEST_F(HeadingSort, ReloadNeitherResetsNorReapplies) {
    click(0);  // ascending; the next click on it is descending
    load({{"3", "x"}, {"1", "y"}, {"2", "z"}});
    EXPECT_EQ(column(0), (std::vector<QString>{"3", "1", "2"})) << "rows keep the loaded order";
    EXPECT_FALSE(view.header()->isSortIndicatorShown());
    click(0);
    EXPECT_EQ(column(0), (std::vector<QString>{"3", "2", "1"})) << "direction survived the reload";
}

TEST_F(HeadingSort, RowIdentifiersFollowTheirRows) {
    const auto id_of_alice = model.row_id(1);
    sort_treeview_column(&view, 1, false);
    EXPECT_EQ(model.row_of(id_of_alice), 0);
    EXPECT_EQ(model.cell(0, 1), "alice");
    EXPECT_TRUE(next_sort_reverse(&view, 1));
    EXPECT_FALSE(next_sort_reverse(&view, 0));
}

TEST(TextTableModel, PassesTheModelTesterThroughLoadsSortsAndClears) {
    TextTableModel model({{"a", "A", 0}, {"b", "B", 0}});
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QTreeView view;
    view.setModel(&model);
    model.add_row({"2", "x"}, "fail");
    model.add_row({"1"});  // missing cell becomes empty
    model.add_row({"3", "y", "dropped"});
    EXPECT_EQ(model.columnCount(), 2);
    EXPECT_EQ(model.cell(1, 1), "");
    model.set_tag_colors("fail", QColor("#ff6b6b"));
    EXPECT_EQ(model.data(model.index(0, 0), Qt::ForegroundRole).value<QColor>(), QColor("#ff6b6b"));
    EXPECT_FALSE(model.data(model.index(1, 0), Qt::ForegroundRole).isValid());
    view.setCurrentIndex(model.index(2, 1));
    sort_treeview_column(&view, 0, false);
    EXPECT_EQ(view.currentIndex().row(), 2) << "selection follows the row";
    EXPECT_EQ(model.cell(0, 0), "1");
    EXPECT_EQ(model.row_tag(1), "fail");
    EXPECT_THROW(model.reorder_rows({0, 0, 1}), std::invalid_argument);
    model.clear_rows();
    EXPECT_EQ(model.rowCount(), 0);
    const auto ids = model.set_rows({{"a"}, {"b"}});
    EXPECT_EQ(ids.size(), 2u);
    EXPECT_GT(ids[0], 3u) << "identifiers are never reused";
}

}  // namespace
}  // namespace velk
