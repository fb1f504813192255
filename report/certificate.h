#pragma once
// A meter's certificate: what it says and how it is laid out on A4 pages, drawn through
// DocumentPainter only (report/certificate_pdf.h writes it as a PDF).
//
// The certificate is in English, whatever the bench's locale: it goes to the lab's customers
// and auditors. Numbers have "." decimals. Only measured figures are printed: a check without
// a number prints why, unknown identity fields print "unknown", missing equipment settings
// "not set".

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/document_painter.h"
#include "report/equipment_settings.h"
#include "verification/check_verdict.h"

namespace heatbench {

// The meter as its telegrams gave it; each field unknown until a telegram said it.
struct MeterIdentity {
    std::optional<std::string> serial;
    std::optional<std::string> manufacturer;  // the three-letter code
    std::optional<int> version;
    std::optional<int> medium;   // the medium (device type) code of the long header
    std::optional<int> address;  // the primary address
};

// One check of the meter, from its latest run: the test point and the meter's verdict.
struct CertifiedCheck {
    std::string runId;
    std::string runStarted;  // as the archive writes it
    VerificationSettings settings;
    TestTemperatures point{};
    double deltaThetaK = 0;
    std::optional<double> heatCoefficient;
    std::optional<double> limitPercent;
    std::string pointRefused;
    std::optional<int> plannedPulses;
    MeterVerdict meter;
    // EN 1434-5's band for the check's Δθ and whether Δθ lay in it; none for a run that kept
    // no band.
    std::optional<metrology::DifferenceBand> band;
    bool insideBand = true;
    // A run that judged by "best" before the budget: the best value decided while the error
    // interval's half width was at most a fifth of the limit.
    bool judgedByHalfWidth = false;
};

struct CertificateInput {
    std::string number;                   // unique, given by the caller
    std::chrono::sys_seconds issuedAt{};  // UTC
    std::chrono::minutes localOffset{0};  // the bench's local time less UTC
    std::string benchId, benchName;
    std::string operatorName;
    MeterIdentity meter;
    EquipmentSettings equipment;
    std::array<std::optional<CertifiedCheck>, 3> checks;  // checks 1, 2, 3
};

// The check of `verdict` for its meter at table row `row`. Throws BenchError when the
// verdict has no meter at that row.
CertifiedCheck certifiedCheck(const CheckVerdict& verdict, int row, std::string runId,
                              std::string runStarted);
// The same, put in its place among the input's checks.
void setCheck(CertificateInput& input, const CheckVerdict& verdict, int row, std::string runId,
              std::string runStarted);

// The certificate's verdict over its three checks, in this order:
//  - "fail" when any check failed;
//  - "incomplete" when a check has no run, or its run gave no verdict (no figures: the test
//    point was refused or the readings allow no error);
//  - "inconclusive" when a check was inconclusive;
//  - "pass" when all three passed, except that a reference equipment whose calibration had
//    run out by the issue date cannot certify a pass: that gives "inconclusive".
enum class OverallVerdict { Pass, Fail, Incomplete, Inconclusive };
std::string_view overallVerdictName(OverallVerdict verdict);

struct Overall {
    OverallVerdict verdict;
    std::string reason;  // one sentence, for people
};
Overall overallVerdict(const CertificateInput& input);

// The issue date in the bench's local time.
std::chrono::year_month_day issueDate(const CertificateInput& input);
// The equipment's calibration due date is before the issue date (the due day itself is in).
bool calibrationExpired(const CertificateInput& input);

// "2026-03-05 12:15:00 +02:00 (2026-03-05T10:15:00Z)".
std::string issuedText(const CertificateInput& input);

// Lays out the whole certificate on A4 pages. Throws BenchError when a check's meter is not
// the certificate's meter (another serial).
void drawCertificate(const CertificateInput& input, DocumentPainter& painter);

// Tick positions for an axis from `low` to `high`: multiples of 1, 2 or 5 × 10^n, at most
// `most` of them, every one within [low, high]. Empty for an empty or non-finite range.
std::vector<double> axisTicks(double low, double high, int most);

// The plot's range of Δθ for a check at `deltaThetaK`: from Δθmin to 100 K, or to 1.2 Δθ when
// that is further.
struct PlotRange {
    double low, high;
};
PlotRange deltaThetaRange(double deltaThetaMinK, double deltaThetaK);

}  // namespace heatbench
