// "Save local only" and "Зареди стар тест" over files in memory, and on the disk where the
// disk behaves in its own way.

#include "records/record_commands.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cctype>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "assembly/controls_settings.h"
#include "case_names.h"
#include "platform/memory_files.h"
#include "platform/virtual_clock.h"
#include "testing/map_controls.h"
#include "testing/scripted_dialogs.h"
#include "tests/temp_folder.h"

namespace heatbench {
namespace {

using heatbench::PrintTo;  // rows print as their names

// The 172 bytes of the golden record, from its commented hex listing.
std::string goldenRecord() {
    const std::string path = HEATBENCH_SOURCE_DIR "/tests/fixtures/records/golden_record.hex";
    std::ifstream in(path);
    if (!in) ADD_FAILURE() << "missing " << path;
    std::string bytes;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream pairs(line);
        for (std::string pair; pairs >> pair;)
            bytes += static_cast<char>(std::stoi(pair, nullptr, 16));
    }
    return bytes;
}

std::string fieldAt(std::size_t offset) {
    for (const FieldLayout& f : kMeasuresLayout)
        if (offset >= f.offset && offset <= f.offset + f.maxChars) return std::string(f.name);
    return offset < measures::kChecknoOffset ? "padding" : "checkno";
}

std::vector<measures> recordsIn(const std::string& bytes) {
    std::vector<measures> records;
    for (std::size_t at = 0; at + measures::kSize <= bytes.size(); at += measures::kSize)
        records.emplace_back(
            std::span<const char, measures::kSize>(bytes.data() + at, measures::kSize));
    return records;
}

measures recordOf(std::string_view serial, std::string_view value1) {
    measures m;
    m.setText(RecordField::serial, serial);
    m.setText(RecordField::value1, value1);
    m.setText(RecordField::forwardTemp, " 4" + std::string(value1));
    m.setText(RecordField::returnTemp, " 3" + std::string(value1));
    return m;
}

class RecordCommandsTest : public testing::Test {
  protected:
    void SetUp() override { controls.setChecked(Control::FirstPass, true); }  // as designed

    std::string& disk() { return files.files[kPath]; }
    std::vector<measures> saved() { return recordsIn(disk()); }
    void put(std::vector<measures> records) {
        for (const measures& m : records)
            disk().append(m.bytes().data(), m.bytes().size());
    }
    // Meter rows 1 to n, with the serial and the first value of each.
    void rows(const std::vector<std::pair<std::string, std::string>>& meters) {
        table.setRowCount(static_cast<int>(meters.size()) + 1);
        for (std::size_t i = 0; i < meters.size(); ++i) {
            table.setText(0, static_cast<int>(i) + 1, meters[i].first);
            table.setText(3, static_cast<int>(i) + 1, meters[i].second);
        }
    }
    void showTemperatures(int panel, std::string_view forward, std::string_view back) {
        panels.SetMeterLabels(panel, {.forwardTemp = forward, .returnTemp = back});
    }
    void loadSerial(const std::string& serial) {
        controls.setText(Control::Edit_oldTest, serial);
        commands.Button8Click();
    }
    std::vector<std::string> column(int c) const {
        std::vector<std::string> cells;
        for (int row = 1; row < table.rowCount(); ++row)
            cells.push_back(table.text(c, row));
        return cells;
    }

