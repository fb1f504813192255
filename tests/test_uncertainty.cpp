// The uncertainty budget of a meter's error: its lines against the arithmetic, its u(e)
// against a Monte Carlo of the same model (JCGM 101), its temperature sensitivities against
// python3-iapws, the correlation of the two temperatures, the probability within the limit,
// and the plan that sizes N by U(e).

#include "metrology/uncertainty.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "base/bench_error.h"
#include "metrology/heat_coefficient.h"
#include "metrology/plan.h"
#include "tests/case_names.h"
#include "tests/error_text.h"
#include "tests/iapws_reference.h"
#include "tests/monte_carlo_error.h"

namespace heatbench::metrology {
namespace {

using heatbench::PrintTo;  // rows print as their names
using test::errorText;

MeterTest pointAt(double flowC, double returnC, FlowSensorPipe pipe = FlowSensorPipe::Return) {
    MeterTest t{};
    t.litresPerPulse = 1;
    t.flowC = flowC;
    t.returnC = returnC;
    t.flowUncertaintyK = 0;
    t.returnUncertaintyK = 0;
    t.pipe = pipe;
    t.deltaThetaMinK = 3;
    t.scope = LimitScope::Calculator;
    return t;
}

double pulseEnergy(const MeterTest& t) {
    return t.litresPerPulse / 1000 * heatPerCubicMetre(t.flowC, t.returnC, t.pipe, t.pressureBar);
}

// A meter `errorPercent` off, `pulses` after reading 2, each whole pulse known within
// `width`, each residue below `residue` kWh.
ErrorModel modelAt(const MeterTest& t, double pulses, double width, double residue,
                   double errorPercent = 0) {
    ErrorModel m;
    m.point = t;
    m.pulses = pulses;
    m.referenceKWh = pulses * pulseEnergy(t);
    m.errorPercent = errorPercent;
    m.wholePulse2Width = m.wholePulse3Width = width;
    m.residue2KWh = m.residue3KWh = residue;
    m.frequencyHz = 50;
    m.interpolationS = 2;
    return m;
}

const BudgetLine* lineOf(const Uncertainty& u, const std::string& source) {
    for (const BudgetLine& l : u.budget)
        if (l.source == source) return &l;
    return nullptr;
}

// Check 2 (55 / 40 °C, return pipe, 16 bar, 1 l a pulse), 1500 pulses, a 1 Wh register.
TEST(Budget, EachLineIsTheModelsOwnArithmetic) {
    MeterTest t = pointAt(55, 40);
    t.flowUncertaintyK = 0.01;
    t.returnUncertaintyK = 0.02;
    t.frequencyUncertaintyPercent = 0.1;
    t.litresPerPulseUncertaintyPercent = 0.2;
    const ErrorModel m = modelAt(t, 1500, 1, 0.001, 0.4);
    const Uncertainty u = errorUncertainty(m);
    const double one = 1.004;
    ASSERT_EQ(u.budget.size(), 8u);

    const BudgetLine* count2 = lineOf(u, "count at reading 2");
    ASSERT_TRUE(count2);
    EXPECT_EQ(count2->distribution, Distribution::WholePulses);
    EXPECT_EQ(count2->unit, "pulses");
    EXPECT_DOUBLE_EQ(count2->standard, 0.5) << "0 or 1 alike";
    EXPECT_DOUBLE_EQ(count2->sensitivity, 100 * one / 1500);
    EXPECT_DOUBLE_EQ(lineOf(u, "count at reading 3")->sensitivity, -100 * one / 1500);

    const BudgetLine* register3 = lineOf(u, "register at reading 3");
    ASSERT_TRUE(register3);
    EXPECT_EQ(register3->distribution, Distribution::Rectangular);
    EXPECT_DOUBLE_EQ(register3->standard, 0.001 / std::sqrt(12.0));
    EXPECT_DOUBLE_EQ(register3->sensitivity, 100 / m.referenceKWh);
    EXPECT_DOUBLE_EQ(lineOf(u, "register at reading 2")->sensitivity, -100 / m.referenceKWh);

    const BudgetLine* flow = lineOf(u, "θf");
    const BudgetLine* ret = lineOf(u, "θr");
    ASSERT_TRUE(flow && ret);
    EXPECT_EQ(flow->distribution, Distribution::Normal);
    EXPECT_DOUBLE_EQ(flow->standard, 0.005) << "U at k = 2";
    EXPECT_DOUBLE_EQ(ret->standard, 0.01);
    // About (1 + e) / Δθ either way, and the two apart by what k changes with temperature.
    EXPECT_NEAR(flow->sensitivity, -100 * one / 15, 0.2);
    EXPECT_NEAR(ret->sensitivity, 100 * one / 15, 0.2);

    const BudgetLine* frequency = lineOf(u, "generator's frequency");
    ASSERT_TRUE(frequency);
    EXPECT_DOUBLE_EQ(frequency->standard, 0.05);
    EXPECT_DOUBLE_EQ(frequency->sensitivity, one * 50 * 2 * std::sqrt(2.0 / 3.0) / 1500);
    const BudgetLine* volume = lineOf(u, "litres per pulse");
    ASSERT_TRUE(volume);
    EXPECT_DOUBLE_EQ(volume->standard, 0.1);
    EXPECT_DOUBLE_EQ(volume->sensitivity, -one);

    double variance = 0;
    for (const BudgetLine& l : u.budget)
        variance += std::pow(l.standard * l.sensitivity, 2);
    EXPECT_DOUBLE_EQ(u.standardPercent, std::sqrt(variance));
    EXPECT_DOUBLE_EQ(u.expandedPercent, 2 * u.standardPercent);
    EXPECT_EQ(u.coverage, 2);
    EXPECT_NEAR(temperaturesExpanded(u), 2 * std::hypot(flow->contribution(), ret->contribution()),
                1e-15);
    EXPECT_NEAR(fixedExpanded(u),
                2 * std::hypot(flow->contribution(), ret->contribution(), volume->contribution()),
                1e-15);
}

TEST(Budget, WholePulsesAreEachWholeNumberAlike) {
    // n whole numbers alike: variance (n² − 1) / 12.
    for (const int width : {0, 1, 2, 5, 64}) {
        const Uncertainty u = errorUncertainty(modelAt(pointAt(55, 40), 1000, width, 0.001));
        const double n = width + 1;
        EXPECT_DOUBLE_EQ(lineOf(u, "count at reading 2")->standard, std::sqrt((n * n - 1) / 12))
            << width;
    }
}

// GUM (13): the variance of e from θf and θr is cf² uf² + cr² ur² + 2 r cf cr uf ur, whichever
// way the budget splits it into lines.
struct CorrelationCase {
    const char* name;
    double flowU, returnU, correlation;
};

class TemperatureCorrelation : public testing::TestWithParam<CorrelationCase> {};

TEST_P(TemperatureCorrelation, GivesTheVarianceOfTheGum) {
    const CorrelationCase& c = GetParam();
    MeterTest t = pointAt(55, 40);
    t.flowUncertaintyK = 2;  // standard 1 K: the lines' sensitivities are the coefficients
    t.returnUncertaintyK = 2;
    const Uncertainty unit = errorUncertainty(modelAt(t, 1500, 1, 0.001));
    const double cf = lineOf(unit, "θf")->sensitivity, cr = lineOf(unit, "θr")->sensitivity;

    t.flowUncertaintyK = c.flowU;
    t.returnUncertaintyK = c.returnU;
    t.temperatureCorrelation = c.correlation;
    const Uncertainty u = errorUncertainty(modelAt(t, 1500, 1, 0.001));
    const double uf = c.flowU / 2, ur = c.returnU / 2;
    const double want =
        cf * cf * uf * uf + cr * cr * ur * ur + 2 * c.correlation * cf * cr * uf * ur;
    // To rounding of the uncorrelated terms, which a correlation of 1 nearly cancels.
    const double scale = cf * cf * uf * uf + cr * cr * ur * ur;
    EXPECT_NEAR(std::pow(temperaturesExpanded(u) / 2, 2), want, scale * 1e-12);
}

INSTANTIATE_TEST_SUITE_P(Budget, TemperatureCorrelation,
                         testing::Values(CorrelationCase{"Apart", 0.01, 0.01, 0},
                                         CorrelationCase{"Half", 0.01, 0.01, 0.5},
                                         CorrelationCase{"Mostly", 0.01, 0.02, 0.9},
                                         CorrelationCase{"Wholly", 0.01, 0.01, 1},
                                         CorrelationCase{"WhollyUnequal", 0.03, 0.01, 1},
                                         CorrelationCase{"OnlyTheReturn", 0, 0.02, 0.7}),
                         [](const auto& row) { return std::string(row.param.name); });

// Wholly correlated errors of the same size move both temperatures alike: Δθ keeps, and all
// that is left is what k changes over a few millikelvin.
TEST(Budget, ACommonErrorCancelsInTheDifference) {
    MeterTest t = pointAt(55, 40);
    t.flowUncertaintyK = t.returnUncertaintyK = 0.01;
    const double apart = temperaturesExpanded(errorUncertainty(modelAt(t, 1500, 1, 0.001)));
    t.temperatureCorrelation = 1;
    const Uncertainty u = errorUncertainty(modelAt(t, 1500, 1, 0.001));
    EXPECT_NEAR(apart, 2 * std::sqrt(2.0) * 0.005 * 100 / 15, 0.001);
    EXPECT_LT(temperaturesExpanded(u), apart / 50);
    EXPECT_EQ(lineOf(u, "θf, own part")->standard, 0);
    EXPECT_DOUBLE_EQ(lineOf(u, "θf and θr, common part")->standard, 0.005);
}

// U(Δθ) given: Δθ's line moves θf alone; θr's U sets the level both share.
TEST(Budget, TheDifferenceGivenDirectlyStandsForIt) {
    MeterTest t = pointAt(55, 40);
    t.flowUncertaintyK = 0.5;  // not read once U(Δθ) is given
    t.returnUncertaintyK = 0.1;
    t.temperatureCorrelation = 0.3;
    t.differenceUncertaintyK = 0.01;
    const Uncertainty u = errorUncertainty(modelAt(t, 1500, 1, 0.001));
    const BudgetLine* level = lineOf(u, "θf and θr, common level");
    const BudgetLine* difference = lineOf(u, "Δθ");
    ASSERT_TRUE(level && difference);
    EXPECT_FALSE(lineOf(u, "θf"));
    EXPECT_DOUBLE_EQ(level->standard, 0.05);
    EXPECT_DOUBLE_EQ(difference->standard, 0.005);
    EXPECT_NEAR(difference->sensitivity, -100.0 / 15, 0.1);
    EXPECT_LT(std::fabs(level->sensitivity), std::fabs(difference->sensitivity) / 50);
}

struct RefusedCase {
    const char* name;
    void (*spoil)(ErrorModel&);
    const char* error;
};

class BudgetRefusal : public testing::TestWithParam<RefusedCase> {};

TEST_P(BudgetRefusal, SaysWhy) {
    ErrorModel m = modelAt(pointAt(55, 40), 1500, 1, 0.001);
    GetParam().spoil(m);
    EXPECT_EQ(errorText([&] { errorUncertainty(m); }), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Budget, BudgetRefusal,
    testing::Values(
        RefusedCase{"NoPulses", [](ErrorModel& m) { m.pulses = 0; },
                    "The uncertainty budget needs pulses above 0, not 0"},
        RefusedCase{"CorrelationAboveOne",
                    [](ErrorModel& m) { m.point.temperatureCorrelation = 1.5; },
                    "The correlation of the flow and the return temperature must be from 0 to 1, "
                    "not 1.5"},
        RefusedCase{"NegativeU", [](ErrorModel& m) { m.point.returnUncertaintyK = -0.01; },
                    "The uncertainty budget needs an uncertainty of the return temperature of 0 "
                    "or more, not -0.01"},
        RefusedCase{"WaterNotLiquid", [](ErrorModel& m) { m.point.flowC = 250; },
                    "At 16.0 bar water boils at 201.4 °C: 250.0 °C is not liquid"}),
    [](const auto& row) { return std::string(row.param.name); });

// ---- against a Monte Carlo of the same model ----

struct MonteCarloCase {
    const char* name;
    double flowC, returnC;
    FlowSensorPipe pipe;
    double pulses, width, residue, errorPercent;
    double flowU, returnU, correlation, differenceU, frequencyU, volumeU;
    int draws;
};

class AgainstMonteCarlo : public testing::TestWithParam<MonteCarloCase> {};

// u(e) within 5 % of the draws' standard deviation. JCGM 101 asks for 10⁶ draws; the water
// tables at every draw make that some 6 s here, so the cases that draw temperatures take 10⁴
// (their standard deviation scatters by some 0.7 %, far inside the 5 %) and the others 10⁵;
// bench/uncertainty_monte_carlo.sh draws 10⁶ of each, with the coverage interval.
TEST_P(AgainstMonteCarlo, StandardUncertaintyAgrees) {
    const MonteCarloCase& c = GetParam();
    MeterTest t = pointAt(c.flowC, c.returnC, c.pipe);
    t.flowUncertaintyK = c.flowU;
    t.returnUncertaintyK = c.returnU;
    t.temperatureCorrelation = c.correlation;
    t.differenceUncertaintyK = c.differenceU;
    t.frequencyUncertaintyPercent = c.frequencyU;
    t.litresPerPulseUncertaintyPercent = c.volumeU;
    const ErrorModel m = modelAt(t, c.pulses, c.width, c.residue, c.errorPercent);
    const double budget = errorUncertainty(m).standardPercent;
    const double drawn = test::monteCarloError(m, c.draws, 20'260'305).standardPercent;
    EXPECT_NEAR(budget, drawn, 0.05 * drawn) << "budget " << budget << " %, drawn " << drawn;
}

constexpr auto kReturn = FlowSensorPipe::Return;
constexpr auto kFlow = FlowSensorPipe::Flow;

INSTANTIATE_TEST_SUITE_P(
    Budget, AgainstMonteCarlo,
    testing::Values(
        // Check 2 with every source of the budget set.
        MonteCarloCase{"EverySource", 55, 40, kReturn, 1500, 2, 0.001, 0.3, 0.01, 0.01, 0.5, 0, 0.5,
                       0.1, 10'000},
        // Two whole numbers alike at each end: far from normal, the same variance.
        MonteCarloCase{"FineRegisterCountsAlone", 55, 40, kReturn, 1060, 1, 0.001, 0, 0, 0, 0, 0, 0,
                       0, 100'000},
        // A kWh register: the residues (below one pulse's energy) and 65 whole pulses.
        MonteCarloCase{"CoarseRegister", 55, 40, kReturn, 30000, 65, 0.019, -1.2, 0, 0, 0, 0, 0, 0,
                       100'000},
        MonteCarloCase{"TemperaturesMostlyCommon", 55, 40, kReturn, 1500, 1, 0.001, 0, 0.01, 0.02,
                       0.9, 0, 0, 0, 10'000},
        MonteCarloCase{"DifferenceGiven", 55, 40, kReturn, 1500, 1, 0.001, 0, 0, 0.1, 0, 0.01, 0, 0,
                       10'000},
        // Check 3 with the sensor in the flow pipe: k changes fastest with temperature there.
        MonteCarloCase{"HotFlowPipe", 137.5, 40, kFlow, 1500, 1, 0.001, 0, 0.05, 0.05, 0.5, 0, 0, 0,
                       10'000},
        // 3.5 K known to 25 mK a sensor: e is 1/Δθ, curved, 1 % of it per draw.
        MonteCarloCase{"SmallDifference", 43.5, 40, kReturn, 5000, 1, 0.001, 0, 0.05, 0.05, 0, 0, 0,
                       0, 10'000},
        MonteCarloCase{"FrequencyAndVolume", 55, 40, kReturn, 300, 1, 0.001, 0, 0, 0, 0, 0, 5, 0.5,
                       100'000}),
    [](const auto& row) { return std::string(row.param.name); });

// ---- the temperatures' sensitivities against python3-iapws ----

// ∂e/∂θ = −(1 + e) (∂Q/∂θ) / Q, Q = (h(θf) − h(θr)) / v(θs): from python3-iapws's h and v at
// whole degrees, by central differences over ±1 K (their error is some 10⁻⁶ of the
// coefficient, from the third derivatives of h and v).
TEST(Budget, TemperatureSensitivitiesAgreeWithIapws) {
    const test::IapwsTable table = test::iapwsTable();
    ASSERT_TRUE(table.failure.empty()) << table.failure;
    const auto at = [&](int celsius) {
        for (const test::IapwsPoint& p : table.points)
            if (p.pressureMPa == 1.6 && p.celsius == celsius) return p;
        ADD_FAILURE() << "no IAPWS point at " << celsius << " °C";
        return test::IapwsPoint{};
    };
    const auto h = [&](int c) { return at(c).enthalpy; };
    const auto v = [&](int c) { return at(c).volume; };
    const auto dh = [&](int c) { return (h(c + 1) - h(c - 1)) / 2; };
    const auto dv = [&](int c) { return (v(c + 1) - v(c - 1)) / 2; };
    struct Point {
        int flowC, returnC;
        FlowSensorPipe pipe;
    };
    for (const Point p : {Point{55, 40, kReturn}, Point{70, 50, kFlow}, Point{137, 40, kReturn},
                          Point{137, 40, kFlow}, Point{44, 40, kReturn}}) {
        SCOPED_TRACE(std::to_string(p.flowC) + " / " + std::to_string(p.returnC) + " °C " +
                     (p.pipe == kFlow ? "flow" : "return") + " pipe");
        MeterTest t = pointAt(p.flowC, p.returnC, p.pipe);
        t.flowUncertaintyK = t.returnUncertaintyK = 2;  // standard 1 K
        const double error = 0.3;
        const Uncertainty u = errorUncertainty(modelAt(t, 1500, 1, 0.001, error));
        const int s = p.pipe == kFlow ? p.flowC : p.returnC;
        const double heat = h(p.flowC) - h(p.returnC);
        // Q is heat / v(θs): its relative derivatives.
        double byFlow = dh(p.flowC) / heat, byReturn = -dh(p.returnC) / heat;
        (p.pipe == kFlow ? byFlow : byReturn) -= dv(s) / v(s);
        const double one = 1 + error / 100;
        const double cf = lineOf(u, "θf")->sensitivity, cr = lineOf(u, "θr")->sensitivity;
        EXPECT_NEAR(cf, -100 * one * byFlow, 1e-4 * std::fabs(cf));
        EXPECT_NEAR(cr, -100 * one * byReturn, 1e-4 * std::fabs(cr));
        // The common part's coefficient is the small difference of the two.
        EXPECT_NEAR(cf + cr, -100 * one * (byFlow + byReturn), 1e-4 * std::fabs(cf));
    }
}

// ---- the probability within the limit ----

struct ProbabilityCase {
    const char* name;
    double e, u, limit, probability;
};

class WithinLimit : public testing::TestWithParam<ProbabilityCase> {};

TEST_P(WithinLimit, IsTheNormalsShareBetweenTheLimits) {
    const ProbabilityCase& c = GetParam();
    EXPECT_NEAR(probabilityWithin(c.e, c.u, c.limit), c.probability, 5e-7);
}

INSTANTIATE_TEST_SUITE_P(
    Budget, WithinLimit,
    testing::Values(ProbabilityCase{"Centred", 0, 0.35, 0.7, 0.954500},
                    ProbabilityCase{"OnTheLimit", 0.7, 0.01, 0.7, 0.5},
                    ProbabilityCase{"OnTheLowerLimit", -0.7, 0.01, 0.7, 0.5},
                    ProbabilityCase{"TwoStandardBeyond", 0.72, 0.01, 0.7, 0.022750},
                    ProbabilityCase{"OneStandardInside", 0.69, 0.01, 0.7, 0.841345},
                    ProbabilityCase{"WideEitherSide", 0, 1, 0.7, 0.516073},
                    ProbabilityCase{"ExactInside", 0.7, 0, 0.7, 1},
                    ProbabilityCase{"ExactOutside", 0.71, 0, 0.7, 0}),
    [](const auto& row) { return std::string(row.param.name); });

// ---- the plan by U(e) ----

PlanInput planAt(const MeterTest& point, double step = 0.001) {
    // Eight meters at 2400 baud, 650 ms: a sweep of 5.36 s; counts to ±0.6 pulses at 50 Hz.
    return PlanInput{point, step, 0.6, 5.36, 50};
}

// Check 1 with U = 5 mK a sensor: the bounds, which take each temperature anywhere within
// ±U, leave no plan; U(e) at k = 2 allows one.
TEST(PlanWithTheBudget, TemperaturesOfFiveMillikelvinAtCheckOne) {
    MeterTest t = pointAt(43.5, 40);
    t.flowUncertaintyK = t.returnUncertaintyK = 0.005;
    t.rule = VerdictRule::Bounds;
    const std::string refused = errorText([&] { planCheck(planAt(t)); });
    EXPECT_NE(refused.find(": the temperatures' uncertainty alone is too large: within their "
                           "uncertainties the error's bounds are ±0.28"),
              std::string::npos)
        << refused;
    for (const VerdictRule rule : {VerdictRule::Guarded, VerdictRule::Simple}) {
        t.rule = rule;
        const Plan plan = planCheck(planAt(t));
        EXPECT_LE(plan.expandedPercent, plan.limitPercent / 5);
        EXPECT_NEAR(plan.temperaturesPercent, 2 * std::sqrt(2.0) * 0.0025 * 100 / 3.5, 0.001);
        EXPECT_GT(plan.halfWidthPercent, plan.limitPercent / 5) << "the bounds could not decide";
        // N is the least: one pulse fewer and U(e) is above a fifth.
        EXPECT_GT(plannedUncertainty(planAt(t), plan.pulses - 1).expandedPercent,
                  plan.limitPercent / 5);
    }
}

// Check 2 with U = 10 mK: the bounds need N where their own half width fits, far more than the
// budget asks.
TEST(PlanWithTheBudget, BoundsNeedTheirOwnHalfWidthAsWell) {
    MeterTest t = pointAt(55, 40);
    t.flowUncertaintyK = t.returnUncertaintyK = 0.01;
    const Plan bounds = planCheck(planAt(t));
    const double target = bounds.limitPercent / 5;
    EXPECT_LE(bounds.halfWidthPercent, target);
    EXPECT_GT(plannedHalfWidth(planAt(t), bounds.pulses - 1), target);
    t.rule = VerdictRule::Guarded;
    const Plan guarded = planCheck(planAt(t));
    EXPECT_LT(guarded.pulses * 10, bounds.pulses);
    t.temperatureCorrelation = 0.9;
    EXPECT_LT(planCheck(planAt(t)).pulses, guarded.pulses) << "a common error cancels in Δθ";
}

TEST(PlanWithTheBudget, TemperaturesTooUncertainForTheBudgetAreSaidWithWhatTheyGive) {
    MeterTest t = pointAt(43.5, 40);
    // 2√2 · 10 mK of 3.5 K, at a little more than 1/Δθ a kelvin: 0.809 %.
    t.flowUncertaintyK = t.returnUncertaintyK = 0.02;
    t.rule = VerdictRule::Guarded;
    EXPECT_EQ(errorText([&] { planCheck(planAt(t)); }),
              "No check of up to 99999 pulses knows the error to 0.271 %, a fifth of the limit "
              "1.357 %: the temperatures' uncertainty alone is too large: it makes U(e) 0.809 %");
    t.flowUncertaintyK = t.returnUncertaintyK = 0;
    t.litresPerPulseUncertaintyPercent = 0.6;
    EXPECT_EQ(errorText([&] { planCheck(planAt(t)); }),
              "No check of up to 99999 pulses knows the error to 0.271 %, a fifth of the limit "
              "1.357 %: the uncertainty of the litres per pulse, with the temperatures' (U(e) "
              "0.000 %), is too large: they make U(e) 0.600 %");
}

}  // namespace
}  // namespace heatbench::metrology
