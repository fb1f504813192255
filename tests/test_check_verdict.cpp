// The verdict of a check from a run's poll record: a meter of known error polled at known
// counts gives the figures the arithmetic says, the verdict its rule says, and where a number
// cannot be had, no verdict and the reason.

#include "verification/check_verdict.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "metrology/heat_coefficient.h"

namespace heatbench {
namespace {

// Polls of one meter at 50 Hz, one every `sweep` s, the count known to ±u, its register of
// `step` kWh growing by `errorPercent` over the reference energy of check 2 (55/40 °C, 1 l per
// pulse, return pipe, 16 bar). Readings as the cycle takes them, reading 3 at least `planned`
// pulses after reading 2.
struct MeterRun {
    double errorPercent = 0;
    double step = 0.001;
    double sweep = 5.2;
    double u = 0.3;
    int planned = 800;
    int row = 1;
    std::string serial = "12345601";
    int unit = 1;  // the decoder's unit code of the register
    double unitsPerKWh = 1;
    double startKWh = 1000;  // the register at the start: where its steps fall
};

std::vector<PollRecord> pollsOf(const MeterRun& m, std::uint64_t& number) {
    const double perPulse =
        0.001 * metrology::heatPerCubicMetre(55, 40, metrology::FlowSensorPipe::Return) *
        (1 + m.errorPercent / 100);
    std::vector<PollRecord> out;
    int readings = 0;
    double last = -1, secondHigh = 0;
    for (int i = 0; readings < 3 && i < 1000; ++i) {
        const double t = 0.25 + i * m.sweep + 0.013 * (i % 7);
        const double c = 50 * t;
        PollRecord r;
        r.number = number++;
        r.t = t;
        r.row = m.row;
        r.matchedRows = {m.row};
        r.serial = m.serial;
        r.count.pulses = c;
        r.count.uncertainty = m.u;
        r.count.segment = 1;
        const double value =
            std::floor((m.startKWh + std::floor(c) * perPulse) / m.step + 1e-9) * m.step;
        r.value = value * m.unitsPerKWh;
        r.unit = m.unit;
        r.step = m.step * m.unitsPerKWh;
        if (m.unit != 4) {
            r.valueKWh = value;
            r.stepKWh = m.step;
        }
        int reading = 0;
        const bool grew = value > last;
        if (grew && (readings < 2 || (c - m.u) - secondHigh >= m.planned)) {
            reading = ++readings;
            last = value;
            if (reading == 2) secondHigh = c + m.u;
        }
        r.readingsTaken = {reading};
        r.outcome = reading ? kPollReading[reading - 1] : kPollNoGrowth;
        out.push_back(r);
    }
    return out;
}

struct Bench {
    MeterTable table;
    std::vector<PollRecord> polls;
    VerificationSettings settings;
    std::uint64_t number = 1;

