/*
 * Puts what the reading cycle learns into table cells, panel labels, log lines and the start
 * button's caption. Decoded answers become texts once, in textsOf, and the panel shows those same
 * texts. The table also serves as storage: the pulse difference is worked out from cells that
 * showReading wrote before, so a third reading has to be in its cells before showThirdReadingEnd
 * is called.
 */
#include "link/cycle_presenters.h"

#include <algorithm>

namespace heatbench {

// Only the low eight bits count: 0x1A3 gives "A3".
std::string hexByte(int b) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    return {kHex[(b >> 4) & 0x0F], kHex[b & 0x0F]};
}

// Rounded to two decimals or 7 significant digits where that is coarser; -1 is "N/A".
std::string CycleTable::formatValue(double v) const {
    // Compared as text, so a value that merely rounds to -1, such as -1.001, becomes "N/A" as
    // well.
    std::string text = format_.formatFixed(v, 7, 2);
    const std::string missing = format_.formatFixed(-1, 7, 2);
    return text == missing ? "N/A" : text;
}

AnswerTexts CycleTable::textsOf(const DecodedAnswer& a) const {
    return {format_.formatWhole(a.mainValue), formatValue(a.deltaT), formatValue(a.forwardTemp),
            formatValue(a.returnTemp), formatValue(a.flow)};
}

// Row 0 is the header and stays. The stored columns are covered even if the table has fewer
// columns at the moment.
void CycleTable::blankReadings() {
    const int lastCol = std::max(table_.colCount() - 1, Col::kStoredTime);
    for (int r = 1; r < table_.rowCount(); ++r)
        for (int c = Col::kFirstValue; c <= lastCol; ++c)
            table_.setText(c, r, "");
    table_.StopRead().clearAll();
}

int CycleTable::fillSingleRead(const DecodedAnswer& a, const std::string& mainValue) {
    // A last row with an empty serial is reused, so rowCount() is asked again below for the row
    // really filled.
    if (!table_.text(Col::kSerial, table_.rowCount() - 1).empty())
        table_.setRowCount(table_.rowCount() + 1);
    const int r = table_.rowCount() - 1;
    table_.setText(Col::kSerial, r, a.serial);
    table_.setText(Col::kAddress, r, std::to_string(a.address));
    table_.setText(Col::kType, r, hexByte(a.device));
    table_.setText(Col::kFirstValue, r, mainValue);
    return r;
}

void CycleTable::showType(int row, int device) {
    table_.setText(Col::kType, row, hexByte(device));
}

void CycleTable::showReading(int row, int reading, const std::string& value,
                             const std::string& pulses, const std::string& deltaT) {
    // Each reading takes three columns: reading 1 starts at kFirstValue, reading 3 at kFirstValue
    // + 6.
    const int column = Col::kFirstValue + 3 * (reading - 1);
    table_.setText(column, row, value);
    table_.setText(column + Col::kPulsesAfterValue, row, pulses);
    table_.setText(column + Col::kDeltaTAfterValue, row, deltaT);
}

// A pulse cell that does not parse counts as 0, so 1500 against a blank second cell gives 1500.
void CycleTable::showThirdReadingEnd(int row) {
    const auto whole = [&](int column) {
        return format_.parseInteger(table_.text(column, row)).value_or(0);
    };
    table_.setText(Col::kPulseDifference, row,
                   std::to_string(whole(Col::kThirdPulses) - whole(Col::kSecondPulses)));
    // One look at the clock for both cells, so date and time cannot fall on different sides of
    // midnight.
    const DateTime now = clock_.now();
    table_.setText(Col::kDate, row, format_.shortDate(now.year, now.month, now.day));
    table_.setText(Col::kTime, row, format_.longTime(now.hour, now.minute, now.second));
    for (int c = Col::kStoredPulseDifference; c <= Col::kStoredTime; ++c)
        table_.setText(c, row, "");
}

void showOnPanel(MeterPanels& panels, int row, const std::string& serial, const AnswerTexts& t) {
    // The panel takes delta T after the return temperature, while AnswerTexts holds it second.
    if (row >= 1 && row <= MeterPanels::kPanels)
        panels.SetMeterLabels(row,
                              {serial, t.mainValue, t.forwardTemp, t.returnTemp, t.deltaT, t.flow});
}

// For 68 16 the log gets "68 16 " and the caller "68 16". No bytes log an empty line, and pop_back
// must not run on it.
std::string CycleLog::answer(std::span<const std::uint8_t> bytes) {
    std::string line;
    line.reserve(bytes.size() * 3);
    for (const std::uint8_t b : bytes)
        line += hexByte(b) + " ";
    log_.append(line);
    if (!line.empty()) line.pop_back();
    return line;
}

void CycleLog::refused(const RefusedAnswer& refused) {
    if (!refused.firstLine.empty()) log_.append(refused.firstLine);
    log_.append("Error decoding result values");
}

void CycleLog::countsInOtherUnit(int row, const char* unit) {
    // insert reports false for a row already in the set, which silences it until runStarted clears
    // the set.
    if (!toldUnit_.insert(row).second) return;
    log_.append("Row " + std::to_string(row) + ": the meter counts its energy in " + unit +
                "; its readings and its verdict take it in kWh, the table shows -1 "
                "for the kWh it does not send");
}

StartButtonPresenter::StartButtonPresenter(BenchRun& run, StartButtonView& view)
    : run_(run), view_(view) {
    // The handler keeps `this`, so the presenter must stay at its address while subscribed. The
    // caption comes from run_.offer() at the time of the event.
    shown_ = run_.subscribe([this](const RunEvent& e) {
        if (e.kind == RunEvent::Kind::Offer)
            view_.showCaption(run_.offer() == StartOffer::Stop ? "STOP" : "START");
    });
}

}  // namespace heatbench
