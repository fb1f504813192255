// The record of every poll under the virtual clock: meters on a scripted bus, and a
// generator whose count follows time exactly, so that the true count at every request is
// known and each record's interval must hold it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "assembly/controls_settings.h"
#include "cli/poll_json.h"
#include "link/mbus_frames.h"
#include "link/reading_cycle.h"
#include "metrology/heat_coefficient.h"
#include "platform/dialogs.h"
#include "platform/fake_serial_port.h"
#include "platform/virtual_clock.h"
#include "testing/map_controls.h"
#include "testing/scripted_dialogs.h"
#include "tests/case_names.h"
#include "verification/check_verdict.h"

namespace heatbench {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Meter {
    std::uint32_t serial = 0;
    std::uint32_t energyWh = 1'000'000;
    std::uint32_t growthWh = 2000;  // added after each answer: the whole kWh grow
    bool silent = false;
    std::map<int, Bytes> replaced;  // answer number -> bytes sent instead
    int answers = 0;
    // A meter on the generator's pulses: its register shows this much energy per whole pulse
    // counted when the request reached it, in the unit of its VIF, from `energyWh`.
    std::optional<double> perPulse;
    std::uint8_t energyVif = 0x03;  // 1 Wh; 0x0E: 1 MJ
    std::map<int, int> delayMs;     // answer number -> ms before it arrives (30)
    std::set<int> lost;             // answer numbers that never arrive
};

class PollRecords : public testing::Test {
  protected:
    PollRecords() {
        controls.setText(Control::Combo_com1, "COM1");
        controls.setText(Control::Combo_speed1, "2400");
        controls.setText(Control::Combo_parity1, "EVEN");
        controls.setText(Control::Edit_timeout, "650");
        controls.setText(Control::Combo_com2, "COM3");
        controls.setText(Control::Combo_speed2, "19200");
        controls.setText(Control::Combo_parity2, "NONE");
        controls.setText(Control::Edit_frequency, "50");
        controls.setChecked(Control::CheckBox1, true);  // the bench sets, and so knows, 50 Hz
        controls.setCaption(Control::Butt_start, "START");
        controls.setCaption(Control::Label_pulses, "0");
        meterPort.onWrite = [this](const Bytes& frame) { onMeterRequest(frame); };
        generatorPort.onWrite = [this](const Bytes& command) { onGeneratorCommand(command); };
        cycle.setPollSink([this](const PollRecord& r) { given.push_back(r); });
    }

    void bench(int n) {
        table.setRowCount(n + 1);
        for (int i = 1; i <= n; ++i) {
            meters[static_cast<std::uint8_t>(i)].serial = 10000000u + static_cast<std::uint32_t>(i);
            table.setText(0, i, std::to_string(10000000 + i));
            table.setText(1, i, std::to_string(i));
        }
    }

    // The generator's true continuous count (since its start) at a virtual instant (ms).
    double trueCount(double atMs) const {
        if (!lastStartMs) return 0;
        return std::max(0.0, hz * (atMs - *lastStartMs) / 1000.0);
    }

    void onMeterRequest(const Bytes& frame) {
        if (frame.size() != 5 || frame[1] != kCReqUd2) return;
        requestAtMs.push_back(static_cast<double>(clock.elapsed()));
        const auto it = meters.find(frame[2]);
        if (it == meters.end() || it->second.silent) return;
        Meter& m = it->second;
        const auto r = m.replaced.find(m.answers);
        Bytes answer;
        if (r != m.replaced.end()) {
            answer = r->second;
        } else {
            std::vector<std::uint8_t> records;
            std::uint32_t energy = m.energyWh;
            if (m.perPulse)
                energy += static_cast<std::uint32_t>(
                    std::floor(std::floor(trueCount(requestAtMs.back())) * *m.perPulse));
            appendIntegerRecord(records, 0x04, m.energyVif, energy);
            RspUdHeader h;
            h.address = frame[2];
            h.identification = serialToBcd(m.serial);
            answer = buildRspUd(h, records);
        }
        const int number = m.answers++;
        if (!m.perPulse) m.energyWh += m.growthWh;
        if (m.lost.count(number)) return;
        const auto delay = m.delayMs.find(number);
        clock.schedule(delay != m.delayMs.end() ? delay->second : 30,
                       [this, answer] { meterPort.deliver(answer); });
    }

