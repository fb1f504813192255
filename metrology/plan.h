#pragma once
// The planned check: how many pulses must lie between a meter's second and third reading for
// the uncertainty of its error to be at most a fifth of the limit (EN 1434-5's share for test
// equipment), and how long that takes.
//
// The model is the bounds of reading_bounds.h at their widest for the given figures: each of
// the whole pulses m2, m3 known within W pulses (W = the least of the pulses between two polls
// of the meter plus 2u, and ceil(2u) plus the pulses of one register step for a meter 10 %
// slow, u the half width of a count), the energy within one residue min(step, one pulse's
// energy for a meter 10 % fast) at each end;
// the temperatures anywhere within their uncertainties. N is the least number of pulses at
// which U(e) of uncertainty.h's budget over those widths is at most a fifth of the limit, and
// where the rule is "bounds", which the interval decides, the error interval too is at most a
// fifth of the limit wide on each side.

#include "metrology/interval.h"
#include "metrology/meter_error.h"
#include "metrology/uncertainty.h"

namespace heatbench::metrology {

struct PlanInput {
    MeterTest point;          // the test point; its energyKWh and pulses are not read
    double stepKWh;           // the register's step
    double countUncertainty;  // u: half width of the counts' intervals, pulses
    double sweepS;            // time between two polls of one meter, s
    double frequencyHz;       // the generator's
    // The growth a reading waits for: the table compares its values as whole kWh, so a
    // reading comes once the value has grown by a whole kWh, or by a step where that is more.
    double readingGrowthKWh = 1;
    // How far a count is carried from a count answer at most, s: the counting window.
    double interpolationS = 2.0;
};

struct Plan {
    int pulses;               // N
    double halfWidthPercent;  // (emax - emin) / 2 at N, at the model's widths
    double limitPercent;      // L at the set temperatures
    // START to the third reading, about: three sweeps, the wait for reading 2's growth, N
    // pulses or reading 3's growth where that takes longer, and the wait for one more step
    // (reading 3 comes at a poll whose value grew since the one before).
    double seconds;
    double expandedPercent;      // U(e) at N
    double temperaturesPercent;  // U(e) of the temperatures alone, at any N
};

// The most pulses a plan may take: the generator counts five digits.
inline constexpr int kMostPlanPulses = 99'999;

// Throws BenchError when no N up to kMostPlanPulses gets there, saying why (the register's
// step, the time between polls, the counts' uncertainty, with the N they would need, or the
// temperatures' own uncertainty with what it gives), for figures that are not positive, and
// where meterError refuses the test point.
Plan planCheck(const PlanInput& input);

// The error's half width (%) at N pulses under the plan's model.
double plannedHalfWidth(const PlanInput& input, int pulses);
// The budget at N pulses under the plan's model, for a meter without error.
Uncertainty plannedUncertainty(const PlanInput& input, int pulses);

}  // namespace heatbench::metrology
