#include "metrology/meter_error.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <sstream>
#include <string>

#include "metrology/verdict.h"
#include "tests/case_names.h"
#include "tests/error_text.h"

namespace heatbench {
namespace {

using metrology::FlowSensorPipe;
using metrology::heatPerCubicMetre;
using metrology::Interval;
using metrology::LimitScope;
using metrology::MeterError;
using metrology::meterError;
using metrology::MeterTest;
using test::errorText;

// 1000 pulses of a litre through a meter at 55/40 °C, flow sensor in the return pipe,
// nothing uncertain.
MeterTest exactTest() {
    MeterTest t{};
    t.energyKWh = {17.5, 17.5, 17.5};
    t.pulses = {1000, 1000, 1000};
    t.litresPerPulse = 1;
    t.flowC = 55;
    t.returnC = 40;
    t.flowUncertaintyK = 0;
    t.returnUncertaintyK = 0;
    t.pipe = FlowSensorPipe::Return;
    t.pressureBar = 16;
    t.deltaThetaMinK = 3;
    t.scope = LimitScope::WithSensors;
    return t;
}

// By hand: 1 m³ · k · Δθ = (231.588973 − 168.952111) kJ/kg / 1.0071720e-3 m³/kg / 3600
// = 17.27523 kWh; e = 17.5 / 17.27523 − 1 = +1.3011 %; the limit at 15 K over 3 K is
// Ec + Et = (0.5 + 3/15) + (0.5 + 9/15) = 1.8 %.
TEST(MeterError, WithNothingUncertainIsThePlainQuotient) {
    const MeterError m = meterError(exactTest());
    EXPECT_NEAR(m.referenceEnergyKWh.best, 17.27523, 0.5e-5);
    EXPECT_EQ(m.referenceEnergyKWh.min, m.referenceEnergyKWh.best);
    EXPECT_EQ(m.referenceEnergyKWh.max, m.referenceEnergyKWh.best);
    EXPECT_NEAR(m.errorPercent.best, 1.3011, 0.5e-4);
    EXPECT_EQ(m.errorPercent.min, m.errorPercent.best);
    EXPECT_EQ(m.errorPercent.max, m.errorPercent.best);
    EXPECT_DOUBLE_EQ(m.limitPercent, 1.8);
}

TEST(MeterError, VolumeIsPulsesTimesLitresOverAThousand) {
    MeterTest t = exactTest();
    t.pulses = {400, 400, 400};
    t.litresPerPulse = 2.5;  // 1 m³ again
    EXPECT_DOUBLE_EQ(meterError(t).referenceEnergyKWh.best,
                     meterError(exactTest()).referenceEnergyKWh.best);
    t.pipe = FlowSensorPipe::Flow;
    EXPECT_DOUBLE_EQ(meterError(t).referenceEnergyKWh.best,
                     heatPerCubicMetre(55, 40, FlowSensorPipe::Flow, 16));
}

TEST(MeterError, LimitScopeAndSmallestDifferenceSetTheLimit) {
    MeterTest t = exactTest();
    t.scope = LimitScope::Calculator;
    EXPECT_DOUBLE_EQ(meterError(t).limitPercent, 0.7);  // 0.5 + 3/15
    t.deltaThetaMinK = 5;
    EXPECT_DOUBLE_EQ(meterError(t).limitPercent, 0.5 + 5.0 / 15);
}

struct BoxCase {
    const char* name;
    double flowC, returnC, flowUncertaintyK, returnUncertaintyK;
    FlowSensorPipe pipe;
    double pressureBar;
};

class MeterErrorBox : public ::testing::TestWithParam<BoxCase> {
  protected:
    MeterTest test() const {
        const BoxCase& c = GetParam();
        MeterTest t = exactTest();
        t.energyKWh = {9.9, 10, 10.1};
        t.pulses = {999, 1000, 1001};
        t.litresPerPulse = 0.5;
        t.flowC = c.flowC;
        t.returnC = c.returnC;
        t.flowUncertaintyK = c.flowUncertaintyK;
        t.returnUncertaintyK = c.returnUncertaintyK;
        t.pipe = c.pipe;
        t.pressureBar = c.pressureBar;
        return t;
    }
    static double energy(const MeterTest& t, double pulses, double flowC, double returnC) {
        return pulses * t.litresPerPulse / 1000 *
               heatPerCubicMetre(flowC, returnC, t.pipe, t.pressureBar);
    }
};

// Every combination of inputs within their bounds, nine temperatures a side, gives an energy
// and an error within the bounds worked out; the bounds are reached at the corners.
TEST_P(MeterErrorBox, BoundsHoldEveryPointOfTheBoxAndAreReached) {
    const MeterTest t = test();
    const MeterError m = meterError(t);
    const Interval& e = m.referenceEnergyKWh;
    EXPECT_LT(e.min, e.best);
    EXPECT_LT(e.best, e.max);
    constexpr int kSteps = 8;
    for (int i = 0; i <= kSteps; ++i)
        for (int j = 0; j <= kSteps; ++j) {
            const double flowC = t.flowC - t.flowUncertaintyK + 2 * t.flowUncertaintyK * i / kSteps;
            const double returnC =
                t.returnC - t.returnUncertaintyK + 2 * t.returnUncertaintyK * j / kSteps;
            for (double pulses : {t.pulses.min, t.pulses.best, t.pulses.max}) {
                const double reference = energy(t, pulses, flowC, returnC);
                EXPECT_GE(reference, e.min) << flowC << "/" << returnC << " °C, " << pulses;
                EXPECT_LE(reference, e.max) << flowC << "/" << returnC << " °C, " << pulses;
                for (double counted : {t.energyKWh.min, t.energyKWh.best, t.energyKWh.max}) {
                    const double error = (counted / reference - 1) * 100;
                    EXPECT_GE(error, m.errorPercent.min) << flowC << "/" << returnC << " °C";
                    EXPECT_LE(error, m.errorPercent.max) << flowC << "/" << returnC << " °C";
                }
            }
        }
    const double coldFlow = t.flowC - t.flowUncertaintyK, warmFlow = t.flowC + t.flowUncertaintyK;
    const double coldReturn = t.returnC - t.returnUncertaintyK;
    const double warmReturn = t.returnC + t.returnUncertaintyK;
    EXPECT_EQ(e.min, energy(t, t.pulses.min, coldFlow, warmReturn));
    EXPECT_EQ(e.max, energy(t, t.pulses.max, warmFlow, coldReturn));
    EXPECT_EQ(e.best, energy(t, t.pulses.best, t.flowC, t.returnC));
    EXPECT_EQ(m.errorPercent.min, (t.energyKWh.min / e.max - 1) * 100);
    EXPECT_EQ(m.errorPercent.max, (t.energyKWh.max / e.min - 1) * 100);
    EXPECT_EQ(m.errorPercent.best, (t.energyKWh.best / e.best - 1) * 100);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MeterErrorBox,
    ::testing::Values(BoxCase{"TypicalReturnPipe", 55, 40, 0.1, 0.1, FlowSensorPipe::Return, 16},
                      BoxCase{"TypicalFlowPipe", 55, 40, 0.1, 0.1, FlowSensorPipe::Flow, 16},
                      BoxCase{"SmallestDifference", 43, 40, 0.05, 0.05, FlowSensorPipe::Return, 16},
                      // Below 4 °C water shrinks as it warms.
                      BoxCase{"ColdReturnPipe", 10, 2, 0.5, 1.5, FlowSensorPipe::Return, 16},
                      BoxCase{"ColdFlowPipe", 7, 1, 1.5, 0.5, FlowSensorPipe::Flow, 6},
                      BoxCase{"HotFlowPipe", 180, 20, 0.5, 0.5, FlowSensorPipe::Flow, 16},
                      BoxCase{"HotReturnPipe", 180, 20, 0.5, 0.5, FlowSensorPipe::Return, 16},
                      BoxCase{"AtTheTopOfTheBounds", 299, 0.5, 1, 0.5, FlowSensorPipe::Flow, 160},
                      BoxCase{"LargeUncertainties", 90, 30, 5, 5, FlowSensorPipe::Flow, 25}),
    [](const auto& row) { return std::string(row.param.name); });

// A meter that counted next to nothing may have a lower bound below zero: then the smallest
// error comes with the smallest reference energy, not the largest.
TEST(MeterError, ErrorBoundsHoldForAnEnergyBoundBelowZero) {
    MeterTest t = exactTest();
    t.energyKWh = {-0.5, 0.5, 1};
    t.pulses = {990, 1000, 1010};
    t.flowUncertaintyK = 0.2;
    t.returnUncertaintyK = 0.2;
    const MeterError m = meterError(t);
    const Interval& e = m.referenceEnergyKWh;
    EXPECT_EQ(m.errorPercent.min, (t.energyKWh.min / e.min - 1) * 100);
    EXPECT_EQ(m.errorPercent.max, (t.energyKWh.max / e.min - 1) * 100);
    for (double counted : {t.energyKWh.min, t.energyKWh.best, t.energyKWh.max})
        for (double reference : {e.min, e.best, e.max}) {
            const double error = (counted / reference - 1) * 100;
            EXPECT_GE(error, m.errorPercent.min) << counted << " of " << reference << " kWh";
            EXPECT_LE(error, m.errorPercent.max) << counted << " of " << reference << " kWh";
        }
}

// Boxes of a few units in the last place of the temperatures, where rounding in k · Δθ is all
// that separates the corners from the set point.
TEST(MeterError, BestValueStaysWithinItsBoundsInATinyBox) {
    std::size_t boxes = 0;
    for (FlowSensorPipe pipe : {FlowSensorPipe::Flow, FlowSensorPipe::Return})
        for (int step = 0; step <= 70; ++step)
            for (double uncertainty : {1e-15, 3e-15, 1e-14, 3e-14, 1e-13, 1e-12}) {
                const double flowC = 41 + 0.7 * step;
                MeterTest t = exactTest();
                t.pipe = pipe;
                t.flowC = flowC;
                t.returnC = flowC - 10.3;
                t.flowUncertaintyK = uncertainty;
                t.returnUncertaintyK = uncertainty;
                const MeterError m = meterError(t);
                std::ostringstream where;
                where << flowC << " °C, U " << uncertainty << " K, "
                      << (pipe == FlowSensorPipe::Flow ? "flow" : "return") << " pipe";
                EXPECT_LE(m.referenceEnergyKWh.min, m.referenceEnergyKWh.best) << where.str();
                EXPECT_LE(m.referenceEnergyKWh.best, m.referenceEnergyKWh.max) << where.str();
                for (metrology::VerdictRule rule :
                     {metrology::VerdictRule::Bounds, metrology::VerdictRule::Guarded,
                      metrology::VerdictRule::Simple})
                    EXPECT_EQ(errorText([&] {
                                  metrology::decide(rule, m.errorPercent, 0.0, m.limitPercent);
                              }),
                              test::kNoError)
                        << where.str();
                ++boxes;
            }
    EXPECT_EQ(boxes, 2u * 71u * 6u);
}

struct RefusalCase {
    const char* name;
    std::function<void(MeterTest&)> change;
    std::string error;
};

class MeterErrorRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(MeterErrorRefusal, SaysWhy) {
    MeterTest t = exactTest();
    GetParam().change(t);
    EXPECT_EQ(errorText([&] { meterError(t); }), GetParam().error);
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Cases, MeterErrorRefusal,
    ::testing::Values(
        RefusalCase{"EnergyOutOfOrder",
                    [](MeterTest& m) {
                        m.energyKWh = {17.6, 17.5, 17.4};
                    },
                    "The meter's energy has its best value 17.5 outside its bounds 17.6 to 17.4"},
        RefusalCase{"EnergyNotANumber", [](MeterTest& m) { m.energyKWh.best = kNaN; },
                    "The meter's energy is not a number"},
        RefusalCase{"PulsesOutOfOrder",
                    [](MeterTest& m) {
                        m.pulses = {1000, 1002, 1001};
                    },
                    "The pulse count has its best value 1002 outside its bounds 1000 to 1001"},
        RefusalCase{"NoPulses",
                    [](MeterTest& m) {
                        m.pulses = {0, 0, 0};
                    },
                    "The pulse count must be above 0, not 0"},
        RefusalCase{"PulsesMayBeNone", [](MeterTest& m) { m.pulses.min = 0; },
                    "The pulse count must be above 0, not 0"},
        RefusalCase{"NegativePulses",
                    [](MeterTest& m) {
                        m.pulses = {-5, -5, -5};
                    },
                    "The pulse count must be above 0, not -5"},
        RefusalCase{"NoLitresPerPulse", [](MeterTest& m) { m.litresPerPulse = 0; },
                    "The litres per pulse must be above 0, not 0"},
        RefusalCase{"NegativeLitresPerPulse", [](MeterTest& m) { m.litresPerPulse = -0.25; },
                    "The litres per pulse must be above 0, not -0.25"},
        RefusalCase{"LitresPerPulseNotANumber", [](MeterTest& m) { m.litresPerPulse = kNaN; },
                    "The litres per pulse is not a number"},
        RefusalCase{"FlowNotANumber", [](MeterTest& m) { m.flowC = kNaN; },
                    "The flow temperature is not a number"},
        RefusalCase{"ReturnNotANumber", [](MeterTest& m) { m.returnC = kNaN; },
                    "The return temperature is not a number"},
        RefusalCase{"NegativeUncertainty", [](MeterTest& m) { m.flowUncertaintyK = -0.1; },
                    "The uncertainty of the flow temperature must be 0 K or more, not -0.1 K"},
        RefusalCase{"UncertaintyNotANumber", [](MeterTest& m) { m.returnUncertaintyK = kNaN; },
                    "The uncertainty of the return temperature is not a number"},
        RefusalCase{"FlowColderThanReturn",
                    [](MeterTest& m) {
                        m.flowC = 40;
                        m.returnC = 55;
                    },
                    "The temperature difference -15.0 K is below the meters' smallest, 3.0 K: "
                    "EN 1434 sets no error limit there"},
        RefusalCase{"BelowTheSmallestDifference", [](MeterTest& m) { m.returnC = 53; },
                    "The temperature difference 2.0 K is below the meters' smallest, 3.0 K: "
                    "EN 1434 sets no error limit there"},
        RefusalCase{"UncertaintiesOverlap",
                    [](MeterTest& m) {
                        m.returnC = 52;
                        m.flowUncertaintyK = 1.5;
                        m.returnUncertaintyK = 1.5;
                    },
                    "The flow may be as cold as 53.5 °C and the return as warm as 53.5 °C: the "
                    "uncertainties leave no certain temperature difference"},
        RefusalCase{"AboveTheTopOfTheBounds",
                    [](MeterTest& m) {
                        m.flowC = 300;
                        m.flowUncertaintyK = 0.01;
                        m.pressureBar = 160;
                    },
                    "Error bounds are worked out up to 300 °C only, and the flow may be 300.01 °C"},
        RefusalCase{"FlowMayBoil",
                    [](MeterTest& m) {
                        m.flowC = 201;
                        m.flowUncertaintyK = 0.5;
                    },
                    "At 16.0 bar water boils at 201.4 °C: 201.5 °C is not liquid"},
        RefusalCase{"ReturnMayFreeze",
                    [](MeterTest& m) {
                        m.returnC = 0.2;
                        m.returnUncertaintyK = 0.5;
                    },
                    "The water tables cover 0 °C to 350 °C, not -0.3 °C"},
        RefusalCase{"ReferenceEnergyUnderflows",
                    [](MeterTest& m) {
                        m.pulses = {1, 1, 1};
                        m.litresPerPulse = 1e-321;
                    },
                    "The reference energy comes out as 0 kWh: check the pulse count and the "
                    "litres per pulse"},
        RefusalCase{"ReferenceEnergyOverflows",
                    [](MeterTest& m) {
                        m.litresPerPulse = 1e300;
                        m.pulses = {1e300, 1e300, 1e300};
                    },
                    "The reference energy comes out too large: check the pulse count and the "
                    "litres per pulse"}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace heatbench
