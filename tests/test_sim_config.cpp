// The simulator's config file and command line: defaults, every key, and a clear error
// naming the line for each kind of bad input.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "case_names.h"

#include "link/mbus_frames.h"
#include "sim/sim_config.h"
#include "sim/sim_options.h"
#include "tests/error_text.h"

namespace heatbench::sim {
namespace {

using heatbench::PrintTo;  // rows print as their names

TEST(SimConfig, DefaultMetersAreNumberedByTheirAddress) {
    const SimConfig c = defaultConfig(8);
    ASSERT_EQ(c.meters.size(), 8u);
    for (std::size_t i = 0; i < 8; ++i) {
        const MeterConfig& m = c.meters[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(m.serial, 12'345'601u + i);
        EXPECT_EQ(m.address, i + 1);
        EXPECT_EQ(m.version, 0x14);
        EXPECT_EQ(m.medium, 0x04);
        EXPECT_EQ(m.manufacturer, manufacturerCode("HBS"));
        EXPECT_EQ(m.startEnergyMicroWh, static_cast<std::int64_t>(i + 1) * 1'000'000'000'000);
        EXPECT_EQ(m.installation, Installation::Return);
        EXPECT_EQ(m.pressureBar, 16);
        EXPECT_EQ(m.errorPercent, 0);
        EXPECT_EQ(m.energyVif, kEnergyVifWh);
        EXPECT_FALSE(m.faults.silent);
    }
    EXPECT_EQ(c.line.baud, 2400);
    EXPECT_TRUE(c.line.paced);
    EXPECT_EQ(c.generator.startFrequencyHz, 50);
    EXPECT_TRUE(c.generator.lineEnd);
}

TEST(SimConfig, MeterCountOutsideOneToEightIsRefused) {
    EXPECT_THROW(defaultConfig(0), ConfigError);
    EXPECT_THROW(defaultConfig(9), ConfigError);
    EXPECT_EQ(defaultConfig(1).meters.size(), 1u);
}

TEST(SimConfig, EveryKeyIsTaken) {
    SimConfig c = defaultConfig(3);
    applyConfigText(c,
                    "# a bench with faults\r\n"
                    "mbus baud=9600 turnaround=12\n"
                    "\n"
                    "generator fault=no-line-end   # counts without LF CR\n"
                    "meter 3 serial=87654321 address=0x10 version=0x45 medium=12 manufacturer=ABC\n"
                    "meter\t3 litres-per-pulse=0.25 forward=65.5 return=40 energy=12.5 volume=3\n"
                    "meter 3 energy-unit=kwh fault=bad-checksum:3 fault=garbage fault=long\n"
                    "meter 2 fault=slow:900 fault=trickle-over fault=other-serial:11\n"
                    "meter 1 fault=silent fault=frozen-energy fault=trickle-under:15\n"
                    "meter 1 fault=other-serial\n"
                    "meter 2 installation=flow pressure=25 error=-1.25% step=0.01 energy=0.3",
                    "t.conf");
    EXPECT_EQ(c.line.baud, 9600);
    EXPECT_EQ(c.line.turnaroundMs, 12);
    EXPECT_FALSE(c.generator.lineEnd);

    const MeterConfig& m3 = c.meters[2];
    EXPECT_EQ(m3.serial, 87'654'321u);
    EXPECT_EQ(m3.address, 16);
    EXPECT_EQ(m3.version, 0x45);
    EXPECT_EQ(m3.medium, 12);
    EXPECT_EQ(m3.manufacturer, manufacturerCode("ABC"));
    EXPECT_DOUBLE_EQ(m3.litresPerPulse, 0.25);
    EXPECT_EQ(m3.forwardTenthsC, 655);
    EXPECT_EQ(m3.returnTenthsC, 400);
    EXPECT_EQ(m3.startEnergyMicroWh, 12'500'000'000);
    EXPECT_DOUBLE_EQ(m3.startVolumeLitres, 3'000);
    EXPECT_EQ(m3.energyVif, kEnergyVifKWh);
    EXPECT_EQ(m3.installation, Installation::Return);
    EXPECT_EQ(m3.pressureBar, 16);
    EXPECT_EQ(m3.faults.badChecksumEvery, 3u);
    EXPECT_EQ(m3.faults.garbageBytes, kDefaultGarbageBytes);
    EXPECT_TRUE(m3.faults.longAnswer);

    const MeterConfig& m2 = c.meters[1];
    EXPECT_EQ(m2.installation, Installation::Flow);
    EXPECT_EQ(m2.pressureBar, 25);
    EXPECT_DOUBLE_EQ(m2.errorPercent, -1.25);
    EXPECT_EQ(m2.energyVif, kEnergyVif10Wh);
    EXPECT_EQ(m2.startEnergyMicroWh, 300'000'000);

    const MeterFaults& f2 = c.meters[1].faults;
    EXPECT_EQ(f2.slowMs, 900u);
    EXPECT_EQ(f2.trickleGapMs, kDefaultTrickleOverMs);
    EXPECT_TRUE(f2.otherSerial);
    EXPECT_EQ(f2.otherSerialValue, 11u);

    const MeterFaults& f1 = c.meters[0].faults;
    EXPECT_TRUE(f1.silent);
    EXPECT_TRUE(f1.frozenEnergy);
    EXPECT_EQ(f1.trickleGapMs, 15u);
    EXPECT_TRUE(f1.otherSerial);
    EXPECT_FALSE(f1.otherSerialValue);  // the configured serial + 1
}

struct BadLine {
    const char* name;
    const char* text;
    const char* error;  // the whole message
};

std::vector<BadLine> badLines() {
    return {
        {"UnknownSetting", "frobnicate",
         "t.conf line 1: unknown setting 'frobnicate' (mbus, generator, meter)"},
        {"LineNumberCountsCommentsAndBlanks", "# one\n\n  \nmeter 1 colour=red",
         "t.conf line 4: unknown meter key 'colour' (serial, address, version, medium, "
         "manufacturer, litres-per-pulse, forward, return, installation, pressure, error, energy, "
         "volume, step, energy-unit, fault)"},
        {"MeterWithoutNumber", "meter", "t.conf line 1: meter needs its number, 1 to 2"},
        {"MeterBeyondCount", "meter 3 serial=1",
         "t.conf line 1: meter '3' is not a meter number from 1 to 2 (--meters sets how many there "
         "are)"},
        {"MeterZero", "meter 0",
         "t.conf line 1: meter '0' is not a meter number from 1 to 2 (--meters sets how many there "
         "are)"},
        {"NotKeyValue", "meter 1 serial", "t.conf line 1: 'serial' is not key=value"},
        {"SerialTooLong", "meter 1 serial=123456789",
         "t.conf line 1: serial '123456789' is not 1 to 8 decimal digits"},
        {"SerialNotDigits", "meter 1 serial=12AB",
         "t.conf line 1: serial '12AB' is not 1 to 8 decimal digits"},
        {"AddressBroadcast", "meter 1 address=255",
         "t.conf line 1: address 255 is reserved (251..255; 255 is the broadcast address)"},
        {"AddressNotNumber", "meter 1 address=x",
         "t.conf line 1: address 'x' is not a whole number from 0 to 250"},
        {"AddressNegative", "meter 1 address=-1",
         "t.conf line 1: address '-1' is not a whole number from 0 to 250"},
        {"VersionTooBig", "meter 1 version=0x100",
         "t.conf line 1: version '0x100' is not a whole number from 0 to 255"},
        {"ManufacturerLowerCase", "meter 1 manufacturer=abc",
         "t.conf line 1: manufacturer 'abc' is not three letters A to Z"},
        {"PulseVolumeZero", "meter 1 litres-per-pulse=0",
         "t.conf line 1: litres-per-pulse '0' is not a number from 0.001 to 1000"},
        {"TemperatureTooHigh", "meter 1 forward=250",
         "t.conf line 1: forward '250' is not a number from 0 to 200"},
        {"TemperatureWithComma", "meter 1 forward=70,5",
         "t.conf line 1: forward '70,5' is not a number from 0 to 200"},
        {"ForwardBelowReturn", "meter 1 forward=40 return=50",
         "t.conf line 1: forward temperature below return temperature"},
        {"EnergyUnit", "meter 1 energy-unit=mwh",
         "t.conf line 1: energy-unit 'mwh' is neither wh nor kwh"},
        {"StepNotAPowerOfTen", "meter 1 step=0.005",
         "t.conf line 1: step '0.005' is not 0.001, 0.01, 0.1 or 1 (kWh)"},
        {"StepFinerThanWh", "meter 1 step=0.0001",
         "t.conf line 1: step '0.0001' is not 0.001, 0.01, 0.1 or 1 (kWh)"},
        {"StepTenKWh", "meter 1 step=10",
         "t.conf line 1: step '10' is not 0.001, 0.01, 0.1 or 1 (kWh)"},
        {"StepNegative", "meter 1 step=-1",
         "t.conf line 1: step '-1' is not 0.001, 0.01, 0.1 or 1 (kWh)"},
        {"StepEmpty", "meter 1 step=", "t.conf line 1: step '' is not 0.001, 0.01, 0.1 or 1 (kWh)"},
        {"ErrorWithoutPercentSign", "meter 1 error=0.8",
         "t.conf line 1: error '0.8' is not a percentage from -50% to +50% (like +0.8%)"},
        {"ErrorTwoSigns", "meter 1 error=+-1%",
         "t.conf line 1: error '+-1%' is not a percentage from -50% to +50% (like +0.8%)"},
        {"ErrorSignOnly", "meter 1 error=-%",
         "t.conf line 1: error '-%' is not a percentage from -50% to +50% (like +0.8%)"},
        {"ErrorPercentOnly", "meter 1 error=%",
         "t.conf line 1: error '%' is not a percentage from -50% to +50% (like +0.8%)"},
        {"ErrorBeyondTheLimit", "meter 1 error=-50.1%",
         "t.conf line 1: error '-50.1%' is not a percentage from -50% to +50% (like +0.8%)"},
        {"ErrorInfinite", "meter 1 error=+inf%",
         "t.conf line 1: error '+inf%' is not a percentage from -50% to +50% (like +0.8%)"},
        {"ErrorWithComma", "meter 1 error=0,8%",
         "t.conf line 1: error '0,8%' is not a percentage from -50% to +50% (like +0.8%)"},
        {"PressureNotInTheTable", "meter 1 pressure=12",
         "t.conf line 1: pressure '12' is not one of the water table's: 6, 10, 16 or 25 (bar)"},
        {"PressureNotANumber", "meter 1 pressure=high",
         "t.conf line 1: pressure 'high' is not one of the water table's: 6, 10, 16 or 25 (bar)"},
        {"InstallationUnknown", "meter 1 installation=supply",
         "t.conf line 1: installation 'supply' is neither flow nor return"},
        {"EnergyTooManyDecimals", "meter 1 energy=1.0000000001",
         "t.conf line 1: energy '1.0000000001' is not a number from 0 to 999999 with at most 9 "
         "decimals"},
        {"EnergyTooBig", "meter 1 energy=1000000",
         "t.conf line 1: energy '1000000' is not a number from 0 to 999999 with at most 9 "
         "decimals"},
        {"EnergyWithExponent", "meter 1 energy=1e3",
         "t.conf line 1: energy '1e3' is not a number from 0 to 999999 with at most 9 decimals"},
        {"EnergyNegative", "meter 1 energy=-1",
         "t.conf line 1: energy '-1' is not a number from 0 to 999999 with at most 9 decimals"},
        {"EnergyTwoPoints", "meter 1 energy=1.2.3",
         "t.conf line 1: energy '1.2.3' is not a number from 0 to 999999 with at most 9 decimals"},
        {"EnergyPointOnly", "meter 1 energy=.",
         "t.conf line 1: energy '.' is not a number from 0 to 999999 with at most 9 decimals"},
        {"EnergyHugeNumber", "meter 1 energy=99999999999999999999999",
         "t.conf line 1: energy '99999999999999999999999' is not a number from 0 to 999999 with "
         "at most 9 decimals"},
        {"ForwardAboveBoiling", "meter 1 pressure=6 forward=158.1",
         "t.conf line 1: forward 158.1 °C is above 158 °C, the highest the water table holds at "
         "6 bar (water boils at 158.83 °C)"},
        {"PressureLoweredUnderAHotForward", "meter 1 forward=185\nmeter 1 pressure=10",
         "t.conf line 2: forward 185.0 °C is above 179 °C, the highest the water table holds at "
         "10 bar (water boils at 179.89 °C)"},
        {"UnknownFault", "meter 1 fault=sleepy",
         "t.conf line 1: unknown fault 'sleepy' (silent, bad-checksum, garbage, long, slow, "
         "trickle-under, trickle-over, other-serial, frozen-energy, collide)"},
        {"FaultTakesNoArgument", "meter 1 fault=silent:3",
         "t.conf line 1: fault silent takes no argument"},
        {"BadChecksumEveryZero", "meter 1 fault=bad-checksum:0",
         "t.conf line 1: bad-checksum '0' is not a whole number from 1 to 1000000"},
        {"TrickleUnderNotUnder", "meter 1 fault=trickle-under:20",
         "t.conf line 1: trickle-under '20' is not a whole number from 1 to 19"},
        {"TrickleOverNotOver", "meter 1 fault=trickle-over:20",
         "t.conf line 1: trickle-over '20' is not a whole number from 21 to 1000"},
        {"TwoTrickles", "meter 1 fault=trickle-under\nmeter 1 fault=trickle-over",
         "t.conf line 2: only one trickle fault per meter"},
        {"OtherSerialTooLong", "meter 1 fault=other-serial:123456789",
         "t.conf line 1: other-serial '123456789' is not a whole number from 0 to 99999999"},
        {"MbusBaudTooLow", "mbus baud=100",
         "t.conf line 1: baud '100' is not a whole number from 300 to 115200"},
        {"MbusUnknownKey", "mbus parity=even",
         "t.conf line 1: unknown mbus key 'parity' (baud, turnaround)"},
        {"GeneratorUnknownFault", "generator fault=loud",
         "t.conf line 1: unknown generator fault 'loud' (no-line-end, late)"},
        {"GeneratorUnknownKey", "generator freq=50",
         "t.conf line 1: unknown generator key 'freq' (fault)"},
        {"TwoMetersOneAddress", "meter 2 address=1", "t.conf: meters 1 and 2 both have address 1"},
        {"OneOfAPairWithoutCollide", "meter 1 fault=collide\nmeter 2 address=1",
         "t.conf: meters 1 and 2 both have address 1"},
        {"CollideTakesNoArgument", "meter 1 fault=collide:2",
         "t.conf line 1: fault collide takes no argument"},
    };
}

class ConfigErrors : public testing::TestWithParam<BadLine> {};

TEST_P(ConfigErrors, NameTheLineAndTheCause) {
    SimConfig c = defaultConfig(2);
    EXPECT_EQ(test::errorText<ConfigError>([&] { applyConfigText(c, GetParam().text, "t.conf"); }),
              GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(SimConfig, ConfigErrors, testing::ValuesIn(badLines()),
                         [](const auto& row) { return std::string(row.param.name); });

// The keys of the meter's physics, each value it takes.
struct GoodKeys {
    const char* name;
    const char* text;  // the keys of meter 1
    std::function<void(const MeterConfig&)> check;
};

std::vector<GoodKeys> goodKeys() {
    auto vif = [](std::uint8_t want) {
        return [want](const MeterConfig& m) { EXPECT_EQ(m.energyVif, want); };
    };
    auto error = [](double want) {
        return [want](const MeterConfig& m) { EXPECT_DOUBLE_EQ(m.errorPercent, want); };
    };
    auto pressure = [](double want) {
        return [want](const MeterConfig& m) { EXPECT_EQ(m.pressureBar, want); };
    };
    auto start = [](std::int64_t microWh) {
        return [microWh](const MeterConfig& m) { EXPECT_EQ(m.startEnergyMicroWh, microWh); };
    };
    return {
        {"StepOneWh", "step=0.001", vif(kEnergyVifWh)},
        {"StepTenWh", "step=0.01", vif(kEnergyVif10Wh)},
        {"StepHundredWh", "step=0.1", vif(kEnergyVif100Wh)},
        {"StepOneKWh", "step=1", vif(kEnergyVifKWh)},
        {"StepWithTrailingZeros", "step=1.000", vif(kEnergyVifKWh)},
        {"StepWithoutLeadingZero", "step=.01", vif(kEnergyVif10Wh)},
        {"EnergyUnitWhIsStepOneWh", "step=1 energy-unit=wh", vif(kEnergyVifWh)},
        {"EnergyUnitKWhIsStepOneKWh", "energy-unit=kwh", vif(kEnergyVifKWh)},
        {"LaterKeyWins", "energy-unit=kwh step=0.1", vif(kEnergyVif100Wh)},
        {"ErrorPlus", "error=+0.8%", error(0.8)},
        {"ErrorMinus", "error=-2%", error(-2)},
        {"ErrorWithoutSign", "error=0.5%", error(0.5)},
        {"ErrorAtTheLimit", "error=+50%", error(50)},
        {"ErrorZero", "error=0%", error(0)},
        {"Pressure6", "pressure=6", pressure(6)},
        {"Pressure10", "pressure=10", pressure(10)},
        {"Pressure16WithDecimals", "pressure=16.0", pressure(16)},
        {"Pressure25", "pressure=25", pressure(25)},
        {"InstallationFlow", "installation=flow",
         [](const MeterConfig& m) { EXPECT_EQ(m.installation, Installation::Flow); }},
        {"InstallationReturn", "installation=flow installation=return",
         [](const MeterConfig& m) { EXPECT_EQ(m.installation, Installation::Return); }},
        {"EnergyToTheMicroWattHour", "energy=0.000000001", start(1)},
        {"EnergyDecimalsExact", "energy=1234.567", start(1'234'567'000'000)},
        {"EnergyGreatest", "energy=999999", start(999'999'000'000'000)},
        {"EnergyZero", "energy=0", start(0)},
        {"ForwardAtTheTopOfTheTable", "pressure=6 forward=158 return=40",
         [](const MeterConfig& m) { EXPECT_EQ(m.forwardTenthsC, 1580); }},
        {"ForwardBeforeItsPressure", "forward=200 pressure=25",
         [](const MeterConfig& m) { EXPECT_EQ(m.forwardTenthsC, 2000); }},
    };
}

class MeterKeys : public testing::TestWithParam<GoodKeys> {};

TEST_P(MeterKeys, TakeTheirValues) {
    SimConfig c = defaultConfig(1);
    applyConfigText(c, std::string("meter 1 ") + GetParam().text, "t.conf");
    GetParam().check(c.meters[0]);
}

INSTANTIATE_TEST_SUITE_P(SimConfig, MeterKeys, testing::ValuesIn(goodKeys()),
                         [](const auto& row) { return std::string(row.param.name); });

// --- command line ---------------------------------------------------------------------

SimOptions parse(std::vector<std::string_view> args) {
    return parseSimOptions(args);
}

TEST(SimOptions, AllOptions) {
    const SimOptions o = parse({"--link-dir", "/tmp/x", "--meters", "3", "--config=a.conf",
                                "--seed", "4294967295", "--no-pacing", "--events", "ev.jsonl"});
    EXPECT_EQ(o.linkDir, "/tmp/x");
    EXPECT_EQ(o.eventsPath, "ev.jsonl");
    EXPECT_EQ(o.meters, 3);
    EXPECT_EQ(o.configPath, "a.conf");
    EXPECT_EQ(o.seed, 4'294'967'295u);
    EXPECT_FALSE(o.paced);
    EXPECT_FALSE(o.help);
}

TEST(SimOptions, Defaults) {
    const SimOptions o = parse({"--link-dir=d"});
    EXPECT_EQ(o.meters, 8);
    EXPECT_TRUE(o.configPath.empty());
    EXPECT_TRUE(o.eventsPath.empty());
    EXPECT_FALSE(o.seed);
    EXPECT_TRUE(o.paced);
    EXPECT_TRUE(parse({"--help"}).help);
}

struct BadArgs {
    const char* name;
    std::vector<std::string_view> args;
    const char* error;
};

std::vector<BadArgs> badArgs() {
    return {
        {"NoLinkDir", {"--meters", "2"}, "--link-dir DIR is required"},
        {"EmptyLinkDir", {"--link-dir="}, "--link-dir needs a directory"},
        {"ValueMissing", {"--link-dir", "d", "--config"}, "--config needs a value"},
        {"NineMeters", {"--link-dir", "d", "--meters", "9"}, "--meters 9 is not 1 to 8"},
        {"MetersNotNumber",
         {"--link-dir", "d", "--meters", "two"},
         "--meters 'two' is not a whole number from 0 to 1000"},
        {"SeedTooBig",
         {"--link-dir", "d", "--seed", "4294967296"},
         "--seed '4294967296' is not a whole number from 0 to 4294967295"},
        {"FlagWithValue", {"--link-dir", "d", "--no-pacing=1"}, "--no-pacing takes no value"},
        {"UnknownOption", {"--link-dir", "d", "--fast"}, "unknown option '--fast'"},
        {"EventsWithoutFile", {"--link-dir", "d", "--events"}, "--events needs a value"},
        {"EventsEmpty", {"--link-dir", "d", "--events="}, "--events needs a file"},
    };
}

class OptionErrors : public testing::TestWithParam<BadArgs> {};

TEST_P(OptionErrors, SayWhatIsWrong) {
    EXPECT_EQ(test::errorText<ConfigError>([&] { parse(GetParam().args); }), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(SimOptions, OptionErrors, testing::ValuesIn(badArgs()),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace heatbench::sim