    const std::filesystem::path kPath = "/bench/msrs.dat";
    MemoryFiles files;
    RecordFile file{"/bench", files};
    MeterTable table;
    MeterPanels panels;
    MapControls controls;
    MemoryLog log;
    ScriptedDialogs dialogs;
    VirtualClock clock;
    BenchContext context{clock, log, dialogs, {}, RegionalFormat::system()};
    ControlsSettings settings{controls};
    RecordCommands commands{file, table, panels, settings, context};
};

// ---- save

TEST_F(RecordCommandsTest, GoldenRecord) {
    const std::vector<std::string> cells{"ТЕСТ0042", "7",     "1A",    "1234",       "1000",
                                         "15.20",    "1240",  "16000", "15.10",      "1251",
                                         "46000",    "15.00", "30000", "03.05.2024", "14:03:27"};
    for (std::size_t c = 0; c < cells.size(); ++c)
        table.setText(static_cast<int>(c), 1, cells[c]);
    showTemperatures(1, "45.30", "30.10");
    controls.setChecked(Control::FirstPass, false);
    controls.setChecked(Control::SecondPass, true);
    disk() = "";

    EXPECT_TRUE(commands.Button_saveDBClick());

    const std::string golden = goldenRecord();
    ASSERT_EQ(golden.size(), measures::kSize);
    ASSERT_EQ(disk().size(), measures::kSize);
    for (std::size_t i = 0; i < measures::kSize; ++i)
        EXPECT_EQ(static_cast<unsigned char>(disk()[i]), static_cast<unsigned char>(golden[i]))
            << "offset " << i << " (" << fieldAt(i) << ")";
    EXPECT_TRUE(log.lines().empty());  // the date and time are held to six characters

    loadSerial("ТЕСТ0042");
    ASSERT_EQ(table.rowCount(), 3);
    std::vector<std::string> back = cells;
    back[13] = "03.05.";
    back[14] = "14:03:";
    back.insert(back.end(), {"", "", ""});
    for (std::size_t c = 0; c < back.size(); ++c)
        EXPECT_EQ(table.text(static_cast<int>(c), 1), back[c]) << "column " << c;
    EXPECT_EQ(panels.text(1, PanelLabel::TempF), " 45.30");
    EXPECT_EQ(panels.text(1, PanelLabel::TempR), " 30.10");
}

TEST_F(RecordCommandsTest, ThreeRowsGiveThreeRecords) {
    disk() = "";
    rows({{"A", "1"}, {"B", "2"}, {"C", "3"}});
    EXPECT_TRUE(commands.Button_saveDBClick());
    EXPECT_EQ(disk().size(), 516u);
    for (const measures& m : saved())
        EXPECT_EQ(m.checkno(), 1);
    EXPECT_EQ(saved()[2].text(RecordField::serial), "C");
}

struct PassCase {
    const char* name;
    std::vector<Control> checked;
    std::int32_t checkno;
};

class CheckNumber : public RecordCommandsTest, public testing::WithParamInterface<PassCase> {};

TEST_P(CheckNumber, FromThePassButtons) {
    controls.setChecked(Control::FirstPass, false);
    for (Control c : GetParam().checked)
        controls.setChecked(c, true);
    disk() = "";
    rows({{"A", "1"}, {"B", "2"}});
    commands.Button_saveDBClick();
    ASSERT_EQ(saved().size(), 2u);
    EXPECT_EQ(saved()[0].checkno(), GetParam().checkno);
    EXPECT_EQ(saved()[1].checkno(), GetParam().checkno);
}

INSTANTIATE_TEST_SUITE_P(RecordCommands, CheckNumber,
                         testing::ValuesIn(std::vector<PassCase>{
                             {"First", {Control::FirstPass}, 1},
                             {"Second", {Control::SecondPass}, 2},
                             {"Third", {Control::ThirdPass}, 3},
                             {"NoneCountsAsFirst", {}, 1},
                         }),
                         [](const auto& row) { return std::string(row.param.name); });

struct CutCase {
    const char* name;
    int column;
    std::string text;
    RecordField field;
    std::string stored;
    std::string note;                                  // empty: nothing logged
    std::optional<std::pair<int, std::string>> other;  // another cell of the row
};

class CutToTheField : public RecordCommandsTest, public testing::WithParamInterface<CutCase> {};

TEST_P(CutToTheField, StoresWhatFitsAndLogsWhatIsLost) {
    const CutCase& c = GetParam();
    disk() = "";
    table.setText(c.column, 1, c.text);
    if (c.other) table.setText(c.other->first, 1, c.other->second);
    EXPECT_TRUE(commands.Button_saveDBClick());
    ASSERT_EQ(saved().size(), 1u);
    EXPECT_EQ(saved()[0].text(c.field), c.stored);
    EXPECT_EQ(log.lines(),
              c.note.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.note});
}

