#include "report/certificate.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "base/bench_error.h"
#include "metrology/error_limits.h"
#include "metrology/quantity_text.h"
#include "metrology/verdict.h"
#include "report/printable_text.h"

namespace heatbench {
namespace {

using metrology::fixedText;
using metrology::numberText;

// A4, portrait.
constexpr double kPageWidth = 210, kPageHeight = 297;
constexpr double kLeft = 18, kRight = kPageWidth - 18, kTop = 18, kBottom = kPageHeight - 22;
constexpr double kWidth = kRight - kLeft;
constexpr double kLabelWidth = 50;  // the label column of a field
constexpr double kPlotHeight = 68;
// The most lines a name takes (the bench's, the operator's, the equipment's): a longer one
// ends its last line with "…", so that it never pushes the page past its footer.
constexpr std::size_t kNameLines = 3;

constexpr Colour kGrey{0x70, 0x70, 0x70}, kLightGrey{0xD8, 0xD8, 0xD8};
constexpr Colour kPassColour{0x1E, 0x7B, 0x34}, kFailColour{0xB0, 0x1E, 0x1E},
    kOpenColour{0x9A, 0x67, 0x00}, kLimitColour{0x1F, 0x4E, 0x9A};
constexpr Colour kWhite{0xFF, 0xFF, 0xFF};

const TextStyle kTitle{17, FontWeight::Bold};
const TextStyle kSubtitle{12, FontWeight::Bold};
const TextStyle kHeading{11.5, FontWeight::Bold};
const TextStyle kBody{9.5};
const TextStyle kLabel{9.5, FontWeight::Bold};
const TextStyle kSmall{8};
const TextStyle kSmallBold{8, FontWeight::Bold};

const std::string kUnknown = "unknown";
const std::string kNotSet = "not set";

// ---- numbers ----

// The fewest decimals, from `fewest` to `most`, that show `v` as `most` decimals would.
std::string trimmed(double v, int fewest, int most) {
    const std::string full = fixedText(v, most);
    for (int d = fewest; d < most; ++d) {
        const std::string shown = fixedText(v, d);
        double back = 0;
        std::from_chars(shown.data(), shown.data() + shown.size(), back);
        if (fixedText(back, most) == full) return shown;
    }
    return full;
}

// Decimals for energies: one below the register's step (ΔE is known to about a step).
int energyDecimals(const std::optional<double>& step) {
    if (!step || !(*step > 0)) return 3;
    return std::clamp(static_cast<int>(std::ceil(-std::log10(*step) - 1e-9)) + 1, 1, 6);
}

std::string signedText(double v, int decimals) {
    const std::string shown = fixedText(v, decimals);
    const bool zero = shown.find_first_not_of("-0.") == std::string::npos;
    return shown.front() == '-' || zero ? shown : "+" + shown;
}

// Enough decimals that no error bound reads as the limit it is not.
int errorDecimals(const metrology::Interval& e, double limit) {
    int d = 2;
    for (const double v : {e.min, e.best, e.max})
        d = std::max({d, metrology::decimalsApart(v, limit, 2, 6),
                      metrology::decimalsApart(v, -limit, 2, 6)});
    return d;
}

std::string intervalText(const metrology::Interval& i, int decimals, const std::string& unit) {
    return fixedText(i.best, decimals) + unit + ", within " + fixedText(i.min, decimals) + " to " +
           fixedText(i.max, decimals) + unit;
}

std::string twoDigits(long long v) {
    char text[24];
    std::snprintf(text, sizeof text, "%02lld", v);
    return text;
}

std::string dateTimeText(std::chrono::sys_seconds t, const char* between) {
    const auto day = std::chrono::floor<std::chrono::days>(t);
    const std::chrono::hh_mm_ss<std::chrono::seconds> time(t - day);
    return isoDateText(std::chrono::year_month_day(day)) + between +
           twoDigits(time.hours().count()) + ":" + twoDigits(time.minutes().count()) + ":" +
           twoDigits(time.seconds().count());
}

std::string offsetText(std::chrono::minutes offset) {
    const long long m = offset.count();
    const long long a = m < 0 ? -m : m;
    return std::string(m < 0 ? "-" : "+") + twoDigits(a / 60) + ":" + twoDigits(a % 60);
}

std::string mediumText(int code) {
    static constexpr std::pair<int, const char*> kNames[] = {
        {0x00, "other"},
        {0x01, "oil"},
        {0x02, "electricity"},
        {0x03, "gas"},
        {0x04, "heat, outlet"},
        {0x05, "steam"},
        {0x06, "warm water"},
        {0x07, "water"},
        {0x08, "heat cost allocator"},
        {0x09, "compressed air"},
        {0x0A, "cooling, outlet"},
        {0x0B, "cooling, inlet"},
        {0x0C, "heat, inlet"},
        {0x0D, "heat and cooling"},
        {0x0E, "bus or system"},
        {0x0F, "unknown medium"},
        {0x15, "hot water"},
        {0x16, "cold water"},
        {0x17, "dual water"},
        {0x18, "pressure"},
        {0x19, "A/D converter"},
    };
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned>(code) & 0xFFu);
    for (const auto& [c, name] : kNames)
        if (c == code) return std::string(hex) + " (" + name + ")";
    return hex;
}

template <typename T, typename Show>
std::string orUnknown(const std::optional<T>& v, Show show) {
    return v ? show(*v) : kUnknown;
}

Colour verdictColour(std::string_view verdict) {
    if (verdict == "pass") return kPassColour;
    if (verdict == "fail") return kFailColour;
    return kOpenColour;
}

// ---- page flow ----

class Flow {
  public:
    Flow(DocumentPainter& p, std::string number, int pages)
        : p_(p), number_(std::move(number)), pages_(pages) {}

