#include "metrology/error_limits.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "tests/case_names.h"
#include "tests/error_text.h"

namespace heatbench {
namespace {

using metrology::calculatorLimit;
using metrology::LimitScope;
using metrology::permissibleError;
using metrology::sensorPairLimit;
using test::errorText;
using test::kNoError;

struct LimitCase {
    const char* name;
    double deltaThetaK, deltaThetaMinK;
    double calculator, sensorPair;  // Ec and Et, %
};

class ErrorLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(ErrorLimit, FollowsTheFormulasOfTheStandard) {
    const LimitCase& c = GetParam();
    EXPECT_DOUBLE_EQ(calculatorLimit(c.deltaThetaK, c.deltaThetaMinK), c.calculator);
    EXPECT_DOUBLE_EQ(sensorPairLimit(c.deltaThetaK, c.deltaThetaMinK), c.sensorPair);
    EXPECT_DOUBLE_EQ(permissibleError(LimitScope::Calculator, c.deltaThetaK, c.deltaThetaMinK),
                     c.calculator);
    EXPECT_DOUBLE_EQ(permissibleError(LimitScope::WithSensors, c.deltaThetaK, c.deltaThetaMinK),
                     c.calculator + c.sensorPair);
}

// Ec = 0.5 + Δθmin/Δθ, Et = 0.5 + 3 Δθmin/Δθ, worked by hand.
INSTANTIATE_TEST_SUITE_P(Cases, ErrorLimit,
                         ::testing::Values(LimitCase{"AtTheSmallestDifference", 3, 3, 1.5, 3.5},
                                           LimitCase{"TenTimesTheSmallest", 30, 3, 0.6, 0.8},
                                           LimitCase{"TwentyTimesTheSmallest", 60, 3, 0.55, 0.65},
                                           LimitCase{"FifteenKelvinOverThree", 15, 3, 0.7, 1.1},
                                           LimitCase{"SmallestOfOneKelvin", 4, 1, 0.75, 1.25},
                                           LimitCase{"SmallestOfTwoKelvin", 150, 2, 0.5 + 2.0 / 150,
                                                     0.54}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(ErrorLimit, ShrinksTowardHalfAPercentAsTheDifferenceGrows) {
    double previous = permissibleError(LimitScope::WithSensors, 3, 3);
    for (double deltaTheta = 4; deltaTheta <= 180; deltaTheta += 1) {
        const double limit = permissibleError(LimitScope::WithSensors, deltaTheta, 3);
        EXPECT_LT(limit, previous) << deltaTheta << " K";
        EXPECT_GT(limit, 1.0) << deltaTheta << " K";
        previous = limit;
    }
}

struct RefusalCase {
    const char* name;
    double deltaThetaK, deltaThetaMinK;
    std::string error;
};

class ErrorLimitRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(ErrorLimitRefusal, SaysWhy) {
    const RefusalCase& c = GetParam();
    EXPECT_EQ(errorText([&] { calculatorLimit(c.deltaThetaK, c.deltaThetaMinK); }), c.error);
    EXPECT_EQ(errorText([&] { sensorPairLimit(c.deltaThetaK, c.deltaThetaMinK); }), c.error);
    for (LimitScope scope : {LimitScope::Calculator, LimitScope::WithSensors})
        EXPECT_EQ(errorText([&] { permissibleError(scope, c.deltaThetaK, c.deltaThetaMinK); }),
                  c.error);
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Cases, ErrorLimitRefusal,
    ::testing::Values(
        RefusalCase{"BelowTheSmallestDifference", 2, 3,
                    "The temperature difference 2.0 K is below the meters' smallest, 3.0 K: "
                    "EN 1434 sets no error limit there"},
        RefusalCase{"AHundredthBelow", 2.99, 3,
                    "The temperature difference 2.99 K is below the meters' smallest, 3.00 K: "
                    "EN 1434 sets no error limit there"},
        RefusalCase{"NoDifference", 0, 3,
                    "The temperature difference 0.0 K is below the meters' smallest, 3.0 K: "
                    "EN 1434 sets no error limit there"},
        RefusalCase{"SmallestIsZero", 10, 0,
                    "The meters' smallest temperature difference must be above 0 K, not 0.0 K"},
        RefusalCase{"SmallestIsNegative", 10, -3,
                    "The meters' smallest temperature difference must be above 0 K, not -3.0 K"},
        RefusalCase{"SmallestNotANumber", 10, kNaN,
                    "The meters' smallest temperature difference is not a number"},
        RefusalCase{"DifferenceNotANumber", kNaN, 3, "The temperature difference is not a number"}),
    [](const auto& row) { return std::string(row.param.name); });

// Set temperatures three kelvin apart may subtract to a hair below three.
TEST(ErrorLimit, TakesADifferenceThatRoundingLeftAHairShortOfTheSmallest) {
    const double deltaTheta = 32.3 - 29.3;
    ASSERT_LT(deltaTheta, 3.0);
    EXPECT_EQ(errorText([&] { permissibleError(LimitScope::WithSensors, deltaTheta, 3); }),
              kNoError);
    EXPECT_NEAR(permissibleError(LimitScope::WithSensors, deltaTheta, 3), 5.0, 1e-12);
}

// EN 1434 sets limits from Δθmin to Δθmax: above the meters' Δθmax there is none.
TEST(ErrorLimit, AboveTheLargestDifferenceThereIsNone) {
    for (LimitScope scope : {LimitScope::Calculator, LimitScope::WithSensors}) {
        EXPECT_EQ(errorText([&] { permissibleError(scope, 110, 3, 100); }),
                  "The temperature difference 110.0 K is above the meters' largest, 100.0 K: EN "
                  "1434 sets no error limit there");
        EXPECT_EQ(errorText([&] { permissibleError(scope, 100.01, 3, 100); }),
                  "The temperature difference 100.01 K is above the meters' largest, 100.00 K: "
                  "EN 1434 sets no error limit there");
        EXPECT_EQ(permissibleError(scope, 100, 3, 100), permissibleError(scope, 100, 3));
        EXPECT_EQ(errorText([&] { permissibleError(scope, 150, 3); }), kNoError)
            << "without a Δθmax, no upper end";
        EXPECT_EQ(errorText([&] { permissibleError(scope, 50, 3, kNaN); }),
                  "The meters' largest temperature difference is not a number");
    }
    // 137.5 − 37.5 rounds a hair above 100.
    EXPECT_EQ(
        errorText([&] { permissibleError(LimitScope::Calculator, 100 * (1 + 1e-12), 3, 100); }),
        kNoError);
}

struct BandCase {
    const char* name;
    double low, high, deltaThetaK;
    bool within;
};

class DifferenceBands : public ::testing::TestWithParam<BandCase> {};

TEST_P(DifferenceBands, HoldTheirEnds) {
    const BandCase& c = GetParam();
    EXPECT_EQ(metrology::withinBand({c.low, c.high}, c.deltaThetaK), c.within);
}

INSTANTIATE_TEST_SUITE_P(Cases, DifferenceBands,
                         ::testing::Values(BandCase{"Inside", 10, 20, 15, true},
                                           BandCase{"OnTheLowEnd", 10, 20, 10, true},
                                           BandCase{"OnTheHighEnd", 3, 3.6, 3.6, true},
                                           BandCase{"RoundedAHairBelow", 3, 3.6, 32.3 - 29.3, true},
                                           BandCase{"Below", 10, 20, 9.9, false},
                                           BandCase{"Above", 95, 100, 100.1, false},
                                           BandCase{"NotANumber", 10, 20, kNaN, false}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(ErrorLimit, ScopesGoByTheirNames) {
    for (LimitScope scope : {LimitScope::Calculator, LimitScope::WithSensors})
        EXPECT_EQ(metrology::limitScopeFromName(metrology::limitScopeName(scope)), scope);
    EXPECT_EQ(metrology::limitScopeName(LimitScope::Calculator), "calculator");
    EXPECT_EQ(metrology::limitScopeName(LimitScope::WithSensors), "with-sensors");
    for (const char* wrong : {"", "Calculator", "with sensors", "with-sensors "})
        EXPECT_EQ(errorText([&] { metrology::limitScopeFromName(wrong); }),
                  "Unknown error limit \"" + std::string(wrong) +
                      "\": expected \"calculator\" or \"with-sensors\"")
            << wrong;
}

}  // namespace
}  // namespace heatbench
