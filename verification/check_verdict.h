#pragma once
// The verdict of one check: per meter of the table, from the run's poll record, the energy it
// counted between readings 2 and 3, the pulses fed to it then, the reference energy, its
// error with bounds, the limit and pass, fail or inconclusive by the check's rule. Nothing is
// given as a figure that was not measured: where a number cannot be had, the meter has no
// verdict and a reason from a fixed list.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "link/poll_record.h"
#include "metrology/error_limits.h"
#include "metrology/reading_bounds.h"
#include "metrology/uncertainty.h"
#include "table/meter_table.h"
#include "verification/verification_settings.h"

namespace heatbench {

// Reasons a meter has no verdict, besides the gaps of metrology::BoundsGap.
inline constexpr const char* kVerdictTestPointRefused =
    "test-point";  // the settings allow no error
// The row no longer shows what the run took there: the operator edited its serial or a
// reading, or rows moved.
inline constexpr const char* kVerdictTableChanged = "table-changed";
inline constexpr const char* kVerdictTableChangedText =
    "the table no longer holds the run's readings";

// One reading of a meter, as the poll record had it.
struct ReadingFigures {
    int reading = 0;              // 1, 2, 3
    std::uint64_t poll = 0;       // the poll's number
    double value = 0;             // decoded, kWh
    std::optional<double> step;   // the register's step, kWh
    std::optional<double> count;  // the count at the request: centre
    std::optional<double> countMin, countMax;
    // Readings 2 and 3: the whole pulse at which the register reached the value.
    std::optional<double> wholePulseMin, wholePulseMax;
    // The count's low side at the previous decoded poll, which bounds wholePulseMin.
    std::optional<double> previousCountMin;
};

struct MeterVerdict {
    int row = 0;
    std::string serial;
    std::vector<ReadingFigures> readings;
    std::optional<metrology::ReadingBounds> bounds;     // with figures only
    std::optional<std::string> verdict;                 // "pass", "fail", "inconclusive"
    std::string reason;                                 // a code from the fixed list
    std::string text;                                   // what it means, for people
    std::optional<int> pulsesToDecide;                  // for "inconclusive": pulses that would do
    std::optional<metrology::Uncertainty> uncertainty;  // the budget, u(e), U(e): with figures
    std::optional<double> probabilityWithinLimit;       // 0 to 1, a normal e from e and u(e)
};

struct CheckVerdict {
    int runId = 0;  // the run the polls are of, as the bench numbers its STARTs; 0: none
    int check = 1;
    VerificationSettings settings;
    TestTemperatures point{};
    double deltaThetaK = 0;
    std::optional<double> heatCoefficient;  // k, kWh/(m³·K)
    std::optional<double> limitPercent;
    std::string pointRefused;  // why the test point allows no error; empty when it does
    std::optional<int> plannedPulses;
    std::vector<MeterVerdict> meters;
    // EN 1434-5's band for this check's Δθ, and whether Δθ lies in it; none until judged. A
    // point outside is judged all the same, and said.
    std::optional<metrology::DifferenceBand> band;
    bool insideBand = true;
};

// `polls`: the run's poll record; the table's meter rows are the meters. `planned`: the N
// the run used (0 for none). The rows of `notHeld` no longer show the run's readings: they
// have no verdict of it (kVerdictTableChanged).
CheckVerdict judgeCheck(const std::vector<PollRecord>& polls, const MeterTable& table,
                        const VerificationSettings& settings, int check, std::optional<int> planned,
                        const std::set<int>& notHeld = {});

// The test point of a check as metrology takes it.
metrology::MeterTest testPointOf(const VerificationSettings& settings, int check);

}  // namespace heatbench
