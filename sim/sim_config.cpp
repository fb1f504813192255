#include "sim/sim_config.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <limits>
#include <set>

#include "link/mbus_frames.h"
#include "sim/water_properties.h"

namespace heatbench::sim {

const char* const kConfigHelp =
    "Config file: one setting per line, '#' starts a comment, words split by blanks.\n"
    "  mbus baud=2400 turnaround=5\n"
    "      speed the answers are paced at (11 bits per byte, 300..115200) and the\n"
    "      silence in ms before a meter answers (0..1000)\n"
    "  generator fault=NAME[:ARG] ...  may repeat; NAME is one of\n"
    "        no-line-end              count answers without LF CR\n"
    "        late[:K[:MS]]            every K-th count answer (K = 1) goes out MS ms\n"
    "                                 late (100, 1..60000), those after it behind it\n"
    "  meter N key=value ...          (N = 1..--meters)\n"
    "      serial=12345678            identification number, up to 8 digits\n"
    "      address=3                  primary address 0..250\n"
    "      version=0x14 medium=0x04   header bytes (decimal or 0x hex)\n"
    "      manufacturer=HBS           three letters A..Z\n"
    "      litres-per-pulse=1.0       volume per generator pulse (0.001..1000)\n"
    "      forward=70.0 return=50.0   temperatures in degC (0..200, forward >= return,\n"
    "                                 below boiling at the pressure)\n"
    "      installation=return|flow   the pipe that holds the flow sensor\n"
    "      pressure=16                bar: 6, 10, 16 or 25 (the water table's)\n"
    "      error=+0.8%                the meter counts the heat times 1 + error\n"
    "                                 (-50%..+50%)\n"
    "      energy=1000 volume=100     start values in kWh and m3 (0..999999)\n"
    "      step=0.001                 energy register step in kWh: 0.001 (VIF 03),\n"
    "                                 0.01 (04), 0.1 (05) or 1 (06)\n"
    "      energy-unit=wh|kwh         the same as step=0.001 or step=1\n"
    "      fault=NAME[:ARG]           may repeat; NAME is one of\n"
    "        silent                   no answer, no acknowledgement\n"
    "        bad-checksum[:K]         every K-th answer has a wrong checksum (K = 1)\n"
    "        garbage[:N]              N noise bytes before every answer (N = 4, 1..64)\n"
    "        long                     answers with a 261-byte frame (L = 255)\n"
    "        slow[:MS]                replies start MS later (1500, 1..60000)\n"
    "        trickle-under[:MS]       one byte every MS ms, under 20 (17, 1..19)\n"
    "        trickle-over[:MS]        one byte every MS ms, over 20 (23, 21..1000)\n"
    "        other-serial[:SERIAL]    answers with another serial (serial + 1)\n"
    "        frozen-energy            energy does not grow (volume does)\n"
    "        collide                  may share its address with other meters that\n"
    "                                 have it too; their answers go out at once\n"
    "Defaults: meter i has serial 123456ii, address i, version 0x14, medium 0x04 (heat),\n"
    "manufacturer HBS, 1 litre per pulse, 70.0/50.0 degC, flow sensor in the return pipe,\n"
    "16 bar, error 0, energy i*1000 kWh, volume i*100 m3, step 0.001 kWh.\n"
    "Energy per pulse in kWh: litres-per-pulse / 1000 * (h(forward) - h(return))\n"
    "/ v(sensor) / 3600 * (1 + error), h (kJ/kg) and v (m3/kg) of water at the\n"
    "pressure, the sensor's pipe as installed; the register shows the energy cut down\n"
    "to a whole number of steps.\n";

namespace {

constexpr std::int64_t kMaxStartKWh = 999'999;
constexpr double kMaxStartM3 = 999'999;

struct Where {
    std::string_view source;
    std::size_t line;

