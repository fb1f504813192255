#include "decoding/mbus_decode.h"

#include <cstring>

#include "decoding/value_decoding.h"
#include "decoding/vif_table.h"

namespace heatbench {

void throwIndexError(const char* buffer, long index, std::size_t size) {
    throw RangeError(std::string(buffer) + " index " + std::to_string(index) + " outside 1.." +
                     std::to_string(size));
}

namespace {

constexpr std::uint8_t kStart = 0x68;
constexpr std::uint8_t kStop = 0x16;
constexpr std::uint8_t kFiller = 0x2F;
constexpr int kMaxOrdinaryRecords = 16;

[[noreturn]] void throwPositionError(long position) {
    throw RangeError("walk position " + std::to_string(position) + " exceeds 255");
}

// The walk position is a byte: moving it past 255 is a range error, not a wrap.
inline long advance(long p, long by) {
    const long next = p + by;
    if (next > 255) [[unlikely]] throwPositionError(next);
    return next;
}

constexpr char kHexDigits[] = "0123456789ABCDEF";

void putHex(char* out, std::uint8_t b) {
    out[0] = kHexDigits[b >> 4];
    out[1] = kHexDigits[b & 0x0F];
}

}  // namespace

std::uint8_t DecodeMediumUnit(std::uint8_t mediumbyte) {
    switch (mediumbyte) {
        case 0x02: case 0x04: case 0x0A: case 0x0B: case 0x0C: case 0x0D:
            return kUnitEnergyKWh;  // electricity, heat, cooling
        case 0x01: case 0x03: case 0x05: case 0x06: case 0x07: case 0x09: case 0x16: case 0x17:
            return kUnitVolumeM3;  // oil, gas, steam, water kinds, compressed air
        case 0x08:
            return kUnitHca;
        case 0x18:
            return kUnitPressureMbar;
        default:
            return kUnitFabricationNo;
    }
}

std::int32_t GetDataSection(std::uint8_t charToCheck) {
    // Data length per coding 0x0..0xF; 0xD is variable (its length byte follows),
    // 0xF marks manufacturer data up to the checksum.
    static constexpr std::int32_t kSection[16] = {0, 1, 2, 3, 4, 4, 6, 8,
                                                  0, 1, 2, 3, 4, 13, 6, 18};
    return charToCheck > 15 ? 255 : kSection[charToCheck];
}

void CheckExtension(std::uint8_t byteToCheck, std::uint8_t& resultLength, bool& isExtension) {
    isExtension = (byteToCheck & 0x80) != 0;
    if (!isExtension) return;
    if (resultLength == 255) throw RangeError("extension length exceeds 255");
    ++resultLength;
}

double MbusDecode::ReturnSpecifiedValue(std::uint8_t unitToCheck) const {
    for (long i = 1; i <= valuesCount; ++i)
        if (units[i] == unitToCheck) return value[i];
    return kNoValue;
}

std::uint8_t MbusDecode::Decode_wiredMbus() {
    const long n = telegram_length;
    if (n < 1 || n > 255)
        throw RangeError("telegram length " + std::to_string(n) + " outside 1..255");
    // Frame checks (EN 13757-2 long frame: 68 L L 68 C A CI data CS 16).
    std::uint8_t result = kDecodeOk;
    if (telegram[1] != kStart || telegram[4] != kStart || telegram[n] != kStop)
        result = kDecodeBadFrame;
    if (telegram[2] + 6 != n) result = kDecodeBadLength;
    if (result == kDecodeOk) {
        // Bytes 5..N-2 lie inside the buffer: N was checked above.
        const std::uint8_t* bytes = telegram.data();
        unsigned sum = 0;
        for (long i = 5; i <= n - 2; ++i) sum += bytes[i - 1];
        if ((sum & 0xFFu) != telegram[n - 1]) result = kDecodeBadChecksum;
    }
    if (result != kDecodeOk) return result;

    const std::uint8_t ci = telegram[7];
    long first = 0;  // position of the first data record
    switch (ci) {
        case 0x72: first = 20; break;  // long header
        case 0x7A: first = 12; break;  // short header
        case 0x78: first = 8; break;   // no header
        default: result = kDecodeUnknownCi;
    }
    if (n < 22) result = kDecodeTooShort;
    if (result != kDecodeOk) return result;

    status = n < 23 ? 0xFF : telegram[first - 3];
    address = telegram[6];
    if (ci == 0x72) {
        readLongHeader();
        if (n > 29 && mfr1 != 0x93 && mfr2 != 0x44) checkReadability();
    }

    ArrayMbus realData;  // reused from record to record without clearing
    // p stays within 1..255: advance() raises before it could leave.
    const std::uint8_t* t = telegram.data() - 1;
    long p = first;
    do {
        while (t[p] == kFiller) {
            p = advance(p, 1);
            if (p > n - 3) return kDecodeOk;
        }
        const std::uint8_t difByte = t[p];
        const std::int32_t section = GetDataSection(difByte & 0x0F);
        if (section == 0) {
            p = advance(p, 2);  // no data: the DIF and one VIF byte
        } else if (section == 18) {
            decodeManufacturerBlock(p);
            p = n;
        } else {
            if (difByte & 0x80) {
                while (t[p] & 0x80) {  // DIFEs
                    p = advance(p, 1);
                    if (p > n - 3) return kDecodeOk;
                }
            }
            p = advance(p, 1);
            std::uint8_t vifByte = t[p];
            const bool viffb = vifByte == 0xFB;
            const bool viffd = vifByte == 0xFD;
            if (viffb || viffd) {
                vifByte = telegram[p + 1];
                p = advance(p, 1);
            }
            if (vifByte & 0x80) {
                while (t[p] & 0x80) {  // VIFEs
                    p = advance(p, 1);
                    if (p > n - 3) return kDecodeOk;
                }
            }
            p = advance(p, 1);
            if ((difByte & 0x0F) == 0x0D) {
                p = advance(p, 1 + t[p]);  // variable length: skipped, no record
            } else {
                // The data bytes and the one after them, as the record's copy holds them.
                if (p + section > 255) throwIndexError("ArrayMbus", p + section, 255);
                std::memcpy(realData.data(), t + p, static_cast<std::size_t>(section) + 1);
                const double realValue = DecodeValue(realData, static_cast<std::uint8_t>(section),
                                                     difByte, vifByte);
                if (!isMarker(realValue)) {
                    double constanta = 1;
                    std::uint8_t unit = 0;
                    std::uint8_t note = 0;
                    Decode_Vif(vifByte, constanta, unit, note);
                    if (viffb && vifByte <= 0x01) {
                        // 0xFB 0x00/0x01: energy in 0.1 / 1 MWh, as kWh.
                        constanta = vifByte == 0x00 ? 100.0 : 1000.0;
                        unit = kUnitEnergyKWh;
                        note = kNoteEnergyFb;
                    } else if (viffd) {
                        constanta = 1;
                        unit = kUnitUnknown;
                        note = kNoteFdExtension;
                        if (realValue == 24) status = 0xFE;
                    }
                    if (valuesCount < kMaxOrdinaryRecords)
                        storeRecord(realValue * constanta, unit, note, difByte, vifByte);
                }
                p = advance(p, section);
            }
        }
    } while (p <= n - 3);

    if (n < 23) status = 0xFF;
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
    if ((telegram[19] & 0x05) == 0x05) status = 0xFE;
    for (long i = 20; i <= 36; ++i)
        if (telegram[i] == kFiller && telegram[i + 1] == kFiller) status = telegram[17];
}

void MbusDecode::decodeManufacturerBlock(long p) {
    const long n = telegram_length;
    // Block byte 1 is the DIF itself; the block ends before the checksum.
    const long blockLength = n - 1 - p;
    if (telegram[12] != 0x01 || telegram[13] != 0x06 || blockLength < 13) return;
    char block[255];
    for (long k = 0; k < blockLength; ++k) block[k] = static_cast<char>(telegram[p + k]);
    const double count = DecodeApator(std::string_view(block, static_cast<std::size_t>(blockLength)));
    if (count == kNoValue) return;
    // Litres as m3; stored even after sixteen ordinary records.
    storeRecord(count * 0.001, kUnitVolumeM3, kNoteManufacturerVolume, 0x04, 0x0D);
}

void MbusDecode::storeRecord(double scaled, std::uint8_t unit, std::uint8_t note, std::uint8_t dif,
                             std::uint8_t vif) {
    const long i = valuesCount + 1;
    value[i] = scaled;  // raises for a record number beyond 24
    units[i] = unit;
    notes[i] = note;
    difs[i] = dif;
    vifs[i] = vif;
    valuesCount = static_cast<std::uint8_t>(i);
}

void MbusDecode::checkPlausibility() {
    const std::uint8_t mainUnit = DecodeMediumUnit(medium);
    long mainRecord = 0;
    const long ordinary = valuesCount < kMaxOrdinaryRecords ? valuesCount : kMaxOrdinaryRecords;
    for (long i = 1; i <= ordinary && mainRecord == 0; ++i)
        if (units[i] == mainUnit && (difs[i] & 0x30) == 0) mainRecord = i;  // instantaneous

    errors = 0;
    if (medium == 0x04) {
        for (long i = 1; i <= valuesCount; ++i) {
            const double v = value[i];
            switch (units[i]) {
                case kUnitEnergyKWh: case kUnitEnergyKJ: case kUnitEnergyMJ:
                case kUnitPowerW: case kUnitPowerKW:
                    if (v < 0) errors |= 1;
                    break;
                case kUnitFlowLh:
                    if (v == 0 || v > 1500) errors |= 2;
                    break;
                case kUnitFlowTemp:
                    if (v < 10) errors |= 4;
                    break;
                case kUnitTempDiff:
                    if (v < 0) errors |= 8;
                    break;
                default:
                    break;
            }
        }
    } else if (medium == 0x06 || medium == 0x07 || medium == 0x16) {
        if (mainRecord != 0 && units[mainRecord] == kUnitVolumeM3) {
            const double v = value[mainRecord];
            if (v < 0 || v > 90000000) errors |= 16;
        }
    }
}

}  // namespace heatbench
