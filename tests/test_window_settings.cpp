// The main window's settings: keys, order, defaults, the fallbacks of a failed load, the log
// line of a failed save, and a file written by the Windows program.

#include "app/window_settings.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "base/bench_error.h"
#include "case_names.h"
#include "platform/memory_files.h"
#include "testing/map_controls.h"
#include "tests/temp_folder.h"

namespace heatbench {
namespace {

using heatbench::PrintTo;  // rows print as their names

const std::filesystem::path kFolder = "/opt/bench";
const std::filesystem::path kIni = "/opt/bench/heatbench.ini";

// The controls with the window's protocol pair on the two boxes, counting each handler run.
class WindowSettingsTest : public testing::Test {
  protected:
    WindowSettingsTest() {
        controls.onToggled(Control::Check_mbus, [this] {
            ++runs;
            const bool on = controls.checked(Control::Check_mbus);
            controls.setEnabled(Control::Edit_mbusAddress, on);
            controls.setChecked(Control::Check_modbus, !on);
        });
        controls.onToggled(Control::Check_modbus, [this] {
            ++runs;
            const bool on = controls.checked(Control::Check_modbus);
            controls.setEnabled(Control::Edit_modbusReg, on);
            controls.setChecked(Control::Check_mbus, !on);
        });
        // Design states: both boxes unchecked, the dependent fields disabled.
        controls.setEnabled(Control::Edit_mbusAddress, false);
        controls.setEnabled(Control::Edit_modbusReg, false);
    }

    std::optional<std::string> load() { return LoadWindowSettings(kIni, controls, kFolder, disk); }
    bool save() { return SaveWindowSettings(kIni, controls, log, disk); }