    [[noreturn]] void fail(const std::string& what) const {
        throw ConfigError(std::string(source) + " line " + std::to_string(line) + ": " + what);
    }
};

// CR too, so that files with Windows line ends read the same.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isBlank(line[i]))
            ++i;
        const std::size_t start = i;
        while (i < line.size() && !isBlank(line[i]))
            ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

// Decimal, or hexadecimal after 0x.
std::optional<unsigned long> toUnsigned(std::string_view text) {
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    unsigned long v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, base);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

unsigned long number(const Where& at, std::string_view key, std::string_view text,
                     unsigned long min, unsigned long max) {
    const auto v = toUnsigned(text);
    if (!v || *v < min || *v > max)
        at.fail(std::string(key) + " '" + std::string(text) + "' is not a whole number from " +
                std::to_string(min) + " to " + std::to_string(max));
    return *v;
}

double decimal(const Where& at, std::string_view key, std::string_view text, double min,
               double max) {
    double v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() ||
        !std::isfinite(v) || v < min || v > max) {
        char range[64];
        std::snprintf(range, sizeof range, "%g to %g", min, max);
        at.fail(std::string(key) + " '" + std::string(text) + "' is not a number from " + range);
    }
    return v;
}

// A plain decimal (digits with at most one point, no sign, no exponent) as a whole number
// of 10^-decimals, exactly; nullopt for anything else or more decimals than that.
std::optional<std::int64_t> scaledDecimal(std::string_view text, int decimals) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    std::int64_t v = 0;
    int after = -1;  // digits after the point; -1 before it
    bool digits = false;
    for (const char ch : text) {
        if (ch == '.' && after < 0) {
            after = 0;
            continue;
        }
        if (ch < '0' || ch > '9') return std::nullopt;
        if (after >= 0 && ++after > decimals) return std::nullopt;
        const int d = ch - '0';
        if (v > (kMax - d) / 10) return std::nullopt;
        v = v * 10 + d;
        digits = true;
    }
    if (!digits) return std::nullopt;
    for (int i = after < 0 ? 0 : after; i < decimals; ++i) {
        if (v > kMax / 10) return std::nullopt;
        v *= 10;
    }
    return v;
}

std::uint16_t tenths(const Where& at, std::string_view key, std::string_view text) {
    return static_cast<std::uint16_t>(std::lround(decimal(at, key, text, 0, 200) * 10));
}

struct KeyValue {
    std::string_view key;
    std::string_view value;
};

KeyValue split(const Where& at, std::string_view word) {
    const auto eq = word.find('=');
    if (eq == std::string_view::npos || eq == 0)
        at.fail("'" + std::string(word) + "' is not key=value");
    return {word.substr(0, eq), word.substr(eq + 1)};
}

