#include "link/reading_rules.h"

#include <cmath>

#include "decoding/mbus_decode.h"
#include "decoding/vif_table.h"

namespace heatbench {
namespace {

// kWh in one Mcal: the International Table calorie, 4.1868 J, that heat metering counts in.
constexpr double kKWhPerMcal = 4.1868 / 3.6;

double tenTo(int n) {
    return std::pow(10.0, n);
}

// What one unit of the decoder's value of record n is in kWh, given what the bytes mean:
// `kWhPerRaw` kWh per count of the raw data. The decoder scales the raw count by the main
// table's multiplier of the code, or, after 0xFB, by 100 or 1000 for codes 0x00 and 0x01.
double kWhPerDecodedUnit(const MbusDecode& meter, int n, double kWhPerRaw) {
    double multiplier = 1;
    std::uint8_t unit = 0, note = 0;
    Decode_Vif(meter.vifs[n], multiplier, unit, note);
    if (meter.vifExtensions[n] == kVifExtensionFb && meter.vifs[n] <= 0x01)
        multiplier = meter.vifs[n] == 0x00 ? 100.0 : 1000.0;
    return kWhPerRaw / multiplier;
}

// The main value, as the table shows it: energy in kWh from the main table, or in 0.1 and
// 1 MWh after 0xFB. After 0xFB the codes 0x02 to 0x07 are reactive and apparent energy,
// which the main table would read as Wh.
std::optional<EnergyRegister> mainEnergyOf(const MbusDecode& meter, int n) {
    if (meter.vifExtensions[n] != kVifExtensionFb) return EnergyRegister{n, 1, "kWh"};
    const int code = meter.vifs[n] & 0x7F;
    if (code > 0x01) return std::nullopt;
    return EnergyRegister{n, kWhPerDecodedUnit(meter, n, tenTo(code + 2)), "MWh"};
}

// Record n as an energy in another unit than kWh, or nothing.
std::optional<EnergyRegister> otherEnergyOf(const MbusDecode& meter, int n) {
    if ((meter.difs[n] & kDifFunctionMask) != 0) return std::nullopt;  // a maximum, an error value
    const int code = meter.vifs[n] & 0x7F;
    if (meter.vifExtensions[n] == 0) {
        // 10^(code - 8) J: 0x08..0x0D as kJ, 0x0E and 0x0F as MJ.
        if (meter.units[n] == kUnitEnergyKJ) return EnergyRegister{n, 1 / 3600.0, "kJ"};
        if (meter.units[n] == kUnitEnergyMJ) return EnergyRegister{n, 1 / 3.6, "MJ"};
    } else if (meter.vifExtensions[n] == kVifExtensionFb) {
        // E000 100n: 10^(n-1) GJ; E000 11nn: 10^(nn-1) Mcal. The decoder keeps the main
        // table's kJ and MJ for them.
        if (code == 0x08 || code == 0x09)
            return EnergyRegister{
                n, kWhPerDecodedUnit(meter, n, tenTo(code - 0x08 - 1) * 1e6 / 3600), "GJ"};
        if (code >= 0x0C && code <= 0x0F)
            return EnergyRegister{
                n, kWhPerDecodedUnit(meter, n, tenTo(code - 0x0C - 1) * kKWhPerMcal), "Mcal"};
    }
    return std::nullopt;
}

}  // namespace

std::optional<EnergyRegister> energyRegisterOf(const MbusDecode& meter) {
    if (DecodeMediumUnit(meter.medium) != kUnitEnergyKWh) return std::nullopt;
    if (const int n = meter.FirstRecordWithUnit(kUnitEnergyKWh)) return mainEnergyOf(meter, n);
    for (int n = 1; n <= meter.valuesCount; ++n)
        if (const std::optional<EnergyRegister> e = otherEnergyOf(meter, n)) return e;
    return std::nullopt;
}

int readingByTheCells(const RowReadingCells& row, double value) {
    if (row.firstEmpty) return 1;
    if (row.secondEmpty) return row.first >= value ? 0 : 2;
    if (!row.thirdEmpty) return 0;
    return row.second >= value ? 0 : 3;
}

}  // namespace heatbench
