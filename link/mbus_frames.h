#pragma once
// M-Bus link-layer frames (EN 13757-2, the FT1.2 format of IEC 870-5): the three frames the
// bench sends, the RSP_UD long frame a meter answers with, and a check that tells whole
// frames from partial input and line noise. Bytes in, bytes out: no I/O, no state.
//
//   short frame    10 C A CS 16                     CS = C + A
//   control frame  68 03 03 68 C A CI CS 16         CS = C + A + CI
//   long frame     68 L L 68 C A CI data.. CS 16    L = 3 + data bytes, CS = C + A + CI + data
//
// Checksums are sums modulo 256.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace heatbench {

inline constexpr std::uint8_t kMbusShortStart = 0x10;
inline constexpr std::uint8_t kMbusLongStart = 0x68;
inline constexpr std::uint8_t kMbusStop = 0x16;
inline constexpr std::uint8_t kMbusAck = 0xE5;  // single-character acknowledgement

// C fields. REQ_UD2 goes out with the frame-count bit set and is never toggled.
inline constexpr std::uint8_t kCReqUd2 = 0x7B;
inline constexpr std::uint8_t kCReqUd2NoFcb = 0x5B;
inline constexpr std::uint8_t kCSndNke = 0x40;
inline constexpr std::uint8_t kCSndUd = 0x53;
inline constexpr std::uint8_t kCSndUdFcb = 0x73;
inline constexpr std::uint8_t kCRspUd = 0x08;

// CI fields (EN 13757-3): 0xB8..0xBF set the meter's speed to 300..38400 baud.
inline constexpr std::uint8_t kCiBaud300 = 0xB8;
inline constexpr std::uint8_t kCiBaud2400 = 0xBB;
inline constexpr std::uint8_t kCiBaud38400 = 0xBF;
inline constexpr std::uint8_t kCiRspUdLong = 0x72;  // answer with the 12-byte long header

inline constexpr std::uint8_t kMbusBroadcast = 255;

// Data bytes of a long frame: L is one byte, and C, A and CI count in it.
inline constexpr std::size_t kMaxLongFrameData = 255 - 3;
// The long header after CI 0x72.
inline constexpr std::size_t kLongHeaderSize = 12;

using ShortFrame = std::array<std::uint8_t, 5>;
using ControlFrame = std::array<std::uint8_t, 9>;

// REQ_UD2: 10 7B A (7B+A) 16.
ShortFrame buildReqUd2(std::uint8_t address);
// SND_NKE: 10 40 A (40+A) 16.
ShortFrame buildSndNke(std::uint8_t address);
// SND_UD with CI 0xBB (answer at 2400 baud): 68 03 03 68 53 A BB (A+0E) 16.
ControlFrame buildBaudChange(std::uint8_t address);

// Baud rate that a speed-change CI (0xB8..0xBF) asks for, or 0 for any other CI.
int baudOfCi(std::uint8_t ci);

// The 12 bytes after CI 0x72, in wire order.
struct RspUdHeader {
    std::uint8_t c = kCRspUd;
    std::uint8_t address = 0;
    // Identification number as the 8 BCD digits it is sent as (serial 12345678 is
    // 0x12345678, sent least significant byte first: 78 56 34 12); see serialToBcd.
    std::uint32_t identification = 0;
    std::uint16_t manufacturer = 0;  // three letters, see manufacturerCode
    std::uint8_t version = 0;
    std::uint8_t medium = 0x04;  // heat (outlet)
    std::uint8_t accessNumber = 0;
    std::uint8_t status = 0;
    std::uint16_t signature = 0;  // configuration field; 0: no encryption
};

// 68 L L 68 C A 72 header records CS 16. Throws BenchError when the records do not fit
// (more than kMaxLongFrameData - kLongHeaderSize bytes).
std::vector<std::uint8_t> buildRspUd(const RspUdHeader& header,
                                     std::span<const std::uint8_t> records);

// 8 decimal digits as BCD: 12345678 -> 0x12345678. Throws BenchError above 99999999.
std::uint32_t serialToBcd(std::uint32_t serial);
// Three letters A..Z packed 5 bits each, first letter highest (EN 13757-3 manufacturer
// ID: (c1-64)*1024 + (c2-64)*32 + (c3-64)). Throws BenchError for anything else.
std::uint16_t manufacturerCode(std::string_view letters);

// One data record: DIF, VIF and the value as a binary integer (DIF codings 1..4: 8, 16, 24,
// 32 bits), least significant byte first. The value must fit the field as a non-negative
// signed integer (type B), so every reader takes it the same way; otherwise BenchError.
void appendIntegerRecord(std::vector<std::uint8_t>& records, std::uint8_t dif, std::uint8_t vif,
                         std::uint32_t value);

// The records a heat meter sends. Energy: 04 03 (Wh) or 04 06 (kWh).
void appendEnergyWh(std::vector<std::uint8_t>& records, std::uint32_t wattHours);
void appendEnergyKWh(std::vector<std::uint8_t>& records, std::uint32_t kiloWattHours);
// Volume 04 13, in litres (10^-3 m3).
void appendVolumeLitres(std::vector<std::uint8_t>& records, std::uint32_t litres);
// Volume flow in l/h (VIF 3B, 10^-3 m3/h): 16 bits (02 3B) when it fits, else 32 (04 3B).
void appendVolumeFlowLh(std::vector<std::uint8_t>& records, std::uint32_t litresPerHour);
// Forward (02 5A) and return (02 5E) temperature in 0.1 degC.
void appendForwardTemperature(std::vector<std::uint8_t>& records, std::uint16_t tenthsC);
void appendReturnTemperature(std::vector<std::uint8_t>& records, std::uint16_t tenthsC);
// Temperature difference: 02 62 in 0.1 K, or 02 61 in 0.01 K.
void appendTemperatureDifferenceTenths(std::vector<std::uint8_t>& records, std::uint16_t tenthsK);
void appendTemperatureDifferenceHundredths(std::vector<std::uint8_t>& records,
                                           std::uint16_t hundredthsK);

// What the start of a byte stream holds.
enum class FrameKind {
    Partial,  // a frame may be on its way: wait for more bytes
    Ack,      // E5
    Short,    // 10 C A CS 16
    Control,  // 68 03 03 68 C A CI CS 16
    Long,     // 68 L L 68 C A CI data CS 16, L > 3
    Garbage,  // no frame starts here: drop `length` bytes and look again
};

struct FrameCheck {
    FrameKind kind = FrameKind::Partial;
    // Whole frame: its length in bytes. Garbage: how many bytes to drop. Partial: 0.
    std::size_t length = 0;
};

// Classifies the start of `bytes`, checking start and stop characters, the repeated L
// field and the checksum. A start character whose frame turns out wrong is dropped alone,
// so a frame that begins inside the noise is still found.
FrameCheck checkMbusFrame(std::span<const std::uint8_t> bytes);

}  // namespace heatbench
