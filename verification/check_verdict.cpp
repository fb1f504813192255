#include "verification/check_verdict.h"

#include <algorithm>
#include <cmath>

#include "base/bench_error.h"
#include "metrology/error_limits.h"
#include "metrology/heat_coefficient.h"
#include "metrology/plan.h"
#include "metrology/verdict.h"

namespace heatbench {
namespace {

using metrology::BoundsGap;
using metrology::MeterPoll;

// The polls of one meter row that decoded a value, with the reading each took.
struct MeterPolls {
    std::vector<MeterPoll> polls;
    std::vector<const PollRecord*> records;
    std::vector<int> readings;  // beside polls: 0, 1, 2, 3
    std::optional<std::size_t> second, third;
    std::optional<int> otherUnit;  // a decoded main value that is no energy: its unit code
};

// Energies in kWh, whatever unit the meter counts in.
MeterPolls pollsOfRow(const std::vector<PollRecord>& all, int row) {
    MeterPolls m;
    for (const PollRecord& p : all) {
        const auto at = std::find(p.matchedRows.begin(), p.matchedRows.end(), row);
        if (at == p.matchedRows.end() || !p.value) continue;
        if (!p.valueKWh) {
            m.otherUnit = p.unit.value_or(0);
            continue;
        }
        const auto i = static_cast<std::size_t>(at - p.matchedRows.begin());
        const int reading = i < p.readingsTaken.size() ? p.readingsTaken[i] : 0;
        MeterPoll q{*p.valueKWh, p.stepKWh, std::nullopt, std::nullopt, 1, p.count.segment};
        if (p.count.pulses) {
            q.countLow = p.count.low();
            q.countHigh = p.count.high();
        }
        if (reading == 2) m.second = m.polls.size();
        if (reading == 3) m.third = m.polls.size();
        m.polls.push_back(q);
        m.records.push_back(&p);
        m.readings.push_back(reading);
    }
    // The register's step is what every increase of the run is a multiple of: the greatest
    // common divisor the record had by the meter's last poll, which only shrinks as increases
    // come. One early increase alone would pass for a step as large as itself.
    std::optional<double> step;
    for (const MeterPoll& q : m.polls)
        if (q.step && (!step || *q.step < *step)) step = q.step;
    for (MeterPoll& q : m.polls)
        q.step = step;
    return m;
}

// The count's low side at the poll that bounds reading `j`'s whole pulse from below.
std::optional<double> previousCountLow(const MeterPolls& m, std::size_t j) {
    for (std::size_t k = j; k-- > 0;) {
        if (m.polls[k].segment != m.polls[j].segment) break;
        if (m.polls[k].value < m.polls[j].value && m.polls[k].countLow) return m.polls[k].countLow;
    }
    return std::nullopt;
}

std::vector<ReadingFigures> readingsOf(const MeterPolls& m) {
    std::vector<ReadingFigures> out;
    for (std::size_t i = 0; i < m.polls.size(); ++i) {
        if (m.readings[i] == 0) continue;
        ReadingFigures f;
        f.reading = m.readings[i];
        f.poll = m.records[i]->number;
        f.value = m.polls[i].value;
        f.step = m.polls[i].step;
        f.count = m.records[i]->count.pulses;
        f.countMin = m.polls[i].countLow;
        f.countMax = m.polls[i].countHigh;
        if (f.reading >= 2) f.previousCountMin = previousCountLow(m, i);
        out.push_back(f);
    }
    return out;
}

// What the plan's model needs, as the run showed it: the rate and the time between two polls
// of the meter around its readings, the counts' widest half width there.
std::optional<metrology::PlanInput> planInputOf(const MeterPolls& m,
                                                const metrology::MeterTest& point,
                                                double countingWindowS) {
    const PollRecord& r2 = *m.records[*m.second];
    const PollRecord& r3 = *m.records[*m.third];
    if (!r2.t || !r3.t || !r2.count.pulses || !r3.count.pulses || *r3.t <= *r2.t)
        return std::nullopt;
    const double hz = (*r3.count.pulses - *r2.count.pulses) / (*r3.t - *r2.t);
    double sweep = 0;
    for (const std::size_t j : {*m.second, *m.third})
        if (j > 0 && m.records[j]->t && m.records[j - 1]->t)
            sweep = std::max(sweep, *m.records[j]->t - *m.records[j - 1]->t);
    const double u = std::max(r2.count.uncertainty, r3.count.uncertainty);
    if (!(hz > 0) || !(sweep > 0) || !m.polls[*m.third].step) return std::nullopt;
    metrology::PlanInput in{point, *m.polls[*m.third].step, u, sweep, hz};
    in.interpolationS = countingWindowS;
    return in;
}

// The rate the counts show between readings 2 and 3, for the budget's frequency line; where
// the polls cannot tell it, the most the generator runs at, which overstates that line.
double rateOf(const MeterPolls& m) {
    constexpr double kFastestHz = 100;
    const PollRecord& r2 = *m.records[*m.second];
    const PollRecord& r3 = *m.records[*m.third];
    if (!r2.t || !r3.t || !r2.count.pulses || !r3.count.pulses || !(*r3.t > *r2.t))
        return kFastestHz;
    const double hz = (*r3.count.pulses - *r2.count.pulses) / (*r3.t - *r2.t);
    return hz > 0 && std::isfinite(hz) ? hz : kFastestHz;
}

// The least pulses between readings 2 and 3 at which the plan's model puts the error's half
// width (under "bounds") or U(e) below `width`, or nothing when none up to the generator's
// five digits does.
std::optional<int> pulsesFor(const metrology::PlanInput& in, double width) {
    if (!(width > 0)) return std::nullopt;
    const bool bounds = in.point.rule == metrology::VerdictRule::Bounds;
    const auto fits = [&](int n) {
        try {
            return (bounds ? metrology::plannedHalfWidth(in, n)
                           : metrology::plannedUncertainty(in, n).expandedPercent) < width;
        } catch (const BenchError&) {
            return false;  // too few pulses for an error at all
        }
    };
    if (!fits(metrology::kMostPlanPulses)) return std::nullopt;
    int low = 1, high = metrology::kMostPlanPulses;
    while (low < high) {
        const int mid = low + (high - low) / 2;
        if (fits(mid))
            high = mid;
        else
            low = mid + 1;
    }
    return high;
}

void judgeMeter(MeterVerdict& v, const MeterPolls& m, const metrology::MeterTest& point,
                double countingWindowS, bool secondInTable) {
    const metrology::VerdictRule rule = point.rule;
    v.readings = readingsOf(m);
    if (m.polls.empty() && m.otherUnit) {
        v.reason = metrology::boundsGapName(BoundsGap::NotAnError);
        v.text = "the meter's main value (unit code " + std::to_string(*m.otherUnit) +
                 ") is no energy in kWh, kJ, MJ, GJ or Mcal";
        return;
    }
    if (m.third && !m.second && secondInTable) {
        v.reason = metrology::boundsGapName(BoundsGap::DifferentRuns);
        v.text = "reading 2 comes from an earlier run";
        return;
    }
    metrology::ReadingBounds b;
    try {
        b = metrology::boundReadings(m.polls, m.second, m.third, point);
    } catch (const BenchError& e) {
        v.reason = metrology::boundsGapName(BoundsGap::NotAnError);
        v.text = e.what();
        return;
    }
    if (b.gap != BoundsGap::None) {
        v.reason = metrology::boundsGapName(b.gap);
        v.text = b.text;
        return;
    }
    for (ReadingFigures& f : v.readings) {
        const metrology::Interval* whole = f.reading == 2   ? &b.wholePulse2
                                           : f.reading == 3 ? &b.wholePulse3
                                                            : nullptr;
        if (!whole) continue;
        f.wholePulseMin = whole->min;
        f.wholePulseMax = whole->max;
    }
    std::optional<metrology::Uncertainty> u;
    try {
        u = metrology::errorUncertainty(
            metrology::errorModelOf(point, b, rateOf(m), countingWindowS));
    } catch (const BenchError& e) {
        // Only a set point within a millikelvin of boiling comes here; the bounds still
        // decide under their own rule.
        if (rule != metrology::VerdictRule::Bounds) {
            v.reason = metrology::boundsGapName(BoundsGap::NotAnError);
            v.text = std::string("no uncertainty of the error: ") + e.what();
            return;
        }
    }
    const double limit = b.error.limitPercent;
    const metrology::Decision d =
        metrology::decide(rule, b.error.errorPercent, u ? u->expandedPercent : 0, limit);
    v.verdict = std::string(metrology::verdictName(d.verdict));
    v.reason = std::string(metrology::reasonName(d.reason));
    if (d.verdict == metrology::Verdict::Inconclusive) {
        if (const auto in = planInputOf(m, point, countingWindowS)) {
            // Bounds and guarded: the interval or U(e) must keep clear of the limit by what the
            // best value leaves; simple: U(e) within a fifth of it.
            const double distance = std::abs(std::abs(b.error.errorPercent.best) - limit);
            v.pulsesToDecide =
                pulsesFor(*in, rule == metrology::VerdictRule::Simple ? limit / 5 : distance);
        }
    }
    if (u)
        v.probabilityWithinLimit =
            metrology::probabilityWithin(b.error.errorPercent.best, u->standardPercent, limit);
    v.uncertainty = std::move(u);
    v.bounds = b;
}

}  // namespace

metrology::MeterTest testPointOf(const VerificationSettings& s, int check) {
    const TestTemperatures& t = s.check(check);
    metrology::MeterTest m{};
    m.litresPerPulse = s.litresPerPulse;
    m.flowC = t.flowC;
    m.returnC = t.returnC;
    m.flowUncertaintyK = t.flowUncertaintyK;
    m.returnUncertaintyK = t.returnUncertaintyK;
    m.pipe = s.installation;
    m.pressureBar = s.pressureBar;
    m.deltaThetaMinK = s.deltaThetaMinK;
    m.scope = s.scope;
    m.temperatureCorrelation = t.correlation;
    m.differenceUncertaintyK = t.differenceUncertaintyK;
    m.frequencyUncertaintyPercent = s.frequencyUncertaintyPercent;
    m.litresPerPulseUncertaintyPercent = s.litresPerPulseUncertaintyPercent;
    m.deltaThetaMaxK = s.deltaThetaMaxK;
    m.rule = s.rule;
    return m;
}

CheckVerdict judgeCheck(const std::vector<PollRecord>& polls, const MeterTable& table,
                        const VerificationSettings& settings, int check, std::optional<int> planned,
                        const std::set<int>& notHeld) {
    CheckVerdict v;
    v.check = std::clamp(check, 1, 3);
    v.settings = settings;
    v.point = settings.check(v.check);
    v.deltaThetaK = v.point.flowC - v.point.returnC;
    v.plannedPulses = planned;
    v.band = settings.band(v.check);
    v.insideBand = metrology::withinBand(*v.band, v.deltaThetaK);
    const metrology::MeterTest point = testPointOf(settings, v.check);
    try {
        v.heatCoefficient =
            metrology::heatCoefficient(point.flowC, point.returnC, point.pipe, point.pressureBar);
        metrology::MeterTest unit = point;
        unit.pulses = {1, 1, 1};
        unit.energyKWh = {1, 1, 1};
        v.limitPercent = metrology::meterError(unit).limitPercent;
    } catch (const BenchError& e) {
        v.pointRefused = e.what();
        v.heatCoefficient.reset();
        v.limitPercent.reset();
    }
    for (int row = 1; row < table.rowCount(); ++row) {
        MeterVerdict m;
        m.row = row;
        m.serial = table.text(Col::kSerial, row);
        if (m.serial.empty()) continue;
        const MeterPolls meterPolls = pollsOfRow(polls, row);
        if (notHeld.contains(row)) {
            m.reason = kVerdictTableChanged;
            m.text = kVerdictTableChangedText;
        } else if (!v.pointRefused.empty()) {
            m.readings = readingsOf(meterPolls);
            m.reason = kVerdictTestPointRefused;
            m.text = v.pointRefused;
        } else {
            judgeMeter(m, meterPolls, point, settings.timing.windowS,
                       !table.text(Col::kSecondValue, row).empty());
        }
        v.meters.push_back(std::move(m));
    }
    return v;
}

}  // namespace heatbench
