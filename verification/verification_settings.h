#pragma once
// The settings file's section [Verification]: how the bench judges its own counts, and the
// test point its meters are judged at.
//
//   MeterDataAge        s    how old a meter's M-Bus data may be when it is asked (0)
//   FrequencyTolerance  %    how far the generator's rate may stray from the set one (0.1)
//   StampTolerance      ms   how far a request's stamp may be from its true instant (2)
//   Tf1 Tr1 UTf1 UTr1   °C, °C, K, K: check 1's flow and return temperature and their
//                        expanded uncertainties at k = 2 (43.5, 40, 0, 0); Tf2 ... for check 2
//                        (55, 40, 0, 0), Tf3 ... for check 3 (137.5, 40, 0, 0)
//   RTfTr1 UDt1         -, K: the correlation of check 1's two temperature errors, 0 to 1 (0),
//                        and U(Δθ) at k = 2, which above 0 stands for Δθ in place of UTf1 and
//                        RTfTr1 (0); RTfTr2 ... for check 2 and 3
//   UFrequency          %    U of the generator's rate, k = 2 (0)
//   LitresPerPulse      l    volume of one pulse (1)
//   ULitresPerPulse     %    U of the volume of one pulse, k = 2 (0)
//   DtMin DtMax         K    the meters' Δθmin (3) and Δθmax (100)
//   DtBand1Factor       -    check 1's Δθ from Δθmin to this times Δθmin (1.2)
//   DtBand2Low High     K    check 2's Δθ from ... to ... (10, 20)
//   DtBand3Width        K    check 3's Δθ from Δθmax less this to Δθmax (5)
//   Installation             where the flow sensor sits: flow or return (return)
//   PressureBar         bar  the water's pressure (16)
//   Scope                    what the limit covers: calculator or with-sensors (calculator)
//   Rule                     the decision rule: bounds, guarded or simple; best is read as
//                            simple (bounds)
//   PlannedPulses            pulses between readings 2 and 3: a whole number, 0 for none
//                            (the cycle as it always was), or auto (0)
//
// Numbers are written with "." whatever the regional format. A missing key takes its
// default; a value that is no such number, or out of its range, takes the default too and
// is reported.

#include <algorithm>
#include <string>
#include <vector>

#include <array>
#include <optional>

#include "generator/pulse_timeline.h"
#include "metrology/error_limits.h"
#include "metrology/heat_coefficient.h"
#include "metrology/verdict.h"
#include "platform/ini_file.h"

namespace heatbench {

inline constexpr const char* kVerificationSection = "Verification";

// The temperatures the lab's simulators or baths give the meters for one check, with the
// uncertainties their calibration states (k = 2).
struct TestTemperatures {
    double flowC;
    double returnC;
    double flowUncertaintyK = 0;
    double returnUncertaintyK = 0;
    double correlation = 0;             // r of the two temperatures' errors, 0 to 1
    double differenceUncertaintyK = 0;  // U(Δθ); above 0 it stands for Δθ
};

struct VerificationSettings {
    PulseTimelineSettings timing;
    // Checks 1, 2 and 3: inside EN 1434-5's three heating ranges for Δθmin 3 K, Δθmax 100 K.
    std::array<TestTemperatures, 3> checks{{{43.5, 40}, {55, 40}, {137.5, 40}}};
    double litresPerPulse = 1;
    double deltaThetaMinK = 3;
    double deltaThetaMaxK = 100;
    double frequencyUncertaintyPercent = 0;       // U, k = 2
    double litresPerPulseUncertaintyPercent = 0;  // U, k = 2
    // The bands EN 1434-5 (2015, the calculator's test) sets the three checks' Δθ in: from
    // Δθmin to 1.2 Δθmin, from 10 to 20 K, from Δθmax − 5 K to Δθmax.
    double band1Factor = 1.2;
    double band2LowK = 10, band2HighK = 20;
    double band3WidthK = 5;
    metrology::FlowSensorPipe installation = metrology::FlowSensorPipe::Return;
    double pressureBar = metrology::kDefaultPressureBar;
    metrology::LimitScope scope = metrology::LimitScope::Calculator;
    metrology::VerdictRule rule = metrology::VerdictRule::Bounds;
    // Pulses between readings 2 and 3; nothing: as the plan says ("auto").
    std::optional<int> plannedPulses = 0;

    const TestTemperatures& check(int k) const {
        return checks[static_cast<std::size_t>(std::clamp(k, 1, 3) - 1)];
    }
    // The band check k's Δθ belongs in.
    metrology::DifferenceBand band(int k) const;
};

std::string_view installationName(metrology::FlowSensorPipe pipe);  // "flow", "return"

// `problems` gets one line for each value that was not taken.
VerificationSettings LoadVerificationSettings(const IniFile& ini,
                                              std::vector<std::string>& problems);

// The generator counts five digits: no plan may take more pulses than that.
inline constexpr int kMostPlannedPulses = 99'999;
// A whole number of pulses from 0 to kMostPlannedPulses; nothing for anything else.
std::optional<int> readPlannedPulses(std::string_view text);

// A number as the section keeps it: "." as the decimal separator, the shortest text that
// reads back to the same value. Nothing when the text is no number.
std::optional<double> readSettingNumber(std::string_view text);
std::string settingNumberText(double v);

}  // namespace heatbench
