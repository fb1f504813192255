#include "archive/archive_certificate.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cctype>
#include <cstdio>
#include <limits>
#include <map>
#include <optional>
#include <span>

#include "base/bench_error.h"
#include "link/bus_scan.h"
#include "metrology/error_limits.h"
#include "metrology/uncertainty.h"
#include "metrology/verdict.h"

namespace heatbench {
namespace {

using Json = nlohmann::json;

// Answers looked at in one go while looking for the newest good one.
constexpr std::int64_t kAnswersPerPage = 64;
// The highest primary address; 251 to 255 are the bus's own (selection, broadcast).
constexpr int kHighestPrimaryAddress = 250;

std::optional<std::string> textOf(const SqlValue& v) {
    if (const auto* s = std::get_if<std::string>(&v)) return *s;
    if (const auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
    return std::nullopt;
}
std::optional<std::int64_t> integerOf(const SqlValue& v) {
    if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
    if (const auto* s = std::get_if<std::string>(&v)) {
        try {
            std::size_t used = 0;
            const long long n = std::stoll(*s, &used);
            if (used == s->size()) return n;
        } catch (const std::exception&) {
        }
    }
    return std::nullopt;
}

// What cannot be read back of a stored JSON text; the caller says whose it is.
class Unreadable : public BenchError {
    using BenchError::BenchError;
};

const Json* memberOf(const Json& object, const char* key) {
    const auto found = object.find(key);
    return found == object.end() || found->is_null() ? nullptr : &*found;
}
std::optional<double> optionalNumber(const Json& object, const char* key) {
    const Json* v = memberOf(object, key);
    if (!v) return std::nullopt;
    if (!v->is_number()) throw Unreadable(std::string(key) + " is no number");
    return v->get<double>();
}
double number(const Json& object, const char* key) {
    const auto v = optionalNumber(object, key);
    if (!v) throw Unreadable(std::string(key) + " is missing");
    return *v;
}
template <typename Whole>
std::optional<Whole> optionalWhole(const Json& object, const char* key) {
    const Json* v = memberOf(object, key);
    if (!v) return std::nullopt;
    if (v->is_number_unsigned()) {
        const auto n = v->get<std::uint64_t>();
        if (n <= static_cast<std::uint64_t>(std::numeric_limits<Whole>::max()))
            return static_cast<Whole>(n);
    } else if (v->is_number_integer()) {
        // Only negative numbers are stored signed: the unsigned branch above has the rest.
        const auto n = v->get<std::int64_t>();
        if (n >= static_cast<std::int64_t>(std::numeric_limits<Whole>::min()))
            return static_cast<Whole>(n);
    }
    throw Unreadable(std::string(key) + " is no whole number in range");
}
template <typename Whole>
Whole whole(const Json& object, const char* key) {
    const auto v = optionalWhole<Whole>(object, key);
    if (!v) throw Unreadable(std::string(key) + " is missing");
    return *v;
}
std::string text(const Json& object, const char* key) {
    const Json* v = memberOf(object, key);
    if (!v) return {};
    if (!v->is_string()) throw Unreadable(std::string(key) + " is no text");
    return v->get<std::string>();
}
Json objectOf(const std::string& json) {
    Json parsed = Json::parse(json, nullptr, false);
    if (parsed.is_discarded()) throw Unreadable("it is no JSON");
    if (!parsed.is_object()) throw Unreadable("it is no JSON object");
    return parsed;
}
metrology::Interval interval(const Json& object, const char* key) {
    const Json* v = memberOf(object, key);
    if (!v || !v->is_object()) throw Unreadable(std::string(key) + " is missing");
    return {number(*v, "min"), number(*v, "best"), number(*v, "max")};
}

// runs.test_point as the run's end wrote it: the settings of the check and what the verdict
// worked out of them.
void readTestPoint(CertifiedCheck& c, int check, const std::string& json) {
    const Json p = objectOf(json);
    VerificationSettings& s = c.settings;
    TestTemperatures& t = s.checks[static_cast<std::size_t>(check - 1)];
    t.flowC = number(p, "tf");
    t.returnC = number(p, "tr");
    t.flowUncertaintyK = number(p, "uTf");
    t.returnUncertaintyK = number(p, "uTr");
    s.litresPerPulse = number(p, "litresPerPulse");
    s.deltaThetaMinK = number(p, "dtMin");
    const std::string installation = text(p, "installation");
    if (installation == installationName(metrology::FlowSensorPipe::Flow))
        s.installation = metrology::FlowSensorPipe::Flow;
    else if (installation == installationName(metrology::FlowSensorPipe::Return))
        s.installation = metrology::FlowSensorPipe::Return;
    else
        throw Unreadable("installation \"" + installation + "\" is neither flow nor return");
    s.pressureBar = number(p, "pressureBar");
    s.scope = metrology::limitScopeFromName(text(p, "scope"));
    s.rule = metrology::verdictRuleFromName(text(p, "rule"));
    c.judgedByHalfWidth = text(p, "rule") == "best";
    // What a run before the uncertainty budget did not keep reads as the settings' defaults
    // that it judged with: no correlation, no U(Δθ), no frequency or volume uncertainty.
    t.correlation = optionalNumber(p, "rTfTr").value_or(0);
    t.differenceUncertaintyK = optionalNumber(p, "uDt").value_or(0);
    s.frequencyUncertaintyPercent = optionalNumber(p, "uFrequencyPercent").value_or(0);
    s.litresPerPulseUncertaintyPercent = optionalNumber(p, "uLitresPerPulsePercent").value_or(0);
    const VerificationSettings defaults;
    s.deltaThetaMaxK = optionalNumber(p, "dtMax").value_or(defaults.deltaThetaMaxK);
    s.band1Factor = optionalNumber(p, "dtBand1Factor").value_or(defaults.band1Factor);
    s.band2LowK = optionalNumber(p, "dtBand2Low").value_or(defaults.band2LowK);
    s.band2HighK = optionalNumber(p, "dtBand2High").value_or(defaults.band2HighK);
    s.band3WidthK = optionalNumber(p, "dtBand3Width").value_or(defaults.band3WidthK);
    if (const Json* band = memberOf(p, "band")) {
        if (!band->is_object()) throw Unreadable("band is no JSON object");
        c.band = metrology::DifferenceBand{number(*band, "low"), number(*band, "high")};
        const Json* inside = memberOf(*band, "inside");
        if (!inside || !inside->is_boolean()) throw Unreadable("band's inside is no true or false");
        c.insideBand = inside->get<bool>();
    }
    const Json* planned = memberOf(p, "plannedPulses");
    if (planned && planned->is_string() && planned->get<std::string>() == "auto")
        s.plannedPulses.reset();
    else
        s.plannedPulses = optionalWhole<int>(p, "plannedPulses");
    s.timing.meterDataAgeS = number(p, "meterDataAgeS");
    s.timing.frequencyTolerance = number(p, "frequencyTolerance");
    s.timing.stampToleranceS = number(p, "stampToleranceS");
    c.point = t;
    c.deltaThetaK = number(p, "dt");
    c.heatCoefficient = optionalNumber(p, "k");
    c.limitPercent = optionalNumber(p, "limitPercent");
    c.plannedPulses = optionalWhole<int>(p, "plannedPulsesUsed");
    c.pointRefused = text(p, "refused");
}

metrology::Distribution distributionOf(const std::string& name) {
    for (const metrology::Distribution d :
         {metrology::Distribution::Normal, metrology::Distribution::Rectangular,
          metrology::Distribution::WholePulses})
        if (name == metrology::distributionName(d)) return d;
    throw Unreadable("distribution \"" + name + "\" is none the budget knows");
}

// verdicts.figures as the run's end wrote it, back into the meter's verdict.
void readFigures(MeterVerdict& m, const std::string& json) {
    const Json f = objectOf(json);
    const Json* readings = memberOf(f, "readings");
    if (!readings || !readings->is_array()) throw Unreadable("readings are missing");
    for (const Json& r : *readings) {
        if (!r.is_object()) throw Unreadable("a reading is no JSON object");
        ReadingFigures figures;
        figures.reading = whole<int>(r, "reading");
        figures.poll = whole<std::uint64_t>(r, "poll");
        figures.value = number(r, "value");
        figures.step = optionalNumber(r, "step");
        figures.count = optionalNumber(r, "count");
        figures.countMin = optionalNumber(r, "qMin");
        figures.countMax = optionalNumber(r, "qMax");
        figures.wholePulseMin = optionalNumber(r, "wholePulseMin");
        figures.wholePulseMax = optionalNumber(r, "wholePulseMax");
        figures.previousCountMin = optionalNumber(r, "previousCountMin");
        m.readings.push_back(figures);
    }
    if (memberOf(f, "energy")) {
        metrology::ReadingBounds b;
        b.energyKWh = interval(f, "energy");
        b.pulses = interval(f, "pulses");
        b.error.referenceEnergyKWh = interval(f, "referenceEnergy");
        b.error.errorPercent = interval(f, "errorPercent");
        b.error.limitPercent = number(f, "limitPercent");
        // The whole pulses' middles are not kept: they are the middles of their bounds.
        for (const ReadingFigures& r : m.readings) {
            metrology::Interval* at = r.reading == 2   ? &b.wholePulse2
                                      : r.reading == 3 ? &b.wholePulse3
                                                       : nullptr;
            if (at && r.wholePulseMin && r.wholePulseMax)
                *at = {*r.wholePulseMin, (*r.wholePulseMin + *r.wholePulseMax) / 2,
                       *r.wholePulseMax};
        }
        m.bounds = b;
    }
    m.text = text(f, "text");
    m.pulsesToDecide = optionalWhole<int>(f, "pulsesToDecide");
    if (const Json* u = memberOf(f, "uncertainty")) {
        if (!u->is_object()) throw Unreadable("uncertainty is no JSON object");
        metrology::Uncertainty read;
        read.standardPercent = number(*u, "standard");
        read.expandedPercent = number(*u, "expanded");
        read.coverage = number(*u, "coverage");
        const Json* budget = memberOf(*u, "budget");
        if (!budget || !budget->is_array()) throw Unreadable("the budget is missing");
        for (const Json& l : *budget) {
            if (!l.is_object()) throw Unreadable("a line of the budget is no JSON object");
            metrology::BudgetLine line;
            line.source = text(l, "source");
            line.distribution = distributionOf(text(l, "distribution"));
            line.standard = number(l, "standard");
            line.unit = text(l, "unit");
            line.sensitivity = number(l, "sensitivity");
            read.budget.push_back(line);
        }
        m.uncertainty = std::move(read);
    }
    m.probabilityWithinLimit = optionalNumber(f, "probabilityWithinLimit");
}

struct UsedRun {
    std::string benchId, benchName, operatorName, started;
};

// The meter's identity from its newest answer that is one good RSP_UD with its serial.
void readIdentity(SqlDatabase& db, const std::string& serial, MeterIdentity& meter) {
    for (std::int64_t offset = 0;; offset += kAnswersPerPage) {
        const auto rows = db.execute(
            "SELECT answer FROM polls WHERE serial = ? AND answer IS NOT NULL "
            "ORDER BY requested_utc DESC, n DESC LIMIT ? OFFSET ?",
            {serial, kAnswersPerPage, offset});
        for (const SqlRow& row : rows) {
            if (row.empty()) continue;
            std::span<const std::uint8_t> bytes;
            if (const auto* blob = std::get_if<SqlBlob>(&row[0])) bytes = *blob;
            const auto* asText = std::get_if<std::string>(&row[0]);
            if (asText)
                bytes = {reinterpret_cast<const std::uint8_t*>(asText->data()), asText->size()};
            if (bytes.empty()) continue;
            // Whatever address it was asked at: the meter's own answer says who it is.
            const ScanFinding f = classifyScanAnswer(kMbusBroadcastWithReply, 1, bytes);
            if (f.outcome != ScanFinding::Outcome::Answer || f.serial != serial) continue;
            meter.manufacturer = f.manufacturer;
            meter.version = f.version;
            meter.medium = f.medium;
            // The A field of the long frame: the address the meter answers at.
            const int address = bytes[5];
            if (address <= kHighestPrimaryAddress) meter.address = address;
            return;
        }
        if (static_cast<std::int64_t>(rows.size()) < kAnswersPerPage) return;
    }
}

}  // namespace

std::string certificateNumber(const std::string& benchId, std::chrono::sys_seconds issuedAt,
                              const std::string& serial) {
    std::string bench;
    for (const char c : benchId) {
        if (bench.size() == 8) break;
        if (std::isxdigit(static_cast<unsigned char>(c)))
            bench += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    const auto day = std::chrono::floor<std::chrono::days>(issuedAt);
    const std::chrono::year_month_day date{day};
    const std::chrono::hh_mm_ss time{issuedAt - day};
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d%02u%02uT%02d%02d%02dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return "HB-" + bench + "-" + stamp + "-" + serial;
}

CertificateInput certificateFromArchive(SqlDatabase& db, const std::string& serial,
                                        const CertificateRequest& request) {
    if (request.unsentRuns) {
        const std::int64_t unsent = request.unsentRuns(serial);
        if (unsent > 0)
            throw BenchError("serial " + serial + " has " + std::to_string(unsent) +
                             (unsent == 1 ? " run" : " runs") +
                             " not yet sent to the lab's server: a certificate now would "
                             "leave " +
                             (unsent == 1 ? "it" : "them") + " out; try again once sent");
    }

    CertificateInput input;
    input.issuedAt = request.issuedAt;
    input.localOffset = request.localOffset;
    input.equipment = request.equipment;
    input.meter.serial = serial;

    // Newest first: the first row of each check is its latest run.
    const auto rows = db.execute(
        "SELECT r.id, r.bench_id, r.bench_name, r.operator, r.check_no, r.started_utc, "
        "r.test_point, v.row_no, v.verdict, v.reason, v.figures "
        "FROM verdicts v JOIN runs r ON r.id = v.run_id "
        "WHERE v.serial = ? AND r.kind = 'test' AND r.started_utc IS NOT NULL "
        "AND r.check_no BETWEEN 1 AND 3 "
        "ORDER BY r.started_utc DESC, r.id DESC, v.row_no",
        {serial});
    std::optional<UsedRun> newest;
    for (const SqlRow& r : rows) {
        if (r.size() < 11) continue;
        const auto check = integerOf(r[4]);
        if (!check || *check < 1 || *check > 3) continue;
        std::optional<CertifiedCheck>& slot = input.checks[static_cast<std::size_t>(*check - 1)];
        if (slot) continue;
        CertifiedCheck c;
        c.runId = textOf(r[0]).value_or("");
        c.runStarted = textOf(r[5]).value_or("");
        const int checkNo = static_cast<int>(*check);
        try {
            readTestPoint(c, checkNo, textOf(r[6]).value_or(""));
        } catch (const BenchError& e) {
            throw BenchError("the test point of run " + c.runId + " (check " +
                             std::to_string(checkNo) + ") cannot be read back: " + e.what());
        }
        c.meter.row = static_cast<int>(integerOf(r[7]).value_or(0));
        c.meter.serial = serial;
        c.meter.verdict = textOf(r[8]);
        c.meter.reason = textOf(r[9]).value_or("");
        try {
            readFigures(c.meter, textOf(r[10]).value_or(""));
        } catch (const BenchError& e) {
            throw BenchError("the figures of serial " + serial + " in run " + c.runId + " (check " +
                             std::to_string(checkNo) + ") cannot be read back: " + e.what());
        }
        if (!newest || c.runStarted > newest->started)
            newest = UsedRun{textOf(r[1]).value_or(""), textOf(r[2]).value_or(""),
                             textOf(r[3]).value_or(""), c.runStarted};
        slot = std::move(c);
    }
    if (!newest)
        throw BenchError(
            "no checks of serial " + serial + " in " +
            (request.archiveName.empty() ? std::string("the archive") : request.archiveName));

    input.benchId = newest->benchId;
    input.benchName = request.benchName.empty() ? newest->benchName : request.benchName;
    input.operatorName = newest->operatorName;
    input.number = certificateNumber(input.benchId, input.issuedAt, serial);
    readIdentity(db, serial, input.meter);
    return input;
}

}  // namespace heatbench
