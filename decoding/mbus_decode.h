#pragma once
// One received RSP_UD long frame (EN 13757-2 link layer, EN 13757-3 application layer)
// and everything decoded from it. A decoder lives for one answer: fill `telegram` and
// `telegram_length`, set `valuesCount` to 0, call Decode_wiredMbus, query, discard.

#include <cstdint>
#include <optional>
#include <string>

#include "decoding/mbus_buffers.h"

namespace heatbench {

// Results of Decode_wiredMbus.
enum DecodeResult : std::uint8_t {
    kDecodeOk = 0,
    kDecodeBadFrame = 1,     // start characters or stop character wrong
    kDecodeBadLength = 2,    // L field + 6 differs from the telegram length
    kDecodeBadChecksum = 3,  // sum of C field to last user-data byte mismatch
    kDecodeUnknownCi = 4,    // CI field none of 0x72, 0x7A, 0x78
    kDecodeTooShort = 5,     // fewer than 22 bytes
};

// Values of `status` that the decoder sets instead of the telegram's status byte.
enum DecodeStatus : std::uint8_t {
    // The data is encrypted and not readable, or a 0xFD record holds 24.
    kStatusNotReadable = 0xFE,
    // Fewer than 23 bytes: the telegram has no status byte.
    kStatusShortTelegram = 0xFF,
};

// Plausibility flags ORed into `errors`.
enum PlausibilityFlag : std::int32_t {
    kErrorNegativeEnergy = 1,     // heat meter: energy or power below 0
    kErrorFlowOutOfRange = 2,     // heat meter: volume flow 0 or above 1500 l/h
    kErrorColdFlowTemp = 4,       // heat meter: flow temperature below 10 C
    kErrorNegativeTempDiff = 8,   // heat meter: temperature difference below 0
    kErrorVolumeOutOfRange = 16,  // water meter: main volume below 0 or above 90 000 000 m3
};

// Link-layer characters of the long frame 68 L L 68 C A CI data CS 16.
inline constexpr std::uint8_t kFrameStart = 0x68;
inline constexpr std::uint8_t kFrameStop = 0x16;

// CI fields of an RSP_UD; each is followed by its own header before the first record.
inline constexpr std::uint8_t kCiLongHeader = 0x72;   // identification, status, configuration
inline constexpr std::uint8_t kCiShortHeader = 0x7A;  // access number, status, configuration
inline constexpr std::uint8_t kCiNoHeader = 0x78;

// Idle filler between records; two of them are the verification bytes that decrypted
// data begins with.
inline constexpr std::uint8_t kFiller = 0x2F;

// Parts of DIF and VIF bytes.
inline constexpr std::uint8_t kExtensionBit = 0x80;     // another DIFE or VIFE follows
inline constexpr std::uint8_t kDifCodingMask = 0x0F;    // data-field coding
inline constexpr std::uint8_t kDifFunctionMask = 0x30;  // 0: instantaneous value
inline constexpr std::uint8_t kCodingVariableLength = 0x0D;
inline constexpr std::uint8_t kCodingManufacturerData = 0x0F;  // up to the checksum
inline constexpr std::uint8_t kVifExtensionFb = 0xFB;  // code byte of the first table follows
inline constexpr std::uint8_t kVifExtensionFd = 0xFD;  // code byte of the second table follows

// Medium (device type) codes of the long header.
enum Medium : std::uint8_t {
    kMediumOil = 0x01,
    kMediumElectricity = 0x02,
    kMediumGas = 0x03,
    kMediumHeatOutlet = 0x04,
    kMediumSteam = 0x05,
    kMediumWarmWater = 0x06,
    kMediumWater = 0x07,
    kMediumHeatCostAllocator = 0x08,
    kMediumCompressedAir = 0x09,
    kMediumCoolingOutlet = 0x0A,
    kMediumCoolingInlet = 0x0B,
    kMediumHeatInlet = 0x0C,
    kMediumHeatCooling = 0x0D,
    kMediumColdWater = 0x16,
    kMediumDualWater = 0x17,
    kMediumPressure = 0x18,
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
    // The number (1..valuesCount) of the record ReturnSpecifiedValue answers with, or 0.
    int FirstRecordWithUnit(std::uint8_t unitToCheck) const;
    // The least change that record n can show, in its unit: the scaling of its VIF for an
    // integer or BCD field; nothing for a 32-bit real, a time point or a field without a
    // number, whose value moves by no fixed step.
    std::optional<double> RecordStep(int n) const;

    ArrayMbus telegram;
    std::int32_t telegram_length = 0;
    ArrayValues value;
    ArrayData units;
    ArrayData notes;
    ArrayData difs;
    ArrayData vifs;
    // The extension byte (0xFB, 0xFD) that came before record n's VIF code, or 0: after
    // 0xFB most codes keep the main table's unit, which is not what they mean.
    ArrayData vifExtensions;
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
    class Walk;  // the position over the data records
    struct Vif;  // a record's VIF, or the code byte after 0xFB / 0xFD

    // The steps of Decode_wiredMbus after the frame checks, in the order they run.
    void readHeader(std::uint8_t ci, long first);
    void readLongHeader();
    void checkReadability();
    bool walkRecords(long first);
    bool decodeDataRecord(Walk& walk, std::int32_t section, ArrayMbus& realData);
    void decodeDataField(const Walk& walk, std::int32_t section, std::uint8_t difByte,
                         const Vif& vif, ArrayMbus& realData);
    void decodeManufacturerBlock(long p);
    void storeRecord(double scaled, std::uint8_t unit, std::uint8_t note, std::uint8_t dif,
                     std::uint8_t vif, std::uint8_t vifExtension = 0);
    void checkPlausibility();
    std::int32_t waterMeterFlags() const;
};

}  // namespace heatbench
