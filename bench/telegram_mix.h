#pragma once
// Wired M-Bus RSP_UD long frames like those a reading cycle receives from heat and water
// meters, built in code so the benchmark needs no capture files.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace heatbench::bench {

using Frame = std::vector<std::uint8_t>;

// Identification and state of the long header (CI 0x72).
struct MeterHeader {
    std::uint8_t address = 1;
    std::uint32_t serial = 0;         // eight decimal digits, sent as BCD
    std::uint8_t mfr1 = 0, mfr2 = 0;  // manufacturer code, LSB first
    std::uint8_t version = 0;
    std::uint8_t medium = 0;
    std::uint8_t accessNo = 0;
    std::uint8_t status = 0;
};

// Collects data records; finish() frames them as 68 L L 68 08 A 72 header ... CS 16.
class FrameBuilder {
  public:
    explicit FrameBuilder(const MeterHeader& h);

    // head = DIF, DIFEs, VIF, VIFEs; then the value in `size` bytes, LSB first.
    FrameBuilder& binary(std::initializer_list<std::uint8_t> head, std::uint64_t value,
                         std::size_t size);
    // The value as 2 * size BCD digits, least significant pair first.
    FrameBuilder& bcd(std::initializer_list<std::uint8_t> head, std::uint64_t value,
                      std::size_t size);
    // IEEE 754 binary32, LSB first.
    FrameBuilder& real(std::initializer_list<std::uint8_t> head, float value);
    // Type G date (2 bytes).
    FrameBuilder& date(std::initializer_list<std::uint8_t> head, int year, int month, int day);
    // Type F date and time (4 bytes).
    FrameBuilder& dateTime(std::initializer_list<std::uint8_t> head, int year, int month, int day,
                           int hour, int minute);
    // A DIF 0x0F manufacturer block: the DIF, then `data` up to the checksum.
    FrameBuilder& manufacturerBlock(const std::vector<std::uint8_t>& data);
    FrameBuilder& fillers(std::size_t count);

    std::size_t records() const { return records_; }
    // Aborts when the frame would exceed 255 bytes.
    Frame finish() const;

  private:
    FrameBuilder& head(std::initializer_list<std::uint8_t> bytes);

    std::vector<std::uint8_t> user_;  // C field to last data byte
    std::size_t records_ = 0;
};

struct TelegramMix {
    std::vector<Frame> frames;
    std::size_t totalBytes = 0;
    std::size_t totalRecords = 0;  // data records as built, manufacturer blocks included
};

// Built once; every frame has been decoded with result 0 (the program aborts otherwise).
const TelegramMix& telegramMix();

}  // namespace heatbench::bench
