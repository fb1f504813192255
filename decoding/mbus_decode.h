#pragma once
// One received RSP_UD long frame (EN 13757-2 link layer, EN 13757-3 application layer)
// and everything decoded from it. A decoder lives for one answer: fill `telegram` and
// `telegram_length`, set `valuesCount` to 0, call Decode_wiredMbus, query, discard.

#include <cstdint>
#include <string>

#include "decoding/mbus_buffers.h"

namespace heatbench {

// Results of Decode_wiredMbus other than 0.
enum DecodeResult : std::uint8_t {
    kDecodeOk = 0,
    kDecodeBadFrame = 1,        // start characters or stop character wrong
    kDecodeBadLength = 2,       // L field + 6 differs from the telegram length
    kDecodeBadChecksum = 3,     // sum of C field to last user-data byte mismatch
    kDecodeUnknownCi = 4,       // CI field none of 0x72, 0x7A, 0x78
    kDecodeTooShort = 5,        // fewer than 22 bytes
};

// Main unit code of a medium (device type) code.
std::uint8_t DecodeMediumUnit(std::uint8_t mediumbyte);
// Data length in bytes of a data-field coding (DIF AND 0x0F); 255 above 15.
std::int32_t GetDataSection(std::uint8_t charToCheck);
// Bit 7 set: isExtension, and resultLength grows by one.
void CheckExtension(std::uint8_t byteToCheck, std::uint8_t& resultLength, bool& isExtension);

class MbusDecode {
public:
    MbusDecode() = default;

    // Decodes telegram bytes 1..telegram_length. 0 on success; see DecodeResult.
    // Throws RangeError when a position or count leaves the fixed buffers; fields set
    // before that keep their values.
    std::uint8_t Decode_wiredMbus();

    // Value of the first stored record with that unit code, or -1.
    double ReturnSpecifiedValue(std::uint8_t unitToCheck) const;

    ArrayMbus telegram;
    std::int32_t telegram_length = 0;
    ArrayValues value;
    ArrayData units;
    ArrayData notes;
    ArrayData difs;
    ArrayData vifs;
    std::uint8_t id1 = 0, id2 = 0, id3 = 0, id4 = 0;
    std::string charID;
    std::uint8_t mfr1 = 0, mfr2 = 0;
    std::uint8_t status = 0;
    std::uint8_t version = 0;
    std::uint8_t device = 0;
    std::uint8_t medium = 0;
    std::uint8_t len = 0;
    std::uint8_t valuesCount = 0;
    std::uint8_t address = 0;
    std::int32_t errors = 0;

private:
    void readLongHeader();
    void checkReadability();
    void decodeManufacturerBlock(long p);
    void storeRecord(double scaled, std::uint8_t unit, std::uint8_t note, std::uint8_t dif,
                     std::uint8_t vif);
    void checkPlausibility();
};

}  // namespace heatbench
