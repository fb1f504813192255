#include "app/verification_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>

#include "metrology/quantity_text.h"
#include "metrology/verdict.h"

namespace heatbench {
namespace {

using metrology::fixedText;

std::optional<std::int64_t> wholeCell(const std::string& text) {
    std::int64_t v = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size())
        return std::nullopt;
    return v;
}

// Pulses are whole at the bounds; a middle may fall on a half.
int pulseDecimals(const metrology::Interval& p) {
    for (const double v : {p.min, p.best, p.max})
        if (std::abs(v - std::round(v)) > 1e-9) return 1;
    return 0;
}

// 99.996 % reads "above 99.9 %", never "100.0 %".
std::string probabilityText(double p) {
    const std::string shown = fixedText(p * 100, 1);
    if (shown == "100.0" && p < 1) return "above 99.9 %";
    if (shown == "0.0" && p > 0) return "below 0.1 %";
    return shown + " %";
}

std::string signedText(double v, int decimals) {
    std::string t = fixedText(v, decimals);
    if (t.front() != '-' && t.find_first_not_of("0.") != std::string::npos) t.insert(0, "+");
    return t;
}

}  // namespace

std::string durationText(double seconds) {
    const auto total = static_cast<std::int64_t>(std::max(0.0, std::floor(seconds)));
    const std::int64_t h = total / 3600, m = total / 60 % 60, s = total % 60;
    char text[48];
    if (h > 0)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(h),
                      static_cast<long long>(m), static_cast<long long>(s));
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(m),
                      static_cast<long long>(s));
    return text;
}

std::string boundsText(const metrology::Interval& v, int fewest, const char* unit) {
    const int decimals = metrology::decimalsApart(v.min, v.max, fewest, fewest + 3);
    const std::string space = *unit ? " " : "";
    return fixedText(v.min, decimals) + " … " + fixedText(v.max, decimals) + space + unit +
           " (best " + fixedText(v.best, decimals) + ")";
}

std::string testPointText(const CheckVerdict& v) {
    std::string t = "Check " + std::to_string(v.check) + ": θf " +
                    metrology::celsiusText(v.point.flowC) + ", θr " +
                    metrology::celsiusText(v.point.returnC) + ", Δθ " +
                    metrology::kelvinText(v.deltaThetaK);
    if (v.point.flowUncertaintyK > 0 || v.point.returnUncertaintyK > 0)
        t += ", U(θf) " + metrology::kelvinText(v.point.flowUncertaintyK, 2) + ", U(θr) " +
             metrology::kelvinText(v.point.returnUncertaintyK, 2) + " (k = 2)";
    if (v.point.differenceUncertaintyK > 0)
        t += ", U(Δθ) " + metrology::kelvinText(v.point.differenceUncertaintyK, 3) + " (k = 2)";
    else if (v.point.correlation > 0)
        t += ", r(θf, θr) " + fixedText(v.point.correlation, 2);
    if (v.heatCoefficient) t += ", k " + fixedText(*v.heatCoefficient, 5) + " kWh/(m³·K)";
    if (v.limitPercent) t += ", limit ±" + fixedText(*v.limitPercent, 2) + " %";
    t += ", rule " + std::string(metrology::verdictRuleTitle(v.settings.rule));
    if (v.band && !v.insideBand)
        t += ". Δθ " + metrology::kelvinText(v.deltaThetaK) +
             " lies outside EN 1434-5's band for " + "check " + std::to_string(v.check) + ", " +
             metrology::kelvinText(v.band->lowK) + " to " + metrology::kelvinText(v.band->highK);
    if (!v.pointRefused.empty()) t += ". No error at this test point: " + v.pointRefused;
    return t;
}

VerdictKind verdictKind(const MeterVerdict& m) {
    if (!m.verdict) return VerdictKind::None;
    if (*m.verdict == "pass") return VerdictKind::Pass;
    if (*m.verdict == "fail") return VerdictKind::Fail;
    return VerdictKind::Inconclusive;
}

