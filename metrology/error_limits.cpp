#include "metrology/error_limits.h"

#include <cmath>
#include <string>

#include "base/bench_error.h"
#include "metrology/quantity_text.h"

namespace heatbench::metrology {

namespace {

constexpr double kRoundingSlack = 1e-9;

// Δθmin / Δθ after the checks that every limit shares.
double differenceRatio(double deltaThetaK, double deltaThetaMinK) {
    if (!std::isfinite(deltaThetaMinK))
        throw BenchError("The meters' smallest temperature difference is not a number");
    if (!(deltaThetaMinK > 0))
        throw BenchError("The meters' smallest temperature difference must be above 0 K, not " +
                         kelvinText(deltaThetaMinK));
    if (!std::isfinite(deltaThetaK)) throw BenchError("The temperature difference is not a number");
    if (deltaThetaK < deltaThetaMinK * (1 - kRoundingSlack)) {
        const int decimals = decimalsApart(deltaThetaK, deltaThetaMinK);
        throw BenchError("The temperature difference " + kelvinText(deltaThetaK, decimals) +
                         " is below the meters' smallest, " + kelvinText(deltaThetaMinK, decimals) +
                         ": EN 1434 sets no error limit there");
    }
    return deltaThetaMinK / deltaThetaK;
}

}  // namespace

std::string_view limitScopeName(LimitScope scope) {
    return scope == LimitScope::Calculator ? "calculator" : "with-sensors";
}

LimitScope limitScopeFromName(std::string_view name) {
    for (LimitScope scope : {LimitScope::Calculator, LimitScope::WithSensors})
        if (name == limitScopeName(scope)) return scope;
    throw BenchError("Unknown error limit \"" + std::string(name) +
                     "\": expected \"calculator\" or \"with-sensors\"");
}

double calculatorLimit(double deltaThetaK, double deltaThetaMinK) {
    return 0.5 + differenceRatio(deltaThetaK, deltaThetaMinK);
}

double sensorPairLimit(double deltaThetaK, double deltaThetaMinK) {
    return 0.5 + 3 * differenceRatio(deltaThetaK, deltaThetaMinK);
}

double permissibleError(LimitScope scope, double deltaThetaK, double deltaThetaMinK,
                        double deltaThetaMaxK) {
    const double ec = calculatorLimit(deltaThetaK, deltaThetaMinK);
    if (std::isnan(deltaThetaMaxK))
        throw BenchError("The meters' largest temperature difference is not a number");
    if (deltaThetaK > deltaThetaMaxK * (1 + kRoundingSlack)) {
        const int decimals = decimalsApart(deltaThetaK, deltaThetaMaxK);
        throw BenchError("The temperature difference " + kelvinText(deltaThetaK, decimals) +
                         " is above the meters' largest, " + kelvinText(deltaThetaMaxK, decimals) +
                         ": EN 1434 sets no error limit there");
    }
    return scope == LimitScope::Calculator ? ec : ec + sensorPairLimit(deltaThetaK, deltaThetaMinK);
}

bool withinBand(const DifferenceBand& band, double deltaThetaK) {
    return deltaThetaK >= band.lowK * (1 - kRoundingSlack) &&
           deltaThetaK <= band.highK * (1 + kRoundingSlack);
}

}  // namespace heatbench::metrology