    void onGeneratorCommand(const Bytes& command) {
        const std::string text(command.begin(), command.end());
        const double now = static_cast<double>(clock.elapsed());
        if (text == "set str1" && !running) {
            running = true;
            lastStartMs = now;
        }
        if (text == "set stop") running = false;
        if (text == "get curr" && !generatorSilent) {
            Bytes answer;
            if (badAnswers > 0) {
                --badAnswers;
                answer = Bytes{'?', '?', '\r', '\n'};
            } else {
                char digits[16];
                std::snprintf(digits, sizeof digits, "%05lld\n\r",
                              static_cast<long long>(std::floor(trueCount(now))) % 100000);
                answer = Bytes(digits, digits + 7);
            }
            // 61 ms between requests at most: the answers fall at every phase of a pulse.
            clock.schedule(3, [this, answer] { generatorPort.deliver(answer); });
        }
    }

    bool runFor(std::int64_t ms) {
        return clock.runUntil([this] { return !cycle.processStarted(); }, ms);
    }

    VirtualClock clock;
    FakeSerialPort meterPort, generatorPort;
    FakeDeviceProbe probe;
    MapControls controls;
    MemoryLog log;
    ScriptedDialogs dialogs;
    std::vector<std::string> errors;
    ErrorReporter report = [this](const std::string& e) { errors.push_back(e); };
    RegionalFormat format{"C"};
    BenchContext context{clock, log, dialogs, report, format};
    ControlsSettings settings{controls};
    MbusLink link{meterPort, probe, settings.meterPort(), settings, context};
    PulseGenerator generator{
        generatorPort, probe, {settings.generatorPort(), settings, settings}, context};
    MeterTable table;
    MeterPanels panels;
    ReadingCycle cycle{link, generator, {table, panels, settings}, settings, context};
    std::map<std::uint8_t, Meter> meters;
    std::vector<double> requestAtMs;
    std::vector<PollRecord> given;
    bool running = false;
    std::optional<double> lastStartMs;
    double hz = 50;
    int badAnswers = 0;
    bool generatorSilent = false;
};

TEST_F(PollRecords, EveryPollOfARunInRequestOrderWithTheTrueCountInsideItsInterval) {
    bench(3);
    cycle.Butt_startClick();
    ASSERT_TRUE(runFor(60000));
    ASSERT_EQ(given.size(), requestAtMs.size());
    ASSERT_EQ(given.size(), 9u);
    const std::vector<std::string> outcomes{"reading 1", "reading 1", "reading 1",
                                            "reading 2", "reading 2", "reading 2",
                                            "reading 3", "reading 3", "reading 3"};
    for (std::size_t i = 0; i < given.size(); ++i) {
        const PollRecord& r = given[i];
        SCOPED_TRACE("poll " + std::to_string(i + 1));
        EXPECT_EQ(r.number, i + 1);
        EXPECT_EQ(r.outcome, outcomes[i]);
        const int row = static_cast<int>(i % 3) + 1;
        EXPECT_EQ(r.row, row);
        EXPECT_EQ(r.matchedRows, std::vector<int>{row});
        EXPECT_EQ(r.address, row);
        EXPECT_EQ(r.serial, std::to_string(10000000 + row));
        ASSERT_TRUE(r.t);
        ASSERT_TRUE(r.count.pulses) << r.count.reason;
        const double truth = trueCount(requestAtMs[i]);
        EXPECT_LE(r.count.low(), truth);
        EXPECT_GE(r.count.high(), truth);
        EXPECT_LT(r.count.uncertainty, 0.75);
        EXPECT_EQ(r.count.segment, 1);
        // Wh registers: a step of 1 Wh from the VIF, 2 kWh once increases of 2 kWh were seen.
        EXPECT_EQ(r.unit, 1);
        EXPECT_DOUBLE_EQ(*r.step, i < 3 ? 0.001 : 2.0);
        EXPECT_DOUBLE_EQ(*r.value, 1000.0 + 2.0 * static_cast<double>(i / 3));
        EXPECT_EQ(r.answer.size() % 3, 2u) << "pairs with one blank between them";
        ASSERT_TRUE(r.cellPulses);
        EXPECT_EQ(*r.cellPulses,
                  std::stoll(table.text(Col::kFirstPulses + 3 * static_cast<int>(i / 3), row)));
    }
    EXPECT_EQ(cycle.polls().records().size(), given.size());
    EXPECT_TRUE(errors.empty());
}

TEST_F(PollRecords, OutcomesOfAnswersThatTakeNoReading) {
    bench(3);
    meters[1].growthWh = 0;  // its value never grows
    meters[2].silent = true;
    meters[3].replaced[0] = Bytes{0x68, 0x01, 0x02};  // no long frame
    cycle.Butt_startClick();
    runFor(4000);
    cycle.Butt_startClick();  // STOP
    ASSERT_GE(given.size(), 4u);
    EXPECT_EQ(given[0].outcome, kPollReading[0]);
    EXPECT_EQ(given[1].outcome, kPollNoResponse);
    EXPECT_EQ(given[1].reason, "");
    EXPECT_FALSE(given[1].serial);
    EXPECT_EQ(given[2].outcome, kPollRejected);
    EXPECT_EQ(given[2].reason, "the length field does not match the answer");
    EXPECT_EQ(given[2].answer, "68 01 02");
    EXPECT_FALSE(given[2].serial);
    EXPECT_EQ(given[3].outcome, kPollNoGrowth);
    EXPECT_EQ(given[3].matchedRows, std::vector<int>{1});
    EXPECT_FALSE(given[3].cellPulses);
}

// The decoder scales 3 001 604 Wh by 0.001 to 3001.6040000000003; the record carries the
// register's own value.
TEST_F(PollRecords, TheValueIsTheRegistersDecimalValue) {
    bench(1);
    meters[1].energyWh = 3001604;
    cycle.Butt_startClick();
    clock.advance(650 + 40);
    cycle.Butt_startClick();
    ASSERT_FALSE(given.empty());
    ASSERT_TRUE(given[0].value);
    EXPECT_EQ(*given[0].value, 3001.604);
}

TEST_F(PollRecords, ASerialInNoRowIsSaidSo) {
    bench(1);
    table.setText(0, 1, "55555555");
    cycle.Butt_startClick();
    runFor(2000);
    cycle.Butt_startClick();
    ASSERT_FALSE(given.empty());
    EXPECT_EQ(given[0].outcome, kPollUnknownSerial);
    EXPECT_TRUE(given[0].matchedRows.empty());
    EXPECT_EQ(given[0].serial, "10000001");
}

TEST_F(PollRecords, WithoutCountAnswersARecordGoesOut200MsAfterItsAnswerWithoutACount) {
    bench(1);
    generatorSilent = true;
    cycle.Butt_startClick();
    clock.advance(650 + 20 + 20);  // the answer has been processed (START waited 250 ms)
    EXPECT_TRUE(given.empty());
    clock.advance(PollRecorder::kCountWaitMs);
    ASSERT_EQ(given.size(), 1u);
    EXPECT_FALSE(given[0].count.pulses);
    EXPECT_EQ(given[0].count.reason, kCountNotYet);
    cycle.Butt_startClick();
}

TEST_F(PollRecords, AReadingTakesTheLastGoodCountWhenTheCountAnswerFailed) {
    bench(1);
    cycle.Butt_startClick();  // the generator's start waits 250 ms on the clock
    clock.advance(300);       // good count answers come in
    badAnswers = 100;         // then the generator's answers are spoilt
    clock.advance(200);
    // The read-out has fallen back to totalPulses; the reading takes the last good count.
    EXPECT_EQ(controls.caption(Control::Label_pulses), "0");
    runFor(400);
    ASSERT_FALSE(given.empty());
    const PollRecord& first = given[0];
    ASSERT_TRUE(first.cellPulses);
    EXPECT_GT(*first.cellPulses, 0);
    EXPECT_EQ(table.text(Col::kFirstPulses, 1), std::to_string(*first.cellPulses));
    ASSERT_TRUE(first.cellPulsesAgeS);
    EXPECT_GT(*first.cellPulsesAgeS, 0.3) << "the count is from before the spoilt answers";
    cycle.Butt_startClick();
}

TEST_F(PollRecords, ASingleReadOutsideARunHasNoTimeSinceStart) {
    bench(0);
    controls.setText(Control::Edit_mbusAddress, "1");
    meters[1].serial = 10000001;
    cycle.Button1Click();
    clock.advance(650 + 40 + PollRecorder::kCountWaitMs);
    ASSERT_EQ(given.size(), 1u);
    EXPECT_FALSE(given[0].t);
    EXPECT_EQ(given[0].row, 0);
    EXPECT_EQ(given[0].outcome, kPollReading[0]);
    EXPECT_EQ(given[0].matchedRows, std::vector<int>{1});
    EXPECT_EQ(given[0].count.reason, kCountGeneratorIdle);
}

TEST_F(PollRecords, StopGivesOutWhatWaits) {
    bench(2);
    cycle.Butt_startClick();
    clock.advance(650);       // the first answer has arrived, not yet taken
    cycle.Butt_startClick();  // STOP
    ASSERT_EQ(given.size(), 1u);
    EXPECT_EQ(given[0].outcome, kPollNoResponse);
    EXPECT_EQ(given[0].reason, "the run ended before an answer was taken");
    EXPECT_TRUE(given[0].count.pulses) << given[0].count.reason;
}

// A planned check: reading 3 waits until N pulses have come since reading 2 on the poll
// record's counts, at a poll whose value grew.
TEST_F(PollRecords, APlannedCheckWaitsForItsPulsesBetweenReadings2And3) {
    bench(2);
    cycle.setPlannedPulses(300);
    cycle.Butt_startClick();
    ASSERT_TRUE(runFor(120000));
    for (int row = 1; row <= 2; ++row) {
        SCOPED_TRACE(row);
        const PollRecord* second = nullptr;
        const PollRecord* third = nullptr;
        int between = 0;
        for (const PollRecord& r : given) {
            if (r.row != row) continue;
            if (r.outcome == kPollReading[1])
                second = &r;
            else if (r.outcome == kPollReading[2])
                third = &r;
            else if (second && !third)
                ++between;
        }
        ASSERT_TRUE(second && third);
        EXPECT_GE(third->count.low() - second->count.high(), 300);
        EXPECT_GT(between, 0) << "polls that grew but were not yet far enough";
        EXPECT_EQ(cycle.plannedPulsesInUse(), 300);
    }
}

TEST_F(PollRecords, AnAutomaticPlanTakesTheLargestPulsesTheMetersNeed) {
    bench(2);
    std::vector<ReadingCycle::PlanFigures> asked;
    cycle.setPlannedPulses(std::nullopt,
                           [&](const ReadingCycle::PlanFigures& f) -> ReadingCycle::AutoPlanned {
                               asked.push_back(f);
                               return {asked.size() == 2 ? 250 : 120, {}};
                           });
    cycle.Butt_startClick();
    ASSERT_TRUE(runFor(120000));
    // At START whether the test point allows a plan at all, then each meter at its reading 2.
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_LT(*asked[0].stepKWh, 1e-6);
    EXPECT_DOUBLE_EQ(*asked[1].stepKWh, 0.001);
    EXPECT_GT(asked[1].sweepS, 1.0);
    EXPECT_DOUBLE_EQ(asked[1].frequencyHz, 50);
    EXPECT_EQ(cycle.plannedPulsesInUse(), 250);
}

// An automatic plan that no meter gets is said, with its cause: at START when the test point
// alone rules it out, else when the meter takes reading 2.
TEST_F(PollRecords, AnAutomaticPlanThatCannotBeHadIsSaid) {
    bench(2);
    const auto plan = [](const char* why) {
        return [why](const ReadingCycle::PlanFigures& f) -> ReadingCycle::AutoPlanned {
            if (*f.stepKWh < 1e-6 && std::string(why).find("temperatures") == std::string::npos)
                return {5, {}};  // the test point allows a plan
            return {std::nullopt, why};
        };
    };
    cycle.setPlannedPulses(std::nullopt, plan("No check of up to 99999 pulses knows the error to "
                                              "0.140 %, a fifth of the limit 0.700 %: the "
                                              "register's step of 1 kWh (65 pulses for a meter "
                                              "10 % slow) needs 140000 pulses"));
    cycle.Butt_startClick();
    ASSERT_TRUE(runFor(120000));
    for (const int row : {1, 2})
        EXPECT_EQ(std::count(log.lines().begin(), log.lines().end(),
                             "Row " + std::to_string(row) +
                                 ": no check of up to 99999 pulses knows the error to 0.140 %, a "
                                 "fifth of the limit 0.700 %: the register's step of 1 kWh (65 "
                                 "pulses for a meter 10 % slow) needs 140000 pulses; its reading "
                                 "3 comes as without a plan"),
                  1);
    EXPECT_EQ(cycle.plannedPulsesInUse(), 0);

    cycle.setPlannedPulses(std::nullopt, plan("No check of up to 99999 pulses knows the error to "
                                              "0.140 %, a fifth of the limit 0.700 %: the "
                                              "temperatures' uncertainty alone is too large"));
    controls.setChecked(Control::Check_clearValues, true);
    const std::size_t before = log.lines().size();
    cycle.Butt_startClick();
    ASSERT_TRUE(runFor(120000));
    const std::vector<std::string> lines(log.lines().begin() + static_cast<long>(before),
                                         log.lines().end());
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "No check of up to 99999 pulses knows the error to 0.140 %, a fifth of "
                         "the limit 0.700 %: the temperatures' uncertainty alone is too large; the "
                         "run goes on without a planned check"),
              1);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.rfind("Row ", 0) == 0; }),
              0)
        << "said once for the run, not again per meter";
}

