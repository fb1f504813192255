#include "report/report.h"

#include <exception>
#include <limits>
#include <memory>
#include <optional>

#include "base/bench_error.h"
#include "platform/regional_format.h"
#include "table/meter_table.h"

namespace heatbench {
namespace {

constexpr std::int64_t kDefaultDistance = 3;
constexpr int kMaxReportedMeters = 8;

// The distance as an integer of the platform's 32 bits; anything else counts as 3.
std::int64_t distanceOf(const std::string& text) {
    const std::optional<std::int64_t> value = RegionalFormat::system().parseInteger(text);
    if (!value || *value < std::numeric_limits<std::int32_t>::min() ||
        *value > std::numeric_limits<std::int32_t>::max())
        return kDefaultDistance;
    return *value;
}

// The automation system of the thread, released however the report ends.
class AutomationThread {
  public:
    explicit AutomationThread(SpreadsheetAutomation& automation) : automation_(automation) {
        automation_.Initialize();
    }
    AutomationThread(const AutomationThread&) = delete;
    AutomationThread& operator=(const AutomationThread&) = delete;
    ~AutomationThread() { automation_.Uninitialize(); }

  private:
    SpreadsheetAutomation& automation_;
};

}  // namespace

int ConvertColToNumber(char letter) {
    if (letter >= 'A' && letter <= 'S') return letter - 'A' + 1;
    return 0;
}

ReportCell parseReportCell(const std::string& name) {
    if (name.size() < 2)
        throw BenchError("The cell name \"" + name + "\" has fewer than two characters.");
    ReportCell cell;
    cell.column = ConvertColToNumber(name[0]);
    cell.row = name[1] >= '0' && name[1] <= '9' ? name[1] - '0' : 4;
    return cell;
}

int checkNumber(const ReportInputs& inputs) {
    int check = 1;
    if (inputs.passChecked(2)) check = 2;
    if (inputs.passChecked(3)) check = 3;
    return check;
}

ExcelReport::ExcelReport(const MeterTable& table, const MeterPanels& panels,
                         const ReportInputs& inputs, const ReportSettingsForm& settings,
                         SpreadsheetAutomation& automation, const BenchContext& context)
    : table_(table),
      panels_(panels),
      inputs_(inputs),
      settings_(settings),
      dialogs_(context.dialogs),
      automation_(automation) {}

void ExcelReport::Butt_excellClick() {
    const int measurementno = checkNumber(inputs_);
    const int maxmeters =
        table_.rowCount() >= kMaxReportedMeters + 1 ? kMaxReportedMeters : table_.rowCount() - 1;
    FillExcellFile(inputs_.workbookPath(), maxmeters, measurementno);
}

void ExcelReport::FillExcellFile(const std::string& filename, int meterno, int measurementno) {
    AutomationThread thread(automation_);
    std::unique_ptr<SpreadsheetApplication> excel;
    try {
        excel = automation_.CreateObject(kExcelProgId);
    } catch (const std::exception&) {
        dialogs_.message(kExcelNotInstalled);
        return;
    }
    // Read once: the operator may not change it between the write and the clean-up.
    const bool startExcell = settings_.Check_startExcell;
    std::exception_ptr failure;
    try {
        excel->Visible(startExcell);
        SpreadsheetWorkbook& workbook = excel->Workbooks().Open(filename);
        SpreadsheetWorksheet& sheet = workbook.Worksheets(settings_.UD_activeSheet);
        const std::int64_t distance = distanceOf(settings_.Edit_next_meter);
        for (int m = 1; m <= meterno; ++m)
            writeMeter(sheet.Cells(), m, measurementno, distance);
        if (!startExcell) {
            workbook.SaveAs(filename);
            workbook.Close(false);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Clean-up. After a failure its own errors would only hide the first one.
    try {
        excel->DisplayAlerts(false);
        if (!startExcell) excel->Quit();
        excel->Release();
    } catch (...) {
        if (!failure) failure = std::current_exception();
    }
    if (failure) std::rethrow_exception(failure);
}

void ExcelReport::writeMeter(SpreadsheetCells& cells, int m, int measurementno, std::int64_t d) {
    const ReportCell serial = parseReportCell(settings_.Edit_cell1);
    const ReportCell type = parseReportCell(settings_.Edit_cell2);
    const ReportCell values = parseReportCell(settings_.Edit_cell3);
    const std::int64_t block = (m - 1) * d;

    cells.Item(serial.row + block, serial.column, table_.text(Col::kSerial, m));
    const std::string& code = table_.text(Col::kType, m);
    const std::int64_t R = type.row + block;
    cells.Item(R + 2, type.column, code);
    if (code == settings_.Edit_type1) {
        cells.Item(R, type.column, settings_.Edit_type1Text);
        cells.Item(R, type.column + 1, settings_.Edit_type1Text2);
    }
    if (code == settings_.Edit_type2) {
        cells.Item(R, type.column, "1.5m3/h");
        cells.Item(R + 4, type.column, "50");
    }
    const std::int64_t V = values.row + block + (measurementno - 1);
    const std::int64_t c3 = values.column;
    cells.Item(V, c3, table_.text(Col::kThirdDeltaT, m));
    cells.Item(V, c3 - 2, panels_.ReturnForwardTempValue(m));
    cells.Item(V, c3 - 1, panels_.ReturnReturnTempValue(m));
    cells.Item(V, c3 + 3, table_.text(Col::kThirdValue, m));
    cells.Item(V, c3 + 2, table_.text(Col::kSecondValue, m));
    cells.Item(V, c3 + 1, table_.text(Col::kPulseDifference, m));
}

}  // namespace heatbench
