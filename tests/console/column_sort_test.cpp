// The heading sort of the console's tables and the rows model under it.
#include "column_sort.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QHeaderView>
#include <QTreeView>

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
