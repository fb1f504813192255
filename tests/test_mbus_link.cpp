// The meter port's M-Bus link: the three frames byte by byte with their log lines, the reply
// timer armed by a read request, the receive buffer, a port that cannot be opened or goes
// away, and errors kept inside the event boundary.

#include <gtest/gtest.h>

#include <algorithm>

#include "case_names.h"

#include "assembly/controls_settings.h"
#include "link/mbus_link.h"
#include "platform/fake_serial_port.h"
#include "platform/virtual_clock.h"
#include "testing/map_controls.h"
#include "testing/scripted_dialogs.h"
#include "tests/error_text.h"

namespace heatbench {
namespace {

using heatbench::PrintTo;  // rows print as their names
using Bytes = std::vector<std::uint8_t>;

// The port with the reads it was asked for, so that piece sizes can be checked.
class RecordingPort : public FakeSerialPort {
  public:
    std::size_t read(std::span<std::uint8_t> out) override {
        readSizes.push_back(out.size());
        return FakeSerialPort::read(out);
    }
    void write(std::span<const std::uint8_t> bytes) override {
        if (failWrites) throw SerialError("write to COM1 failed: Input/output error");
        FakeSerialPort::write(bytes);
    }
    std::vector<std::size_t> readSizes;
    bool failWrites = false;
};

class LinkTest : public testing::Test {
  protected:
    LinkTest() {
        controls.setText(Control::Combo_com1, "COM1");
        controls.setText(Control::Combo_speed1, "2400");
        controls.setText(Control::Combo_parity1, "EVEN");
        controls.setText(Control::Edit_timeout, "500");
        controls.setCaption(Control::Butt_start, "STOP");
        link.setRunEndedHandler([this] {
            ++runsEnded;
            settings.showCaption("START");  // as the reading cycle does when the run ends
        });
        link.setTimer1Handler([this] { ticks.push_back(clock.elapsed()); });
    }
    void portAbsent() { probe.states = {{"COM1", DeviceState::Absent}}; }
    // Bytes that wait in comstring from before, as an answer that came late.
    void leftOverBytes() {
        link.OpenComPort();
        serial.deliver({0xE5, 0xE5});
        link.setLengthmbus(2);
    }