    MemoryFiles disk;
    MapControls controls;
    MemoryLog log;
    int runs = 0;
};

const char* const kDefaultFile =
    "[Mbus]\nPort=COM1\nSpeed=2400\nParity=Even\nUseMbus=1\nMeterAddress=1\nTimeout=650\n"
    "[Modbus]\nUseModbus=0\nNoReg=18100\nCount=2\nRegType=0\n"
    "[Generator]\nPort=COM2\nSpeed=19200\nParity=None\nFrequency=50\nDuration=600\nAutoSet=0\n"
    "[MSExcel]\nPath=/opt/bench/\n";

TEST_F(WindowSettingsTest, NoFileGivesTheDefaults) {
    EXPECT_EQ(load(), std::nullopt);
    const std::vector<std::pair<Control, std::string>> texts{
        {Control::Combo_com1, "COM1"},          {Control::Combo_speed1, "2400"},
        {Control::Combo_parity1, "Even"},       {Control::Edit_mbusAddress, "1"},
        {Control::Edit_timeout, "650"},         {Control::Edit_modbusReg, "18100"},
        {Control::Edit_modbusCount, "2"},       {Control::Combo_com2, "COM2"},
        {Control::Combo_speed2, "19200"},       {Control::Combo_parity2, "None"},
        {Control::Edit_frequency, "50"},        {Control::Edit_duration, "600"},
        {Control::Edit_filepath, "/opt/bench/"}};
    for (const auto& [control, text] : texts)
        EXPECT_EQ(controls.text(control), text) << controlName(control);
    EXPECT_TRUE(controls.checked(Control::Check_mbus));
    EXPECT_FALSE(controls.checked(Control::Check_modbus));
    EXPECT_FALSE(controls.checked(Control::Check_modbusType));
    EXPECT_FALSE(controls.checked(Control::CheckBox1));
    // The checked state went through the pair, as a click does.
    EXPECT_TRUE(controls.enabled(Control::Edit_mbusAddress));
    EXPECT_FALSE(controls.enabled(Control::Edit_modbusReg));
    EXPECT_TRUE(disk.files.empty()) << "loading created the file";
}

TEST_F(WindowSettingsTest, PathDefaultEndsInOneSeparator) {
    EXPECT_EQ(LoadWindowSettings(kIni, controls, "/opt/bench/", disk), std::nullopt);
    EXPECT_EQ(controls.text(Control::Edit_filepath), "/opt/bench/");
}

TEST_F(WindowSettingsTest, SaveWithoutFileCreatesTheFourSectionsInKeyOrder) {
    load();
    EXPECT_TRUE(save());
    EXPECT_EQ(disk.files.at(kIni), kDefaultFile);
    EXPECT_EQ(disk.replacements, 17)
        << "thirteen text keys and four Boolean keys, each its own write";
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(WindowSettingsTest, PresentEmptyValueGivesAnEmptyField) {
    disk.files[kIni] = "[Mbus]\nTimeout=\n[MSExcel]\nPath=\n";
    load();
    EXPECT_EQ(controls.text(Control::Edit_timeout), "");
    EXPECT_EQ(controls.text(Control::Edit_filepath), "");
}

struct BoolCase {
    const char* name;
    const char* file;
    bool mbus, modbus, holding, autoSet;
    int runs;  // protocol handlers run
};

class WindowBooleans : public WindowSettingsTest, public testing::WithParamInterface<BoolCase> {};

TEST_P(WindowBooleans, Load) {
    const BoolCase& c = GetParam();
    disk.files[kIni] = c.file;
    EXPECT_EQ(load(), std::nullopt);
    EXPECT_EQ(controls.checked(Control::Check_mbus), c.mbus);
    EXPECT_EQ(controls.checked(Control::Check_modbus), c.modbus);
    EXPECT_EQ(controls.checked(Control::Check_modbusType), c.holding);
    EXPECT_EQ(controls.checked(Control::CheckBox1), c.autoSet);
    EXPECT_EQ(controls.enabled(Control::Edit_mbusAddress), c.mbus);
    EXPECT_EQ(controls.enabled(Control::Edit_modbusReg), c.modbus);
    EXPECT_EQ(runs, c.runs);
}

INSTANTIATE_TEST_SUITE_P(
    WindowSettings, WindowBooleans,
    testing::ValuesIn(std::vector<BoolCase>{
        {"YesGivesTheDefaults",
         "[Mbus]\nUseMbus=yes\n[Modbus]\nUseModbus=yes\nRegType=yes\n[Generator]\nAutoSet=yes\n",
         true, false, false, false, 1},
        {"TwoIsTrue",
         "[Mbus]\nUseMbus=0\n[Modbus]\nUseModbus=2\nRegType=2\n[Generator]\nAutoSet=2\n", false,
         true, true, true, 1},
        {"EmptyGivesTheDefaults", "[Mbus]\nUseMbus=\n[Modbus]\nRegType=\n[Generator]\nAutoSet=\n",
         true, false, false, false, 1},
        // The later key wins: Modbus checked unchecks M-bus.
        {"BothProtocolsTrue", "[Mbus]\nUseMbus=1\n[Modbus]\nUseModbus=1\n", false, true, false,
         false, 3},
        // Setting a box to the state it has runs nothing: both stay unchecked.
        {"BothProtocolsFalse", "[Mbus]\nUseMbus=0\n[Modbus]\nUseModbus=0\n", false, false, false,
         false, 0},
    }),
    [](const auto& row) { return std::string(row.param.name); });

// Written by the Windows program and edited by hand: CR LF, key names in other letter
// cases, a workbook path with backslashes, values with commas, comments, an unknown key,
// and the report's keys beside the window's.
const char* const kWindowsFile =
    "; heat meter bench, room 14\r\n"
    "[MBUS]\r\n"
    "port=COM4\r\n"
    "SPEED=9600\r\n"
    "Parity=EVEN\r\n"
    "usembus=1\r\n"
    "MeterAddress=254\r\n"
    "Timeout=800\r\n"
    "\r\n"
    "[modbus]\r\n"
    "UseModbus=0\r\n"
    "NOREG=18100\r\n"
    "Count=2\r\n"
    "RegType=1\r\n"
    "[Generator]\r\n"
    "Port=COM3\r\n"
    "Speed=19200\r\n"
    "Parity=NONE\r\n"
    "Frequency=12,5\r\n"
    "; 10 min for the small meters\r\n"
    "duration=600\r\n"
    "AutoSet=1\r\n"
    "Operator=Petrov, I.\r\n"
    "[MSExcel]\r\n"
    "path=C:\\Users\\bench\\Documents\\Checks 2019\\meters, all.xlsx\r\n"
    "FirstID=B4\r\n"
    "FirstVer=C5\r\n"
    "2010=1\r\n";

TEST_F(WindowSettingsTest, FileOfTheWindowsProgramLoads) {
    disk.files[kIni] = kWindowsFile;
    EXPECT_EQ(load(), std::nullopt);
    EXPECT_EQ(controls.text(Control::Combo_com1), "COM4");
    EXPECT_EQ(controls.text(Control::Combo_speed1), "9600");
    EXPECT_EQ(controls.text(Control::Combo_parity1), "EVEN");
    EXPECT_EQ(controls.text(Control::Edit_mbusAddress), "254");
    EXPECT_EQ(controls.text(Control::Edit_timeout), "800");
    EXPECT_EQ(controls.text(Control::Edit_modbusReg), "18100");
    EXPECT_TRUE(controls.checked(Control::Check_mbus));
    EXPECT_TRUE(controls.checked(Control::Check_modbusType));
    EXPECT_EQ(controls.text(Control::Combo_com2), "COM3");
    EXPECT_EQ(controls.text(Control::Combo_parity2), "NONE");
    EXPECT_EQ(controls.text(Control::Edit_frequency), "12,5");
    EXPECT_EQ(controls.text(Control::Edit_duration), "600");
    EXPECT_TRUE(controls.checked(Control::CheckBox1));
    EXPECT_EQ(controls.text(Control::Edit_filepath),
              "C:\\Users\\bench\\Documents\\Checks 2019\\meters, all.xlsx");
}

TEST_F(WindowSettingsTest, FileOfTheWindowsProgramSurvivesASave) {
    disk.files[kIni] = kWindowsFile;
    load();
    EXPECT_TRUE(save());
    EXPECT_EQ(disk.files.at(kIni), kWindowsFile) << "an unchanged save changed the file";

    controls.setText(Control::Edit_timeout, "900");
    controls.setChecked(Control::Check_modbus, true);
    EXPECT_TRUE(save());
    std::string expected = kWindowsFile;
    const auto swap = [&](const std::string& from, const std::string& to) {
        const auto at = expected.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        expected.replace(at, from.size(), to);
    };
    swap("Timeout=800\r\n", "Timeout=900\r\n");
    swap("usembus=1\r\n", "usembus=0\r\n");
    swap("UseModbus=0\r\n", "UseModbus=1\r\n");
    EXPECT_EQ(disk.files.at(kIni), expected);
}

// A workbook path that the Windows program wrote in Windows-1251.
const std::string kCp1251File =
    "[MSExcel]\r\nPath=C:\\\xCF\xF0\xEE\xF2\xEE\xEA\xEE\xEB\xE8\\2024.xlsx\r\n";

TEST_F(WindowSettingsTest, Windows1251PathLoadsAsItsTextAndSurvivesASave) {
    disk.files[kIni] = kCp1251File;
    EXPECT_EQ(load(), std::nullopt);
    EXPECT_EQ(controls.text(Control::Edit_filepath), "C:\\Протоколи\\2024.xlsx");
    EXPECT_TRUE(save());
    const std::string& file = disk.files.at(kIni);
    EXPECT_TRUE(file.starts_with(kCp1251File + "[Mbus]\r\n")) << file;
    controls.setText(Control::Edit_filepath, "");
    load();
    EXPECT_EQ(controls.text(Control::Edit_filepath), "C:\\Протоколи\\2024.xlsx");
}

TEST_F(WindowSettingsTest, PathThatWindows1251CannotHoldFailsTheSave) {
    disk.files[kIni] = kCp1251File;
    load();
    EXPECT_TRUE(save());
    const std::string saved = disk.files.at(kIni);
    controls.setText(Control::Edit_filepath, "C:\\Протоколи\\检查.xlsx");
    EXPECT_FALSE(save());
    EXPECT_EQ(
        log.lines(),
        std::vector<std::string>{
            "Can not save settings in INI file - Cannot write \"Path\" to settings file "
            "\"/opt/bench/heatbench.ini\": the file is in Windows-1251, which has no character "
            "\"检\" (U+68C0)"});
    EXPECT_EQ(disk.files.at(kIni), saved);
}

TEST_F(WindowSettingsTest, SaveWritesNoReportKeys) {
    disk.files[kIni] = "[MSExcel]\r\nFirstID=A1\r\nStart=0\r\n";
    load();
    EXPECT_TRUE(save());
    const std::string& file = disk.files.at(kIni);
    EXPECT_TRUE(
        file.starts_with("[MSExcel]\r\nFirstID=A1\r\nStart=0\r\nPath=/opt/bench/\r\n[Mbus]\r\n"))
        << file;
}

TEST_F(WindowSettingsTest, ReadOnlyFileLogsOneLineAndStaysAsItWas) {
    disk.files[kIni] = kWindowsFile;
    disk.readOnly.insert(kIni);
    load();
    controls.setText(Control::Combo_com1, "COM9");
    EXPECT_FALSE(save());
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"Can not save settings in INI file - Cannot write file "
                                       "\"/opt/bench/heatbench.ini\": Permission denied"});
    EXPECT_EQ(disk.files.at(kIni), kWindowsFile);
    EXPECT_EQ(disk.files.size(), 1u);
}

TEST_F(WindowSettingsTest, SaveStopsAtTheFailingKey) {
    // Room for the file up to Parity while the file up to Speed still stands, not for the
    // file up to UseMbus beside the one up to Parity.
    disk.spaceLeft = std::string("[Mbus]\nPort=COM1\nSpeed=2400\n").size() +
                     std::string("[Mbus]\nPort=COM1\nSpeed=2400\nParity=Even\n").size();
    load();
    EXPECT_FALSE(save());
    EXPECT_EQ(disk.files.at(kIni), "[Mbus]\nPort=COM1\nSpeed=2400\nParity=Even\n");
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"Can not save settings in INI file - Cannot write file "
                                       "\"/opt/bench/heatbench.ini\": No space left on device"});
}

