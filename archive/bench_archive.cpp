#include "archive/bench_archive.h"

#include <array>
#include <charconv>
#include <fstream>

#include "archive/archive_json.h"
#include "archive/archive_schema.h"
#include "archive/history_source.h"
#include "metrology/error_limits.h"
#include "metrology/uncertainty.h"
#include "metrology/verdict.h"
#include "platform/server_url.h"
#include "records/measures.h"

#ifndef HEATBENCH_VERSION
#define HEATBENCH_VERSION "unknown"
#endif

namespace heatbench {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kImportBatch = 1000;
constexpr int kMostFilesBeside = 100;

SqlValue text(const std::string& s) {
    return s;
}
SqlValue textOrNull(const std::string& s) {
    return s.empty() ? sqlNull() : SqlValue(s);
}
SqlValue integer(std::int64_t v) {
    return v;
}
template <typename N>
SqlValue optionalNumber(const std::optional<N>& v) {
    if (!v) return sqlNull();
    if constexpr (std::is_floating_point_v<N>)
        return static_cast<double>(*v);
    else
        return static_cast<std::int64_t>(*v);
}

// "68 2D 2D 68 ..." back to its bytes; the record only ever holds hex pairs and blanks.
SqlBlob answerBytes(const std::string& hex) {
    SqlBlob bytes;
    bytes.reserve(hex.size() / 3 + 1);
    std::size_t i = 0;
    while (i < hex.size()) {
        if (hex[i] == ' ') {
            ++i;
            continue;
        }
        unsigned v = 0;
        const auto r =
            std::from_chars(hex.data() + i, hex.data() + std::min(i + 2, hex.size()), v, 16);
        if (r.ec != std::errc() || r.ptr == hex.data() + i) break;
        bytes.push_back(static_cast<std::uint8_t>(v));
        i = static_cast<std::size_t>(r.ptr - hex.data());
    }
    return bytes;
}

std::string member(const char* key, const std::string& json) {
    return std::string("\"") + key + "\":" + json;
}

std::string testPointJson(const VerificationSettings& s, int check) {
    const TestTemperatures& p = s.check(check);
    std::string out = "{";
    out += member("tf", jsonNumber(p.flowC)) + ',';
    out += member("tr", jsonNumber(p.returnC)) + ',';
    out += member("uTf", jsonNumber(p.flowUncertaintyK)) + ',';
    out += member("uTr", jsonNumber(p.returnUncertaintyK)) + ',';
    out += member("litresPerPulse", jsonNumber(s.litresPerPulse)) + ',';
    out += member("dtMin", jsonNumber(s.deltaThetaMinK)) + ',';
    out += member("installation", jsonString(installationName(s.installation))) + ',';
    out += member("pressureBar", jsonNumber(s.pressureBar)) + ',';
    out += member("scope", jsonString(metrology::limitScopeName(s.scope))) + ',';
    out += member("rule", jsonString(metrology::verdictRuleName(s.rule))) + ',';
    out += member("plannedPulses",
                  s.plannedPulses ? std::to_string(*s.plannedPulses) : std::string("\"auto\"")) +
           ',';
    out += member("meterDataAgeS", jsonNumber(s.timing.meterDataAgeS)) + ',';
    out += member("frequencyTolerance", jsonNumber(s.timing.frequencyTolerance)) + ',';
    out += member("stampToleranceS", jsonNumber(s.timing.stampToleranceS)) + ',';
    out += member("rTfTr", jsonNumber(p.correlation)) + ',';
    out += member("uDt", jsonNumber(p.differenceUncertaintyK)) + ',';
    out += member("uFrequencyPercent", jsonNumber(s.frequencyUncertaintyPercent)) + ',';
    out += member("uLitresPerPulsePercent", jsonNumber(s.litresPerPulseUncertaintyPercent)) + ',';
    out += member("dtMax", jsonNumber(s.deltaThetaMaxK)) + ',';
    out += member("dtBand1Factor", jsonNumber(s.band1Factor)) + ',';
    out += member("dtBand2Low", jsonNumber(s.band2LowK)) + ',';
    out += member("dtBand2High", jsonNumber(s.band2HighK)) + ',';
    out += member("dtBand3Width", jsonNumber(s.band3WidthK));
    return out + "}";
}

// The test point as the verdict worked it out: with k and the limit.
std::string judgedPointJson(const CheckVerdict& v) {
    std::string out = testPointJson(v.settings, v.check);
    out.pop_back();
    out += ',' + member("dt", jsonNumber(v.deltaThetaK));
    out += ',' + member("k", jsonNumber(v.heatCoefficient));
    out += ',' + member("limitPercent", jsonNumber(v.limitPercent));
    out += ',' +
           member("plannedPulsesUsed", v.plannedPulses ? std::to_string(*v.plannedPulses) : "null");
    out += ',' + member("refused", v.pointRefused.empty() ? "null" : jsonString(v.pointRefused));
    if (v.band)
        out += ',' + member("band", "{" + member("low", jsonNumber(v.band->lowK)) + "," +
                                        member("high", jsonNumber(v.band->highK)) + "," +
                                        member("inside", v.insideBand ? "true" : "false") + "}");
    return out + "}";
}

std::string uncertaintyJson(const metrology::Uncertainty& u) {
    std::string budget = "[";
    for (std::size_t i = 0; i < u.budget.size(); ++i) {
        const metrology::BudgetLine& l = u.budget[i];
        if (i > 0) budget += ',';
        budget += "{" + member("source", jsonString(l.source)) + "," +
                  member("distribution", jsonString(metrology::distributionName(l.distribution))) +
                  "," + member("standard", jsonNumber(l.standard)) + "," +
                  member("unit", jsonString(l.unit)) + "," +
                  member("sensitivity", jsonNumber(l.sensitivity)) + "}";
    }
    return "{" + member("standard", jsonNumber(u.standardPercent)) + "," +
           member("expanded", jsonNumber(u.expandedPercent)) + "," +
           member("coverage", jsonNumber(u.coverage)) + "," + member("budget", budget + "]") + "}";
}

std::string intervalJson(const metrology::Interval& i) {
    return "{" + member("min", jsonNumber(i.min)) + "," + member("best", jsonNumber(i.best)) + "," +
           member("max", jsonNumber(i.max)) + "}";
}

// Enough to recompute every figure of the verdict.
std::string figuresJson(const MeterVerdict& m) {
    std::string out = "{\"readings\":[";
    for (std::size_t i = 0; i < m.readings.size(); ++i) {
        const ReadingFigures& r = m.readings[i];
        if (i > 0) out += ',';
        out += "{" + member("reading", std::to_string(r.reading)) + "," +
               member("poll", std::to_string(r.poll)) + "," + member("value", jsonNumber(r.value)) +
               "," + member("step", jsonNumber(r.step)) + "," +
               member("count", jsonNumber(r.count)) + "," + member("qMin", jsonNumber(r.countMin)) +
               "," + member("qMax", jsonNumber(r.countMax)) + "," +
               member("wholePulseMin", jsonNumber(r.wholePulseMin)) + "," +
               member("wholePulseMax", jsonNumber(r.wholePulseMax)) + "," +
               member("previousCountMin", jsonNumber(r.previousCountMin)) + "}";
    }
    out += "]";
    if (m.bounds) {
        const metrology::ReadingBounds& b = *m.bounds;
        out += "," + member("energyDifference", jsonNumber(b.energyKWh.best));
        out += "," + member("energy", intervalJson(b.energyKWh));
        out += "," + member("pulses", intervalJson(b.pulses));
        out += "," + member("referenceEnergy", intervalJson(b.error.referenceEnergyKWh));
        out += "," + member("errorPercent", intervalJson(b.error.errorPercent));
        out += "," + member("limitPercent", jsonNumber(b.error.limitPercent));
    }
    out += "," + member("text", m.text.empty() ? "null" : jsonString(m.text));
    out += "," + member("pulsesToDecide",
                        m.pulsesToDecide ? std::to_string(*m.pulsesToDecide) : std::string("null"));
    if (m.uncertainty) out += "," + member("uncertainty", uncertaintyJson(*m.uncertainty));
    if (m.probabilityWithinLimit)
        out += "," + member("probabilityWithinLimit", jsonNumber(*m.probabilityWithinLimit));
    return out + "}";
}

std::vector<std::string> rowCells(const MeterTable& table, int row) {
    std::vector<std::string> cells;
    const int columns = std::max(table.colCount(), Col::kStoredTime + 1);
    for (int c = 0; c < columns; ++c)
        cells.push_back(table.text(c, row));
    while (cells.size() > static_cast<std::size_t>(table.colCount()) && cells.back().empty())
        cells.pop_back();
    return cells;
}

// archive.sqlite, archive-2.sqlite, archive-3.sqlite, ...
fs::path besideFile(const fs::path& file, int n) {
    return file.parent_path() /
           (file.stem().string() + "-" + std::to_string(n) + file.extension().string());
}

// A path given as "mysql://user:secret@host/db" is a file name to the bench: shown without
// the secret all the same.
// The file and its two companions, and which of them were there before an attempt to open.
struct FilesOfArchive {
    explicit FilesOfArchive(const fs::path& file)
        : paths{file, fs::path(file.string() + "-wal"), fs::path(file.string() + "-shm")} {
        for (std::size_t i = 0; i < paths.size(); ++i) {
            std::error_code ec;
            existed[i] = fs::exists(fs::symlink_status(paths[i], ec));
        }
    }
    // An attempt that failed leaves nothing it made: a first open on a full disk would
    // otherwise leave a file of 0 bytes, or one with a page and no schema.
    void removeMadeNow() const {
        if (existed[0]) return;
        for (std::size_t i = 0; i < paths.size(); ++i) {
            std::error_code ec;
            if (!existed[i]) fs::remove(paths[i], ec);
        }
    }
    std::array<fs::path, 3> paths;
    std::array<bool, 3> existed{};
};

std::string quoted(const fs::path& p) {
    return "\"" + shownTarget(p.string()) + "\"";
}

std::string fullDiskFault(const fs::path& file, const std::string& why) {
    return "The archive " + quoted(file) + " cannot be written (the disk is full: " + why +
           "): what it could not take waits in memory and goes with the next commit; the bench "
           "goes on measuring";
}

}  // namespace