    VirtualClock clock;
    RecordingPort serial;
    FakeDeviceProbe probe;
    MapControls controls;
    MemoryLog log;
    ScriptedDialogs dialogs;
    std::vector<std::string> errors;
    BenchContext context{clock, log, dialogs, [this](const std::string& e) { errors.push_back(e); },
                         RegionalFormat::system()};
    ControlsSettings settings{controls};
    MbusLink link{serial, probe, settings.meterPort(), settings, context};
    int runsEnded = 0;
    std::vector<std::int64_t> ticks;
};

// ---- the frames ---------------------------------------------------------------------------

enum class Send { Read, Nke, Baud };

struct FrameCase {
    const char* name;
    Send send;
    std::uint8_t address;
    Bytes frame;  // empty: nothing goes out
    std::vector<std::string> logLines;
};

std::vector<FrameCase> frameCases() {
    using enum Send;
    return {
        {"Read5", Read, 5, {0x10, 0x7B, 0x05, 0x80, 0x16}, {"Reading address 5"}},
        {"Read133ChecksumWraps",
         Read,
         133,
         {0x10, 0x7B, 0x85, 0x00, 0x16},
         {"Reading address 133"}},
        {"Read0", Read, 0, {0x10, 0x7B, 0x00, 0x7B, 0x16}, {"Reading address 0"}},
        // An Address cell of 300 arrives as its low eight bits.
        {"Read300AsLowByte44",
         Read,
         static_cast<std::uint8_t>(300 & 0xFF),
         {0x10, 0x7B, 0x2C, 0xA7, 0x16},
         {"Reading address 44"}},
        {"Read254", Read, 254, {0x10, 0x7B, 0xFE, 0x79, 0x16}, {"Reading address 254"}},
        {"ReadBroadcastSendsNothing", Read, 255, {}, {}},
        {"Nke255", Nke, 255, {0x10, 0x40, 0xFF, 0x3F, 0x16}, {"Initialization (SND_NKE) - 255"}},
        {"Nke5", Nke, 5, {0x10, 0x40, 0x05, 0x45, 0x16}, {"Initialization (SND_NKE) - 5"}},
        {"Baud255",
         Baud,
         255,
         {0x68, 0x03, 0x03, 0x68, 0x53, 0xFF, 0xBB, 0x0D, 0x16},
         {"Changing baud to 2400bps - 255"}},
        {"Baud1",
         Baud,
         1,
         {0x68, 0x03, 0x03, 0x68, 0x53, 0x01, 0xBB, 0x0F, 0x16},
         {"Changing baud to 2400bps - 1"}},
    };
}

class LinkFrames : public LinkTest, public testing::WithParamInterface<FrameCase> {
  protected:
    void run(const FrameCase& c) {
        switch (c.send) {
            case Send::Read:
                link.SendReadCommand(c.address);
                break;
            case Send::Nke:
                link.SendNKE(c.address);
                break;
            case Send::Baud:
                link.SendBaud(c.address);
                break;
        }
    }
};

TEST_P(LinkFrames, BytesLogLineAndBuffer) {
    const FrameCase& c = GetParam();
    leftOverBytes();
    run(c);
    if (c.frame.empty())
        EXPECT_TRUE(serial.written.empty());
    else
        EXPECT_EQ(serial.written, std::vector<Bytes>{c.frame});
    EXPECT_EQ(log.lines(), c.logLines);
    // Every send that finds the port open starts from an empty buffer.
    EXPECT_TRUE(link.comstring().empty());
    EXPECT_EQ(link.lengthmbus(), 0);
    // Only the read request arms the reply timer.
    EXPECT_EQ(link.Timer1().enabled(), c.send == Send::Read);
    if (c.send == Send::Read) {
        EXPECT_EQ(link.Timer1().interval(), 500);
    }
    EXPECT_EQ(runsEnded, 0);
    EXPECT_EQ(controls.statusText(0), "COM1 - 2400,8,EVEN");
}

INSTANTIATE_TEST_SUITE_P(Link, LinkFrames, testing::ValuesIn(frameCases()),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(LinkTest, FirstRequestOpensThePort) {
    EXPECT_FALSE(link.com_connected());
    link.SendReadCommand(5);
    EXPECT_TRUE(link.com_connected());
    EXPECT_EQ(serial.opens, 1);
    EXPECT_EQ(serial.speed(), 2400);
    EXPECT_EQ(serial.parity(), Parity::Even);
}

TEST_F(LinkTest, ResetAndBaudChangeLeaveARunningTimerAlone) {
    link.Timer1().setInterval(20);
    link.Timer1().setEnabled(true);
    clock.advance(15);
    link.SendNKE(255);
    link.SendBaud(255);
    clock.advance(5);
    EXPECT_EQ(ticks, (std::vector<std::int64_t>{20}));
    EXPECT_EQ(link.Timer1().interval(), 20);
}

TEST_F(LinkTest, AcknowledgementsWaitInTheBufferUntilTheNextSend) {
    link.SendNKE(255);
    serial.deliver({0xE5});
    link.SendBaud(255);
    EXPECT_TRUE(link.comstring().empty());
    serial.deliver({0xE5, 0xE5});
    EXPECT_EQ(link.comstring(), (Bytes{0xE5, 0xE5}));
    EXPECT_FALSE(link.Timer1().enabled());
}

TEST_F(LinkTest, CloseButtonClosesTheMeterPortUntilTheNextRequest) {
    link.SendReadCommand(5);
    link.Button4Click();
    EXPECT_FALSE(link.com_connected());
    EXPECT_FALSE(serial.isOpen());
    EXPECT_EQ(controls.statusText(0), "COM1 is closed");
    EXPECT_EQ(log.lines().back(), "COM1 is closed");
    link.SendReadCommand(6);
    EXPECT_TRUE(link.com_connected());
    EXPECT_EQ(serial.opens, 2);
}

TEST(LinkLifetime, PortThatOutlivesTheLinkCallsNothing) {
    VirtualClock clock;
    FakeSerialPort serial;
    FakeDeviceProbe probe;
    MapControls controls;
    MemoryLog log;
    ScriptedDialogs dialogs;
    const BenchContext context{clock, log, dialogs, {}, RegionalFormat::system()};
    ControlsSettings settings{controls};
    {
        MbusLink link(serial, probe, settings.meterPort(), settings, context);
        controls.setText(Control::Combo_speed1, "2400");
        ASSERT_TRUE(link.OpenComPort());
    }
    serial.deliver({0x01});
    serial.loseDevice("gone");
    EXPECT_TRUE(log.lines().empty());
}

// ---- the port cannot be opened ------------------------------------------------------------

TEST_F(LinkTest, ReadRequestOnAnUnopenablePortEndsTheRun) {
    portAbsent();
    link.Timer1().setEnabled(true);
    link.SendReadCommand(5);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"Serial port is not opened..."}));
    EXPECT_EQ(runsEnded, 1);
    EXPECT_EQ(controls.caption(Control::Butt_start), "START");
    EXPECT_FALSE(link.Timer1().enabled());
    EXPECT_TRUE(serial.written.empty());
    EXPECT_EQ(controls.statusText(0), "COM1 is closed");
}