    DocumentPainter& painter() { return p_; }
    double y() const { return y_; }
    void advance(double mm) { y_ += mm; }
    double line(const TextStyle& s) { return p_.lineHeight(s); }

    void newPage() {
        p_.startPage(kPageWidth, kPageHeight);
        ++page_;
        y_ = kTop;
        const std::string left = "Certificate " + printableText(number_);
        const std::string right = "Page " + std::to_string(page_) +
                                  (pages_ > 0 ? " of " + std::to_string(pages_) : std::string());
        const double footer = kPageHeight - 14;
        p_.line({kLeft, footer - 1.5}, {kRight, footer - 1.5}, {0.2, kLightGrey});
        p_.text(kLeft, footer, kWidth * 0.7, left, {8, FontWeight::Normal, kGrey});
        p_.text(kLeft + kWidth * 0.7, footer, kWidth * 0.3, right, {8, FontWeight::Normal, kGrey},
                TextAlign::Right);
    }
    // Starts a new page unless `height` still fits on this one.
    void keep(double height) {
        if (page_ == 0 || y_ + height > kBottom) newPage();
    }

    std::vector<std::string> wrap(std::string_view text, const TextStyle& s, double width) {
        return wrapLines(p_, text, s, width);
    }

    // Wrapped text from x over `width`; a line that does not fit goes to the next page.
    void paragraph(std::string_view text, const TextStyle& s, double x = kLeft,
                   double width = kWidth) {
        for (const std::string& l : wrap(text, s, width)) {
            keep(line(s));
            p_.text(x, y_, width, l, s);
            y_ += line(s);
        }
    }

    // A label and its value, the value wrapped in its own column, at most `mostLines` lines
    // of it (the last then ends with "…"); kept on one page.
    void field(std::string_view label, std::string_view value, TextStyle valueStyle = kBody,
               std::size_t mostLines = 0) {
        const auto labels = wrap(label, kLabel, kLabelWidth - 3);
        auto values = wrap(value, valueStyle, kWidth - kLabelWidth);
        if (mostLines > 0 && values.size() > mostLines) {
            values.resize(mostLines);
            values.back() = shortened(values.back(), valueStyle, kWidth - kLabelWidth);
        }
        const double h = line(kBody);
        keep(h * static_cast<double>(std::max(labels.size(), values.size())));
        for (std::size_t i = 0; i < labels.size(); ++i)
            p_.text(kLeft, y_ + h * static_cast<double>(i), kLabelWidth - 3, labels[i], kLabel);
        for (std::size_t i = 0; i < values.size(); ++i)
            p_.text(kLeft + kLabelWidth, y_ + h * static_cast<double>(i), kWidth - kLabelWidth,
                    values[i], valueStyle);
        y_ += h * static_cast<double>(std::max(labels.size(), values.size()));
    }

    // `line` with "…" at its end, as much of it as fits `width` then.
    std::string shortened(std::string line, const TextStyle& s, double width) {
        while (!line.empty() && p_.textWidth(line + "…", s) > width) {
            std::size_t cut = line.size() - 1;  // the last character, never half of one
            while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80)
                --cut;
            line.erase(cut);
        }
        return line + "…";
    }

    // A name of the operator's or a settings file's: shown as printableText shows it, and
    // shortened to kNameLines.
    void name(std::string_view label, const std::string& value) {
        field(label, printableText(value), kBody, kNameLines);
    }