const char* verdictWord(VerdictKind kind) {
    switch (kind) {
        case VerdictKind::Pass:
            return "PASS";
        case VerdictKind::Fail:
            return "FAIL";
        case VerdictKind::Inconclusive:
            return "INCONCLUSIVE";
        case VerdictKind::None:
            break;
    }
    return "NO VERDICT";
}

std::vector<std::string> meterFigureLines(const MeterVerdict& m,
                                          std::optional<double> limitPercent) {
    std::vector<std::string> lines;
    const std::string why = m.reason + (m.text.empty() ? "" : ": " + m.text);
    if (!m.bounds) {
        lines.push_back(why.empty() ? std::string("no figures yet") : why);
        return lines;
    }
    const metrology::ReadingBounds& b = *m.bounds;
    lines.push_back("ΔE " + boundsText(b.energyKWh, 3, "kWh"));
    const metrology::Interval& p = b.pulses;
    lines.push_back("ΔP " + boundsText(p, pulseDecimals(p), ""));
    lines.push_back("E " + boundsText(b.error.referenceEnergyKWh, 3, "kWh"));
    const metrology::Interval& e = b.error.errorPercent;
    const int decimals = metrology::decimalsApart(e.min, e.max, 2, 4);
    lines.push_back("e " + signedText(e.min, decimals) + " … " + signedText(e.max, decimals) +
                    " % (best " + signedText(e.best, decimals) + ")");
    const double limit = limitPercent.value_or(b.error.limitPercent);
    lines.push_back("limit ±" + fixedText(limit, 2) + " %");
    if (m.uncertainty) {
        std::string u = "U(e) ±" +
                        fixedText(m.uncertainty->expandedPercent, std::max(decimals, 3)) +
                        " % (k = 2)";
        if (m.probabilityWithinLimit)
            u += ", within the limit with " + probabilityText(*m.probabilityWithinLimit);
        lines.push_back(u);
    }
    if (verdictKind(m) == VerdictKind::Inconclusive) {
        lines.push_back(why);
        lines.push_back(m.pulsesToDecide
                            ? "decided at about " + std::to_string(*m.pulsesToDecide) + " pulses"
                            : std::string("no number of pulses up to 99999 would decide"));
    }
    return lines;
}

VerdictKind archivedVerdictKind(const std::optional<ArchivedVerdict>& archived) {
    MeterVerdict m;
    if (archived) m.verdict = archived->verdict;
    return verdictKind(m);
}

std::vector<std::string> loadedRecordLines(const std::optional<ArchivedVerdict>& archived) {
    if (!archived) return {kLoadedWithoutVerdict};
    const ArchivedVerdict& a = *archived;
    std::string from =
        "loaded from msrs.dat; in the archive: the run of " + a.started.value_or("an unknown date");
    if (a.startedOffset) from += " (" + *a.startedOffset + ")";
    if (!a.benchName.empty()) from += " on " + a.benchName;
    if (a.check) from += ", check " + std::to_string(*a.check);
    from += ", row " + std::to_string(a.row);
    std::vector<std::string> lines{from};
    if (a.errorPercent) {
        const metrology::Interval& e = *a.errorPercent;
        const int decimals = metrology::decimalsApart(e.min, e.max, 2, 4);
        lines.push_back("e " + signedText(e.min, decimals) + " … " + signedText(e.max, decimals) +
                        " % (best " + signedText(e.best, decimals) + ")");
    }
    if (a.limitPercent) lines.push_back("limit ±" + fixedText(*a.limitPercent, 2) + " %");
    if (!a.verdict || *a.verdict == "inconclusive")
        lines.push_back(a.reason + (a.text.empty() ? "" : ": " + a.text));
    if (!a.unreadable.empty()) lines.push_back(a.unreadable);
    return lines;
}

