#include "verification/verification_settings.h"

#include <charconv>
#include <cmath>

namespace heatbench {
namespace {

struct NumberKey {
    const char* key;
    double low, high;  // the range a value must lie in
    double scale;      // the file's unit to the setting's
};

void readNumber(const IniFile& ini, const NumberKey& k, double& setting,
                std::vector<std::string>& problems) {
    const std::string text = ini.readString(kVerificationSection, k.key, "");
    if (text.empty()) return;
    const std::optional<double> v = readSettingNumber(text);
    if (!v || *v < k.low || *v > k.high) {
        problems.push_back("Settings file: [" + std::string(kVerificationSection) + "] " + k.key +
                           "=" + text + " is not a number from " + settingNumberText(k.low) +
                           " to " + settingNumberText(k.high) + "; " +
                           settingNumberText(setting / k.scale) + " is used");
        return;
    }
    setting = *v * k.scale;
}

template <typename T>
void readChoice(const IniFile& ini, const char* key,
                std::initializer_list<std::pair<const char*, T>> names, T& setting,
                std::vector<std::string>& problems) {
    const std::string text = ini.readString(kVerificationSection, key, "");
    if (text.empty()) return;
    std::string list, now;
    for (const auto& [name, value] : names) {
        if (text == name) {
            setting = value;
            return;
        }
        list += (list.empty() ? "" : " or ") + std::string(name);
        if (value == setting && now.empty()) now = name;
    }
    problems.push_back("Settings file: [" + std::string(kVerificationSection) + "] " + key + "=" +
                       text + " is not " + list + "; " + now + " is used");
}

}  // namespace

metrology::DifferenceBand VerificationSettings::band(int k) const {
    switch (std::clamp(k, 1, 3)) {
        case 1:
            return {deltaThetaMinK, band1Factor * deltaThetaMinK};
        case 2:
            return {band2LowK, band2HighK};
        default:
            break;
    }
    return {deltaThetaMaxK - band3WidthK, deltaThetaMaxK};
}

std::optional<int> readPlannedPulses(std::string_view text) {
    int n = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), n);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size() || n < 0 ||
        n > kMostPlannedPulses)
        return std::nullopt;
    return n;
}

std::string_view installationName(metrology::FlowSensorPipe pipe) {
    return pipe == metrology::FlowSensorPipe::Flow ? "flow" : "return";
}

std::optional<double> readSettingNumber(std::string_view text) {
    double v = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size() || !std::isfinite(v))
        return std::nullopt;
    return v;
}

std::string settingNumberText(double v) {
    char buffer[32];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
    return std::string(buffer, r.ptr);
}

VerificationSettings LoadVerificationSettings(const IniFile& ini,
                                              std::vector<std::string>& problems) {
    VerificationSettings s;
    readNumber(ini, {"MeterDataAge", 0, 3600, 1}, s.timing.meterDataAgeS, problems);
    readNumber(ini, {"FrequencyTolerance", 0, 10, 0.01}, s.timing.frequencyTolerance, problems);
    readNumber(ini, {"StampTolerance", 0, 1000, 0.001}, s.timing.stampToleranceS, problems);
    for (int k = 1; k <= 3; ++k) {
        TestTemperatures& t = s.checks[static_cast<std::size_t>(k - 1)];
        const std::string n = std::to_string(k);
        readNumber(ini, {("Tf" + n).c_str(), 0, 200, 1}, t.flowC, problems);
        readNumber(ini, {("Tr" + n).c_str(), 0, 200, 1}, t.returnC, problems);
        readNumber(ini, {("UTf" + n).c_str(), 0, 10, 1}, t.flowUncertaintyK, problems);
        readNumber(ini, {("UTr" + n).c_str(), 0, 10, 1}, t.returnUncertaintyK, problems);
        readNumber(ini, {("RTfTr" + n).c_str(), 0, 1, 1}, t.correlation, problems);
        readNumber(ini, {("UDt" + n).c_str(), 0, 10, 1}, t.differenceUncertaintyK, problems);
    }
    readNumber(ini, {"UFrequency", 0, 10, 1}, s.frequencyUncertaintyPercent, problems);
    readNumber(ini, {"LitresPerPulse", 0.000001, 1e6, 1}, s.litresPerPulse, problems);
    readNumber(ini, {"ULitresPerPulse", 0, 10, 1}, s.litresPerPulseUncertaintyPercent, problems);
    readNumber(ini, {"DtMin", 0.01, 100, 1}, s.deltaThetaMinK, problems);
    readNumber(ini, {"DtMax", 0.01, 200, 1}, s.deltaThetaMaxK, problems);
    readNumber(ini, {"DtBand1Factor", 1, 10, 1}, s.band1Factor, problems);
    readNumber(ini, {"DtBand2Low", 0, 200, 1}, s.band2LowK, problems);
    readNumber(ini, {"DtBand2High", 0, 200, 1}, s.band2HighK, problems);
    readNumber(ini, {"DtBand3Width", 0, 200, 1}, s.band3WidthK, problems);
    readNumber(ini, {"PressureBar", 1, 250, 1}, s.pressureBar, problems);
    readChoice(
        ini, "Installation",
        {{"flow", metrology::FlowSensorPipe::Flow}, {"return", metrology::FlowSensorPipe::Return}},
        s.installation, problems);
    readChoice(ini, "Scope",
               {{"calculator", metrology::LimitScope::Calculator},
                {"with-sensors", metrology::LimitScope::WithSensors}},
               s.scope, problems);
    readChoice(ini, "Rule",
               {{"bounds", metrology::VerdictRule::Bounds},
                {"guarded", metrology::VerdictRule::Guarded},
                {"simple", metrology::VerdictRule::Simple},
                {"best", metrology::VerdictRule::Simple}},
               s.rule, problems);
    const std::string planned = ini.readString(kVerificationSection, "PlannedPulses", "");
    if (!planned.empty()) {
        if (const std::optional<int> n = readPlannedPulses(planned))
            s.plannedPulses = *n;
        else if (planned == "auto")
            s.plannedPulses.reset();
        else
            problems.push_back("Settings file: [" + std::string(kVerificationSection) +
                               "] PlannedPulses=" + planned +
                               " is neither a whole number from 0 to " +
                               std::to_string(kMostPlannedPulses) + " nor auto; 0 is used");
    }
    return s;
}

}  // namespace heatbench