    // A heading kept with the `following` mm after it.
    void heading(std::string_view text, double following) {
        y_ += 3;
        keep(line(kHeading) + 1.5 + following);
        p_.text(kLeft, y_, kWidth, text, kHeading);
        y_ += line(kHeading);
        p_.line({kLeft, y_}, {kRight, y_}, {0.3, kGrey});
        y_ += 1.5;
    }

    // Text in a box filled with `fill`, its first line in `firstStyle`.
    void box(const std::vector<std::pair<std::string, TextStyle>>& parts, Colour fill,
             Colour border) {
        constexpr double pad = 3;
        std::vector<std::pair<std::string, TextStyle>> lines;
        double height = 2 * pad;
        for (const auto& [text, style] : parts)
            for (const std::string& l : wrap(text, style, kWidth - 2 * pad)) {
                lines.emplace_back(l, style);
                height += line(style);
            }
        y_ += 2;
        keep(height);
        p_.rectangle(kLeft, y_, kWidth, height, fill, Stroke{0.5, border});
        double at = y_ + pad;
        for (const auto& [text, style] : lines) {
            p_.text(kLeft + pad, at, kWidth - 2 * pad, text, style);
            at += line(style);
        }
        y_ += height + 2;
    }

  private:
    DocumentPainter& p_;
    std::string number_;
    int pages_;
    int page_ = 0;
    double y_ = kTop;
};

// ---- sections ----

void drawHeader(Flow& f, const CertificateInput& in) {
    f.keep(0);
    f.paragraph("Heat meter verification certificate", kTitle);
    f.advance(1);
    f.paragraph("Certificate No. " + printableText(in.number), kSubtitle);
    f.advance(3);
    f.field("Issued", issuedText(in));
    std::string bench = in.benchId;
    if (!in.benchName.empty()) bench += (bench.empty() ? "" : " — ") + in.benchName;
    f.name("Bench", bench.empty() ? kNotSet : bench);
    f.name("Operator", in.operatorName.empty() ? kNotSet : in.operatorName);
}

void drawOverall(Flow& f, const CertificateInput& in) {
    const Overall o = overallVerdict(in);
    const std::string name(overallVerdictName(o.verdict));
    const Colour c = verdictColour(name);
    const Colour light{static_cast<std::uint8_t>(255 - (255 - c.red) / 8),
                       static_cast<std::uint8_t>(255 - (255 - c.green) / 8),
                       static_cast<std::uint8_t>(255 - (255 - c.blue) / 8)};
    f.box({{"Overall verdict: " + name, {15, FontWeight::Bold, c}}, {o.reason, kBody}}, light, c);
    if (calibrationExpired(in)) {
        const TextStyle big{13, FontWeight::Bold, kWhite}, body{9.5, FontWeight::Bold, kWhite};
        f.box({{"CALIBRATION EXPIRED", big},
               {"The reference equipment's calibration was due on " +
                    isoDateText(*in.equipment.calibrationDue) + ", before the issue date " +
                    isoDateText(issueDate(in)) +
                    ". The figures below were measured with equipment out of calibration; this "
                    "certificate does not certify a pass.",
                body}},
              kFailColour, kFailColour);
    }
}

void drawMeter(Flow& f, const MeterIdentity& m) {
    f.heading("Meter", 5 * f.line(kBody));
    const auto same = [](const std::string& s) { return s; };
    const auto whole = [](int v) { return std::to_string(v); };
    f.name("Serial number", orUnknown(m.serial, same));
    f.field("Manufacturer", orUnknown(m.manufacturer, same));
    f.field("Version", orUnknown(m.version, whole));
    f.field("Medium", orUnknown(m.medium, mediumText));
    f.field("Primary address", orUnknown(m.address, whole));
}

void drawEquipment(Flow& f, const CertificateInput& in) {
    const EquipmentSettings& e = in.equipment;
    f.heading("Reference equipment", 3 * f.line(kBody));
    f.name("Name", e.name.value_or(kNotSet));
    f.name("Serial number", e.serial.value_or(kNotSet));
    std::string due = kNotSet;
    TextStyle style = kBody;
    if (e.calibrationDue) {
        due = isoDateText(*e.calibrationDue);
        if (calibrationExpired(in)) {
            due += " — in the past: the calibration had expired on the issue date";
            style = {kBody.sizePt, FontWeight::Bold, kFailColour};
        }
    } else if (!e.calibrationDueText.empty()) {
        due = "not set (the settings say \"" + printableText(e.calibrationDueText) +
              "\", which is not a date YYYY-MM-DD)";
    }
    f.field("Calibration due", due, style);
}