// Wh per pulse of a meter `errorPercent` off at check 2 (55 / 40 °C, 1 l a pulse).
double whPerPulse(double errorPercent) {
    return metrology::heatPerCubicMetre(55, 40, metrology::FlowSensorPipe::Return) *
           (1 + errorPercent / 100);
}

// Meters on the generator's pulses; meter 1's answer `held` comes 700 ms late, after the
// reply timeout, when the bench has asked meter 2, whose own answer to that request is lost:
// the bench takes meter 1's late answer for meter 2's request.
class LateAnswer : public PollRecords {
  protected:
    void bench3(double errorPercent, int held) {
        bench(3);
        for (auto& [address, m] : meters)
            m.perPulse = whPerPulse(errorPercent);
        meters[1].delayMs[held] = 700;
        meters[2].lost.insert(held);
    }
    // The poll that carried meter 1's late answer.
    const PollRecord* lateOne() const {
        for (const PollRecord& r : given)
            if (r.row == 2 && r.serial == "10000001") return &r;
        return nullptr;
    }
    metrology::Interval errorOfRow1(std::optional<int> planned) const {
        const CheckVerdict v =
            judgeCheck(cycle.polls().records(), table, VerificationSettings{}, 2, planned);
        EXPECT_TRUE(v.meters.at(0).bounds) << v.meters.at(0).reason << ": " << v.meters.at(0).text;
        return v.meters.at(0).bounds ? v.meters.at(0).bounds->error.errorPercent
                                     : metrology::Interval{};
    }
};

