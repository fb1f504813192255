#pragma once
// JCGM 101's propagation of distributions for a meter's error, drawn from the same model
// that metrology/uncertainty.h linearises: whole pulses alike within their bounds, residues
// rectangular, temperatures normal (split as the correlation or U(Δθ) says), the generator's
// rate normal over a rectangular span each side, the volume of a pulse normal, and e worked
// out in full with k from IAPWS-IF97 at each draw. For the tests and the benchmark.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "metrology/heat_coefficient.h"
#include "metrology/uncertainty.h"

namespace heatbench::test {

struct MonteCarloResult {
    double meanPercent = 0;
    double standardPercent = 0;
    // The probabilistically symmetric 95 % coverage interval, when the draws were kept.
    double lowPercent = 0, highPercent = 0;
};

inline MonteCarloResult monteCarloError(const metrology::ErrorModel& m, int draws,
                                        std::uint64_t seed, bool coverage = false) {
    std::mt19937_64 random(seed);
    std::normal_distribution<double> normal;
    std::uniform_real_distribution<double> unit;
    const metrology::MeterTest& t = m.point;
    const auto q = [&](double flowC, double returnC) {
        return metrology::heatPerCubicMetre(flowC, returnC, t.pipe, t.pressureBar);
    };
    const double qSet = q(t.flowC, t.returnC);
    const double volume = m.referenceKWh / (m.pulses * qSet);  // m³ a pulse
    const double counted = (1 + m.errorPercent / 100) * m.referenceKWh;
    const auto w2 = static_cast<int>(std::lround(m.wholePulse2Width));
    const auto w3 = static_cast<int>(std::lround(m.wholePulse3Width));
    std::uniform_int_distribution<int> whole2(0, w2), whole3(0, w3);
    const double uf = t.flowUncertaintyK / 2, ur = t.returnUncertaintyK / 2;
    const double ud = t.differenceUncertaintyK / 2, r = t.temperatureCorrelation;
    // Exact temperatures need no water tables at each draw, the costly part of one.
    const bool exact = uf == 0 && ur == 0 && ud == 0;
    std::vector<double> kept;
    if (coverage) kept.reserve(static_cast<std::size_t>(draws));
    double mean = 0, squares = 0;  // Welford's running sums
    for (int i = 1; i <= draws; ++i) {
        double pulses = m.pulses + (whole3(random) - w3 / 2.0) - (whole2(random) - w2 / 2.0);
        const double energy =
            counted + (unit(random) - 0.5) * m.residue3KWh - (unit(random) - 0.5) * m.residue2KWh;
        double flowC = t.flowC, returnC = t.returnC;
        if (ud > 0) {
            returnC += ur * normal(random);
            flowC = returnC + (t.flowC - t.returnC) + ud * normal(random);
        } else {
            const double common = normal(random);
            flowC += uf * (std::sqrt(r) * common + std::sqrt(1 - r) * normal(random));
            returnC += ur * (std::sqrt(r) * common + std::sqrt(1 - r) * normal(random));
        }
        const double rate = t.frequencyUncertaintyPercent / 200 * normal(random);
        const double tau2 = (2 * unit(random) - 1) * m.interpolationS;
        const double tau3 = (2 * unit(random) - 1) * m.interpolationS;
        pulses += m.frequencyHz * rate * (tau3 - tau2);
        const double v = volume * (1 + t.litresPerPulseUncertaintyPercent / 200 * normal(random));
        const double e = (energy / (pulses * v * (exact ? qSet : q(flowC, returnC))) - 1) * 100;
        const double d = e - mean;
        mean += d / i;
        squares += d * (e - mean);
        if (coverage) kept.push_back(e);
    }
    MonteCarloResult out{mean, std::sqrt(squares / (draws - 1))};
    if (coverage && !kept.empty()) {
        std::sort(kept.begin(), kept.end());
        const auto at = [&](double p) {
            const auto n = static_cast<double>(kept.size());
            return kept[std::min(kept.size() - 1, static_cast<std::size_t>(p * n))];
        };
        out.lowPercent = at(0.025);
        out.highPercent = at(0.975);
    }
    return out;
}

}  // namespace heatbench::test
