// What the verification view says: durations, bounds, a meter without a number, the time a
// run has left; and the [Verification] texts the dialog reads and writes.

#include <gtest/gtest.h>

#include "app/verification_dialog.h"
#include "app/verification_text.h"
#include "platform/ini_file.h"
#include "platform/memory_files.h"
#include "tests/case_names.h"

namespace heatbench {
namespace {

TEST(VerificationText, DurationsInMinutesAndHours) {
    const std::vector<std::pair<double, const char*>> cases{
        {0, "0:00"}, {59.9, "0:59"}, {65, "1:05"}, {720, "12:00"}, {3723, "1:02:03"}, {-3, "0:00"}};
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(durationText(seconds), text) << seconds;
}

TEST(VerificationText, BoundsTellMinFromMaxAndShowTheBestValue) {
    EXPECT_EQ(boundsText({13.1304, 13.1312, 13.1324}, 3, "kWh"),
              "13.130 … 13.132 kWh (best 13.131)");
    // Bounds alike at three decimals get a fourth.
    EXPECT_EQ(boundsText({1.00012, 1.00014, 1.00016}, 3, "kWh"),
              "1.0001 … 1.0002 kWh (best 1.0001)");
    EXPECT_EQ(boundsText({759, 760, 761}, 0, ""), "759 … 761 (best 760)");
}

TEST(VerificationText, AMeterWithoutANumberShowsItsReasonAndNoFigure) {
    MeterVerdict m;
    m.row = 2;
    m.reason = "no-readings";
    m.text = "the meter has no second or third reading";
    const std::vector<std::string> lines = meterFigureLines(m, 0.7);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "no-readings: the meter has no second or third reading");
    EXPECT_EQ(verdictKind(m), VerdictKind::None);
    EXPECT_STREQ(verdictWord(verdictKind(m)), "NO VERDICT");
}

TEST(VerificationText, AMeterWithFiguresShowsEachWithBoundsAndTheLimit) {
    MeterVerdict m;
    m.verdict = "inconclusive";
    m.reason = "straddles-limit";
    m.pulsesToDecide = 1234;
    metrology::ReadingBounds b;
    b.energyKWh = {13.130, 13.131, 13.132};
    b.pulses = {759, 760, 761};
    b.error.referenceEnergyKWh = {13.112, 13.131, 13.150};
    b.error.errorPercent = {-0.15, 0.0, 0.75};
    b.error.limitPercent = 0.7;
    m.bounds = b;
    const std::vector<std::string> lines = meterFigureLines(m, 0.7);
    const std::vector<std::string> expected{"ΔE 13.130 … 13.132 kWh (best 13.131)",
                                            "ΔP 759 … 761 (best 760)",
                                            "E 13.112 … 13.150 kWh (best 13.131)",
                                            "e -0.15 … +0.75 % (best 0.00)",
                                            "limit ±0.70 %",
                                            "straddles-limit",
                                            "decided at about 1234 pulses"};
    EXPECT_EQ(lines, expected);
    EXPECT_STREQ(verdictWord(verdictKind(m)), "INCONCLUSIVE");
}

TEST(VerificationText, AMeterWithABudgetShowsUAndTheProbabilityWithinTheLimit) {
    MeterVerdict m;
    m.verdict = "inconclusive";
    m.reason = "guard-band";
    metrology::ReadingBounds b;
    b.energyKWh = {13.130, 13.131, 13.132};
    b.pulses = {759, 760, 761};
    b.error.referenceEnergyKWh = {13.112, 13.131, 13.150};
    b.error.errorPercent = {0.5, 0.68, 0.86};
    b.error.limitPercent = 0.7;
    m.bounds = b;
    metrology::Uncertainty u;
    u.standardPercent = 0.0425;
    u.expandedPercent = 0.085;
    m.uncertainty = u;
    m.probabilityWithinLimit = 0.68;
    const std::vector<std::string> lines = meterFigureLines(m, 0.7);
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[5], "U(e) ±0.085 % (k = 2), within the limit with 68.0 %");
    EXPECT_EQ(lines[6], "guard-band");
    m.probabilityWithinLimit = 0.99996;
    EXPECT_EQ(meterFigureLines(m, 0.7)[5],
              "U(e) ±0.085 % (k = 2), within the limit with above "
              "99.9 %")
        << "never a certainty that is not";
}

