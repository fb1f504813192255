// The two serial ports: opening on demand with the fields' settings, status texts, the
// setting fields, closing, and a device lost while open.

#include <gtest/gtest.h>

#include "case_names.h"

#include "assembly/controls_settings.h"
#include "platform/com_port.h"
#include "platform/fake_serial_port.h"
#include "platform/virtual_clock.h"
#include "testing/map_controls.h"
#include "testing/scripted_dialogs.h"
#include "tests/error_text.h"

namespace heatbench {
namespace {

using heatbench::PrintTo;  // rows print as their names

enum class Which { Meter, Generator };

const ComPortSettings& settingsOf(Which w) {
    return w == Which::Meter ? kMeterPort : kGeneratorPort;
}

// The window's fields of the port.
const PortControls& controlsOf(Which w) {
    return w == Which::Meter ? kMeterPortControls : kGeneratorPortControls;
}

class PortFixture {
  protected:
    explicit PortFixture(Which w)
        : settings(settingsOf(w)),
          window(controlsOf(w)),
          portFields(controls, window),
          port(settings, serial, probe, portFields, context) {}

    void fields(const std::string& name, const std::string& speed, const std::string& parity) {
        controls.setText(window.name, name);
        controls.setText(window.speed, speed);
        controls.setText(window.parity, parity);
    }
    bool fieldsEnabled() const {
        return controls.enabled(window.name) && controls.enabled(window.speed) &&
               controls.enabled(window.parity);
    }
    bool fieldsDisabled() const {
        return !controls.enabled(window.name) && !controls.enabled(window.speed) &&
               !controls.enabled(window.parity);
    }
    std::string status() const { return controls.statusText(window.statusPanel); }

