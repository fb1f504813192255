#pragma once
// The simulated pulse generator: 8-byte ASCII commands without line end in, count answers
// of five digits and LF CR out, pulses counted from the simulator's clock.
//
//   "set freq=N"  frequency N Hz (1 to 3 digits; 10 to 12 bytes); no answer
//   "set str1"    start counting from 0; a repeat while running changes nothing
//   "set stop"    stop; the count stays
//   "get curr"    the count modulo 100000: "00123" LF CR
//   "get puls"    the same
// Anything else is ignored. With the fault "late" an answer may be held back; the answers
// after it wait behind it, so that they go out in the order they were asked for.

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/sim_config.h"
#include "sim/sim_time.h"

namespace heatbench::sim {

// A pulse count with the part of the next pulse already gone by, exactly: `whole` pulses
// and `billionths` / 10^9 of one (0 <= billionths < 10^9). Time in ns times a frequency in
// Hz is a whole number of billionths, so no rounding enters.
struct ExactCount {
    std::int64_t whole = 0;
    std::int64_t billionths = 0;
    friend bool operator==(const ExactCount&, const ExactCount&) = default;
};

enum class GeneratorCommand { Start, Stop, GetCurrent, GetPulses, SetFrequency };

// One command as the generator took it, for the record of what happened on its wire.
struct TakenCommand {
    GeneratorCommand command = GeneratorCommand::Start;
    SimTime at{};            // when it took effect
    ExactCount count;        // the count since the last start as the command came
    int frequencyHz = 0;     // in force after the command
    bool restarted = false;  // "set str1" that began a new count from 0
    std::string answer;      // the digits a get command answers, without LF CR
};

class GeneratorModel {
  public:
    // A command cut short waits this long for its remaining bytes, then is taken as it is
    // ("set freq=5" followed by nothing) or dropped.
    static constexpr SimTime kCommandIdle = std::chrono::milliseconds(10);

    explicit GeneratorModel(const GeneratorConfig& config);

    // Bytes received at `now`; returns what the generator answers (possibly nothing).
    std::vector<std::uint8_t> receive(std::span<const std::uint8_t> bytes, SimTime now);
    // When a command cut short must be settled by idle(); none when nothing waits.
    std::optional<SimTime> idleDeadline() const;
    // Settles a command cut short once kCommandIdle has passed since its last byte.
    void idle(SimTime now);
    // When the first answer held back is due; none while none is.
    std::optional<SimTime> heldDeadline() const;
    // The answers held back that are due at `now`, in order.
    std::vector<std::uint8_t> takeHeld(SimTime now);

    // Pulses since the last start (what "get curr" reports, before the modulo).
    std::int64_t count(SimTime now) const;
    // Every pulse put out since the simulator started: what the meters have seen.
    std::int64_t totalPulses(SimTime now) const;
    // The same two with the fraction of the pulse under way. A stop drops that fraction:
    // a pulse not finished was never put out.
    ExactCount exactCount(SimTime now) const;
    ExactCount exactTotal(SimTime now) const;
    bool running() const { return running_; }
    int frequencyHz() const { return frequencyHz_; }

    // Called with every command as it is carried out (ignored bytes are not commands).
    void onCommand(std::function<void(const TakenCommand&)> observer) {
        observer_ = std::move(observer);
    }

    // "00123" LF CR for a count of 123 (or 100123), without LF CR when so configured.
    std::string countAnswer(SimTime now) const;

  private:
    // Pulses and the fraction of one (in ns * Hz) from `since` to `now` at the frequency.
    struct Advance {
        std::int64_t pulses;
        std::int64_t phase;
    };
    Advance advance(SimTime now) const;
    void closeSegment(SimTime now);
    std::optional<std::vector<std::uint8_t>> takeCommand(bool idle, SimTime now);
    void setFrequency(int hz, SimTime now);
    void note(GeneratorCommand command, SimTime at, ExactCount count, bool restarted = false,
              std::string answer = {}) const;
    // What goes out at `now` of the answer to a get command taken then: nothing when the
    // answer is held back.
    std::vector<std::uint8_t> answerGet(const std::string& answer, SimTime now);

    GeneratorConfig config_;
    bool running_ = false;
    int frequencyHz_;
    SimTime segmentStart_{};
    std::int64_t phase_ = 0;  // fraction of a pulse carried into the segment, ns * Hz
    std::int64_t count_ = 0;  // at segmentStart_
    std::int64_t total_ = 0;  // at segmentStart_
    std::string pending_;
    SimTime lastByte_{};
    struct Held {
        SimTime due;
        std::vector<std::uint8_t> bytes;
    };
    std::deque<Held> held_;  // in the order asked for
    std::uint64_t countAnswers_ = 0;
    std::function<void(const TakenCommand&)> observer_;
};

}  // namespace heatbench::sim
