#pragma once
// Pass or fail of a meter whose error is known within bounds and with an expanded
// uncertainty, against a symmetric limit.

#include <string_view>

#include "metrology/interval.h"

namespace heatbench::metrology {

// How the error is held against the limit; the names are those of the settings.
enum class VerdictRule {
    // "bounds": pass only when the whole interval lies within the limits, fail only when it
    // lies wholly outside them.
    Bounds,
    // "guarded": ILAC-G8's guarded acceptance with a guard band w = U(e): pass when
    // |e| + U <= L, fail when |e| − U > L, else inconclusive.
    Guarded,
    // "simple": simple acceptance, the best value decides. ILAC-G8 and JCGM 106 allow it only
    // where it is agreed and stated; the bench takes it only while U(e) is at most a fifth of
    // the limit, the test equipment's share EN 1434-5 allows.
    Simple,
    // "best": what settings files written before "simple" hold; the same rule.
    Best = Simple,
};

enum class Verdict { Pass, Fail, Inconclusive };

// Why a verdict came out as it did. The list is fixed; records and reports may keep the names.
enum class VerdictReason {
    // "within-limit": pass. Bounds: emin >= −L and emax <= +L. Guarded: |e| + U <= L.
    // Simple: |e| <= L.
    WithinLimit,
    // "beyond-limit": fail. Bounds: emax < −L or emin > +L. Guarded: |e| − U > L.
    // Simple: |e| > L.
    BeyondLimit,
    // "straddles-limit": inconclusive under "bounds": the interval holds values on both
    // sides of −L or of +L.
    StraddlesLimit,
    // "uncertainty-too-large": inconclusive under "simple": U(e) > L / 5.
    UncertaintyTooLarge,
    // "guard-band": inconclusive under "guarded": e lies within U(e) of the limit.
    GuardBand,
};

struct Decision {
    Verdict verdict;
    VerdictReason reason;
};

// A value exactly on a limit (±L, ±L ∓ U, or a U of exactly L/5) counts as inside it.
// errorPercent: the meter's error e in % as [emin, best, emax]; expandedPercent: U(e) in %,
// which "bounds" does not read; limitPercent: L in %, > 0.
// Throws BenchError for a limit that is not above 0, an interval that is not in order and an
// uncertainty that is negative or no number.
Decision decide(VerdictRule rule, const Interval& errorPercent, double expandedPercent,
                double limitPercent);

std::string_view verdictRuleName(VerdictRule rule);  // "bounds", "guarded", "simple"
// What the rule is called where people read it: "bounds", "guarded acceptance, w = U(e)",
// "simple acceptance".
std::string_view verdictRuleTitle(VerdictRule rule);
// Takes "best" for "simple" too. Throws BenchError for a name that is none of these.
VerdictRule verdictRuleFromName(std::string_view name);
std::string_view verdictName(Verdict verdict);      // "pass", "fail", "inconclusive"
std::string_view reasonName(VerdictReason reason);  // as listed beside VerdictReason

}  // namespace heatbench::metrology
