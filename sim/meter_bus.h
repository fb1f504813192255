#pragma once
// The simulated M-Bus line: takes what the bench sends, finds whole frames in it, and
// lets the addressed meter answer. REQ_UD2 (C 7B or 5B) gets the RSP_UD answer; SND_NKE
// (C 40) and SND_UD (C 53 or 73, e.g. the baud-rate change) get the acknowledgement E5.
// Nobody answers the broadcast address 255, as on a real bus, but every meter carries out
// a broadcast baud-rate change.

#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <vector>

#include "sim/meter_model.h"
#include "sim/reply_pacing.h"
#include "sim/sim_config.h"

namespace heatbench::sim {

class MeterBus {
  public:
    // A frame begun but not finished within this time is forgotten, as a meter's link
    // layer forgets a frame broken off by a pause.
    static constexpr SimTime kStaleInput = std::chrono::milliseconds(200);

    MeterBus(const SimConfig& config, std::uint32_t seed);

    // Bytes from the bench received at `now`; returns the replies as timed pieces.
    std::vector<TimedChunk> receive(std::span<const std::uint8_t> bytes, SimTime now,
                                    const PulseState& pulses);
    // When an unfinished frame is to be dropped; none while nothing waits.
    std::optional<SimTime> inputDeadline() const;
    void expire(SimTime now);

    std::size_t meterCount() const { return meters_.size(); }
    const MeterModel& meter(std::size_t index) const { return meters_.at(index); }

  private:
    void dispatch(std::span<const std::uint8_t> frame, SimTime now, const PulseState& pulses,
                  std::vector<TimedChunk>& out);
    MeterModel* addressed(std::uint8_t address);
    void reply(const MeterModel& m, std::span<const std::uint8_t> bytes, SimTime now,
               std::vector<TimedChunk>& out) const;

    LineConfig line_;
    std::vector<MeterModel> meters_;
    std::mt19937 noise_;
    std::vector<std::uint8_t> input_;
    SimTime lastInput_{};
};

}  // namespace heatbench::sim