std::string ruleText(const CertifiedCheck& c) {
    switch (c.settings.rule) {
        case metrology::VerdictRule::Bounds:
            return "bounds: pass only when the whole error interval lies within ±limit, fail "
                   "only when it lies wholly outside; a value on the limit is inside";
        case metrology::VerdictRule::Guarded:
            return "guarded acceptance (ILAC-G8), guard band w = U(e): pass when |e| + U(e) is "
                   "within the limit, fail when |e| − U(e) is beyond it, else inconclusive";
        case metrology::VerdictRule::Simple:
            break;
    }
    if (c.judgedByHalfWidth)
        return "simple acceptance: the best value decided, provided the error interval's half "
               "width was at most a fifth of the limit (this run kept no U(e)); a value on the "
               "limit is inside";
    return "simple acceptance: the best value decides, provided U(e) is at most a fifth of the "
           "limit; a value on the limit is inside";
}

// A probability as a percentage that never reads as certain when it is not.
std::string probabilityText(double p) {
    const std::string shown = fixedText(p * 100, 1);
    if (shown == "100.0" && p < 1) return "above 99.9 %";
    if (shown == "0.0" && p > 0) return "below 0.1 %";
    return shown + " %";
}

void drawTestPoint(Flow& f, const CertifiedCheck& c, int check) {
    const TestTemperatures& t = c.point;
    const VerificationSettings& s = c.settings;
    f.field("θf, θr", trimmed(t.flowC, 1, 3) + " °C, " + trimmed(t.returnC, 1, 3) + " °C");
    f.field("U(θf), U(θr)", trimmed(t.flowUncertaintyK, 2, 3) + " K, " +
                                trimmed(t.returnUncertaintyK, 2, 3) + " K (k = 2)");
    if (t.differenceUncertaintyK > 0)
        f.field("U(Δθ)", trimmed(t.differenceUncertaintyK, 2, 3) +
                             " K (k = 2), given for the difference; U(θr) sets the level both "
                             "temperatures share");
    else
        f.field("r(θf, θr)",
                trimmed(t.correlation, 1, 3) + ", the correlation of the two temperatures' errors");
    f.field("U(rate), U(litres)", trimmed(s.frequencyUncertaintyPercent, 2, 4) + " %, " +
                                      trimmed(s.litresPerPulseUncertaintyPercent, 2, 4) +
                                      " % (k = 2): the generator's rate, the litres per pulse");
    f.field("Δθ, Δθmin, Δθmax", trimmed(c.deltaThetaK, 1, 3) + " K, " +
                                    trimmed(s.deltaThetaMinK, 1, 3) + " K, " +
                                    trimmed(s.deltaThetaMaxK, 1, 3) + " K");
    if (c.band) {
        const std::string band = "EN 1434-5's band for check " + std::to_string(check) + ", " +
                                 trimmed(c.band->lowK, 1, 3) + " to " +
                                 trimmed(c.band->highK, 1, 3) + " K";
        if (c.insideBand)
            f.field("Δθ band", "inside " + band);
        else
            f.field("Δθ band", "outside " + band + ": the check was made at this Δθ all the same",
                    {kBody.sizePt, FontWeight::Bold, kOpenColour});
    }
    f.field("Heat coefficient k", c.heatCoefficient
                                      ? fixedText(*c.heatCoefficient, 5) + " kWh/(m³·K)"
                                      : "not worked out (the test point allows no error)");
    f.field("Water", "flow sensor in the " + std::string(installationName(s.installation)) +
                         " pipe, " + metrology::barText(s.pressureBar));
    f.field("Litres per pulse", numberText(s.litresPerPulse) + " l");
    if (c.plannedPulses && *c.plannedPulses > 0)
        f.field("Planned pulses", std::to_string(*c.plannedPulses) + " between readings 2 and 3");
    f.field("Limit covers", s.scope == metrology::LimitScope::Calculator
                                ? "the calculator: Ec = 0.5 + Δθmin/Δθ %"
                                : "the calculator and the temperature sensor pair: Ec + Et, "
                                  "Et = 0.5 + 3·Δθmin/Δθ %");
    f.field("Decision rule", ruleText(c));
}

std::string countText(const ReadingFigures& r) {
    if (!r.count) return kUnknown;
    std::string text = fixedText(*r.count, 2);
    if (r.countMin && r.countMax)
        text += " (" + fixedText(*r.countMin, 2) + " to " + fixedText(*r.countMax, 2) + ")";
    return text;
}