TEST_F(WindowSettingsTest, FailingRenameLeavesTheOldFileWhole) {
    disk.files[kIni] = kWindowsFile;
    load();
    controls.setText(Control::Combo_com1, "COM9");
    disk.renameFails = true;
    EXPECT_FALSE(save());
    EXPECT_EQ(disk.files.at(kIni), kWindowsFile);
    EXPECT_EQ(disk.files.size(), 1u) << "a temporary file was left";
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0],
              "Can not save settings in INI file - Cannot replace file "
              "\"/opt/bench/heatbench.ini\": Input/output error");
}

TEST_F(WindowSettingsTest, UnreadableFileSetsTheFallbacksAndKeepsTheRest) {
    for (int i = 0; i < static_cast<int>(Control::Count_); ++i)
        controls.setText(static_cast<Control>(i), "design");
    controls.setChecked(Control::Check_modbus, true);
    disk.files[kIni] = kWindowsFile;
    disk.unreadable.insert(kIni);
    EXPECT_EQ(load(), "Cannot open file \"/opt/bench/heatbench.ini\": Permission denied");
    const std::vector<std::pair<Control, std::string>> fallbacks{
        {Control::Combo_com1, "COM1"},       {Control::Combo_speed1, "2400"},
        {Control::Combo_parity1, "Even"},    {Control::Combo_com2, "COM2"},
        {Control::Combo_speed2, "19200"},    {Control::Combo_parity2, "None"},
        {Control::Edit_mbusAddress, "1"},    {Control::Edit_frequency, "50"},
        {Control::Edit_duration, "600"},     {Control::Edit_timeout, "design"},
        {Control::Edit_modbusReg, "design"}, {Control::Edit_modbusCount, "design"},
        {Control::Edit_filepath, "design"}};
    for (const auto& [control, text] : fallbacks)
        EXPECT_EQ(controls.text(control), text) << controlName(control);
    EXPECT_TRUE(controls.checked(Control::Check_mbus));
    EXPECT_FALSE(controls.checked(Control::Check_modbus));
    EXPECT_TRUE(controls.enabled(Control::Edit_mbusAddress));
}

