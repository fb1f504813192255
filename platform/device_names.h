#pragma once
// How the text of a port's name field names a serial device on Linux.

#include <string>
#include <string_view>

namespace heatbench {

// The device path that a name field's text stands for:
//   a path ("/dev/ttyUSB0", "/dev/serial/by-id/...", "/dev/pts/3") is taken as it is;
//   "COMn" in any letter case, n from 1 without leading zeros, is the n-th serial port
//   /dev/ttyS(n-1) ("COM1" is /dev/ttyS0);
//   any other text is a name under /dev ("ttyUSB0" is /dev/ttyUSB0).
// A leading Windows device prefix "\\.\" is dropped first. Empty text gives "".
std::string resolveDeviceName(std::string_view field);

}  // namespace heatbench
