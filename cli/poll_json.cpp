#include "cli/poll_json.h"

#include "cli/json_text.h"

namespace heatbench {
namespace {

void optionalString(std::string& out, const std::optional<std::string>& s) {
    if (s)
        appendJsonString(out, *s);
    else
        out += "null";
}

// Empty text is no reason.
void reason(std::string& out, const std::string& s) {
    if (s.empty())
        out += "null";
    else
        appendJsonString(out, s);
}

}  // namespace

std::string pollJsonLine(const PollRecord& r) {
    std::string out;
    out.reserve(256 + r.answer.size());
    out += "{\"n\":";
    out += std::to_string(r.number);
    out += ",\"t\":";
    appendJsonNumber(out, r.t);
    out += ",\"segment\":";
    out += std::to_string(r.count.segment);
    out += ",\"row\":";
    out += std::to_string(r.row);
    out += ",\"matchedRows\":[";
    for (std::size_t i = 0; i < r.matchedRows.size(); ++i) {
        if (i > 0) out += ',';
        out += std::to_string(r.matchedRows[i]);
    }
    out += "],\"address\":";
    out += std::to_string(r.address);
    out += ",\"serial\":";
    optionalString(out, r.serial);
    out += ",\"pulses\":";
    appendJsonNumber(out, r.count.pulses);
    out += ",\"pulsesUncertainty\":";
    appendJsonNumber(out,
                     r.count.pulses ? std::optional<double>(r.count.uncertainty) : std::nullopt);
    out += ",\"pulsesReason\":";
    reason(out, r.count.pulses ? std::string() : r.count.reason);
    out += ",\"outcome\":";
    appendJsonString(out, r.outcome);
    out += ",\"reason\":";
    reason(out, r.reason);
    out += ",\"answer\":";
    appendJsonString(out, r.answer);
    out += ",\"value\":";
    appendJsonNumber(out, r.value);
    out += ",\"unit\":";
    if (r.unit)
        out += std::to_string(*r.unit);
    else
        out += "null";
    out += ",\"step\":";
    appendJsonNumber(out, r.step);
    out += ",\"cellPulses\":";
    if (r.cellPulses)
        out += std::to_string(*r.cellPulses);
    else
        out += "null";
    out += ",\"cellPulsesAge\":";
    appendJsonNumber(out, r.cellPulsesAgeS);
    out += ",\"valueKWh\":";
    appendJsonNumber(out, r.valueKWh);
    out += ",\"stepKWh\":";
    appendJsonNumber(out, r.stepKWh);
    out += ",\"pulsesFrom\":";
    if (r.pulsesFrom)
        out += std::to_string(*r.pulsesFrom);
    else
        out += "null";
    out += ",\"pulsesWidened\":";
    reason(out, r.count.pulses && r.pulsesFrom ? r.pulsesWidened : std::string());
    out += "}\n";
    return out;
}

}  // namespace heatbench