TEST_F(WindowSettingsTest, LoadFailingPartWayKeepsTheKeysReadBeforeIt) {
    disk.files[kIni] = "[Mbus]\nPort=COM4\nTimeout=800\n[Modbus]\nUseModbus=1\nNoReg=1\n";
    controls.setText(Control::Edit_modbusReg, "design");
    bool failed = false;  // the handler fails once, then the fallbacks go through it
    controls.onToggled(Control::Check_modbus, [&failed] {
        if (!std::exchange(failed, true)) throw BenchError("handler failed");
    });
    EXPECT_EQ(load(), "handler failed");
    EXPECT_EQ(controls.text(Control::Edit_timeout), "800");       // read before the failure
    EXPECT_EQ(controls.text(Control::Combo_com1), "COM1");        // read, then the fallback
    EXPECT_EQ(controls.text(Control::Edit_modbusReg), "design");  // never read
}

struct PathCase {
    const char* name;
    const char* executable;
    const char* ini;
};

class SettingsFilePath : public testing::TestWithParam<PathCase> {};

TEST_P(SettingsFilePath, BesideTheExecutable) {
    EXPECT_EQ(settingsFilePath(GetParam().executable), GetParam().ini);
}

INSTANTIATE_TEST_SUITE_P(
    WindowSettings, SettingsFilePath,
    testing::ValuesIn(std::vector<PathCase>{
        {"NoExtensionGetsIniAppended", "/opt/bench/heatbench", "/opt/bench/heatbench.ini"},
        {"ExtensionReplaced", "/opt/bench/heatbench.exe", "/opt/bench/heatbench.ini"},
        {"OnlyTheLastExtension", "/opt/bench/heat.bench.bin", "/opt/bench/heat.bench.ini"},
        {"DotInTheFolderOnly", "/opt/be.nch/heatbench", "/opt/be.nch/heatbench.ini"},
    }),
    [](const auto& row) { return std::string(row.param.name); });

