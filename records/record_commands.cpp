#include "records/record_commands.h"

#include <array>
#include <optional>
#include <string_view>

#include "base/bench_error.h"

namespace heatbench {
namespace {

// A loaded test brings back columns 0 to 17, the last three not shown.
constexpr int kLoadedColumns = Col::kStoredTime + 1;
// The pulse difference, date and time are copied to the stored ones where those are empty.
constexpr int kCopiedColumns = Col::kStoredPulseDifference - Col::kPulseDifference;
static_assert(Col::kStoredPulseDifference == Col::kTime + 1);
constexpr std::string_view kNoTemperature = "N/A";

// Only for a text that was cut; a character the code page lacks is said with it.
std::string cutNote(int row, const std::string& what, std::string_view text, const Cp1251Text& kept,
                    std::size_t chars) {
    std::string note = "Saving row " + std::to_string(row) + ": " + what + " \"" +
                       std::string(text) + "\" stored as \"" + fromCp1251(kept.bytes) +
                       "\" (the field holds " + std::to_string(chars) + " characters";
    if (kept.replaced) note += "; characters outside Windows-1251 become ?";
    return note + ")";
}

// Where columns 15 to 17 are empty, the pulse difference, the full date and the time go
// there too, so that the year of a test is kept although the date's own field holds six
// characters. The layout stays, so every reader of it reads such records as before.
bool copiesFinalColumns(const MeterTable& table, int row) {
    for (int column = kLoadedColumns - kCopiedColumns; column < kLoadedColumns; ++column)
        if (!table.text(column, row).empty()) return false;
    return true;
}

}  // namespace

RecordCommands::RecordCommands(RecordFile& file, MeterTable& table, MeterPanels& panels,
                               Controls& controls, BenchLog& log, Dialogs& dialogs)
    : file_(file),
      table_(table),
      panels_(panels),
      controls_(controls),
      log_(log),
      dialogs_(dialogs) {}

bool RecordCommands::Button_saveDBClick() {
    if (!file_.exists()) {
        log_.append(kRecordFileMissing);  // the bench never creates the file
        return false;
    }
    std::vector<measures> records;
    std::vector<std::string> notes;
    std::optional<std::string> stopped;
    const std::int32_t checkno = checkNumber();  // one for all records of a save
    for (int row = 1; row < table_.rowCount() && !stopped; ++row) {
        try {
            Stored stored = recordOfRow(row, checkno);
            records.push_back(stored.record);
            notes.insert(notes.end(), stored.notes.begin(), stored.notes.end());
        } catch (const BenchError& e) {
            stopped = e.what();  // the rows before are still saved
        }
    }
    try {
        file_.append(records);
    } catch (const BenchError& e) {
        log_.append(std::string(kSaveFailed) + e.what());
        return false;
    }
    for (const std::string& note : notes)
        log_.append(note);
    if (stopped) log_.append(std::string(kSaveFailed) + *stopped);
    return !stopped;
}

void RecordCommands::Button8Click() {
    const std::string entry = controls_.text(Control::Edit_oldTest);
    if (entry.empty()) return;
    if (!file_.exists()) {
        log_.append(kRecordFileMissing);
        return;
    }
    ClearStringGrid(table_);
    const Cp1251Text serial = toCp1251(entry, layoutOf(RecordField::serial).maxChars);
    if (!serial.exact()) return;  // no record can hold this serial
    try {
        file_.forEachWithSerial(serial.bytes, [this](const measures& r) { putRecord(r); });
    } catch (const BenchError& e) {
        dialogs_.error(e.what());  // the rows loaded so far stay
    }
}

RecordCommands::Stored RecordCommands::recordOfRow(int row, std::int32_t checkno) const {
    Stored out;
    storeCells(out, row);
    storeTemperatures(out, row);
    out.record.setCheckno(checkno);
    return out;
}

void RecordCommands::storeCells(Stored& out, int row) const {
    const bool copyFinal = copiesFinalColumns(table_, row);
    struct Cut {
        int column;
        std::string_view text;
        Cp1251Text kept;
        std::size_t chars;
    };
    std::vector<Cut> cuts;
    std::array<bool, kLoadedColumns> whole{};  // the column's text is in some field in full
    for (const FieldLayout& f : kMeasuresLayout) {
        if (f.column < 0) continue;
        const bool copied = copyFinal && f.column >= kLoadedColumns - kCopiedColumns;
        const int column = copied ? f.column - kCopiedColumns : f.column;
        const std::string& text = table_.text(column, row);
        Cp1251Text kept = out.record.setText(f.field, text);
        if (!kept.cut)
            whole[static_cast<std::size_t>(column)] = true;
        else
            cuts.push_back({column, text, std::move(kept), f.maxChars});
    }
    // Only what is lost is worth a line: the date cut in pulses4 is whole in msrDate.
    for (const Cut& cut : cuts)
        if (!whole[static_cast<std::size_t>(cut.column)])
            out.notes.push_back(cutNote(row, "column " + std::to_string(cut.column), cut.text,
                                        cut.kept, cut.chars));
}

// A row beyond the eighth has no panel and so no temperatures; it is saved all the same.
void RecordCommands::storeTemperatures(Stored& out, int row) const {
    const bool hasPanel = row <= MeterPanels::kPanels;
    const auto store = [&](RecordField field, const std::string& what, const std::string& text) {
        const Cp1251Text kept = out.record.setText(field, text);
        if (kept.cut) out.notes.push_back(cutNote(row, what, text, kept, layoutOf(field).maxChars));
    };
    store(RecordField::forwardTemp, "forward temperature",
          hasPanel ? panels_.ReturnForwardTempValue(row) : std::string(kNoTemperature));
    store(RecordField::returnTemp, "return temperature",
          hasPanel ? panels_.ReturnReturnTempValue(row) : std::string(kNoTemperature));
}

void RecordCommands::putRecord(const measures& record) {
    const int row = table_.rowCount() - 1;
    for (const FieldLayout& f : kMeasuresLayout)
        if (f.column >= 0) table_.setText(f.column, row, record.text(f.field));
    // As stored, without the panel's prefixes.
    panels_.setText(1, PanelLabel::TempF, record.text(RecordField::forwardTemp));
    panels_.setText(1, PanelLabel::TempR, record.text(RecordField::returnTemp));
    table_.setRowCount(row + 2);
}

std::int32_t RecordCommands::checkNumber() const {
    if (controls_.checked(Control::FirstPass)) return 1;
    if (controls_.checked(Control::SecondPass)) return 2;
    if (controls_.checked(Control::ThirdPass)) return 3;
    return 1;
}

}  // namespace heatbench