TEST_F(LateAnswer, ItsCountReachesBackToTheRequestItMayBelongTo) {
    bench3(2.1, 2);  // meter 1's third answer: its reading 3
    cycle.Butt_startClick();
    ASSERT_TRUE(runFor(60000));
    const PollRecord* late = lateOne();
    ASSERT_TRUE(late);
    EXPECT_EQ(late->answerAddress, 1);
    EXPECT_EQ(late->matchedRows, std::vector<int>{1});
    EXPECT_EQ(late->readingsTaken, std::vector<int>{3});
    // Meter 1's own request, the one before, got no answer.
    const PollRecord& asked = given[late->number - 2];
    ASSERT_EQ(asked.row, 1);
    EXPECT_EQ(asked.outcome, kPollNoResponse);
    EXPECT_EQ(late->pulsesFrom, asked.number);
    EXPECT_EQ(late->pulsesWidened,
              "the answer carries address 1, not 2 as asked: it may belong "
              "to poll " +
                  std::to_string(asked.number));
    // The meter counted when meter 1's request reached it; the interval holds that count, and
    // the count at its own request too.
    ASSERT_TRUE(late->count.pulses) << late->count.reason;
    const double sampled = trueCount(requestAtMs[asked.number - 1]);
    EXPECT_LE(late->count.low(), sampled);
    EXPECT_GE(late->count.high(), trueCount(requestAtMs[late->number - 1]));
    // So the bounds hold the meter's error, not a PASS of a meter 2.1 % fast.
    const metrology::Interval e = errorOfRow1(0);
    EXPECT_LE(e.min, 2.1);
    EXPECT_GE(e.max, 2.1);
    // The verdict's reading 3 has that count.
    const CheckVerdict v = judgeCheck(cycle.polls().records(), table, VerificationSettings{}, 2, 0);
    EXPECT_EQ(v.meters.at(0).readings.at(2).countMin, late->count.low());
}

