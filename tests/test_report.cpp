// "Send to Excell": the calls the report makes, and the report into real template
// workbooks read back here, by openpyxl and, where it is installed, by LibreOffice.

#include "report/report.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "assembly/controls_settings.h"
#include "case_names.h"
#include "fixtures/workbooks/template_workbook.h"
#include "platform/event_boundary.h"
#include "platform/file_layer.h"
#include "platform/virtual_clock.h"
#include "platform/xlsx_automation.h"
#include "report/review_copy.h"
#include "testing/map_controls.h"
#include "testing/scripted_dialogs.h"

extern char** environ;

namespace heatbench {
namespace {

using heatbench::PrintTo;
namespace fs = std::filesystem;
using fixtures::cellIn;
using fixtures::readFile;
using fixtures::TempFolder;
using fixtures::writeFile;

// ---- cell names ----------------------------------------------------------------------

struct ColumnCase {
    const char* name;
    char letter;
    int column;
};
class ConvertColToNumberTest : public ::testing::TestWithParam<ColumnCase> {};
TEST_P(ConvertColToNumberTest, GivesTheColumn) {
    EXPECT_EQ(ConvertColToNumber(GetParam().letter), GetParam().column);
}
INSTANTIATE_TEST_SUITE_P(Letters, ConvertColToNumberTest,
                         ::testing::Values(ColumnCase{"A", 'A', 1}, ColumnCase{"L", 'L', 12},
                                           ColumnCase{"S", 'S', 19}, ColumnCase{"T", 'T', 0},
                                           ColumnCase{"LowerCase", 'b', 0},
                                           ColumnCase{"Digit", '1', 0},
                                           ColumnCase{"Blank", ' ', 0}),
                         [](const auto& row) { return std::string(row.param.name); });

struct CellNameCase {
    const char* name;
    const char* text;
    std::int64_t row, column;
};
class CellNameTest : public ::testing::TestWithParam<CellNameCase> {};
TEST_P(CellNameTest, ReadsTheFirstTwoCharacters) {
    const ReportCell cell = parseReportCell(GetParam().text);
    EXPECT_EQ(cell.row, GetParam().row);
    EXPECT_EQ(cell.column, GetParam().column);
}
INSTANTIATE_TEST_SUITE_P(Names, CellNameTest,
                         ::testing::Values(CellNameCase{"B4", "B4", 4, 2},
                                           CellNameCase{"L7", "L7", 7, 12},
                                           CellNameCase{"RowTwelveIsRowOne", "B12", 1, 2},
                                           CellNameCase{"NotADigitIsRowFour", "Bx", 4, 2},
                                           CellNameCase{"RowZero", "B0", 0, 2},
                                           CellNameCase{"LowerCaseColumn", "b4", 4, 0}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(CellName, OfOneCharacterIsAnError) {
    EXPECT_THROW(parseReportCell("B"), BenchError);
    EXPECT_THROW(parseReportCell(""), BenchError);
}

// ---- the bench ------------------------------------------------------------------------

// Two meters after a run: meter 1 of type 1, meter 2 of type 2.
struct Bench {
    Bench() {
        table.setRowCount(3);
        fillMeter(1, "00123456", "14", "100.5", "101.25", "12.5", "1234");
        fillMeter(2, "76543210", "45", "200", "201.5", "9.75", "987");
        panels.SetMeterLabels(1, {"00123456", "101.25", "45.30", "30.10", "12.5", "0.5"});
        panels.SetMeterLabels(2, {"76543210", "201.5", "50.00", "35.00", "9.75", "0.6"});
        controls.setChecked(Control::SecondPass, true);
        settings.Edit_cell1 = "B4";
        settings.Edit_cell2 = "C5";
        settings.Edit_cell3 = "L7";
        settings.Edit_next_meter = "9";
        settings.UD_activeSheet = 2;
        settings.Edit_type1 = "14";
        settings.Edit_type2 = "45";
        settings.Edit_type1Text = "2.5m3/h";
        settings.Edit_type1Text2 = "60";
        settings.Check_startExcell = false;
    }
    void fillMeter(int row, const char* serial, const char* type, const char* second,
                   const char* third, const char* thirdDeltaT, const char* pulses) {
        table.setText(0, row, serial);
        table.setText(2, row, type);
        table.setText(6, row, second);
        table.setText(9, row, third);
        table.setText(11, row, thirdDeltaT);
        table.setText(12, row, pulses);
    }
    // The report as the window runs it: an error goes to the default error box.
    void send(SpreadsheetAutomation& automation) {
        VirtualClock clock;
        MemoryLog log;
        const BenchContext context{clock, log, dialogs, {}, RegionalFormat::system()};
        ExcelReport report(table, panels, inputs, settings, automation, context);
        runAtEventBoundary([&] { report.Butt_excellClick(); },
                           [&](const std::string& text) { dialogs.error(text); });
    }

    MeterTable table;
    MeterPanels panels;
    MapControls controls;
    ControlsSettings inputs{controls};
    ReportSettingsForm settings;
    ScriptedDialogs dialogs;
};

// ---- the calls --------------------------------------------------------------------------

// Records every call by member name; one member can be told to fail.
class RecordingAutomation : public SpreadsheetAutomation,
                            SpreadsheetApplication,
                            SpreadsheetWorkbooks,
                            SpreadsheetWorkbook,
                            SpreadsheetWorksheet,
                            SpreadsheetCells {
  public:
    std::vector<std::string> calls;
    std::string failing;  // member name

    void Initialize() override { record("Initialize"); }
    void Uninitialize() noexcept override { calls.emplace_back("Uninitialize"); }
    std::unique_ptr<SpreadsheetApplication> CreateObject(std::string_view progId) override {
        record("CreateObject " + std::string(progId));
        struct Handle : SpreadsheetApplication {
            explicit Handle(RecordingAutomation& a) : a_(a) {}
            void Visible(bool v) override { a_.Visible(v); }
            SpreadsheetWorkbooks& Workbooks() override { return a_.Workbooks(); }
            void DisplayAlerts(bool d) override { a_.DisplayAlerts(d); }
            void Quit() override { a_.Quit(); }
            void Release() override { a_.Release(); }
            RecordingAutomation& a_;
        };
        return std::make_unique<Handle>(*this);
    }
    void Visible(bool v) override { record(std::string("Visible ") + (v ? "true" : "false")); }
    SpreadsheetWorkbooks& Workbooks() override { return record("Workbooks"), *this; }
    void DisplayAlerts(bool d) override {
        record(std::string("DisplayAlerts ") + (d ? "true" : "false"));
    }
    void Quit() override { record("Quit"); }
    void Release() override { record("Release"); }
    SpreadsheetWorkbook& Open(const std::string& path) override {
        return record("Open " + path), *this;
    }
    SpreadsheetWorksheet& Worksheets(int index) override {
        return record("Worksheets " + std::to_string(index)), *this;
    }
    void SaveAs(const std::string& path) override { record("SaveAs " + path); }
    void Close(bool save) override { record(std::string("Close ") + (save ? "true" : "false")); }
    SpreadsheetCells& Cells() override { return record("Cells"), *this; }
    void Item(std::int64_t row, std::int64_t column, std::string_view value) override {
        record("Item " + xlsxCellName(row, column) + "=" + std::string(value));
    }

    // The Item calls alone.
    std::vector<std::string> items() const {
        std::vector<std::string> out;
        for (const std::string& c : calls)
            if (c.starts_with("Item ")) out.push_back(c.substr(5));
        return out;
    }

  private:
    void record(const std::string& call) {
        calls.push_back(call);
        if (!failing.empty() && call.starts_with(failing))
            throw AutomationError(failing + " failed");
    }
};

TEST(ReportCalls, WriteTheBlocksOfTheExampleInOrder) {
    Bench bench;
    bench.controls.setText(Control::Edit_filepath, "/data/Protocol.xlsx");
    RecordingAutomation excel;
    bench.send(excel);
    const std::vector<std::string> meter1 = {"B4=00123456", "C7=14",     "C5=2.5m3/h", "D5=60",
                                             "L8=12.5",     "J8= 45.30", "K8= 30.10",  "O8=101.25",
                                             "N8=100.5",    "M8=1234"};
    const std::vector<std::string> meter2 = {
        "B13=76543210", "C16=45",     "C14=1.5m3/h", "C18=50",  "L17=9.75",
        "J17= 50.00",   "K17= 35.00", "O17=201.5",   "N17=200", "M17=987"};
    std::vector<std::string> expected = meter1;
    expected.insert(expected.end(), meter2.begin(), meter2.end());
    EXPECT_EQ(excel.items(), expected);
    EXPECT_EQ(excel.calls.front(), "Initialize");
    EXPECT_EQ(excel.calls[1], "CreateObject Excel.Application");
    EXPECT_EQ(excel.calls[2], "Visible false");
    EXPECT_EQ(excel.calls[3], "Workbooks");
    EXPECT_EQ(excel.calls[4], "Open /data/Protocol.xlsx");
    EXPECT_EQ(excel.calls[5], "Worksheets 2");
    EXPECT_EQ(std::vector<std::string>(excel.calls.end() - 6, excel.calls.end()),
              (std::vector<std::string>{"SaveAs /data/Protocol.xlsx", "Close false",
                                        "DisplayAlerts false", "Quit", "Release", "Uninitialize"}));
    EXPECT_TRUE(bench.dialogs.errors.empty());
}

TEST(ReportCalls, BothTypeCodesLeaveTheSecondTypeText) {
    Bench bench;
    bench.settings.Edit_type2 = "14";
    bench.table.setRowCount(2);
    RecordingAutomation excel;
    bench.send(excel);
    const std::vector<std::string> items = excel.items();
    ASSERT_GE(items.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(items.begin() + 2, items.begin() + 6),
              (std::vector<std::string>{"C5=2.5m3/h", "D5=60", "C5=1.5m3/h", "C9=50"}));
}

TEST(ReportCalls, ReportsTheFirstEightOfTenMetersWithDistanceThreeForANonNumber) {
    Bench bench;
    bench.table.setRowCount(11);
    bench.settings.Edit_next_meter = "nine";
    bench.settings.Edit_cell3 = "L12";  // row 1, for check 2 row 2
    RecordingAutomation excel;
    bench.send(excel);
    std::vector<std::string> serials, values;
    for (const std::string& item : excel.items()) {
        if (item.starts_with("B")) serials.push_back(item.substr(0, item.find('=')));
        if (item.starts_with("L")) values.push_back(item.substr(0, item.find('=')));
    }
    EXPECT_EQ(serials,
              (std::vector<std::string>{"B4", "B7", "B10", "B13", "B16", "B19", "B22", "B25"}));
    EXPECT_EQ(values.front(), "L2");
}

TEST(ReportCalls, WithoutExcelOnlyTheMessage) {
    Bench bench;
    RecordingAutomation excel;
    excel.failing = "CreateObject";
    bench.send(excel);
    EXPECT_EQ(bench.dialogs.messages, std::vector<std::string>{std::string(kExcelNotInstalled)});
    EXPECT_TRUE(bench.dialogs.errors.empty());
    EXPECT_EQ(excel.calls, (std::vector<std::string>{"Initialize", "CreateObject Excel.Application",
                                                     "Uninitialize"}));
}

struct CleanupCase {
    const char* name;
    bool startExcell;
    const char* failing;
    std::vector<std::string> tail;  // the calls from the failing one on
};
class CleanupTest : public ::testing::TestWithParam<CleanupCase> {};

TEST_P(CleanupTest, EndsTheReportAndShowsTheError) {
    Bench bench;
    bench.settings.Check_startExcell = GetParam().startExcell;
    bench.controls.setText(Control::Edit_filepath, "/data/p.xlsx");
    RecordingAutomation excel;
    excel.failing = GetParam().failing;
    bench.send(excel);
    EXPECT_EQ(bench.dialogs.errors,
              std::vector<std::string>{std::string(GetParam().failing) + " failed"});
    const auto from =
        std::find_if(excel.calls.begin(), excel.calls.end(),
                     [&](const std::string& c) { return c.starts_with(GetParam().failing); });
    EXPECT_EQ(std::vector<std::string>(from, excel.calls.end()), GetParam().tail);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, CleanupTest,
    ::testing::Values(
        CleanupCase{"SheetHidden",
                    false,
                    "Worksheets",
                    {"Worksheets 2", "DisplayAlerts false", "Quit", "Release", "Uninitialize"}},
        CleanupCase{"SheetVisible",
                    true,
                    "Worksheets",
                    {"Worksheets 2", "DisplayAlerts false", "Release", "Uninitialize"}},
        CleanupCase{"ValueCell",
                    false,
                    "Item J8",
                    {"Item J8= 45.30", "DisplayAlerts false", "Quit", "Release", "Uninitialize"}},
        CleanupCase{
            "Save",
            false,
            "SaveAs",
            {"SaveAs /data/p.xlsx", "DisplayAlerts false", "Quit", "Release", "Uninitialize"}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(ReportCalls, AShortCellNameWritesNothing) {
    Bench bench;
    bench.settings.Edit_cell2 = "C";
    RecordingAutomation excel;
    bench.send(excel);
    EXPECT_TRUE(excel.items().empty());
    EXPECT_EQ(bench.dialogs.errors,
              std::vector<std::string>{"The cell name \"C\" has fewer than two characters."});
}

// ---- into real workbooks -------------------------------------------------------------------

struct ChildResult {
    int status = -1;
    std::string output;
};

// Runs a program with its arguments, no shell; stdout and stderr together.
ChildResult runChild(const std::vector<std::string>& argv) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int error = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    ChildResult result;
    if (error != 0) {
        ::close(pipeFds[0]);
        result.output = "cannot start " + argv[0];
        return result;
    }
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        result.output.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

bool onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "";
    while (!rest.empty()) {
        const auto cut = rest.find(':');
        const fs::path candidate = fs::path(std::string(rest.substr(0, cut))) / program;
        if (::access(candidate.c_str(), X_OK) == 0) return true;
        rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    }
    return false;
}

// Debian's openpyxl belongs to Debian's interpreter, whatever else is first on PATH.
std::string python3() {
    return ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

class ReportWorkbookTest : public ::testing::Test {
  protected:
    void SetUp() override {
        original = fixtures::zipParts(fixtures::templateParts());
        writeFile(book, original);
        bench.controls.setText(Control::Edit_filepath, book.string());
    }
    fixtures::Parts savedParts() { return fixtures::unzipParts(readFile(book)); }

    TempFolder folder;
    fs::path book = folder.path() / "Protocol.xlsx";
    std::string original;
    Bench bench;
    RegionalFormat c{"C"};
};

TEST_F(ReportWorkbookTest, FillsTheExampleCellsAndSavesOverTheWorkbook) {
    XlsxAutomation excel(nullptr, SystemWorkbookFiles::instance(), c);
    bench.send(excel);
    ASSERT_TRUE(bench.dialogs.errors.empty()) << bench.dialogs.errors.front();

    const fixtures::Parts before = fixtures::templateParts();
    const fixtures::Parts after = savedParts();
    for (const char* untouched :
         {"xl/styles.xml", "xl/sharedStrings.xml", "xl/chartsheets/sheet1.xml",
          "xl/charts/chart1.xml", "xl/drawings/drawing1.xml", "docProps/core.xml",
          "[Content_Types].xml", "xl/_rels/workbook.xml.rels", "_rels/.rels"})
        EXPECT_EQ(after.at(untouched), before.at(untouched)) << untouched;
    const std::string sheet = after.at("xl/worksheets/sheet2.xml");
    struct Expect {
        const char* ref;
        const char* value;  // a number's text, or the string
        bool number;
    };
    for (const Expect& e :
         {Expect{"B4", "00123456", false}, Expect{"C7", "14", true}, Expect{"C5", "2.5m3/h", false},
          Expect{"D5", "60", true}, Expect{"J8", "45.3", true}, Expect{"K8", "30.1", true},
          Expect{"L8", "12.5", true}, Expect{"M8", "1234", true}, Expect{"N8", "100.5", true},
          Expect{"O8", "101.25", true}, Expect{"B13", "76543210", true}, Expect{"C16", "45", true},
          Expect{"C14", "1.5m3/h", false}, Expect{"C18", "50", true}, Expect{"J17", "50", true},
          Expect{"O17", "201.5", true}}) {
        const fixtures::CellXml cell = cellIn(sheet, e.ref);
        EXPECT_EQ(e.number ? cell.value : cell.inlineText, e.value) << e.ref;
        EXPECT_EQ(cell.type, e.number ? "" : "inlineStr") << e.ref;
    }
    EXPECT_EQ(cellIn(sheet, "C7").formula, "");
    EXPECT_EQ(cellIn(sheet, "C7").style, "1");
    EXPECT_EQ(cellIn(sheet, "J8").style, "2");
    EXPECT_EQ(cellIn(sheet, "P8").formula, "SUM(J8:O8)");
    EXPECT_EQ(after.at("xl/calcChain.xml").find("\"C7\""), std::string::npos);

    // An independent reader.
    const std::string script = R"(
import sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
ws = wb.worksheets[1]
assert ws.title == 'Protocol', ws.title
got = [ws[r].value for r in ('B4', 'C7', 'C5', 'D5', 'J8', 'K8', 'L8', 'M8', 'N8', 'O8', 'B13', 'C14', 'C18', 'P8')]
want = ['00123456', 14, '2.5m3/h', 60, 45.3, 30.1, 12.5, 1234, 100.5, 101.25, 76543210, '1.5m3/h', 50, '=SUM(J8:O8)']
assert got == want, got
assert ws['B4'].font.b and ws['J8'].number_format == '0.00', (ws['B4'].font.b, ws['J8'].number_format)
assert [str(r) for r in ws.merged_cells.ranges] == ['B4:B5'], ws.merged_cells.ranges
assert ws.column_dimensions['A'].width == 24.5
assert wb.defined_names['Inlet'].attr_text == 'Protocol!$J$8'
assert wb.calculation.fullCalcOnLoad
print('openpyxl read it')
)";
    const ChildResult check = runChild({python3(), "-c", script, book.string()});
    EXPECT_EQ(check.status, 0) << check.output;
    EXPECT_NE(check.output.find("openpyxl read it"), std::string::npos) << check.output;
}

TEST_F(ReportWorkbookTest, LibreOfficeConvertsTheResult) {
    // scripts/install-deps.sh installs LibreOffice, so that this check always runs.
    ASSERT_TRUE(onPath("soffice")) << "LibreOffice (soffice) is not installed";
    XlsxAutomation excel(nullptr, SystemWorkbookFiles::instance(), c);
    bench.send(excel);
    ASSERT_TRUE(bench.dialogs.errors.empty()) << bench.dialogs.errors.front();
    const fs::path out = folder.path() / "converted";
    const ChildResult convert =
        runChild({"soffice", "-env:UserInstallation=file://" + (folder.path() / "profile").string(),
                  "--headless", "--convert-to",
                  "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,false,-1",
                  "--outdir", out.string(), book.string()});
    EXPECT_EQ(convert.status, 0) << convert.output;
    const std::string csv = readFile(out / "Protocol-Protocol.csv");
    EXPECT_NE(csv.find("45.3"), std::string::npos) << convert.output << csv;
}

struct FailureCase {
    const char* name;
    std::function<void(Bench&, const fs::path& book)> stage;
    std::string error;  // "%s": the workbook's path
};

class ReportFailureTest : public ReportWorkbookTest,
                          public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ReportFailureTest, ShowsTheErrorAndLeavesTheWorkbook) {
    GetParam().stage(bench, book);
    XlsxAutomation excel(nullptr, SystemWorkbookFiles::instance(), c);
    bench.send(excel);
    std::string expected = GetParam().error;
    if (const auto at = expected.find("%s"); at != std::string::npos)
        expected.replace(at, 2, bench.controls.text(Control::Edit_filepath));
    EXPECT_EQ(bench.dialogs.errors, std::vector<std::string>{expected});
    if (fs::exists(book)) {
        EXPECT_EQ(readFile(book), original);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Workbooks, ReportFailureTest,
    ::testing::Values(
        FailureCase{"MissingFile",
                    [](Bench& b, const fs::path& book) {
                        b.controls.setText(Control::Edit_filepath,
                                           (book.parent_path() / "none.xlsx").string());
                    },
                    "Cannot open file \"%s\": No such file or directory"},
        FailureCase{"NoSuchSheet", [](Bench& b, const fs::path&) { b.settings.UD_activeSheet = 3; },
                    "The workbook \"%s\" has no worksheet 3: it has 2 worksheets."},
        FailureCase{"SheetZero", [](Bench& b, const fs::path&) { b.settings.UD_activeSheet = 0; },
                    "The workbook \"%s\" has no worksheet 0: it has 2 worksheets."},
        FailureCase{"ShortCellName", [](Bench& b, const fs::path&) { b.settings.Edit_cell3 = "L"; },
                    "The cell name \"L\" has fewer than two characters."},
        FailureCase{"ValuesCellInColumnB",
                    [](Bench& b, const fs::path&) { b.settings.Edit_cell3 = "B7"; },
                    "Row 8, column 0 is outside the worksheet \"Protocol\" (rows 1 to 1048576, "
                    "columns 1 to 16384)."},
        FailureCase{"ReadOnly", [](Bench&, const fs::path& book) { ::chmod(book.c_str(), 0444); },
                    "The workbook \"%s\" is read-only; it was not changed."},
        FailureCase{
            "OpenInLibreOffice",
            [](Bench&, const fs::path& book) { writeFile(libreOfficeLockFile(book), "someone"); },
            "The workbook \"%s\" is open in another program (its lock file "
            "\".~lock.Protocol.xlsx#\" is beside "
            "it); close it there first. The workbook was not changed."}),
    [](const auto& row) { return std::string(row.param.name); });

// ---- "Start Excell" ----------------------------------------------------------------------

class FakeLauncher : public ProgramLauncher {
  public:
    std::vector<std::string> installed;
    std::vector<std::vector<std::string>> started;
    bool start(const std::vector<std::string>& argv) override {
        if (std::find(installed.begin(), installed.end(), argv.front()) == installed.end())
            return false;
        started.push_back(argv);
        return true;
    }
};

class StartExcellTest : public ReportWorkbookTest {
  protected:
    void SetUp() override {
        ReportWorkbookTest::SetUp();
        bench.settings.Check_startExcell = true;
    }
    void send() {
        ReviewCopyViewer viewer(bench.inputs, bench.dialogs, launcher, {"xdg-open"},
                                SystemWorkbookFiles::instance(), scratch.path());
        XlsxAutomation excel(&viewer, SystemWorkbookFiles::instance(), c);
        bench.send(excel);
    }
    static void expectFilled(const fs::path& copy) {
        const std::string sheet =
            fixtures::unzipParts(readFile(copy)).at("xl/worksheets/sheet2.xml");
        EXPECT_EQ(cellIn(sheet, "J8").value, "45.3");
        EXPECT_EQ(cellIn(sheet, "B4").inlineText, "00123456");
    }

    FakeLauncher launcher;
    TempFolder scratch;
};

TEST_F(StartExcellTest, OpensAnUntitledCopyInLibreOffice) {
    launcher.installed = {"soffice", "xdg-open"};
    send();
    ASSERT_TRUE(bench.dialogs.errors.empty()) << bench.dialogs.errors.front();
    ASSERT_EQ(launcher.started.size(), 1u);
    const std::vector<std::string>& argv = launcher.started.front();
    ASSERT_EQ(argv.size(), 3u);
    EXPECT_EQ(argv[0], "soffice");
    EXPECT_EQ(argv[1], "-n");
    EXPECT_EQ(fs::path(argv[2]).filename(), "Protocol - unsaved review copy of check 2.xlsx");
    EXPECT_EQ(fs::path(argv[2]).parent_path().parent_path(), scratch.path());
    expectFilled(argv[2]);
    EXPECT_EQ(readFile(book), original);
    EXPECT_EQ(folder.names(), std::vector<std::string>{"Protocol.xlsx"});
    EXPECT_TRUE(bench.dialogs.messages.empty());
}

TEST_F(StartExcellTest, OtherwiseOpensANamedCopyBesideTheWorkbook) {
    launcher.installed = {"xdg-open"};
    writeFile(folder.path() / "Protocol - unsaved review copy of check 2.xlsx",
              "the operator's edits");
    send();
    ASSERT_TRUE(bench.dialogs.errors.empty()) << bench.dialogs.errors.front();
    const fs::path copy = folder.path() / "Protocol - unsaved review copy of check 2 (2).xlsx";
    ASSERT_EQ(launcher.started,
              (std::vector<std::vector<std::string>>{{"xdg-open", copy.string()}}));
    expectFilled(copy);
    EXPECT_EQ(readFile(folder.path() / "Protocol - unsaved review copy of check 2.xlsx"),
              "the operator's edits");
    EXPECT_EQ(readFile(book), original);
    EXPECT_EQ(bench.dialogs.messages,
              std::vector<std::string>{
                  "The filled workbook is shown as \"Protocol - unsaved review copy of check 2 "
                  "(2).xlsx\", a copy beside the workbook that is not saved into it. The "
                  "workbook \"" +
                  book.string() + "\" itself is unchanged."});
    EXPECT_TRUE(scratch.names().empty());
}

TEST_F(StartExcellTest, SaysSoWhenNothingCanShowIt) {
    send();
    EXPECT_EQ(bench.dialogs.errors,
              std::vector<std::string>{
                  "Nothing on this system can show the filled workbook: neither LibreOffice "
                  "(soffice) nor \"xdg-open\" was found. The workbook \"" +
                  book.string() + "\" is unchanged."});
    EXPECT_EQ(readFile(book), original);
    EXPECT_EQ(folder.names(), std::vector<std::string>{"Protocol.xlsx"});
    EXPECT_TRUE(scratch.names().empty());
}

}  // namespace
}  // namespace heatbench
