// The settings file's [Verification] section: numbers with "." whatever the locale, the
// defaults for what is missing, and a word for what is not taken.

#include "verification/verification_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/memory_files.h"
#include "tests/case_names.h"

namespace heatbench {
namespace {

using heatbench::PrintTo;

struct SectionCase {
    const char* name;
    const char* section;
    double age, tolerance, stamp;  // s, fraction, s
    std::size_t problems;
};

class VerificationSection : public testing::TestWithParam<SectionCase> {};

TEST_P(VerificationSection, Loads) {
    const SectionCase& c = GetParam();
    MemoryFiles disk;
    disk.files["/bench/heatbench.ini"] = std::string("[Mbus]\nPort=COM1\n") + c.section;
    const IniFile ini("/bench/heatbench.ini", disk);
    std::vector<std::string> problems;
    const VerificationSettings s = LoadVerificationSettings(ini, problems);
    EXPECT_DOUBLE_EQ(s.timing.meterDataAgeS, c.age);
    EXPECT_DOUBLE_EQ(s.timing.frequencyTolerance, c.tolerance);
    EXPECT_DOUBLE_EQ(s.timing.stampToleranceS, c.stamp);
    EXPECT_EQ(problems.size(), c.problems);
    for (const std::string& p : problems)
        EXPECT_EQ(p.rfind("Settings file: [Verification] ", 0), 0u) << p;
}

INSTANTIATE_TEST_SUITE_P(
    Settings, VerificationSection,
    testing::Values(
        SectionCase{"Missing", "", 0, 0.001, 0.002, 0},
        SectionCase{"All",
                    "[Verification]\nMeterDataAge=2.5\nFrequencyTolerance=0.05\nStampTolerance=5\n",
                    2.5, 0.0005, 0.005, 0},
        SectionCase{"QuotedAndBlanks", "[Verification]\nMeterDataAge = \"1\"\n", 1, 0.001, 0.002,
                    0},
        SectionCase{"CommaIsNoDecimalSeparator", "[Verification]\nMeterDataAge=2,5\n", 0, 0.001,
                    0.002, 1},
        SectionCase{"OutOfRange", "[Verification]\nFrequencyTolerance=50\nStampTolerance=-1\n", 0,
                    0.001, 0.002, 2},
        SectionCase{"Empty", "[Verification]\nMeterDataAge=\n", 0, 0.001, 0.002, 0}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(VerificationSection, NumbersReadBackAsWritten) {
    for (const double v : {0.0, 0.001, 2.5, 1e-7, 123456.75}) {
        const std::optional<double> back = readSettingNumber(settingNumberText(v));
        ASSERT_TRUE(back) << v;
        EXPECT_EQ(*back, v);
    }
    EXPECT_FALSE(readSettingNumber("1e999"));
    EXPECT_FALSE(readSettingNumber("nan"));
    EXPECT_FALSE(readSettingNumber(" 1"));
}

TEST(VerificationSection, TheTestPointAndTheRule) {
    MemoryFiles disk;
    disk.files["/bench/heatbench.ini"] =
        "[Verification]\nTf1=45\nTr1=41.5\nUTf1=0.02\nUTr1=0.03\nTf3=120\nLitresPerPulse=0."
        "5\nDtMin=2\n"
        "Installation=flow\nPressureBar=10\nScope=with-sensors\nRule=best\nPlannedPulses=1200\n";
    std::vector<std::string> problems;
    const VerificationSettings s =
        LoadVerificationSettings(IniFile("/bench/heatbench.ini", disk), problems);
    EXPECT_TRUE(problems.empty());
    EXPECT_EQ(s.checks[0].flowC, 45);
    EXPECT_EQ(s.checks[0].returnC, 41.5);
    EXPECT_EQ(s.checks[0].flowUncertaintyK, 0.02);
    EXPECT_EQ(s.checks[0].returnUncertaintyK, 0.03);
    EXPECT_EQ(s.checks[1].flowC, 55) << "check 2 keeps its default";
    EXPECT_EQ(s.checks[2].flowC, 120);
    EXPECT_EQ(s.checks[2].returnC, 40);
    EXPECT_EQ(s.litresPerPulse, 0.5);
    EXPECT_EQ(s.deltaThetaMinK, 2);
    EXPECT_EQ(s.installation, metrology::FlowSensorPipe::Flow);
    EXPECT_EQ(s.pressureBar, 10);
    EXPECT_EQ(s.scope, metrology::LimitScope::WithSensors);
    EXPECT_EQ(s.rule, metrology::VerdictRule::Best);
    EXPECT_EQ(s.plannedPulses, 1200);
}

TEST(VerificationSection, TheUncertaintiesTheBandsAndTheRules) {
    MemoryFiles disk;
    disk.files["/bench/heatbench.ini"] =
        "[Verification]\nUTf2=0.01\nUTr2=0.01\nRTfTr2=0.9\nUDt3=0.02\nUFrequency=0.01\n"
        "ULitresPerPulse=0.05\nDtMax=150\nDtBand1Factor=1.5\nDtBand2Low=12\nDtBand2High=18\n"
        "DtBand3Width=10\nRule=guarded\n";
    std::vector<std::string> problems;
    const VerificationSettings s =
        LoadVerificationSettings(IniFile("/bench/heatbench.ini", disk), problems);
    EXPECT_TRUE(problems.empty()) << problems.front();
    EXPECT_EQ(s.checks[1].correlation, 0.9);
    EXPECT_EQ(s.checks[1].differenceUncertaintyK, 0) << "not given";
    EXPECT_EQ(s.checks[2].differenceUncertaintyK, 0.02);
    EXPECT_EQ(s.checks[0].correlation, 0);
    EXPECT_EQ(s.frequencyUncertaintyPercent, 0.01);
    EXPECT_EQ(s.litresPerPulseUncertaintyPercent, 0.05);
    EXPECT_EQ(s.deltaThetaMaxK, 150);
    EXPECT_EQ(s.rule, metrology::VerdictRule::Guarded);
    EXPECT_EQ(s.band(1).lowK, 3);
    EXPECT_EQ(s.band(1).highK, 4.5);
    EXPECT_EQ(s.band(2).lowK, 12);
    EXPECT_EQ(s.band(2).highK, 18);
    EXPECT_EQ(s.band(3).lowK, 140);
    EXPECT_EQ(s.band(3).highK, 150);

    disk.files["/bench/heatbench.ini"] = "[Verification]\nRule=simple\n";
    EXPECT_EQ(LoadVerificationSettings(IniFile("/bench/heatbench.ini", disk), problems).rule,
              metrology::VerdictRule::Simple);
}

// The defaults: EN 1434-5's bands for Δθmin 3 K and Δθmax 100 K, which hold the three
// default test points.
TEST(VerificationSection, TheDefaultBandsHoldTheDefaultTestPoints) {
    const VerificationSettings s;
    for (int k = 1; k <= 3; ++k)
        EXPECT_TRUE(metrology::withinBand(s.band(k), s.check(k).flowC - s.check(k).returnC)) << k;
    EXPECT_DOUBLE_EQ(s.band(1).highK, 3.6);
    EXPECT_EQ(s.band(3).lowK, 95);
}

TEST(VerificationSection, ChoicesNotTakenAreSaidAndTheDefaultsKept) {
    MemoryFiles disk;
    disk.files["/bench/heatbench.ini"] =
        "[Verification]\nInstallation=tank\nScope=all\nRule=vote\nPlannedPulses=100000\nTf2=hot\n"
        "RTfTr1=1.5\n";
    std::vector<std::string> problems;
    const VerificationSettings s =
        LoadVerificationSettings(IniFile("/bench/heatbench.ini", disk), problems);
    ASSERT_EQ(problems.size(), 6u);
    EXPECT_EQ(problems[0],
              "Settings file: [Verification] RTfTr1=1.5 is not a number from 0 to 1; 0 is used");
    EXPECT_EQ(
        problems[2],
        "Settings file: [Verification] Installation=tank is not flow or return; return is used");
    EXPECT_EQ(problems[4],
              "Settings file: [Verification] Rule=vote is not bounds or guarded or simple or best; "
              "bounds is used");
    EXPECT_EQ(
        problems[5],
        "Settings file: [Verification] PlannedPulses=100000 is neither a whole number from 0 to "
        "99999 nor auto; 0 is used");
    EXPECT_EQ(s.installation, metrology::FlowSensorPipe::Return);
    EXPECT_EQ(s.rule, metrology::VerdictRule::Bounds);
    EXPECT_EQ(s.plannedPulses, 0);
    disk.files["/bench/heatbench.ini"] = "[Verification]\nPlannedPulses=auto\n";
    EXPECT_FALSE(
        LoadVerificationSettings(IniFile("/bench/heatbench.ini", disk), problems).plannedPulses);
}

}  // namespace
}  // namespace heatbench