void drawReadings(Flow& f, const MeterVerdict& m) {
    static constexpr double kColumns[] = {0, 16, 32, 62, 122, kWidth};
    const char* headers[] = {"Reading", "Poll", "Energy, kWh", "Count at the request, pulses",
                             "Whole pulse"};
    const double h = f.line(kSmall);
    f.keep(h * 2);
    for (std::size_t i = 0; i < 5; ++i)
        f.painter().text(kLeft + kColumns[i], f.y(), kColumns[i + 1] - kColumns[i] - 2, headers[i],
                         kSmallBold);
    f.advance(h);
    if (m.readings.empty()) {
        f.paragraph("No readings.", kSmall);
        return;
    }
    for (const ReadingFigures& r : m.readings) {
        f.keep(h);
        const std::string whole =
            r.wholePulseMin && r.wholePulseMax
                ? trimmed(*r.wholePulseMin, 0, 2) + " to " + trimmed(*r.wholePulseMax, 0, 2)
                : "—";
        const std::string cells[] = {std::to_string(r.reading), std::to_string(r.poll),
                                     numberText(r.value), countText(r), whole};
        for (std::size_t i = 0; i < 5; ++i)
            f.painter().text(kLeft + kColumns[i], f.y(), kColumns[i + 1] - kColumns[i] - 2,
                             cells[i], kSmall);
        f.advance(h);
    }
    f.advance(1);
}

std::string verdictLine(const MeterVerdict& m) {
    std::string text = *m.verdict + " (" + m.reason + ")";
    if (*m.verdict == "inconclusive")
        text += m.pulsesToDecide ? ": " + std::to_string(*m.pulsesToDecide) +
                                       " pulses between readings 2 and 3 would decide"
                                 : ": no check of up to 99999 pulses would decide";
    return text;
}

void drawFigures(Flow& f, const CertifiedCheck& c) {
    const MeterVerdict& m = c.meter;
    if (!c.pointRefused.empty()) {
        f.field("Test point", "allows no error: " + c.pointRefused,
                {kBody.sizePt, FontWeight::Bold, kOpenColour});
    }
    if (!m.bounds || !m.verdict) {
        f.field("Verdict", "none, no figures (" + m.reason + "): " + m.text,
                {kBody.sizePt, FontWeight::Bold, kOpenColour});
        return;
    }
    const metrology::ReadingBounds& b = *m.bounds;
    std::optional<double> step;
    for (const ReadingFigures& r : m.readings)
        if (r.step) step = r.step;
    const int ed = energyDecimals(step);
    const metrology::Interval& e = b.error.errorPercent;
    const double limit = b.error.limitPercent;
    const int pd = errorDecimals(e, limit);
    if (step) f.field("Register step", numberText(*step) + " kWh");
    f.field("Energy counted ΔE", intervalText(b.energyKWh, ed, " kWh"));
    f.field("Pulses ΔP", trimmed(b.pulses.best, 0, 2) + ", within " + trimmed(b.pulses.min, 0, 2) +
                             " to " + trimmed(b.pulses.max, 0, 2));
    f.field("Reference energy E", intervalText(b.error.referenceEnergyKWh, ed, " kWh"));
    f.field("Error e = ΔE/E − 1", signedText(e.best, pd) + " %, within " + signedText(e.min, pd) +
                                      " to " + signedText(e.max, pd) + " %");
    f.field("Limit", "±" + fixedText(limit, pd) + " %");
    if (m.uncertainty) {
        const int ud = std::max(3, pd);
        f.field("Uncertainty U(e)", "±" + fixedText(m.uncertainty->expandedPercent, ud) +
                                        " % (k = 2, about 95 %); u(e) " +
                                        fixedText(m.uncertainty->standardPercent, ud) + " %");
    } else {
        f.field("Uncertainty U(e)", "not worked out: this run kept no uncertainty budget");
    }
    if (m.probabilityWithinLimit)
        f.field("Within the limit", probabilityText(*m.probabilityWithinLimit) +
                                        " probability, for a normal error of e and u(e)");
    if (c.settings.rule == metrology::VerdictRule::Simple &&
        (*m.verdict == "pass" || *m.verdict == "fail")) {
        std::string risk =
            "simple acceptance: a result on the limit is a false accept with a probability of "
            "up to 50 %";
        if (m.probabilityWithinLimit)
            risk += *m.verdict == "pass"
                        ? "; this meter's error lies beyond the limit with a probability of " +
                              probabilityText(1 - *m.probabilityWithinLimit) + " (a false accept)"
                        : "; this meter's error lies within the limit with a probability of " +
                              probabilityText(*m.probabilityWithinLimit) + " (a false reject)";
        f.field("Decision risk", risk, {kBody.sizePt, FontWeight::Bold, kOpenColour});
    }
    f.field("Verdict", verdictLine(m), {kBody.sizePt, FontWeight::Bold, verdictColour(*m.verdict)});
}

