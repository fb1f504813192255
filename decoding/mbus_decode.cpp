#include "decoding/mbus_decode.h"

#include <cstring>
#include <span>
#include <string_view>

#include "decoding/value_decoding.h"
#include "decoding/vif_table.h"

namespace heatbench {

void throwIndexError(const char* buffer, long index, std::size_t size) {
    throw RangeError(std::string(buffer) + " index " + std::to_string(index) + " outside 1.." +
                     std::to_string(size));
}

namespace {

constexpr long kLastPosition = 255;  // telegram bytes are numbered 1..255
constexpr long kMinTelegram = 22;    // a long header and one data byte
constexpr long kMinWithStatus = 23;  // shorter telegrams carry no status byte
constexpr int kMaxOrdinaryRecords = 16;

// Makes whose telegrams are never taken as encrypted (manufacturer bytes 12 and 13).
constexpr std::uint8_t kUncheckedMfr1 = 0x93;
constexpr std::uint8_t kUncheckedMfr2 = 0x44;
constexpr long kMinReadabilityCheck = 30;
constexpr std::uint8_t kEncryptionModeBits = 0x05;  // in the high configuration byte

// The make (manufacturer code 0x0601) whose manufacturer block holds a water volume.
constexpr std::uint8_t kBlockMakeLow = 0x01;
constexpr std::uint8_t kBlockMakeHigh = 0x06;
constexpr long kMinManufacturerBlock = 13;
// How the block's volume is stored: as a 32-bit integer record.
constexpr std::uint8_t kBlockRecordDif = 0x04;
constexpr std::uint8_t kBlockRecordVif = 0x0D;
constexpr double kLitresAsM3 = 0.001;

// GetDataSection's lengths that the walk treats apart.
constexpr std::int32_t kSectionNoData = 0;
constexpr std::int32_t kSectionManufacturer = 18;

[[noreturn]] void throwPositionError(long position) {
    throw RangeError("walk position " + std::to_string(position) + " exceeds 255");
}

// Out of line, so that CheckExtension stays small enough to inline into the walk.
[[noreturn]] void throwExtensionError() {
    throw RangeError("extension length exceeds 255");
}

constexpr char kHexDigits[] = "0123456789ABCDEF";

void putHex(char* out, std::uint8_t b) {
    out[0] = kHexDigits[b >> 4];
    out[1] = kHexDigits[b & 0x0F];
}

bool checksumMatches(const ArrayMbus& telegram, long n) {
    // C field, A field, CI field and user data: bytes 5..N-2, summed modulo 256.
    unsigned sum = 0;
    for (const std::uint8_t b : telegram.range(5, n - 6))
        sum += b;
    return (sum & 0xFFu) == telegram[n - 1];
}

// 0, or why bytes 1..n are no long frame of this length with a good checksum.
DecodeResult checkFrame(const ArrayMbus& telegram, long n) {
    DecodeResult result = kDecodeOk;
    if (telegram[1] != kFrameStart || telegram[4] != kFrameStart || telegram[n] != kFrameStop)
        result = kDecodeBadFrame;
    if (telegram[2] + 6 != n) result = kDecodeBadLength;  // a wrong length outranks the rest
    if (result == kDecodeOk && !checksumMatches(telegram, n)) result = kDecodeBadChecksum;
    return result;
}

// Position of the first data record after the header that the CI field announces, or 0.
long firstRecordAfter(std::uint8_t ci) {
    switch (ci) {
        case kCiLongHeader:
            return 20;
        case kCiShortHeader:
            return 12;
        case kCiNoHeader:
            return 8;
        default:
            return 0;
    }
}

// 0 when the records from `first` on can be walked; too short outranks an unknown CI.
DecodeResult checkHeader(long first, long n) {
    if (n < kMinTelegram) return kDecodeTooShort;
    return first == 0 ? kDecodeUnknownCi : kDecodeOk;
}

// Unit, note and multiplier of one record.
struct Quantity {
    double constanta = 1;
    std::uint8_t unit = kUnitUnknown;
    std::uint8_t note = kNoteNone;
};

// Plausibility flags of one record of a heat meter.
std::int32_t heatRecordFlags(std::uint8_t unit, double v) {
    switch (unit) {
        case kUnitEnergyKWh:
        case kUnitEnergyKJ:
        case kUnitEnergyMJ:
        case kUnitPowerW:
        case kUnitPowerKW:
            return v < 0 ? kErrorNegativeEnergy : 0;
        case kUnitFlowLh:
            return v == 0 || v > 1500 ? kErrorFlowOutOfRange : 0;
        case kUnitFlowTemp:
            return v < 10 ? kErrorColdFlowTemp : 0;
        case kUnitTempDiff:
            return v < 0 ? kErrorNegativeTempDiff : 0;
        default:
            return 0;
    }
}

bool isWaterMedium(std::uint8_t medium) {
    return medium == kMediumWarmWater || medium == kMediumWater || medium == kMediumColdWater;
}

}  // namespace

// The VIF of one record: its own byte, or the code byte after 0xFB or 0xFD.
struct MbusDecode::Vif {
    std::uint8_t code = 0;
    bool fb = false;
    bool fd = false;