const char* archiveProgramVersion() {
    return HEATBENCH_VERSION;
}

BenchArchive::BenchArchive(fs::path file, SqlOpener opener, ArchiveClock clock,
                           std::function<void(const std::string&)> tell)
    : wanted_(std::move(file)),
      file_(wanted_),
      opener_(std::move(opener)),
      clock_(std::move(clock)),
      tell_(std::move(tell)) {
    if (!clock_.wall) clock_.wall = systemWallTime;
}

BenchArchive::~BenchArchive() {
    if (queue_.empty()) return;
    try {
        // Another program may hold the file for a moment: each try waits its busy timeout,
        // so this gives it about two seconds before what waits is given up.
        bool written = flush();
        for (int i = 0; !written && lastFlushBusy_ && i < 40; ++i)
            written = flush();
        if (!written)
            fault("the archive " + quoted(file_) + " could not take " +
                  std::to_string(queue_.size()) + " writes before the program ended");
    } catch (...) {
        // nothing may leave a destructor
    }
}

void BenchArchive::fault(const std::string& text) {
    if (problem_ == text) return;  // once per fault, not once per poll
    problem_ = text;
    if (tell_) tell_(text);
}

bool BenchArchive::open() {
    if (db_) return true;
    if (disabled_ || !opener_) return false;
    std::string inheritedId;
    for (int n = 1; n <= kMostFilesBeside; ++n) {
        const fs::path candidate = n == 1 ? wanted_ : besideFile(wanted_, n);
        const FilesOfArchive before(candidate);
        try {
            SqlOpenOptions options;
            options.busyTimeoutMs = 50;
            std::unique_ptr<SqlDatabase> db = opener_(candidate.string(), options);
            const int version = archiveSchemaVersion(*db);
            if (version > kArchiveSchemaVersion) {
                // Left as it is; its bench id is this bench's still.
                try {
                    const auto rows =
                        db->execute("SELECT value FROM meta WHERE key = ?", {text("bench_id")});
                    if (inheritedId.empty() && !rows.empty() && !rows[0].empty())
                        if (const auto* s = std::get_if<std::string>(&rows[0][0])) inheritedId = *s;
                } catch (const SqlError&) {
                }
                const fs::path next = besideFile(wanted_, n + 1);
                if (tell_)
                    tell_("The archive " + quoted(candidate) +
                          " was written by a newer version of the program (" +
                          NewerArchiveSchema(version).what() + "): it is left alone, and " +
                          "this bench archives into " + quoted(next) + " beside it");
                continue;
            }
            if (db->dialect() == SqlDialect::SQLite) {
                db->execute("PRAGMA journal_mode=WAL");
                db->execute("PRAGMA synchronous=NORMAL");
            }
            benchId_ = prepareArchiveSchema(*db, inheritedId);
            db_ = std::move(db);
            file_ = candidate;
            return true;
        } catch (const SqlError& e) {
            if (e.kind() == SqlErrorKind::Busy) {
                fault("The archive " + quoted(candidate) +
                      " is busy (another program holds it): what is to be archived waits in "
                      "memory for the next commit");
                return false;
            }
            // No room is a matter of time, as for a write: the next commit tries again.
            if (e.kind() == SqlErrorKind::Full) {
                before.removeMadeNow();
                fault(fullDiskFault(candidate, e.what()));
                return false;
            }
            disabled_ = true;
            fault("The archive " + quoted(candidate) + " cannot be used (" + e.what() +
                  "): the bench goes on measuring without it");
            return false;
        } catch (const std::exception& e) {
            disabled_ = true;
            fault("The archive " + quoted(candidate) + " cannot be used (" + e.what() +
                  "): the bench goes on measuring without it");
            return false;
        }
    }
    disabled_ = true;
    fault("No archive file beside " + quoted(wanted_) + " can be used");
    return false;
}

