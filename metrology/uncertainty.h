#pragma once
// The uncertainty of a meter's error after the GUM (JCGM 100): the standard uncertainty of
// each input with its distribution, its sensitivity coefficient, the combined standard
// uncertainty u(e) and the expanded U(e) = 2 u(e), about 95 % for a normal e.
//
// The model is the one the bounds are worked out on (reading_bounds.h, meter_error.h):
//
//   e = (v3 − v2 + r3 − r2) / ((m3 − m2) · V · Q(θf, θr)) − 1
//
// m2, m3 the whole pulses at which the register reached readings 2 and 3, each equally
// likely anywhere within its bounds; r2, r3 the register's residues, rectangular over
// [0, w) with w the lesser of one step and one pulse's energy; V the volume of one pulse and
// Q = k · Δθ the heat per cubic metre (IAPWS-IF97), at θf and θr known from the calibration
// of the lab's temperature simulators (normal, U at k = 2), correlated by r or with U(Δθ)
// given for the difference itself. The counts are carried from the count answers to the
// requests at the generator's rate: its relative uncertainty moves each count by
// f · δ · τ, τ up to the counting window either side, so ΔP by f · δ · (τ3 − τ2).
// Inputs are independent but for the correlation of θf and θr, which the budget splits into
// each temperature's own part and a part common to both.

#include <string>
#include <vector>

#include "metrology/meter_error.h"
#include "metrology/reading_bounds.h"

namespace heatbench::metrology {

// The coverage factor of U(e).
inline constexpr double kCoverageFactor = 2.0;

enum class Distribution {
    Normal,       // "normal"
    Rectangular,  // "rectangular": equally likely anywhere within an interval
    WholePulses,  // "uniform over whole pulses": each whole number within bounds alike
};
const char* distributionName(Distribution d);

// What an input's share depends on.
enum class BudgetShare {
    Pulses,        // counts, residues, frequency: shrinks as the pulses between readings grow
    Temperatures,  // θf, θr, Δθ: the same at any number of pulses
    Volume,        // the litres per pulse: likewise
};

// One input of the budget.
struct BudgetLine {
    std::string source;  // e.g. "count at reading 2", "θf"
    Distribution distribution;
    double standard;     // the input's standard uncertainty, in `unit`
    std::string unit;    // "pulses", "kWh", "K", "%"
    double sensitivity;  // ∂e/∂input, % of error per `unit`
    BudgetShare share = BudgetShare::Pulses;
    // |standard · sensitivity|: the input's share of u(e), %.
    double contribution() const;
};

struct Uncertainty {
    std::vector<BudgetLine> budget;
    double standardPercent = 0;  // u(e), %
    double expandedPercent = 0;  // U(e) = k · u(e), %
    double coverage = kCoverageFactor;
};

// The model's figures at its estimates.
struct ErrorModel {
    MeterTest point;              // temperatures, litres per pulse and their uncertainties
    double pulses = 0;            // ΔP's estimate, pulses
    double referenceKWh = 0;      // E's estimate, kWh
    double errorPercent = 0;      // e's estimate, %
    double wholePulse2Width = 0;  // max − min of m2, whole pulses
    double wholePulse3Width = 0;  // max − min of m3
    double residue2KWh = 0;       // w at reading 2: 0 <= r2 < w
    double residue3KWh = 0;
    double frequencyHz = 0;       // the generator's rate over the check
    double interpolationS = 2.0;  // the farthest a count is carried from a count answer, s
};

// The model of a meter's bounds: estimates and widths from `bounds`, the uncertainties from
// `point`.
ErrorModel errorModelOf(const MeterTest& point, const ReadingBounds& bounds, double frequencyHz,
                        double interpolationS);

// The budget, u(e) and U(e). Throws BenchError for estimates that are not above 0 (ΔP, E),
// uncertainties below 0 or a correlation outside 0 to 1, and where the water is not liquid
// at the set temperatures.
Uncertainty errorUncertainty(const ErrorModel& model);

// U(e) of the temperatures' lines alone, %: what no number of pulses makes smaller.
double temperaturesExpanded(const Uncertainty& u);
// U(e) of the lines that do not shrink with the pulses (the temperatures, the litres per
// pulse), %.
double fixedExpanded(const Uncertainty& u);

// The probability that the error lies within ±limit, for a normal e of estimate `e` and
// standard uncertainty `u` (both %). With u = 0: 1 within the limit, else 0.
double probabilityWithin(double errorPercent, double standardPercent, double limitPercent);

}  // namespace heatbench::metrology
