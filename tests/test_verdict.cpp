#include "metrology/verdict.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "tests/case_names.h"
#include "tests/error_text.h"

namespace heatbench {
namespace {

using metrology::decide;
using metrology::Interval;
using metrology::Verdict;
using metrology::VerdictReason;
using metrology::VerdictRule;
using test::errorText;

struct VerdictCase {
    const char* name;
    VerdictRule rule;
    Interval errorPercent;   // emin, e, emax
    double expandedPercent;  // U(e)
    double limitPercent;
    Verdict verdict;
    VerdictReason reason;
};

class VerdictTable : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(VerdictTable, Decides) {
    const VerdictCase& c = GetParam();
    const metrology::Decision d = decide(c.rule, c.errorPercent, c.expandedPercent, c.limitPercent);
    EXPECT_EQ(metrology::verdictName(d.verdict), metrology::verdictName(c.verdict));
    EXPECT_EQ(metrology::reasonName(d.reason), metrology::reasonName(c.reason));
}

constexpr VerdictRule kBounds = VerdictRule::Bounds;
constexpr VerdictRule kGuarded = VerdictRule::Guarded;
constexpr VerdictRule kSimple = VerdictRule::Simple;
constexpr Verdict kPass = Verdict::Pass;
constexpr Verdict kFail = Verdict::Fail;
constexpr Verdict kInconclusive = Verdict::Inconclusive;
constexpr VerdictReason kWithin = VerdictReason::WithinLimit;
constexpr VerdictReason kBeyond = VerdictReason::BeyondLimit;
constexpr VerdictReason kStraddles = VerdictReason::StraddlesLimit;
constexpr VerdictReason kTooUncertain = VerdictReason::UncertaintyTooLarge;
constexpr VerdictReason kGuardBand = VerdictReason::GuardBand;

// Limits of 2 % and 0.1 %; where a case sits on an edge, its numbers land on it exactly in
// binary arithmetic too.
INSTANTIATE_TEST_SUITE_P(
    Bounds, VerdictTable,
    ::testing::Values(
        VerdictCase{"WhollyInside", kBounds, {-0.5, 0.25, 1}, 0, 2, kPass, kWithin},
        VerdictCase{"UpperBoundOnTheLimit", kBounds, {1, 1.5, 2}, 0, 2, kPass, kWithin},
        VerdictCase{"LowerBoundOnTheLimit", kBounds, {-2, -1.5, -1}, 0, 2, kPass, kWithin},
        VerdictCase{"BothBoundsOnTheLimits", kBounds, {-2, 0, 2}, 0, 2, kPass, kWithin},
        VerdictCase{"APointOnTheLimit", kBounds, {2, 2, 2}, 0, 2, kPass, kWithin},
        VerdictCase{"WhollyAbove", kBounds, {2.5, 3, 4}, 0, 2, kFail, kBeyond},
        VerdictCase{"WhollyBelow", kBounds, {-4, -3, -2.5}, 0, 2, kFail, kBeyond},
        VerdictCase{"JustAbove", kBounds, {2.0000001, 2.5, 3}, 0, 2, kFail, kBeyond},
        // A bound exactly on the limit is inside it: the interval holds one passing value.
        VerdictCase{"TouchingFromAbove", kBounds, {2, 2.5, 3}, 0, 2, kInconclusive, kStraddles},
        VerdictCase{"TouchingFromBelow", kBounds, {-3, -2.5, -2}, 0, 2, kInconclusive, kStraddles},
        VerdictCase{"AcrossTheUpperLimit", kBounds, {1, 1.5, 2.5}, 0, 2, kInconclusive, kStraddles},
        VerdictCase{
            "AcrossTheLowerLimit", kBounds, {-2.5, -1.5, -1}, 0, 2, kInconclusive, kStraddles},
        VerdictCase{"AcrossBothLimits", kBounds, {-3, 0, 3}, 0, 2, kInconclusive, kStraddles},
        // The best value plays no part under "bounds", and neither does U(e).
        VerdictCase{
            "BestOutsideButBoundsStraddle", kBounds, {1, 2.5, 3}, 0, 2, kInconclusive, kStraddles},
        VerdictCase{"ALargeUncertaintyIsNotRead", kBounds, {-0.5, 0, 0.5}, 5, 2, kPass, kWithin}),
    [](const auto& row) { return std::string(row.param.name); });

// Guard band w = U: pass at |e| + U <= L, fail at |e| - U > L. The interval plays no part.
INSTANTIATE_TEST_SUITE_P(
    Guarded, VerdictTable,
    ::testing::Values(
        VerdictCase{"WellInside", kGuarded, {-3, 0.5, 3}, 0.5, 2, kPass, kWithin},
        VerdictCase{"UpperGuardOnTheLimit", kGuarded, {1, 1.5, 2}, 0.5, 2, kPass, kWithin},
        VerdictCase{"LowerGuardOnTheLimit", kGuarded, {-2, -1.5, -1}, 0.5, 2, kPass, kWithin},
        VerdictCase{"JustInsideTheGuardBand",
                    kGuarded,
                    {1, 1.5000001, 2},
                    0.5,
                    2,
                    kInconclusive,
                    kGuardBand},
        VerdictCase{"OnTheLimit", kGuarded, {1.5, 2, 2.5}, 0.5, 2, kInconclusive, kGuardBand},
        VerdictCase{
            "GuardTouchingFromAbove", kGuarded, {2, 2.5, 3}, 0.5, 2, kInconclusive, kGuardBand},
        VerdictCase{"JustBeyond", kGuarded, {2, 2.5000001, 3}, 0.5, 2, kFail, kBeyond},
        VerdictCase{"WellBelow", kGuarded, {-4, -3.5, -3}, 0.5, 2, kFail, kBeyond},
        // A meter 0.05 % beyond a limit of 0.7 % with U = 0.1 %: simple acceptance would take
        // its best value of 0.68 % for a pass.
        VerdictCase{"NearTheLimitIsUndecided",
                    kGuarded,
                    {0.6, 0.6875, 0.8},
                    0.125,
                    0.7,
                    kInconclusive,
                    kGuardBand},
        VerdictCase{"NoUncertaintyAtAll", kGuarded, {2, 2, 2}, 0, 2, kPass, kWithin}),
    [](const auto& row) { return std::string(row.param.name); });

// The best value decides while U <= L / 5; the interval plays no part.
INSTANTIATE_TEST_SUITE_P(
    Simple, VerdictTable,
    ::testing::Values(
        VerdictCase{"InsideAndCertain", kSimple, {0.5, 0.75, 1}, 0.25, 2, kPass, kWithin},
        VerdictCase{"OnTheUpperLimit", kSimple, {1.75, 2, 2.25}, 0.25, 2, kPass, kWithin},
        VerdictCase{"OnTheLowerLimit", kSimple, {-2.25, -2, -1.75}, 0.25, 2, kPass, kWithin},
        VerdictCase{"JustAbove", kSimple, {1.75, 2.0000001, 2.25}, 0.25, 2, kFail, kBeyond},
        VerdictCase{"WellBelow", kSimple, {-3.25, -3, -2.75}, 0.25, 2, kFail, kBeyond},
        // L/5 = 0.4 for L = 2: a U of 0.4 is allowed, a hair more is not.
        VerdictCase{"UncertaintyOfAFifth", kSimple, {-3, 0.25, 3}, 0.4, 2, kPass, kWithin},
        VerdictCase{"UncertaintyJustOverAFifth",
                    kSimple,
                    {-0.25, 0.25, 0.55},
                    0.4000001,
                    2,
                    kInconclusive,
                    kTooUncertain},
        VerdictCase{
            "TooUncertainThoughInside", kSimple, {-1, 0, 1}, 1, 2, kInconclusive, kTooUncertain},
        VerdictCase{
            "TooUncertainThoughOutside", kSimple, {3, 4, 5}, 1, 2, kInconclusive, kTooUncertain},
        // The risk simple acceptance takes: a meter just beyond the limit passes on its best
        // value, where guarded acceptance stays undecided.
        VerdictCase{"NearTheLimitPassesOnItsBestValue",
                    kSimple,
                    {0.6, 0.6875, 0.8},
                    0.125,
                    0.7,
                    kPass,
                    kWithin},
        VerdictCase{"SmallLimit", kSimple, {-0.015625, 0, 0.015625}, 0.015625, 0.1, kPass, kWithin},
        VerdictCase{"SmallLimitTooUncertain",
                    kSimple,
                    {-0.03125, 0, 0.03125},
                    0.03125,
                    0.1,
                    kInconclusive,
                    kTooUncertain},
        VerdictCase{"NoUncertaintyAtAll", kSimple, {-2.5, -2.5, -2.5}, 0, 2, kFail, kBeyond}),
    [](const auto& row) { return std::string(row.param.name); });

struct RefusalCase {
    const char* name;
    Interval errorPercent;
    double limitPercent;
    std::string error;
};

class VerdictRefusal : public ::testing::TestWithParam<RefusalCase> {};

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

TEST_P(VerdictRefusal, SaysWhy) {
    const RefusalCase& c = GetParam();
    for (VerdictRule rule : {kBounds, kGuarded, kSimple})
        EXPECT_EQ(errorText([&] { decide(rule, c.errorPercent, 0.1, c.limitPercent); }), c.error)
            << metrology::verdictRuleName(rule);
}

TEST(Verdict, AnUncertaintyThatIsNoneIsRefusedWhereItDecides) {
    for (VerdictRule rule : {kGuarded, kSimple}) {
        EXPECT_EQ(errorText([&] {
                      decide(rule, {0, 0, 0}, -0.5, 2);
                  }),
                  "The error's uncertainty must be 0 % or more, not -0.5 %");
        EXPECT_EQ(errorText([&] {
                      decide(rule, {0, 0, 0}, kNaN, 2);
                  }),
                  "The error's uncertainty is not a number");
    }
    EXPECT_EQ(errorText([&] { decide(kBounds, {0, 0, 0}, kNaN, 2); }), test::kNoError);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VerdictRefusal,
    ::testing::Values(
        RefusalCase{"NoLimit", {0, 0, 0}, 0, "The error limit must be above 0 %, not 0 %"},
        RefusalCase{"NegativeLimit", {0, 0, 0}, -2, "The error limit must be above 0 %, not -2 %"},
        RefusalCase{"LimitNotANumber", {0, 0, 0}, kNaN, "The error limit is not a number"},
        RefusalCase{"BoundsReversed",
                    {1, 0.5, -1},
                    2,
                    "The meter's error has its best value 0.5 outside its bounds 1 to -1"},
        RefusalCase{"BestAboveTheBounds",
                    {-1, 1.5, 1},
                    2,
                    "The meter's error has its best value 1.5 outside its bounds -1 to 1"},
        RefusalCase{"BestBelowTheBounds",
                    {-1, -1.25, 1},
                    2,
                    "The meter's error has its best value -1.25 outside its bounds -1 to 1"},
        RefusalCase{"BoundNotANumber", {kNaN, 0, 1}, 2, "The meter's error is not a number"},
        RefusalCase{"InfiniteBound", {-1, 0, kInfinity}, 2, "The meter's error is not a number"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Verdict, NamesAreFixed) {
    EXPECT_EQ(metrology::verdictName(Verdict::Pass), "pass");
    EXPECT_EQ(metrology::verdictName(Verdict::Fail), "fail");
    EXPECT_EQ(metrology::verdictName(Verdict::Inconclusive), "inconclusive");
    EXPECT_EQ(metrology::reasonName(kWithin), "within-limit");
    EXPECT_EQ(metrology::reasonName(kBeyond), "beyond-limit");
    EXPECT_EQ(metrology::reasonName(kStraddles), "straddles-limit");
    EXPECT_EQ(metrology::reasonName(kTooUncertain), "uncertainty-too-large");
    EXPECT_EQ(metrology::reasonName(kGuardBand), "guard-band");
    EXPECT_EQ(metrology::verdictRuleName(kBounds), "bounds");
    EXPECT_EQ(metrology::verdictRuleName(kGuarded), "guarded");
    EXPECT_EQ(metrology::verdictRuleName(kSimple), "simple");
    EXPECT_EQ(metrology::verdictRuleTitle(kGuarded), "guarded acceptance, w = U(e)");
    EXPECT_EQ(metrology::verdictRuleTitle(kSimple), "simple acceptance");
    for (VerdictRule rule : {kBounds, kGuarded, kSimple})
        EXPECT_EQ(metrology::verdictRuleFromName(metrology::verdictRuleName(rule)), rule);
    // Settings files written before "simple" hold "best".
    EXPECT_EQ(metrology::verdictRuleFromName("best"), kSimple);
    for (const char* wrong : {"", "Bounds", "best ", "guard"})
        EXPECT_EQ(errorText([&] { metrology::verdictRuleFromName(wrong); }),
                  "Unknown verdict rule \"" + std::string(wrong) +
                      "\": expected \"bounds\", \"guarded\" or \"simple\"")
            << wrong;
}

}  // namespace
}  // namespace heatbench
