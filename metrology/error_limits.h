#pragma once
// The maximum permissible errors that EN 1434-1 sets for a heat meter's sub-assemblies, in %
// of the true energy, symmetric about zero: the calculator alone, or the calculator with its
// temperature sensor pair. Temperature differences in K.

#include <limits>
#include <string_view>

namespace heatbench::metrology {

// A meter type without a Δθmax given: no upper end to its limits.
inline constexpr double kNoDeltaThetaMax = std::numeric_limits<double>::infinity();

// What a check's limit covers; the names are those of the settings.
enum class LimitScope {
    Calculator,   // "calculator": Ec
    WithSensors,  // "with-sensors": Ec + Et
};

std::string_view limitScopeName(LimitScope scope);
// Throws BenchError for a name that is not one of limitScopeName's.
LimitScope limitScopeFromName(std::string_view name);

// Ec = 0.5 + Δθmin/Δθ (%), Δθ = θf − θr, Δθmin the meters' lower temperature difference.
double calculatorLimit(double deltaThetaK, double deltaThetaMinK);

// Et = 0.5 + 3·Δθmin/Δθ (%).
double sensorPairLimit(double deltaThetaK, double deltaThetaMinK);

// Ec for "calculator", Ec + Et for "with-sensors" (%).
//
// All three refuse, with a BenchError, a Δθmin that is not above 0 and a Δθ below Δθmin:
// EN 1434 sets limits only from Δθmin up, and below it a meter is outside its rated range.
// Δθ may fall short of Δθmin by a part in 10^9, what the subtraction θf − θr of two set
// temperatures loses (32.3 − 29.3 is 2.9999999999999964). permissibleError also refuses a
// Δθ above the meters' Δθmax, by the same slack, for the same reason.
double permissibleError(LimitScope scope, double deltaThetaK, double deltaThetaMinK,
                        double deltaThetaMaxK = kNoDeltaThetaMax);

// A range of temperature differences, K.
struct DifferenceBand {
    double lowK, highK;
};
// Whether Δθ lies within the band, with the slack of the limits' own checks.
bool withinBand(const DifferenceBand& band, double deltaThetaK);

}  // namespace heatbench::metrology
