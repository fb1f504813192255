// The reading cycle under the virtual clock: a scripted bus of meters behind a fake meter
// port, a scripted generator behind a fake generator port, the real table and panels.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <iterator>
#include <map>

#include "case_names.h"

#include "assembly/controls_settings.h"
#include "link/mbus_frames.h"
#include "link/reading_cycle.h"
#include "platform/dialogs.h"
#include "platform/fake_serial_port.h"
#include "platform/memory_files.h"
#include "platform/virtual_clock.h"
#include "records/record_commands.h"
#include "testing/map_controls.h"
#include "testing/scripted_dialogs.h"
#include "tests/case_names.h"
#include "tests/telegram_builder.h"

namespace heatbench {
namespace {

using Bytes = std::vector<std::uint8_t>;
using heatbench::PrintTo;  // rows print as their names

// One meter on the scripted bus.
struct BusMeter {
    std::uint32_t serial = 12345678;
    std::uint32_t energyKWh = 100;
    std::uint32_t growthPerAnswer = 5;  // kWh added after each answer
    bool silent = false;
    bool withFlowTemp = true;
    int pieces = 1;       // the answer arrives in this many pieces
    int pieceGapMs = 15;  // apart by this much
    // Bytes replacing the answer, for one answer (by answer number, from 0).
    std::map<int, Bytes> replaced;
    int answers = 0;
};

Bytes answerOf(BusMeter& m, std::uint8_t address) {
    std::vector<std::uint8_t> records;
    appendEnergyKWh(records, m.energyKWh);
    appendVolumeLitres(records, m.energyKWh * 10);
    appendVolumeFlowLh(records, 120);
    if (m.withFlowTemp) appendForwardTemperature(records, 453);
    appendReturnTemperature(records, 301);
    appendTemperatureDifferenceTenths(records, 152);
    RspUdHeader h;
    h.address = address;
    h.identification = serialToBcd(m.serial);
    h.version = 0x14;
    return buildRspUd(h, records);
}

class CycleTest : public testing::Test {
  protected:
    CycleTest() {
        controls.setText(Control::Combo_com1, "COM1");
        controls.setText(Control::Combo_speed1, "2400");
        controls.setText(Control::Combo_parity1, "EVEN");
        controls.setText(Control::Edit_timeout, "650");
        controls.setText(Control::Combo_com2, "COM3");
        controls.setText(Control::Combo_speed2, "19200");
        controls.setText(Control::Combo_parity2, "NONE");
        controls.setText(Control::Edit_frequency, "50");
        controls.setCaption(Control::Butt_start, "START");
        controls.setCaption(Control::Label_pulses, "0");
        controls.setChecked(Control::FirstPass, true);
        meterPort.onWrite = [this](const Bytes& frame) { onMeterRequest(frame); };
        generatorPort.onWrite = [this](const Bytes& command) { onGeneratorCommand(command); };
    }

    // Meters at addresses 1..n, each in its table row.
    void bench(int n) {
        table.setRowCount(n + 1);
        for (int i = 1; i <= n; ++i) {
            meters[static_cast<std::uint8_t>(i)].serial = 10000000u + static_cast<std::uint32_t>(i);
            table.setText(0, i, std::to_string(10000000 + i));
            table.setText(1, i, std::to_string(i));
        }
    }

    void onMeterRequest(const Bytes& frame) {
        if (frame.size() != 5 || frame[1] != kCReqUd2) return;
        requests.push_back(frame[2]);
        if (requests.size() > answerLimit) return;
        const auto it = meters.find(frame[2]);
        if (it == meters.end() || it->second.silent) return;
        BusMeter& m = it->second;
        const auto r = m.replaced.find(m.answers);
        const Bytes answer = r != m.replaced.end() ? r->second : answerOf(m, frame[2]);
        ++m.answers;
        m.energyKWh += m.growthPerAnswer;
        const std::size_t piece = (answer.size() + static_cast<std::size_t>(m.pieces) - 1) /
                                  static_cast<std::size_t>(m.pieces);
        for (std::size_t start = 0, k = 0; start < answer.size(); start += piece, ++k) {
            const Bytes part(
                answer.begin() + static_cast<long>(start),
                answer.begin() + static_cast<long>(std::min(answer.size(), start + piece)));
            clock.schedule(30 + static_cast<std::int64_t>(k) * m.pieceGapMs,
                           [this, part] { meterPort.deliver(part); });
        }
    }

    void onGeneratorCommand(const Bytes& command) {
        const std::string text(command.begin(), command.end());
        generatorCommands.push_back(text);
        if (text == "get curr" && !generatorSilent) {
            pulses += 25;
            char answer[16];
            std::snprintf(answer, sizeof answer, "%05d\n\r", pulses % 100000);
            const Bytes bytes(answer, answer + 7);
            clock.schedule(5, [this, bytes] { generatorPort.deliver(bytes); });
        }
    }