// One meter: its answer to one request comes after the next request went out, and its answer
// to that one is lost. The late answer carries the address asked, but the request before, to
// the same meter, had none.
TEST_F(LateAnswer, AfterARequestToTheSameMeterWithoutAnAnswer) {
    bench(1);
    hz = 100;  // a whole kWh between two polls, so that each poll takes the next reading
    controls.setText(Control::Edit_frequency, "100");
    meters[1].perPulse = whPerPulse(-0.4);
    meters[1].delayMs[2] = 700;
    meters[1].lost.insert(3);
    cycle.Butt_startClick();
    ASSERT_TRUE(runFor(60000));
    ASSERT_GE(given.size(), 4u);
    EXPECT_EQ(given[2].outcome, kPollNoResponse);
    const PollRecord& late = given[3];
    EXPECT_EQ(late.outcome, kPollReading[2]);
    EXPECT_EQ(late.pulsesFrom, 3u);
    EXPECT_EQ(late.pulsesWidened,
              "the answer may belong to poll 3, a request to the same meter that had no answer "
              "from it");
    ASSERT_TRUE(late.count.pulses);
    EXPECT_LE(late.count.low(), trueCount(requestAtMs[2]));
    EXPECT_GE(late.count.high(), trueCount(requestAtMs[3]));
    const metrology::Interval e = errorOfRow1(0);
    EXPECT_LE(e.min, -0.4);
    EXPECT_GE(e.max, -0.4);
    // An answer after one that came in time reaches back to nothing.
    for (const PollRecord& r : given) {
        if (r.number != late.number) {
            EXPECT_FALSE(r.pulsesFrom) << "poll " << r.number;
        }
    }
}