RunFigures runFigures(const std::vector<PollRecord>& polls, const MeterTable& table, double nowS,
                      std::optional<std::int64_t> readout) {
    RunFigures run;
    run.elapsedS = nowS;
    struct Seen {
        std::optional<double> last;
        std::optional<double> grewAt;
        std::vector<double> times;
    };
    std::map<int, Seen> seen;
    for (const PollRecord& p : polls) {
        if (p.t && p.row > 0) seen[p.row].times.push_back(*p.t);
        if (!p.value || !p.t) continue;
        for (const int row : p.matchedRows) {
            Seen& s = seen[row];
            if (s.last && *p.value > *s.last) s.grewAt = p.t;
            s.last = p.value;
        }
    }
    for (int row = 1; row < table.rowCount(); ++row) {
        if (table.text(Col::kSerial, row).empty()) continue;
        MeterProgress m;
        m.row = row;
        for (const int c : {Col::kFirstValue, Col::kSecondValue, Col::kThirdValue})
            if (!table.text(c, row).empty()) ++m.readings;
        const Seen& s = seen[row];
        if (s.grewAt) m.grewAgoS = std::max(0.0, nowS - *s.grewAt);
        if (m.readings == 2 && readout)
            if (const auto second = wholeCell(table.text(Col::kSecondPulses, row)))
                m.sinceSecond = static_cast<double>(*readout - *second);
        // A sweep: the time between the meter's last two requests, while it is still asked.
        if (m.readings < 3 && s.times.size() >= 2) {
            const double sweep = s.times.back() - s.times[s.times.size() - 2];
            if (sweep > 0 && (!run.sweepS || sweep > *run.sweepS)) run.sweepS = sweep;
        }
        run.meters.push_back(m);
    }
    return run;
}

std::string progressText(const MeterProgress& m, const RunFigures& run) {
    std::string t = "readings " + std::to_string(m.readings);
    if (m.readings < 3)
        t += m.grewAgoS ? " · grew " + durationText(*m.grewAgoS) + " ago"
                        : std::string(" · not grown yet");
    if (run.plannedPulses > 0 && m.readings == 2)
        t += m.sinceSecond ? " · " + fixedText(*m.sinceSecond, 0) + " of " +
                                 std::to_string(run.plannedPulses) + " pulses"
                           : " · N " + std::to_string(run.plannedPulses) + " pulses";
    else if (run.plannedPulses > 0 && m.readings < 2)
        t += " · N " + std::to_string(run.plannedPulses) + " pulses";
    return t;
}

TimeLeft timeLeft(const RunFigures& run) {
    if (run.meters.empty()) return {std::nullopt, "no meter in the table"};
    const bool allDone = std::all_of(run.meters.begin(), run.meters.end(),
                                     [](const MeterProgress& m) { return m.readings >= 3; });
    if (allDone) return {0.0, {}};
    const bool beforeSecond = std::any_of(run.meters.begin(), run.meters.end(),
                                          [](const MeterProgress& m) { return m.readings < 2; });
    if (run.autoPlan && run.plannedPulses == 0 && beforeSecond)
        return {std::nullopt, "the planned pulses are worked out when a meter takes reading 2"};
    if (!run.sweepS) return {std::nullopt, "no meter has been asked twice yet to time a sweep"};
    const double sweep = *run.sweepS;
    double most = 0;
    for (const MeterProgress& m : run.meters) {
        if (m.readings >= 3) continue;
        double left = 0;
        if (run.plannedPulses > 0) {
            if (!run.frequencyHz || !(*run.frequencyHz > 0))
                return {std::nullopt, "the generator's frequency is not known"};
            const double pulses = m.readings == 2 && m.sinceSecond
                                      ? std::max(0.0, run.plannedPulses - *m.sinceSecond)
                                      : static_cast<double>(run.plannedPulses);
            left = std::max(0, 2 - m.readings) * sweep + pulses / *run.frequencyHz + sweep;
        } else {
            left = (3 - m.readings) * sweep;
        }
        most = std::max(most, left);
    }
    return {most, {}};
}

std::string runText(const RunFigures& run) {
    std::string t = "Running " + durationText(run.elapsedS);
    const TimeLeft left = timeLeft(run);
    if (left.seconds)
        t += ", about " + durationText(*left.seconds) + " left";
    else
        t += ", time left unknown: " + left.reason;
    return t;
}

}  // namespace heatbench