    void add(const MeterRun& m) {
        if (table.rowCount() <= m.row) table.setRowCount(m.row + 1);
        table.setText(Col::kSerial, m.row, m.serial);
        table.setText(Col::kSecondValue, m.row, "1");
        for (PollRecord& r : pollsOf(m, number))
            polls.push_back(std::move(r));
    }
    CheckVerdict judge(int check = 2, int planned = 800) const {
        return judgeCheck(polls, table, settings, check, planned);
    }
};

struct VerdictCase {
    const char* name;
    double errorPercent;
    const char* verdict;
};

class KnownError : public testing::TestWithParam<VerdictCase> {};

// Errors at least two fifths of the 0.7 % limit from it are decided at 800 pulses.
TEST_P(KnownError, IsBoundedAndDecided) {
    Bench b;
    b.add({GetParam().errorPercent});
    const CheckVerdict v = b.judge();
    ASSERT_EQ(v.meters.size(), 1u);
    const MeterVerdict& m = v.meters[0];
    ASSERT_TRUE(m.bounds) << m.reason << ": " << m.text;
    const metrology::Interval& e = m.bounds->error.errorPercent;
    EXPECT_LE(e.min, GetParam().errorPercent);
    EXPECT_GE(e.max, GetParam().errorPercent);
    EXPECT_LT((e.max - e.min) / 2, 0.14);
    ASSERT_TRUE(m.verdict);
    EXPECT_EQ(*m.verdict, GetParam().verdict);
    EXPECT_EQ(m.readings.size(), 3u);
    EXPECT_TRUE(m.readings[1].wholePulseMin && m.readings[2].wholePulseMax);
}

INSTANTIATE_TEST_SUITE_P(Verdict, KnownError,
                         testing::Values(VerdictCase{"Exact", 0, "pass"},
                                         VerdictCase{"SlowWithin", -0.3, "pass"},
                                         VerdictCase{"FastWithin", 0.3, "pass"},
                                         VerdictCase{"FastBeyond", 1.0, "fail"},
                                         VerdictCase{"SlowBeyond", -3.0, "fail"}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(Verdict, AnErrorNearTheLimitIsInconclusiveAndSaysWhatWouldDecide) {
    Bench b;
    MeterRun m;
    m.errorPercent = 0.72;  // 0.02 % beyond the limit: 800 pulses cannot tell
    b.add(m);
    const CheckVerdict check = b.judge();
    const MeterVerdict& v = check.meters[0];
    ASSERT_TRUE(v.verdict);
    EXPECT_EQ(*v.verdict, "inconclusive");
    EXPECT_EQ(v.reason, "straddles-limit");
    ASSERT_TRUE(v.pulsesToDecide);
    EXPECT_GT(*v.pulsesToDecide, 800);
}

TEST(Verdict, TheTestPointsCoefficientAndLimitAreReported) {
    Bench b;
    b.add({});
    const CheckVerdict v = b.judge();
    ASSERT_TRUE(v.heatCoefficient && v.limitPercent);
    EXPECT_NEAR(*v.heatCoefficient, 1.15168, 5e-6);
    EXPECT_NEAR(*v.limitPercent, 0.7, 1e-12);
    EXPECT_EQ(v.deltaThetaK, 15);
    EXPECT_TRUE(v.pointRefused.empty());
}

struct GapCase {
    const char* name;
    void (*spoil)(Bench&);
    const char* reason;
};

class NoVerdict : public testing::TestWithParam<GapCase> {};

TEST_P(NoVerdict, SaysWhy) {
    Bench b;
    b.add({});
    GetParam().spoil(b);
    const CheckVerdict v = b.judge();
    ASSERT_EQ(v.meters.size(), 1u);
    EXPECT_FALSE(v.meters[0].verdict);
    EXPECT_FALSE(v.meters[0].bounds);
    EXPECT_EQ(v.meters[0].reason, GetParam().reason);
    EXPECT_FALSE(v.meters[0].text.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Verdict, NoVerdict,
    testing::Values(GapCase{"NoThirdReading",
                            [](Bench& b) {
                                for (PollRecord& r : b.polls)
                                    if (r.readingsTaken[0] == 3) r.readingsTaken[0] = 0;
                            },
                            "no-readings"},
                    GapCase{"SecondFromAnEarlierRun",
                            [](Bench& b) {
                                for (auto it = b.polls.begin(); it != b.polls.end();)
                                    it = it->readingsTaken[0] < 3 && it->readingsTaken[0] > 0
                                             ? b.polls.erase(it)
                                             : it + 1;
                            },
                            "different-runs"},
                    GapCase{"AcrossAReset",
                            [](Bench& b) {
                                for (PollRecord& r : b.polls)
                                    if (r.readingsTaken[0] == 3) r.count.segment = 2;
                            },
                            "different-segments"},
                    GapCase{"RealNumberRegister",
                            [](Bench& b) {
                                for (PollRecord& r : b.polls) {
                                    r.step.reset();
                                    r.stepKWh.reset();
                                }
                            },
                            "no-step"},
                    GapCase{"NoCountAtReading2",
                            [](Bench& b) {
                                for (PollRecord& r : b.polls)
                                    if (r.readingsTaken[0] == 2) r.count.pulses.reset();
                            },
                            "no-count"},
                    GapCase{"WaterNotLiquid", [](Bench& b) { b.settings.checks[1].flowC = 210; },
                            "test-point"},
                    GapCase{"BelowTheSmallestDifference",
                            [](Bench& b) { b.settings.deltaThetaMinK = 20; }, "test-point"}),
    [](const auto& row) { return std::string(row.param.name); });

// A register in MJ is judged by its energy in kWh, as the poll record converted it.
TEST(Verdict, AMeterCountingInMegajoulesIsJudgedInKWh) {
    Bench b;
    MeterRun m;
    m.errorPercent = 1.0;
    m.unit = 3;
    m.unitsPerKWh = 3.6;
    m.step = 0.001 / 3.6;  // a register of 1 kJ
    b.add(m);
    const CheckVerdict check = b.judge();
    const MeterVerdict& v = check.meters.at(0);
    ASSERT_TRUE(v.bounds) << v.reason << ": " << v.text;
    EXPECT_EQ(v.verdict, "fail");
    EXPECT_LE(v.bounds->error.errorPercent.min, 1.0);
    EXPECT_GE(v.bounds->error.errorPercent.max, 1.0);
    ASSERT_EQ(v.readings.size(), 3u);
    EXPECT_NEAR(v.readings[0].value, 1000, 1) << "in kWh, not MJ";
}

TEST(Verdict, AMainValueThatIsNoEnergyIsSaid) {
    Bench b;
    MeterRun m;
    m.unit = 4;  // a water meter's m3
    b.add(m);
    const CheckVerdict check = b.judge();
    const MeterVerdict& v = check.meters.at(0);
    EXPECT_FALSE(v.verdict);
    EXPECT_EQ(v.reason, "no-error");
    EXPECT_EQ(v.text,
              "the meter's main value (unit code 4) is no energy in kWh, kJ, MJ, GJ or Mcal");
}

// Every meter row with a serial has a verdict entry, in row order; an empty row has none.
TEST(Verdict, EveryMeterRowInOrder) {
    Bench b;
    b.add({0, 0.001, 5.2, 0.3, 800, 1, "12345601"});
    b.add({1.4, 0.001, 5.2, 0.3, 800, 3, "12345603"});
    const CheckVerdict v = b.judge();
    ASSERT_EQ(v.meters.size(), 2u);
    EXPECT_EQ(v.meters[0].row, 1);
    EXPECT_EQ(v.meters[1].row, 3);
    EXPECT_EQ(v.meters[1].serial, "12345603");
    EXPECT_EQ(v.meters[1].verdict, "fail");
}

// Every meter with figures has its budget: U(e) = 2 u(e) and the chance its error is within
// the limit; the default rule's verdict stays that of the bounds.
TEST(Verdict, AMeterWithFiguresHasItsUncertaintyBesideItsBounds) {
    Bench b;
    b.settings.checks[1].flowUncertaintyK = b.settings.checks[1].returnUncertaintyK = 0.01;
    b.add({0.3});
    const CheckVerdict v = b.judge();
    const MeterVerdict& m = v.meters.at(0);
    ASSERT_TRUE(m.uncertainty && m.probabilityWithinLimit) << m.reason << ": " << m.text;
    EXPECT_EQ(m.uncertainty->coverage, 2);
    EXPECT_DOUBLE_EQ(m.uncertainty->expandedPercent, 2 * m.uncertainty->standardPercent);
    // The counts and residues give some 0.136 % at 800 pulses, the temperatures 0.094 %.
    EXPECT_GT(m.uncertainty->expandedPercent, std::hypot(0.13, 0.094));
    EXPECT_LT(m.uncertainty->expandedPercent, std::hypot(0.14, 0.095));
    EXPECT_GT(*m.probabilityWithinLimit, 0.99);
    EXPECT_EQ(m.verdict, "pass");
    EXPECT_EQ(m.reason, "within-limit");
}

// Meters 0.05 % either side of the limit, and some far from it, at 24 phases of their
// registers; the temperatures known to 10 mK, mostly in common. Guarded acceptance gives no
// wrong verdict; simple acceptance, allowed at this U(e), takes some on the wrong side.
TEST(Verdict, NearTheLimitGuardedAcceptanceIsNeverWrongWhereSimpleAcceptanceIs) {
    const double errors[] = {0.65, 0.75, -0.65, -0.75, 0, -0.2, 1.2, -2};
    const auto wrong = [&](metrology::VerdictRule rule, int& decided) {
        int mistakes = 0;
        decided = 0;
        for (int phase = 0; phase < 24; ++phase) {
            Bench b;
            TestTemperatures& point = b.settings.checks[1];
            point.flowUncertaintyK = point.returnUncertaintyK = 0.01;
            point.correlation = 0.9;
            b.settings.rule = rule;
            for (int i = 0; i < 8; ++i) {
                MeterRun m;
                m.errorPercent = errors[i];
                m.planned = 1500;
                m.row = i + 1;
                m.serial = "123456" + std::to_string(10 + i);
                m.startKWh = 1000 + 0.000041 * phase + 0.00013 * i;
                m.sweep = 5.2 + 0.011 * phase;
                b.add(m);
            }
            const CheckVerdict v = b.judge(2, 1500);
            for (int i = 0; i < 8; ++i) {
                const MeterVerdict& m = v.meters.at(static_cast<std::size_t>(i));
                if (!m.verdict || *m.verdict == "inconclusive") continue;
                ++decided;
                const bool within = std::fabs(errors[i]) <= 0.7;
                if ((*m.verdict == "pass") != within) ++mistakes;
            }
        }
        return mistakes;
    };
    int decided = 0;
    EXPECT_EQ(wrong(metrology::VerdictRule::Guarded, decided), 0);
    EXPECT_GE(decided, 4 * 24) << "the meters far from the limit are decided";
    EXPECT_GT(wrong(metrology::VerdictRule::Simple, decided), 0);
    EXPECT_EQ(decided, 8 * 24) << "simple acceptance decides every meter";
}

struct RuleCase {
    const char* name;
    metrology::VerdictRule rule;
    double errorPercent;
    int planned;
    const char* verdict;
    const char* reason;
};

class UnderEachRule : public testing::TestWithParam<RuleCase> {};

TEST_P(UnderEachRule, DecidesAndSaysWhatWouldDecide) {
    const RuleCase& c = GetParam();
    Bench b;
    b.settings.rule = c.rule;
    MeterRun run;
    run.errorPercent = c.errorPercent;
    run.planned = c.planned;
    b.add(run);
    const CheckVerdict v = b.judge(2, c.planned);
    const MeterVerdict& m = v.meters.at(0);
    ASSERT_TRUE(m.verdict && m.uncertainty) << m.reason << ": " << m.text;
    EXPECT_EQ(*m.verdict, c.verdict) << "U(e) " << m.uncertainty->expandedPercent << " %";
    EXPECT_EQ(m.reason, c.reason);
    EXPECT_EQ(m.pulsesToDecide.has_value(), *m.verdict == "inconclusive");
    if (m.pulsesToDecide) {
        EXPECT_GT(*m.pulsesToDecide, c.planned);
    }
}

// U(e) is some 0.136 % at 800 pulses, within a fifth of the 0.7 % limit, and 0.18 % at 600.
// At these polls' phases the best value comes out some 0.1 % below the meter's error.
INSTANTIATE_TEST_SUITE_P(
    Verdict, UnderEachRule,
    testing::Values(RuleCase{"GuardedWellInside", metrology::VerdictRule::Guarded, 0.2, 800, "pass",
                             "within-limit"},
                    RuleCase{"GuardedWellBeyond", metrology::VerdictRule::Guarded, -1.5, 800,
                             "fail", "beyond-limit"},
                    RuleCase{"GuardedNearTheLimit", metrology::VerdictRule::Guarded, 0.75, 800,
                             "inconclusive", "guard-band"},
                    // The same meter, 0.05 % beyond the limit, passes on its best value.
                    RuleCase{"SimpleNearTheLimit", metrology::VerdictRule::Simple, 0.75, 800,
                             "pass", "within-limit"},
                    RuleCase{"SimpleTooUncertain", metrology::VerdictRule::Simple, 0.2, 600,
                             "inconclusive", "uncertainty-too-large"}),
    [](const auto& row) { return std::string(row.param.name); });

// A test point outside its EN 1434-5 band is judged all the same, and said.
TEST(Verdict, ATestPointOutsideItsBandIsSaid) {
    Bench b;
    b.add({});
    CheckVerdict v = b.judge();
    EXPECT_TRUE(v.insideBand);
    ASSERT_TRUE(v.band);
    EXPECT_EQ(v.band->lowK, 10);
    EXPECT_EQ(v.band->highK, 20);
    b.settings.band2HighK = 14;
    v = b.judge();
    EXPECT_FALSE(v.insideBand);
    EXPECT_EQ(v.meters.at(0).verdict, "pass");
}

// Above the meters' Δθmax EN 1434 sets no limit: the test point is refused.
TEST(Verdict, ADifferenceAboveTheLargestAllowsNoError) {
    Bench b;
    b.add({});
    b.settings.deltaThetaMaxK = 12;
    const CheckVerdict v = b.judge();
    EXPECT_FALSE(v.limitPercent);
    EXPECT_EQ(v.pointRefused,
              "The temperature difference 15.0 K is above the meters' largest, 12.0 K: EN 1434 "
              "sets no error limit there");
    EXPECT_EQ(v.meters.at(0).reason, "test-point");
}

}  // namespace
}  // namespace heatbench
