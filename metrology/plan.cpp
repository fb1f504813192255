#include "metrology/plan.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "base/bench_error.h"
#include "metrology/quantity_text.h"

namespace heatbench::metrology {
namespace {

constexpr double kSlack = 0.10;  // as reading_bounds.h's first pass

struct Widths {
    double pulseEnergyBest, pulseEnergyMin, pulseEnergyMax;
    double wholePulse;  // W
    double residue;     // w
    double stepPulses;  // one step of a meter 10 % slow
    double sweepPulses;
};

Widths widthsOf(const PlanInput& in) {
    MeterTest perPulse = in.point;
    perPulse.pulses = {1, 1, 1};
    perPulse.energyKWh = {1, 1, 1};
    const Interval e = meterError(perPulse).referenceEnergyKWh;
    const double stepPulses = in.stepKWh / (e.min * (1 - kSlack));
    const double sweepPulses = in.sweepS * in.frequencyHz;
    // m = [max(floor(Lprev) + 1, floor(floor(L) - Pstep) + 1), floor(H)], H - L = 2u: at most
    // the pulses since the previous poll plus 2u wide, and at most ceil(2u) + Pstep.
    const double width = std::min(sweepPulses + 2 * in.countUncertainty,
                                  std::ceil(2 * in.countUncertainty) + stepPulses);
    return {e.best,     e.min,      e.max, width, std::min(in.stepKWh, e.max * (1 + kSlack)),
            stepPulses, sweepPulses};
}

double halfWidthAt(const PlanInput& in, const Widths& w, double n) {
    MeterTest t = in.point;
    t.pulses = {std::max(1.0, n - w.wholePulse), n, n + w.wholePulse};
    const double energy = n * w.pulseEnergyBest;
    t.energyKWh = {energy - w.residue, energy, energy + w.residue};
    const Interval e = meterError(t).errorPercent;
    return (e.max - e.min) / 2;
}

// The budget of a meter without error, N pulses after reading 2, each reading's whole pulse
// and residue as wide as the bounds take them.
Uncertainty uncertaintyAt(const PlanInput& in, const Widths& w, double n) {
    ErrorModel m;
    m.point = in.point;
    m.pulses = n;
    m.referenceKWh = n * w.pulseEnergyBest;
    m.errorPercent = 0;
    m.wholePulse2Width = m.wholePulse3Width = w.wholePulse;
    m.residue2KWh = m.residue3KWh = w.residue;
    m.frequencyHz = in.frequencyHz;
    m.interpolationS = in.interpolationS;
    return errorUncertainty(m);
}

std::string pulsesText(double pulses) {
    return fixedText(pulses, pulses < 10 ? 1 : 0) + " pulses";
}

// Why no N up to the generator's five digits knows the error to `target`: what makes the
// bounds wide, and the N that would do, when any would.
template <typename Fits>
std::string whyNoPlan(const PlanInput& in, const Widths& w, double target, double limit,
                      const Fits& fits) {
    std::string why = "No check of up to " + std::to_string(kMostPlanPulses) +
                      " pulses knows the error to " + fixedText(target, 3) +
                      " %, a fifth of the limit " + fixedText(limit, 3) + " %: ";
    constexpr double kFarthest = 1e12;
    if (!fits(kFarthest)) {
        const Uncertainty far = uncertaintyAt(in, w, kFarthest);
        const double temperatures = temperaturesExpanded(far);
        const std::string alone = "the temperatures' uncertainty alone is too large: ";
        if (temperatures > target)
            return why + alone + "it makes U(e) " + fixedText(temperatures, 3) + " %";
        if (fixedExpanded(far) > target)
            return why + "the uncertainty of the litres per pulse, with the temperatures' (U(e) " +
                   fixedText(temperatures, 3) + " %), is too large: they make U(e) " +
                   fixedText(fixedExpanded(far), 3) + " %";
        return why + alone + "within their uncertainties the error's bounds are ±" +
               fixedText(halfWidthAt(in, w, kFarthest), 3) + " %";
    }
    double low = kMostPlanPulses, high = kFarthest;
    while (high - low > 1) {
        const double mid = std::floor((low + high) / 2);
        (fits(mid) ? high : low) = mid;
    }
    const double twoU = 2 * in.countUncertainty;
    const std::string step = "the register's step of " + numberText(in.stepKWh) + " kWh (" +
                             pulsesText(w.stepPulses) + " for a meter 10 % slow)";
    const std::string counts =
        "the counts' uncertainty (±" + numberText(in.countUncertainty) + " pulses)";
    std::string cause;
    if (std::ceil(twoU) + w.stepPulses <= w.sweepPulses + twoU)  // the step bounds a reading
        cause = w.stepPulses >= std::ceil(twoU) ? step : counts;
    else if (w.sweepPulses < twoU)
        cause = counts;
    else  // the polls bound a reading, as the step is coarser still
        cause = step + ", with a poll of the meter every " + fixedText(in.sweepS, 2) + " s (" +
                pulsesText(w.sweepPulses) + ")";
    return why + cause + " needs " + fixedText(high, 0) + " pulses";
}

void requirePositive(double v, const char* what) {
    if (!(v > 0) || !std::isfinite(v))
        throw BenchError(std::string("The plan needs ") + what + " above 0");
}

}  // namespace

double plannedHalfWidth(const PlanInput& input, int pulses) {
    return halfWidthAt(input, widthsOf(input), pulses);
}

Uncertainty plannedUncertainty(const PlanInput& input, int pulses) {
    return uncertaintyAt(input, widthsOf(input), pulses);
}

Plan planCheck(const PlanInput& in) {
    requirePositive(in.stepKWh, "a register step");
    requirePositive(in.sweepS, "a sweep time");
    requirePositive(in.frequencyHz, "a frequency");
    if (!(in.countUncertainty >= 0))
        throw BenchError("The plan needs a count uncertainty of 0 or more");
    const Widths w = widthsOf(in);
    MeterTest limitPoint = in.point;
    limitPoint.pulses = {1, 1, 1};
    limitPoint.energyKWh = {1, 1, 1};
    const double limit = meterError(limitPoint).limitPercent;
    const double target = limit / 5;
    // U(e) within a fifth of the limit; under "bounds" the interval decides, and so it too.
    const bool boundsDecide = in.point.rule == VerdictRule::Bounds;
    const auto fits = [&](double n) {
        return uncertaintyAt(in, w, n).expandedPercent <= target &&
               (!boundsDecide || halfWidthAt(in, w, n) <= target);
    };
    // The error's half width falls as N grows; the least N that fits, by doubling and halving.
    if (!fits(kMostPlanPulses)) throw BenchError(whyNoPlan(in, w, target, limit, fits));
    int low = static_cast<int>(std::floor(w.wholePulse)) + 1;
    int high = low;
    while (!fits(high)) {
        low = high + 1;
        high = std::min(kMostPlanPulses, high * 2);
    }
    while (low < high) {
        const int mid = low + (high - low) / 2;
        if (fits(mid))
            high = mid;
        else
            low = mid + 1;
    }
    // Each reading after the first waits for its growth: pulses of that growth for a meter
    // without error, and reading 3 besides for one more register step.
    const double growthPulses = std::max(in.readingGrowthKWh, in.stepKWh) / w.pulseEnergyBest;
    const double stepPulses = in.stepKWh / w.pulseEnergyBest;
    const double pulses = growthPulses + std::max<double>(high, growthPulses) + stepPulses;
    const Uncertainty u = uncertaintyAt(in, w, high);
    return {high,
            halfWidthAt(in, w, high),
            limit,
            3 * in.sweepS + pulses / in.frequencyHz,
            u.expandedPercent,
            temperaturesExpanded(u)};
}

}  // namespace heatbench::metrology