    int count(const std::string& line) const {
        return static_cast<int>(std::count(log.lines().begin(), log.lines().end(), line));
    }
    int hexLines() const {
        // An answer's line: hex pairs, each followed by one blank.
        const auto isHexLine = [](const std::string& l) {
            if (l.empty() || l.size() % 3 != 0) return false;
            for (std::size_t i = 0; i < l.size(); i += 3)
                if (!std::isxdigit(static_cast<unsigned char>(l[i])) ||
                    !std::isxdigit(static_cast<unsigned char>(l[i + 1])) || l[i + 2] != ' ')
                    return false;
            return true;
        };
        return static_cast<int>(std::count_if(log.lines().begin(), log.lines().end(), isHexLine));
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
    std::map<std::uint8_t, BusMeter> meters;
    std::vector<std::uint8_t> requests;
    std::vector<std::string> generatorCommands;
    int pulses = 0;
    std::size_t answerLimit = SIZE_MAX;  // the bus falls silent after this many requests
    bool generatorSilent = false;        // "get curr" gets no answer
};

TEST_F(CycleTest, ThreeMetersRunToTheAutomaticStop) {
    bench(3);
    cycle.Butt_startClick();
    EXPECT_EQ(controls.caption(Control::Butt_start), "STOP");
    ASSERT_TRUE(runFor(60000));
    EXPECT_EQ(cycle.runEnd(), RunEnd::Finished);
    EXPECT_EQ(controls.caption(Control::Butt_start), "START");
    EXPECT_EQ(generatorCommands.back(), "set stop");
    EXPECT_FALSE(generator.TimerGenerator().enabled());
    EXPECT_EQ(generator.totalPulses(), std::stoi(controls.caption(Control::Label_pulses)));
    EXPECT_EQ(requests, (std::vector<std::uint8_t>{1, 2, 3, 1, 2, 3, 1, 2, 3}));
    for (int r = 1; r <= 3; ++r) {
        SCOPED_TRACE(r);
        EXPECT_TRUE(table.StopRead()[r]);
        EXPECT_EQ(table.text(2, r), "14");
        EXPECT_EQ(table.text(3, r), "100");
        EXPECT_EQ(table.text(6, r), "105");
        EXPECT_EQ(table.text(9, r), "110");
        EXPECT_EQ(table.text(5, r), "15.20");
        const long pulseDiff = std::stol(table.text(10, r)) - std::stol(table.text(7, r));
        EXPECT_EQ(table.text(12, r), std::to_string(pulseDiff));
        EXPECT_EQ(table.text(13, r), "12/20/26");
        EXPECT_FALSE(table.text(14, r).empty());
    }
    EXPECT_EQ(panels.text(3, PanelLabel::Serial), "Serial No: 10000003");
    EXPECT_EQ(panels.text(3, PanelLabel::TempF), "Inlet temp, C: 45.30");
    EXPECT_EQ(panels.text(1, PanelLabel::Flow), "Flow, l/h: 120.00");
    EXPECT_TRUE(errors.empty());
}

TEST_F(CycleTest, AnswerInPiecesIsDecodedOnce) {
    bench(1);
    meters[1].pieces = 7;  // seven pieces 15 ms apart: about 100 ms in all
    cycle.Butt_startClick();
    clock.advance(650 + 7 * 15 + 25);
    EXPECT_EQ(hexLines(), 1);
    EXPECT_EQ(table.text(3, 1), "100");
}

TEST_F(CycleTest, LongFrameWithAGapLongerThanATickIsNotCutShort) {
    // USB adapters deliver in bursts: a 40 ms gap inside a long frame is not its end.
    bench(1);
    meters[1].pieces = 2;
    meters[1].pieceGapMs = 40;
    cycle.Butt_startClick();
    clock.advance(2000);
    EXPECT_EQ(count("Error decoding result values"), 0);
    EXPECT_EQ(table.text(3, 1), "100");
}

TEST_F(CycleTest, CutOffLongFrameIsGivenUpAfterTheTimeout) {
    bench(2);
    const Bytes whole = answerOf(meters[1], 1);
    meters[1].replaced[0] = Bytes(whole.begin(), whole.begin() + 30);
    cycle.Butt_startClick();
    clock.advance(650 + 20 + 650 + 40);
    EXPECT_EQ(count("Error decoding result values"), 1);
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[1], 2);  // the next meter is asked
}

TEST_F(CycleTest, SilentMeterGivesNoResponseAndTheNextIsAsked) {
    bench(3);
    meters[2].silent = true;
    cycle.Butt_startClick();
    clock.advance(3 * 700);
    EXPECT_GE(count("No response..."), 1);
    EXPECT_EQ(requests[2], 3);
    EXPECT_EQ(table.text(3, 2), "");
}

TEST_F(CycleTest, EqualValueIsNotASecondReading) {
    bench(1);
    meters[1].growthPerAnswer = 0;
    cycle.Butt_startClick();
    clock.advance(5000);
    EXPECT_EQ(table.text(3, 1), "100");
    EXPECT_EQ(table.text(6, 1), "");
    EXPECT_TRUE(cycle.processStarted());
}

TEST_F(CycleTest, UnknownSerialChangesNoCellButShowsInThePanel) {
    bench(1);
    table.setText(0, 1, "99999999");
    cycle.Butt_startClick();
    clock.advance(700);
    EXPECT_EQ(table.text(3, 1), "");
    EXPECT_EQ(panels.text(1, PanelLabel::Serial), "Serial No: 10000001");
}

TEST_F(CycleTest, TwoRowsWithOneSerialAreBothUpdated) {
    bench(2);
    table.setText(0, 2, "10000001");
    cycle.Butt_startClick();
    clock.advance(700);
    EXPECT_EQ(table.text(3, 1), "100");
    EXPECT_EQ(table.text(3, 2), "100");
}

TEST_F(CycleTest, MissingFlowTemperatureShowsNA) {
    bench(1);
    meters[1].withFlowTemp = false;
    cycle.Butt_startClick();
    clock.advance(700);
    EXPECT_EQ(panels.text(1, PanelLabel::TempF), "Inlet temp, C: N/A");
    EXPECT_EQ(panels.text(1, PanelLabel::TempR), "Outlet temp, C: 30.10");
}

TEST_F(CycleTest, TenRowsAndTheRestartScan) {
    bench(10);
    meters[9].growthPerAnswer = meters[10].growthPerAnswer = 0;  // rows 9, 10 never finish
    cycle.Butt_startClick();
    EXPECT_TRUE(clock.runUntil([this] { return cycle.idleWhileRunning(); }, 120000));
    // Rows 9 and 10 were asked on the way from row 8; after the wrap only rows 1..8 count.
    EXPECT_TRUE(std::count(requests.begin(), requests.end(), 9) >= 1);
    for (int r = 1; r <= 8; ++r)
        EXPECT_TRUE(table.StopRead()[r]) << r;
    EXPECT_EQ(table.text(9, 10), "");
    EXPECT_TRUE(cycle.processStarted());
    const std::size_t asked = requests.size();
    clock.advance(5000);
    EXPECT_EQ(requests.size(), asked);  // nothing more goes out until STOP
}

TEST_F(CycleTest, StartOnAFinishedTableStopsAtTheFirstTick) {
    bench(2);
    table.StopRead().set(1, true);
    table.StopRead().set(2, true);
    cycle.Butt_startClick();
    EXPECT_EQ(requests.size(), 1u);
    clock.advance(650);
    EXPECT_FALSE(cycle.processStarted());
    EXPECT_EQ(controls.caption(Control::Butt_start), "START");
    EXPECT_EQ(hexLines(), 0);  // the answer that had begun is not processed
}

// The cycle stops such a run at its first tick; the model knows it for no check.
TEST_F(CycleTest, AStartOnAFinishedTableAsksNothingUnlessTheValuesAreCleared) {
    bench(2);
    table.StopRead().set(1, true);
    table.StopRead().set(2, true);
    cycle.Butt_startClick();
    EXPECT_TRUE(cycle.run().asksNothing());
    ASSERT_TRUE(runFor(650));
    EXPECT_EQ(cycle.run().state(), RunState::Finished);
    EXPECT_TRUE(cycle.run().rows().empty());

    controls.setChecked(Control::Check_clearValues, true);
    cycle.Butt_startClick();
    EXPECT_FALSE(cycle.run().asksNothing());
    EXPECT_EQ(cycle.run().id(), 2);
    cycle.Butt_startClick();
}

TEST_F(CycleTest, StartOnATableWithoutMeterRowsStopsAtTheFirstTick) {
    table.setRowCount(1);  // a meter list without lines leaves the header row alone
    cycle.Butt_startClick();
    EXPECT_EQ(controls.caption(Control::Butt_start), "STOP");
    ASSERT_TRUE(runFor(650));
    EXPECT_EQ(controls.caption(Control::Butt_start), "START");
    EXPECT_TRUE(meterPort.written.empty());  // nobody to ask
    std::vector<std::string> sets;
    std::copy_if(generatorCommands.begin(), generatorCommands.end(), std::back_inserter(sets),
                 [](const std::string& c) { return c.starts_with("set "); });
    EXPECT_EQ(sets, (std::vector<std::string>{"set str1", "set str1", "set stop", "set stop"}));
    EXPECT_FALSE(generator.TimerGenerator().enabled());
    EXPECT_FALSE(link.Timer1().enabled());
    EXPECT_EQ(generator.totalPulses(), std::stoi(controls.caption(Control::Label_pulses)));
    EXPECT_TRUE(errors.empty());
}

TEST_F(CycleTest, StartWithClearValuesBlanksReadingsAndFlags) {
    bench(2);
    table.setText(2, 1, "14");
    table.setText(3, 1, "5");
    table.setText(14, 2, "10:00:00");
    table.StopRead().set(2, true);
    generator.setTotalPulses(77);
    controls.setChecked(Control::Check_clearValues, true);
    meters[1].silent = meters[2].silent = true;
    cycle.Butt_startClick();
    EXPECT_EQ(table.text(2, 1), "14");
    EXPECT_EQ(table.text(3, 1), "");
    EXPECT_EQ(table.text(14, 2), "");
    EXPECT_FALSE(table.StopRead()[2]);
    EXPECT_EQ(table.text(0, 2), "10000002");
    EXPECT_EQ(generator.totalPulses(), 0);
}

// The old test's pulse difference, date and time in the unshown columns 15 to 17, as
// "Зареди стар тест" leaves them, with its readings.
measures oldTest(const std::string& serial) {
    measures m;
    const std::pair<RecordField, std::string_view> fields[] = {
        {RecordField::serial, serial},      {RecordField::address, "1"},
        {RecordField::value1, "50"},        {RecordField::value2, "60"},
        {RecordField::value3, "70"},        {RecordField::value4, "999"},
        {RecordField::pulses4, "01/01/"},   {RecordField::deltaT4, "09:00:"},
        {RecordField::diffPulses, "999"},   {RecordField::msrDate, "01/01/19"},
        {RecordField::msrTime, "09:00:00"},
    };
    for (const auto& [field, text] : fields)
        m.setText(field, text);
    return m;
}

class CycleAfterOldTest : public CycleTest {
  protected:
    void SetUp() override {
        bench(1);
        files.files["/bench/msrs.dat"] =
            std::string(oldTest("10000001").bytes().data(), measures::kSize);
        controls.setText(Control::Edit_oldTest, "10000001");
        records.Button8Click();
        ASSERT_EQ(table.text(16, 1), "01/01/19");
        table.setRowCount(2);  // "Delete row" on the empty row the load leaves
    }
    // The record the save appended after the old one.
    measures savedNewTest() {
        EXPECT_TRUE(records.Button_saveDBClick());
        const std::string& disk = files.files["/bench/msrs.dat"];
        EXPECT_EQ(disk.size(), 2 * measures::kSize);
        if (disk.size() < 2 * measures::kSize) return {};
        return measures(
            std::span<const char, measures::kSize>(disk.data() + measures::kSize, measures::kSize));
    }
    void expectOnlyTheNewTest(const measures& saved) {
        EXPECT_EQ(saved.text(RecordField::value1), "100");
        EXPECT_EQ(saved.text(RecordField::value3), "110");
        EXPECT_EQ(saved.text(RecordField::value4), table.text(12, 1));
        EXPECT_EQ(saved.text(RecordField::pulses4), "12/20/");
        EXPECT_EQ(saved.text(RecordField::deltaT4), table.text(14, 1).substr(0, 6));
        // The old test's pulse difference, date and time are not saved with the new one.
        EXPECT_EQ(saved.text(RecordField::diffPulses), "");
        EXPECT_EQ(saved.text(RecordField::msrDate), "");
        EXPECT_EQ(saved.text(RecordField::msrTime), "");
    }

