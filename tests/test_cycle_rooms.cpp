// The reading cycle's rooms on their own: where an answer ends, which row is asked next and
// which reading an answer becomes. The whole cycle is tested in test_reading_cycle.cpp.

#include <gtest/gtest.h>

#include "link/answer_end.h"
#include "link/poll_schedule.h"
#include "link/reading_rules.h"
#include "tests/case_names.h"

namespace heatbench {
namespace {

using heatbench::PrintTo;  // rows print as their names
using Bytes = std::vector<std::uint8_t>;

// seen is the buffer's length at the look before. A buffer longer than that is still growing,
// whatever it holds; its content is judged only once the length has stood still between two looks.
struct LookCase {
    const char* name;
    Bytes buffer;
    std::int32_t seen;
    AnswerEnd::Look look;
};

class AnswerEndLook : public testing::TestWithParam<LookCase> {};

TEST_P(AnswerEndLook, TellsGrowingNothingCutShortAndComplete) {
    AnswerEnd end;
    EXPECT_EQ(end.look(GetParam().buffer, GetParam().seen), GetParam().look);
}

// In every row but BytesSinceTheLookBefore, seen equals the buffer's size, so the bytes themselves
// decide. A long frame is whole at its length field plus 6 bytes: with length 0 the 6 bytes of
// LongFrameAllThere suffice, while length 5 needs 11. A lone start byte with one length byte
// cannot be told yet and counts as cut short.
INSTANTIATE_TEST_SUITE_P(
    Rooms, AnswerEndLook,
    testing::Values(LookCase{"Empty", {}, 0, AnswerEnd::Look::Nothing},
                    LookCase{"BytesSinceTheLookBefore", {0x68, 0x03}, 0, AnswerEnd::Look::Growing},
                    LookCase{"AnAckIsWhole", {0xE5}, 1, AnswerEnd::Look::Complete},
                    // 68 05 05 68 announces 5 + 6 bytes: 6 have come.
                    LookCase{"LongFrameShortOfItsLength",
                             {0x68, 0x05, 0x05, 0x68, 0x08, 0x01},
                             6,
                             AnswerEnd::Look::CutShort},
                    LookCase{"StartAloneWaits", {0x68, 0x05}, 2, AnswerEnd::Look::CutShort},
                    LookCase{"LengthFieldsThatDifferAreNoLongFrame",
                             {0x68, 0x05, 0x06, 0x68, 0x08},
                             5,
                             AnswerEnd::Look::Complete},
                    LookCase{"LongFrameAllThere",
                             {0x68, 0x00, 0x00, 0x68, 0x00, 0x16},
                             6,
                             AnswerEnd::Look::Complete}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(AnswerEndGaps, QuietTicksInsideAFrameAddUpToTheReplyTimeout) {
    AnswerEnd end;
    int waited = 0;
    // Each true spends one tick of the timeout, and false comes once it is used up. The sums match
    // exactly only if the tick divides both 100 and 40: 20 ms would give five trues here, 30 ms
    // could never add up to 100.
    while (end.waitThroughGap(100))
        waited += AnswerEnd::kSilenceTickMs;
    EXPECT_EQ(waited, 100);
    // A byte that comes starts the gaps afresh; so does a new request.
    EXPECT_EQ(end.look(Bytes{0x68}, 0), AnswerEnd::Look::Growing);
    // The loop above used up the 100 ms, so true here shows that the look which found a new byte
    // cleared the sum.
    EXPECT_TRUE(end.waitThroughGap(100));
    // The call just before has already spent one tick; without the restart the next loop would
    // come out one tick short of 40.
    end.restart();
    waited = 0;
    while (end.waitThroughGap(40))
        waited += AnswerEnd::kSilenceTickMs;
    EXPECT_EQ(waited, 40);
}

// Row 0 is no meter row, hence the one extra row; the rows in read are marked as already read.
MeterTable tableOf(int rows, std::initializer_list<int> read) {
    MeterTable t;
    t.setRowCount(rows + 1);
    for (const int r : read)
        t.StopRead().set(r, true);
    return t;
}

TEST(PollScheduleNext, PassesRowsReadAndWrapsToRowOne) {
    MeterTable t = tableOf(4, {2});
    PollSchedule s(t);
    t.setCurrentRow(1);
    EXPECT_EQ(s.nextRow(), 3);
    EXPECT_EQ(s.nextRow(), 4);
    EXPECT_EQ(s.nextRow(), 1) << "after the last row";
    // nextRow moves the table's current row itself, which is why repeated calls walk on without
    // setCurrentRow.
    EXPECT_EQ(t.currentRow(), 1);
    EXPECT_FALSE(s.everyRowRead());
}

TEST(PollScheduleNext, TheRestartScanLooksAtRowsOneToEightOnly) {
    MeterTable t = tableOf(10, {1, 2, 3, 4, 5, 6, 7, 8});
    PollSchedule s(t);
    t.setCurrentRow(8);
    EXPECT_EQ(s.nextRow(), 9);
    EXPECT_EQ(s.nextRow(), 10);
    // Past row 10 the search wraps, finds rows 1 to 8 read and gives no row, though 9 and 10 are
    // still unread. The current row is left at 1, not at 10.
    EXPECT_EQ(s.nextRow(), std::nullopt) << "rows 9 and 10 are past the scan's reach";
    EXPECT_EQ(t.currentRow(), 1);
    // After the wrap the first row still unread among rows 1..8 is the one asked.
    t.StopRead().set(5, false);
    t.setCurrentRow(10);
    EXPECT_EQ(s.nextRow(), 5);
    EXPECT_EQ(t.currentRow(), 5);
}

TEST(PollScheduleFirst, RowOneWhereTheRowAskedLastIsGone) {
    MeterTable t = tableOf(3, {});
    PollSchedule s(t);
    t.setCurrentRow(3);
    EXPECT_EQ(s.firstRow(), 3);
    // A count of 3 leaves rows 0 to 2, so current row 3 no longer exists. The schedule sees this
    // because it works on the live table, not on a copy taken at construction.
    t.setRowCount(3);  // rows deleted since
    EXPECT_EQ(s.firstRow(), 1);
    t.setRowCount(1);
    EXPECT_EQ(s.firstRow(), std::nullopt);
    EXPECT_TRUE(s.everyRowRead()) << "a table without meter rows";
}

struct ReadingCase {
    const char* name;
    // Three flags telling whether the first, second and third value cells are empty, then the
    // first and second values.
    RowReadingCells cells;
    double value;
    // 0 means the answer becomes no reading.
    int reading;
};

class ReadingRules : public testing::TestWithParam<ReadingCase> {};

TEST_P(ReadingRules, TheFirstEmptyValueTakesItWhenTheValueGrew) {
    EXPECT_EQ(readingByTheCells(GetParam().cells, GetParam().value), GetParam().reading);
}

// The first reading is taken without comparison, so 1 is accepted despite the 9s. Later ones must
// exceed the reading just before: 104 is above the first value, 100, but not the second, 105, and
// gives 0.
INSTANTIATE_TEST_SUITE_P(
    Rooms, ReadingRules,
    testing::Values(ReadingCase{"FirstOfAnEmptyRow", {true, true, true, 0, 0}, 5, 1},
                    ReadingCase{"FirstEvenIfLower", {true, false, false, 9, 9}, 1, 1},
                    ReadingCase{"SecondWhenGrown", {false, true, true, 100, 0}, 105, 2},
                    ReadingCase{"NoSecondAtTheSameValue", {false, true, true, 100, 0}, 100, 0},
                    ReadingCase{
                        "ThirdWhenGrownPastTheSecond", {false, false, true, 100, 105}, 106, 3},
                    ReadingCase{"NoThirdBelowTheSecond", {false, false, true, 100, 105}, 104, 0},
                    ReadingCase{"NothingOnceAllThreeAreThere", {false, false, false, 1, 2}, 99, 0},
                    // A cell that is no number counts as 0.
                    ReadingCase{"TextCountsAsZero", {false, true, true, 0, 0}, 1, 2}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace heatbench