TEST(WindowSettings, RunningExecutableIsThisTestProgram) {
    const std::filesystem::path self = runningExecutablePath();
    EXPECT_TRUE(self.is_absolute());
    EXPECT_EQ(self.filename(), "test_window_settings");
    EXPECT_EQ(settingsFilePath(self), self.parent_path() / "test_window_settings.ini");
}

TEST(WindowSettings, ProgramReplacedWhileRunningKeepsItsSettingsFile) {
    const test::TempFolder temp("heatbench-exe");
    const std::filesystem::path& folder = temp.path();
    EXPECT_EQ(withoutDeletedMark(folder / "heatbench (deleted)"), folder / "heatbench");
    EXPECT_EQ(withoutDeletedMark(folder / "heatbench"), folder / "heatbench");
    { std::ofstream(folder / "odd (deleted)") << ""; }
    EXPECT_EQ(withoutDeletedMark(folder / "odd (deleted)"), folder / "odd (deleted)");
}

TEST(WindowSettings, RoundTripOnDiskLeavesTheCurrentDirectory) {
    const test::TempFolder temp("heatbench-window");
    const std::filesystem::path& folder = temp.path();
    const std::filesystem::path ini = settingsFilePath(folder / "heatbench");
    const std::filesystem::path here = std::filesystem::current_path();

    MapControls first;
    MemoryLog log;
    EXPECT_EQ(LoadWindowSettings(ini, first, folder), std::nullopt);
    first.setText(Control::Edit_frequency, "75");
    first.setChecked(Control::CheckBox1, true);
    EXPECT_TRUE(SaveWindowSettings(ini, first, log));
    MapControls second;
    EXPECT_EQ(LoadWindowSettings(ini, second, "/elsewhere"), std::nullopt);
    EXPECT_EQ(std::filesystem::current_path(), here);

    EXPECT_EQ(second.text(Control::Edit_frequency), "75");
    EXPECT_TRUE(second.checked(Control::CheckBox1));
    EXPECT_EQ(second.text(Control::Edit_filepath), (folder / "").string());
    EXPECT_TRUE(log.lines().empty());
}

// ---- on the system's disk

// Root passes every permission check of the kernel; a settings file without write
// permission is refused all the same, as the Windows program's users expect.
TEST(WindowSettingsOnDisk, AReadOnlyFileIsRefusedEvenForRootAndStaysAsItWas) {
    test::TempFolder folder("heatbench-settings");
    const std::filesystem::path ini = folder.path() / "heatbench.ini";
    std::ofstream(ini, std::ios::binary) << kWindowsFile;
    ASSERT_EQ(::chmod(ini.c_str(), 0444), 0);
    MapControls controls;
    MemoryLog log;
    EXPECT_EQ(LoadWindowSettings(ini, controls, folder.path()), std::nullopt);
    controls.setText(Control::Combo_com1, "COM9");
    EXPECT_FALSE(SaveWindowSettings(ini, controls, log));
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"Can not save settings in INI file - Cannot write file \"" +
                                       ini.string() + "\": Permission denied"});
    std::ifstream in(ini, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), kWindowsFile);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
}

}  // namespace
}  // namespace heatbench