    MemoryFiles files;
    RecordFile file{"/bench", files};
    RecordCommands records{file, table, panels, settings, context};
};

TEST_F(CycleAfterOldTest, StartWithClearValuesAndSaveStoresOnlyTheNewTest) {
    controls.setChecked(Control::Check_clearValues, true);
    meters[1].silent = true;
    cycle.Butt_startClick();
    for (int c = 3; c <= 17; ++c)
        EXPECT_EQ(table.text(c, 1), "") << "column " << c;
    meters[1].silent = false;
    ASSERT_TRUE(runFor(60000));
    expectOnlyTheNewTest(savedNewTest());
}

TEST_F(CycleAfterOldTest, ReadingsBlankedByHandAndTheThirdReadingClearsTheOldOnes) {
    for (int c = 3; c <= 14; ++c)
        table.setText(c, 1, "");  // the operator empties the cells
    cycle.Butt_startClick();
    ASSERT_TRUE(runFor(60000));
    for (int c = 15; c <= 17; ++c)
        EXPECT_EQ(table.text(c, 1), "") << "column " << c;
    expectOnlyTheNewTest(savedNewTest());
}

// Every request and every quiet tick inside a long frame asks for the reply timeout.
TEST_F(CycleTest, UnusableTimeoutIsLoggedOncePerRunAndPerSingleRead) {
    const std::string note = "Reply timeout 0 ms is not usable, 500 ms is used";
    controls.setText(Control::Edit_timeout, "0");
    bench(3);
    for (auto& [address, m] : meters) {
        m.pieces = 3;
        m.pieceGapMs = 480;  // quiet ticks inside the frame before the last piece
    }
    meters[2].silent = true;  // and timeouts
    cycle.Butt_startClick();
    clock.advance(20000);
    EXPECT_GE(requests.size(), 10u);
    EXPECT_EQ(table.text(3, 1), "100");
    EXPECT_EQ(count("Error decoding result values"), 0);
    EXPECT_EQ(count(note), 1);
    cycle.Butt_startClick();  // STOP
    EXPECT_EQ(count(note), 1);

    cycle.Butt_startClick();
    clock.advance(2000);
    EXPECT_EQ(count(note), 2);
    controls.setText(Control::Edit_mbusAddress, "1");
    cycle.Button1Click();  // in the run: the run has said it
    clock.advance(2000);
    EXPECT_EQ(count(note), 2);
    cycle.Butt_startClick();  // STOP

    cycle.Button1Click();
    clock.advance(1000);
    cycle.Button1Click();
    clock.advance(1000);
    EXPECT_EQ(count(note), 4);
}

TEST_F(CycleTest, PortThatCannotOpenEndsTheRunButShowsStop) {
    bench(1);
    probe.states = {{"COM1", DeviceState::Absent}};
    cycle.Butt_startClick();
    EXPECT_EQ(count("Serial port is not opened..."), 1);
    EXPECT_FALSE(cycle.processStarted());
    EXPECT_EQ(cycle.runEnd(), RunEnd::MeterPortLost);
    EXPECT_EQ(controls.caption(Control::Butt_start), "STOP");
    // The model says so, not the caption: no run goes, yet the button offers STOP.
    EXPECT_EQ(cycle.run().state(), RunState::Faulted);
    EXPECT_EQ(cycle.run().offer(), StartOffer::Stop);
    clock.advance(2000);
    EXPECT_EQ(count("No response..."), 0);
    cycle.Butt_startClick();
    EXPECT_EQ(controls.caption(Control::Butt_start), "START");
    EXPECT_EQ(generatorCommands.back(), "set stop");
    EXPECT_EQ(cycle.runEnd(), RunEnd::MeterPortLost) << "the first cause stands";
}

// The run as its model has it, from START to the automatic stop: each state in turn, the
// readings as values with their polls, and what the button offered on the way.
TEST_F(CycleTest, TheModelFollowsTheRunToItsAutomaticStop) {
    bench(2);
    controls.setChecked(Control::ThirdPass, true);
    controls.setChecked(Control::FirstPass, false);
    std::vector<std::pair<RunEvent::Kind, RunState>> seen;
    std::vector<std::string> captions;
    const auto listening = cycle.run().subscribe([&](const RunEvent& e) {
        if (e.kind == RunEvent::Kind::Reading) return;
        seen.emplace_back(e.kind, cycle.run().state());
        if (e.kind == RunEvent::Kind::Offer)
            captions.push_back(controls.caption(Control::Butt_start));
    });
    cycle.Butt_startClick();
    EXPECT_EQ(cycle.run().id(), 1);
    EXPECT_EQ(cycle.run().check(), 3);
    ASSERT_TRUE(runFor(60000));
    using K = RunEvent::Kind;
    EXPECT_EQ(seen, (std::vector<std::pair<K, RunState>>{{K::Started, RunState::Starting},
                                                         {K::Polling, RunState::Running},
                                                         {K::Offer, RunState::Running},
                                                         {K::Ended, RunState::Stopping},
                                                         {K::Offer, RunState::Stopping},
                                                         {K::StopStepsDone, RunState::Finished}}));
    // The caption shows each offer as it is made.
    EXPECT_EQ(captions, (std::vector<std::string>{"STOP", "START"}));
    EXPECT_EQ(controls.caption(Control::Butt_start), "START");
    EXPECT_EQ(cycle.runEnd(), RunEnd::Finished);
    for (int r = 1; r <= 2; ++r) {
        SCOPED_TRACE(r);
        const RowReadings& row = cycle.run().rows().at(r);
        EXPECT_EQ(row.serial, table.text(0, r));
        for (int k = 0; k < 3; ++k) {
            const std::optional<TakenReading>& taken = row.readings[static_cast<std::size_t>(k)];
            ASSERT_TRUE(taken);
            EXPECT_EQ(taken->valueText, table.text(3 + 3 * k, r));
            EXPECT_EQ(taken->value, 100 + 5 * k);
            EXPECT_EQ(taken->step, 1);
            const PollRecord* poll = cycle.polls().find(taken->poll);
            ASSERT_NE(poll, nullptr);
            EXPECT_EQ(poll->row, r);
            EXPECT_EQ(taken->count, std::stoll(table.text(4 + 3 * k, r)));
            ASSERT_TRUE(taken->countInterval);
            EXPECT_EQ(taken->countInterval->pulses, poll->count.pulses);
        }
        EXPECT_TRUE(cycle.run().holdsReadings(table, r));
    }
}

// A meter line lost during a run ends it at once, without the STOP steps: the button
// offers START and the generator goes on until it is stopped.
TEST_F(CycleTest, AMeterLineLostDuringTheRunEndsItAndOffersStart) {
    bench(2);
    cycle.Butt_startClick();
    ASSERT_TRUE(clock.runUntil([&] { return !table.text(3, 1).empty(); }, 5000));
    probe.states = {{"COM1", DeviceState::Absent}};
    link.CloseComPort();
    clock.advance(2000);
    EXPECT_EQ(count("Serial port is not opened..."), 1);
    EXPECT_EQ(controls.caption(Control::Butt_start), "START");
    EXPECT_EQ(cycle.run().state(), RunState::Faulted);
    EXPECT_EQ(cycle.runEnd(), RunEnd::MeterPortLost);
    EXPECT_FALSE(link.Timer1().enabled());
    EXPECT_TRUE(generator.TimerGenerator().enabled());
    EXPECT_EQ(std::count(generatorCommands.begin(), generatorCommands.end(), "set stop"), 0);
}

TEST_F(CycleTest, TheOperatorsStopBeforeTheEndIsNoFinishedCheck) {
    bench(2);
    cycle.Butt_startClick();
    EXPECT_EQ(cycle.runEnd(), RunEnd::None);
    clock.advance(3000);
    cycle.Butt_startClick();
    EXPECT_EQ(cycle.runEnd(), RunEnd::Stopped);
    cycle.stopRun();  // the STOP steps once more, as a closing window applies them
    EXPECT_EQ(cycle.runEnd(), RunEnd::Stopped);
}

// ---- a generator that can no longer count ends the run -------------------------------------

enum class GeneratorGoes { Lost, LostForGood, Silent };

struct LostGeneratorCase {
    const char* name;
    GeneratorGoes goes;
    GeneratorFault fault;
    bool stopSent;  // "set stop" reached the generator's port
};

class CycleLostGenerator : public CycleTest,
                           public testing::WithParamInterface<LostGeneratorCase> {};

TEST_P(CycleLostGenerator, EndsTheRunWithTheStopSteps) {
    const LostGeneratorCase& c = GetParam();
    bench(3);
    for (auto& [address, m] : meters)
        m.growthPerAnswer = 0;  // no meter would ever take its second reading
    cycle.Butt_startClick();
    clock.advance(1500);
    ASSERT_TRUE(cycle.processStarted());
    switch (c.goes) {
        case GeneratorGoes::LostForGood:
            probe.states = {{"COM3", DeviceState::Absent}};
            [[fallthrough]];
        case GeneratorGoes::Lost:
            generatorPort.loseDevice("No such device");
            break;
        case GeneratorGoes::Silent:
            generatorSilent = true;
            break;
    }
    const std::size_t commandsBefore = generatorCommands.size();
    const std::int64_t wrong = clock.elapsed();
    ASSERT_TRUE(runFor(3000));
    // At the next look for a lost port; once the last count is 2 s old for a silent one.
    // The stop's two commands take 50 ms more.
    const std::int64_t endedAfter = clock.elapsed() - wrong;
    if (c.goes == GeneratorGoes::Silent)
        EXPECT_GE(endedAfter, 2000 - 60 + 50);
    else
        EXPECT_LE(endedAfter, 60 + 50);
    EXPECT_EQ(cycle.runEnd(), RunEnd::GeneratorLost);
    EXPECT_EQ(cycle.generatorFault(), c.fault);
    EXPECT_EQ(controls.caption(Control::Butt_start), "START");
    EXPECT_FALSE(link.Timer1().enabled());
    EXPECT_FALSE(generator.TimerGenerator().enabled());
    EXPECT_EQ(generator.stopWentOut(), c.stopSent);
    const std::vector<std::string> after(
        generatorCommands.begin() + static_cast<long>(commandsBefore), generatorCommands.end());
    std::vector<std::string> sets;
    std::copy_if(after.begin(), after.end(), std::back_inserter(sets),
                 [](const std::string& t) { return t.starts_with("set "); });
    const std::vector<std::string> stops(c.stopSent ? 2 : 0, "set stop");
    EXPECT_EQ(sets, stops);
    EXPECT_EQ(count("The run is stopped: " + generatorFaultText(c.fault, "COM3", 2, c.stopSent)),
              1);
    EXPECT_EQ(generator.totalPulses(), std::stoi(controls.caption(Control::Label_pulses)));
    // Nothing is asked any more.
    const std::size_t asked = requests.size();
    const std::size_t commands = generatorCommands.size();
    clock.advance(5000);
    EXPECT_EQ(requests.size(), asked);
    EXPECT_EQ(generatorCommands.size(), commands);
    EXPECT_TRUE(errors.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cycle, CycleLostGenerator,
    testing::Values(LostGeneratorCase{"PortLostAndOpenedAgain", GeneratorGoes::Lost,
                                      GeneratorFault::PortClosed, true},
                    LostGeneratorCase{"PortLostForGood", GeneratorGoes::LostForGood,
                                      GeneratorFault::PortClosed, false},
                    LostGeneratorCase{"SilentOnAnOpenPort", GeneratorGoes::Silent,
                                      GeneratorFault::NoCount, true}),
    [](const auto& row) { return std::string(row.param.name); });

// The generator alone, started by its own button: its buttons alone stop it.
TEST_F(CycleTest, AGeneratorLostOutsideARunEndsNothing) {
    generator.Butt_startGeneratorClick();
    clock.advance(300);
    generatorPort.loseDevice("No such device");
    clock.advance(3000);
    EXPECT_TRUE(generator.TimerGenerator().enabled());
    EXPECT_EQ(cycle.runEnd(), RunEnd::None);
    EXPECT_EQ(std::count(generatorCommands.begin(), generatorCommands.end(), "set stop"), 0);
}

TEST_F(CycleTest, AddressCellOf300PollsAddress44) {
    bench(1);
    table.setText(1, 1, "300");
    meters[1].silent = true;
    cycle.Butt_startClick();
    ASSERT_FALSE(meterPort.written.empty());
    EXPECT_EQ(meterPort.written.front(), (Bytes{0x10, 0x7B, 0x2C, 0xA7, 0x16}));
}

TEST_F(CycleTest, LongerThan255BytesIsRefused) {
    bench(2);
    meters[1].replaced[0] = Bytes(300, 0x68);
    cycle.Butt_startClick();
    clock.advance(650 + 40 + 650 + 40);
    EXPECT_EQ(count("Answer of 300 bytes is longer than 255 bytes, refused"), 1);
    EXPECT_EQ(count("Error decoding result values"), 1);
    EXPECT_EQ(requests.at(1), 2);
}

TEST_F(CycleTest, SingleReadFillsOrAppendsTheLastRow) {
    meters[7].serial = 55554444;
    controls.setText(Control::Edit_mbusAddress, "7");
    cycle.Button1Click();
    clock.advance(700);
    EXPECT_EQ(table.rowCount(), 2);
    EXPECT_EQ(table.text(0, 1), "55554444");
    EXPECT_EQ(table.text(1, 1), "7");
    EXPECT_EQ(table.text(2, 1), "14");
    EXPECT_EQ(table.text(3, 1), "100");
    cycle.Button1Click();
    clock.advance(700);
    EXPECT_EQ(table.rowCount(), 3);
    EXPECT_EQ(table.text(3, 2), "105");
    EXPECT_EQ(panels.text(1, PanelLabel::Serial), "Serial No: ");  // no panel outside a run

    controls.setText(Control::Edit_mbusAddress, "");
    const std::size_t written = meterPort.written.size();
    cycle.Button1Click();
    clock.advance(700);
    EXPECT_EQ(meterPort.written.size(), written);  // 255: no frame
    EXPECT_EQ(count("No response..."), 1);
}

TEST_F(CycleTest, InitSendsBothBroadcastsWithWaits) {
    cycle.Butt_initClick();
    EXPECT_EQ(meterPort.written.size(), 2u);
    EXPECT_EQ(meterPort.written[0], (Bytes{0x10, 0x40, 0xFF, 0x3F, 0x16}));
    EXPECT_EQ(meterPort.written[1], (Bytes{0x68, 0x03, 0x03, 0x68, 0x53, 0xFF, 0xBB, 0x0D, 0x16}));
    EXPECT_EQ(clock.elapsed(), 4000);
    EXPECT_EQ(log.lines().front(), "Starting initialization of Multical...");
}

TEST_F(CycleTest, GetAddressTakesTheLastTwoCharacters) {
    table.setRowCount(3);
    table.setText(0, 1, "12345678");
    table.setText(0, 2, "7");
    cycle.Getaddress1Click();
    EXPECT_EQ(table.text(1, 1), "78");
    EXPECT_EQ(table.text(1, 2), "");
    EXPECT_EQ(count("Row 2: the serial number has fewer than two characters, no address taken"), 1);
}

// A long session: one answer in ten spoiled in turn (bad checksum, cut short, garbage), and
// a meter that stops answering half way. Every good answer is taken.
TEST_F(CycleTest, SoakWithSpoiledAnswers) {
    bench(4);
    for (auto& [address, m] : meters) {
        m.growthPerAnswer = 0;  // the readings stay at the first: the run goes on
        for (int a = 0; a < 300; a += 10) {
            Bytes spoiled = answerOf(m, address);
            switch ((a / 10) % 3) {
                case 0:
                    spoiled[spoiled.size() - 2] ^= 0xFF;
                    break;
                case 1:
                    spoiled.resize(spoiled.size() / 2);
                    break;
                default:
                    spoiled.assign(40, static_cast<std::uint8_t>(a));
                    break;
            }
            m.replaced[a + static_cast<int>(address)] = spoiled;
        }
    }
    answerLimit = 1000;
    cycle.Butt_startClick();
    // Meter 3 falls silent half way; request 1001 goes out only once answer 1000 was judged.
    ASSERT_TRUE(clock.runUntil(
        [&] {
            if (requests.size() >= 500) meters[3].silent = true;
            return requests.size() > 1000;
        },
        10'000'000));
    int answered = 0;
    for (const auto& [address, m] : meters)
        answered += m.answers;
    int spoiledAnswers = 0;
    for (const auto& [address, m] : meters)
        for (const auto& [n, bytes] : m.replaced)
            spoiledAnswers += n < m.answers ? 1 : 0;
    EXPECT_EQ(count("Error decoding result values"), spoiledAnswers);
    // Every answer that came was logged and judged once; the silent meter's turns timed out.
    EXPECT_EQ(hexLines(), answered);
    EXPECT_GE(count("No response..."), 100);
    for (int r = 1; r <= 4; ++r)
        EXPECT_EQ(table.text(3, r), "100") << r;
    EXPECT_TRUE(errors.empty());
}

// The energy register a verdict takes, and its kWh, for each way a heat meter may send its
// energy: what the decoder makes of the bytes, converted.
struct RegisterCase {
    const char* name;
    test::Bytes records;
    std::optional<double> kWh;  // none: no energy register
    const char* unit;
    std::uint8_t medium = 0x04;
};

class EnergyRegisterOf : public testing::TestWithParam<RegisterCase> {};

TEST_P(EnergyRegisterOf, ConvertsTheDecodedValue) {
    const RegisterCase& c = GetParam();
    test::Header h;
    h.medium = c.medium;
    const test::Bytes frame = test::longFrame(c.records, h);
    MbusDecode meter;
    for (std::size_t i = 0; i < frame.size(); ++i)
        meter.telegram[static_cast<long>(i + 1)] = frame[i];
    meter.telegram_length = static_cast<std::int32_t>(frame.size());
    ASSERT_EQ(meter.Decode_wiredMbus(), kDecodeOk);
    const std::optional<EnergyRegister> e = energyRegisterOf(meter);
    ASSERT_EQ(e.has_value(), c.kWh.has_value());
    if (!e) return;
    EXPECT_NEAR(meter.value[e->record] * e->kWhPerUnit, *c.kWh, *c.kWh * 1e-12);
    EXPECT_STREQ(e->unit, c.unit);
}

INSTANTIATE_TEST_SUITE_P(
    Cycle, EnergyRegisterOf,
    testing::Values(
        RegisterCase{"KWh", {0x04, 0x06, 0xD2, 0x04, 0x00, 0x00}, 1234, "kWh"},
        RegisterCase{"Wh", {0x04, 0x03, 0x87, 0xD6, 0x12, 0x00}, 1234.567, "kWh"},
        RegisterCase{"TenthsOfMWh", {0x04, 0xFB, 0x00, 0x7B, 0x00, 0x00, 0x00}, 12300, "MWh"},
        RegisterCase{"MWh", {0x04, 0xFB, 0x01, 0x0C, 0x00, 0x00, 0x00}, 12000, "MWh"},
        // 3 600 000 kJ, 36 000 MJ, 3 600 x 10 MJ.
        RegisterCase{"Kilojoules", {0x04, 0x0B, 0x80, 0xEE, 0x36, 0x00}, 1000, "kJ"},
        RegisterCase{"Megajoules", {0x04, 0x0E, 0xA0, 0x8C, 0x00, 0x00}, 10000, "MJ"},
        RegisterCase{"TensOfMegajoules", {0x04, 0x0F, 0x10, 0x0E, 0x00, 0x00}, 10000, "MJ"},
        // After 0xFB: 36 x 0.1 GJ, 36 GJ; the decoder reads both as kJ.
        RegisterCase{"TenthsOfGJ", {0x04, 0xFB, 0x08, 0x24, 0x00, 0x00, 0x00}, 1000, "GJ"},
        RegisterCase{"GJ", {0x04, 0xFB, 0x09, 0x24, 0x00, 0x00, 0x00}, 10000, "GJ"},
        // 1000 Mcal as 10 000 x 0.1, 1000 x 1, 100 x 10, 10 x 100 Mcal.
        RegisterCase{"TenthsOfMcal", {0x04, 0xFB, 0x0C, 0x10, 0x27, 0x00, 0x00}, 1163, "Mcal"},
        RegisterCase{"Mcal", {0x04, 0xFB, 0x0D, 0xE8, 0x03, 0x00, 0x00}, 1163, "Mcal"},
        RegisterCase{"TensOfMcal", {0x04, 0xFB, 0x0E, 0x64, 0x00, 0x00, 0x00}, 1163, "Mcal"},
        RegisterCase{"HundredsOfMcal", {0x04, 0xFB, 0x0F, 0x0A, 0x00, 0x00, 0x00}, 1163, "Mcal"},
        // The main value first, wherever an energy in another unit stands.
        RegisterCase{"KWhAfterMegajoules",
                     {0x04, 0x0E, 0xA0, 0x8C, 0x00, 0x00, 0x04, 0x06, 0xD2, 0x04, 0x00, 0x00},
                     1234,
                     "kWh"},
        // A maximum in MJ is no register; the reserved 0xFB 0A and reactive energy
        // (0xFB 02, which the main table reads as Wh) are no heat energy.
        RegisterCase{"MaximumInMegajoules", {0x14, 0x0E, 0xA0, 0x8C, 0x00, 0x00}, {}, ""},
        RegisterCase{"ReservedAfterFB", {0x04, 0xFB, 0x0A, 0x24, 0x00, 0x00, 0x00}, {}, ""},
        RegisterCase{"ReactiveEnergy", {0x04, 0xFB, 0x02, 0x24, 0x00, 0x00, 0x00}, {}, ""},
        RegisterCase{"WaterMeter", {0x04, 0x13, 0x24, 0x00, 0x00, 0x00}, {}, "", 0x07}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace heatbench
