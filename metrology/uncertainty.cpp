#include "metrology/uncertainty.h"

#include <algorithm>
#include <cmath>

#include "base/bench_error.h"
#include "metrology/heat_coefficient.h"
#include "metrology/quantity_text.h"

namespace heatbench::metrology {
namespace {

void requireAtLeastZero(double v, const char* what) {
    if (!std::isfinite(v) || v < 0)
        throw BenchError(std::string("The uncertainty budget needs ") + what +
                         " of 0 or more, not " + numberText(v));
}

// Each whole number from a to a + W alike: variance ((W + 1)² − 1) / 12.
double wholePulsesStandard(double width) {
    return std::sqrt(width * (width + 2) / 12);
}

// [0, w) alike: w / √12.
double rectangularStandard(double width) {
    return width / std::sqrt(12.0);
}

struct TemperatureSensitivity {
    double flow, ret;  // ∂e/∂θf, ∂e/∂θr, %/K
};

// Central differences of Q = k · Δθ over a step far below any uncertainty a lab states and
// far above IF97's rounding: at 1 mK the differences of h keep twelve digits.
TemperatureSensitivity temperatureSensitivity(const ErrorModel& m) {
    const MeterTest& t = m.point;
    const auto q = [&](double flowC, double returnC) {
        return heatPerCubicMetre(flowC, returnC, t.pipe, t.pressureBar);
    };
    const double h = std::min(1e-3, (t.flowC - t.returnC) / 10);
    const double qSet = q(t.flowC, t.returnC);
    const double dFlow = (q(t.flowC + h, t.returnC) - q(t.flowC - h, t.returnC)) / (2 * h);
    const double dReturn = (q(t.flowC, t.returnC + h) - q(t.flowC, t.returnC - h)) / (2 * h);
    // e = ΔE / (ΔP V Q) − 1: ∂e/∂θ = −(1 + e) · (∂Q/∂θ) / Q, in % as e is.
    const double scale = -(100 + m.errorPercent) / qSet;
    return {scale * dFlow, scale * dReturn};
}

void addTemperatures(std::vector<BudgetLine>& budget, const ErrorModel& m) {
    const MeterTest& t = m.point;
    requireAtLeastZero(t.flowUncertaintyK, "an uncertainty of the flow temperature");
    requireAtLeastZero(t.returnUncertaintyK, "an uncertainty of the return temperature");
    requireAtLeastZero(t.differenceUncertaintyK, "an uncertainty of the temperature difference");
    const double r = t.temperatureCorrelation;
    if (!(r >= 0 && r <= 1))
        throw BenchError(
            "The correlation of the flow and the return temperature must be from 0 "
            "to 1, not " +
            numberText(r));
    const TemperatureSensitivity c = temperatureSensitivity(m);
    const double uf = t.flowUncertaintyK / kCoverageFactor;
    const double ur = t.returnUncertaintyK / kCoverageFactor;
    const auto line = [&](const char* source, double standard, double sensitivity) {
        budget.push_back(
            {source, Distribution::Normal, standard, "K", sensitivity, BudgetShare::Temperatures});
    };
    if (t.differenceUncertaintyK > 0) {
        // Δθ as the simulator's calibration states it; θr sets the level both share, and
        // moving it moves θf with it.
        line("θf and θr, common level", ur, c.flow + c.ret);
        line("Δθ", t.differenceUncertaintyK / kCoverageFactor, c.flow);
        return;
    }
    if (r > 0 && uf > 0 && ur > 0) {
        // δf = uf (√r z0 + √(1 − r) z1), δr = ur (√r z0 + √(1 − r) z2): the common z0 moves
        // θr by ur / uf of what it moves θf, and in Δθ it mostly cancels.
        line("θf, own part", std::sqrt(1 - r) * uf, c.flow);
        line("θr, own part", std::sqrt(1 - r) * ur, c.ret);
        line("θf and θr, common part", std::sqrt(r) * uf, c.flow + c.ret * ur / uf);
        return;
    }
    line("θf", uf, c.flow);
    line("θr", ur, c.ret);
}

double expandedOf(const Uncertainty& u, bool (*counts)(BudgetShare)) {
    double variance = 0;
    for (const BudgetLine& l : u.budget)
        if (counts(l.share)) variance += l.contribution() * l.contribution();
    return kCoverageFactor * std::sqrt(variance);
}

}  // namespace

const char* distributionName(Distribution d) {
    switch (d) {
        case Distribution::Normal:
            return "normal";
        case Distribution::Rectangular:
            return "rectangular";
        case Distribution::WholePulses:
            break;
    }
    return "uniform over whole pulses";
}

double BudgetLine::contribution() const {
    return std::fabs(standard * sensitivity);
}

ErrorModel errorModelOf(const MeterTest& point, const ReadingBounds& b, double frequencyHz,
                        double interpolationS) {
    ErrorModel m;
    m.point = point;
    m.pulses = b.pulses.best;
    m.referenceKWh = b.error.referenceEnergyKWh.best;
    m.errorPercent = b.error.errorPercent.best;
    m.wholePulse2Width = b.wholePulse2.max - b.wholePulse2.min;
    m.wholePulse3Width = b.wholePulse3.max - b.wholePulse3.min;
    m.residue2KWh = b.energyKWh.best - b.energyKWh.min;
    m.residue3KWh = b.energyKWh.max - b.energyKWh.best;
    m.frequencyHz = frequencyHz;
    m.interpolationS = interpolationS;
    return m;
}

Uncertainty errorUncertainty(const ErrorModel& m) {
    if (!(m.pulses > 0) || !std::isfinite(m.pulses))
        throw BenchError("The uncertainty budget needs pulses above 0, not " +
                         numberText(m.pulses));
    if (!(m.referenceKWh > 0) || !std::isfinite(m.referenceKWh))
        throw BenchError("The uncertainty budget needs a reference energy above 0, not " +
                         numberText(m.referenceKWh) + " kWh");
    if (!std::isfinite(m.errorPercent))
        throw BenchError("The uncertainty budget needs an error that is a number");
    requireAtLeastZero(m.wholePulse2Width, "a whole pulse's width");
    requireAtLeastZero(m.wholePulse3Width, "a whole pulse's width");
    requireAtLeastZero(m.residue2KWh, "a register's residue");
    requireAtLeastZero(m.residue3KWh, "a register's residue");
    requireAtLeastZero(m.frequencyHz, "a frequency");
    requireAtLeastZero(m.interpolationS, "a counting window");
    requireAtLeastZero(m.point.frequencyUncertaintyPercent, "an uncertainty of the frequency");
    requireAtLeastZero(m.point.litresPerPulseUncertaintyPercent,
                       "an uncertainty of the litres per pulse");

    Uncertainty u;
    std::vector<BudgetLine>& b = u.budget;
    const double one = 1 + m.errorPercent / 100;  // 1 + e
    // ∂e/∂ΔP = −(1 + e) / ΔP; m3 adds to ΔP, m2 takes from it.
    const double perPulse = 100 * one / m.pulses;
    b.push_back({"count at reading 2", Distribution::WholePulses,
                 wholePulsesStandard(m.wholePulse2Width), "pulses", perPulse});
    b.push_back({"count at reading 3", Distribution::WholePulses,
                 wholePulsesStandard(m.wholePulse3Width), "pulses", -perPulse});
    // ∂e/∂ΔE = 1 / E; ΔE = v3 − v2 + r3 − r2.
    const double perKWh = 100 / m.referenceKWh;
    b.push_back({"register at reading 2", Distribution::Rectangular,
                 rectangularStandard(m.residue2KWh), "kWh", -perKWh});
    b.push_back({"register at reading 3", Distribution::Rectangular,
                 rectangularStandard(m.residue3KWh), "kWh", perKWh});
    addTemperatures(b, m);
    // ΔP moves by f δ (τ3 − τ2), τ rectangular within ±window: its root mean square per
    // unit of δ is f · window · √(2/3).
    const double spanPulses = m.frequencyHz * m.interpolationS * std::sqrt(2.0 / 3.0);
    b.push_back({"generator's frequency", Distribution::Normal,
                 m.point.frequencyUncertaintyPercent / kCoverageFactor, "%",
                 one * spanPulses / m.pulses});
    // E grows with V: ∂e/∂(V's relative change) = −(1 + e).
    b.push_back({"litres per pulse", Distribution::Normal,
                 m.point.litresPerPulseUncertaintyPercent / kCoverageFactor, "%", -one,
                 BudgetShare::Volume});

    double variance = 0;
    for (const BudgetLine& l : b)
        variance += l.contribution() * l.contribution();
    u.standardPercent = std::sqrt(variance);
    u.expandedPercent = kCoverageFactor * u.standardPercent;
    return u;
}

double temperaturesExpanded(const Uncertainty& u) {
    return expandedOf(u, [](BudgetShare s) { return s == BudgetShare::Temperatures; });
}

double fixedExpanded(const Uncertainty& u) {
    return expandedOf(u, [](BudgetShare s) { return s != BudgetShare::Pulses; });
}

double probabilityWithin(double e, double u, double limit) {
    if (!(u > 0)) return std::fabs(e) <= limit ? 1.0 : 0.0;
    const auto below = [&](double x) { return 0.5 * std::erfc(-(x - e) / (u * std::sqrt(2.0))); };
    return std::clamp(below(limit) - below(-limit), 0.0, 1.0);
}

}  // namespace heatbench::metrology