TEST(VerificationText, TheTestPointNamesItsRuleItsUncertaintiesAndABandItLeaves) {
    CheckVerdict v;
    v.check = 2;
    v.settings.rule = metrology::VerdictRule::Simple;
    v.point = {55, 30, 0.01, 0.02, 0.9, 0};
    v.deltaThetaK = 25;
    v.limitPercent = 0.62;
    v.band = metrology::DifferenceBand{10, 20};
    v.insideBand = false;
    EXPECT_EQ(testPointText(v),
              "Check 2: θf 55.0 °C, θr 30.0 °C, Δθ 25.0 K, U(θf) 0.01 K, U(θr) 0.02 K (k = 2), "
              "r(θf, θr) 0.90, limit ±0.62 %, rule simple acceptance. Δθ 25.0 K lies outside EN "
              "1434-5's band for check 2, 10.0 K to 20.0 K");
    v.point.differenceUncertaintyK = 0.015;
    v.insideBand = true;
    v.settings.rule = metrology::VerdictRule::Guarded;
    EXPECT_EQ(testPointText(v),
              "Check 2: θf 55.0 °C, θr 30.0 °C, Δθ 25.0 K, U(θf) 0.01 K, U(θr) 0.02 K (k = 2), "
              "U(Δθ) 0.015 K (k = 2), limit ±0.62 %, rule guarded acceptance, w = U(e)");
}

struct LeftCase {
    const char* name;
    std::vector<int> readings;  // per meter
    int planned;
    bool autoPlan;
    std::optional<double> frequency, sweep, sinceSecond;
    std::optional<double> seconds;
    const char* reason;
};

class TimeLeftOfARun : public testing::TestWithParam<LeftCase> {};

TEST_P(TimeLeftOfARun, FromThePlanOrTheSweepElseUnknownWithTheReason) {
    const LeftCase& c = GetParam();
    RunFigures run;
    run.plannedPulses = c.planned;
    run.autoPlan = c.autoPlan;
    run.frequencyHz = c.frequency;
    run.sweepS = c.sweep;
    for (std::size_t i = 0; i < c.readings.size(); ++i) {
        MeterProgress m;
        m.row = static_cast<int>(i) + 1;
        m.readings = c.readings[i];
        if (m.readings == 2) m.sinceSecond = c.sinceSecond;
        run.meters.push_back(m);
    }
    const TimeLeft left = timeLeft(run);
    if (c.seconds) {
        ASSERT_TRUE(left.seconds) << left.reason;
        EXPECT_DOUBLE_EQ(*left.seconds, *c.seconds);
    } else {
        EXPECT_FALSE(left.seconds);
        EXPECT_EQ(left.reason, c.reason);
    }
}

INSTANTIATE_TEST_SUITE_P(
    VerificationText, TimeLeftOfARun,
    testing::Values(
        LeftCase{"NoMeter", {}, 0, false, 50, 2, {}, {}, "no meter in the table"},
        LeftCase{"EveryMeterDone", {3, 3}, 0, false, 50, {}, {}, 0.0, ""},
        // Unplanned: a sweep per missing reading of the slowest meter.
        LeftCase{"UnplannedSlowestMeter", {1, 3, 0}, 0, false, 50, 2, {}, 6.0, ""},
        LeftCase{"NoSweepTimedYet",
                 {0},
                 0,
                 false,
                 50,
                 {},
                 {},
                 {},
                 "no meter has been asked twice yet to time a sweep"},
        // Planned: the sweeps to reading 2, N pulses at the frequency, the sweep that sees them.
        LeftCase{"PlannedFromTheStart", {0}, 800, false, 50, 2, {}, 2 * 2 + 16 + 2, ""},
        LeftCase{"PlannedHalfWay", {2}, 800, false, 50, 2, 400.0, 8 + 2, ""},
        LeftCase{"PlannedPastN", {2}, 800, false, 50, 2, 900.0, 2, ""},
        LeftCase{"PlannedWithoutFrequency",
                 {2},
                 800,
                 false,
                 {},
                 2,
                 {},
                 {},
                 "the generator's frequency is not known"},
        LeftCase{"AutoBeforeAnyReading2",
                 {1, 2},
                 0,
                 true,
                 50,
                 2,
                 {},
                 {},
                 "the planned pulses are worked out when a meter takes reading 2"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(VerificationTexts, TheDefaultsReadBackWithoutAProblem) {
    std::vector<std::string> problems;
    const VerificationSettings s = readVerificationTexts(verificationTexts({}), problems);
    EXPECT_TRUE(problems.empty()) << problems.front();
    EXPECT_EQ(verificationTexts(s), verificationTexts({}));
}

struct RefusedCase {
    const char* name;
    const char* key;
    const char* text;
    const char* problem;
};

class RefusedText : public testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedText, IsRefusedWithTheSettingsReadersText) {
    const RefusedCase& c = GetParam();
    VerificationTexts texts = verificationTexts({});
    for (auto& [key, text] : texts)
        if (key == c.key) text = c.text;
    std::vector<std::string> problems;
    readVerificationTexts(texts, problems);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0], c.problem);
}

