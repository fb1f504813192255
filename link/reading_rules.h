#pragma once
// Which reading an answer becomes, by the bench's rules: the row takes its first reading when
// its First value is empty, its second or third only when the new value is greater than the
// reading before; a row with all three takes none. And which register the readings go by:
// a heat meter's main value in kWh, or, for a meter that sends no kWh, its energy in kJ, MJ,
// GJ or Mcal converted, while the table shows "-1" for the kWh it does not send.

#include <optional>

namespace heatbench {

class MbusDecode;

// The meter's energy register as readings and verdicts take it.
struct EnergyRegister {
    int record = 0;            // 1..valuesCount
    double kWhPerUnit = 1;     // the decoded value (in the decoder's unit) times this is kWh
    const char* unit = "kWh";  // what the register counts in, for people
};
// Nothing for a meter whose main value is no energy, or whose unit-1 record is an energy
// that the bench does not judge (the reactive and apparent energy of 0xFB 02..07).
std::optional<EnergyRegister> energyRegisterOf(const MbusDecode& meter);

// What the rules look at in a row: whether each value cell is empty, and the first two
// readings as the comparison takes them (a cell's number, 0 where it is not one).
struct RowReadingCells {
    bool firstEmpty = true;
    bool secondEmpty = true;
    bool thirdEmpty = true;
    double first = 0;
    double second = 0;
};

// 1, 2 or 3: the reading `value` becomes; 0 when it did not grow past the reading before or
// the row has all three.
int readingByTheCells(const RowReadingCells& row, double value);

}  // namespace heatbench
