// A certificate's data from a real SQLite archive written through BenchArchive: the latest
// run of each check, the figures exactly as the run judged on them, the meter's identity from
// its newest good answer, and the refusals.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <cstdio>

#include "archive/archive_certificate.h"
#include "archive/bench_archive.h"
#include "base/bench_error.h"
#include "platform/qt_sql_database.h"
#include "tests/case_names.h"
#include "tests/telegram_builder.h"
#include "tests/temp_folder.h"

namespace heatbench {
namespace {

using heatbench::PrintTo;  // rows print as their names
namespace fs = std::filesystem;
using metrology::Interval;

constexpr const char* kSerial = "12345601";
constexpr std::int64_t kSecond = 1'000'000;
constexpr std::int64_t kStartUs = 1'797'848'100'000'000;  // 2026-12-21T10:15:00Z

// An answer of meter 12345601 as hex pairs: one BCD energy record behind the long header.
std::string answerHex(std::uint8_t address, std::uint8_t version, std::uint8_t medium = 0x04,
                      std::uint8_t mfr1 = 0x2D) {
    test::Header h;
    h.a = address;
    h.id[0] = 0x01;
    h.id[1] = 0x56;
    h.id[2] = 0x34;
    h.id[3] = 0x12;
    h.device = version;
    h.medium = medium;
    h.mfr1 = mfr1;
    const test::Bytes frame = test::longFrame({0x0C, 0x06, 0x46, 0x00, 0x10, 0x00}, h);
    std::string hex;
    for (const std::uint8_t b : frame) {
        char pair[4];
        std::snprintf(pair, sizeof pair, "%02X", b);
        if (!hex.empty()) hex += ' ';
        hex += pair;
    }
    return hex;
}

// Numbers whose shortest text is long, so that any rounding on the way shows.
MeterVerdict judgedMeter(int row, const std::string& serial, const std::string& verdict) {
    MeterVerdict m;
    m.row = row;
    m.serial = serial;
    for (int k = 1; k <= 3; ++k) {
        ReadingFigures r;
        r.reading = k;
        r.poll = static_cast<std::uint64_t>(10 * k + 1);
        r.value = 1000.0 + k / 3.0;
        r.step = 0.001;
        r.count = 100.0 * k + 0.1 + 0.2;
        r.countMin = *r.count - 1.0 / 7.0;
        r.countMax = *r.count + 1.0 / 7.0;
        if (k > 1) {
            r.wholePulseMin = 100.0 * k - 1;
            r.wholePulseMax = 100.0 * k + 2;
            r.previousCountMin = 100.0 * (k - 1) + 0.7;
        }
        m.readings.push_back(r);
    }
    metrology::ReadingBounds b;
    b.wholePulse2 = {199, 200.5, 202};
    b.wholePulse3 = {299, 300.5, 302};
    b.energyKWh = {1.0 / 3.0 - 0.001, 1.0 / 3.0, 1.0 / 3.0 + 0.001};
    b.pulses = {97, 100, 103};
    b.error.referenceEnergyKWh = {0.1 + 0.2, 0.3333, 2.0 / 3.0};
    b.error.errorPercent = {-0.123456789012345, 0.000123456789, 0.987654321098765};
    b.error.limitPercent = 0.5 + 3.0 / 15.0;
    m.bounds = b;
    m.verdict = verdict;
    m.reason = verdict == "pass" ? "within-limit" : "beyond-limit";
    return m;
}

CheckVerdict judgedCheck(int check, const std::vector<MeterVerdict>& meters) {
    CheckVerdict v;
    v.check = check;
    v.settings.checks[static_cast<std::size_t>(check - 1)] = {55.1 + check, 40.2, 0.1, 0.07};
    v.settings.litresPerPulse = 2.5;
    v.settings.deltaThetaMinK = 3;
    v.settings.installation = metrology::FlowSensorPipe::Flow;
    v.settings.pressureBar = 10.3;
    v.settings.scope = metrology::LimitScope::WithSensors;
    v.settings.rule = metrology::VerdictRule::Best;
    v.settings.plannedPulses.reset();  // auto
    v.settings.timing.stampToleranceS = 0.05;
    v.point = v.settings.check(check);
    v.deltaThetaK = v.point.flowC - v.point.returnC;
    v.heatCoefficient = 1.1516812345678;
    v.limitPercent = 0.5 + 9.0 / v.deltaThetaK;
    v.plannedPulses = 640;
    v.meters = meters;
    return v;
}

class ArchiveCertificateTest : public ::testing::Test {
  protected:
    ArchiveCertificateTest() {
        table.setRowCount(3);
        table.setText(Col::kSerial, 1, kSerial);
        table.setText(Col::kSerial, 2, "12345602");
    }
    std::unique_ptr<BenchArchive> makeArchive() {
        ArchiveClock clock;
        clock.wall = [this] { return WallTime{wallUs, 120, "EET"}; };
        clock.monotonicUs = [] { return std::int64_t{0}; };
        auto archive = std::make_unique<BenchArchive>(
            file, openQtSqlDatabase, clock, [this](const std::string& l) { told.push_back(l); });
        archive->setBenchName("Bench 3");
        return archive;
    }
    PollRecord poll(std::uint64_t n, int row, std::optional<std::string> serial,
                    std::string answer) const {
        PollRecord r;
        r.number = n;
        if (row > 0) r.t = static_cast<double>(n);  // row 0: a single read
        r.row = row;
        r.address = row;
        r.serial = std::move(serial);
        r.outcome = r.serial ? kPollNoGrowth : kPollNoResponse;
        r.answer = std::move(answer);
        if (r.serial) {
            r.matchedRows = {row};
            r.readingsTaken = {0};
            r.value = 1000.5;
            r.unit = 1;
        }
        return r;
    }
    // A test run of `check` started at `startUs`, one answer of each meter, its verdicts.
    std::string archiveRun(BenchArchive& archive, int check, std::int64_t startUs,
                           const std::vector<MeterVerdict>& meters,
                           const std::string& answer = answerHex(1, 0x14)) {
        wallUs = startUs;
        ArchiveRunStart start;
        start.check = check;
        start.verification = judgedCheck(check, meters).settings;
        archive.runStarted(start);
        const std::string id = archive.currentRun().value_or("");
        wallUs += kSecond;
        archive.poll(poll(1, 1, kSerial, answer), table);
        archive.poll(poll(2, 2, "12345602", "68 03 03 68 08 02 72 7C 16"), table);
        wallUs += kSecond;
        archive.runEnded(table, judgedCheck(check, meters));
        EXPECT_TRUE(told.empty()) << told.front();
        return id;
    }
    CertificateInput certificate(const CertificateRequest& request = {}) {
        const auto db = openQtSqlDatabase(file.string());
        return certificateFromArchive(*db, kSerial, request);
    }

