#include "cli/verdict_json.h"

#include "cli/json_text.h"
#include "metrology/error_limits.h"
#include "metrology/uncertainty.h"
#include "metrology/verdict.h"

namespace heatbench {
namespace {

void number(std::string& out, const char* key, const std::optional<double>& v) {
    out += '"';
    out += key;
    out += "\":";
    appendJsonNumber(out, v);
}

void text(std::string& out, const char* key, const std::string& v, bool nullWhenEmpty = false) {
    out += '"';
    out += key;
    out += "\":";
    if (nullWhenEmpty && v.empty())
        out += "null";
    else
        appendJsonString(out, v);
}

void interval(std::string& out, const char* key, const metrology::Interval& i) {
    out += '"';
    out += key;
    out += "\":{";
    number(out, "min", i.min);
    out += ',';
    number(out, "best", i.best);
    out += ',';
    number(out, "max", i.max);
    out += '}';
}

void testPoint(std::string& out, const CheckVerdict& v) {
    const VerificationSettings& s = v.settings;
    out += "\"testPoint\":{";
    number(out, "tf", v.point.flowC);
    out += ',';
    number(out, "tr", v.point.returnC);
    out += ',';
    number(out, "dt", v.deltaThetaK);
    out += ',';
    number(out, "uTf", v.point.flowUncertaintyK);
    out += ',';
    number(out, "uTr", v.point.returnUncertaintyK);
    out += ',';
    number(out, "k", v.heatCoefficient);
    out += ',';
    number(out, "litresPerPulse", s.litresPerPulse);
    out += ',';
    number(out, "dtMin", s.deltaThetaMinK);
    out += ',';
    text(out, "installation", std::string(installationName(s.installation)));
    out += ',';
    number(out, "pressureBar", s.pressureBar);
    out += ',';
    text(out, "scope", std::string(metrology::limitScopeName(s.scope)));
    out += ',';
    number(out, "limitPercent", v.limitPercent);
    out += ',';
    number(out, "plannedPulses",
           v.plannedPulses ? std::optional<double>(*v.plannedPulses) : std::nullopt);
    out += ',';
    text(out, "refused", v.pointRefused, true);
    out += ',';
    number(out, "rTfTr", v.point.correlation);
    out += ',';
    number(out, "uDt", v.point.differenceUncertaintyK);
    out += ',';
    number(out, "uFrequencyPercent", s.frequencyUncertaintyPercent);
    out += ',';
    number(out, "uLitresPerPulsePercent", s.litresPerPulseUncertaintyPercent);
    out += ',';
    number(out, "dtMax", s.deltaThetaMaxK);
    out += ",\"band\":";
    if (v.band) {
        out += '{';
        number(out, "low", v.band->lowK);
        out += ',';
        number(out, "high", v.band->highK);
        out += ",\"inside\":";
        out += v.insideBand ? "true" : "false";
        out += '}';
    } else {
        out += "null";
    }
    out += '}';
}

void uncertainty(std::string& out, const std::optional<metrology::Uncertainty>& u) {
    out += "\"uncertainty\":";
    if (!u) {
        out += "null";
        return;
    }
    out += '{';
    number(out, "standard", u->standardPercent);
    out += ',';
    number(out, "expanded", u->expandedPercent);
    out += ',';
    number(out, "coverage", u->coverage);
    out += ",\"budget\":[";
    for (std::size_t i = 0; i < u->budget.size(); ++i) {
        const metrology::BudgetLine& l = u->budget[i];
        if (i > 0) out += ',';
        out += '{';
        text(out, "source", l.source);
        out += ',';
        text(out, "distribution", metrology::distributionName(l.distribution));
        out += ',';
        number(out, "standard", l.standard);
        out += ',';
        text(out, "unit", l.unit);
        out += ',';
        number(out, "sensitivity", l.sensitivity);
        out += '}';
    }
    out += "]}";
}

void reading(std::string& out, const ReadingFigures& r) {
    out +=
        "{\"reading\":" + std::to_string(r.reading) + ",\"poll\":" + std::to_string(r.poll) + ',';
    number(out, "value", r.value);
    out += ',';
    number(out, "step", r.step);
    out += ',';
    number(out, "count", r.count);
    out += ',';
    number(out, "qMin", r.countMin);
    out += ',';
    number(out, "qMax", r.countMax);
    out += ',';
    number(out, "wholePulseMin", r.wholePulseMin);
    out += ',';
    number(out, "wholePulseMax", r.wholePulseMax);
    out += ',';
    number(out, "previousCountMin", r.previousCountMin);
    out += '}';
}

void meter(std::string& out, const MeterVerdict& m) {
    out += "{\"row\":" + std::to_string(m.row) + ',';
    text(out, "serial", m.serial);
    out += ",\"readings\":[";
    for (std::size_t i = 0; i < m.readings.size(); ++i) {
        if (i > 0) out += ',';
        reading(out, m.readings[i]);
    }
    out += "],";
    if (m.bounds) {
        const metrology::ReadingBounds& b = *m.bounds;
        number(out, "energyDifference", b.energyKWh.best);
        out += ',';
        interval(out, "energy", b.energyKWh);
        out += ',';
        interval(out, "pulses", b.pulses);
        out += ',';
        interval(out, "referenceEnergy", b.error.referenceEnergyKWh);
        out += ',';
        interval(out, "errorPercent", b.error.errorPercent);
        out += ',';
        number(out, "limitPercent", b.error.limitPercent);
    } else {
        out +=
            "\"energyDifference\":null,\"energy\":null,\"pulses\":null,\"referenceEnergy\":null,"
            "\"errorPercent\":null,\"limitPercent\":null";
    }
    out += ',';
    if (m.verdict)
        text(out, "verdict", *m.verdict);
    else
        out += "\"verdict\":null";
    out += ',';
    // A pass or fail needs no reason; inconclusive and no verdict say why.
    const bool decided = m.verdict && *m.verdict != "inconclusive";
    text(out, "reason", decided ? std::string() : m.reason, true);
    out += ',';
    text(out, "text", m.text, true);
    out += ',';
    number(out, "pulsesToDecide",
           m.pulsesToDecide ? std::optional<double>(*m.pulsesToDecide) : std::nullopt);
    out += ',';
    uncertainty(out, m.uncertainty);
    out += ',';
    number(out, "probabilityWithinLimit", m.probabilityWithinLimit);
    out += '}';
}

}  // namespace

std::string verdictJson(const CheckVerdict& v) {
    std::string out = "{\"check\":" + std::to_string(v.check) + ",\"rule\":";
    appendJsonString(out, std::string(metrology::verdictRuleName(v.settings.rule)));
    out += ',';
    text(out, "decisionRule", std::string(metrology::verdictRuleTitle(v.settings.rule)));
    out += ',';
    testPoint(out, v);
    out += ",\"meters\":[";
    for (std::size_t i = 0; i < v.meters.size(); ++i) {
        if (i > 0) out += ',';
        meter(out, v.meters[i]);
    }
    out += "]}\n";
    return out;
}

}  // namespace heatbench