bool BenchArchive::flush() {
    lastFlushBusy_ = false;
    if (queue_.empty()) return true;
    if (!open()) return false;
    try {
        db_->begin();
        for (const Write& w : queue_)
            for (const Statement& s : w)
                db_->execute(s.sql, s.params);
        db_->commit();
        queue_.clear();
        if (!problem_.empty()) {
            problem_.clear();
            if (tell_) tell_("The archive " + quoted(file_) + " is written again");
        }
        return true;
    } catch (const std::exception& e) {
        try {
            db_->rollback();
        } catch (const std::exception&) {
        }
        const auto* sql = dynamic_cast<const SqlError*>(&e);
        // A busy file is a matter of a moment: the next commit takes what waits, quietly.
        if (sql && sql->kind() == SqlErrorKind::Busy) {
            lastFlushBusy_ = true;
            return false;
        }
        if (sql && sql->kind() == SqlErrorKind::Full)
            fault(fullDiskFault(file_, e.what()));
        else
            fault("The archive " + quoted(file_) + " cannot be written (" + e.what() +
                  "): what it could not take waits in memory and goes with the next commit; "
                  "the bench goes on measuring");
        return false;
    }
}

void BenchArchive::queue(Write write) {
    queue_.push_back(std::move(write));
    flush();
}

