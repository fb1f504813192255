#pragma once
// The run that made a record of msrs.dat, found in the archive, and the verdict it gave that
// meter: an old test loaded back into the table shows what was judged of those very readings,
// or nothing. A record holds texts only, its date and time cut to six characters, so a run is
// taken only when nothing else in the archive could have made the same record.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "metrology/interval.h"
#include "metrology/verdict.h"
#include "platform/sql_database.h"
#include "records/measures.h"
#include "table/meter_table.h"

namespace heatbench {

// A record as "Зареди стар тест" puts it into the table: the texts of columns 0 to 17.
struct LoadedRecord {
    std::array<std::string, Col::kStoredTime + 1> cells;

    static LoadedRecord of(const measures& record);
    static LoadedRecord ofRow(const MeterTable& table, int row);
};

// What the archive keeps of the verdict one run gave one meter.
struct ArchivedVerdict {
    std::string runId;
    std::string benchId, benchName;
    std::optional<std::string> started;        // UTC, "2026-12-21T10:15:00Z"
    std::optional<std::string> startedOffset;  // the bench's local offset then, "+02:00"
    std::optional<int> check;
    int row = 0;  // the meter's row in that run
    // "pass", "fail", "inconclusive"; none where the run could judge none, `reason` says why.
    std::optional<std::string> verdict;
    std::string reason;  // the verdict's reason code
    std::string text;    // what it means, for people
    std::optional<metrology::Interval> errorPercent;
    std::optional<double> limitPercent;
    std::optional<metrology::VerdictRule> rule;
    // The polls of that run that took readings 1 to 3 of the meter.
    std::array<std::optional<std::uint64_t>, 3> readingPolls;
    // Why the stored figures or test point cannot be read back (the fields they would give
    // stay empty); empty when they can.
    std::string unreadable;
};

// The verdict of the run that made `record`, or nothing. A run made it when
// - it is a test run (not an imported record, not a single read) whose final table has a row
//   of the record's serial whose texts, stored as a save stores them (code page, each cut to
//   its field), are the record's: serial, address, type, the three readings with their pulses
//   and delta Ts, the pulse difference, the third reading's date and time (six characters),
//   and columns 15 to 17, which hold either what the row held there or, in files saved before
//   those columns kept their own text, the full pulse difference, date and time;
// - its polls took the record's last reading at that row;
// - it has a save into a record file (one that found no file wrote nothing).
// When more than one run and row would do, or the record holds no reading, nothing: the one
// found must be the only one possible. A run found without a stored verdict for the meter
// gives nothing either. Throws SqlError when the archive cannot be read.
std::optional<ArchivedVerdict> findArchivedVerdict(SqlDatabase& db, const LoadedRecord& record);
// The same for each record, in one pass over the saves.
std::vector<std::optional<ArchivedVerdict>> findArchivedVerdicts(
    SqlDatabase& db, const std::vector<LoadedRecord>& records);

// The same with the archive at `target` opened to be read as
// openArchiveToRead does (a file and the files beside it, read-only, or the lab's server).
// BenchError (SqlError among them) when the archive cannot be read; `notes` as there.
std::vector<std::optional<ArchivedVerdict>> findArchivedVerdicts(
    const std::string& target, const std::vector<LoadedRecord>& records, const SqlOpener& open,
    std::vector<std::string>* notes = nullptr);

}  // namespace heatbench
