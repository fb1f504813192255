#include "cli/plan_command.h"

#include <charconv>
#include <filesystem>
#include <map>
#include <optional>

#include "base/bench_error.h"
#include "cli/json_text.h"
#include "metrology/plan.h"
#include "metrology/quantity_text.h"
#include "metrology/verdict.h"
#include "platform/ini_file.h"
#include "verification/check_verdict.h"
#include "verification/verification_settings.h"

namespace heatbench {

const char* const kPlanUsage =
    "usage: heatbench-cli plan [--settings FILE] [--check 1|2|3] [--meters N]\n"
    "    [--meter-speed BAUD] [--timeout MS] [--frequency HZ] [--step KWH] [--json]\n";

namespace {

// An answer of a heat meter with its usual records, in bytes: what a poll waits for at most.
constexpr int kAnswerBytes = 64;
constexpr int kTurnaroundMs = 5;
constexpr int kSilenceTickMs = 20;

struct PlanOptions {
    std::string settings;
    int check = 2;
    int meters = 8;
    int baud = 2400;
    int timeoutMs = 650;
    double frequencyHz = 50;
    double stepKWh = 0.001;
    bool json = false;
};

std::optional<double> positive(const std::string& text) {
    const std::optional<double> v = readSettingNumber(text);
    if (!v || !(*v > 0)) return std::nullopt;
    return v;
}

std::optional<int> whole(const std::string& text, int low, int high) {
    int v = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size() || v < low || v > high)
        return std::nullopt;
    return v;
}

std::optional<std::string> parse(const std::vector<std::string>& args, PlanOptions& o) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--json") {
            o.json = true;
            continue;
        }
        if (i + 1 >= args.size()) return "option " + a + " needs a value";
        const std::string& v = args[++i];
        const auto bad = [&](const std::string& what) {
            return a + " takes " + what + ", not '" + v + "'";
        };
        if (a == "--settings") {
            o.settings = v;
        } else if (a == "--check") {
            const auto n = whole(v, 1, 3);
            if (!n) return bad("1, 2 or 3");
            o.check = *n;
        } else if (a == "--meters") {
            const auto n = whole(v, 1, 250);
            if (!n) return bad("a whole number from 1 to 250");
            o.meters = *n;
        } else if (a == "--meter-speed") {
            const auto n = whole(v, 300, 115200);
            if (!n) return bad("a speed from 300 to 115200 baud");
            o.baud = *n;
        } else if (a == "--timeout") {
            const auto n = whole(v, 1, 60000);
            if (!n) return bad("milliseconds from 1 to 60000");
            o.timeoutMs = *n;
        } else if (a == "--frequency") {
            const auto f = positive(v);
            if (!f || *f > 100) return bad("a frequency above 0 and up to 100 Hz");
            o.frequencyHz = *f;
        } else if (a == "--step") {
            const auto s = positive(v);
            if (!s) return bad("a register step above 0 in kWh, written with '.'");
            o.stepKWh = *s;
        } else {
            return "unknown option '" + a + "'";
        }
    }
    return std::nullopt;
}

// The time between two polls of one meter: each poll waits the reply timeout, or the
// answer's end when that comes later, then the 20 ms tick that finds it complete.
double sweepSeconds(const PlanOptions& o) {
    const double answerMs = kTurnaroundMs + kAnswerBytes * 11 * 1000.0 / o.baud;
    return o.meters * (std::max<double>(o.timeoutMs, answerMs) + kSilenceTickMs) / 1000;
}

}  // namespace

int runPlanCommand(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
    PlanOptions o;
    if (const auto problem = parse(args, o)) {
        std::fprintf(err, "heatbench-cli plan: %s\n\n%s", problem->c_str(), kPlanUsage);
        return 2;
    }
    VerificationSettings settings;
    if (!o.settings.empty()) {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(o.settings, ec)) {
            std::fprintf(err, "heatbench-cli plan: settings file %s does not exist\n\n%s",
                         o.settings.c_str(), kPlanUsage);
            return 2;
        }
        try {
            std::vector<std::string> problems;
            settings = LoadVerificationSettings(IniFile(o.settings), problems);
            for (const std::string& p : problems)
                std::fprintf(err, "heatbench-cli plan: %s\n", p.c_str());
        } catch (const BenchError& e) {
            std::fprintf(err, "heatbench-cli plan: %s\n", e.what());
            return 2;
        }
    }
    // A count answer is known to half a pulse, and its stamp to δ.
    const double u = 0.5 + o.frequencyHz * settings.timing.stampToleranceS;
    const double sweep = sweepSeconds(o);
    try {
        const metrology::Plan plan = metrology::planCheck(
            {testPointOf(settings, o.check), o.stepKWh, u, sweep, o.frequencyHz});
        const TestTemperatures& t = settings.check(o.check);
        if (o.json) {
            std::string line = "{\"check\":" + std::to_string(o.check) + ",\"tf\":";
            appendJsonNumber(line, t.flowC);
            line += ",\"tr\":";
            appendJsonNumber(line, t.returnC);
            line += ",\"limitPercent\":";
            appendJsonNumber(line, plan.limitPercent);
            line += ",\"rule\":";
            appendJsonString(line, std::string(metrology::verdictRuleName(settings.rule)));
            line += ",\"stepKWh\":";
            appendJsonNumber(line, o.stepKWh);
            line += ",\"countUncertainty\":";
            appendJsonNumber(line, u);
            line += ",\"sweepSeconds\":";
            appendJsonNumber(line, sweep);
            line += ",\"frequencyHz\":";
            appendJsonNumber(line, o.frequencyHz);
            line += ",\"pulses\":" + std::to_string(plan.pulses) + ",\"halfWidthPercent\":";
            appendJsonNumber(line, plan.halfWidthPercent);
            line += ",\"seconds\":";
            appendJsonNumber(line, plan.seconds);
            line += ",\"expandedPercent\":";
            appendJsonNumber(line, plan.expandedPercent);
            line += ",\"temperaturesPercent\":";
            appendJsonNumber(line, plan.temperaturesPercent);
            line += "}\n";
            std::fputs(line.c_str(), out);
        } else {
            std::fprintf(out,
                         "check %d at %s / %s °C: limit %s %%, a fifth of it %s %%, rule %s\n"
                         "pulses between readings 2 and 3: %d (U(e) %s %% at k = 2, of which the "
                         "temperatures %s %%; the bounds ±%s %%)\n"
                         "time from START to the third reading: about %s s (%d meters, a sweep of "
                         "%s s, %s Hz)\n",
                         o.check, metrology::numberText(t.flowC).c_str(),
                         metrology::numberText(t.returnC).c_str(),
                         metrology::fixedText(plan.limitPercent, 3).c_str(),
                         metrology::fixedText(plan.limitPercent / 5, 3).c_str(),
                         std::string(metrology::verdictRuleTitle(settings.rule)).c_str(),
                         plan.pulses, metrology::fixedText(plan.expandedPercent, 3).c_str(),
                         metrology::fixedText(plan.temperaturesPercent, 3).c_str(),
                         metrology::fixedText(plan.halfWidthPercent, 3).c_str(),
                         metrology::fixedText(plan.seconds, 0).c_str(), o.meters,
                         metrology::fixedText(sweep, 2).c_str(),
                         metrology::numberText(o.frequencyHz).c_str());
        }
    } catch (const BenchError& e) {
        std::fprintf(err, "heatbench-cli plan: %s\n", e.what());
        return 1;
    }
    return 0;
}

}  // namespace heatbench
