// The uncertainty budget against JCGM 101's Monte Carlo at 10⁶ draws a case (the test draws
// fewer): per case u(e) of the budget and of the draws, and the 95 % coverage interval of the
// draws beside e ± U(e).
//
//   build/bin/monte_carlo_budget [DRAWS]

#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>

#include "metrology/heat_coefficient.h"
#include "metrology/uncertainty.h"
#include "tests/monte_carlo_error.h"

namespace {

using namespace heatbench::metrology;

// kCases fills this struct by position, so the order of the fields is part of the table. Nearly
// all are doubles, and a field inserted in the middle would shift the later numbers of each row
// without a compile error.
struct Case {
    const char* name;
    double flowC, returnC;
    FlowSensorPipe pipe;
    // The pulse count equals litres, because modelOf sets one litre per pulse. Width and residue
    // each serve both the second and the third member of their pair in the model.
    double pulses, width, residue, errorPercent;
    double flowU, returnU, correlation, differenceU, frequencyU, volumeU;
};

constexpr auto kReturn = FlowSensorPipe::Return;
constexpr auto kFlow = FlowSensorPipe::Flow;

// The cases of tests/test_uncertainty.cpp.
constexpr Case kCases[] = {
    {"every source", 55, 40, kReturn, 1500, 2, 0.001, 0.3, 0.01, 0.01, 0.5, 0, 0.5, 0.1},
    {"fine register, counts alone", 55, 40, kReturn, 1060, 1, 0.001, 0, 0, 0, 0, 0, 0, 0},
    {"coarse register", 55, 40, kReturn, 30000, 65, 0.019, -1.2, 0, 0, 0, 0, 0, 0},
    {"temperatures mostly common", 55, 40, kReturn, 1500, 1, 0.001, 0, 0.01, 0.02, 0.9, 0, 0, 0},
    {"difference given", 55, 40, kReturn, 1500, 1, 0.001, 0, 0, 0.1, 0, 0.01, 0, 0},
    {"hot, flow pipe", 137.5, 40, kFlow, 1500, 1, 0.001, 0, 0.05, 0.05, 0.5, 0, 0, 0},
    {"small difference", 43.5, 40, kReturn, 5000, 1, 0.001, 0, 0.05, 0.05, 0, 0, 0, 0},
    {"frequency and volume", 55, 40, kReturn, 300, 1, 0.001, 0, 0, 0, 0, 0, 5, 0.5},
};

ErrorModel modelOf(const Case& c) {
    MeterTest t{};
    t.litresPerPulse = 1;
    t.flowC = c.flowC;
    t.returnC = c.returnC;
    t.flowUncertaintyK = c.flowU;
    t.returnUncertaintyK = c.returnU;
    t.pipe = c.pipe;
    // The smallest difference in the table is 43.5 - 40 = 3.5 K, so every case stays above this
    // minimum.
    t.deltaThetaMinK = 3;
    t.scope = LimitScope::Calculator;
    t.temperatureCorrelation = c.correlation;
    t.differenceUncertaintyK = c.differenceU;
    t.frequencyUncertaintyPercent = c.frequencyU;
    t.litresPerPulseUncertaintyPercent = c.volumeU;
    ErrorModel m;
    m.point = t;
    m.pulses = c.pulses;
    // One pulse is one litre, so pulses / 1000 is the volume in cubic metres: 1500 pulses give 1.5
    // m³, multiplied by the heat of a cubic metre between the two temperatures. A different
    // litresPerPulse above would need its factor here too.
    m.referenceKWh = c.pulses / 1000 * heatPerCubicMetre(c.flowC, c.returnC, c.pipe);
    m.errorPercent = c.errorPercent;
    m.wholePulse2Width = m.wholePulse3Width = c.width;
    m.residue2KWh = m.residue3KWh = c.residue;
    m.frequencyHz = 50;
    m.interpolationS = 2;
    return m;
}

}  // namespace

int main(int argc, char** argv) {
    int draws = 1'000'000;
    if (argc > 1) {
        const std::string_view text(argv[1]);
        // A count that does not parse, overflows int or is below 2 ends with the usage text and
        // status 2 before anything is drawn.
        if (std::from_chars(text.data(), text.data() + text.size(), draws).ec != std::errc() ||
            draws < 2) {
            std::fprintf(stderr, "usage: monte_carlo_budget [DRAWS]\n");
            return 2;
        }
    }
    std::printf("%d draws a case; e, u and the intervals in %%\n", draws);
    std::printf("%-28s %10s %10s %7s %22s %22s\n", "case", "u budget", "u drawn", "apart",
                "e ± U(e)", "95 % of the draws");
    int worse = 0;
    for (const Case& c : kCases) {
        const ErrorModel m = modelOf(c);
        const Uncertainty u = errorUncertainty(m);
        // Budget and draws get the same model, so a gap between them comes from the two methods
        // and the drawing, not from the inputs.
        const heatbench::test::MonteCarloResult mc =
            heatbench::test::monteCarloError(m, draws, 20'260'305, true);
        // Relative to the drawn value: a budget of 0.106 against 0.100 drawn is 6 % apart and
        // counts as worse. The sign shows which side is larger.
        const double apart = (u.standardPercent - mc.standardPercent) / mc.standardPercent * 100;
        if (apart > 5 || apart < -5) ++worse;
        std::printf("%-28s %10.6f %10.6f %+6.2f%% [%+9.5f, %+9.5f] [%+9.5f, %+9.5f]\n", c.name,
                    u.standardPercent, mc.standardPercent, apart,
                    m.errorPercent - u.expandedPercent, m.errorPercent + u.expandedPercent,
                    mc.lowPercent, mc.highPercent);
    }
    // One case more than 5 % apart is enough for status 1, but the table is printed in full first.
    return worse == 0 ? 0 : 1;
}