// A planned check takes no reading from a late answer: reading 3 waits for an answer to its
// own request, and the verdict is decided, and right.
TEST_F(LateAnswer, APlannedCheckTakesNoReadingFromIt) {
    bench3(2.1, 4);  // meter 1's fifth answer, some 300 pulses after its reading 2
    cycle.setPlannedPulses(250);
    cycle.Butt_startClick();
    ASSERT_TRUE(runFor(120000));
    const PollRecord* late = lateOne();
    ASSERT_TRUE(late);
    EXPECT_TRUE(late->pulsesFrom);
    EXPECT_EQ(late->readingsTaken, std::vector<int>{0});
    EXPECT_EQ(late->outcome, kPollNoGrowth);
    EXPECT_EQ(late->reason,
              "a planned check takes no reading from an answer that may belong to an earlier "
              "request");
    const CheckVerdict v =
        judgeCheck(cycle.polls().records(), table, VerificationSettings{}, 2, 250);
    ASSERT_TRUE(v.meters.at(0).verdict);
    EXPECT_EQ(*v.meters.at(0).verdict, "fail");
    EXPECT_LE(v.meters.at(0).bounds->error.errorPercent.min, 2.1);
    EXPECT_GE(v.meters.at(0).bounds->error.errorPercent.max, 2.1);
}

