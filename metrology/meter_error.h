#pragma once
// A meter's error at one test point, with bounds: the energy it counted against the reference
// energy of the water that the generator's pulses stand for, heated from θr to θf.

#include "metrology/error_limits.h"
#include "metrology/heat_coefficient.h"
#include "metrology/interval.h"
#include "metrology/verdict.h"

namespace heatbench::metrology {

// The bounds below are worked out for temperatures up to this, °C: above about 320 °C, with
// the flow sensor in the flow pipe, k · Δθ no longer rises with θf.
inline constexpr double kHighestBoundsCelsius = 300.0;

struct MeterTest {
    Interval energyKWh;     // ΔE: the energy the meter counted, kWh
    Interval pulses;        // ΔP: the pulses fed to it, counts
    double litresPerPulse;  // volume of one pulse, l
    double flowC;           // θf as set, °C
    double returnC;         // θr as set, °C
    // U(θf), K: the expanded uncertainty (k = 2) of the calibration. The bounds take the true
    // θf anywhere within θf ± U(θf), as a limit; the uncertainty budget takes it as normal.
    double flowUncertaintyK;
    double returnUncertaintyK;  // U(θr), K, likewise
    FlowSensorPipe pipe;        // where the meter's flow sensor sits
    double pressureBar = kDefaultPressureBar;
    double deltaThetaMinK;  // the meter's Δθmin, K
    LimitScope scope;       // what the limit covers
    // For the uncertainty budget only; the bounds do not read them.
    double temperatureCorrelation = 0;  // r(θf, θr) of the errors of the two temperatures
    double differenceUncertaintyK = 0;  // U(Δθ), k = 2; above 0 Δθ's own, in place of U(θf), r
    double frequencyUncertaintyPercent = 0;       // U of the generator's rate, %, k = 2
    double litresPerPulseUncertaintyPercent = 0;  // U of the volume of one pulse, %, k = 2
    double deltaThetaMaxK = kNoDeltaThetaMax;     // the meter's Δθmax, K
    VerdictRule rule = VerdictRule::Bounds;       // what decides: the plan sizes N for it
};

struct MeterError {
    Interval referenceEnergyKWh;  // E, kWh
    Interval errorPercent;        // e = ΔE / E − 1, %
    double limitPercent;          // EN 1434-1's limit at the set θf − θr, %
};

// E = ΔP · litres per pulse / 1000 · k · (θf − θr) and e = ΔE / E − 1, each with the bounds
// that hold for every ΔE, ΔP within their bounds and every temperature within θ ± U.
// The best values come from the best ΔE and ΔP at the set temperatures.
// Throws BenchError for an interval out of order, a non-positive ΔP, litres per pulse or E,
// a negative uncertainty, a set θf − θr below Δθmin (permissibleError's refusal), temperature
// bounds that let the flow be as cold as the return or warmer than kHighestBoundsCelsius, and
// any temperature within the bounds where the water is not liquid.
MeterError meterError(const MeterTest& test);

}  // namespace heatbench::metrology
