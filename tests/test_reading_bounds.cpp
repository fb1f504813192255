// The pulses and the energy between a meter's second and third reading, checked against a
// brute-force simulation of a meter that integrates whole pulses: the true figures always
// lie within the bounds, whatever the register step, the meter's error, the poll times and
// the width of the counts' intervals.

#include "metrology/reading_bounds.h"

#include "metrology/plan.h"

#include <gtest/gtest.h>

#include "base/bench_error.h"

#include <cmath>
#include <random>
#include <vector>

#include "tests/case_names.h"

namespace heatbench::metrology {
namespace {

using heatbench::PrintTo;

MeterTest testPoint() {
    MeterTest t{};
    t.litresPerPulse = 1;
    t.flowC = 55;
    t.returnC = 40;
    t.flowUncertaintyK = 0;
    t.returnUncertaintyK = 0;
    t.pipe = FlowSensorPipe::Return;
    t.deltaThetaMinK = 3;
    t.scope = LimitScope::Calculator;
    return t;
}

double pulseEnergy(const MeterTest& t) {
    return t.litresPerPulse / 1000 * heatPerCubicMetre(t.flowC, t.returnC, t.pipe, t.pressureBar);
}

// A meter on the bench: its energy after s whole pulses, and its register, cut to the step.
struct SimulatedMeter {
    double perPulse;  // kWh per pulse, the meter's own (its error included)
    double start;     // kWh before the first pulse
    double step;
    double energy(double s) const { return start + s * perPulse; }
    double shown(double s) const { return std::floor(energy(s) / step + 1e-9) * step; }
    // The whole pulse at which the register first showed `value`.
    double reached(double value) const {
        double s = std::max(0.0, std::floor((value - start) / perPulse) - 2);
        while (shown(s) < value - step / 2)
            s += 1;
        return s;
    }
};

struct PolledRun {
    std::vector<MeterPoll> polls;
    std::optional<std::size_t> second, third;
};

// Polls every `sweep` s at `hz`; each count interval holds the truth, its sides drawn up to
// `halfWidth`. Readings as the cycle takes them: the first poll, then the first whose value
// grew past the reading before.
PolledRun poll(const SimulatedMeter& m, double hz, double sweep, double halfWidth,
               std::mt19937& random, int polls = 60) {
    PolledRun run;
    std::uniform_real_distribution<double> side(0, halfWidth), jitter(0, sweep * 0.2);
    double lastReading = -1;
    int readings = 0;
    for (int i = 0; i < polls; ++i) {
        const double t = 0.3 + i * sweep + jitter(random);
        const double c = hz * t;
        MeterPoll p{m.shown(std::floor(c)), m.step, c - side(random), c + side(random), 1, 1};
        run.polls.push_back(p);
        if (readings < 3 && p.value > lastReading) {
            ++readings;
            lastReading = p.value;
            if (readings == 2) run.second = run.polls.size() - 1;
            if (readings == 3) run.third = run.polls.size() - 1;
        }
    }
    return run;
}

struct BoundsCase {
    const char* name;
    double step;  // kWh
    double errorPercent;
    double hz, sweep;  // s between polls of the meter
    double halfWidth;  // of the counts' intervals, pulses
};

class ReadingBoundsHold : public testing::TestWithParam<BoundsCase> {};

TEST_P(ReadingBoundsHold, TheTrueFiguresLieWithinTheBounds) {
    const BoundsCase& c = GetParam();
    std::mt19937 random(20261221);
    const MeterTest t = testPoint();
    const double ep = pulseEnergy(t);
    int counted = 0;
    for (int trial = 0; trial < 300; ++trial) {
        const SimulatedMeter m{ep * (1 + c.errorPercent / 100),
                               std::uniform_real_distribution<double>(1000, 1001)(random), c.step};
        const PolledRun run = poll(m, c.hz, c.sweep, c.halfWidth, random);
        const ReadingBounds b = boundReadings(run.polls, run.second, run.third, t);
        if (b.gap != BoundsGap::None) {
            ASSERT_TRUE(!run.third)
                << boundsGapName(b.gap) << ": " << b.text << ", trial " << trial;
            continue;
        }
        ++counted;
        const double v2 = run.polls[*run.second].value, v3 = run.polls[*run.third].value;
        const double m2 = m.reached(v2), m3 = m.reached(v3);
        ASSERT_LE(b.wholePulse2.min, m2) << "trial " << trial;
        ASSERT_GE(b.wholePulse2.max, m2) << "trial " << trial;
        ASSERT_LE(b.wholePulse3.min, m3) << "trial " << trial;
        ASSERT_GE(b.wholePulse3.max, m3) << "trial " << trial;
        const double energy = m.energy(m3) - m.energy(m2);
        ASSERT_LE(b.energyKWh.min, energy + 1e-12) << "trial " << trial;
        ASSERT_GE(b.energyKWh.max, energy - 1e-12) << "trial " << trial;
        const double e = (energy / ((m3 - m2) * ep) - 1) * 100;
        ASSERT_NEAR(e, c.errorPercent, 1e-9);
        ASSERT_LE(b.error.errorPercent.min, c.errorPercent + 1e-9) << "trial " << trial;
        ASSERT_GE(b.error.errorPercent.max, c.errorPercent - 1e-9) << "trial " << trial;
    }
    EXPECT_GT(counted, 100);
}

INSTANTIATE_TEST_SUITE_P(
    Metrology, ReadingBoundsHold,
    testing::Values(
        // A 1 Wh register ticks many times a pulse's worth: the pulses bound the readings.
        BoundsCase{"FineStep", 0.001, 0.0, 50, 5.2, 0.6},
        BoundsCase{"FineStepSlowMeter", 0.001, -3.0, 50, 5.2, 0.6},
        BoundsCase{"FineStepFastMeter", 0.001, 3.0, 100, 5.2, 0.9},
        // A kWh register: one step takes about 58 pulses; the step bounds the readings.
        BoundsCase{"CoarseStep", 1.0, 0.0, 50, 5.2, 0.6},
        BoundsCase{"CoarseStepSlowMeter", 1.0, -8.0, 50, 5.2, 0.6},
        BoundsCase{"CoarseStepFastMeter", 1.0, 8.0, 50, 1.0, 0.6},
        BoundsCase{"WideCountIntervals", 0.01, 0.5, 50, 5.2, 3.0},
        BoundsCase{"FrequentPolls", 0.001, -1.0, 10, 0.6, 0.3}),
    [](const auto& row) { return std::string(row.param.name); });

// Meters far slower or faster than 10 %, with registers of a few pulses to many sweeps a
// step, polled at random rates: whatever the case, the bounds hold the true error. The
// bench's first guess of 10 % is corrected from the bounds until it no longer moves.
TEST(ReadingBounds, MetersFarFromTheirFirstGuessStayWithinTheirBounds) {
    std::mt19937 random(20270118);
    const MeterTest t = testPoint();
    const double ep = pulseEnergy(t);
    std::uniform_real_distribution<double> unit(0, 1);
    const double steps[] = {0.01, 0.1, 0.5, 1.0, 2.0};
    int counted = 0, missed = 0;
    for (int trial = 0; trial < 8000; ++trial) {
        const double error = (unit(random) < 0.7 ? -1 : 1) * (5 + 40 * unit(random));
        const double step = steps[random() % 5];
        const double hz = 10 + 90 * unit(random);
        const double sweep = 0.3 + 6 * unit(random);
        const double halfWidth = 0.2 + 1.5 * unit(random);
        const SimulatedMeter m{ep * (1 + error / 100), 1000 + unit(random) * step * 3, step};
        const PolledRun run = poll(m, hz, sweep, halfWidth, random, 40);
        const ReadingBounds b = boundReadings(run.polls, run.second, run.third, t);
        if (b.gap != BoundsGap::None) continue;
        ++counted;
        const bool inside =
            b.error.errorPercent.min <= error + 1e-9 && b.error.errorPercent.max >= error - 1e-9;
        if (!inside) {
            ++missed;
            ADD_FAILURE() << "trial " << trial << ": error " << error << " %, step " << step
                          << " kWh, " << hz << " Hz, sweep " << sweep << " s: bounds ["
                          << b.error.errorPercent.min << ", " << b.error.errorPercent.max << "]";
        }
    }
    EXPECT_EQ(missed, 0) << "of " << counted;
    EXPECT_GT(counted, 7000);
}

// Readings 2 and 3 of different runs or segments, or without a step or a count, give no
// number and say why.
struct GapCase {
    const char* name;
    void (*spoil)(PolledRun&);
    BoundsGap gap;
};

class ReadingBoundsGap : public testing::TestWithParam<GapCase> {};

TEST_P(ReadingBoundsGap, GivesNoNumber) {
    std::mt19937 random(7);
    const MeterTest t = testPoint();
    const SimulatedMeter m{pulseEnergy(t), 1000.5, 0.001};
    PolledRun run = poll(m, 50, 5.2, 0.6, random);
    ASSERT_TRUE(run.third);
    GetParam().spoil(run);
    const ReadingBounds b = boundReadings(run.polls, run.second, run.third, t);
    EXPECT_EQ(b.gap, GetParam().gap);
    EXPECT_FALSE(b.text.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Metrology, ReadingBoundsGap,
    testing::Values(
        GapCase{"NoThirdReading", [](PolledRun& r) { r.third.reset(); }, BoundsGap::NoReadings},
        GapCase{"DifferentRuns", [](PolledRun& r) { r.polls[*r.third].run = 2; },
                BoundsGap::DifferentRuns},
        GapCase{"DifferentSegments", [](PolledRun& r) { r.polls[*r.third].segment = 2; },
                BoundsGap::DifferentSegments},
        GapCase{"RealNumberRegister", [](PolledRun& r) { r.polls[*r.second].step.reset(); },
                BoundsGap::NoStep},
        GapCase{"NoCountAtAReading",
                [](PolledRun& r) {
                    r.polls[*r.third].countLow.reset();
                    r.polls[*r.third].countHigh.reset();
                },
                BoundsGap::NoCount}),
    [](const auto& row) { return std::string(row.param.name); });

// The previous poll without a count: the bound falls back to the step's, and still holds.
TEST(ReadingBounds, APreviousPollWithoutACountWidensButHolds) {
    std::mt19937 random(11);
    const MeterTest t = testPoint();
    // A kWh register polled every 20 pulses: polls between the readings show no growth.
    const SimulatedMeter m{pulseEnergy(t) * 1.004, 1000.25, 1.0};
    PolledRun run = poll(m, 50, 0.4, 0.6, random, 600);
    ASSERT_TRUE(run.third);
    ASSERT_GT(*run.third, *run.second + 1);
    const ReadingBounds full = boundReadings(run.polls, run.second, run.third, t);
    ASSERT_EQ(full.gap, BoundsGap::None) << full.text;
    run.polls[*run.third - 1].countLow.reset();
    run.polls[*run.third - 1].countHigh.reset();
    const ReadingBounds wider = boundReadings(run.polls, run.second, run.third, t);
    ASSERT_EQ(wider.gap, BoundsGap::None) << wider.text;
    EXPECT_LE(wider.wholePulse3.min, full.wholePulse3.min);
    const double m3 = m.reached(run.polls[*run.third].value);
    EXPECT_LE(wider.wholePulse3.min, m3);
    EXPECT_GE(wider.wholePulse3.max, m3);
}

// Temperatures known only within ±U widen the reference energy, and the bounds still hold
// the error of a meter measured at the set point.
TEST(ReadingBounds, TemperatureUncertaintyWidensTheError) {
    std::mt19937 random(13);
    MeterTest t = testPoint();
    const SimulatedMeter m{pulseEnergy(t), 1000.5, 0.001};
    const PolledRun run = poll(m, 50, 5.2, 0.6, random);
    const ReadingBounds sharp = boundReadings(run.polls, run.second, run.third, t);
    t.flowUncertaintyK = 0.05;
    t.returnUncertaintyK = 0.05;
    const ReadingBounds fuzzy = boundReadings(run.polls, run.second, run.third, t);
    ASSERT_EQ(fuzzy.gap, BoundsGap::None);
    EXPECT_LT(fuzzy.error.errorPercent.min, sharp.error.errorPercent.min);
    EXPECT_GT(fuzzy.error.errorPercent.max, sharp.error.errorPercent.max);
    EXPECT_LE(fuzzy.error.errorPercent.min, 0);
    EXPECT_GE(fuzzy.error.errorPercent.max, 0);
}

// Readings as the planned cycle takes them: the third is the first poll at least `planned`
// pulses (on the polls' counts) after the second whose value grew.
PolledRun pollPlanned(const SimulatedMeter& m, double hz, double sweep, double halfWidth,
                      int planned, std::mt19937& random) {
    PolledRun run;
    std::uniform_real_distribution<double> side(0, halfWidth), jitter(0, sweep * 0.2);
    double lastReading = -1, secondCount = 0;
    int readings = 0;
    for (int i = 0; readings < 3 && i < 100000; ++i) {
        const double t = 0.3 + i * sweep + jitter(random);
        const double c = hz * t;
        MeterPoll p{m.shown(std::floor(c)), m.step, c - side(random), c + side(random), 1, 1};
        const bool grew = p.value > lastReading;
        const bool farEnough = readings < 2 || *p.countLow - secondCount >= planned;
        const bool grewSincePrevious = run.polls.empty() || p.value > run.polls.back().value;
        run.polls.push_back(p);
        if (grew && farEnough && (readings < 2 || grewSincePrevious)) {
            ++readings;
            lastReading = p.value;
            if (readings == 2) {
                run.second = run.polls.size() - 1;
                secondCount = *p.countHigh;
            }
            if (readings == 3) run.third = run.polls.size() - 1;
        }
    }
    return run;
}

PlanInput planInput(double step, double u, double sweep, double hz) {
    PlanInput in{testPoint(), step, u, sweep, hz};
    return in;
}

// The plan's N is the least that its own model accepts: a search pulse by pulse agrees.
TEST(Plan, IsTheLeastNumberOfPulsesThatFits) {
    for (const double step : {0.001, 0.01, 1.0}) {
        for (const double u : {0.2, 0.75}) {
            const PlanInput in = planInput(step, u, 5.2, 50);
            const Plan plan = planCheck(in);
            const double target = plan.limitPercent / 5;
            // Under "bounds" both U(e) and the interval's half width within a fifth.
            int brute = 1;
            for (; brute <= kMostPlanPulses; ++brute) {
                try {
                    if (plannedUncertainty(in, brute).expandedPercent <= target &&
                        plannedHalfWidth(in, brute) <= target)
                        break;
                } catch (const BenchError&) {  // too few pulses for an error at all
                }
            }
            EXPECT_EQ(plan.pulses, brute) << "step " << step << " u " << u;
            EXPECT_LE(plan.halfWidthPercent, target);
            EXPECT_LE(plan.expandedPercent, target);
        }
    }
}

// Runs that follow the plan know each meter's error to a fifth of the limit.
TEST(Plan, RunsThatFollowItKnowTheErrorToAFifthOfTheLimit) {
    std::mt19937 random(17);
    const MeterTest t = testPoint();
    for (const double step : {0.001, 0.01}) {
        const Plan plan = planCheck(planInput(step, 0.6, 5.2, 50));
        for (int trial = 0; trial < 100; ++trial) {
            const double e = std::uniform_real_distribution<double>(-3, 3)(random);
            const SimulatedMeter m{pulseEnergy(t) * (1 + e / 100),
                                   std::uniform_real_distribution<double>(1000, 1001)(random),
                                   step};
            const PolledRun run = pollPlanned(m, 50, 5.2, 0.6, plan.pulses, random);
            ASSERT_TRUE(run.third);
            const ReadingBounds b = boundReadings(run.polls, run.second, run.third, t);
            ASSERT_EQ(b.gap, BoundsGap::None) << b.text;
            const double halfWidth = (b.error.errorPercent.max - b.error.errorPercent.min) / 2;
            ASSERT_LE(halfWidth, plan.limitPercent / 5) << "step " << step << " trial " << trial;
            ASSERT_LE(b.error.errorPercent.min, e + 1e-9);
            ASSERT_GE(b.error.errorPercent.max, e - 1e-9);
        }
    }
}

// A 1 Wh register at 55/40 °C, 1 l per pulse, 50 Hz, counts known to ±0.3 pulse: each
// reading's whole pulse within ceil(0.6) + 0.06 pulses and the energy within 1 Wh, so the
// error's half width is about (1.06 + 0.06) / N: some 800 pulses for 0.14 %.
// Each whole pulse within W = 1.065 pulses (ceil(2u) and a 1 Wh step's pulses): two whole
// numbers alike, u = 0.52 pulses a reading, and with the residues U(e) = 147.9 % / N, at most
// 0.14 % from N = 1057 on. The bounds' own half width of about W / N · 100 % gets there at
// some 760.
TEST(Plan, OfAFineRegisterAtTheSecondCheck) {
    const Plan plan = planCheck(planInput(0.001, 0.3, 5.2, 50));
    EXPECT_NEAR(plan.limitPercent, 0.7, 1e-12);
    EXPECT_GE(plan.pulses, 1050);
    EXPECT_LE(plan.pulses, 1060);
    EXPECT_NEAR(plan.expandedPercent, 0.14, 0.001);
    EXPECT_LT(plan.halfWidthPercent, 0.11);
    EXPECT_EQ(plan.temperaturesPercent, 0) << "exact temperatures";
    // Reading 2 waits for a whole kWh of growth, some 60 pulses here, fewer than N.
    const double kWh = 1 / pulseEnergy(testPoint());
    EXPECT_NEAR(plan.seconds, 3 * 5.2 + (kWh + plan.pulses + 0.001 * kWh) / 50.0, 1e-9);
}

// At 0.1 l per pulse and 3.5 K a whole kWh takes some 2460 pulses, more than N: reading 2
// waits for one, and reading 3 for the next after N, not N alone.
TEST(Plan, ReadingsWaitForTheirWholeKWhOfGrowth) {
    PlanInput in = planInput(0.001, 0.6, 5.36, 50);
    in.point.litresPerPulse = 0.1;
    in.point.flowC = 43.5;
    const Plan plan = planCheck(in);
    const double kWh = 1 / pulseEnergy(in.point);
    ASSERT_GT(kWh, plan.pulses);
    EXPECT_NEAR(plan.seconds, 3 * 5.36 + (2 * kWh + 0.001 * kWh) / 50, 1e-9);
    EXPECT_GT(plan.seconds, 108) << "the time a run of eight meters took";
    // A register coarser than a kWh: its step is the growth a reading waits for.
    in.stepKWh = 10;
    in.point.litresPerPulse = 100;
    const Plan coarse = planCheck(in);
    const double step = 10 / pulseEnergy(in.point);
    EXPECT_NEAR(coarse.seconds,
                3 * 5.36 + (step + std::max<double>(coarse.pulses, step) + step) / 50, 1e-9);
}

// No plan: the text says what makes the bounds wide and what N would do, never the
// temperatures when they are exact.
struct NoPlanCase {
    const char* name;
    double step, litresPerPulse, sweep, hz, u;
    const char* cause;
};

class NoPlan : public testing::TestWithParam<NoPlanCase> {};

TEST_P(NoPlan, SaysWhyAndWhatWouldDo) {
    const NoPlanCase& c = GetParam();
    PlanInput in = planInput(c.step, c.u, c.sweep, c.hz);
    in.point.litresPerPulse = c.litresPerPulse;
    try {
        planCheck(in);
        FAIL() << "no plan was expected";
    } catch (const BenchError& e) {
        const std::string why = e.what();
        EXPECT_EQ(why.rfind("No check of up to 99999 pulses knows the error to 0.140 %, a fifth "
                            "of the limit 0.700 %: ",
                            0),
                  0u)
            << why;
        EXPECT_NE(why.find(std::string(c.cause) + " needs "), std::string::npos) << why;
        EXPECT_EQ(why.find("temperatures"), std::string::npos) << why;
        const double needed = std::stod(why.substr(why.rfind("needs ") + 6));
        EXPECT_GT(needed, kMostPlanPulses);
        EXPECT_LE(plannedHalfWidth(in, static_cast<int>(needed)), 0.14);
        EXPECT_GT(plannedHalfWidth(in, static_cast<int>(needed) - 1), 0.14);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Plan, NoPlan,
    testing::Values(
        // 5 kWh take some 320 pulses, fewer than the 536 between two polls of sixteen meters.
        NoPlanCase{"CoarseStep", 5, 1, 10.72, 50, 0.6,
                   "the register's step of 5 kWh (322 pulses for a meter 10 % slow)"},
        // 1 kWh takes some 640 pulses at 0.1 l each: the polls bound the readings, yet the step
        // is what the meter shows so seldom.
        NoPlanCase{"CoarseStepPolledLessOften", 1, 0.1, 5.36, 50, 0.6,
                   "the register's step of 1 kWh (643 pulses for a meter 10 % slow), with a poll "
                   "of the meter every 5.36 s (268 pulses)"},
        // Stamps trusted only to a second at 100 Hz.
        NoPlanCase{"WideCounts", 0.001, 1, 5.36, 100, 100.5,
                   "the counts' uncertainty (±100.5 pulses)"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Plan, TemperaturesTooUncertainForTheLimitAreSaid) {
    PlanInput in = planInput(0.001, 0.6, 5.2, 50);
    in.point.flowUncertaintyK = 0.1;
    in.point.returnUncertaintyK = 0.1;  // 0.2 K of 15 K is 1.3 %, above 0.14 %
    try {
        planCheck(in);
        FAIL() << "no plan knows the error better than the temperatures";
    } catch (const BenchError& e) {
        EXPECT_NE(std::string(e.what()).find(": the temperatures' uncertainty alone is too large"),
                  std::string::npos)
            << e.what();
    }
}

}  // namespace
}  // namespace heatbench::metrology
