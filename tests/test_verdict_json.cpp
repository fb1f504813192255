// `--verdict-out`'s document: the members it always had, in their order, and those it gained:
// the rule's name, the test point's uncertainties and band, each meter's budget and the
// probability that its error is within the limit.

#include "cli/verdict_json.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <string>
#include <vector>

#include "metrology/heat_coefficient.h"

namespace heatbench {
namespace {

using Json = nlohmann::ordered_json;

// A meter of check 2 with figures: 1500 pulses, its budget from the test point's.
MeterVerdict judgedMeter(const VerificationSettings& s) {
    // Most figures are typed in, so the tests check how they are written out rather than how they
    // are worked out. They still fit together: the energies 1027.413 - 1001.5 give the best
    // difference of 25.913.
    MeterVerdict m;
    m.row = 1;
    m.serial = "12345601";
    m.readings = {{2, 9, 1001.5, 0.001, 120.4, 120.1, 120.7, 120, 121, 110.2},
                  {3, 57, 1027.413, 0.001, 1620.4, 1620.1, 1620.7, 1620, 1621, 1610.3}};
    metrology::ReadingBounds b;
    // The pulse bounds below follow from these by crossing them: 1620 - 121 = 1499 at least, 1621
    // - 120 = 1501 at most, and 1620.5 - 120.5 = 1500 as the best value.
    b.wholePulse2 = {120, 120.5, 121};
    b.wholePulse3 = {1620, 1620.5, 1621};
    b.energyKWh = {25.912, 25.913, 25.914};
    b.pulses = {1499, 1500, 1501};
    // Heat per cubic metre divided by 1000 is heat per litre, so this takes one litre per pulse.
    // The temperatures are fixed too: a test that changes check 2's temperatures or the litres per
    // pulse will not see these reference energies follow.
    const double pulse =
        metrology::heatPerCubicMetre(55, 40, metrology::FlowSensorPipe::Return) / 1000;
    b.error.referenceEnergyKWh = {1499 * pulse, 1500 * pulse, 1501 * pulse};
    b.error.errorPercent = {-0.07, 0.0, 0.07};
    b.error.limitPercent = 0.7;
    m.bounds = b;
    // The budget is calculated from the settings passed in. That is how the uncertainties a test
    // sets reach the document.
    m.uncertainty =
        metrology::errorUncertainty(metrology::errorModelOf(testPointOf(s, 2), b, 50, 2));
    m.probabilityWithinLimit = 0.999;
    m.verdict = "pass";
    m.reason = "within-limit";
    return m;
}

// A check with one judged meter and one without readings, so that both shapes of a meter's entry
// are written. The band comes from the settings, while insideBand keeps its default.
CheckVerdict checkOf(const VerificationSettings& s) {
    CheckVerdict v;
    v.check = 2;
    v.settings = s;
    // check() and band() count from 1, whereas the checks array counts from 0: check 2 is
    // checks[1] in the tests below.
    v.point = s.check(2);
    v.deltaThetaK = 15;
    v.heatCoefficient = 1.15168;
    v.limitPercent = 0.7;
    v.plannedPulses = 1500;
    v.band = s.band(2);
    v.meters.push_back(judgedMeter(s));
    // Bounds, uncertainty and probability stay unset here, and the document must show the last two
    // as null.
    MeterVerdict none;
    none.row = 2;
    none.serial = "12345602";
    none.reason = "no-readings";
    none.text = "the meter has no second and third reading";
    v.meters.push_back(none);
    return v;
}

// Returns the names in document order. This relies on ordered_json, which keeps members as they
// were read; the plain json type sorts them by name and would hide a change of order.
std::vector<std::string> keysOf(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items())
        keys.push_back(key);
    return keys;
}

// What the document held before the budget, in that order: a reader that takes the members
// as they come finds them as before, the new ones after them.
TEST(VerdictJson, KeepsEveryMemberItHadInItsOrder) {
    const Json doc = Json::parse(verdictJson(checkOf({})));
    // The top level is compared in full, so even a member added at its end fails. The test point
    // and the meters are compared by their leading members, which leaves room for new ones behind.
    const std::vector<std::string> top = keysOf(doc);
    EXPECT_EQ(top,
              (std::vector<std::string>{"check", "rule", "decisionRule", "testPoint", "meters"}));
    const std::vector<std::string> before{"tf",
                                          "tr",
                                          "dt",
                                          "uTf",
                                          "uTr",
                                          "k",
                                          "litresPerPulse",
                                          "dtMin",
                                          "installation",
                                          "pressureBar",
                                          "scope",
                                          "limitPercent",
                                          "plannedPulses",
                                          "refused"};
    const std::vector<std::string> point = keysOf(doc["testPoint"]);
    // Stops the test if the list is too short, since taking 14 members from fewer would run past
    // its end.
    ASSERT_GE(point.size(), before.size());
    EXPECT_EQ(std::vector<std::string>(point.begin(), point.begin() + 14), before);
    const std::vector<std::string> meterBefore{
        "row",           "serial",  "readings",        "energyDifference",
        "energy",        "pulses",  "referenceEnergy", "errorPercent",
        "limitPercent",  "verdict", "reason",          "text",
        "pulsesToDecide"};
    // Runs over both meters: the one without readings must have the same leading members in the
    // same order, not a shorter entry.
    for (const Json& meter : doc["meters"]) {
        const std::vector<std::string> keys = keysOf(meter);
        ASSERT_GE(keys.size(), meterBefore.size());
        EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 13), meterBefore);
    }
    // The short name and the title happen to be the same word for this rule. The next test uses
    // the simple rule, where they differ.
    EXPECT_EQ(doc["rule"], "bounds");
    EXPECT_EQ(doc["decisionRule"], "bounds");
}

