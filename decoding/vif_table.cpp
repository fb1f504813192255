#include "decoding/vif_table.h"

namespace heatbench {
namespace {

struct VifEntry {
    std::uint8_t unit = kUnitUnknown;
    std::int8_t exponent = 0;
    std::uint8_t note = kNoteNone;
};

// The ranges spread over all 128 codes once, at compile time.
constexpr std::array<VifEntry, 128> buildLookup() {
    std::array<VifEntry, 128> table{};
    for (const VifRange& r : kVifRanges) {
        for (int c = r.first; c <= r.last; ++c) {
            const int offset = c - r.first;
            table[static_cast<std::size_t>(c)] = {
                r.unit, static_cast<std::int8_t>(r.exponent + offset * r.exponentStep),
                static_cast<std::uint8_t>(r.note + offset * r.noteStep)};
        }
    }
    return table;
}

constexpr std::array<VifEntry, 128> kLookup = buildLookup();

constexpr std::array<double, 13> kPowers{1e-6, 1e-5, 1e-4, 1e-3, 1e-2, 1e-1, 1e0,
                                         1e1,  1e2,  1e3,  1e4,  1e5,  1e6};

}  // namespace

double PowerOfTen(int exponent) {
    if (exponent < -6 || exponent > 6) return 1.0;
    return kPowers[static_cast<std::size_t>(exponent + 6)];
}

void Decode_Vif(std::uint8_t vifr, double& constanta, std::uint8_t& unit_result,
                std::uint8_t& note) {
    unit_result = kUnitUnknown;
    constanta = 1.0;
    note = kNoteNone;
    // 0x7E/0xFE "any VIF" and 0x7F/0xFF manufacturer specific carry no unit.
    if ((vifr & 0x7F) >= 0x7E) return;
    // The extension bit does not change the quantity.
    const VifEntry& e = kLookup[vifr & 0x7Fu];
    unit_result = e.unit;
    constanta = PowerOfTen(e.exponent);
    note = e.note;
}

}  // namespace heatbench