    // The table's reading of the code, with the walk's own readings of two extensions.
    Quantity quantity() const {
        Quantity q;
        if (fd) {
            q.note = kNoteFdExtension;  // unit unknown, multiplier 1, whatever the code
            return q;
        }
        Decode_Vif(code, q.constanta, q.unit, q.note);
        if (fb && code <= 0x01) {
            // 0xFB 0x00/0x01: energy in 0.1 / 1 MWh, as kWh.
            q.constanta = code == 0x00 ? 100.0 : 1000.0;
            q.unit = kUnitEnergyKWh;
            q.note = kNoteEnergyFb;
        }
        return q;
    }
};

// The position of the walk over the data records. It starts at the first record and only
// moves on, and moving it past 255 raises RangeError rather than wrapping as a byte would.
// So it always lies in 1..255, and the walk reads from one span over the whole telegram,
// checked once, instead of checking the index at every byte.
class MbusDecode::Walk {
  public:
    Walk(const ArrayMbus& telegram, long n, long first)
        : telegram_(telegram),
          bytes_(telegram.range(1, kLastPosition)),
          lastRecordStart_(n - 3),
          p_(first) {}  // 8, 12 or 20: after the header of the CI field

    long position() const { return p_; }
    std::uint8_t byte() const { return bytes_[static_cast<std::size_t>(p_ - 1)]; }
    // A record can still begin here: room for a DIF, a VIF and one data byte.
    bool inData() const { return p_ <= lastRecordStart_; }

    void advance(long by) {
        const long next = p_ + by;
        if (next > kLastPosition) [[unlikely]]
            throwPositionError(next);
        p_ = next;
    }
    void toEnd(long n) { p_ = n; }

    // `count` bytes (at least one) from the position on; raises, as an index of the
    // telegram would, when they run past 255.
    std::span<const std::uint8_t> bytesFrom(long count) const {
        const long last = p_ + count - 1;
        if (last > kLastPosition) [[unlikely]]
            throwIndexError("ArrayMbus", last, ArrayMbus::size());
        return bytes_.subspan(static_cast<std::size_t>(p_ - 1))
            .first(static_cast<std::size_t>(count));
    }

    // Passes filler bytes; false when they run to the end of the data.
    bool skipFiller() {
        while (byte() == kFiller) {
            advance(1);
            if (!inData()) return false;
        }
        return true;
    }

    // From a DIF or VIF, passes the extension bytes that its extension bit announces, up
    // to the last one; false when the chain runs past the data.
    bool passExtensions() {
        bool extension = false;
        for (;;) {
            auto position = static_cast<std::uint8_t>(p_);
            CheckExtension(byte(), position, extension);
            if (!extension) return true;
            p_ = position;
            if (!inData()) return false;
        }
    }

    // From the VIF, past the code byte of an extension table and the VIFEs, to the first
    // data byte; false when the VIFEs run past the data.
    bool readVif(Vif& vif) {
        vif.code = byte();
        vif.fb = vif.code == kVifExtensionFb;
        vif.fd = vif.code == kVifExtensionFd;
        if (vif.fb || vif.fd) {
            vif.code = telegram_[p_ + 1L];  // p + 1 may lie beyond 255
            advance(1);
        }
        if (!passExtensions()) return false;
        advance(1);
        return true;
    }