// Gives every source but Δθ's own uncertainty a value above 0, so the expected budget has nine
// lines and none for Δθ.
TEST(VerdictJson, EachMeterCarriesItsBudget) {
    VerificationSettings s;
    s.checks[1].flowUncertaintyK = s.checks[1].returnUncertaintyK = 0.01;
    // Correlated temperatures make three budget lines out of two: an own part each for θf and θr,
    // and one part common to both.
    s.checks[1].correlation = 0.5;
    s.frequencyUncertaintyPercent = 0.02;
    s.litresPerPulseUncertaintyPercent = 0.1;
    s.rule = metrology::VerdictRule::Simple;
    const Json doc = Json::parse(verdictJson(checkOf(s)));
    EXPECT_EQ(doc["rule"], "simple");
    EXPECT_EQ(doc["decisionRule"], "simple acceptance");
    const Json& point = doc["testPoint"];
    EXPECT_EQ(point["rTfTr"], 0.5);
    EXPECT_EQ(point["uDt"], 0);
    EXPECT_EQ(point["uFrequencyPercent"], 0.02);
    EXPECT_EQ(point["uLitresPerPulsePercent"], 0.1);
    EXPECT_EQ(point["dtMax"], 100);
    // Compares parsed values, so blanks and the way a number is written do not matter, but with
    // ordered_json the order of low, high and inside does.
    EXPECT_EQ(point["band"], Json::parse(R"({"low":10,"high":20,"inside":true})"));

    const Json& meter = doc["meters"][0];
    const Json& u = meter["uncertainty"];
    ASSERT_TRUE(u.is_object()) << meter.dump();
    EXPECT_EQ(u["coverage"], 2);
    EXPECT_DOUBLE_EQ(u["expanded"].get<double>(), 2 * u["standard"].get<double>());
    double variance = 0;
    std::vector<std::string> sources;
    // Adds the lines as the uncertainty's root sum of squares: each contributes its standard
    // uncertainty times its sensitivity, so 0.03 and 0.04 would make 0.05. A source missing from
    // the document would leave the sum too small.
    for (const Json& line : u["budget"]) {
        EXPECT_EQ(keysOf(line), (std::vector<std::string>{"source", "distribution", "standard",
                                                          "unit", "sensitivity"}));
        sources.push_back(line["source"]);
        variance += std::pow(line["standard"].get<double>() * line["sensitivity"].get<double>(), 2);
    }
    // So tight a tolerance allows for rounding in the sum and no more, which means the document
    // must write its numbers with all their digits.
    EXPECT_NEAR(std::sqrt(variance), u["standard"].get<double>(), 1e-15);
    EXPECT_EQ(sources, (std::vector<std::string>{
                           "count at reading 2", "count at reading 3", "register at reading 2",
                           "register at reading 3", "θf, own part", "θr, own part",
                           "θf and θr, common part", "generator's frequency", "litres per pulse"}));
    // The positions used here rest on the order of sources checked just above.
    EXPECT_EQ(u["budget"][0]["distribution"], "uniform over whole pulses");
    EXPECT_EQ(u["budget"][2]["distribution"], "rectangular");
    EXPECT_EQ(u["budget"][4]["unit"], "K");
    EXPECT_EQ(meter["probabilityWithinLimit"], 0.999);

    // A meter without figures keeps both members with null, so a reader can tell "no value" from a
    // document that lacks the member.
    const Json& none = doc["meters"][1];
    EXPECT_TRUE(none["uncertainty"].is_null());
    EXPECT_TRUE(none["probabilityWithinLimit"].is_null());
}

}  // namespace
}  // namespace heatbench