// A heat meter whose energy comes in kJ or MJ sends no kWh: the table shows "-1" for it as
// ever, and its readings and verdict take its energy converted to kWh.
struct UnitCase {
    const char* name;
    std::uint8_t vif;
    double unitsPerWh;  // of its register
    const char* unit;
    int planned;
};

class EnergyInAnotherUnit : public PollRecords, public testing::WithParamInterface<UnitCase> {};

TEST_P(EnergyInAnotherUnit, TakesItsReadingsAndAVerdict) {
    const UnitCase& c = GetParam();
    bench(2);
    meters[1].perPulse = whPerPulse(0.2) * c.unitsPerWh;
    meters[1].energyVif = c.vif;
    meters[1].energyWh = static_cast<std::uint32_t>(1000 * 1000 * c.unitsPerWh);
    meters[2].perPulse = whPerPulse(-1.5);  // in Wh, as before
    cycle.setPlannedPulses(c.planned);
    cycle.Butt_startClick();
    ASSERT_TRUE(runFor(600000)) << "every meter takes its third reading";
    for (const int col : {Col::kFirstValue, Col::kSecondValue, Col::kThirdValue})
        EXPECT_EQ(table.text(col, 1), "-1");
    EXPECT_EQ(std::count(log.lines().begin(), log.lines().end(),
                         std::string("Row 1: the meter counts its energy in ") + c.unit +
                             "; its readings and its verdict take it in kWh, the table shows -1 "
                             "for the kWh it does not send"),
              1);
    const PollRecord& first = given.at(0);
    ASSERT_TRUE(first.value && first.valueKWh && first.stepKWh);
    EXPECT_EQ(first.unit, c.vif == 0x0E ? 3 : 2);
    EXPECT_NEAR(*first.valueKWh, *first.value / c.unitsPerWh / 1000, 1e-9);
    const CheckVerdict v =
        judgeCheck(cycle.polls().records(), table, VerificationSettings{}, 2, c.planned);
    for (const auto& [row, error, verdict] :
         {std::tuple{0, 0.2, "pass"}, std::tuple{1, -1.5, "fail"}}) {
        const MeterVerdict& m = v.meters.at(static_cast<std::size_t>(row));
        ASSERT_TRUE(m.bounds) << m.reason << ": " << m.text;
        EXPECT_EQ(m.verdict, verdict) << "row " << row + 1;
        EXPECT_LE(m.bounds->error.errorPercent.min, error);
        EXPECT_GE(m.bounds->error.errorPercent.max, error);
    }
    // A meter in kWh keeps its table as it was.
    EXPECT_NE(table.text(Col::kThirdValue, 2), "-1");
}

