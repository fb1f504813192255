#include "metrology/meter_error.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string>

#include "base/bench_error.h"
#include "metrology/quantity_text.h"

namespace heatbench::metrology {

namespace {

void requireTemperature(double celsius, const char* which) {
    if (!std::isfinite(celsius))
        throw BenchError(std::string("The ") + which + " temperature is not a number");
}

void requireUncertainty(double kelvin, const char* which) {
    if (!std::isfinite(kelvin))
        throw BenchError(std::string("The uncertainty of the ") + which +
                         " temperature is not a number");
    if (kelvin < 0)
        throw BenchError(std::string("The uncertainty of the ") + which +
                         " temperature must be 0 K or more, not " + numberText(kelvin) + " K");
}

// Only absurd pulse counts or litres per pulse, under- or overflowing, come this far.
void requirePositiveEnergy(double kWh) {
    if (!(kWh > 0))
        throw BenchError("The reference energy comes out as " + numberText(kWh) +
                         " kWh: check the pulse count and the litres per pulse");
    if (!std::isfinite(kWh))
        throw BenchError(
            "The reference energy comes out too large: check the pulse count and the litres "
            "per pulse");
}

}  // namespace

// Why the bounds hold. Write E = V(ΔP) · Q(θf', θr') with V = ΔP · l / 1000 (m³) and
// Q = k · Δθ = (h(θf') − h(θr')) / v(θs') / 3600 (kWh/m³), θf', θr' any temperatures in the
// box [θf − U(θf), θf + U(θf)] × [θr − U(θr), θr + U(θr)], and θs' the one of the sensor's pipe.
//
// - V is increasing in ΔP and positive for ΔP > 0, l > 0.
// - Q is positive on the box: a box is refused unless θf − U(θf) > θr + U(θr), and h grows
//   with temperature (c_p > 0), so h(θf') > h(θr') everywhere in it.
// - Q is monotone in each temperature on its own, so its extremes over the box lie at the
//   box's corners: Qmin and Qmax are the least and greatest of Q at the four corners.
//   In θr it falls: with the sensor in the flow pipe only h(θr) moves; in the return pipe
//   dQ/dθr = −(c_p v + (h(θf) − h(θr)) ∂v/∂T) / v², and where ∂v/∂T < 0 (below 4 °C)
//   (h(θf) − h(θr)) |∂v/∂T| stays under 1.4 % of c_p v up to 300 °C. In θf it rises: with
//   the sensor in the return pipe only h(θf) moves; in the flow pipe dQ/dθf > 0 needs
//   (h(θf) − h(θr)) ∂v/∂T < c_p v(θf), which is not proven here but evaluated: it holds
//   up to about 320 °C and fails above (a cubic metre at θf then loses mass faster than
//   each kilogram gains heat), hence kHighestBoundsCelsius. The heat coefficient's test
//   HeatPerCubicMetreIsMonotoneInEachTemperature walks 0 °C to 300 °C or boiling at
//   1 to 1000 bar and checks both directions for both pipes.
// - A product of two positive factors that vary independently is least with both least
//   and greatest with both greatest: Emin = Vmin · Qmin, Emax = Vmax · Qmax.
// - e = ΔE / E − 1 rises with ΔE (E > 0), and for a given ΔE it is monotone in E: falling
//   for ΔE > 0, rising for ΔE < 0. So emin is ΔEmin over Emax or Emin, whichever is less,
//   and emax ΔEmax over Emin or Emax, whichever is greater: emin = ΔEmin / Emax − 1 and
//   emax = ΔEmax / Emin − 1 while ΔE >= 0, as a growing reading has it; a lower bound of
//   ΔE below zero takes Emin instead.
// Each bound is a worst case over its inputs taken as independent; inputs that move
// together keep within them. Rounding moves a bound by parts in 10^15, far below the 10^-7
// to which IF97 itself is checked. Q at the set temperatures joins the corners in Qmin and
// Qmax, so that rounding in a box of a few nanokelvin cannot put the best value outside its
// bounds: every later step (products, quotients of positive numbers) is monotone in
// floating point too.
MeterError meterError(const MeterTest& test) {
    requireOrdered(test.energyKWh, "The meter's energy");
    requireOrdered(test.pulses, "The pulse count");
    if (!(test.pulses.min > 0))
        throw BenchError("The pulse count must be above 0, not " + numberText(test.pulses.min));
    if (!std::isfinite(test.litresPerPulse))
        throw BenchError("The litres per pulse is not a number");
    if (!(test.litresPerPulse > 0))
        throw BenchError("The litres per pulse must be above 0, not " +
                         numberText(test.litresPerPulse));
    requireTemperature(test.flowC, "flow");
    requireTemperature(test.returnC, "return");
    requireUncertainty(test.flowUncertaintyK, "flow");
    requireUncertainty(test.returnUncertaintyK, "return");
    const double limit = permissibleError(test.scope, test.flowC - test.returnC,
                                          test.deltaThetaMinK, test.deltaThetaMaxK);

    const double coldestFlow = test.flowC - test.flowUncertaintyK;
    const double warmestFlow = test.flowC + test.flowUncertaintyK;
    const double coldestReturn = test.returnC - test.returnUncertaintyK;
    const double warmestReturn = test.returnC + test.returnUncertaintyK;
    if (!(coldestFlow > warmestReturn)) {
        const int decimals = decimalsApart(coldestFlow, warmestReturn);
        throw BenchError("The flow may be as cold as " + celsiusText(coldestFlow, decimals) +
                         " and the return as warm as " + celsiusText(warmestReturn, decimals) +
                         ": the uncertainties leave no certain temperature difference");
    }
    if (warmestFlow > kHighestBoundsCelsius)
        throw BenchError(
            "Error bounds are worked out up to " + celsiusText(kHighestBoundsCelsius, 0) +
            " only, and the flow may be " +
            celsiusText(warmestFlow, decimalsApart(warmestFlow, kHighestBoundsCelsius)));

    const auto q = [&](double flowC, double returnC) {
        return heatPerCubicMetre(flowC, returnC, test.pipe, test.pressureBar);
    };
    const double qSet = q(test.flowC, test.returnC);
    double qMin = qSet;
    double qMax = qSet;
    for (double flowC : {coldestFlow, warmestFlow})
        for (double returnC : {coldestReturn, warmestReturn}) {
            const double corner = q(flowC, returnC);
            qMin = std::min(qMin, corner);
            qMax = std::max(qMax, corner);
        }

    const auto cubicMetres = [&](double pulses) { return pulses * test.litresPerPulse / 1000; };
    const Interval energy{cubicMetres(test.pulses.min) * qMin, cubicMetres(test.pulses.best) * qSet,
                          cubicMetres(test.pulses.max) * qMax};
    requirePositiveEnergy(energy.min);
    requirePositiveEnergy(energy.max);

    const auto percent = [](double counted, double reference) {
        return (counted / reference - 1) * 100;
    };
    const Interval error{
        std::min(percent(test.energyKWh.min, energy.max), percent(test.energyKWh.min, energy.min)),
        percent(test.energyKWh.best, energy.best),
        std::max(percent(test.energyKWh.max, energy.min), percent(test.energyKWh.max, energy.max))};
    return {energy, error, limit};
}

}  // namespace heatbench::metrology