    test::TempFolder folder{"heatbench-certificate"};
    fs::path file = folder.path() / kArchiveFileName;
    MeterTable table;
    std::int64_t wallUs = kStartUs;
    std::vector<std::string> told;
};

TEST_F(ArchiveCertificateTest, EachCheckTakesItsLatestRunThatJudgedTheSerial) {
    auto archive = makeArchive();
    archive->setOperator("Мария");
    const std::string older1 = archiveRun(*archive, 1, kStartUs, {judgedMeter(1, kSerial, "fail")});
    const std::string check2 =
        archiveRun(*archive, 2, kStartUs + 100 * kSecond, {judgedMeter(1, kSerial, "pass")});
    archive->setOperator("Иван");
    const std::string newer1 =
        archiveRun(*archive, 1, kStartUs + 200 * kSecond, {judgedMeter(1, kSerial, "pass")});
    // Later runs that did not judge this serial, and a single read of it, are passed by.
    archiveRun(*archive, 1, kStartUs + 300 * kSecond, {judgedMeter(2, "12345602", "pass")});
    archive->poll(poll(1, 0, kSerial, answerHex(1, 0x14)), table);
    archive.reset();

    const CertificateInput c = certificate();
    ASSERT_TRUE(c.checks[0] && c.checks[1]);
    EXPECT_NE(older1, newer1);
    EXPECT_EQ(c.checks[0]->runId, newer1);
    EXPECT_EQ(c.checks[0]->meter.verdict, "pass");
    EXPECT_EQ(c.checks[0]->runStarted, "2026-12-21T10:18:20Z");
    EXPECT_EQ(c.checks[1]->runId, check2);
    EXPECT_FALSE(c.checks[2]) << "check 3 has no run";
    EXPECT_EQ(c.operatorName, "Иван") << "the operator of the newest run used";
    EXPECT_EQ(c.benchName, "Bench 3");
    EXPECT_EQ(c.benchId.size(), 36u);
    EXPECT_EQ(c.meter.serial, kSerial);
    EXPECT_EQ(overallVerdict(c).verdict, OverallVerdict::Incomplete);
}

TEST_F(ArchiveCertificateTest, TheTestPointAndTheFiguresComeBackExactly) {
    auto archive = makeArchive();
    const MeterVerdict judged = judgedMeter(1, kSerial, "fail");
    archiveRun(*archive, 3, kStartUs, {judged});
    archive.reset();

    const CertificateInput c = certificate();
    ASSERT_TRUE(c.checks[2]);
    const CertifiedCheck& got = *c.checks[2];
    const CheckVerdict want = judgedCheck(3, {judged});
    EXPECT_EQ(got.point.flowC, want.point.flowC);
    EXPECT_EQ(got.point.returnC, want.point.returnC);
    EXPECT_EQ(got.point.flowUncertaintyK, want.point.flowUncertaintyK);
    EXPECT_EQ(got.point.returnUncertaintyK, want.point.returnUncertaintyK);
    EXPECT_EQ(got.settings.check(3).flowC, want.point.flowC);
    EXPECT_EQ(got.settings.litresPerPulse, 2.5);
    EXPECT_EQ(got.settings.deltaThetaMinK, 3);
    EXPECT_EQ(got.settings.installation, metrology::FlowSensorPipe::Flow);
    EXPECT_EQ(got.settings.pressureBar, 10.3);
    EXPECT_EQ(got.settings.scope, metrology::LimitScope::WithSensors);
    EXPECT_EQ(got.settings.rule, metrology::VerdictRule::Best);
    EXPECT_FALSE(got.settings.plannedPulses) << "auto";
    EXPECT_EQ(got.settings.timing.stampToleranceS, 0.05);
    EXPECT_EQ(got.deltaThetaK, want.deltaThetaK);
    EXPECT_EQ(got.heatCoefficient, want.heatCoefficient);
    EXPECT_EQ(got.limitPercent, want.limitPercent);
    EXPECT_EQ(got.plannedPulses, 640);
    EXPECT_EQ(got.pointRefused, "");

    const MeterVerdict& m = got.meter;
    EXPECT_EQ(m.row, 1);
    EXPECT_EQ(m.serial, kSerial);
    EXPECT_EQ(m.verdict, "fail");
    EXPECT_EQ(m.reason, "beyond-limit");
    EXPECT_EQ(m.text, "");
    EXPECT_FALSE(m.pulsesToDecide);
    ASSERT_EQ(m.readings.size(), judged.readings.size());
    for (std::size_t i = 0; i < m.readings.size(); ++i) {
        SCOPED_TRACE("reading " + std::to_string(i + 1));
        const ReadingFigures& a = m.readings[i];
        const ReadingFigures& b = judged.readings[i];
        EXPECT_EQ(a.reading, b.reading);
        EXPECT_EQ(a.poll, b.poll);
        EXPECT_EQ(a.value, b.value);
        EXPECT_EQ(a.step, b.step);
        EXPECT_EQ(a.count, b.count);
        EXPECT_EQ(a.countMin, b.countMin);
        EXPECT_EQ(a.countMax, b.countMax);
        EXPECT_EQ(a.wholePulseMin, b.wholePulseMin);
        EXPECT_EQ(a.wholePulseMax, b.wholePulseMax);
        EXPECT_EQ(a.previousCountMin, b.previousCountMin);
    }
    ASSERT_TRUE(m.bounds);
    const auto same = [](const Interval& a, const Interval& b) {
        EXPECT_EQ(a.min, b.min);
        EXPECT_EQ(a.best, b.best);
        EXPECT_EQ(a.max, b.max);
    };
    same(m.bounds->energyKWh, judged.bounds->energyKWh);
    same(m.bounds->pulses, judged.bounds->pulses);
    same(m.bounds->error.referenceEnergyKWh, judged.bounds->error.referenceEnergyKWh);
    same(m.bounds->error.errorPercent, judged.bounds->error.errorPercent);
    EXPECT_EQ(m.bounds->error.limitPercent, judged.bounds->error.limitPercent);
    same(m.bounds->wholePulse2, judged.bounds->wholePulse2);
    same(m.bounds->wholePulse3, judged.bounds->wholePulse3);
}

// The budget, the probability, the test point's uncertainties and its band come back as the
// run stored them.
TEST_F(ArchiveCertificateTest, TheBudgetAndTheBandComeBackExactly) {
    auto archive = makeArchive();
    MeterVerdict judged = judgedMeter(1, kSerial, "inconclusive");
    judged.reason = "guard-band";
    metrology::Uncertainty u;
    u.budget = {
        {"count at reading 2", metrology::Distribution::WholePulses, 0.5, "pulses", 1.0 / 3.0},
        {"θf and θr, common part", metrology::Distribution::Normal, 0.0044721359549995, "K",
         -0.0123456789012345, metrology::BudgetShare::Temperatures},
        {"register at reading 3", metrology::Distribution::Rectangular, 0.000288675134595, "kWh",
         7.123456789},
        {"litres per pulse", metrology::Distribution::Normal, 0.05, "%", -1.000123}};
    u.standardPercent = 0.1234567890123;
    u.expandedPercent = 0.2469135780246;
    judged.uncertainty = u;
    judged.probabilityWithinLimit = 0.97724986805182;
    CheckVerdict v = judgedCheck(2, {judged});
    v.settings.checks[1].correlation = 0.8;
    v.settings.checks[1].differenceUncertaintyK = 0.015;
    v.settings.frequencyUncertaintyPercent = 0.02;
    v.settings.litresPerPulseUncertaintyPercent = 0.07;
    v.settings.deltaThetaMaxK = 120;
    v.settings.band2LowK = 12;
    v.settings.rule = metrology::VerdictRule::Guarded;
    v.point = v.settings.check(2);
    v.band = v.settings.band(2);
    v.insideBand = false;
    ArchiveRunStart start;
    start.check = 2;
    start.verification = v.settings;
    archive->runStarted(start);
    archive->poll(poll(1, 1, kSerial, answerHex(1, 0x14)), table);
    archive->runEnded(table, v);
    archive.reset();

    const CertificateInput c = certificate();
    ASSERT_TRUE(c.checks[1]);
    const CertifiedCheck& got = *c.checks[1];
    EXPECT_EQ(got.settings.rule, metrology::VerdictRule::Guarded);
    EXPECT_FALSE(got.judgedByHalfWidth);
    EXPECT_EQ(got.point.correlation, 0.8);
    EXPECT_EQ(got.point.differenceUncertaintyK, 0.015);
    EXPECT_EQ(got.settings.frequencyUncertaintyPercent, 0.02);
    EXPECT_EQ(got.settings.litresPerPulseUncertaintyPercent, 0.07);
    EXPECT_EQ(got.settings.deltaThetaMaxK, 120);
    ASSERT_TRUE(got.band);
    EXPECT_EQ(got.band->lowK, 12);
    EXPECT_EQ(got.band->highK, 20);
    EXPECT_FALSE(got.insideBand);
    const MeterVerdict& m = got.meter;
    EXPECT_EQ(m.reason, "guard-band");
    ASSERT_TRUE(m.uncertainty);
    EXPECT_EQ(m.uncertainty->standardPercent, u.standardPercent);
    EXPECT_EQ(m.uncertainty->expandedPercent, u.expandedPercent);
    EXPECT_EQ(m.uncertainty->coverage, 2);
    ASSERT_EQ(m.uncertainty->budget.size(), u.budget.size());
    for (std::size_t i = 0; i < u.budget.size(); ++i) {
        SCOPED_TRACE(u.budget[i].source);
        EXPECT_EQ(m.uncertainty->budget[i].source, u.budget[i].source);
        EXPECT_EQ(m.uncertainty->budget[i].distribution, u.budget[i].distribution);
        EXPECT_EQ(m.uncertainty->budget[i].standard, u.budget[i].standard);
        EXPECT_EQ(m.uncertainty->budget[i].unit, u.budget[i].unit);
        EXPECT_EQ(m.uncertainty->budget[i].sensitivity, u.budget[i].sensitivity);
    }
    EXPECT_EQ(m.probabilityWithinLimit, judged.probabilityWithinLimit);
}

// A run of an older bench kept no budget, no band and "best" for its rule: read as it was.
TEST_F(ArchiveCertificateTest, ARunBeforeTheBudgetReadsAsItWasJudged) {
    auto archive = makeArchive();
    const std::string run = archiveRun(*archive, 2, kStartUs, {judgedMeter(1, kSerial, "pass")});
    archive.reset();
    {
        const auto db = openQtSqlDatabase(file.string());
        db->execute(
            "UPDATE runs SET test_point = '{\"tf\":55,\"tr\":40,\"uTf\":0.01,\"uTr\":0.01,"
            "\"litresPerPulse\":1,\"dtMin\":3,\"installation\":\"return\",\"pressureBar\":16,"
            "\"scope\":\"calculator\",\"rule\":\"best\",\"plannedPulses\":800,"
            "\"meterDataAgeS\":0,\"frequencyTolerance\":0.001,\"stampToleranceS\":0.002,"
            "\"dt\":15,\"k\":1.15168,\"limitPercent\":0.7,\"plannedPulsesUsed\":800,"
            "\"refused\":null}' WHERE id = ?",
            {run});
    }
    const CertificateInput c = certificate();
    ASSERT_TRUE(c.checks[1]);
    const CertifiedCheck& got = *c.checks[1];
    EXPECT_EQ(got.settings.rule, metrology::VerdictRule::Simple);
    EXPECT_TRUE(got.judgedByHalfWidth);
    EXPECT_FALSE(got.band);
    EXPECT_EQ(got.point.correlation, 0);
    EXPECT_EQ(got.settings.frequencyUncertaintyPercent, 0);
    EXPECT_FALSE(got.meter.uncertainty);
    EXPECT_FALSE(got.meter.probabilityWithinLimit);
    EXPECT_EQ(got.meter.verdict, "pass");
}

TEST_F(ArchiveCertificateTest, AMeterWithoutFiguresKeepsWhyAndARefusedTestPointItsReason) {
    auto archive = makeArchive();
    MeterVerdict none;
    none.row = 1;
    none.serial = kSerial;
    none.reason = "no-readings";
    none.text = "the meter has no second or third reading";
    MeterVerdict undecided = judgedMeter(1, kSerial, "inconclusive");
    undecided.reason = "straddles-limit";
    undecided.pulsesToDecide = 4321;
    archiveRun(*archive, 1, kStartUs, {none});
    archiveRun(*archive, 2, kStartUs + 100 * kSecond, {undecided});
    archive.reset();

    const CertificateInput c = certificate();
    ASSERT_TRUE(c.checks[0] && c.checks[1]);
    EXPECT_FALSE(c.checks[0]->meter.verdict);
    EXPECT_FALSE(c.checks[0]->meter.bounds);
    EXPECT_EQ(c.checks[0]->meter.reason, "no-readings");
    EXPECT_EQ(c.checks[0]->meter.text, "the meter has no second or third reading");
    EXPECT_EQ(c.checks[1]->meter.verdict, "inconclusive");
    EXPECT_EQ(c.checks[1]->meter.reason, "straddles-limit");
    EXPECT_EQ(c.checks[1]->meter.pulsesToDecide, 4321);
}

TEST_F(ArchiveCertificateTest, TheIdentityComesFromTheNewestGoodAnswer) {
    auto archive = makeArchive();
    archiveRun(*archive, 1, kStartUs, {judgedMeter(1, kSerial, "pass")}, answerHex(7, 0x11));
    archiveRun(*archive, 2, kStartUs + 100 * kSecond, {judgedMeter(1, kSerial, "pass")},
               answerHex(9, 0x22, 0x0C, 0x25));
    // Newer answers that are no good RSP_UD of this meter tell nothing.
    std::string damaged = answerHex(3, 0x33);
    const std::size_t checksum = damaged.size() - 5;
    damaged.replace(checksum, 2, damaged.substr(checksum, 2) == "00" ? "01" : "00");
    archiveRun(*archive, 3, kStartUs + 200 * kSecond, {judgedMeter(1, kSerial, "pass")}, damaged);
    archive.reset();

    const CertificateInput c = certificate();
    EXPECT_EQ(c.meter.serial, kSerial);
    EXPECT_EQ(c.meter.address, 9);
    EXPECT_EQ(c.meter.version, 0x22);
    EXPECT_EQ(c.meter.medium, 0x0C);
    EXPECT_EQ(c.meter.manufacturer, "KAE");  // 0x2C25
}

TEST_F(ArchiveCertificateTest, WithoutAGoodAnswerTheIdentityStaysUnknown) {
    auto archive = makeArchive();
    archiveRun(*archive, 1, kStartUs, {judgedMeter(1, kSerial, "pass")},
               "68 03 03 68 08 01 72 7B 16");
    archive.reset();

    const CertificateInput c = certificate();
    EXPECT_EQ(c.meter.serial, kSerial);
    EXPECT_FALSE(c.meter.manufacturer);
    EXPECT_FALSE(c.meter.version);
    EXPECT_FALSE(c.meter.medium);
    EXPECT_FALSE(c.meter.address);
}

TEST_F(ArchiveCertificateTest, ASerialWithoutChecksIsRefused) {
    auto archive = makeArchive();
    archiveRun(*archive, 1, kStartUs, {judgedMeter(2, "12345602", "pass")});
    // Polled, and read outside a run, but never judged.
    archive->poll(poll(1, 0, kSerial, answerHex(1, 0x14)), table);
    archive.reset();

    CertificateRequest request;
    request.archiveName = "archive.sqlite";
    try {
        certificate(request);
        FAIL() << "no refusal";
    } catch (const BenchError& e) {
        EXPECT_STREQ(e.what(), "no checks of serial 12345601 in archive.sqlite");
    }
}

TEST_F(ArchiveCertificateTest, RunsWaitingForTheLabServerRefuseTheCertificate) {
    auto archive = makeArchive();
    archiveRun(*archive, 1, kStartUs, {judgedMeter(1, kSerial, "pass")});
    archive.reset();

    CertificateRequest request;
    std::vector<std::string> asked;
    std::int64_t unsent = 2;
    request.unsentRuns = [&](const std::string& serial) {
        asked.push_back(serial);
        return unsent;
    };
    try {
        certificate(request);
        FAIL() << "no refusal";
    } catch (const BenchError& e) {
        EXPECT_STREQ(e.what(),
                     "serial 12345601 has 2 runs not yet sent to the lab's server: a certificate "
                     "now would leave them out; try again once sent");
    }
    EXPECT_EQ(asked, std::vector<std::string>{kSerial});
    unsent = 0;
    EXPECT_TRUE(certificate(request).checks[0]) << "all sent: the certificate is made";
}

TEST_F(ArchiveCertificateTest, TheRequestNamesTheBenchAndIssuesTheNumber) {
    auto archive = makeArchive();
    archiveRun(*archive, 1, kStartUs, {judgedMeter(1, kSerial, "pass")});
    const std::string benchId = archive->benchId();
    archive.reset();

    CertificateRequest request;
    request.benchName = "Стенд 2";
    request.issuedAt = std::chrono::sys_seconds{std::chrono::seconds{1'797'851'105}};
    request.localOffset = std::chrono::minutes{120};
    request.equipment.serial = "RG-0042";
    const CertificateInput c = certificate(request);
    EXPECT_EQ(c.benchName, "Стенд 2");
    EXPECT_EQ(c.benchId, benchId);
    EXPECT_EQ(c.issuedAt, request.issuedAt);
    EXPECT_EQ(c.localOffset, request.localOffset);
    EXPECT_EQ(c.equipment.serial, "RG-0042");
    EXPECT_EQ(c.number, certificateNumber(benchId, request.issuedAt, kSerial));
}

TEST(CertificateNumber, IsTheBenchTheSecondAndTheSerial) {
    const auto at = std::chrono::sys_seconds{std::chrono::seconds{1'797'851'105}};
    EXPECT_EQ(certificateNumber("318cc141-5e1d-4c3a-9f7b-0a1b2c3d4e5f", at, "12345601"),
              "HB-318CC141-20261221T110505Z-12345601");
    EXPECT_NE(certificateNumber("318cc141-5e1d", at, "12345601"),
              certificateNumber("318cc141-5e1d", at + std::chrono::seconds{1}, "12345601"));
    EXPECT_NE(certificateNumber("318cc141-5e1d", at, "12345601"),
              certificateNumber("418cc141-5e1d", at, "12345601"));
}

// Stored text that does not read back refuses the certificate: it never prints half of it.
struct DamagedRow {
    const char* name;
    const char* sql;
    const char* says;
};

class ArchiveCertificateDamaged : public ArchiveCertificateTest,
                                  public ::testing::WithParamInterface<DamagedRow> {};

TEST_P(ArchiveCertificateDamaged, IsRefusedWithWhatCannotBeRead) {
    auto archive = makeArchive();
    const std::string run = archiveRun(*archive, 1, kStartUs, {judgedMeter(1, kSerial, "pass")});
    archive.reset();
    {
        const auto db = openQtSqlDatabase(file.string());
        db->execute(GetParam().sql, {run});
    }
    try {
        certificate();
        FAIL() << "no refusal";
    } catch (const BenchError& e) {
        EXPECT_NE(std::string(e.what()).find(run), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find(GetParam().says), std::string::npos) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ArchiveCertificateDamaged,
    ::testing::Values(
        DamagedRow{"figuresNoJson",
                   "UPDATE verdicts SET figures = '{\"readings\":[' WHERE run_id = ?",
                   "figures of serial 12345601 in run"},
        DamagedRow{"errorWithoutItsBounds",
                   "UPDATE verdicts SET figures = replace(figures, '\"errorPercent\"', '\"x\"') "
                   "WHERE run_id = ?",
                   "errorPercent is missing"},
        DamagedRow{"readingAsText",
                   "UPDATE verdicts SET figures = replace(figures, '\"reading\":1', "
                   "'\"reading\":\"1\"') WHERE run_id = ?",
                   "reading is no whole number"},
        DamagedRow{"negativePoll",
                   "UPDATE verdicts SET figures = replace(figures, '\"poll\":11', "
                   "'\"poll\":-11') WHERE run_id = ?",
                   "poll is no whole number in range"},
        DamagedRow{"testPointMissing", "UPDATE runs SET test_point = NULL WHERE id = ?",
                   "the test point of run"},
        DamagedRow{"unknownRule",
                   "UPDATE runs SET test_point = replace(test_point, '\"simple\"', '\"median\"') "
                   "WHERE id = ?",
                   "median"}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace heatbench

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