INSTANTIATE_TEST_SUITE_P(Units, EnergyInAnotherUnit,
                         testing::Values(UnitCase{"Kilojoules", 0x0B, 3.6, "kJ", 800},
                                         UnitCase{"Megajoules", 0x0E, 0.0036, "MJ", 20000}),
                         [](const auto& row) { return std::string(row.param.name); });

// The poll record's line keeps its members and adds, after them, the register in kWh and
// where a count was widened to an earlier request.
TEST(PollJson, AWidenedCountAndTheEnergyInKWhFollowTheOtherMembers) {
    PollRecord r;
    r.number = 9;
    r.t = 6.5;
    r.row = 2;
    r.matchedRows = {1};
    r.readingsTaken = {3};
    r.address = 2;
    r.serial = "10000001";
    r.count.pulses = 300;
    r.count.uncertainty = 16.5;
    r.count.segment = 1;
    r.outcome = kPollReading[2];
    r.answer = "68 16";
    r.value = 3600;
    r.unit = 3;
    r.step = 1;
    r.valueKWh = 1000;
    r.stepKWh = 1 / 3.6;
    r.pulsesFrom = 7;
    r.pulsesWidened = "the answer carries address 1, not 2 as asked: it may belong to poll 7";
    const std::string line = pollJsonLine(r);
    EXPECT_EQ(line.rfind("{\"n\":9,\"t\":6.5,\"segment\":1,\"row\":2,\"matchedRows\":[1],"
                         "\"address\":2,\"serial\":\"10000001\",\"pulses\":300,"
                         "\"pulsesUncertainty\":16.5,\"pulsesReason\":null,\"outcome\":\"reading "
                         "3\",\"reason\":null,\"answer\":\"68 16\",\"value\":3600,\"unit\":3,"
                         "\"step\":1,\"cellPulses\":null,\"cellPulsesAge\":null,\"valueKWh\":1000,"
                         "\"stepKWh\":0.2777777777777778,\"pulsesFrom\":7,\"pulsesWidened\":\"the "
                         "answer carries address 1, not 2 as asked: it may belong to poll 7\"}\n",
                         0),
              0u)
        << line;
    r.pulsesFrom.reset();
    r.valueKWh.reset();
    r.stepKWh.reset();
    EXPECT_NE(pollJsonLine(r).find(
                  "\"valueKWh\":null,\"stepKWh\":null,\"pulsesFrom\":null,\"pulsesWidened\":null}"),
              std::string::npos);
}

TEST_F(PollRecords, AStartWhosePlanWouldTakeTheReadOutPastFiveDigitsIsRefused) {
    bench(1);
    // The read-out of earlier runs: 99800 carried over, shown at a look at the count.
    generator.setTotalPulses(99800);
    generator.TimerGeneratorTimer();
    generator.TimerGenerator().setEnabled(false);
    ASSERT_EQ(controls.caption(Control::Label_pulses), "99800");
    cycle.setPlannedPulses(300);
    cycle.Butt_startClick();
    EXPECT_FALSE(cycle.processStarted());
    EXPECT_EQ(controls.caption(Control::Butt_start), "START");
    ASSERT_FALSE(log.lines().empty());
    EXPECT_EQ(log.lines().back(),
              "A planned check of 300 pulses would take the pulse read-out from 99800 past 99999: "
              "START refused");
    EXPECT_FALSE(running) << "the generator was not started";
    // Starting from 0 the same plan fits.
    controls.setChecked(Control::Check_clearPulses, true);
    cycle.Butt_startClick();
    EXPECT_TRUE(cycle.processStarted());
    cycle.Butt_startClick();
}

}  // namespace
}  // namespace heatbench
