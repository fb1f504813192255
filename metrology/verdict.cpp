#include "metrology/verdict.h"

#include <cmath>
#include <string>

#include "base/bench_error.h"
#include "metrology/quantity_text.h"

namespace heatbench::metrology {

Decision decide(VerdictRule rule, const Interval& errorPercent, double expandedPercent,
                double limitPercent) {
    if (!std::isfinite(limitPercent)) throw BenchError("The error limit is not a number");
    if (!(limitPercent > 0))
        throw BenchError("The error limit must be above 0 %, not " + numberText(limitPercent) +
                         " %");
    requireOrdered(errorPercent, "The meter's error");
    const double L = limitPercent;
    const auto [emin, e, emax] = errorPercent;
    if (rule == VerdictRule::Bounds) {
        if (emin >= -L && emax <= L) return {Verdict::Pass, VerdictReason::WithinLimit};
        if (emax < -L || emin > L) return {Verdict::Fail, VerdictReason::BeyondLimit};
        return {Verdict::Inconclusive, VerdictReason::StraddlesLimit};
    }
    if (!std::isfinite(expandedPercent))
        throw BenchError("The error's uncertainty is not a number");
    if (expandedPercent < 0)
        throw BenchError("The error's uncertainty must be 0 % or more, not " +
                         numberText(expandedPercent) + " %");
    const double U = expandedPercent;
    if (rule == VerdictRule::Guarded) {
        if (std::fabs(e) + U <= L) return {Verdict::Pass, VerdictReason::WithinLimit};
        if (std::fabs(e) - U > L) return {Verdict::Fail, VerdictReason::BeyondLimit};
        return {Verdict::Inconclusive, VerdictReason::GuardBand};
    }
    if (U > L / 5) return {Verdict::Inconclusive, VerdictReason::UncertaintyTooLarge};
    if (std::fabs(e) <= L) return {Verdict::Pass, VerdictReason::WithinLimit};
    return {Verdict::Fail, VerdictReason::BeyondLimit};
}

std::string_view verdictRuleName(VerdictRule rule) {
    switch (rule) {
        case VerdictRule::Bounds:
            return "bounds";
        case VerdictRule::Guarded:
            return "guarded";
        case VerdictRule::Simple:
            break;
    }
    return "simple";
}

std::string_view verdictRuleTitle(VerdictRule rule) {
    switch (rule) {
        case VerdictRule::Bounds:
            return "bounds";
        case VerdictRule::Guarded:
            return "guarded acceptance, w = U(e)";
        case VerdictRule::Simple:
            break;
    }
    return "simple acceptance";
}

VerdictRule verdictRuleFromName(std::string_view name) {
    for (VerdictRule rule : {VerdictRule::Bounds, VerdictRule::Guarded, VerdictRule::Simple})
        if (name == verdictRuleName(rule)) return rule;
    if (name == "best") return VerdictRule::Simple;
    throw BenchError("Unknown verdict rule \"" + std::string(name) +
                     "\": expected \"bounds\", \"guarded\" or \"simple\"");
}

std::string_view verdictName(Verdict verdict) {
    switch (verdict) {
        case Verdict::Pass:
            return "pass";
        case Verdict::Fail:
            return "fail";
        case Verdict::Inconclusive:
            break;
    }
    return "inconclusive";
}

std::string_view reasonName(VerdictReason reason) {
    switch (reason) {
        case VerdictReason::WithinLimit:
            return "within-limit";
        case VerdictReason::BeyondLimit:
            return "beyond-limit";
        case VerdictReason::StraddlesLimit:
            return "straddles-limit";
        case VerdictReason::UncertaintyTooLarge:
            return "uncertainty-too-large";
        case VerdictReason::GuardBand:
            break;
    }
    return "guard-band";
}

}  // namespace heatbench::metrology