BenchArchive::Statement BenchArchive::runRow(const std::string& id, const char* kind,
                                             const WallTime& at,
                                             const std::optional<ArchiveRunStart>& start) const {
    Statement s;
    s.sql =
        "INSERT INTO runs (id, bench_id, bench_name, kind, operator, started_utc, started_offset, "
        "started_zone, check_no, test_point, timeout_ms, meter_line, generator_line, "
        "program_version, planned_pulses) VALUES (?, (SELECT value FROM meta WHERE key = "
        "'bench_id'), ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
    // The bench id is the file's: a run that waited in memory before the file was open
    // takes it when it is written.
    s.params = {text(id),
                textOrNull(benchName_),
                text(kind),
                textOrNull(operator_),
                text(utcText(at.utcUs)),
                text(offsetText(at.offsetMinutes)),
                textOrNull(at.zone),
                start ? integer(start->check) : sqlNull(),
                start ? text(testPointJson(start->verification, start->check)) : sqlNull(),
                start ? optionalNumber(start->timeoutMs) : sqlNull(),
                start ? textOrNull(start->meterLine) : sqlNull(),
                start ? textOrNull(start->generatorLine) : sqlNull(),
                text(archiveProgramVersion()),
                start ? optionalNumber(start->verification.plannedPulses) : sqlNull()};
    return s;
}