// ---- the plot ----

struct Axes {
    double left, top, width, height;  // the plot's frame, mm
    double xLow, xHigh, yLow, yHigh;
    PointMm at(double x, double y) const {
        return {left + (x - xLow) / (xHigh - xLow) * width,
                top + (yHigh - y) / (yHigh - yLow) * height};
    }
};

int tickDecimals(const std::vector<double>& ticks) {
    if (ticks.size() < 2) return 1;
    const double step = ticks[1] - ticks[0];
    return std::clamp(static_cast<int>(std::ceil(-std::log10(step) - 1e-9)), 0, 6);
}

void drawTicks(DocumentPainter& p, const Axes& a) {
    const std::vector<double> xs = axisTicks(a.xLow, a.xHigh, 9);
    const std::vector<double> ys = axisTicks(a.yLow, a.yHigh, 8);
    const int xd = tickDecimals(xs), yd = tickDecimals(ys);
    const double h = p.lineHeight(kSmall);
    for (const double x : xs) {
        const PointMm at = a.at(x, a.yLow);
        p.line({at.x, a.top}, {at.x, a.top + a.height}, {0.15, kLightGrey});
        p.line(at, {at.x, at.y + 1.2}, {0.25});
        p.text(at.x - 8, at.y + 1.4, 16, fixedText(x, xd), kSmall, TextAlign::Centre);
    }
    // Δθmin, where the limit starts, gets a label of its own unless a tick is close by.
    if (xs.empty() || a.at(xs.front(), 0).x - a.left > 9)
        p.text(a.left - 8, a.top + a.height + 1.4, 16, trimmed(a.xLow, 0, 2), kSmall,
               TextAlign::Centre);
    for (const double y : ys) {
        const PointMm at = a.at(a.xLow, y);
        p.line({a.left, at.y}, {a.left + a.width, at.y}, {0.15, kLightGrey});
        p.line({at.x - 1.2, at.y}, at, {0.25});
        p.text(a.left - 17, at.y - h / 2, 15.5, signedText(y, yd), kSmall, TextAlign::Right);
    }
    p.text(a.left, a.top + a.height + 1.4 + h, a.width, "Δθ, K", kSmallBold, TextAlign::Centre);
    p.text(a.left - 17, a.top - h - 1, 40, "Error, %", kSmallBold);
}

void drawPlot(Flow& f, const CertifiedCheck& c, int check) {
    const VerificationSettings& s = c.settings;
    f.keep(kPlotHeight);
    DocumentPainter& p = f.painter();
    const double top = f.y();
    f.advance(kPlotHeight);
    const double dtMin = s.deltaThetaMinK;
    if (!(dtMin > 0) || !std::isfinite(dtMin)) {
        p.text(kLeft, top, kWidth, "No plot: Δθmin is not above 0 K.", kBody);
        return;
    }
    const PlotRange x = deltaThetaRange(dtMin, std::isfinite(c.deltaThetaK) ? c.deltaThetaK : 0);
    const auto limitAt = [&](double dt) { return metrology::permissibleError(s.scope, dt, dtMin); };
    const bool measured = c.meter.bounds && c.meter.verdict;
    double yMax = limitAt(x.low);
    if (measured)
        yMax = std::max({yMax, std::abs(c.meter.bounds->error.errorPercent.min),
                         std::abs(c.meter.bounds->error.errorPercent.max)});
    yMax *= 1.15;
    const Axes a{kLeft + 19, top + 10, kWidth - 21, kPlotHeight - 22, x.low, x.high, -yMax, yMax};

    p.text(kLeft, top, kWidth,
           "Check " + std::to_string(check) + ": the error against ±limit over Δθ", kSmallBold);
    drawTicks(p, a);
    p.line(a.at(x.low, 0), a.at(x.high, 0), {0.25, kGrey, true});
    // The limit falls steeply near Δθmin: sample densely there.
    std::vector<PointMm> upper, lower;
    constexpr int kSamples = 160;
    for (int i = 0; i <= kSamples; ++i) {
        const double dt = x.low * std::pow(x.high / x.low, i / double(kSamples));
        upper.push_back(a.at(dt, limitAt(dt)));
        lower.push_back(a.at(dt, -limitAt(dt)));
    }
    p.polyline(upper, {0.45, kLimitColour});
    p.polyline(lower, {0.45, kLimitColour});
    p.rectangle(a.left, a.top, a.width, a.height, std::nullopt, Stroke{0.3});

    const std::string scope = s.scope == metrology::LimitScope::Calculator ? "Ec" : "Ec + Et";
    const double legend = a.left + a.width - 80;
    p.line({legend, top + 5.8}, {legend + 6, top + 5.8}, {0.45, kLimitColour});
    p.text(legend + 7.5, top + 4.3, 25, "±limit (" + scope + ")", kSmall);
    if (!measured || c.deltaThetaK < x.low || c.deltaThetaK > x.high) {
        p.text(legend + 33, top + 4.3, 47, "no error measured", kSmall);
        return;
    }
    const metrology::Interval& e = c.meter.bounds->error.errorPercent;
    const Colour colour = verdictColour(*c.meter.verdict);
    const PointMm lo = a.at(c.deltaThetaK, e.min), hi = a.at(c.deltaThetaK, e.max),
                  best = a.at(c.deltaThetaK, e.best);
    p.line(lo, hi, {0.45, colour});
    p.line({lo.x - 1.2, lo.y}, {lo.x + 1.2, lo.y}, {0.45, colour});
    p.line({hi.x - 1.2, hi.y}, {hi.x + 1.2, hi.y}, {0.45, colour});
    p.rectangle(best.x - 0.9, best.y - 0.9, 1.8, 1.8, colour, std::nullopt);
    p.rectangle(legend + 33, top + 5, 1.8, 1.8, colour, std::nullopt);
    p.text(legend + 36, top + 4.3, 44, "the error with its bounds", kSmall);
}

