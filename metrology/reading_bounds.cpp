#include "metrology/reading_bounds.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/bench_error.h"

namespace heatbench::metrology {
namespace {

// A meter is taken as at most this slow or fast until the polls say it may be more.
constexpr double kFirstSlack = 0.10;
// How many guesses of a slower meter are tried one by one before the bounds are taken for
// the slowest meter the polls allow at all: a bound on the work, not on what the bounds hold.
constexpr double kMostGuesses = 20'000;
constexpr double kInfinity = std::numeric_limits<double>::infinity();

ReadingBounds gap(BoundsGap g, std::string text) {
    ReadingBounds b;
    b.gap = g;
    b.text = std::move(text);
    return b;
}

// What the polls say of the whole pulse mj at which reading j was reached, before any guess
// about the meter's speed.
struct Reached {
    double seen = 0;            // floor(Lj): the meter had seen at least this many
    double max = 0;             // floor(Hj): (b)
    double after = -kInfinity;  // floor(Lprev) + 1: (a); -inf without such a poll
    // (c) for a register step of at most `d` pulses (d whole): mj >= floor(Lj) - d + 1.
    double min(double d) const { return std::max(after, seen - d + 1); }
};

Reached reachedOf(const std::vector<MeterPoll>& polls, std::size_t j) {
    const MeterPoll& r = polls[j];
    Reached m;
    m.seen = std::floor(*r.countLow);
    m.max = std::floor(*r.countHigh);
    // (a) the latest earlier poll of the same run and segment with a lower value and a count.
    for (std::size_t k = j; k-- > 0;) {
        const MeterPoll& p = polls[k];
        if (p.run != r.run || p.segment != r.segment) break;
        if (p.value < r.value && p.countLow) {
            m.after = std::floor(*p.countLow) + 1;
            break;
        }
    }
    return m;
}

struct Figures {
    Reached r2, r3;
    double step2 = 0, step3 = 0;
    double counted = 0;   // v3 - v2
    Interval perPulse{};  // one pulse's reference energy over the temperatures' bounds
    MeterTest test{};
};

// The bounds for a meter one of whose register steps takes at most `d` whole pulses, and one
// of whose pulses brings less than `pulseMost`, without the error yet; none when the polls
// allow no such meter.
std::optional<ReadingBounds> shapeFor(const Figures& f, double d, double pulseMost) {
    const double m2min = f.r2.min(d), m3min = f.r3.min(d);
    if (m2min > f.r2.max || m3min > f.r3.max) return std::nullopt;
    ReadingBounds b;
    b.wholePulse2 = {m2min, (m2min + f.r2.max) / 2, f.r2.max};
    b.wholePulse3 = {m3min, (m3min + f.r3.max) / 2, f.r3.max};
    // The register grew from v2 to v3, so at least one pulse came between: m3 > m2.
    b.pulses = {std::max(1.0, m3min - f.r2.max), 0, f.r3.max - m2min};
    b.pulses.best = (b.pulses.min + b.pulses.max) / 2;
    // The residues lie below a step and below one pulse's energy for this meter. Over the
    // ΔP >= ΔPmin pulses it counted v3 - v2 + r3 - r2 < v3 - v2 + (one pulse), so one pulse
    // brings less than (v3 - v2) / (ΔPmin - 1), whatever its error.
    const double pulseMax =
        std::min(pulseMost, b.pulses.min > 1 ? f.counted / (b.pulses.min - 1) : kInfinity);
    b.energyKWh = {f.counted - std::min(f.step2, pulseMax), f.counted,
                   f.counted + std::min(f.step3, pulseMax)};
    return b;
}

std::optional<ReadingBounds> boundsFor(const Figures& f, double d, double pulseMost) {
    std::optional<ReadingBounds> b = shapeFor(f, d, pulseMost);
    if (!b) return b;
    MeterTest test = f.test;
    test.energyKWh = b->energyKWh;
    test.pulses = b->pulses;
    b->error = meterError(test);
    return b;
}

// How slow the bounds of `b` let the meter be, as a fraction: -emin / 100. From its shape
// alone, as meterError works it out (E within ΔP times one pulse's bounds), and taken a part
// in 10^9 slower so that rounding never rules a guess out that meterError would keep.
double slownessOf(const Figures& f, const ReadingBounds& b) {
    const double low = b.energyKWh.min;
    const double most = b.pulses.max * f.perPulse.max, least = b.pulses.min * f.perPulse.min;
    const double lowest = std::min(low / most, low / least) - 1;
    return -lowest + 1e-9;
}

}  // namespace

const char* boundsGapName(BoundsGap gap) {
    switch (gap) {
        case BoundsGap::None:
            return "none";
        case BoundsGap::NoReadings:
            return "no-readings";
        case BoundsGap::DifferentRuns:
            return "different-runs";
        case BoundsGap::DifferentSegments:
            return "different-segments";
        case BoundsGap::NoStep:
            return "no-step";
        case BoundsGap::NoCount:
            return "no-count";
        case BoundsGap::Contradiction:
            return "contradiction";
        case BoundsGap::NotAnError:
            return "no-error";
    }
    return "none";
}

ReadingBounds boundReadings(const std::vector<MeterPoll>& polls, std::optional<std::size_t> second,
                            std::optional<std::size_t> third, MeterTest test) {
    if (!second || !third || *second >= polls.size() || *third >= polls.size() || *second >= *third)
        return gap(BoundsGap::NoReadings, "the meter has no second and third reading");
    const MeterPoll& r2 = polls[*second];
    const MeterPoll& r3 = polls[*third];
    if (r2.run != r3.run)
        return gap(BoundsGap::DifferentRuns, "readings 2 and 3 come from different runs");
    if (r2.segment != r3.segment)
        return gap(BoundsGap::DifferentSegments,
                   "readings 2 and 3 lie on two sides of a start or a reset of the generator");
    if (!r2.step || !r3.step || *r2.step <= 0 || *r3.step <= 0)
        return gap(BoundsGap::NoStep, "the register's step is not known");
    if (!r2.countLow || !r2.countHigh || !r3.countLow || !r3.countHigh)
        return gap(BoundsGap::NoCount, "the generator's count at a reading is not known");

    // One pulse's reference energy, with the temperatures anywhere within their bounds.
    Figures f;
    MeterTest perPulse = test;
    perPulse.pulses = {1, 1, 1};
    perPulse.energyKWh = {1, 1, 1};
    f.perPulse = meterError(perPulse).referenceEnergyKWh;
    f.test = test;
    f.r2 = reachedOf(polls, *second);
    f.r3 = reachedOf(polls, *third);
    f.step2 = *r2.step;
    f.step3 = *r3.step;
    f.counted = r3.value - r2.value;
    if (!(f.counted > 0))
        return gap(BoundsGap::NotAnError, "no pulses or no energy between readings 2 and 3");

    // (c) needs the pulses one register step takes at most, that is how slow the meter may
    // be. A meter `s` slow (one pulse brings at least pmin (1 - s)) takes at most
    // P(s) = step / (pmin (1 - s)) pulses a step, and the bounds for it depend on s only
    // through the whole number d = ceil(P(s)): guess d grows with s.
    const double step = std::max(f.step2, f.step3);
    const double pmin = f.perPulse.min;
    const auto guessOf = [&](double slow) { return std::ceil(step / (pmin * (1 - slow))); };
    const auto slownessAt = [&](double d) { return 1 - step / (pmin * d); };  // P(s) = d
    // What the polls prove without a guess: from poll 2 (at least floor(L2) pulses seen, the
    // register below v2 + step) to m3 (at most floor(H3)) the register gained more than
    // v3 - v2 - step, so one pulse brings more than that over floor(H3) - floor(L2).
    double slowest = 1;  // the meter may be as slow as anything
    if (f.counted > f.step2 && f.r3.max > f.r2.seen)
        slowest = 1 - (f.counted - f.step2) / (f.r3.max - f.r2.seen) / pmin;
    const double first = guessOf(std::min(kFirstSlack, slowest));
    // Past these, a larger guess changes nothing: (a) bounds both readings, or the polls rule
    // out a slower meter.
    const double flat =
        std::max(f.r2.seen + 1 - f.r2.after, f.r3.seen + 1 - f.r3.after);  // inf without (a)
    const double last = std::min(slowest < 1 ? guessOf(slowest) : kInfinity, flat);
    if (!std::isfinite(last))
        return gap(BoundsGap::NotAnError,
                   "nothing in the polls bounds how slow the meter may be, and a slower meter "
                   "would have reached reading 2 earlier than any poll shows");

    // A meter more than 10 % fast: if the bounds for one at most 10 % fast leave it at most
    // 10 % fast, none faster fits the polls either. The upper side of its bounds rises with
    // its speed more slowly than the speed itself while E's lower bound exceeds one pulse's
    // energy (a residue of one more pulse adds less than 1 to e), so it stays below it.
    double pulseMost = f.perPulse.max * (1 + kFirstSlack);
    if (const auto b = boundsFor(f, first, pulseMost)) {
        const bool within = b->error.errorPercent.max / 100 <= kFirstSlack - 1e-9 &&
                            b->pulses.min * pmin > f.perPulse.max * (1 + 1e-9);
        if (!within) pulseMost = kInfinity;
    }  // else no meter at most 10 % slow fits the polls, a fast one least of all

    // A meter of true slowness s* has bounds that hold it at its guess d* = ceil(P(s*)): their
    // lower side lies at or below -s*, so above slownessAt(d* - 1), even with its residues
    // below its own pulse's energy, less than pmin (1 - slownessAt(d* - 1)). The guesses past
    // the first that pass that test hold every slower meter the polls allow, and the bounds
    // of the largest, with the residues of any meter, widen those of every smaller one. The
    // loop walks the whole numbers from `first` to `last`, so it ends; it stops early where
    // no larger guess can pass, as the bounds for `last` are the widest.
    const std::optional<ReadingBounds> widest = shapeFor(f, last, pulseMost);
    if (!widest)
        return gap(BoundsGap::Contradiction,
                   "the polls allow no pulse at which a reading was reached");
    const double mostSlow = slownessOf(f, *widest);
    std::optional<double> held;
    if (shapeFor(f, first, pulseMost)) held = first;
    for (double d = first + 1; d <= last; ++d) {
        const double slower = slownessAt(d - 1);
        if (slower > mostSlow) break;
        if (d - first > kMostGuesses) {
            held = last;
            break;
        }
        const auto b = shapeFor(f, d, std::min(pulseMost, pmin * (1 - slower)));
        if (b && slownessOf(f, *b) >= slower) held = d;
    }
    if (!held)
        return gap(BoundsGap::Contradiction,
                   "the polls allow no pulse at which a reading was reached");
    return *boundsFor(f, *held, pulseMost);
}

}  // namespace heatbench::metrology