BenchArchive::Statement BenchArchive::pollRow(const std::string& runId, const PollRecord& r) const {
    const WallTime now = clock_.wall();
    const std::int64_t age = clock_.monotonicUs ? clock_.monotonicUs() - r.requestedUs : 0;
    Statement s;
    s.sql =
        "INSERT INTO polls (run_id, n, t, requested_utc, row_no, address, serial, matched_rows, "
        "readings_taken, pulses, pulses_uncertainty, pulses_reason, segment, outcome, reason, "
        "answer, value, unit, step, cell_pulses, cell_pulses_age) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
    s.params = {text(runId),
                integer(static_cast<std::int64_t>(r.number)),
                optionalNumber(r.t),
                text(utcText(now.utcUs - std::max<std::int64_t>(age, 0), true)),
                integer(r.row),
                integer(r.address),
                r.serial ? text(*r.serial) : sqlNull(),
                text(jsonInts(r.matchedRows)),
                text(jsonInts(r.readingsTaken)),
                optionalNumber(r.count.pulses),
                r.count.pulses ? SqlValue(r.count.uncertainty) : sqlNull(),
                textOrNull(r.count.reason),
                integer(r.count.segment),
                text(r.outcome),
                textOrNull(r.reason),
                SqlValue(answerBytes(r.answer)),
                optionalNumber(r.value),
                optionalNumber(r.unit),
                optionalNumber(r.step),
                optionalNumber(r.cellPulses),
                optionalNumber(r.cellPulsesAgeS)};
    return s;
}

void BenchArchive::tableRows(Write& w, const std::string& runId, const MeterTable& table,
                             const std::vector<int>& rows) const {
    for (const int row : rows) {
        if (row < 1 || row >= table.rowCount()) continue;
        const std::string& serial = table.text(Col::kSerial, row);
        w.push_back({"INSERT INTO table_rows (run_id, row_no, serial, cells) VALUES (?, ?, ?, ?)",
                     {text(runId), integer(row), textOrNull(serial),
                      text(jsonStrings(rowCells(table, row)))}});
    }
}

void BenchArchive::runStarted(const ArchiveRunStart& start) {
    try {
        if (currentRun_) {
            queue({{"UPDATE runs SET ended_utc = ? WHERE id = ? AND ended_utc IS NULL",
                    {text(utcText(clock_.wall().utcUs)), text(*currentRun_)}}});
            lastRun_ = currentRun_;
        }
        currentRun_ = newUuid();
        queue({runRow(*currentRun_, "test", clock_.wall(), start)});
    } catch (const std::exception& e) {
        fault(std::string("The archive failed: ") + e.what());
    }
}

void BenchArchive::poll(const PollRecord& record, const MeterTable& table) {
    try {
        if (record.t && currentRun_) {
            queue({pollRow(*currentRun_, record)});
            return;
        }
        // A single read: a run of its own, ended at once, with the row it filled.
        const std::string id = newUuid();
        const WallTime now = clock_.wall();
        Write w{runRow(id, "single-read", now, std::nullopt), pollRow(id, record)};
        tableRows(w, id, table, record.matchedRows);
        w.push_back(
            {"UPDATE runs SET ended_utc = ? WHERE id = ?", {text(utcText(now.utcUs)), text(id)}});
        queue(std::move(w));
    } catch (const std::exception& e) {
        fault(std::string("The archive failed: ") + e.what());
    }
}

void BenchArchive::runEnded(const MeterTable& table, const CheckVerdict& verdict) {
    if (!currentRun_) return;
    try {
        const std::string id = *currentRun_;
        Write w;
        std::vector<int> rows;
        for (int r = 1; r < table.rowCount(); ++r)
            rows.push_back(r);
        tableRows(w, id, table, rows);
        for (const MeterVerdict& m : verdict.meters)
            w.push_back(
                {"INSERT INTO verdicts (run_id, row_no, serial, verdict, reason, figures) "
                 "VALUES (?, ?, ?, ?, ?, ?)",
                 {text(id), integer(m.row), text(m.serial),
                  m.verdict ? text(*m.verdict) : sqlNull(), textOrNull(m.reason),
                  text(figuresJson(m))}});
        w.push_back(
            {"UPDATE runs SET ended_utc = ?, test_point = ?, planned_pulses = ? "
             "WHERE id = ?",
             {text(utcText(clock_.wall().utcUs)), text(judgedPointJson(verdict)),
              optionalNumber(verdict.plannedPulses), text(id)}});
        lastRun_ = currentRun_;
        currentRun_.reset();
        queue(std::move(w));
    } catch (const std::exception& e) {
        fault(std::string("The archive failed: ") + e.what());
    }
}

