// The meter table: cells, rows, the StopRead flags, viewers, and the popup commands.

#include "table/meter_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/bench_error.h"
#include "case_names.h"

namespace heatbench {
namespace {

using heatbench::PrintTo;  // rows print as their names

constexpr int kUnshown = 16;  // a column past the shown ones, where a loaded test's date is kept

// A table whose meter rows carry these serials in column 0 and "<serial> date" in column 16.
MeterTable tableOf(const std::vector<std::string>& serials) {
    MeterTable table;
    table.setRowCount(static_cast<int>(serials.size()) + 1);
    for (std::size_t i = 0; i < serials.size(); ++i) {
        const int row = static_cast<int>(i) + 1;
        table.setText(0, row, serials[i]);
        if (!serials[i].empty()) table.setText(kUnshown, row, serials[i] + " date");
    }
    return table;
}

std::vector<std::string> serialsOf(const MeterTable& table) {
    std::vector<std::string> serials;
    for (int row = 1; row < table.rowCount(); ++row)
        serials.push_back(table.text(0, row));
    return serials;
}

std::vector<bool> flagsOf(const MeterTable& table, int rows) {
    std::vector<bool> flags;
    for (int row = 1; row <= rows; ++row)
        flags.push_back(table.StopRead()[row]);
    return flags;
}

void select(MeterTable& table, int row) {
    bool canSelect = false;
    table.Grid_metersSelectCell(3, row, canSelect);
    ASSERT_TRUE(canSelect);
}

struct Recorder : TableObserver {
    void cellChanged(int column, int row) override { cells.emplace_back(column, row); }
    void shapeChanged(int columns, int rows) override { shapes.emplace_back(columns, rows); }
    std::vector<std::pair<int, int>> cells;
    std::vector<std::pair<int, int>> shapes;
};

TEST(MeterTable, StartsWithHeadersOneEmptyMeterRowAndNoFlags) {
    const MeterTable table;
    EXPECT_EQ(table.colCount(), 15);
    EXPECT_EQ(table.rowCount(), 2);
    const std::vector<std::string> headers{"Serial ",
                                           "Addr ",
                                           "Type ",
                                           "First value, kWh ",
                                           "Pulses ",
                                           "Temp ",
                                           "Second value, kWh ",
                                           "Pulses ",
                                           "Temp ",
                                           "Third value, kWh ",
                                           "Pulses ",
                                           "Temp ",
                                           "Pulses Final-Third ",
                                           "Date ",
                                           "Time "};
    const std::vector<int> widths{98, 59, 73, 120, 105, 101, 128, 119,
                                  95, 92, 99, 104, 91,  94,  105};
    for (int c = 0; c < 15; ++c) {
        EXPECT_EQ(table.text(c, 0), headers[static_cast<std::size_t>(c)]) << "column " << c;
        EXPECT_EQ(MeterTable::columnWidth(c), widths[static_cast<std::size_t>(c)])
            << "column " << c;
        EXPECT_EQ(table.text(c, 1), "");
    }
    EXPECT_EQ(table.text(15, 0), "");  // a column added later has no header
    EXPECT_EQ(MeterTable::columnWidth(15), kAddedColumnWidth);
    EXPECT_EQ(table.StopRead().size(), 16);
    EXPECT_EQ(flagsOf(table, 16), std::vector<bool>(16, false));
    EXPECT_EQ(table.selectedRow(), -1);
    EXPECT_EQ(table.currentRow(), 1);
}

TEST(MeterTable, KeepsTextBeyondTheShownColumns) {
    MeterTable table;
    table.setText(17, 1, "14:03:27");
    EXPECT_EQ(table.text(17, 1), "14:03:27");
    EXPECT_EQ(table.colCount(), 15);  // kept, not shown
    EXPECT_EQ(table.text(16, 1), "");
    EXPECT_EQ(table.text(MeterTable::kMaxColumns - 1, 1), "");
}

struct BadCell {
    const char* name;
    int column;
    int row;
};

class OutsideTheTable : public testing::TestWithParam<BadCell> {};

TEST_P(OutsideTheTable, IsARangeErrorForReadAndWrite) {
    MeterTable table;
    const BadCell& c = GetParam();
    EXPECT_THROW(table.text(c.column, c.row), RangeError);
    EXPECT_THROW(table.setText(c.column, c.row, "x"), RangeError);
}

INSTANTIATE_TEST_SUITE_P(MeterTable, OutsideTheTable,
                         testing::ValuesIn(std::vector<BadCell>{
                             {"RowBelowLast", 0, 2},
                             {"NegativeRow", 0, -1},
                             {"NegativeColumn", -1, 1},
                             {"ColumnPastTheLimit", MeterTable::kMaxColumns, 1},
                         }),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(MeterTable, RowsThatLeaveLoseTheirCellsAndComeBackEmpty) {
    MeterTable table = tableOf({"A", "B", "C"});
    table.setRowCount(2);
    table.setRowCount(4);
    EXPECT_EQ(serialsOf(table), (std::vector<std::string>{"A", "", ""}));
    EXPECT_EQ(table.text(kUnshown, 2), "");
}

TEST(MeterTable, RowCountBounds) {
    MeterTable table;
    EXPECT_THROW(table.setRowCount(0), RangeError);  // the header row stays
    EXPECT_THROW(table.setRowCount(MeterTable::kMaxMeterRows + 2), RangeError);
    EXPECT_EQ(table.rowCount(), 2);
    table.setRowCount(1);
    EXPECT_EQ(table.rowCount(), 1);
}

TEST(MeterTable, WidenNeverNarrows) {
    MeterTable table;
    table.widen(18);
    table.widen(3);
    EXPECT_EQ(table.colCount(), 18);
    EXPECT_THROW(table.widen(MeterTable::kMaxColumns + 1), RangeError);
}

TEST(StopRead, GrowsWithTheTableAndNeverShrinks) {
    MeterTable table = tableOf(std::vector<std::string>(20, "m"));
    ASSERT_EQ(table.StopRead().size(), 20);
    table.StopRead().set(20, true);
    table.setRowCount(3);
    EXPECT_EQ(table.StopRead().size(), 20);
    EXPECT_TRUE(table.StopRead()[20]);  // a row that leaves keeps its flag
    EXPECT_THROW(table.StopRead()[21], RangeError);
    EXPECT_THROW(table.StopRead().set(0, true), RangeError);
}

TEST(MeterTable, TellsViewersWhatChanged) {
    MeterTable table;
    Recorder viewer;
    table.addObserver(&viewer);
    table.setText(0, 1, "12345678");
    table.setText(0, 1, "12345678");  // no change, no news
    table.setText(17, 1, "14:03");
    table.setRowCount(3);
    table.widen(18);
    EXPECT_EQ(viewer.cells, (std::vector<std::pair<int, int>>{{0, 1}, {17, 1}}));
    EXPECT_EQ(viewer.shapes, (std::vector<std::pair<int, int>>{{15, 3}, {18, 3}}));
    table.removeObserver(&viewer);
    table.setText(1, 1, "7");
    EXPECT_EQ(viewer.cells.size(), 2u);
}

TEST(MeterTable, SelectionStoresTheRowButNotTheHeader) {
    MeterTable table = tableOf({"A", "B"});
    bool canSelect = true;
    table.Grid_metersSelectCell(0, 0, canSelect);
    EXPECT_FALSE(canSelect);
    table.Grid_metersSelectCell(0, 3, canSelect);
    EXPECT_FALSE(canSelect);
    EXPECT_EQ(table.selectedRow(), -1);
    table.Grid_metersSelectCell(4, 2, canSelect);
    EXPECT_TRUE(canSelect);
    EXPECT_EQ(table.selectedRow(), 2);
}

TEST(MeterTable, ClearBlanksEveryCellAndFlagButKeepsColumnsAndRows) {
    MeterTable table = tableOf(std::vector<std::string>(18, "m"));
    table.widen(18);
    table.StopRead().set(1, true);
    table.StopRead().set(18, true);
    select(table, 5);
    table.setCurrentRow(4);
    table.Clear1Click();
    EXPECT_EQ(table.rowCount(), 2);
    EXPECT_EQ(table.colCount(), 18);
    EXPECT_EQ(table.text(0, 1), "");
    EXPECT_EQ(table.text(kUnshown, 1), "");
    EXPECT_EQ(table.text(0, 0), "Serial ");
    EXPECT_EQ(flagsOf(table, 18), std::vector<bool>(18, false));
    EXPECT_EQ(table.selectedRow(), 5);
    EXPECT_EQ(table.currentRow(), 4);
}

TEST(MeterTable, ClearStringGridLeavesTheFlags) {
    MeterTable table = tableOf({"A", "B"});
    table.StopRead().set(2, true);
    ClearStringGrid(table);
    EXPECT_EQ(serialsOf(table), std::vector<std::string>{""});
    EXPECT_TRUE(table.StopRead()[2]);
}

struct AddRowCase {
    const char* name;
    int meterRows;
    int rowsAfter;
};

class AddRow : public testing::TestWithParam<AddRowCase> {};

TEST_P(AddRow, AppendsAnEmptyRowWithAClearFlagUpToEightRows) {
    const AddRowCase& c = GetParam();
    MeterTable table =
        tableOf(std::vector<std::string>(static_cast<std::size_t>(c.meterRows), "m"));
    table.StopRead().set(c.meterRows + 1, true);  // left from an earlier, longer table
    table.Addrow1Click();
    EXPECT_EQ(table.rowCount() - 1, c.rowsAfter);
    const bool added = c.rowsAfter > c.meterRows;
    EXPECT_EQ(table.StopRead()[c.meterRows + 1], !added);
    if (added) {
        EXPECT_EQ(table.text(0, c.rowsAfter), "");
    }
}

INSTANTIATE_TEST_SUITE_P(MeterTable, AddRow,
                         testing::ValuesIn(std::vector<AddRowCase>{
                             {"FromOneRow", 1, 2},
                             {"SeventhToEighth", 7, 8},
                             {"AtEightRowsNothing", 8, 8},
                             {"LoadedTenRowsNothing", 10, 10},
                         }),
                         [](const auto& row) { return std::string(row.param.name); });

struct DeleteRowCase {
    const char* name;
    std::vector<std::string> serials;
    std::optional<int> selected;
    std::vector<int> flagged;  // rows whose flag is set before
    std::vector<std::string> serialsAfter;
    std::vector<bool> flagsAfter;           // rows 1 to serials.size()
    std::vector<std::string> unshownAfter;  // column 16 of the rows left
};

std::vector<DeleteRowCase> deleteRowCases() {
    std::vector<std::string> twenty;
    for (int i = 1; i <= 20; ++i)
        twenty.push_back("m" + std::to_string(i));
    std::vector<std::string> twentyWithout17 = twenty;
    twentyWithout17.erase(twentyWithout17.begin() + 16);
    std::vector<bool> flags20(20, false);
    flags20[16] = flags20[18] = flags20[19] = true;  // 18 and 20 moved up; 20 keeps its own
    std::vector<std::string> unshown19;              // the text beyond the shown columns stays put
    for (int i = 1; i <= 19; ++i)
        unshown19.push_back("m" + std::to_string(i) + " date");
    return {
        {"NoSelectionRemovesLast",
         {"A", "B", "C"},
         {},
         {3},
         {"A", "B"},
         {false, false, true},
         {"A date", "B date"}},
        // Every cell of the row is blanked, those beyond the shown columns too.
        {"NoSelectionOneRowBlanksIt", {"A"}, {}, {1}, {""}, {true}, {""}},
        {"SelectedOnlyRowBlanksIt", {"A"}, 1, {1}, {""}, {true}, {""}},
        // Only the shown columns move up: the deleted meter's unshown text is left in its
        // place, and the last row's leaves with it.
        {"SelectedSecondMovesRowsUpWithFlags",
         {"A", "B", "C", "D"},
         2,
         {3},
         {"A", "C", "D"},
         {false, true, false, false},
         {"A date", "B date", "C date"}},
        {"SelectedLastRemovesIt",
         {"A", "B", "C"},
         3,
         {3},
         {"A", "B"},
         {false, false, true},
         {"A date", "B date"}},
        {"SelectedBeyondLastRemovesLast",
         {"A", "B", "C"},
         5,
         {},
         {"A", "B"},
         {false, false, false},
         {"A date", "B date"}},
        {"BeyondSixteenRowsFlagsMoveToo",
         twenty,
         17,
         {18, 20},
         twentyWithout17,
         flags20,
         unshown19},
    };
}

class DeleteRow : public testing::TestWithParam<DeleteRowCase> {};

TEST_P(DeleteRow, RowsAndFlagsAfterwards) {
    const DeleteRowCase& c = GetParam();
    MeterTable table = tableOf(c.serials);
    if (c.selected) {
        const int rows = table.rowCount();
        table.setRowCount(std::max(rows, *c.selected + 1));  // a selection may outlive its row
        select(table, *c.selected);
        table.setRowCount(rows);
    }
    for (int row : c.flagged)
        table.StopRead().set(row, true);
    table.Deleterow1Click();
    EXPECT_EQ(serialsOf(table), c.serialsAfter);
    EXPECT_EQ(flagsOf(table, static_cast<int>(c.serials.size())), c.flagsAfter);
    std::vector<std::string> unshown;
    for (int row = 1; row < table.rowCount(); ++row)
        unshown.push_back(table.text(kUnshown, row));
    EXPECT_EQ(unshown, c.unshownAfter);
    EXPECT_EQ(table.selectedRow(), c.selected.value_or(-1));
}

INSTANTIATE_TEST_SUITE_P(MeterTable, DeleteRow, testing::ValuesIn(deleteRowCases()),
                         [](const auto& row) { return std::string(row.param.name); });

// A meter list of 18 fields shows columns 15 to 17: they move up with the rest.
TEST(MeterTable, DeleteMovesEveryShownColumnOfAWidenedTable) {
    MeterTable table = tableOf({"A", "B", "C", "D"});
    table.widen(kUnshown + 2);
    table.setText(kUnshown + 1, 3, "C time");
    table.setText(kUnshown + 5, 3, "C beyond");  // past the widened columns
    select(table, 2);
    table.Deleterow1Click();
    EXPECT_EQ(serialsOf(table), (std::vector<std::string>{"A", "C", "D"}));
    EXPECT_EQ(table.text(kUnshown, 2), "C date");
    EXPECT_EQ(table.text(kUnshown, 3), "D date");
    EXPECT_EQ(table.text(kUnshown + 1, 2), "C time");
    EXPECT_EQ(table.text(kUnshown + 1, 3), "");
    EXPECT_EQ(table.text(kUnshown + 5, 2), "");
    EXPECT_EQ(table.text(kUnshown + 5, 3), "C beyond");
}

TEST(MeterTable, SecondDeleteRemovesTheRowThatMovedUp) {
    MeterTable table = tableOf({"A", "B", "C", "D"});
    select(table, 2);
    table.Deleterow1Click();
    table.Deleterow1Click();
    EXPECT_EQ(serialsOf(table), (std::vector<std::string>{"A", "D"}));
}

TEST(MeterTable, DeleteOnATableWithoutMeterRowsKeepsTheHeader) {
    MeterTable table;
    select(table, 1);
    table.setRowCount(1);  // as a meter list without lines leaves it
    table.Deleterow1Click();
    EXPECT_EQ(table.rowCount(), 1);
    EXPECT_EQ(table.text(0, 0), "Serial ");
}

}  // namespace
}  // namespace heatbench