    const ComPortSettings& settings;
    const PortControls& window;
    FakeSerialPort serial;
    FakeDeviceProbe probe;
    MapControls controls;
    MemoryLog log;
    std::vector<std::string> errors;
    VirtualClock clock;
    ScriptedDialogs dialogs;
    BenchContext context{clock, log, dialogs,
                         [this](std::string_view e) { errors.emplace_back(e); },
                         RegionalFormat::system()};
    ControlsPortFields portFields;
    ComPort port;
};

// ---- opening ------------------------------------------------------------------------------

struct OpenCase {
    const char* name;
    Which port;
    std::string device, speed, parity;
    DeviceState state = DeviceState::Free;
    bool refuses = false;  // the device exists but the open fails
    // expected
    bool opens = true;
    int baud = 0;
    Parity parityOut = Parity::None;
    std::string statusText;
    std::vector<std::string> logLines;
};

std::vector<OpenCase> openCases() {
    using enum Which;
    using enum Parity;
    // One row per line reads as a table.
    // clang-format off
    return {
        {"MeterOpens", Meter, "COM1", "2400", "EVEN", {}, false, true, 2400, Even, "COM1 - 2400,8,EVEN", {}},
        {"MeterSpeed19200", Meter, "COM1", "19200", "EVEN", {}, false, true, 19200, Even, "COM1 - 19200,8,EVEN", {}},
        {"MeterSpeed300", Meter, "COM1", "300", "NONE", {}, false, true, 300, None, "COM1 - 300,8,NONE", {}},
        {"MeterSpeed115200", Meter, "COM3", "115200", "ODD", {}, false, true, 115200, Odd, "COM3 - 115200,8,ODD", {}},
        {"MeterSpeed1200Keeps2400", Meter, "COM1", "1200", "EVEN", {}, false, true, 2400, Even, "COM1 - 1200,8,EVEN", {}},
        {"MeterParityMark", Meter, "COM1", "2400", "MARK", {}, false, true, 2400, Mark, "COM1 - 2400,8,MARK", {}},
        {"MeterParitySpace", Meter, "COM1", "2400", "SPACE", {}, false, true, 2400, Space, "COM1 - 2400,8,SPACE", {}},
        // Parity texts are compared letter case included: "Even" keeps the even default.
        {"MeterParityMixedCaseKeepsEven", Meter, "COM1", "2400", "Even", {}, false, true, 2400, Even, "COM1 - 2400,8,Even", {}},
        {"MeterParityNoneLowerKeepsEven", Meter, "COM1", "2400", "none", {}, false, true, 2400, Even, "COM1 - 2400,8,none", {}},
        {"MeterDevicePath", Meter, "/dev/ttyUSB0", "2400", "EVEN", {}, false, true, 2400, Even, "/dev/ttyUSB0 - 2400,8,EVEN", {}},
        {"MeterAbsent", Meter, "COM12", "2400", "EVEN", DeviceState::Absent, false, false, 0, None, "COM12 is closed", {}},
        {"MeterBusy", Meter, "COM1", "2400", "EVEN", DeviceState::Busy, false, false, 0, None, "COM1 is closed", {}},
        {"MeterOpenRefusedLogsNothing", Meter, "COM1", "2400", "EVEN", {}, true, false, 0, None, "COM1 is closed", {}},
        {"GeneratorOpens", Generator, "COM2", "19200", "NONE", {}, false, true, 19200, None, "COM2 - 19200,8,NONE", {}},
        {"GeneratorSpeed2400", Generator, "COM2", "2400", "EVEN", {}, false, true, 2400, Even, "COM2 - 2400,8,EVEN", {}},
        {"GeneratorSpeed300Keeps19200", Generator, "COM2", "300", "ODD", {}, false, true, 19200, Odd, "COM2 - 300,8,ODD", {}},
        {"GeneratorMarkKeepsNone", Generator, "COM2", "9600", "MARK", {}, false, true, 9600, None, "COM2 - 9600,8,MARK", {}},
        {"GeneratorParityMixedCaseKeepsNone", Generator, "COM2", "9600", "Even", {}, false, true, 9600, None, "COM2 - 9600,8,Even", {}},
        {"GeneratorAbsentLogsNothing", Generator, "COM2", "19200", "NONE", DeviceState::Absent, false, false, 0, None, "COM2 is closed", {}},
        {"GeneratorBusyLogsNothing", Generator, "COM2", "19200", "NONE", DeviceState::Busy, false, false, 0, None, "COM2 is closed", {}},
        {"GeneratorOpenRefusedLogs", Generator, "COM2", "19200", "NONE", {}, true, false, 0, None, "COM2 is closed", {"COM2 is closed"}},
    };
    // clang-format on
}

class PortOpen : public testing::TestWithParam<OpenCase>, public PortFixture {
  protected:
    PortOpen() : PortFixture(GetParam().port) {}
};

TEST_P(PortOpen, SettingsStatusAndFields) {
    const OpenCase& c = GetParam();
    fields(c.device, c.speed, c.parity);
    probe.states = {{c.device, c.state}};
    serial.failOpen = c.refuses;

    EXPECT_EQ(port.open(), c.opens);
    EXPECT_EQ(port.connected(), c.opens);
    EXPECT_EQ(serial.isOpen(), c.opens);
    EXPECT_EQ(status(), c.statusText);
    EXPECT_EQ(log.lines(), c.logLines);
    EXPECT_EQ(probe.probes, 1);
    EXPECT_EQ(serial.deviceName(), c.device);  // the field's text as it stands
    // Only a free device is opened; an absent or busy one is told apart before.
    EXPECT_EQ(serial.opens, c.state == DeviceState::Free ? 1 : 0);
    if (c.opens) {
        EXPECT_EQ(serial.speed(), c.baud);
        EXPECT_EQ(serial.parity(), c.parityOut);
        EXPECT_EQ(serial.dataBits, 8);
        EXPECT_EQ(serial.stopBits, 1);
        EXPECT_EQ(serial.purges, 1);
        EXPECT_TRUE(fieldsDisabled());
    } else {
        EXPECT_EQ(serial.purges, 0);
        EXPECT_TRUE(fieldsEnabled());
    }
    EXPECT_TRUE(errors.empty());
}

INSTANTIATE_TEST_SUITE_P(Ports, PortOpen, testing::ValuesIn(openCases()),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(PortLineSettings, ParityCheckingOnlyOnTheMeterPort) {
    for (const Which w : {Which::Meter, Which::Generator}) {
        FakeSerialPort serial;
        FakeDeviceProbe probe;
        MapControls controls;
        MemoryLog log;
        VirtualClock clock;
        ScriptedDialogs dialogs;
        const BenchContext context{clock, log, dialogs, {}, RegionalFormat::system()};
        ControlsPortFields fields(controls, controlsOf(w));
        ComPort port(settingsOf(w), serial, probe, fields, context);
        EXPECT_EQ(serial.parityCheck, w == Which::Meter);
    }
}

class MeterPort : public testing::Test, public PortFixture {
  protected:
    MeterPort() : PortFixture(Which::Meter) { fields("COM1", "2400", "EVEN"); }
};

class GeneratorPort : public testing::Test, public PortFixture {
  protected:
    GeneratorPort() : PortFixture(Which::Generator) { fields("COM2", "19200", "NONE"); }
};

TEST_F(MeterPort, AlreadyOpenReturnsAtOnce) {
    ASSERT_TRUE(port.open());
    controls.setStatusText(0, "untouched");
    controls.setText(Control::Combo_speed1, "abc");  // would throw if it were read again
    EXPECT_TRUE(port.open());
    EXPECT_EQ(probe.probes, 1);
    EXPECT_EQ(serial.opens, 1);
    EXPECT_EQ(serial.purges, 1);
    EXPECT_EQ(status(), "untouched");
}

struct BadSpeedCase {
    const char* name;
    Which port;
    std::string speed;
    std::string error;
};

class PortBadSpeed : public testing::TestWithParam<BadSpeedCase>, public PortFixture {
  protected:
    PortBadSpeed() : PortFixture(GetParam().port) {}
};

TEST_P(PortBadSpeed, EndsTheCommandWithTheReadersText) {
    const BadSpeedCase& c = GetParam();
    fields("COM1", c.speed, "EVEN");
    controls.setStatusText(window.statusPanel, "before");
    EXPECT_EQ(test::errorText([&] { port.open(); }), c.error);
    EXPECT_FALSE(port.connected());
    EXPECT_EQ(serial.opens, 0);
    EXPECT_TRUE(fieldsEnabled());
    EXPECT_EQ(status(), "before");
    EXPECT_TRUE(log.lines().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Ports, PortBadSpeed,
    testing::Values(BadSpeedCase{"MeterLetters", Which::Meter, "abc",
                                 "'abc' is not a valid integer value"},
                    BadSpeedCase{"MeterEmpty", Which::Meter, "", "'' is not a valid integer value"},
                    BadSpeedCase{"MeterDecimal", Which::Meter, "2400.0",
                                 "'2400.0' is not a valid integer value"},
                    BadSpeedCase{"MeterBeyond32Bits", Which::Meter, "9600000000",
                                 "'9600000000' is not a valid integer value"},
                    BadSpeedCase{"GeneratorLetters", Which::Generator, "fast",
                                 "'fast' is not a valid integer value"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(MeterPort, SpeedIsReadOnlyForAFreeDevice) {
    controls.setText(Control::Combo_speed1, "abc");
    probe.states = {{"COM1", DeviceState::Absent}};
    EXPECT_FALSE(port.open());
    EXPECT_EQ(status(), "COM1 is closed");
}

// ---- closing ------------------------------------------------------------------------------

struct CloseCase {
    const char* name;
    Which port;
    bool openFirst;
    std::vector<std::string> logLines;
};

class PortClose : public testing::TestWithParam<CloseCase>, public PortFixture {
  protected:
    PortClose() : PortFixture(GetParam().port) {}
};

TEST_P(PortClose, StatusLogAndFields) {
    const CloseCase& c = GetParam();
    fields("COM7", "9600", "NONE");
    if (c.openFirst) {
        ASSERT_TRUE(port.open());
    }
    controls.setStatusText(window.statusPanel, "before");
    const int purgesBefore = serial.purges;

    port.close();
    EXPECT_EQ(status(), "COM7 is closed");
    EXPECT_EQ(log.lines(), c.logLines);
    EXPECT_FALSE(port.connected());
    EXPECT_FALSE(serial.isOpen());
    EXPECT_TRUE(fieldsEnabled());
    EXPECT_EQ(serial.purges - purgesBefore, c.openFirst ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Ports, PortClose,
    testing::Values(CloseCase{"MeterOpenLogs", Which::Meter, true, {"COM7 is closed"}},
                    CloseCase{"MeterClosedOnlyStatus", Which::Meter, false, {}},
                    CloseCase{"GeneratorOpenLogsNothing", Which::Generator, true, {}},
                    CloseCase{"GeneratorClosedOnlyStatus", Which::Generator, false, {}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(MeterPort, NewSettingsTakeEffectAtTheNextOpen) {
    ASSERT_TRUE(port.open());
    port.close();
    controls.setText(Control::Combo_speed1, "9600");
    controls.setText(Control::Combo_parity1, "ODD");
    ASSERT_TRUE(port.open());
    EXPECT_EQ(serial.speed(), 9600);
    EXPECT_EQ(serial.parity(), Parity::Odd);
    EXPECT_EQ(status(), "COM1 - 9600,8,ODD");
    EXPECT_EQ(serial.opens, 2);
}

TEST_F(GeneratorPort, ReopenStartsFromTheDefaults) {
    controls.setText(Control::Combo_parity2, "ODD");
    ASSERT_TRUE(port.open());
    port.close();
    controls.setText(Control::Combo_speed2, "1234");
    controls.setText(Control::Combo_parity2, "SPACE");
    ASSERT_TRUE(port.open());
    EXPECT_EQ(serial.speed(), 19200);
    EXPECT_EQ(serial.parity(), Parity::None);
}

// ---- writing and a lost device ------------------------------------------------------------

TEST_F(MeterPort, ClosedPortTakesNoWrite) {
    const std::array<std::uint8_t, 2> bytes{0x01, 0x02};
    EXPECT_FALSE(port.write(bytes));
    ASSERT_TRUE(port.open());
    EXPECT_TRUE(port.write(bytes));
    port.close();
    EXPECT_FALSE(port.write(bytes));
    ASSERT_EQ(serial.written.size(), 1u);
    EXPECT_EQ(serial.written[0], (std::vector<std::uint8_t>{0x01, 0x02}));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"COM1 is closed"}));  // only the close
}

TEST_F(MeterPort, DeviceLostCountsAsClosedAndTheNextOpenReopens) {
    ASSERT_TRUE(port.open());
    serial.loseDevice("No such device");
    EXPECT_FALSE(port.connected());
    EXPECT_EQ(status(), "COM1 is closed");
    EXPECT_TRUE(fieldsEnabled());
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"COM1 is closed: device lost (No such device)"}));
    EXPECT_TRUE(errors.empty());

    // Gone for now: the probe tells, the port stays closed.
    probe.states = {{"COM1", DeviceState::Absent}};
    EXPECT_FALSE(port.open());
    // Back again.
    probe.states.clear();
    EXPECT_TRUE(port.open());
    EXPECT_TRUE(serial.isOpen());
    EXPECT_EQ(serial.opens, 2);
    EXPECT_EQ(status(), "COM1 - 2400,8,EVEN");
}

TEST_F(GeneratorPort, DeviceLostIsLoggedToo) {
    ASSERT_TRUE(port.open());
    serial.loseDevice("");
    EXPECT_FALSE(port.connected());
    EXPECT_EQ(status(), "COM2 is closed");
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"COM2 is closed: device lost"}));
}

TEST_F(MeterPort, LossOfAClosedPortChangesNothing) {
    controls.setStatusText(0, "before");
    serial.loseDevice("late event");
    EXPECT_EQ(status(), "before");
    EXPECT_TRUE(log.lines().empty());
}

// A device that vanishes under a write: the write fails rather than the port telling first.
class FailingWritePort : public FakeSerialPort {
  public:
    void write(std::span<const std::uint8_t>) override {
        throw SerialError("write to /dev/ttyUSB0 failed: Input/output error");
    }
};

TEST(PortWriteFailure, ClosesThePortWithTheReason) {
    FailingWritePort serial;
    FakeDeviceProbe probe;
    MapControls controls;
    MemoryLog log;
    controls.setText(Control::Combo_com1, "/dev/ttyUSB0");
    controls.setText(Control::Combo_speed1, "2400");
    controls.setText(Control::Combo_parity1, "EVEN");
    VirtualClock clock;
    ScriptedDialogs dialogs;
    const BenchContext context{clock, log, dialogs, {}, RegionalFormat::system()};
    ControlsPortFields fields(controls, kMeterPortControls);
    ComPort port(kMeterPort, serial, probe, fields, context);
    ASSERT_TRUE(port.open());
    const std::array<std::uint8_t, 1> bytes{0x10};
    EXPECT_FALSE(port.write(bytes));
    EXPECT_FALSE(port.connected());
    EXPECT_FALSE(serial.isOpen());
    EXPECT_EQ(controls.statusText(0), "/dev/ttyUSB0 is closed");
    EXPECT_TRUE(controls.enabled(Control::Combo_com1));
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  "/dev/ttyUSB0 is closed: write to /dev/ttyUSB0 failed: Input/output error"}));
}

}  // namespace
}  // namespace heatbench