void BenchArchive::saved(const std::string& kind, const std::string& path,
                         const std::string& outcome) {
    try {
        const std::optional<std::string>& run = currentRun_ ? currentRun_ : lastRun_;
        queue(
            {{"INSERT INTO saves (id, run_id, at_utc, kind, path, outcome) "
              "VALUES (?, ?, ?, ?, ?, ?)",
              {text(newUuid()), run ? text(*run) : sqlNull(), text(utcText(clock_.wall().utcUs)),
               text(kind), text(path), text(outcome)}}});
    } catch (const std::exception& e) {
        fault(std::string("The archive failed: ") + e.what());
    }
}

std::vector<HistoryCheck> BenchArchive::history(const std::string& serial) {
    if (!db_) {
        std::error_code ec;
        if (!fs::exists(wanted_, ec)) return {};
        if (!open()) throw BenchError(problem_.empty() ? "the archive cannot be read" : problem_);
    }
    flush();  // what waits belongs in the answer
    // Through a reading connection of its own, which reads the files beside this one too.
    return historyAt(file_.string(), serial, opener_);
}

BenchArchive::ImportResult BenchArchive::importRecordFile(const fs::path& recordFile,
                                                          const std::string& fileHash) {
    std::ifstream in(recordFile, std::ios::binary);
    if (!in) throw BenchError("cannot read " + quoted(recordFile));
    if (!open()) throw BenchError(problem_);
    if (!flush()) throw BenchError(problem_.empty() ? "the archive is busy" : problem_);
    ImportResult result;
    std::array<char, measures::kSize> bytes{};
    bool more = true;
    while (more) {
        db_->begin();
        try {
            std::size_t inBatch = 0;
            while (inBatch < kImportBatch) {
                if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) {
                    more = false;  // an incomplete tail is no record, as a load reads it
                    break;
                }
                const measures record{std::span<const char, measures::kSize>(bytes)};
                const auto index = static_cast<std::int64_t>(result.records++);
                ++inBatch;
                if (!db_->execute("SELECT run_id FROM imports WHERE file_hash = ? AND "
                                  "record_index = ?",
                                  {text(fileHash), integer(index)})
                         .empty()) {
                    ++result.alreadyThere;
                    continue;
                }
                const std::string id = newUuid();
                std::vector<std::string> cells(static_cast<std::size_t>(Col::kStoredTime + 1));
                for (const FieldLayout& f : kMeasuresLayout)
                    if (f.column >= 0)
                        cells[static_cast<std::size_t>(f.column)] = record.text(f.field);
                const std::string temperatures =
                    "{" + member("forwardTemp", jsonString(record.text(RecordField::forwardTemp))) +
                    "," + member("returnTemp", jsonString(record.text(RecordField::returnTemp))) +
                    "}";
                db_->execute(
                    "INSERT INTO runs (id, bench_id, bench_name, kind, operator, "
                    "check_no, test_point, program_version, imported_date, "
                    "imported_from) VALUES (?, ?, ?, 'imported', ?, ?, ?, ?, ?, ?)",
                    {text(id), text(benchId_), textOrNull(benchName_), textOrNull(operator_),
                     integer(record.checkno()), text(temperatures), text(archiveProgramVersion()),
                     text(record.text(RecordField::pulses4)), text(recordFile.string())});
                db_->execute(
                    "INSERT INTO table_rows (run_id, row_no, serial, cells) "
                    "VALUES (?, 1, ?, ?)",
                    {text(id), textOrNull(cells[Col::kSerial]), text(jsonStrings(cells))});
                db_->execute(
                    "INSERT INTO imports (file_hash, record_index, run_id) "
                    "VALUES (?, ?, ?)",
                    {text(fileHash), integer(index), text(id)});
                ++result.added;
            }
            db_->commit();
        } catch (...) {
            try {
                db_->rollback();
            } catch (const std::exception&) {
            }
            throw;
        }
    }
    return result;
}

}  // namespace heatbench