void drawCheck(Flow& f, const CertificateInput& in, int check) {
    const std::optional<CertifiedCheck>& c = in.checks[static_cast<std::size_t>(check - 1)];
    const std::string title = "Check " + std::to_string(check);
    if (!c) {
        f.heading(title, f.line(kBody));
        f.paragraph("No run of check " + std::to_string(check) + " for this meter.",
                    {kBody.sizePt, FontWeight::Bold, kOpenColour});
        return;
    }
    f.heading(title, 4 * f.line(kBody));
    f.field("Run", c->runId + ", started " + c->runStarted);
    drawTestPoint(f, *c, check);
    f.advance(1.5);
    drawReadings(f, c->meter);
    drawFigures(f, *c);
    f.advance(3);
    drawPlot(f, *c, check);
}

void requireSameMeter(const CertificateInput& in) {
    for (std::size_t i = 0; i < in.checks.size(); ++i) {
        const auto& c = in.checks[i];
        if (c && in.meter.serial && c->meter.serial != *in.meter.serial)
            throw BenchError("Check " + std::to_string(i + 1) + " is of meter " + c->meter.serial +
                             ", not of the certificate's meter " + *in.meter.serial);
    }
}

void drawUncertaintyStatement(Flow& f) {
    f.heading("Uncertainty of measurement", 3 * f.line(kBody));
    f.paragraph(
        "The expanded uncertainty U is stated at a coverage factor k = 2, about 95 %. U(e) of "
        "each check is worked out after the GUM (JCGM 100) from the standard uncertainties of "
        "the pulse counts at the readings, the register's resolution, the flow and return "
        "temperatures as their calibration states them, the generator's rate and the litres "
        "per pulse. The bounds of each error hold every pulse and register residue the polls "
        "allow, with each temperature anywhere within θ ± U(θ).",
        kBody);
}

void drawAll(const CertificateInput& in, DocumentPainter& painter, int pages) {
    Flow f(painter, in.number, pages);
    drawHeader(f, in);
    drawOverall(f, in);
    drawMeter(f, in.meter);
    drawEquipment(f, in);
    drawUncertaintyStatement(f);
    for (int check = 1; check <= 3; ++check)
        drawCheck(f, in, check);
}

}  // namespace

CertifiedCheck certifiedCheck(const CheckVerdict& v, int row, std::string runId,
                              std::string runStarted) {
    const auto m = std::find_if(v.meters.begin(), v.meters.end(),
                                [&](const MeterVerdict& mv) { return mv.row == row; });
    if (m == v.meters.end())
        throw BenchError("Check " + std::to_string(v.check) + " has no meter in row " +
                         std::to_string(row));
    CertifiedCheck c;
    c.runId = std::move(runId);
    c.runStarted = std::move(runStarted);
    c.settings = v.settings;
    c.point = v.point;
    c.deltaThetaK = v.deltaThetaK;
    c.heatCoefficient = v.heatCoefficient;
    c.limitPercent = v.limitPercent;
    c.pointRefused = v.pointRefused;
    c.plannedPulses = v.plannedPulses;
    c.meter = *m;
    c.band = v.band;
    c.insideBand = v.insideBand;
    return c;
}