void applyFault(const Where& at, MeterConfig& m, std::string_view fault) {
    const auto colon = fault.find(':');
    const std::string_view name = fault.substr(0, colon);
    const bool hasArg = colon != std::string_view::npos;
    const std::string_view arg = hasArg ? fault.substr(colon + 1) : std::string_view{};
    auto argOr = [&](unsigned long fallback, unsigned long min, unsigned long max) {
        return hasArg ? number(at, name, arg, min, max) : fallback;
    };
    auto noArg = [&] {
        if (hasArg) at.fail("fault " + std::string(name) + " takes no argument");
    };
    MeterFaults& f = m.faults;
    if (name == "silent") {
        noArg();
        f.silent = true;
    } else if (name == "bad-checksum") {
        f.badChecksumEvery = static_cast<unsigned>(argOr(1, 1, 1'000'000));
    } else if (name == "garbage") {
        f.garbageBytes = static_cast<unsigned>(argOr(kDefaultGarbageBytes, 1, 64));
    } else if (name == "long") {
        noArg();
        f.longAnswer = true;
    } else if (name == "slow") {
        f.slowMs = static_cast<unsigned>(argOr(kDefaultSlowMs, 1, 60'000));
    } else if (name == "trickle-under" || name == "trickle-over") {
        if (f.trickleGapMs != 0) at.fail("only one trickle fault per meter");
        f.trickleGapMs =
            static_cast<unsigned>(name == "trickle-under" ? argOr(kDefaultTrickleUnderMs, 1, 19)
                                                          : argOr(kDefaultTrickleOverMs, 21, 1000));
    } else if (name == "other-serial") {
        f.otherSerial = true;
        if (hasArg)
            f.otherSerialValue = static_cast<std::uint32_t>(number(at, name, arg, 0, 99'999'999));
    } else if (name == "frozen-energy") {
        noArg();
        f.frozenEnergy = true;
    } else if (name == "collide") {
        noArg();
        f.collide = true;
    } else {
        at.fail("unknown fault '" + std::string(name) +
                "' (silent, bad-checksum, garbage, long, slow, trickle-under, trickle-over, "
                "other-serial, frozen-energy, collide)");
    }
}

// "no-line-end", "late", "late:K", "late:K:MS".
void applyGeneratorFault(const Where& at, GeneratorConfig& g, std::string_view fault) {
    const auto colon = fault.find(':');
    const std::string_view name = fault.substr(0, colon);
    const std::string_view args =
        colon == std::string_view::npos ? std::string_view{} : fault.substr(colon + 1);
    if (name == "no-line-end") {
        if (colon != std::string_view::npos) at.fail("fault no-line-end takes no argument");
        g.lineEnd = false;
    } else if (name == "late") {
        const auto second = args.find(':');
        const std::string_view every = args.substr(0, second);
        g.lateEvery = kDefaultLateEvery;
        g.lateMs = kDefaultLateMs;
        if (colon != std::string_view::npos)
            g.lateEvery = static_cast<unsigned>(number(at, "late", every, 1, 1'000'000));
        if (second != std::string_view::npos)
            g.lateMs =
                static_cast<unsigned>(number(at, "late", args.substr(second + 1), 1, 60'000));
    } else {
        at.fail("unknown generator fault '" + std::string(fault) + "' (no-line-end, late)");
    }
}

// Signed, with the percent sign: "+0.8%", "-1.5%", "0%".
double percent(const Where& at, std::string_view key, std::string_view text) {
    std::string_view digits = text;
    const bool bad = digits.size() < 2 || digits.back() != '%';
    if (!bad) digits.remove_suffix(1);
    const bool minus = !digits.empty() && digits.front() == '-';
    if (!digits.empty() && (digits.front() == '+' || minus)) digits.remove_prefix(1);
    double v = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (bad || digits.empty() || digits.front() == '-' || digits.front() == '+' ||
        ec != std::errc() || end != digits.data() + digits.size() || !std::isfinite(v) ||
        v > kMaxErrorPercent) {
        char range[64];
        std::snprintf(range, sizeof range, "-%g%% to +%g%%", kMaxErrorPercent, kMaxErrorPercent);
        at.fail(std::string(key) + " '" + std::string(text) + "' is not a percentage from " +
                range + " (like +0.8%)");
    }
    return minus ? -v : v;
}

std::string tablePressures() {
    std::string list;
    for (std::size_t i = 0; i < kWaterIsobarCount; ++i) {
        if (i > 0) list += i + 1 == kWaterIsobarCount ? " or " : ", ";
        char bar[32];
        std::snprintf(bar, sizeof bar, "%g", kWaterIsobars[i].pressureBar);
        list += bar;
    }
    return list;
}

// The water must stay liquid in both pipes: the table ends below boiling.
void checkLiquid(const Where& at, const MeterConfig& m) {
    const WaterIsobar* water = waterIsobar(m.pressureBar);
    if (!water) return;  // the model refuses it; the file cannot set such a pressure
    const int top = topCelsius(*water);
    if (m.forwardTenthsC <= top * 10) return;
    char text[160];
    std::snprintf(text, sizeof text,
                  "forward %u.%u °C is above %d °C, the highest the water table holds at %g bar "
                  "(water boils at %.2f °C)",
                  m.forwardTenthsC / 10u, m.forwardTenthsC % 10u, top, water->pressureBar,
                  water->boilingCelsius);
    at.fail(text);
}

void applyMeterKey(const Where& at, MeterConfig& m, const KeyValue& kv) {
    const auto& [key, value] = kv;
    if (key == "serial") {
        if (value.empty() || value.size() > 8 ||
            value.find_first_not_of("0123456789") != value.npos)
            at.fail("serial '" + std::string(value) + "' is not 1 to 8 decimal digits");
        m.serial = static_cast<std::uint32_t>(number(at, key, value, 0, 99'999'999));
    } else if (key == "address") {
        const auto a = toUnsigned(value);
        if (a && *a > 250 && *a <= 255)
            at.fail("address " + std::to_string(*a) +
                    " is reserved (251..255; 255 is the broadcast address)");
        m.address = static_cast<std::uint8_t>(number(at, key, value, 0, 250));
    } else if (key == "version") {
        m.version = static_cast<std::uint8_t>(number(at, key, value, 0, 255));
    } else if (key == "medium") {
        m.medium = static_cast<std::uint8_t>(number(at, key, value, 0, 255));
    } else if (key == "manufacturer") {
        try {
            m.manufacturer = manufacturerCode(value);
        } catch (const BenchError& e) {
            at.fail(e.what());
        }
    } else if (key == "litres-per-pulse") {
        m.litresPerPulse = decimal(at, key, value, 0.001, 1000);
    } else if (key == "forward") {
        m.forwardTenthsC = tenths(at, key, value);
    } else if (key == "return") {
        m.returnTenthsC = tenths(at, key, value);
    } else if (key == "installation") {
        if (value != "flow" && value != "return")
            at.fail("installation '" + std::string(value) + "' is neither flow nor return");
        m.installation = value == "flow" ? Installation::Flow : Installation::Return;
    } else if (key == "pressure") {
        const auto bar = scaledDecimal(value, 3);
        const WaterIsobar* water = bar ? waterIsobar(static_cast<double>(*bar) / 1000) : nullptr;
        if (!water)
            at.fail("pressure '" + std::string(value) +
                    "' is not one of the water table's: " + tablePressures() + " (bar)");
        m.pressureBar = water->pressureBar;
    } else if (key == "error") {
        m.errorPercent = percent(at, key, value);
    } else if (key == "energy") {
        // Exact: a start of 0.3 kWh must show 0.3 at a step of 0.1, not 0.2.
        const auto microWh = scaledDecimal(value, 9);
        if (!microWh || *microWh > kMaxStartKWh * 1'000'000'000)
            at.fail("energy '" + std::string(value) + "' is not a number from 0 to " +
                    std::to_string(kMaxStartKWh) + " with at most 9 decimals");
        m.startEnergyMicroWh = *microWh;
    } else if (key == "volume") {
        m.startVolumeLitres = decimal(at, key, value, 0, kMaxStartM3) * 1000;
    } else if (key == "step") {
        const auto thousandths = scaledDecimal(value, 3);
        const std::int64_t steps[] = {1, 10, 100, 1000};
        const std::uint8_t vifs[] = {kEnergyVifWh, kEnergyVif10Wh, kEnergyVif100Wh, kEnergyVifKWh};
        std::size_t i = 0;
        while (i < std::size(steps) && (!thousandths || *thousandths != steps[i]))
            ++i;
        if (i == std::size(steps))
            at.fail("step '" + std::string(value) + "' is not 0.001, 0.01, 0.1 or 1 (kWh)");
        m.energyVif = vifs[i];
    } else if (key == "energy-unit") {
        if (value != "wh" && value != "kwh")
            at.fail("energy-unit '" + std::string(value) + "' is neither wh nor kwh");
        m.energyVif = value == "kwh" ? kEnergyVifKWh : kEnergyVifWh;
    } else if (key == "fault") {
        applyFault(at, m, value);
    } else {
        at.fail("unknown meter key '" + std::string(key) +
                "' (serial, address, version, medium, manufacturer, litres-per-pulse, forward, "
                "return, installation, pressure, error, energy, volume, step, energy-unit, "
                "fault)");
    }
}

void applyLine(const Where& at, SimConfig& config, const std::vector<std::string_view>& w) {
    const std::string_view what = w[0];
    if (what == "mbus") {
        for (std::size_t i = 1; i < w.size(); ++i) {
            const auto kv = split(at, w[i]);
            if (kv.key == "baud")
                config.line.baud = static_cast<int>(number(at, kv.key, kv.value, 300, 115'200));
            else if (kv.key == "turnaround")
                config.line.turnaroundMs = static_cast<int>(number(at, kv.key, kv.value, 0, 1000));
            else
                at.fail("unknown mbus key '" + std::string(kv.key) + "' (baud, turnaround)");
        }
    } else if (what == "generator") {
        for (std::size_t i = 1; i < w.size(); ++i) {
            const auto kv = split(at, w[i]);
            if (kv.key == "fault")
                applyGeneratorFault(at, config.generator, kv.value);
            else
                at.fail("unknown generator key '" + std::string(kv.key) + "' (fault)");
        }
    } else if (what == "meter") {
        if (w.size() < 2)
            at.fail("meter needs its number, 1 to " + std::to_string(config.meters.size()));
        const auto n = toUnsigned(w[1]);
        if (!n || *n < 1 || *n > config.meters.size())
            at.fail("meter '" + std::string(w[1]) + "' is not a meter number from 1 to " +
                    std::to_string(config.meters.size()) + " (--meters sets how many there are)");
        MeterConfig& m = config.meters[*n - 1];
        for (std::size_t i = 2; i < w.size(); ++i)
            applyMeterKey(at, m, split(at, w[i]));
        if (m.forwardTenthsC < m.returnTenthsC)
            at.fail("forward temperature below return temperature");
        checkLiquid(at, m);
    } else {
        at.fail("unknown setting '" + std::string(what) + "' (mbus, generator, meter)");
    }
}

void checkAddresses(const SimConfig& config, std::string_view source) {
    for (std::size_t i = 0; i < config.meters.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (config.meters[i].address == config.meters[j].address &&
                !(config.meters[i].faults.collide && config.meters[j].faults.collide))
                throw ConfigError(std::string(source) + ": meters " + std::to_string(j + 1) +
                                  " and " + std::to_string(i + 1) + " both have address " +
                                  std::to_string(config.meters[i].address));
}

}  // namespace

SimConfig defaultConfig(int meterCount) {
    if (meterCount < 1 || meterCount > kMaxMeters)
        throw ConfigError("--meters " + std::to_string(meterCount) + " is not 1 to " +
                          std::to_string(kMaxMeters));
    SimConfig config;
    for (int i = 1; i <= meterCount; ++i) {
        MeterConfig m;
        m.serial = static_cast<std::uint32_t>(12'345'600 + i);
        m.address = static_cast<std::uint8_t>(i);
        m.manufacturer = manufacturerCode("HBS");
        m.litresPerPulse = kDefaultLitresPerPulse;
        m.forwardTenthsC = kDefaultForwardTenthsC;
        m.returnTenthsC = kDefaultReturnTenthsC;
        m.startEnergyMicroWh = i * 1'000'000'000'000LL;
        m.startVolumeLitres = i * 100'000.0;
        config.meters.push_back(m);
    }
    return config;
}

void applyConfigText(SimConfig& config, std::string_view text, std::string_view source) {
    std::size_t lineNo = 0;
    while (!text.empty()) {
        ++lineNo;
        const auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        if (const auto hash = line.find('#'); hash != std::string_view::npos)
            line = line.substr(0, hash);
        const auto w = words(line);
        if (w.empty()) continue;
        applyLine(Where{source, lineNo}, config, w);
    }
    checkAddresses(config, source);
}

}  // namespace heatbench::sim
