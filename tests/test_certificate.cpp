// The certificate's content and layout, drawn on the recording painter: every item it must
// carry, what it prints for what is not known, checks without figures, the overall verdict,
// the expired calibration and the plot.

#include "report/certificate.h"
#include "report/printable_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "base/bench_error.h"
#include "tests/case_names.h"

namespace heatbench {
namespace {

using heatbench::PrintTo;  // rows print as their names
using metrology::Interval;
using namespace std::chrono;

constexpr Colour kPassColour{0x1E, 0x7B, 0x34};
constexpr Colour kFailColour{0xB0, 0x1E, 0x1E};

// A meter verdict with figures: readings 1..3 and bounds with `error` against `limit`.
MeterVerdict meterWithFigures(const std::string& serial, Interval error, double limit,
                              const std::string& verdict, const std::string& reason) {
    MeterVerdict m;
    m.row = 1;
    m.serial = serial;
    m.readings = {
        {1, 1, 1000.046, 0.001, 2.66, 2.37, 2.96, std::nullopt, std::nullopt, std::nullopt},
        {2, 9, 1001.5, 0.001, 120.4, 120.1, 120.7, 120, 121, 110.2},
        {3, 57, 1014.631, 0.001, 881.2, 880.9, 881.5, 880, 881, 870.3},
    };
    metrology::ReadingBounds b;
    b.energyKWh = {13.130, 13.131, 13.132};
    b.pulses = {759, 760, 761};
    b.error.referenceEnergyKWh = {13.112, 13.131, 13.150};
    b.error.errorPercent = error;
    b.error.limitPercent = limit;
    m.bounds = b;
    m.verdict = verdict;
    m.reason = reason;
    return m;
}

CheckVerdict checkVerdict(int check, MeterVerdict meter) {
    CheckVerdict v;
    v.check = check;
    v.point = v.settings.check(check);
    v.deltaThetaK = v.point.flowC - v.point.returnC;
    v.heatCoefficient = 1.15168;
    v.limitPercent = meter.bounds ? std::optional(meter.bounds->error.limitPercent) : std::nullopt;
    v.meters.push_back(std::move(meter));
    return v;
}

const std::string kSerial = "12345601";

MeterVerdict passing() {
    return meterWithFigures(kSerial, {-0.15, 0.012, 0.15}, 0.7, "pass", "within-limit");
}

CertificateInput fullInput() {
    CertificateInput in;
    in.number = "HB-2026-000123";
    in.issuedAt = sys_days(year(2026) / 3 / 5) + hours(10) + minutes(15);
    in.localOffset = minutes(120);
    in.benchId = "B2";
    in.benchName = "Bench 2, hall A";
    in.operatorName = "Иван Петров";
    in.meter = {kSerial, "KAM", 52, 0x04, 17};
    in.equipment.name = "Reference pulse generator RG-5";
    in.equipment.serial = "RG-0042";
    in.equipment.calibrationDue = year(2026) / 9 / 30;
    in.equipment.calibrationDueText = "2026-09-30";
    for (int check = 1; check <= 3; ++check)
        setCheck(in, checkVerdict(check, passing()), 1, "run-" + std::to_string(check),
                 "2026-03-0" + std::to_string(check) + " 09:00:00");
    return in;
}

// Every text drawn, joined by blanks: wrapped lines read as the sentence they were.
std::string flat(const RecordingPainter& p) {
    std::string all;
    for (const RecordingPainter::Text& t : p.texts())
        all += t.text + " ";
    return all;
}

RecordingPainter drawn(const CertificateInput& in) {
    RecordingPainter p;
    drawCertificate(in, p);
    return p;
}

// The value drawn beside the label `label` (same page, same line), or "" when none is.
std::vector<std::string> valuesOf(const RecordingPainter& p, const std::string& label) {
    std::vector<std::string> values;
    for (const RecordingPainter::Text& l : p.texts()) {
        if (l.text != label) continue;
        for (const RecordingPainter::Text& v : p.texts())
            if (v.page == l.page && v.top == l.top && v.x > l.x + 1 && v.x < l.x + 60)
                values.push_back(v.text);
    }
    return values;
}

TEST(Certificate, CarriesEveryItem) {
    const RecordingPainter p = drawn(fullInput());
    const std::string all = flat(p);
    for (const char* item : {
             "Certificate No. HB-2026-000123",
             "2026-03-05 12:15:00 +02:00 (2026-03-05T10:15:00Z)",
             "B2 — Bench 2, hall A",
             "Иван Петров",
             "0x04 (heat, outlet)",
             "Reference pulse generator RG-5",
             "RG-0042",
             "2026-09-30",
             "run-2, started 2026-03-02 09:00:00",
             "43.5 °C, 40.0 °C",
             "55.0 °C, 40.0 °C",
             "137.5 °C, 40.0 °C",
             "3.5 K, 3.0 K",
             "97.5 K, 3.0 K",
             "0.00 K, 0.00 K",
             "1.15168 kWh/(m³·K)",
             "1 l",
             "flow sensor in the return pipe, 16.0 bar",
             "1000.046",
             "1014.631",
             "2.66 (2.37 to 2.96)",
             "881.20 (880.90 to 881.50)",
             "880 to 881",
             "13.1310 kWh, within 13.1300 to 13.1320 kWh",
             "760, within 759 to 761",
             "13.1310 kWh, within 13.1120 to 13.1500 kWh",
             "+0.01 %, within -0.15 to +0.15 %",
             "±0.70 %",
             "pass (within-limit)",
             "the calculator: Ec = 0.5 + Δθmin/Δθ %",
             "bounds: pass only when the whole error interval lies within ±limit",
             "Overall verdict: pass",
             "All three checks passed.",
         })
        EXPECT_NE(all.find(item), std::string::npos) << item;
    EXPECT_EQ(valuesOf(p, "Serial number").front(), kSerial);
    EXPECT_EQ(valuesOf(p, "Manufacturer"), std::vector<std::string>{"KAM"});
    EXPECT_EQ(valuesOf(p, "Version"), std::vector<std::string>{"52"});
    EXPECT_EQ(valuesOf(p, "Primary address"), std::vector<std::string>{"17"});
    for (int check = 1; check <= 3; ++check)
        EXPECT_EQ(p.find("Check " + std::to_string(check) + ": the error against").size(), 1u);
    EXPECT_EQ(p.find("pass (within-limit)").size(), 3u);
}

// A meter's budget as a run would have it: U(e) = 0.1400 %, u(e) = 0.0700 %.
metrology::Uncertainty budgetOf(double standard) {
    metrology::Uncertainty u;
    u.budget = {{"count at reading 2", metrology::Distribution::WholePulses, 0.5, "pulses",
                 standard / 0.5}};
    u.standardPercent = standard;
    u.expandedPercent = 2 * standard;
    return u;
}

std::string joinedValues(const RecordingPainter& p, const std::string& label) {
    std::string all;
    for (const std::string& v : valuesOf(p, label))
        all += (all.empty() ? "" : " ") + v;
    return all;
}

TEST(Certificate, StatesTheUncertaintyAndEachChecksU) {
    CertificateInput in = fullInput();
    for (auto& c : in.checks) {
        c->meter.uncertainty = budgetOf(0.07);
        c->meter.probabilityWithinLimit = 0.99996;
        c->point.flowUncertaintyK = c->point.returnUncertaintyK = 0.01;
        c->point.correlation = 0.8;
    }
    in.checks[2]->point.differenceUncertaintyK = 0.015;
    in.checks[0]->meter.probabilityWithinLimit = 0.5;
    const RecordingPainter p = drawn(in);
    const std::string all = flat(p);
    EXPECT_NE(all.find("The expanded uncertainty U is stated at a coverage factor k = 2, about "
                       "95 %."),
              std::string::npos)
        << all;
    EXPECT_EQ(p.find("Uncertainty of measurement").size(), 1u) << "stated once";
    EXPECT_EQ(p.find("±0.140 % (k = 2, about 95 %); u(e) 0.070 %").size(), 3u);
    EXPECT_EQ(p.find("above 99.9 % probability, for a normal error of e and u(e)").size(), 2u);
    EXPECT_EQ(p.find("50.0 % probability, for a normal error of e and u(e)").size(), 1u);
    EXPECT_EQ(p.find("0.01 K, 0.01 K (k = 2)").size(), 3u);
    EXPECT_EQ(p.find("0.8, the correlation of the two temperatures' errors").size(), 2u);
    EXPECT_NE(all.find("0.015 K (k = 2), given for the difference"), std::string::npos) << all;
    EXPECT_NE(all.find("3.5 K, 3.0 K, 100.0 K"), std::string::npos) << all;
    EXPECT_EQ(p.find("Decision risk").size(), 0u) << "bounds takes no risk of its own";
}

TEST(Certificate, NamesEachRuleAndForSimpleAcceptanceItsRisk) {
    CertificateInput in = fullInput();
    in.checks[0]->settings.rule = metrology::VerdictRule::Guarded;
    in.checks[1]->settings.rule = metrology::VerdictRule::Simple;
    in.checks[2]->settings.rule = metrology::VerdictRule::Simple;
    for (auto& c : in.checks)
        c->meter.uncertainty = budgetOf(0.02);
    in.checks[1]->meter.probabilityWithinLimit = 0.977;
    in.checks[2]->meter.verdict = "fail";
    in.checks[2]->meter.reason = "beyond-limit";
    in.checks[2]->meter.probabilityWithinLimit = 0.3;
    const RecordingPainter p = drawn(in);
    const std::string all = flat(p);
    EXPECT_NE(all.find("guarded acceptance (ILAC-G8), guard band w = U(e): pass when |e| + U(e)"),
              std::string::npos)
        << all;
    EXPECT_NE(all.find("simple acceptance: the best value decides, provided U(e) is at most a "
                       "fifth of the limit"),
              std::string::npos)
        << all;
    EXPECT_EQ(p.find("Decision risk").size(), 2u);
    EXPECT_NE(all.find("simple acceptance: a result on the limit is a false accept with a "
                       "probability of up to 50 %; this meter's error lies beyond the limit "
                       "with a probability of 2.3 % (a false accept)"),
              std::string::npos)
        << all;
    EXPECT_NE(all.find("lies within the limit with a probability of 30.0 % (a false reject)"),
              std::string::npos)
        << all;
}

// A run kept before the budget: its rule as it judged, and no U(e) made up for it.
TEST(Certificate, ARunWithoutABudgetSaysSo) {
    CertificateInput in = fullInput();
    in.checks[1]->settings.rule = metrology::VerdictRule::Simple;
    in.checks[1]->judgedByHalfWidth = true;
    const RecordingPainter p = drawn(in);
    const std::string all = flat(p);
    EXPECT_EQ(p.find("not worked out: this run kept no uncertainty budget").size(), 3u);
    EXPECT_NE(all.find("the best value decided, provided the error interval's half width was at "
                       "most a fifth of the limit (this run kept no U(e))"),
              std::string::npos)
        << all;
    EXPECT_EQ(p.find("probability, for a normal error").size(), 0u);
}

TEST(Certificate, ATestPointOutsideItsBandIsSaid) {
    CertificateInput in = fullInput();
    in.checks[0]->band = metrology::DifferenceBand{3, 3.6};
    in.checks[1]->band = metrology::DifferenceBand{10, 12};
    in.checks[1]->insideBand = false;
    const RecordingPainter p = drawn(in);
    EXPECT_EQ(joinedValues(p, "Δθ band").find("inside EN 1434-5's band for check 1, 3.0 to 3.6 K"),
              0u)
        << joinedValues(p, "Δθ band");
    const auto outside = p.find("outside EN 1434-5's band for check 2, 10.0 to 12.0 K");
    ASSERT_EQ(outside.size(), 1u);
    EXPECT_EQ(outside[0]->style.colour, (Colour{0x9A, 0x67, 0x00}));
    EXPECT_EQ(valuesOf(p, "Δθ band").size(), 2u) << "check 3 kept no band";
}

// Every text fits its box and the page; pages are numbered "i of N" with the true N; nothing
// is drawn before the first page or outside a page.
TEST(Certificate, LayoutStaysOnItsPages) {
    CertificateInput in = fullInput();
    in.operatorName = "Мария Иванова Петрова-Стоянова, " + std::string(40, 'x') +
                      " and a long remark that must wrap over more than one line of the page";
    in.checks[1]->meter.bounds.reset();
    in.checks[1]->meter.verdict.reset();
    in.checks[1]->meter.reason = "contradiction";
    in.checks[1]->meter.text = std::string(300, 'w');
    const RecordingPainter p = drawn(in);
    ASSERT_GE(p.pages().size(), 2u);
    const int pages = static_cast<int>(p.pages().size());
    for (const RecordingPainter::Page& page : p.pages()) {
        EXPECT_EQ(page.widthMm, 210);
        EXPECT_EQ(page.heightMm, 297);
    }
    for (const RecordingPainter::Text& t : p.texts()) {
        EXPECT_LE(t.measured, t.width + 1e-9) << t.text;
        EXPECT_GE(t.x, 0) << t.text;
        EXPECT_LE(t.x + t.width, 210) << t.text;
        EXPECT_GE(t.top, 0) << t.text;
        EXPECT_LE(t.top + t.style.sizePt * 1.2 * 25.4 / 72, 297 - 8) << t.text;
    }
    for (const RecordingPainter::Line& l : p.lines())
        for (const PointMm& at : l.points) {
            EXPECT_TRUE(at.x >= 0 && at.x <= 210 && at.y >= 0 && at.y <= 297);
        }
    for (int page = 1; page <= pages; ++page) {
        const auto footer = p.find("Page " + std::to_string(page) + " of " + std::to_string(pages));
        ASSERT_EQ(footer.size(), 1u) << page;
        EXPECT_EQ(footer[0]->page, page - 1);
    }
    // The long name is all there, over lines of its own.
    std::string name;
    for (const std::string& v : valuesOf(p, "Operator"))
        name += (name.empty() ? "" : " ") + v;
    EXPECT_EQ(name, in.operatorName.substr(0, name.size()));
    EXPECT_NE(p.allText().find("more than one line"), std::string::npos);
    EXPECT_NE(p.allText().find(std::string(40, 'x')), std::string::npos);
}

// Names of any length stay within their lines and the page, the cut shown by "…"; what
// would steer the text is shown, not obeyed.
TEST(Certificate, LongAndHostileNamesAreShortenedAndShownEscaped) {
    CertificateInput in = fullInput();
    in.operatorName = "\x1B[2J\u202E" + std::string(5000, 'o');
    in.benchId.clear();
    in.benchName = std::string(3000, 'b') + " end";
    in.equipment.name = "Gen\u2066erator\x07";
    const RecordingPainter p = drawn(in);
    const double footer = 297 - 14 - 1.5;
    for (const RecordingPainter::Text& t : p.texts()) {
        EXPECT_LE(t.measured, t.width + 1e-9) << t.text;
        if (t.text.rfind("Certificate ", 0) != 0 && t.text.rfind("Page ", 0) != 0) {
            EXPECT_LE(t.top + t.style.sizePt * 1.2 * 25.4 / 72, footer) << t.text;
        }
    }
    for (const char* part : {"oooooooooo", "bbbbbbbbbb"}) {
        SCOPED_TRACE(part);
        const auto lines = p.find(part);
        ASSERT_EQ(lines.size(), 3u);
        const std::string& last = lines.back()->text;
        EXPECT_EQ(last.substr(last.size() - std::string("…").size()), "…") << last;
    }
    EXPECT_EQ(valuesOf(p, "Operator").front().rfind("\\x1B[2J<U+202E>ooo", 0), 0u)
        << valuesOf(p, "Operator").front();
    const std::string all = p.allText();
    EXPECT_NE(all.find("Gen<U+2066>erator\\x07"), std::string::npos) << all;
    for (const char* raw : {"\x1B", "\u202E", "\u2066", "\x07"})
        EXPECT_EQ(all.find(raw), std::string::npos) << "printed raw";
}

struct PrintableCase {
    const char* name;
    std::string text, shown;
};

class PrintableTextTable : public testing::TestWithParam<PrintableCase> {};

TEST_P(PrintableTextTable, ShowsWhatWouldSteerTheText) {
    EXPECT_EQ(printableText(GetParam().text), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PrintableTextTable,
    testing::Values(PrintableCase{"Plain", "Иван Петров, Bench 7", "Иван Петров, Bench 7"},
                    PrintableCase{"Escape", "a\x1B[31mb", "a\\x1B[31mb"},
                    PrintableCase{"TabAndNewLine", "a\tb\nc", "a\\x09b\\x0Ac"},
                    PrintableCase{"Delete", "a\x7F", "a\\x7F"},
                    PrintableCase{"RightToLeftOverride", "abc\u202Edef", "abc<U+202E>def"},
                    PrintableCase{"Isolate", "\u2067x\u2069", "<U+2067>x<U+2069>"},
                    PrintableCase{"C1Control", "a\u0085b", "a<U+0085>b"},
                    PrintableCase{"ZeroWidthAndMark", "a\u200Bb\uFEFF", "a<U+200B>b<U+FEFF>"},
                    PrintableCase{"NoUtf8",
                                  "a\xFF"
                                  "b\xC3",
                                  "a\\xFFb\\xC3"},
                    PrintableCase{"Overlong", "\xC0\xAF", "\\xC0\\xAF"},
                    PrintableCase{"Surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
                    PrintableCase{"FourBytes", "\xF0\x9F\x94\xA5", "\xF0\x9F\x94\xA5"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Certificate, PrintsUnknownIdentityAsUnknownAndMissingEquipmentAsNotSet) {
    CertificateInput in = fullInput();
    in.meter = {};
    in.equipment = {};
    in.operatorName.clear();
    const RecordingPainter p = drawn(in);
    for (const char* label : {"Manufacturer", "Version", "Medium", "Primary address"})
        EXPECT_EQ(valuesOf(p, label), std::vector<std::string>{"unknown"}) << label;
    // The meter's serial, then the equipment's.
    EXPECT_EQ(valuesOf(p, "Serial number"), (std::vector<std::string>{"unknown", "not set"}));
    EXPECT_EQ(valuesOf(p, "Name"), std::vector<std::string>{"not set"});
    EXPECT_EQ(valuesOf(p, "Calibration due"), std::vector<std::string>{"not set"});
    EXPECT_EQ(valuesOf(p, "Operator"), std::vector<std::string>{"not set"});
    EXPECT_TRUE(p.find("0x00").empty());
    EXPECT_TRUE(p.find("CALIBRATION EXPIRED").empty());
}

TEST(Certificate, ShowsAnUnreadableDueDateAsTheSettingsHaveIt) {
    CertificateInput in = fullInput();
    in.equipment.calibrationDue.reset();
    in.equipment.calibrationDueText = "30.09.2026";
    const RecordingPainter p = drawn(in);
    const std::string due = valuesOf(p, "Calibration due").front();
    EXPECT_EQ(due.rfind("not set (the settings say \"30.09.2026\"", 0), 0u) << due;
}

TEST(Certificate, ARefusedTestPointPrintsItsReasonAndNoFigures) {
    CertificateInput in = fullInput();
    const std::string why = "A temperature difference of 2 K is below Δθmin 3 K";
    CheckVerdict v = checkVerdict(2, passing());
    v.pointRefused = why;
    v.heatCoefficient.reset();
    v.limitPercent.reset();
    v.meters[0].bounds.reset();
    v.meters[0].verdict.reset();
    v.meters[0].reason = "test-point";
    v.meters[0].text = why;
    setCheck(in, v, 1, "run-2", "2026-03-02 09:00:00");
    const RecordingPainter p = drawn(in);
    const std::string all = flat(p);
    EXPECT_NE(all.find("allows no error: " + why), std::string::npos);
    EXPECT_NE(all.find("none, no figures (test-point): " + why), std::string::npos);
    EXPECT_NE(all.find("not worked out (the test point allows no error)"), std::string::npos);
    EXPECT_EQ(p.find("Error e = ΔE/E − 1").size(), 2u);  // checks 1 and 3 only
    EXPECT_EQ(p.find("pass (within-limit)").size(), 2u);
    EXPECT_EQ(p.find("no error measured").size(), 1u);
    EXPECT_EQ(overallVerdict(in).verdict, OverallVerdict::Incomplete);
    EXPECT_NE(all.find("Overall verdict: incomplete"), std::string::npos);
}

TEST(Certificate, AnInconclusiveCheckSaysWhatWouldDecide) {
    CertificateInput in = fullInput();
    MeterVerdict m =
        meterWithFigures(kSerial, {0.5, 0.65, 0.8}, 0.7, "inconclusive", "straddles-limit");
    m.pulsesToDecide = 1200;
    setCheck(in, checkVerdict(1, m), 1, "run-1", "2026-03-01 09:00:00");
    m.pulsesToDecide.reset();
    setCheck(in, checkVerdict(3, m), 1, "run-3", "2026-03-03 09:00:00");
    const std::string all = flat(drawn(in));
    EXPECT_NE(all.find("inconclusive (straddles-limit): 1200 pulses between readings 2 and 3 "
                       "would decide"),
              std::string::npos);
    EXPECT_NE(all.find("inconclusive (straddles-limit): no check of up to 99999 pulses would "
                       "decide"),
              std::string::npos);
    EXPECT_NE(all.find("+0.65 %, within +0.50 to +0.80 %"), std::string::npos);
    EXPECT_NE(all.find("Overall verdict: inconclusive"), std::string::npos);
}

TEST(Certificate, ACheckWithoutARunSaysSo) {
    CertificateInput in = fullInput();
    in.checks[2].reset();
    const RecordingPainter p = drawn(in);
    EXPECT_EQ(p.find("No run of check 3 for this meter.").size(), 1u);
    EXPECT_TRUE(p.find("Check 3: the error against").empty());
    EXPECT_NE(p.allText().find("check 3 has no run"), std::string::npos);
}

// A bound a hair beyond the limit must not read as the limit itself.
TEST(Certificate, ErrorFiguresTakeTheDecimalsThatTellThemFromTheLimit) {
    CertificateInput in = fullInput();
    setCheck(in,
             checkVerdict(1, meterWithFigures(kSerial, {0.6, 0.65, 0.7004}, 0.7, "inconclusive",
                                              "straddles-limit")),
             1, "run-1", "2026-03-01 09:00:00");
    const std::string all = drawn(in).allText();
    EXPECT_NE(all.find("+0.6500 %, within +0.6000 to +0.7004 %"), std::string::npos);
    EXPECT_NE(all.find("±0.7000 %"), std::string::npos);
}

TEST(Certificate, RefusesAnotherMetersCheck) {
    CertificateInput in = fullInput();
    in.checks[1]->meter.serial = "99999999";
    RecordingPainter p;
    try {
        drawCertificate(in, p);
        FAIL() << "drawn";
    } catch (const BenchError& e) {
        EXPECT_STREQ(e.what(),
                     "Check 2 is of meter 99999999, not of the certificate's meter 12345601");
    }
}

TEST(Certificate, TakesTheRowsMeterFromACheckVerdict) {
    CheckVerdict v = checkVerdict(2, passing());
    MeterVerdict other = meterWithFigures("77777777", {1, 2, 3}, 0.7, "fail", "beyond-limit");
    other.row = 4;
    v.meters.push_back(other);
    v.plannedPulses = 800;
    const CertifiedCheck c = certifiedCheck(v, 4, "run-9", "start");
    EXPECT_EQ(c.meter.serial, "77777777");
    EXPECT_EQ(c.runId, "run-9");
    EXPECT_EQ(c.plannedPulses, 800);
    EXPECT_EQ(c.deltaThetaK, 15);
    EXPECT_THROW(certifiedCheck(v, 2, "run-9", "start"), BenchError);
    CertificateInput in;
    setCheck(in, v, 1, "run-1", "start");
    EXPECT_FALSE(in.checks[0]);
    ASSERT_TRUE(in.checks[1]);
    EXPECT_EQ(in.checks[1]->meter.serial, kSerial);
    v.check = 4;
    EXPECT_THROW(setCheck(in, v, 1, "run-1", "start"), BenchError);
}

// ---- the overall verdict ----

// "none": a run without a verdict; "": no run.
struct OverallCase {
    const char* name;
    std::array<const char*, 3> checks;
    int dueDaysFromIssue;  // the calibration due date against the local issue date
    OverallVerdict verdict;
};

class OverallTable : public testing::TestWithParam<OverallCase> {};

TEST_P(OverallTable, Decides) {
    const OverallCase& c = GetParam();
    CertificateInput in = fullInput();
    in.equipment.calibrationDue =
        year_month_day(sys_days(issueDate(in)) + days(c.dueDaysFromIssue));
    for (std::size_t i = 0; i < 3; ++i) {
        const std::string v = c.checks[i];
        if (v.empty()) {
            in.checks[i].reset();
        } else if (v == "none") {
            in.checks[i]->meter.verdict.reset();
            in.checks[i]->meter.bounds.reset();
            in.checks[i]->meter.reason = "no-count";
        } else {
            in.checks[i]->meter.verdict = v;
        }
    }
    EXPECT_EQ(overallVerdictName(overallVerdict(in).verdict), overallVerdictName(c.verdict));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OverallTable,
    testing::Values(
        OverallCase{"AllPass", {"pass", "pass", "pass"}, 30, OverallVerdict::Pass},
        OverallCase{"OneFails", {"pass", "fail", "pass"}, 30, OverallVerdict::Fail},
        OverallCase{"FailBeatsMissing", {"fail", "", "inconclusive"}, 30, OverallVerdict::Fail},
        OverallCase{"FailWithExpiredEquipment", {"pass", "pass", "fail"}, -1, OverallVerdict::Fail},
        OverallCase{"NoRunOfOne", {"pass", "pass", ""}, 30, OverallVerdict::Incomplete},
        OverallCase{"NoRuns", {"", "", ""}, 30, OverallVerdict::Incomplete},
        OverallCase{"NoVerdict", {"pass", "none", "pass"}, 30, OverallVerdict::Incomplete},
        OverallCase{"MissingBeatsInconclusive",
                    {"inconclusive", "", "pass"},
                    30,
                    OverallVerdict::Incomplete},
        OverallCase{
            "OneInconclusive", {"pass", "pass", "inconclusive"}, 30, OverallVerdict::Inconclusive},
        OverallCase{
            "PassWithExpiredEquipment", {"pass", "pass", "pass"}, -1, OverallVerdict::Inconclusive},
        OverallCase{"PassOnTheDueDay", {"pass", "pass", "pass"}, 0, OverallVerdict::Pass}),
    [](const auto& row) { return std::string(row.param.name); });

// ---- the expired calibration ----

// Issued at 23:30 UTC on 4 March: already 5 March at +02:00, still 4 March at UTC.
CertificateInput issuedLateOn4March(minutes offset) {
    CertificateInput in = fullInput();
    in.issuedAt = sys_days(year(2026) / 3 / 4) + hours(23) + minutes(30);
    in.localOffset = offset;
    in.equipment.calibrationDue = year(2026) / 3 / 4;
    return in;
}

TEST(Certificate, ADueDateBeforeTheLocalIssueDateIsExpiredAndSaysSoOnPageOne) {
    const CertificateInput in = issuedLateOn4March(minutes(120));
    ASSERT_TRUE(calibrationExpired(in));
    const RecordingPainter p = drawn(in);
    const auto banner = p.find("CALIBRATION EXPIRED");
    ASSERT_EQ(banner.size(), 1u);
    EXPECT_EQ(banner[0]->page, 0);
    EXPECT_NE(flat(p).find("was due on 2026-03-04, before the issue date 2026-03-05"),
              std::string::npos);
    EXPECT_TRUE(std::any_of(p.rectangles().begin(), p.rectangles().end(), [&](const auto& r) {
        return r.page == 0 && r.fill == kFailColour && r.top <= banner[0]->top &&
               r.top + r.height > banner[0]->top;
    }));
    EXPECT_EQ(valuesOf(p, "Calibration due").front(),
              "2026-03-04 — in the past: the calibration had expired on the issue date");
    EXPECT_NE(p.allText().find("Overall verdict: inconclusive"), std::string::npos);
    EXPECT_NE(flat(p).find("a pass is not certified"), std::string::npos);
}

TEST(Certificate, TheDueDayItselfIsStillInCalibration) {
    const CertificateInput in = issuedLateOn4March(minutes(0));
    EXPECT_FALSE(calibrationExpired(in));
    const RecordingPainter p = drawn(in);
    EXPECT_TRUE(p.find("CALIBRATION EXPIRED").empty());
    EXPECT_EQ(valuesOf(p, "Calibration due").front(), "2026-03-04");
    EXPECT_NE(p.allText().find("Overall verdict: pass"), std::string::npos);
    EXPECT_EQ(issuedText(issuedLateOn4March(minutes(-210))),
              "2026-03-04 20:00:00 -03:30 (2026-03-04T23:30:00Z)");
}

// ---- the plot ----

struct Frame {
    double left, top, right, bottom;
};

// The plots' frames: outlined, unfilled rectangles, in drawing order.
std::vector<Frame> frames(const RecordingPainter& p) {
    std::vector<Frame> out;
    for (const auto& r : p.rectangles())
        if (!r.fill && r.outline) out.push_back({r.x, r.top, r.x + r.width, r.top + r.height});
    return out;
}

TEST(CertificatePlot, DrawsTheLimitAndTheErrorBarInsideItsFrame) {
    CertificateInput in = fullInput();
    // A large error widens the scale: the bar still lies inside.
    setCheck(
        in,
        checkVerdict(2, meterWithFigures(kSerial, {-31, -30, -29}, 0.7, "fail", "beyond-limit")), 1,
        "run-2", "2026-03-02 09:00:00");
    const RecordingPainter p = drawn(in);
    const std::vector<Frame> f = frames(p);
    ASSERT_EQ(f.size(), 3u);
    // The limit curves: two polylines per plot from the frame's left edge to its right.
    std::vector<const RecordingPainter::Line*> curves;
    for (const auto& l : p.lines())
        if (l.points.size() > 2) curves.push_back(&l);
    ASSERT_EQ(curves.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) {
        const Frame& box = f[i / 2];
        const auto& pts = curves[i]->points;
        EXPECT_NEAR(pts.front().x, box.left, 1e-9);
        EXPECT_NEAR(pts.back().x, box.right, 1e-9);
        for (const PointMm& at : pts)
            EXPECT_TRUE(at.y >= box.top - 1e-9 && at.y <= box.bottom + 1e-9);
        // The curve falls towards larger Δθ: |limit| shrinks.
        const double mid = (box.top + box.bottom) / 2;
        EXPECT_GT(std::abs(pts.front().y - mid), std::abs(pts.back().y - mid));
    }
    // The error bars: vertical lines in the verdict's colour, inside their frame; the fail
    // lies below the zero line, the passes straddle it.
    std::vector<const RecordingPainter::Line*> bars;
    for (const auto& l : p.lines())
        if (l.points.size() == 2 && l.points[0].x == l.points[1].x &&
            (l.stroke.colour == kPassColour || l.stroke.colour == kFailColour))
            bars.push_back(&l);
    ASSERT_EQ(bars.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const Frame& box = f[i];
        const auto& b = bars[i]->points;
        const double mid = (box.top + box.bottom) / 2;
        EXPECT_TRUE(b[0].x > box.left && b[0].x < box.right);
        EXPECT_TRUE(std::min(b[0].y, b[1].y) >= box.top && std::max(b[0].y, b[1].y) <= box.bottom);
        if (i == 1) {
            EXPECT_EQ(bars[i]->stroke.colour, kFailColour);
            EXPECT_GT(std::min(b[0].y, b[1].y), mid);
        } else {
            EXPECT_LT(std::min(b[0].y, b[1].y), mid);
            EXPECT_GT(std::max(b[0].y, b[1].y), mid);
        }
    }
    // Check 1 sits at 3.5 K of 3..100 K, check 3 at 97.5 K of 3..117 K.
    EXPECT_NEAR((bars[0]->points[0].x - f[0].left) / (f[0].right - f[0].left), 0.5 / 97, 1e-9);
    EXPECT_NEAR((bars[2]->points[0].x - f[2].left) / (f[2].right - f[2].left), 94.5 / 114, 1e-9);
    for (const char* label : {"20", "40", "60", "80", "100", "Δθ, K", "Error, %"})
        EXPECT_EQ(std::count_if(p.texts().begin(), p.texts().end(),
                                [&](const auto& t) { return t.text == label; }),
                  3)
            << label;
}

struct TicksCase {
    const char* name;
    double low, high;
    int most;
    std::vector<double> ticks;
};

class AxisTicksTable : public testing::TestWithParam<TicksCase> {};

TEST_P(AxisTicksTable, Places) {
    const TicksCase& c = GetParam();
    const std::vector<double> ticks = axisTicks(c.low, c.high, c.most);
    ASSERT_EQ(ticks.size(), c.ticks.size());
    for (std::size_t i = 0; i < ticks.size(); ++i)
        EXPECT_NEAR(ticks[i], c.ticks[i], 1e-12) << i;
    EXPECT_LE(static_cast<int>(ticks.size()), std::max(c.most, 0));
    for (const double t : ticks)
        EXPECT_TRUE(t >= c.low && t <= c.high) << t;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AxisTicksTable,
    testing::Values(TicksCase{"DeltaTheta", 3, 100, 9, {20, 40, 60, 80, 100}},
                    TicksCase{"DeltaThetaWide", 3, 117, 9, {20, 40, 60, 80, 100}},
                    TicksCase{
                        "SymmetricPercent", -1.725, 1.725, 8, {-1.5, -1, -0.5, 0, 0.5, 1, 1.5}},
                    TicksCase{"LargeError", -35.65, 35.65, 8, {-30, -20, -10, 0, 10, 20, 30}},
                    TicksCase{"EndsOnTicks", 0, 10, 11, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
                    TicksCase{"Tiny", 0.0001, 0.00052, 5, {0.0001, 0.0002, 0.0003, 0.0004, 0.0005}},
                    TicksCase{"Empty", 5, 5, 5, {}}, TicksCase{"Reversed", 5, 1, 5, {}},
                    TicksCase{"NotFinite", 0, std::numeric_limits<double>::infinity(), 5, {}},
                    TicksCase{"NoTicksAllowed", 0, 1, 0, {}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(CertificatePlot, RangeOfDeltaTheta) {
    const auto range = [](double dtMin, double dt) {
        const PlotRange r = deltaThetaRange(dtMin, dt);
        return std::pair(r.low, r.high);
    };
    EXPECT_EQ(range(3, 15), std::pair(3.0, 100.0));
    EXPECT_EQ(range(3, 97.5), std::pair(3.0, 117.0));
    EXPECT_EQ(range(0.5, 2), std::pair(0.5, 100.0));
    EXPECT_EQ(range(150, 0), std::pair(150.0, 181.0));  // Δθmin beyond 100 K
}

}  // namespace
}  // namespace heatbench
