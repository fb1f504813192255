#pragma once
// What the verification view says, worked out apart from its widgets: the test point, each
// meter's figures and verdict, where a run stands and how long it has left. No figure is
// shown that was not measured: where a number is missing, the text says why.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive_record_match.h"
#include "link/poll_record.h"
#include "metrology/interval.h"
#include "table/meter_table.h"
#include "verification/check_verdict.h"

namespace heatbench {

// "1:05", "12:00", "1:02:03"; whole seconds, rounded down.
std::string durationText(double seconds);

// "13.130 … 13.132 kWh (best 13.131)": as many decimals (from `fewest`) as it takes to tell
// the two bounds apart.
std::string boundsText(const metrology::Interval& interval, int fewest, const char* unit);

// "Check 2: θf 55.0 °C, θr 40.0 °C, Δθ 15.0 K, k 1.15168 kWh/(m³·K), limit ±0.70 %, rule
// bounds", with the temperatures' uncertainties where they are set, a Δθ outside its band, or
// the test point and why it allows no error.
std::string testPointText(const CheckVerdict& verdict);

enum class VerdictKind { Pass, Fail, Inconclusive, None };
VerdictKind verdictKind(const MeterVerdict& meter);
// "PASS", "FAIL", "INCONCLUSIVE", "NO VERDICT": the word beside the colour.
const char* verdictWord(VerdictKind kind);

// The figures of one meter, one line each: ΔE, ΔP, E, e with the limit, U(e) and the
// probability within the limit, and for an inconclusive verdict the pulses that would decide;
// without a number, the reason alone.
std::vector<std::string> meterFigureLines(const MeterVerdict& meter,
                                          std::optional<double> limitPercent);

// A row loaded from msrs.dat shows the verdict the archive holds of the run that made the
// record, and where it comes from; without one, "loaded from msrs.dat: no verdict". Never a
// figure of another meter or run.
inline constexpr const char* kLoadedWithoutVerdict = "loaded from msrs.dat: no verdict";
VerdictKind archivedVerdictKind(const std::optional<ArchivedVerdict>& archived);
std::vector<std::string> loadedRecordLines(const std::optional<ArchivedVerdict>& archived);

// Where a meter stands in a run.
struct MeterProgress {
    int row = 0;
    int readings = 0;                   // 0 to 3, from the table
    std::optional<double> grewAgoS;     // since its value last grew in this run
    std::optional<double> sinceSecond;  // pulses since reading 2 (read-out scale)
};

struct RunFigures {
    double elapsedS = 0;    // since START
    int plannedPulses = 0;  // N in use, 0 for none
    bool autoPlan = false;  // N is worked out as meters reach reading 2
    std::optional<double> frequencyHz;
    std::vector<MeterProgress> meters;  // the meter rows with a serial
    std::optional<double> sweepS;       // the time of one sweep, as measured
};

// The run's meters as the table and the poll record show them at `nowS` (since START);
// `readout`: the pulse read-out now.
RunFigures runFigures(const std::vector<PollRecord>& polls, const MeterTable& table, double nowS,
                      std::optional<std::int64_t> readout);

// "readings 2 · grew 3 s ago · 340 of 800 pulses"
std::string progressText(const MeterProgress& meter, const RunFigures& run);

struct TimeLeft {
    std::optional<double> seconds;
    std::string reason;  // why it is unknown
};
TimeLeft timeLeft(const RunFigures& run);

// "Running 0:42, about 1:10 left" or "Running 0:42, time left unknown: <why>".
std::string runText(const RunFigures& run);

}  // namespace heatbench
