#pragma once
// One complete answer through a fresh decoder: the telegram walk, then what the reading
// cycle asks of it (the serial, the address, the version byte, the main value of the
// medium, temperature difference, forward and return temperature, flow) and the register
// that readings and verdicts go by. The decoder lives for this one answer.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "link/reading_rules.h"

namespace heatbench {

struct DecodedAnswer {
    std::string serial;  // charID
    int address = 0;
    int device = 0;
    double mainValue = -1;  // ReturnSpecifiedValue of the medium's unit: -1 when missing
    // Unit codes 18, 11, 20 and 10, -1 where the telegram has none.
    double deltaT = -1, forwardTemp = -1, returnTemp = -1, flow = -1;
    // The register readings go by: the main value's record, or for a meter that sends its
    // energy in another unit than kWh, that record.
    std::optional<EnergyRegister> energy;
    std::optional<double> value;       // that record's value, full precision
    std::optional<int> unit;           // its unit code
    std::optional<double> vifStep;     // the step its VIF allows
    std::optional<double> kWhPerUnit;  // none for a value that is no energy
    // The energy in kWh of a meter whose main value is missing ("-1") but whose energy
    // comes in kJ, MJ, GJ or Mcal: its readings go by this.
    std::optional<double> convertedKWh;
};

// An answer the cycle cannot use.
struct RefusedAnswer {
    std::string reason;     // for the poll record
    std::string firstLine;  // logged before "Error decoding result values"; may be empty
};

inline constexpr std::size_t kMaxAnswerBytes = 255;  // the decoder's telegram

// `length` is the buffer's length as the cycle saw it (lengthmbus).
std::variant<DecodedAnswer, RefusedAnswer> decodeAnswer(std::span<const std::uint8_t> bytes,
                                                        std::int32_t length);

// What a rejected answer's decoder result means, for the poll record.
std::string rejectionOf(std::uint8_t result);

}  // namespace heatbench