INSTANTIATE_TEST_SUITE_P(
    RecordCommands, CutToTheField,
    testing::ValuesIn(std::vector<CutCase>{
        {"SerialOfTwentyCharacters",
         0,
         "12345678901234567890",
         RecordField::serial,
         "1234567890123456",
         "Saving row 1: column 0 \"12345678901234567890\" stored as \"1234567890123456\" "
         "(the field holds 16 characters)",
         {}},
        {"AddressOfFourCharacters",
         1,
         "1234",
         RecordField::address,
         "123",
         "Saving row 1: column 1 \"1234\" stored as \"123\" (the field holds 3 characters)",
         {}},
        {"PulsesPastSixDigits",
         10,
         "1000000",
         RecordField::pulses3,
         "100000",
         "Saving row 1: column 10 \"1000000\" stored as \"100000\" (the field holds 6 characters)",
         {}},
        // The layout holds the date and time to six characters on every save: no line.
        {"DateInSixCharacters", 13, "03.05.2024", RecordField::pulses4, "03.05.", "", {}},
        {"TimeInSixCharacters", 14, "14:03:27", RecordField::deltaT4, "14:03:", "", {}},
        {"DateBesideAnUnshownOne", 13, "03.05.2024", RecordField::pulses4, "03.05.", "",
         std::pair<int, std::string>{16, "02.05.2024"}},
        {"UnshownColumnsAreSavedAsTheyAre", 16, "02.05.2024", RecordField::msrDate, "02.05.2024",
         "", std::pair<int, std::string>{13, "03.05."}},
        {"UnshownDateCut",
         16,
         "02.05.2024 (Mon)",
         RecordField::msrDate,
         "02.05.2024",
         "Saving row 1: column 16 \"02.05.2024 (Mon)\" stored as \"02.05.2024\" (the field holds "
         "10 characters)",
         {}},
        // Nothing was cut, and a save says nothing on success.
        {"CharacterOutsideTheCodePage", 0, "☃42", RecordField::serial, "?42", "", {}},
        {"CutWithACharacterOutsideTheCodePage",
         0,
         "☃1234567890123456",
         RecordField::serial,
         "?123456789012345",
         "Saving row 1: column 0 \"☃1234567890123456\" stored as \"?123456789012345\" (the "
         "field holds 16 characters; characters outside Windows-1251 become ?)",
         {}},
        {"CyrillicFits", 0, "Щ42", RecordField::serial, "Щ42", "", {}},
    }),
    [](const auto& row) { return std::string(row.param.name); });

