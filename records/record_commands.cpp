#include "records/record_commands.h"

#include <optional>
#include <string_view>

#include "base/bench_error.h"

namespace heatbench {
namespace {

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

// The date and time go into six-character fields on every save: that they lose the rest is
// the record's layout, not news worth a line.
bool heldToSixByTheLayout(RecordField field) {
    return field == RecordField::pulses4 || field == RecordField::deltaT4;
}

}  // namespace

RecordCommands::RecordCommands(RecordFile& file, MeterTable& table, MeterPanels& panels,
                               const RecordSettings& settings, const BenchContext& context)
    : file_(file),
      table_(table),
      panels_(panels),
      settings_(settings),
      log_(context.log),
      dialogs_(context.dialogs) {}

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
    const std::string entry = settings_.oldTestSerial();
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
    for (const FieldLayout& f : kMeasuresLayout) {
        if (f.column < 0) continue;
        const std::string& text = table_.text(f.column, row);
        const Cp1251Text kept = out.record.setText(f.field, text);
        if (kept.cut && !heldToSixByTheLayout(f.field))
            out.notes.push_back(
                cutNote(row, "column " + std::to_string(f.column), text, kept, f.maxChars));
    }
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
    if (settings_.passChecked(1)) return 1;
    if (settings_.passChecked(2)) return 2;
    if (settings_.passChecked(3)) return 3;
    return 1;
}

}  // namespace heatbench