INSTANTIATE_TEST_SUITE_P(
    VerificationTexts, RefusedText,
    testing::Values(
        RefusedCase{"NoNumber", "Tf2", "abc",
                    "Settings file: [Verification] Tf2=abc is not a number from 0 to 200; 55 is "
                    "used"},
        RefusedCase{"CommaDecimal", "LitresPerPulse", "2,5",
                    "Settings file: [Verification] LitresPerPulse=2,5 is not a number from 1e-06 "
                    "to 1e+06; 1 is used"},
        RefusedCase{"OutOfRange", "PressureBar", "300",
                    "Settings file: [Verification] PressureBar=300 is not a number from 1 to 250; "
                    "16 is used"},
        // An empty field is no value: the reader would quietly take the default.
        RefusedCase{"Empty", "DtMin", "",
                    "Settings file: [Verification] DtMin=(empty) is not a number from 0.01 to "
                    "100; 3 is used"},
        RefusedCase{"CorrelationAboveOne", "RTfTr3", "1.2",
                    "Settings file: [Verification] RTfTr3=1.2 is not a number from 0 to 1; 0 is "
                    "used"},
        RefusedCase{"RuleUnknown", "Rule", "majority",
                    "Settings file: [Verification] Rule=majority is not bounds or guarded or "
                    "simple or best; bounds is used"},
        RefusedCase{"PlannedPulses", "PlannedPulses", "100000",
                    "Settings file: [Verification] PlannedPulses=100000 is neither a whole "
                    "number from 0 to 99999 nor auto; 0 is used"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(VerificationTexts, WritingKeepsOtherSectionsAndNumbersAsTheSectionKeepsThem) {
    MemoryFiles files;
    files.files["bench.ini"] = "[Mbus]\nPort=COM4\n[Verification]\nTf1=40\n";
    IniFile ini("bench.ini", files);
    VerificationTexts texts = verificationTexts({});
    for (auto& [key, text] : texts) {
        if (key == "Tf1") text = "43.50";
        if (key == "PlannedPulses") text = "auto";
    }
    writeVerificationTexts(ini, texts);
    const std::string written = files.files["bench.ini"];
    EXPECT_EQ(written.rfind("[Mbus]\nPort=COM4\n[Verification]\nTf1=43.5\n", 0), 0u) << written;
    EXPECT_NE(written.find("PlannedPulses=auto\n"), std::string::npos) << written;
    EXPECT_NE(written.find("FrequencyTolerance=0.1\n"), std::string::npos) << written;
    EXPECT_NE(written.find("StampTolerance=2\n"), std::string::npos) << written;
    std::vector<std::string> problems;
    const VerificationSettings back =
        LoadVerificationSettings(IniFile("bench.ini", files), problems);
    EXPECT_TRUE(problems.empty());
    EXPECT_EQ(back.check(1).flowC, 43.5);
    EXPECT_FALSE(back.plannedPulses.has_value());
}

TEST(VerificationPlan, FiguresFollowTheSettingsAndSayWhyThereAreNone) {
    PlanContext context;
    context.meters = 3;
    context.frequencyHz = 50;
    VerificationSettings s;
    const std::string plan = planText(s, 2, 0.001, context);
    EXPECT_EQ(plan.rfind("N ", 0), 0u) << plan;
    s.litresPerPulse = 10;
    EXPECT_NE(planText(s, 2, 0.001, context), plan) << "the pulses change the plan";
    context.frequencyHz.reset();
    EXPECT_EQ(planText(s, 2, 0.001, context), "no plan: the generator's frequency is not known");
    // 3 meters × (650 ms + 20 ms).
    context.timeoutMs = 650;
    EXPECT_NEAR(planSweepSeconds(context), 2.01, 1e-9);
}

}  // namespace
}  // namespace heatbench