// Each field takes its own column: the unshown 15 to 17 stay empty when the table's are,
// however full 12 to 14 are.
TEST_F(RecordCommandsTest, TheFinalColumnsGoOnlyIntoTheirOwnFields) {
    disk() = "";
    rows({{"A", "1"}, {"B", "2"}});
    for (int row : {1, 2}) {
        table.setText(Col::kPulseDifference, row, "30000");
        table.setText(Col::kDate, row, "03.05.2024");
        table.setText(Col::kTime, row, "14:03:27");
    }
    table.setText(Col::kStoredDate, 2, "01.02.2019");  // as a loaded old test leaves it
    EXPECT_TRUE(commands.Button_saveDBClick());
    const std::vector<measures> records = saved();
    ASSERT_EQ(records.size(), 2u);
    for (const measures& m : records) {
        EXPECT_EQ(m.text(RecordField::value4), "30000");
        EXPECT_EQ(m.text(RecordField::pulses4), "03.05.");
        EXPECT_EQ(m.text(RecordField::deltaT4), "14:03:");
        EXPECT_EQ(m.text(RecordField::diffPulses), "");
        EXPECT_EQ(m.text(RecordField::msrTime), "");
    }
    EXPECT_EQ(records[0].text(RecordField::msrDate), "");
    EXPECT_EQ(records[1].text(RecordField::msrDate), "01.02.2019");
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(RecordCommandsTest, ALongTemperatureIsCutAndLogged) {
    disk() = "";
    showTemperatures(1, "100.25", "99.50");
    EXPECT_TRUE(commands.Button_saveDBClick());
    EXPECT_EQ(saved()[0].text(RecordField::forwardTemp), " 100.2");
    EXPECT_EQ(saved()[0].text(RecordField::returnTemp), " 99.50");
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               "Saving row 1: forward temperature \" 100.25\" stored as \" 100.2\" "
                               "(the field holds 6 characters)"});
}

// A meter list can hold more than eight meters; those beyond the panels are saved too.
TEST_F(RecordCommandsTest, RowsBeyondTheEighthAreSavedWithoutTemperatures) {
    disk() = "";
    std::vector<std::pair<std::string, std::string>> meters;
    for (int n = 1; n <= 10; ++n) {
        meters.emplace_back("m" + std::to_string(n), std::to_string(n));
        if (n <= 8) showTemperatures(n, std::to_string(40 + n) + ".00", "30.00");
    }
    rows(meters);
    EXPECT_TRUE(commands.Button_saveDBClick());
    const std::vector<measures> records = saved();
    ASSERT_EQ(records.size(), 10u);
    EXPECT_EQ(records[0].text(RecordField::forwardTemp), " 41.00");
    EXPECT_EQ(records[7].text(RecordField::forwardTemp), " 48.00");
    EXPECT_EQ(records[7].text(RecordField::returnTemp), " 30.00");
    for (std::size_t i : {8u, 9u}) {
        EXPECT_EQ(records[i].text(RecordField::serial), "m" + std::to_string(i + 1));
        EXPECT_EQ(records[i].text(RecordField::forwardTemp), "N/A");
        EXPECT_EQ(records[i].text(RecordField::returnTemp), "N/A");
    }
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(RecordCommandsTest, AnEmptyPanelLabelStopsTheSaveAtItsRow) {
    disk() = "";
    rows({{"A", "1"}, {"B", "2"}, {"C", "3"}, {"D", "4"}});
    panels.setText(3, PanelLabel::TempF, "");  // a loaded test with no stored temperature
    EXPECT_FALSE(commands.Button_saveDBClick());
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{
                  "Exception saving file - LabelTempF3 is empty: no temperature to read"});
    ASSERT_EQ(saved().size(), 2u);  // the rows before it
    EXPECT_EQ(saved()[1].text(RecordField::serial), "B");
}

struct SaveFailure {
    const char* name;
    bool readOnly;
    std::optional<std::uint64_t> spaceLeft;
    std::size_t rowsKept;
    std::string log;
};

class SaveFails : public RecordCommandsTest, public testing::WithParamInterface<SaveFailure> {};

TEST_P(SaveFails, LogsTheErrorAndKeepsEarlierRecords) {
    const SaveFailure& c = GetParam();
    put({recordOf("old1", "1"), recordOf("old2", "2")});
    const std::string earlier = disk();
    if (c.readOnly) files.readOnly.insert(kPath);
    files.spaceLeft = c.spaceLeft;
    rows({{"A", "1"}, {"B", "2"}, {"C", "3"}});
    table.setText(1, 1, "1234");  // a cut, which goes unlogged when nothing is saved
    EXPECT_FALSE(commands.Button_saveDBClick());
    EXPECT_EQ(log.lines(), std::vector<std::string>{c.log});
    EXPECT_EQ(disk().substr(0, earlier.size()), earlier);
    EXPECT_EQ(disk().size(), earlier.size() + c.rowsKept * measures::kSize);
}

