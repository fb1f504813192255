#pragma once
// The options of `heatbench-cli run`, checked before anything touches a port.

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "archive/bench_archive.h"
#include "platform/xlsx_files.h"
#include "report/report_settings.h"
#include "verification/verification_settings.h"

namespace heatbench {

struct RunOptions {
    std::string meterPort;
    std::string generatorPort;
    std::string meters;  // the meter list file
    // Texts as the window's fields would hold them; the bench applies its own fallbacks.
    // The numbers among them are whole numbers: anything else is refused when parsing.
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
    std::string pollsOut;  // JSON Lines, one per poll
    std::string excel;     // workbook to send the table to after the run
    std::string settings;  // settings file: the report's keys, [Verification]
    // Over [Verification]: s, %, ms.
    std::optional<double> meterDataAgeS;
    std::optional<double> frequencyTolerancePercent;
    std::optional<double> stampToleranceMs;
    // The test point over [Verification]; --tf and --tr for the check of --check.
    std::optional<double> flowC, returnC, litresPerPulse, deltaThetaMinK, pressureBar;
    std::optional<metrology::FlowSensorPipe> installation;
    std::optional<metrology::LimitScope> scope;
    std::optional<metrology::VerdictRule> rule;
    std::optional<std::optional<int>> plannedPulses;  // a number, or nothing for auto
    std::string verdictOut;
    int maxSeconds = 3600;
    std::string archive;                      // the archive file, or the server's URL
    std::optional<std::string> operatorName;  // over [Archive] Operator
};

// The run's time limit is a timer of milliseconds in an int: 24 days and a bit.
inline constexpr int kMostMaxSeconds = std::numeric_limits<int>::max() / 1000;

struct ParsedRunOptions {
    std::optional<RunOptions> options;
    std::string error;  // set when options is empty
};

// Paths come back absolute, resolved against the current folder at the call.
ParsedRunOptions parseRunOptions(const std::vector<std::string>& args);

// The outputs a run writes when it ends, looked at before START: a run whose results
// could not be kept must not send a single pulse.
struct CheckedOutputs {
    // With --excel: the report settings, read once, as the window reads them at start-up.
    std::optional<ReportSettingsForm> report;
    // [Verification] of --settings with the options over it; what of it was not taken.
    VerificationSettings verification;
    std::vector<std::string> settingsNotes;
    // [Archive] of --settings, --operator over it.
    std::string operatorName, benchName;
    // The lab's server: --archive URL, else [Archive] Url; empty for none.
    std::string serverUrl;
    std::string error;  // why an output could not be written; empty when all can
};
// --save-local: DIR/msrs.dat exists, is a regular file and may be written. --table-out:
// its folder may be written (the list goes to a new file there first) and it is no
// folder. --excel: the settings load, the workbook opens as the report opens it, has the
// settings' sheet, is neither read-only nor open in another program, and its folder takes
// the new file that replaces it. "May be written" asks the mode bits as well as access(),
// which passes anything for root.
CheckedOutputs checkRunOutputs(const RunOptions& options,
                               WorkbookFiles& files = SystemWorkbookFiles::instance());

// The settings file's section of the archive: Operator, BenchName.
inline constexpr const char* kArchiveSection = "Archive";
// Where the run is archived locally: --archive FILE, else archive.sqlite beside
// --save-local's msrs.dat, else nowhere (""), so that no run writes beside a built program
// unasked. A server (--archive URL) always has this local file first.
std::string archiveFileOf(const RunOptions& options);

extern const char* const kRunUsage;

}  // namespace heatbench
