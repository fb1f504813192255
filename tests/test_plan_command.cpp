// `heatbench-cli plan`: the plan of a check without hardware, as text and as JSON.

#include "cli/plan_command.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/temp_folder.h"

namespace heatbench {
namespace {

struct Output {
    int status;
    std::string out, err;
};

Output plan(const std::vector<std::string>& args) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    const int status = runPlanCommand(args, out, err);
    const auto text = [](std::FILE* f) {
        std::string s;
        std::rewind(f);
        for (int c; (c = std::fgetc(f)) != EOF;)
            s += static_cast<char>(c);
        std::fclose(f);
        return s;
    };
    return {status, text(out), text(err)};
}

TEST(PlanCommand, PrintsThePulsesTheCheckNeedsAndHowLongItTakes) {
    const Output o = plan({"--check", "2", "--meters", "8", "--meter-speed", "2400", "--timeout",
                           "650", "--frequency", "50", "--step", "0.001", "--json"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(
        o.out.rfind("{\"check\":2,\"tf\":55,\"tr\":40,\"limitPercent\":0.7,\"rule\":\"bounds\"", 0),
        0u)
        << o.out;
    EXPECT_NE(o.out.find("\"sweepSeconds\":5.36,"), std::string::npos)
        << o.out;  // 8 x (650 + 20) ms
    EXPECT_NE(o.out.find("\"countUncertainty\":0.6,"), std::string::npos) << o.out;
    const auto at = o.out.find("\"pulses\":");
    ASSERT_NE(at, std::string::npos);
    const int pulses = std::stoi(o.out.substr(at + 9));
    EXPECT_GT(pulses, 1000);
    EXPECT_LT(pulses, 2000);
    const Output text = plan({"--step", "0.001"});
    ASSERT_EQ(text.status, 0);
    EXPECT_NE(text.out.find("pulses between readings 2 and 3: " + std::to_string(pulses)),
              std::string::npos)
        << text.out;
}

TEST(PlanCommand, ACoarserRegisterNeedsMorePulses) {
    const auto pulsesOf = [](const char* step) {
        const Output o = plan({"--step", step, "--json"});
        return std::stoi(o.out.substr(o.out.find("\"pulses\":") + 9));
    };
    EXPECT_LT(pulsesOf("0.001"), pulsesOf("0.01"));
    EXPECT_LT(pulsesOf("0.01"), pulsesOf("1"));
}

TEST(PlanCommand, TheSettingsFileGivesTheTestPoint) {
    test::TempFolder folder("heatbench-plan");
    const std::string ini = (folder.path() / "bench.ini").string();
    std::FILE* f = std::fopen(ini.c_str(), "w");
    std::fputs("[Verification]\nTf2=70\nTr2=50\n", f);
    std::fclose(f);
    const Output o = plan({"--settings", ini, "--json"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out.rfind("{\"check\":2,\"tf\":70,\"tr\":50,\"limitPercent\":0.65,", 0), 0u)
        << o.out;
}

// At 0.1 l per pulse and 3.5 K a whole kWh takes some 2460 pulses: the readings wait for
// that, longer than the planned pulses, and the time says so (a run of eight meters took
// 108 s where the plan said 59).
TEST(PlanCommand, TheTimeHoldsTheWaitsForAWholeKWh) {
    test::TempFolder folder("heatbench-plan");
    const std::string ini = (folder.path() / "bench.ini").string();
    std::FILE* f = std::fopen(ini.c_str(), "w");
    std::fputs("[Verification]\nLitresPerPulse=0.1\n", f);
    std::fclose(f);
    const Output o = plan({"--settings", ini, "--check", "1", "--json"});
    ASSERT_EQ(o.status, 0) << o.err;
    const double seconds = std::stod(o.out.substr(o.out.find("\"seconds\":") + 10));
    EXPECT_GT(seconds, 108) << o.out;
    EXPECT_LT(seconds, 130) << o.out;
}

double memberOf(const std::string& json, const std::string& key) {
    const auto at = json.find("\"" + key + "\":");
    return at == std::string::npos ? -1 : std::stod(json.substr(at + key.size() + 3));
}

// U = 5 mK a sensor at check 1: the bounds take each temperature anywhere within ±U and leave
// no plan; guarded acceptance plans by U(e), and a common part of the sensors' errors helps.
TEST(PlanCommand, TheBudgetPlansWhereTheBoundsCannot) {
    test::TempFolder folder("heatbench-plan");
    const std::string ini = (folder.path() / "bench.ini").string();
    const auto write = [&](const char* section) {
        std::FILE* f = std::fopen(ini.c_str(), "w");
        std::fputs(section, f);
        std::fclose(f);
    };
    write("[Verification]\nUTf1=0.005\nUTr1=0.005\n");
    const Output bounds = plan({"--settings", ini, "--check", "1"});
    EXPECT_EQ(bounds.status, 1);
    EXPECT_NE(bounds.err.find("the temperatures' uncertainty alone is too large: within their "
                              "uncertainties the error's bounds are ±0.28"),
              std::string::npos)
        << bounds.err;

    write("[Verification]\nUTf1=0.005\nUTr1=0.005\nRule=guarded\n");
    const Output guarded = plan({"--settings", ini, "--check", "1", "--json"});
    ASSERT_EQ(guarded.status, 0) << guarded.err;
    const double limit = memberOf(guarded.out, "limitPercent");
    EXPECT_LE(memberOf(guarded.out, "expandedPercent"), limit / 5) << guarded.out;
    EXPECT_NEAR(memberOf(guarded.out, "temperaturesPercent"), 0.202, 0.001) << guarded.out;
    const Output text = plan({"--settings", ini, "--check", "1"});
    EXPECT_NE(text.out.find("rule guarded acceptance, w = U(e)\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("at k = 2, of which the temperatures 0.202 %"), std::string::npos)
        << text.out;

    write("[Verification]\nUTf1=0.005\nUTr1=0.005\nRTfTr1=0.9\nRule=guarded\n");
    const Output correlated = plan({"--settings", ini, "--check", "1", "--json"});
    ASSERT_EQ(correlated.status, 0) << correlated.err;
    EXPECT_LT(memberOf(correlated.out, "pulses"), memberOf(guarded.out, "pulses"));
    EXPECT_NEAR(memberOf(correlated.out, "temperaturesPercent"), 0.202 * std::sqrt(0.1), 0.001);
}

struct BadPlan {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* error;
};

class PlanRefused : public testing::TestWithParam<BadPlan> {};

TEST_P(PlanRefused, SaysWhy) {
    const Output o = plan(GetParam().args);
    EXPECT_EQ(o.status, GetParam().status);
    EXPECT_NE(o.err.find(GetParam().error), std::string::npos) << o.err;
    EXPECT_TRUE(o.out.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Plan, PlanRefused,
    testing::Values(BadPlan{"CheckFour", {"--check", "4"}, 2, "--check takes 1, 2 or 3, not '4'"},
                    BadPlan{
                        "StepWithComma", {"--step", "0,001"}, 2, "--step takes a register step"},
                    BadPlan{"Unknown", {"--fast"}, 2, "option --fast needs a value"},
                    BadPlan{"NoSettingsFile",
                            {"--settings", "/nonexistent/bench.ini"},
                            2,
                            "settings file /nonexistent/bench.ini does not exist"},
                    // Exact temperatures: the register's step is what no plan overcomes.
                    BadPlan{"CoarseRegister",
                            {"--meters", "16", "--step", "5"},
                            1,
                            "knows the error to 0.140 %, a fifth of the limit 0.700 %: the "
                            "register's step of 5 kWh (322 pulses for a meter 10 % slow) needs "}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace heatbench