INSTANTIATE_TEST_SUITE_P(
    RecordCommands, SaveFails,
    testing::ValuesIn(std::vector<SaveFailure>{
        {"ReadOnlyFile",
         true,
         {},
         0,
         "Exception saving file - Cannot open file \"/bench/msrs.dat\": Permission denied"},
        {"DiskFullInTheSecondRecord", false, 172 + 10, 1,
         "Exception saving file - Cannot write file \"/bench/msrs.dat\": No space left on device"},
    }),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(RecordCommandsTest, AMissingFileIsLoggedAndNeverCreated) {
    table.setText(0, 1, "kept");
    EXPECT_FALSE(commands.Button_saveDBClick());
    loadSerial("kept");
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"File msrs.dat does not exists in directory \\Data\\!",
                                        "File msrs.dat does not exists in directory \\Data\\!"}));
    EXPECT_TRUE(files.files.empty());
    EXPECT_TRUE(files.opened.empty());
    EXPECT_EQ(table.text(0, 1), "kept");  // the load did not touch the table
}

// ---- load

TEST_F(RecordCommandsTest, LoadsEveryRecordOfTheSerialInFileOrder) {
    put({recordOf("A", "1"), recordOf("B", "2"), recordOf("A", "3"), recordOf("a", "4"),
         recordOf("A", "5")});
    table.setRowCount(4);
    table.StopRead().set(2, true);
    bool canSelect = false;
    table.Grid_metersSelectCell(0, 3, canSelect);
    table.setCurrentRow(3);
    showTemperatures(2, "50.00", "40.00");

    loadSerial("A");

    EXPECT_EQ(column(0), (std::vector<std::string>{"A", "A", "A", ""}));
    EXPECT_EQ(column(3), (std::vector<std::string>{"1", "3", "5", ""}));
    // The last match's temperatures, as stored, without the panel's prefixes.
    EXPECT_EQ(panels.text(1, PanelLabel::TempF), " 45");
    EXPECT_EQ(panels.text(1, PanelLabel::TempR), " 35");
    EXPECT_EQ(panels.text(1, PanelLabel::Serial), "Serial No: ");
    EXPECT_EQ(panels.text(2, PanelLabel::TempF), "Inlet temp, C: 50.00");
    EXPECT_TRUE(table.StopRead()[2]);
    EXPECT_EQ(table.selectedRow(), 3);
    EXPECT_EQ(table.currentRow(), 3);
    EXPECT_TRUE(controls.checked(Control::FirstPass));
    EXPECT_TRUE(dialogs.errors.empty());
}

TEST_F(RecordCommandsTest, SavingALoadedTestAgainAddsItsRowsAndTheEmptyOne) {
    put({recordOf("A", "1"), recordOf("A", "2"), recordOf("A", "3")});
    loadSerial("A");
    showTemperatures(2, "41.00", "31.00");
    controls.setChecked(Control::FirstPass, false);
    controls.setChecked(Control::ThirdPass, true);
    EXPECT_TRUE(commands.Button_saveDBClick());
    const std::vector<measures> records = saved();
    ASSERT_EQ(records.size(), 7u);
    // Panel 1 shows the loaded temperature without its prefix: no ':' there, so "N/A".
    EXPECT_EQ(records[3].text(RecordField::forwardTemp), "N/A");
    EXPECT_EQ(records[4].text(RecordField::forwardTemp), " 41.00");
    const measures& last = records[6];
    for (const FieldLayout& f : kMeasuresLayout)
        if (f.column >= 0) {
            EXPECT_EQ(last.text(f.field), "") << f.name;
        }
    EXPECT_EQ(last.text(RecordField::returnTemp), "N/A");
    EXPECT_EQ(last.checkno(), 3);
}