TEST_F(LinkTest, ResetOnAnUnopenablePortOnlyLogs) {
    portAbsent();
    link.Timer1().setEnabled(true);
    link.SendNKE(255);
    link.SendBaud(255);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"Serial port is not opened...",
                                                     "Serial port is not opened..."}));
    EXPECT_EQ(runsEnded, 0);
    EXPECT_EQ(controls.caption(Control::Butt_start), "STOP");
    EXPECT_TRUE(link.Timer1().enabled());
    EXPECT_TRUE(serial.written.empty());
}

TEST_F(LinkTest, SpeedTextNotANumberEndsTheRequestWithItsError) {
    controls.setText(Control::Combo_speed1, "abc");
    EXPECT_EQ(test::errorText([&] { link.SendReadCommand(5); }),
              "'abc' is not a valid integer value");
    EXPECT_FALSE(link.com_connected());
    EXPECT_TRUE(serial.written.empty());
    EXPECT_FALSE(link.Timer1().enabled());
}

// ---- the reply timeout --------------------------------------------------------------------

struct TimeoutCase {
    const char* name;
    std::string text;
    int ms;
    std::vector<std::string> extraLog;
};

class LinkTimeout : public LinkTest, public testing::WithParamInterface<TimeoutCase> {};

TEST_P(LinkTimeout, TimerFiresOnceTheTimeoutHasPassed) {
    const TimeoutCase& c = GetParam();
    controls.setText(Control::Edit_timeout, c.text);
    link.SendReadCommand(7);
    EXPECT_EQ(link.Timer1().interval(), c.ms);
    std::vector<std::string> expected{"Reading address 7"};
    expected.insert(expected.end(), c.extraLog.begin(), c.extraLog.end());
    EXPECT_EQ(log.lines(), expected);
    clock.advance(c.ms - 1);
    EXPECT_TRUE(ticks.empty());
    clock.advance(1);
    EXPECT_EQ(ticks, (std::vector<std::int64_t>{c.ms}));
}

INSTANTIATE_TEST_SUITE_P(
    Link, LinkTimeout,
    testing::Values(TimeoutCase{"Given650", "650", 650, {}}, TimeoutCase{"Given1", "1", 1, {}},
                    TimeoutCase{"LettersGive500", "abc", 500, {}},
                    TimeoutCase{"EmptyGives500", "", 500, {}},
                    TimeoutCase{"Beyond32BitsGives500", "99999999999", 500, {}},
                    TimeoutCase{"ZeroGives500AndSaysSo",
                                "0",
                                500,
                                {"Reply timeout 0 ms is not usable, 500 ms is used"}},
                    TimeoutCase{"NegativeGives500AndSaysSo",
                                "-5",
                                500,
                                {"Reply timeout -5 ms is not usable, 500 ms is used"}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(LinkTest, UnusableTimeoutIsLoggedOnceUntilNotedAgain) {
    controls.setText(Control::Edit_timeout, "0");
    const auto notes = [this] {
        return std::count(log.lines().begin(), log.lines().end(),
                          "Reply timeout 0 ms is not usable, 500 ms is used");
    };
    for (std::uint8_t a = 1; a <= 3; ++a)
        link.SendReadCommand(a);
    EXPECT_EQ(link.replyTimeoutMs(), 500);
    EXPECT_EQ(notes(), 1);
    link.noteTimeoutAgain();
    link.SendReadCommand(4);
    link.SendReadCommand(5);
    EXPECT_EQ(notes(), 2);
    EXPECT_EQ(link.Timer1().interval(), 500);
}

TEST_F(LinkTest, BroadcastReadRequestStillRunsTheTimer) {
    link.SendReadCommand(255);
    EXPECT_TRUE(serial.written.empty());
    EXPECT_TRUE(log.lines().empty());
    clock.advance(500);
    EXPECT_EQ(ticks, (std::vector<std::int64_t>{500}));
}

TEST_F(LinkTest, EachRequestGetsAFullTimeout) {
    link.SendReadCommand(1);
    clock.advance(300);
    link.SendReadCommand(2);  // the timer was running with the same interval
    clock.advance(499);
    EXPECT_TRUE(ticks.empty());
    clock.advance(1);
    EXPECT_EQ(ticks, (std::vector<std::int64_t>{800}));
}

// ---- reception ----------------------------------------------------------------------------

TEST_F(LinkTest, ReceivedBytesAreAppendedAsTheyAre) {
    link.SendReadCommand(5);
    serial.deliver({0x68, 0x00, 0xFF});
    serial.deliver({0x16});
    EXPECT_EQ(link.comstring(), (Bytes{0x68, 0x00, 0xFF, 0x16}));
    EXPECT_EQ(link.lengthmbus(), 0);  // the cycle's tick keeps the mark, not reception
}

TEST_F(LinkTest, MoreThan255WaitingBytesAreTakenInPiecesInOrder) {
    link.OpenComPort();
    Bytes burst(600);
    for (std::size_t i = 0; i < burst.size(); ++i)
        burst[i] = static_cast<std::uint8_t>(i * 7);
    serial.deliver(burst);
    EXPECT_EQ(link.comstring(), burst);
    EXPECT_EQ(serial.readSizes, (std::vector<std::size_t>{255, 255, 90}));
    EXPECT_EQ(serial.bytesWaiting(), 0u);
}

TEST_F(LinkTest, EventThatUnderstatesTheCountStillTakesEveryByte) {
    link.OpenComPort();
    serial.onCharsReceived({});  // deliver quietly, then raise the event by hand
    serial.deliver(Bytes(300, 0xAA));
    link.Comm1RxChar(1);
    EXPECT_EQ(link.comstring(), Bytes(300, 0xAA));
}

// ---- a device that goes away --------------------------------------------------------------

TEST_F(LinkTest, LostDeviceIsReopenedByTheNextRequest) {
    link.SendReadCommand(5);
    serial.loseDevice("No such device");
    EXPECT_FALSE(link.com_connected());
    EXPECT_EQ(controls.statusText(0), "COM1 is closed");
    EXPECT_TRUE(controls.enabled(Control::Combo_com1));

    link.SendReadCommand(6);
    EXPECT_TRUE(link.com_connected());
    EXPECT_EQ(serial.opens, 2);
    EXPECT_EQ(serial.written.back(), (Bytes{0x10, 0x7B, 0x06, 0x81, 0x16}));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"Reading address 5",
                                                     "COM1 is closed: device lost (No such device)",
                                                     "Reading address 6"}));
    EXPECT_EQ(runsEnded, 0);
}

