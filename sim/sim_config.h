#pragma once
// What the simulated bench plays: the meter line, up to eight meters with their faults,
// and the pulse generator. Filled with defaults, then from a config file whose format
// kConfigHelp describes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bench_error.h"

namespace heatbench::sim {

inline constexpr int kMaxMeters = 8;

// A config or command line that cannot be used; the text says where and why.
class ConfigError : public BenchError {
  public:
    explicit ConfigError(const std::string& what) : BenchError(what) {}
};

// Misbehaviour on purpose, per meter. Zero or empty means the fault is off.
struct MeterFaults {
    bool silent = false;                            // answers nothing, acknowledges nothing
    unsigned badChecksumEvery = 0;                  // every k-th answer carries a wrong checksum
    unsigned garbageBytes = 0;                      // noise bytes sent ahead of every answer
    bool longAnswer = false;                        // answers with a 261-byte frame (L = 255)
    unsigned slowMs = 0;                            // every reply starts this much later
    unsigned trickleGapMs = 0;                      // answers go out one byte per gap
    bool otherSerial = false;                       // answers with another serial:
    std::optional<std::uint32_t> otherSerialValue;  // this one, or the configured one + 1
    bool frozenEnergy = false;                      // energy stays at its start value
    bool collide = false;  // may share its address: its answers go out over the others'
};

inline constexpr double kDefaultPressureBar = 16;

// The pipe that holds a meter's flow sensor: the water's volume is measured there.
enum class Installation { Return, Flow };

// The energy register's step, as the VIF of its record (DIF 04, a 32-bit integer) codes it.
inline constexpr std::uint8_t kEnergyVifWh = 0x03;     // 0.001 kWh
inline constexpr std::uint8_t kEnergyVif10Wh = 0x04;   // 0.01 kWh
inline constexpr std::uint8_t kEnergyVif100Wh = 0x05;  // 0.1 kWh
inline constexpr std::uint8_t kEnergyVifKWh = 0x06;    // 1 kWh

struct MeterConfig {
    std::uint32_t serial = 0;  // up to 8 decimal digits
    std::uint8_t address = 0;
    std::uint8_t version = 0x14;
    std::uint8_t medium = 0x04;  // heat (outlet)
    std::uint16_t manufacturer = 0;
    double litresPerPulse = 0;
    std::uint16_t forwardTenthsC = 0;  // 0.1 degC
    std::uint16_t returnTenthsC = 0;
    Installation installation = Installation::Return;
    double pressureBar = kDefaultPressureBar;  // one of the water table's pressures
    // The meter counts (1 + error / 100) times the heat the water gives up.
    double errorPercent = 0;
    std::uint8_t energyVif = kEnergyVifWh;
    std::int64_t startEnergyMicroWh = 0;  // 10^-9 kWh, exact as configured
    double startVolumeLitres = 0;
    MeterFaults faults;
};

struct LineConfig {
    int baud = 2400;       // 11 bits per byte: start, 8 data, parity, stop
    int turnaroundMs = 5;  // silence between the end of a request and the answer
    bool paced = true;     // false: replies are written at once
};

struct GeneratorConfig {
    int startFrequencyHz = 50;  // until "set freq=" comes
    bool lineEnd = true;        // false: count answers without LF CR
    // Every lateEvery-th count answer goes out lateMs late, those after it behind it.
    unsigned lateEvery = 0;  // 0: none is late
    unsigned lateMs = 0;
};

struct SimConfig {
    LineConfig line;
    GeneratorConfig generator;
    std::vector<MeterConfig> meters;
};

// Volume per pulse and temperatures of every meter unless configured otherwise, chosen so
// that a default run completes. The bench polls its eight meters in turn, and each poll
// lasts at least the reply timeout (650 ms): the bench first looks at the answer only then,
// and an answer needs one more 20 ms tick that finds it unchanged. The answer itself,
// 51 bytes at 11 bits per byte and 2400 baud = 51 * 11 / 2400 s = 234 ms after a 5 ms
// turnaround, lies well within that timeout. So a meter is asked again no sooner than
// 8 * 0.65 s = 5.2 s later, while the generator puts out 5.2 s * 50 Hz = 260 pulses.
// The table holds energies rounded to whole kWh (half to even), so a reading is sure to be
// strictly larger only when the energy grew by more than 1 kWh; we ask for 2 kWh per sweep,
// that is 2000 Wh / 260 = 7.7 Wh per pulse or more.
// 1 litre per pulse at 70.0 / 50.0 degC, 16 bar, flow sensor in the return pipe:
// 1 l * 20 K * 1.148 Wh/(l K) = 22.96 Wh per pulse, 260 * 22.96 Wh = 5.97 kWh per sweep,
// three times the need; with a single meter left 0.65 s * 50 Hz * 22.96 Wh = 0.75 kWh per
// poll, so it takes its readings within a few polls.
inline constexpr double kDefaultLitresPerPulse = 1.0;
inline constexpr std::uint16_t kDefaultForwardTenthsC = 700;  // 70.0 degC
inline constexpr std::uint16_t kDefaultReturnTenthsC = 500;   // 50.0 degC
// The widest error a meter may be given, in percent either way.
inline constexpr double kMaxErrorPercent = 50;
// Defaults of the fault arguments.
inline constexpr unsigned kDefaultGarbageBytes = 4;
inline constexpr unsigned kDefaultSlowMs = 1500;
inline constexpr unsigned kDefaultTrickleUnderMs = 17;
inline constexpr unsigned kDefaultTrickleOverMs = 23;
// Past the bench's first look at a count answer (50 ms) and the tick after it (10 ms).
inline constexpr unsigned kDefaultLateEvery = 1;
inline constexpr unsigned kDefaultLateMs = 100;

// `meterCount` meters (1..8), meter i with serial 123456ii, address i, start energy
// i * 1000 kWh and start volume i * 100 m3. Throws ConfigError for a count outside 1..8.
SimConfig defaultConfig(int meterCount);

// Applies every line of `text` to `config`; `source` names the text in errors
// ("sim.conf line 3: ..."). Checks the result: meters on one address must all have the
// collide fault. Throws ConfigError.
void applyConfigText(SimConfig& config, std::string_view text, std::string_view source);

// The config format, for --help and the README.
extern const char* const kConfigHelp;

}  // namespace heatbench::sim