TEST_F(RecordCommandsTest, ASerialNoRecordCarriesLeavesOneEmptyRowAndPanelOne) {
    put({recordOf("A", "1"), recordOf("?", "2")});
    showTemperatures(1, "45.30", "30.10");
    table.setText(0, 1, "old");
    for (const char* serial : {"B", "a", "A ", "☃"}) {  // a '?' on disk is no snowman
        loadSerial(serial);
        EXPECT_EQ(column(0), std::vector<std::string>{""}) << serial;
    }
    EXPECT_EQ(panels.text(1, PanelLabel::TempF), "Inlet temp, C: 45.30");
}

TEST_F(RecordCommandsTest, AnEmptyEntryDoesNothingAtAll) {
    put({recordOf("", "1")});
    table.setText(0, 1, "old");
    loadSerial("");
    EXPECT_EQ(table.text(0, 1), "old");
    EXPECT_TRUE(files.opened.empty());
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(RecordCommandsTest, LoadingSkipsAnIncompleteTail) {
    put({recordOf("A", "1")});
    disk() += disk().substr(0, 100);
    loadSerial("A");
    EXPECT_EQ(column(3), (std::vector<std::string>{"1", ""}));
}

TEST_F(RecordCommandsTest, LoadingNeverChangesTheFileAndWorksOnAReadOnlyOne) {
    put({recordOf("A", "1"), recordOf("B", "2")});
    disk() += "tail";
    files.readOnly.insert(kPath);
    const std::string before = disk();
    loadSerial("B");
    EXPECT_EQ(column(3), (std::vector<std::string>{"2", ""}));
    EXPECT_EQ(disk(), before);
    for (const auto& [path, access] : files.opened)
        EXPECT_EQ(access, FileAccess::read);
    EXPECT_TRUE(dialogs.errors.empty());
}

TEST_F(RecordCommandsTest, AReadErrorIsShownAndTheTableKeepsWhatItHas) {
    put({recordOf("A", "1"), recordOf("A", "2")});
    files.readFailsAfter = 200;
    loadSerial("A");
    EXPECT_EQ(dialogs.errors,
              std::vector<std::string>{"Cannot read file \"/bench/msrs.dat\": Input/output error"});
    EXPECT_EQ(column(0), std::vector<std::string>{""});
}

// ---- on the system's disk

// Root may write any file; a record file without write permission is refused all the same,
// as for any other user, and still loads.
TEST(RecordCommandsOnDisk, AReadOnlyFileIsRefusedEvenForRootAndStillLoads) {
    test::TempFolder folder("heatbench-records");
    const std::filesystem::path path = folder.path() / "msrs.dat";
    const measures old = recordOf("old", "1");
    std::ofstream(path, std::ios::binary).write(old.bytes().data(), measures::kSize);
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    RecordFile file(folder.path());
    MeterTable table;
    MeterPanels panels;
    MapControls controls;
    MemoryLog log;
    ScriptedDialogs dialogs;
    VirtualClock clock;
    const BenchContext context{clock, log, dialogs, {}, RegionalFormat::system()};
    const ControlsSettings settings{controls};
    RecordCommands commands(file, table, panels, settings, context);
    table.setText(0, 1, "new");
    panels.SetMeterLabels(1, {.forwardTemp = "45.30", .returnTemp = "30.10"});

    EXPECT_FALSE(commands.Button_saveDBClick());
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Exception saving file - Cannot open file \"" +
                                                    path.string() + "\": Permission denied"});
    EXPECT_EQ(std::filesystem::file_size(path), measures::kSize);

    controls.setText(Control::Edit_oldTest, "old");
    commands.Button8Click();
    EXPECT_TRUE(dialogs.errors.empty());
    EXPECT_EQ(table.text(0, 1), "old");
    EXPECT_EQ(table.text(3, 1), "1");
}

}  // namespace
}  // namespace heatbench