  private:
    const ArrayMbus& telegram_;
    const std::span<const std::uint8_t> bytes_;
    const long lastRecordStart_;
    long p_;
};

std::uint8_t DecodeMediumUnit(std::uint8_t mediumbyte) {
    switch (mediumbyte) {
        case kMediumElectricity:
        case kMediumHeatOutlet:
        case kMediumCoolingOutlet:
        case kMediumCoolingInlet:
        case kMediumHeatInlet:
        case kMediumHeatCooling:
            return kUnitEnergyKWh;
        case kMediumOil:
        case kMediumGas:
        case kMediumSteam:
        case kMediumWarmWater:
        case kMediumWater:
        case kMediumCompressedAir:
        case kMediumColdWater:
        case kMediumDualWater:
            return kUnitVolumeM3;
        case kMediumHeatCostAllocator:
            return kUnitHca;
        case kMediumPressure:
            return kUnitPressureMbar;
        default:
            return kUnitFabricationNo;
    }
}

std::int32_t GetDataSection(std::uint8_t charToCheck) {
    // Data length per coding 0x0..0xF; 0xD is variable (its length byte follows),
    // 0xF marks manufacturer data up to the checksum.
    static constexpr std::int32_t kSection[16] = {0, 1, 2, 3, 4, 4, 6, 8, 0, 1, 2, 3, 4, 13, 6, 18};
    return charToCheck > 15 ? 255 : kSection[charToCheck];
}

void CheckExtension(std::uint8_t byteToCheck, std::uint8_t& resultLength, bool& isExtension) {
    isExtension = (byteToCheck & kExtensionBit) != 0;
    if (!isExtension) return;
    if (resultLength == 255) [[unlikely]]
        throwExtensionError();
    ++resultLength;
}

double MbusDecode::ReturnSpecifiedValue(std::uint8_t unitToCheck) const {
    for (long i = 1; i <= valuesCount; ++i)
        if (units[i] == unitToCheck) return value[i];
    return kNoValue;
}

int MbusDecode::FirstRecordWithUnit(std::uint8_t unitToCheck) const {
    for (int i = 1; i <= valuesCount; ++i)
        if (units[i] == unitToCheck) return i;
    return 0;
}

std::optional<double> MbusDecode::RecordStep(int n) const {
    if (n < 1 || n > valuesCount || units[n] == kUnitTimePoint) return std::nullopt;
    switch (difs[n] & kDifCodingMask) {
        case 0x1:
        case 0x2:
        case 0x3:
        case 0x4:  // integers
        case 0x9:
        case 0xA:
        case 0xB:
        case 0xC:
        case 0xE:  // BCD
            break;
        default:  // no data, a 32-bit real, not decoded
            return std::nullopt;
    }
    // The scaling the walk applied: the manufacturer block's litres as m3, the two
    // extensions' own readings, else the VIF table's.
    if (notes[n] == kNoteManufacturerVolume) return 0.001;
    Vif vif;
    vif.code = vifs[n];
    vif.fb = notes[n] == kNoteEnergyFb;
    vif.fd = notes[n] == kNoteFdExtension;
    return vif.quantity().constanta;
}

// Status, address and, after the long header, the meter's identification.
inline void MbusDecode::readHeader(std::uint8_t ci, long first) {
    const long n = telegram_length;
    status = n < kMinWithStatus ? std::uint8_t{kStatusShortTelegram} : telegram[first - 3];
    address = telegram[6];
    if (ci != kCiLongHeader) return;
    readLongHeader();
    if (n >= kMinReadabilityCheck && mfr1 != kUncheckedMfr1 && mfr2 != kUncheckedMfr2)
        checkReadability();
}

std::uint8_t MbusDecode::Decode_wiredMbus() {
    const long n = telegram_length;
    if (n < 1 || n > kLastPosition)
        throw RangeError("telegram length " + std::to_string(n) + " outside 1..255");
    if (const DecodeResult frame = checkFrame(telegram, n); frame != kDecodeOk) return frame;
    const std::uint8_t ci = telegram[7];
    const long first = firstRecordAfter(ci);
    if (const DecodeResult header = checkHeader(first, n); header != kDecodeOk) return header;

    readHeader(ci, first);
    // A walk that runs off the data ends the decode as it stands, without the checks.
    if (!walkRecords(first)) return kDecodeOk;
    if (n < kMinWithStatus) status = kStatusShortTelegram;
    checkPlausibility();
    return kDecodeOk;
}

void MbusDecode::readLongHeader() {
    len = telegram[2];
    id1 = telegram[8];
    id2 = telegram[9];
    id3 = telegram[10];
    id4 = telegram[11];
    mfr1 = telegram[12];
    mfr2 = telegram[13];
    device = telegram[14];
    medium = telegram[15];
    version = telegram[16];
    // The BCD identification number reads as the serial number in decimal.
    char id[8];
    putHex(id, id4);
    putHex(id + 2, id3);
    putHex(id + 4, id2);
    putHex(id + 6, id1);
    charID.assign(id, sizeof id);
}

void MbusDecode::checkReadability() {
    // Encryption mode bits in the high configuration byte mark the data unreadable,
    // unless the decrypted data's verification bytes 2F 2F are in view.
    if ((telegram[19] & kEncryptionModeBits) == kEncryptionModeBits) status = kStatusNotReadable;
    for (long i = 20; i <= 36; ++i)
        if (telegram[i] == kFiller && telegram[i + 1] == kFiller) status = telegram[17];
}

// False when the walk ran off the data before its end.
bool MbusDecode::walkRecords(long first) {
    Walk walk(telegram, telegram_length, first);
    ArrayMbus realData;  // reused from record to record without clearing
    do {
        if (!walk.skipFiller()) return false;
        const std::int32_t section = GetDataSection(walk.byte() & kDifCodingMask);
        if (section == kSectionNoData) {
            walk.advance(2);  // the DIF and one VIF byte
        } else if (section == kSectionManufacturer) {
            decodeManufacturerBlock(walk.position());
            walk.toEnd(telegram_length);
        } else if (!decodeDataRecord(walk, section, realData)) {
            return false;
        }
    } while (walk.inData());
    return true;
}

// One data record from its DIF to the byte after its data; false when its extension
// bytes run past the data. This step and the next are functions for reading but one loop
// for speed: they are always inlined into the walk, not left to the inliner's size limits.
[[gnu::always_inline]] inline bool MbusDecode::decodeDataRecord(Walk& walk, std::int32_t section,
                                                                ArrayMbus& realData) {
    const std::uint8_t difByte = walk.byte();
    if (!walk.passExtensions()) return false;
    walk.advance(1);
    Vif vif;
    if (!walk.readVif(vif)) return false;
    if ((difByte & kDifCodingMask) == kCodingVariableLength) {
        walk.advance(1 + walk.byte());  // its length byte, then that many bytes: no record
        return true;
    }
    decodeDataField(walk, section, difByte, vif, realData);
    walk.advance(section);
    return true;
}

// The record's data bytes as a value, scaled by its VIF and stored while there is room.
[[gnu::always_inline]] inline void MbusDecode::decodeDataField(const Walk& walk,
                                                               std::int32_t section,
                                                               std::uint8_t difByte, const Vif& vif,
                                                               ArrayMbus& realData) {
    // The data bytes and the one after them, as the record's copy holds them: at most nine
    // bytes, so they fit the copy from its element 1.
    const auto bytes = walk.bytesFrom(section + 1);
    std::memcpy(realData.data(), bytes.data(), bytes.size());
    const double realValue =
        DecodeValue(realData, static_cast<std::uint8_t>(section), difByte, vif.code);
    if (isMarker(realValue)) return;
    const Quantity q = vif.quantity();
    if (vif.fd && realValue == 24) status = kStatusNotReadable;
    if (valuesCount < kMaxOrdinaryRecords)
        storeRecord(realValue * q.constanta, q.unit, q.note, difByte, vif.code,
                    vif.fb   ? kVifExtensionFb
                    : vif.fd ? kVifExtensionFd
                             : std::uint8_t{0});
}

void MbusDecode::decodeManufacturerBlock(long p) {
    const long n = telegram_length;
    // Block byte 1 is the DIF itself; the block ends before the checksum.
    const long blockLength = n - 1 - p;
    if (telegram[12] != kBlockMakeLow || telegram[13] != kBlockMakeHigh ||
        blockLength < kMinManufacturerBlock)
        return;
    const auto block = telegram.range(p, blockLength);
    const double count =
        DecodeApator(std::string_view(reinterpret_cast<const char*>(block.data()), block.size()));
    if (count == kNoValue) return;
    // Stored even after sixteen ordinary records.
    storeRecord(count * kLitresAsM3, kUnitVolumeM3, kNoteManufacturerVolume, kBlockRecordDif,
                kBlockRecordVif);
}

void MbusDecode::storeRecord(double scaled, std::uint8_t unit, std::uint8_t note, std::uint8_t dif,
                             std::uint8_t vif, std::uint8_t vifExtension) {
    const long i = valuesCount + 1;
    value[i] = scaled;  // raises for a record number beyond 24
    units[i] = unit;
    notes[i] = note;
    difs[i] = dif;
    vifs[i] = vif;
    vifExtensions[i] = vifExtension;
    valuesCount = static_cast<std::uint8_t>(i);
}

void MbusDecode::checkPlausibility() {
    errors = 0;
    if (medium == kMediumHeatOutlet) {
        for (long i = 1; i <= valuesCount; ++i)
            errors |= heatRecordFlags(units[i], value[i]);
    } else if (isWaterMedium(medium)) {
        errors |= waterMeterFlags();
    }
}

// The main record, the first instantaneous ordinary record of the medium's main unit,
// flagged when its volume is out of range.
std::int32_t MbusDecode::waterMeterFlags() const {
    const std::uint8_t mainUnit = DecodeMediumUnit(medium);
    const long ordinary = valuesCount < kMaxOrdinaryRecords ? valuesCount : kMaxOrdinaryRecords;
    for (long i = 1; i <= ordinary; ++i) {
        if (units[i] != mainUnit || (difs[i] & kDifFunctionMask) != 0) continue;
        const double v = value[i];
        return units[i] == kUnitVolumeM3 && (v < 0 || v > 90000000) ? kErrorVolumeOutOfRange : 0;
    }
    return 0;
}

}  // namespace heatbench
