// How the text of a port's name field names a device on Linux.

#include <gtest/gtest.h>

#include "case_names.h"

#include "platform/device_names.h"

namespace heatbench {
namespace {

using heatbench::PrintTo;  // rows print as their names

struct NameCase {
    const char* name;
    const char* field;
    const char* device;
};

const NameCase kNameCases[] = {
    {"DevicePath", "/dev/ttyUSB0", "/dev/ttyUSB0"},
    {"ByIdPath", "/dev/serial/by-id/usb-FTDI_FT232R_A1-if00-port0",
     "/dev/serial/by-id/usb-FTDI_FT232R_A1-if00-port0"},
    {"PseudoTerminalPath", "/dev/pts/7", "/dev/pts/7"},
    {"PathOutsideDev", "/tmp/bench/mbus", "/tmp/bench/mbus"},
    {"BareName", "ttyUSB0", "/dev/ttyUSB0"},
    {"BareNameWithFolder", "pts/3", "/dev/pts/3"},
    {"Com1IsFirstSerialPort", "COM1", "/dev/ttyS0"},
    {"Com12", "COM12", "/dev/ttyS11"},
    {"LowerCase", "com3", "/dev/ttyS2"},
    {"MixedCase", "Com2", "/dev/ttyS1"},
    {"WindowsPrefixDropped", R"(\\.\COM12)", "/dev/ttyS11"},
    {"WindowsPrefixBeforeBareName", R"(\\.\ttyUSB1)", "/dev/ttyUSB1"},
    {"Com0IsABareName", "COM0", "/dev/COM0"},
    {"LeadingZeroIsABareName", "COM01", "/dev/COM01"},
    {"ComWithoutNumber", "COM", "/dev/COM"},
    {"ComWithTrailingText", "COM1x", "/dev/COM1x"},
    {"ComWithSign", "COM+1", "/dev/COM+1"},
    {"ComNumberTooLarge", "COM99999999999999999999", "/dev/COM99999999999999999999"},
    {"Empty", "", ""},
    {"PrefixOnly", R"(\\.\)", ""},
};

class DeviceNames : public testing::TestWithParam<NameCase> {};

TEST_P(DeviceNames, Resolve) {
    EXPECT_EQ(resolveDeviceName(GetParam().field), GetParam().device);
}

INSTANTIATE_TEST_SUITE_P(Fields, DeviceNames, testing::ValuesIn(kNameCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(DeviceNames, ResolvingTwiceChangesNothing) {
    for (const auto& c : kNameCases) {
        const std::string once = resolveDeviceName(c.field);
        EXPECT_EQ(resolveDeviceName(once), once) << c.name;
    }
}

}  // namespace
}  // namespace heatbench
