#pragma once
// The options of `heatbench-cli run`, checked before anything touches a port.

#include <optional>
#include <string>
#include <vector>

namespace heatbench {

struct RunOptions {
    std::string meterPort;
    std::string generatorPort;
    std::string meters;  // the meter list file
    // Texts as the window's fields would hold them; the bench applies its own fallbacks.
    std::string meterSpeed = "2400";
    std::string meterParity = "Even";
    std::string generatorSpeed = "19200";
    std::string generatorParity = "None";
    std::string timeout = "650";
    std::string frequency = "50";
    bool autoSet = false;
    bool multical66 = false;
    bool clearValues = false;
    bool clearPulses = false;
    int check = 1;
    std::string saveLocal;  // folder holding msrs.dat
    std::string tableOut;
    std::string excel;     // workbook to send the table to after the run
    std::string settings;  // settings file holding the report's keys
    int maxSeconds = 3600;
};

struct ParsedRunOptions {
    std::optional<RunOptions> options;
    std::string error;  // set when options is empty
};

// Paths come back absolute, resolved against the current folder at the call.
ParsedRunOptions parseRunOptions(const std::vector<std::string>& args);

extern const char* const kRunUsage;

}  // namespace heatbench