void setCheck(CertificateInput& input, const CheckVerdict& v, int row, std::string runId,
              std::string runStarted) {
    if (v.check < 1 || v.check > 3)
        throw BenchError("There is no check " + std::to_string(v.check) + "; checks are 1 to 3");
    input.checks[static_cast<std::size_t>(v.check - 1)] =
        certifiedCheck(v, row, std::move(runId), std::move(runStarted));
}

std::string_view overallVerdictName(OverallVerdict verdict) {
    switch (verdict) {
        case OverallVerdict::Pass:
            return "pass";
        case OverallVerdict::Fail:
            return "fail";
        case OverallVerdict::Incomplete:
            return "incomplete";
        case OverallVerdict::Inconclusive:
            break;
    }
    return "inconclusive";
}

Overall overallVerdict(const CertificateInput& in) {
    std::vector<std::string> failed, missing, open;
    for (std::size_t i = 0; i < in.checks.size(); ++i) {
        const std::string k = std::to_string(i + 1);
        const auto& c = in.checks[i];
        if (!c)
            missing.push_back("check " + k + " has no run");
        else if (!c->meter.verdict)
            missing.push_back("check " + k + " has no verdict (" + c->meter.reason + ")");
        else if (*c->meter.verdict == "fail")
            failed.push_back(k);
        else if (*c->meter.verdict != "pass")
            open.push_back("check " + k + " is " + *c->meter.verdict);
    }
    const auto joined = [](const std::vector<std::string>& parts, const char* between) {
        std::string text;
        for (const std::string& part : parts)
            text += (text.empty() ? "" : between) + part;
        return text;
    };
    if (!failed.empty())
        return {OverallVerdict::Fail, std::string(failed.size() == 1 ? "Check " : "Checks ") +
                                          joined(failed, " and ") + " failed."};
    if (!missing.empty())
        return {OverallVerdict::Incomplete,
                "Not every check has a verdict: " + joined(missing, "; ") + "."};
    if (!open.empty())
        return {OverallVerdict::Inconclusive,
                "Not every check is decided: " + joined(open, "; ") + "."};
    if (calibrationExpired(in))
        return {OverallVerdict::Inconclusive,
                "All three checks passed, but the reference equipment's calibration had expired: "
                "a pass is not certified."};
    return {OverallVerdict::Pass, "All three checks passed."};
}

std::chrono::year_month_day issueDate(const CertificateInput& in) {
    return std::chrono::year_month_day(
        std::chrono::floor<std::chrono::days>(in.issuedAt + in.localOffset));
}

bool calibrationExpired(const CertificateInput& in) {
    const auto& due = in.equipment.calibrationDue;
    return due && std::chrono::sys_days(*due) < std::chrono::sys_days(issueDate(in));
}

std::string issuedText(const CertificateInput& in) {
    return dateTimeText(in.issuedAt + in.localOffset, " ") + " " + offsetText(in.localOffset) +
           " (" + dateTimeText(in.issuedAt, "T") + "Z)";
}

void drawCertificate(const CertificateInput& input, DocumentPainter& painter) {
    requireSameMeter(input);
    // A first pass counts the pages, for "Page 1 of N".
    PageCounter counter(painter);
    drawAll(input, counter, 0);
    drawAll(input, painter, counter.pages());
}

std::vector<double> axisTicks(double low, double high, int most) {
    if (!std::isfinite(low) || !std::isfinite(high) || !(high > low) || most < 1) return {};
    const double raw = (high - low) / most;
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    for (const double m : {1.0, 2.0, 5.0, 10.0, 20.0}) {
        const double step = m * magnitude;
        const double first = std::ceil(low / step - 1e-9), last = std::floor(high / step + 1e-9);
        if (last - first + 1 > most) continue;
        std::vector<double> ticks;
        for (double k = first; k <= last; ++k)
            ticks.push_back(std::clamp(k * step, low, high));
        return ticks;
    }
    return {};
}

PlotRange deltaThetaRange(double deltaThetaMinK, double deltaThetaK) {
    double high = std::max(100.0, 1.2 * deltaThetaK);
    if (!(high > deltaThetaMinK)) high = 1.2 * deltaThetaMinK + 1;
    return {deltaThetaMinK, high};
}

}  // namespace heatbench
