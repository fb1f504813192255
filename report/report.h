#pragma once
// "Send to Excell" and the table popup's "To Excell": one check of every meter on the bench
// into the cells of the operator's workbook, through the spreadsheet application.
//
// The window composes it as:
//   SpawnLauncher launcher;
//   ReviewCopyViewer viewer(inputs, dialogs, launcher);      // shows "Start Excell" results
//   XlsxAutomation automation(&viewer);
//   ExcelReport report(table, panels, inputs, form, automation, context);
// and runs Butt_excellClick / Getaddress2Click at its event boundary: a failure is thrown
// after the clean-up, for the default error box.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/bench_context.h"
#include "platform/spreadsheet_automation.h"
#include "report/report_inputs.h"
#include "report/report_settings.h"
#include "table/meter_panels.h"
#include "table/meter_table.h"

namespace heatbench {

inline constexpr std::string_view kExcelNotInstalled = "Excel is not installed on this system.";

// "A" -> 1, "B" -> 2, ... "S" -> 19; anything else, lower case included, -> 0.
int ConvertColToNumber(char letter);

// A cell name read from its first two characters: the column letter and one row digit
// (not a digit: row 4). BenchError for a name of fewer than two characters.
struct ReportCell {
    std::int64_t row = 0;
    std::int64_t column = 0;
};
ReportCell parseReportCell(const std::string& name);

// The check chosen with "FIRST ", "SECOND", "THIRD": 1, 2 or 3.
int checkNumber(const ReportInputs& inputs);

class ExcelReport {
  public:
    ExcelReport(const MeterTable& table, const MeterPanels& panels, const ReportInputs& inputs,
                const ReportSettingsForm& settings, SpreadsheetAutomation& automation,
                const BenchContext& context);

    void Butt_excellClick();
    void Getaddress2Click() { Butt_excellClick(); }
    // Meters 1 to `meterno`, check `measurementno`, into the workbook at `filename`. "Start
    // Excell" checked: the workbook is left open in a visible application and not saved;
    // unchecked: saved over itself.
    void FillExcellFile(const std::string& filename, int meterno, int measurementno);

  private:
    void writeMeter(SpreadsheetCells& cells, int m, int measurementno, std::int64_t distance);

    const MeterTable& table_;
    const MeterPanels& panels_;
    const ReportInputs& inputs_;
    const ReportSettingsForm& settings_;
    Dialogs& dialogs_;
    SpreadsheetAutomation& automation_;
};

}  // namespace heatbench
