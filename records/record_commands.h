#pragma once
// "Save local only" and "Зареди стар тест": the meter table to the test record file and one
// meter's earlier tests back into the table.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/bench_context.h"
#include "records/record_file.h"
#include "records/record_settings.h"
#include "table/meter_panels.h"
#include "table/meter_table.h"

namespace heatbench {

inline constexpr std::string_view kRecordFileMissing =
    "File msrs.dat does not exists in directory \\Data\\!";
inline constexpr std::string_view kSaveFailed = "Exception saving file - ";

class RecordCommands {
  public:
    RecordCommands(RecordFile& file, MeterTable& table, MeterPanels& panels,
                   const RecordSettings& settings, const BenchContext& context);

    // Appends one record per meter row with the check number of the pass buttons, each
    // column into its own field. Logs nothing on success but a text cut to fit its field
    // (the date and time excepted, which the layout always holds to six characters), and
    // returns true once every row is on the disk. On failure the log says why; the rows
    // before the failing one stay saved.
    bool Button_saveDBClick();

    // Puts every record of the serial in Edit_oldTest into the table, one row each in file
    // order, followed by an empty row, and the last one's temperatures into panel 1.
    void Button8Click();

  private:
    struct Stored {
        measures record;
        std::vector<std::string> notes;  // texts cut to fit their fields
    };
    Stored recordOfRow(int row, std::int32_t checkno) const;
    void storeCells(Stored& out, int row) const;
    void storeTemperatures(Stored& out, int row) const;
    void putRecord(const measures& record);
    std::int32_t checkNumber() const;

    RecordFile& file_;
    MeterTable& table_;
    MeterPanels& panels_;
    const RecordSettings& settings_;
    BenchLog& log_;
    Dialogs& dialogs_;
};

}  // namespace heatbench
