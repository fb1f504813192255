#pragma once
// The pulses between a meter's second and third reading, and the energy it counted over
// them, with bounds that follow from the polls alone.
//
// A meter integrates whole pulses: its register changes only when a pulse arrives, and at a
// poll it shows what the whole pulses it has seen add up to, cut to its register step. At a
// poll whose count interval is [L, H] (continuous count, read-out scale) it has seen
// s whole pulses, floor(L) <= s <= floor(H).
//
// For reading j (value vj), the whole pulse mj at which the register reached vj:
//  (a) mj > s of the meter's previous decoded poll, whose value was lower than vj:
//      mj >= floor(Lprev) + 1;
//  (b) mj <= sj: mj <= floor(Hj);
//  (c) reading j still shows vj, so sj < mj + Pstep, Pstep the pulses that one register
//      step takes at the slowest the meter can be: mj >= floor(floor(Lj) - Pstep) + 1.
// At mj the meter's energy exceeds vj by the residue rj, 0 <= rj < min(step, one pulse's
// energy for the meter). So over the pulses from m2 to m3 the meter counted
// v3 - v2 + r3 - r2, within (v3 - v2) ± min(step, pulse energy), and m3 - m2 lies in
// [m3min - m2max, m3max - m2min].
//
// The slowest and fastest the meter can be enter Pstep and the pulse energy. The first guess
// is a meter at most 10 % slow or fast. Where the bounds for that guess let the meter be
// faster, the pulse energy is taken from what the readings prove instead; where they let a
// slower meter fit the polls, every slower guess up to the slowest the polls allow is tried,
// and the bounds are those of the slowest that fits.

#include <optional>
#include <string>
#include <vector>

#include "metrology/interval.h"
#include "metrology/meter_error.h"

namespace heatbench::metrology {

// One poll of the meter that decoded its value.
struct MeterPoll {
    double value;                               // the register, in the unit of ΔE (kWh)
    std::optional<double> step;                 // the register's step, same unit
    std::optional<double> countLow, countHigh;  // the count at the request; none unknown
    int run = 0;                                // which run of the bench it belongs to
    int segment = 0;                            // the generator's segment
};

// Why there is no number, from a fixed list; the names stay as they are for readers.
enum class BoundsGap {
    None,
    NoReadings,         // "no-readings": the meter has no second or third reading
    DifferentRuns,      // "different-runs": readings 2 and 3 from different runs
    DifferentSegments,  // "different-segments": across a start or a reset of the generator
    NoStep,             // "no-step": a register without a known step (a real number)
    NoCount,            // "no-count": a reading without a count
    Contradiction,      // "contradiction": the polls allow no pulse for a reading
    NotAnError,         // "no-error": the test point or the numbers allow no error (see text)
};
const char* boundsGapName(BoundsGap gap);

struct ReadingBounds {
    BoundsGap gap = BoundsGap::None;
    std::string text;                       // what the gap means, for people; empty without a gap
    Interval wholePulse2{}, wholePulse3{};  // m2, m3: min, middle, max
    Interval energyKWh{};                   // ΔE: v3 - v2 widened by the residues
    Interval pulses{};                      // ΔP = m3 - m2
    MeterError error{};                     // E and e, with `test`'s temperatures and limit
};

// `polls`: the meter's decoded polls in request order; `second` and `third`: the positions
// of readings 2 and 3 among them. `test`: the test point; its energyKWh and pulses are
// filled here. Never throws for what the polls hold; a test point that meterError refuses
// is a BenchError, as there.
ReadingBounds boundReadings(const std::vector<MeterPoll>& polls, std::optional<std::size_t> second,
                            std::optional<std::size_t> third, MeterTest test);

}  // namespace heatbench::metrology
