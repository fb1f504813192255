#include "cli/run_options.h"

#include <charconv>
#include <filesystem>
#include <map>

namespace heatbench {

const char* const kRunUsage =
    "usage: heatbench-cli run --meter-port DEV --generator-port DEV --meters FILE\n"
    "    [--meter-speed N] [--meter-parity TEXT] [--generator-speed N] [--generator-parity TEXT]\n"
    "    [--timeout MS] [--frequency HZ] [--auto-set] [--multical66]\n"
    "    [--clear-values] [--clear-pulses] [--check 1|2|3]\n"
    "    [--save-local DIR] [--table-out FILE] [--max-seconds S]\n"
    "    [--excel WORKBOOK --settings FILE]\n";

namespace {

std::string absolutePath(const std::string& p) {
    std::error_code ec;
    const auto abs = std::filesystem::absolute(p, ec);
    return ec ? p : abs.lexically_normal().string();
}

std::optional<int> wholeNumber(const std::string& text) {
    int v = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
    return v;
}

}  // namespace

ParsedRunOptions parseRunOptions(const std::vector<std::string>& args) {
    RunOptions o;
    const std::map<std::string, std::string*> texts{
        {"--meter-port", &o.meterPort},         {"--generator-port", &o.generatorPort},
        {"--meters", &o.meters},                {"--meter-speed", &o.meterSpeed},
        {"--meter-parity", &o.meterParity},     {"--generator-speed", &o.generatorSpeed},
        {"--generator-parity", &o.generatorParity}, {"--timeout", &o.timeout},
        {"--frequency", &o.frequency},          {"--save-local", &o.saveLocal},
        {"--table-out", &o.tableOut},           {"--excel", &o.excel},
        {"--settings", &o.settings}};
    const std::map<std::string, bool*> flags{{"--auto-set", &o.autoSet},
                                             {"--multical66", &o.multical66},
                                             {"--clear-values", &o.clearValues},
                                             {"--clear-pulses", &o.clearPulses}};
    const auto fail = [](std::string text) { return ParsedRunOptions{std::nullopt, std::move(text)}; };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (const auto f = flags.find(a); f != flags.end()) {
            *f->second = true;
            continue;
        }
        const bool takesValue = texts.count(a) || a == "--check" || a == "--max-seconds";
        if (!takesValue) return fail("unknown option '" + a + "'");
        if (i + 1 >= args.size()) return fail("option " + a + " needs a value");
        const std::string& value = args[++i];
        if (a == "--frequency") o.autoSet = true;  // otherwise it would never be sent
        if (const auto t = texts.find(a); t != texts.end()) {
            *t->second = value;
        } else if (a == "--check") {
            const auto n = wholeNumber(value);
            if (!n || *n < 1 || *n > 3) return fail("--check takes 1, 2 or 3, not '" + value + "'");
            o.check = *n;
        } else {
            const auto n = wholeNumber(value);
            if (!n || *n <= 0) return fail("--max-seconds takes a positive whole number, not '" + value + "'");
            o.maxSeconds = *n;
        }
    }
    if (o.meterPort.empty()) return fail("--meter-port is required");
    if (o.generatorPort.empty()) return fail("--generator-port is required");
    if (o.meters.empty()) return fail("--meters is required");
    // The bench later works from the executable's folder; paths given here mean the caller's.
    if (!o.excel.empty() && o.settings.empty()) return fail("--excel needs --settings");
    for (std::string* p : {&o.meters, &o.saveLocal, &o.tableOut, &o.excel, &o.settings})
        if (!p->empty()) *p = absolutePath(*p);
    if (!o.settings.empty() && !std::filesystem::is_regular_file(o.settings))
        return fail("settings file " + o.settings + " does not exist");
    // A device given as a relative path ("sim/mbus"); "COM3" and "ttyUSB0" are names.
    for (std::string* p : {&o.meterPort, &o.generatorPort})
        if (p->find('/') != std::string::npos) *p = absolutePath(*p);
    return {o, {}};
}

}  // namespace heatbench
