// The meter list file: splitting lines into fields, and "Load from file" into the table.

#include "table/meter_list.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/bench_error.h"
#include "case_names.h"
#include "platform/memory_files.h"
#include "testing/scripted_dialogs.h"
#include "tests/error_text.h"
#include "tests/temp_folder.h"

namespace heatbench {
namespace {

using heatbench::PrintTo;  // rows print as their names
using Lines = std::vector<std::vector<std::string>>;

constexpr const char* kUtf16Refused =
    "The meter list is UTF-16 text (\"Unicode Text\"), which the bench does not read; save it "
    "as CSV text instead";

Lines parse(std::string_view bytes, std::size_t piece) {
    Lines lines;
    MeterListParser parser([&lines](const auto& fields) { lines.push_back(fields); });
    for (std::size_t at = 0; at < bytes.size(); at += piece)
        parser.feed(bytes.substr(at, piece));
    parser.finish();
    return lines;
}

struct ParseCase {
    const char* name;
    std::string bytes;
    Lines lines;
};

std::vector<ParseCase> parseCases() {
    using namespace std::string_literals;
    return {
        {"SerialAndAddressCrLf",
         "12345678;7\r\n87654321;8\r\n",
         {{"12345678", "7"}, {"87654321", "8"}}},
        {"LfOnly", "a;1\nb;2\n", {{"a", "1"}, {"b", "2"}}},
        {"QuotedFieldHoldsSemicolon", "'12;34';7\n", {{"12;34", "7"}}},
        {"DoubledQuoteIsOneQuote", "'O''Neil';1", {{"O'Neil", "1"}}},
        {"EmptyQuotedField", "'';x", {{"", "x"}}},
        {"QuoteInsideAPlainFieldIsText", "ab'c;d", {{"ab'c", "d"}}},
        {"TextAfterTheClosingQuoteBelongsToTheField", "'ab'cd;e", {{"abcd", "e"}}},
        {"OpenQuoteRunsToTheLineEnd", "'ab;c\nx", {{"ab;c"}, {"x"}}},
        {"TrailingSemicolonAddsAnEmptyField", "a;", {{"a", ""}}},
        {"SemicolonAlone", ";", {{"", ""}}},
        {"EmptyLineIsAnEmptyRow", "a\n\nb\r\n\r\n", {{"a"}, {}, {"b"}, {}}},
        {"BlanksAndTabsAreKept", " a ;\tb\t", {{" a ", "\tb\t"}}},
        {"LastLineWithoutLineEnd", "a\nbc", {{"a"}, {"bc"}}},
        {"LoneCrEndsALine", "a;1\rb;2\r", {{"a", "1"}, {"b", "2"}}},
        {"LoneCrAndCrLfMixed", "a\rb\r\nc\nd", {{"a"}, {"b"}, {"c"}, {"d"}}},
        {"CrAfterCrIsAnEmptyLine", "a\r\r\nb", {{"a"}, {}, {"b"}}},
        {"CrEndsAnOpenQuote", "'a\rb;1", {{"a"}, {"b", "1"}}},
        {"CrAtTheVeryEndEndsTheLine", "a\r", {{"a"}}},
        {"Utf8MarkIsSkipped",
         "\xEF\xBB\xBF"
         "12345678;7\r\n",
         {{"12345678", "7"}}},
        {"Utf8MarkAloneIsAnEmptyFile", "\xEF\xBB\xBF", {}},
        {"Utf8MarkBeforeAnEmptyLine", "\xEF\xBB\xBF\r\na", {{}, {"a"}}},
        {"Utf8MarkLaterIsText",
         "a\n\xEF\xBB\xBF"
         "b",
         {{"a"},
          {"\xEF\xBB\xBF"
           "b"}}},
        {"BeginningOfAMarkIsText", "\xEF\xBB;1", {{"\xEF\xBB", "1"}}},
        {"FileShorterThanAMark", "\xEF", {{"\xEF"}}},
        {"BeginningOfAMarkBeforeALineEnd", "\xFF\n", {{"\xFF"}}},
        {"EmptyFileHasNoLines", "", {}},
        {"BinaryBytesArePassedOn", "\0\xFF;\x80'\n"s, {{"\0\xFF"s, "\x80'"}}},
        {"EighteenFields",
         "1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;18\n",
         {{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14", "15", "16",
           "17", "18"}}},
    };
}

class MeterListLines : public testing::TestWithParam<ParseCase> {};

TEST_P(MeterListLines, SameInOnePieceAndByteByByte) {
    const ParseCase& c = GetParam();
    EXPECT_EQ(parse(c.bytes, c.bytes.size() + 1), c.lines);
    EXPECT_EQ(parse(c.bytes, 1), c.lines);  // a piece may end anywhere, even inside CR LF
}

INSTANTIATE_TEST_SUITE_P(MeterList, MeterListLines, testing::ValuesIn(parseCases()),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(MeterList, AThousandFieldsIsTheMost) {
    const std::string thousand(999, ';');
    ASSERT_EQ(parse(thousand, 4096).at(0).size(), 1000u);
    EXPECT_EQ(test::errorText([&] { parse("a\n" + thousand + ";", 4096); }),
              "Line 2 of the meter list has more than 1000 fields");
}

TEST(MeterList, Utf16IsRefusedInOnePieceAndByteByByte) {
    for (const std::string mark : {"\xFF\xFE", "\xFE\xFF"}) {
        for (const std::size_t piece : {std::size_t{1}, std::size_t{64}}) {
            SCOPED_TRACE(testing::Message()
                         << "mark " << static_cast<int>(mark[0] & 0xFF) << ", pieces of " << piece);
            const std::string bytes = mark + std::string(
                                                 "1\0;\0"
                                                 "7\0\r\0\n\0",
                                                 10);
            EXPECT_EQ(test::errorText([&] { parse(bytes, piece); }), kUtf16Refused);
        }
    }
}

TEST(MeterList, TenMegabytesOfSemicolonsStopAtTheFieldLimit) {
    std::size_t lines = 0;
    MeterListParser parser([&lines](const auto&) { ++lines; });
    EXPECT_THROW(parser.feed(std::string(10'000'000, ';')), BenchError);
    EXPECT_EQ(lines, 0u);
}

// "Load from file" over files in memory.
class LoadFromFile : public testing::Test {
  protected:
    void load(const std::string& bytes) {
        files.files["/lists/meters.txt"] = bytes;
        dialogs.files.push_back("/lists/meters.txt");
        Clear2Click(table, dialogs, files);
    }
    std::vector<std::string> column(int c) const {
        std::vector<std::string> cells;
        for (int row = 1; row < table.rowCount(); ++row)
            cells.push_back(table.text(c, row));
        return cells;
    }

    MeterTable table;
    ScriptedDialogs dialogs;
    MemoryFiles files;
};

TEST_F(LoadFromFile, OneRowPerLineInColumnOrder) {
    load("'12;34';7;1A\n87654321;8\n");
    EXPECT_EQ(table.rowCount(), 3);
    EXPECT_EQ(column(0), (std::vector<std::string>{"12;34", "87654321"}));
    EXPECT_EQ(column(1), (std::vector<std::string>{"7", "8"}));
    EXPECT_EQ(column(2), (std::vector<std::string>{"1A", ""}));
    EXPECT_EQ(table.colCount(), 15);
    EXPECT_TRUE(dialogs.errors.empty());
    EXPECT_EQ(files.opened.at(0).second, FileAccess::read);
}

TEST_F(LoadFromFile, ReplacesWhatTheTableHeld) {
    table.setRowCount(5);
    table.setText(0, 4, "old");
    table.setText(16, 1, "old date");
    load("new;1\n");
    EXPECT_EQ(column(0), std::vector<std::string>{"new"});
    EXPECT_EQ(table.text(16, 1), "");
}

TEST_F(LoadFromFile, EighteenFieldsWidenTheTableAndClearKeepsTheColumns) {
    load("1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;18\n");
    EXPECT_EQ(table.colCount(), 18);
    EXPECT_EQ(table.text(17, 1), "18");
    EXPECT_EQ(table.text(17, 0), "");  // added columns have no header
    table.Clear1Click();
    EXPECT_EQ(table.colCount(), 18);
    EXPECT_EQ(table.text(17, 1), "");
}

TEST_F(LoadFromFile, TenLinesGiveTenRowsAndAddRowThenDoesNothing) {
    std::string list;
    for (int i = 0; i < 10; ++i)
        list += "1000000" + std::to_string(i) + ";" + std::to_string(i + 1) + "\n";
    load(list);
    EXPECT_EQ(table.rowCount(), 11);
    EXPECT_EQ(table.text(0, 10), "10000009");
    table.Addrow1Click();
    EXPECT_EQ(table.rowCount(), 11);
}

TEST_F(LoadFromFile, KeepsFlagsSelectionAndCurrentRow) {
    table.setRowCount(4);
    table.StopRead().set(2, true);
    bool canSelect = false;
    table.Grid_metersSelectCell(0, 3, canSelect);
    table.setCurrentRow(2);
    load("a;1\nb;2\n");
    EXPECT_TRUE(table.StopRead()[2]);  // loaded rows still count as read until "Clear"
    EXPECT_EQ(table.selectedRow(), 3);
    EXPECT_EQ(table.currentRow(), 2);
}

TEST_F(LoadFromFile, AnEmptyFileLeavesTheHeaderRowAlone) {
    load("");
    EXPECT_EQ(table.rowCount(), 1);
    EXPECT_EQ(table.text(0, 0), "Serial ");
}

TEST_F(LoadFromFile, CancelOrAnEmptyPathChangesNothing) {
    table.setText(0, 1, "kept");
    Clear2Click(table, dialogs, files);  // no answer queued: the operator cancels
    dialogs.files.push_back(std::string());
    Clear2Click(table, dialogs, files);
    EXPECT_EQ(table.text(0, 1), "kept");
    EXPECT_TRUE(files.opened.empty());
}

struct LoadFailure {
    const char* name;
    std::string bytes;
    std::uint64_t readFailsAfter;      // never when larger than the bytes
    std::vector<std::string> serials;  // rows afterwards, with the empty row that was next
    std::string error;
};

std::vector<LoadFailure> loadFailures() {
    std::string longList;
    for (int i = 1; i <= kMaxMeterListLines + 1; ++i)
        longList += std::to_string(i) + "\n";
    std::vector<std::string> tenThousand;
    for (int i = 1; i <= kMaxMeterListLines; ++i)
        tenThousand.push_back(std::to_string(i));
    tenThousand.emplace_back();
    return {
        {"TooManyFieldsOnTheSecondLine",
         "a;1\n" + std::string(1000, ';') + "\nc;3\n",
         1u << 20,
         {"a", ""},
         "Line 2 of the meter list has more than 1000 fields"},
        {"TooManyLines", longList, 1u << 20, tenThousand,
         "The meter list has more than 10000 lines"},
        {"Utf16LittleEndian",
         std::string("\xFF\xFE"
                     "1\0;\0"
                     "7\0",
                     8),
         1u << 20,
         {""},
         kUtf16Refused},
        {"Utf16BigEndian",
         std::string("\xFE\xFF\0"
                     "1\0;\0"
                     "7",
                     8),
         1u << 20,
         {""},
         kUtf16Refused},
    };
}

class LoadStops : public LoadFromFile, public testing::WithParamInterface<LoadFailure> {};

TEST_P(LoadStops, ShowsTheErrorAndKeepsTheRowsReadSoFar) {
    const LoadFailure& c = GetParam();
    files.readFailsAfter = c.readFailsAfter;
    load(c.bytes);
    EXPECT_EQ(column(0), c.serials);
    EXPECT_EQ(dialogs.errors, std::vector<std::string>{c.error});
}

INSTANTIATE_TEST_SUITE_P(MeterList, LoadStops, testing::ValuesIn(loadFailures()),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(LoadFromFile, AReadErrorKeepsTheRowsReadBeforeIt) {
    std::string list;
    for (int i = 1; i <= 10000; ++i)  // more than one read's worth
        list += "m" + std::to_string(i) + ";1\n";
    files.readFailsAfter = list.size() - 10;
    load(list);
    EXPECT_EQ(dialogs.errors, std::vector<std::string>{
                                  "Cannot read file \"/lists/meters.txt\": Input/output error"});
    const std::vector<std::string> serials = column(0);
    ASSERT_GE(serials.size(), 2u);
    EXPECT_LT(serials.size(), 10000u);
    for (std::size_t i = 0; i + 1 < serials.size(); ++i)
        EXPECT_EQ(serials[i], "m" + std::to_string(i + 1));
    EXPECT_EQ(serials.back(), "");  // the row that was to take the next line
}

// The system's files: what the operator can really pick.
struct SystemFileCase {
    const char* name;
    std::string path;
    std::string error;
};

class LoadSystemFile : public testing::TestWithParam<SystemFileCase> {};

TEST_P(LoadSystemFile, EndsWithAClearError) {
    const SystemFileCase& c = GetParam();
    MeterTable table;
    table.setText(0, 1, "old");
    ScriptedDialogs dialogs;
    dialogs.files.push_back(c.path);
    Clear2Click(table, dialogs);
    EXPECT_EQ(dialogs.errors, std::vector<std::string>{c.error});
    EXPECT_EQ(table.rowCount(), 2);  // blanked before the file was opened
    EXPECT_EQ(table.text(0, 1), "");
}

INSTANTIATE_TEST_SUITE_P(
    MeterList, LoadSystemFile,
    testing::ValuesIn(std::vector<SystemFileCase>{
        {"Missing", "/nonexistent/meters.txt",
         "Cannot open file \"/nonexistent/meters.txt\": No such file or directory"},
        {"Directory", "/", "Cannot read file \"/\": Is a directory"},
        {"EndlessBytes", "/dev/zero", "The meter list \"/dev/zero\" is larger than 16777216 bytes"},
    }),
    [](const auto& row) { return std::string(row.param.name); });

TEST(MeterList, LoadsARealFile) {
    const test::TempFolder folder("heatbench-list");
    const std::filesystem::path path = folder.path() / "meters.txt";
    std::ofstream(path, std::ios::binary) << "12345678;5\r\n'a;b';6";
    MeterTable table;
    ScriptedDialogs dialogs;
    dialogs.files.push_back(path.string());
    Clear2Click(table, dialogs);
    EXPECT_TRUE(dialogs.errors.empty());
    ASSERT_EQ(table.rowCount(), 3);
    EXPECT_EQ(table.text(0, 1), "12345678");
    EXPECT_EQ(table.text(1, 2), "6");
    EXPECT_EQ(table.text(0, 2), "a;b");
}

}  // namespace
}  // namespace heatbench