TEST_F(LinkTest, LostDeviceStillAbsentEndsTheRunAtTheNextRequest) {
    link.SendReadCommand(5);
    serial.loseDevice("No such device");
    portAbsent();
    link.SendReadCommand(6);
    EXPECT_EQ(log.lines().back(), "Serial port is not opened...");
    EXPECT_EQ(runsEnded, 1);
    EXPECT_FALSE(link.Timer1().enabled());
}

TEST_F(LinkTest, FailedWriteClosesThePortAndTheRequestTimesOut) {
    link.OpenComPort();
    serial.failWrites = true;
    link.SendReadCommand(5);
    EXPECT_FALSE(link.com_connected());
    EXPECT_EQ(
        log.lines(),
        (std::vector<std::string>{"COM1 is closed: write to COM1 failed: Input/output error"}));
    // Nothing went out, so the cycle hears nothing and goes on to the next meter.
    clock.advance(500);
    EXPECT_EQ(ticks, (std::vector<std::int64_t>{500}));
    EXPECT_EQ(runsEnded, 0);
}

// ---- the event boundary -------------------------------------------------------------------

TEST_F(LinkTest, ErrorInTheTimerTickGoesToTheReporter) {
    controls.setText(Control::Combo_speed1, "abc");
    link.setTimer1Handler([this] { link.SendReadCommand(5); });  // a cycle reopening the port
    link.Timer1().setInterval(20);
    link.Timer1().setEnabled(true);
    clock.advance(40);
    EXPECT_EQ(errors, (std::vector<std::string>{"'abc' is not a valid integer value",
                                                "'abc' is not a valid integer value"}));
}

TEST_F(LinkTest, AnyExceptionStopsAtTheBoundary) {
    int n = 0;
    link.setTimer1Handler([&n] {
        ++n;
        if (n == 1) throw std::runtime_error("plain failure");
        throw 42;
    });
    link.Timer1().setInterval(10);
    link.Timer1().setEnabled(true);
    clock.advance(20);
    EXPECT_EQ(errors, (std::vector<std::string>{"plain failure", "Unknown error"}));
}

class FailingReadPort : public FakeSerialPort {
  public:
    std::size_t read(std::span<std::uint8_t>) override { throw SerialError("read failed: EIO"); }
};

TEST(LinkReception, ReadErrorGoesToTheReporter) {
    VirtualClock clock;
    FailingReadPort serial;
    FakeDeviceProbe probe;
    MapControls controls;
    MemoryLog log;
    ScriptedDialogs dialogs;
    std::vector<std::string> errors;
    const BenchContext context{clock, log, dialogs,
                               [&](const std::string& e) { errors.push_back(e); },
                               RegionalFormat::system()};
    ControlsSettings settings{controls};
    MbusLink link(serial, probe, settings.meterPort(), settings, context);
    EXPECT_NO_THROW(serial.deliver({0x01}));
    EXPECT_EQ(errors, (std::vector<std::string>{"read failed: EIO"}));
}

}  // namespace
}  // namespace heatbench
