#include "archive/archive_record_match.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <set>
#include <string_view>
#include <utility>

#include "archive/archive_json.h"
#include "archive/bench_archive.h"
#include "archive/history_source.h"
#include "base/bench_error.h"

namespace heatbench {
namespace {

using Json = nlohmann::json;

constexpr int kColumns = Col::kStoredTime + 1;
constexpr int kValueColumns[] = {Col::kFirstValue, Col::kSecondValue, Col::kThirdValue};
// Saves of old copied the pulse difference, date and time there when all three were empty.
constexpr int kCopiedColumns = Col::kStoredPulseDifference - Col::kPulseDifference;
// Run ids asked in one statement: far below any driver's limit of parameters.
constexpr std::size_t kIdsPerStatement = 100;
// A save that found no file wrote nothing.
constexpr const char* kSaveWithoutFile = "the file does not exist";

std::optional<std::string> textOf(const SqlValue& v) {
    if (const auto* s = std::get_if<std::string>(&v)) return *s;
    if (const auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
    return std::nullopt;
}
std::optional<std::int64_t> integerOf(const SqlValue& v) {
    if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
    if (const auto* s = std::get_if<std::string>(&v)) {
        std::int64_t n = 0;
        const auto r = std::from_chars(s->data(), s->data() + s->size(), n);
        if (r.ec == std::errc() && r.ptr == s->data() + s->size()) return n;
    }
    return std::nullopt;
}

const std::array<RecordField, kColumns>& fieldOfColumn() {
    static const std::array<RecordField, kColumns> fields = [] {
        std::array<RecordField, kColumns> f{};
        for (const FieldLayout& l : kMeasuresLayout)
            if (l.column >= 0) f[static_cast<std::size_t>(l.column)] = l.field;
        return f;
    }();
    return fields;
}

// A column's text as a save keeps it: in the code page, cut to its field.
std::string asStored(int column, std::string_view text) {
    const RecordField field = fieldOfColumn()[static_cast<std::size_t>(column)];
    measures m;
    m.setText(field, text);
    return m.text(field);
}

using StoredTexts = std::array<std::string, kColumns>;

StoredTexts storedTexts(const LoadedRecord& record) {
    StoredTexts out;
    for (int c = 0; c < kColumns; ++c)
        out[static_cast<std::size_t>(c)] = asStored(c, record.cells[static_cast<std::size_t>(c)]);
    return out;
}

// Whether a save of a row with `cells` gives the record's texts.
bool savesAs(const std::vector<std::string>& cells, const StoredTexts& record) {
    const auto cell = [&](int c) -> std::string_view {
        return static_cast<std::size_t>(c) < cells.size() ? cells[static_cast<std::size_t>(c)]
                                                          : std::string_view();
    };
    const auto same = [&](int column, int from) {
        return asStored(column, cell(from)) == record[static_cast<std::size_t>(column)];
    };
    for (int c = 0; c < Col::kStoredPulseDifference; ++c)
        if (!same(c, c)) return false;
    bool ownTexts = true, unshownEmpty = true;
    for (int c = Col::kStoredPulseDifference; c < kColumns; ++c) {
        ownTexts = ownTexts && same(c, c);
        unshownEmpty = unshownEmpty && cell(c).empty();
    }
    if (ownTexts) return true;
    if (!unshownEmpty) return false;
    for (int c = Col::kStoredPulseDifference; c < kColumns; ++c)
        if (!same(c, c - kCopiedColumns)) return false;
    return true;
}

// 1 to 3: the last reading the record holds; 0 for none.
int lastReading(const LoadedRecord& record) {
    for (int k = 3; k >= 1; --k)
        if (!record.cells[static_cast<std::size_t>(kValueColumns[k - 1])].empty()) return k;
    return 0;
}

struct Candidate {
    std::string runId;
    int row = 0;
    std::array<std::optional<std::uint64_t>, 3> readingPolls;
};

// The rows of `serial` in test runs' final tables that a save turns into the record.
std::vector<Candidate> rowsSavedAs(SqlDatabase& db, const std::string& serial,
                                   const StoredTexts& record) {
    std::vector<Candidate> out;
    std::set<std::pair<std::string, int>> seen;
    for (const SqlRow& r :
         db.execute("SELECT run_id, row_no, cells FROM table_rows WHERE serial = ?", {serial})) {
        if (r.size() < 3) continue;
        const auto runId = textOf(r[0]);
        const auto row = integerOf(r[1]);
        const auto cells = parseJsonStrings(textOf(r[2]).value_or(""));
        if (!runId || !row || !cells || !savesAs(*cells, record)) continue;
        if (!seen.emplace(*runId, static_cast<int>(*row)).second) continue;
        out.push_back({*runId, static_cast<int>(*row), {}});
    }
    return out;
}

bool isTestRun(SqlDatabase& db, const std::string& runId) {
    const auto rows = db.execute("SELECT kind FROM runs WHERE id = ?", {runId});
    return !rows.empty() && !rows[0].empty() && textOf(rows[0][0]) == "test";
}

// The polls of the run that took readings of the row; the last one wins, as in the table.
void readReadingPolls(SqlDatabase& db, const std::string& serial, Candidate& c) {
    for (const SqlRow& p : db.execute("SELECT n, matched_rows, readings_taken FROM polls "
                                      "WHERE serial = ? AND run_id = ? ORDER BY n",
                                      {serial, c.runId})) {
        if (p.size() < 3) continue;
        const auto n = integerOf(p[0]);
        const auto matched = parseJsonInts(textOf(p[1]).value_or(""));
        const auto taken = parseJsonInts(textOf(p[2]).value_or(""));
        if (!n || *n < 0 || !matched || !taken) continue;
        for (std::size_t i = 0; i < matched->size() && i < taken->size(); ++i)
            if ((*matched)[i] == c.row && (*taken)[i] >= 1 && (*taken)[i] <= 3)
                c.readingPolls[static_cast<std::size_t>((*taken)[i] - 1)] =
                    static_cast<std::uint64_t>(*n);
    }
}

// The runs among `ids` with a save into a record file.
std::set<std::string> runsSavedToARecordFile(SqlDatabase& db, std::vector<std::string> ids) {
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    std::set<std::string> out;
    for (std::size_t from = 0; from < ids.size(); from += kIdsPerStatement) {
        const std::size_t to = std::min(ids.size(), from + kIdsPerStatement);
        std::string sql =
            "SELECT DISTINCT run_id FROM saves WHERE kind = ? AND outcome <> ? AND run_id IN (";
        std::vector<SqlValue> params{std::string(kSaveRecordFile), std::string(kSaveWithoutFile)};
        for (std::size_t i = from; i < to; ++i) {
            sql += i == from ? "?" : ", ?";
            params.emplace_back(ids[i]);
        }
        for (const SqlRow& r : db.execute(sql + ")", params))
            if (!r.empty())
                if (const auto id = textOf(r[0])) out.insert(*id);
    }
    return out;
}

const Json* memberOf(const Json& object, const char* key) {
    const auto found = object.find(key);
    return found == object.end() || found->is_null() ? nullptr : &*found;
}
std::optional<double> numberOf(const Json& object, const char* key) {
    const Json* v = memberOf(object, key);
    if (!v) return std::nullopt;
    if (!v->is_number()) throw BenchError(std::string(key) + " is no number");
    return v->get<double>();
}
Json objectOf(const std::string& json) {
    Json parsed = Json::parse(json, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) throw BenchError("it is no JSON object");
    return parsed;
}

// The verdict's figures: the error's bounds, the limit, the text.
void readFigures(ArchivedVerdict& v, const std::string& json) {
    const Json f = objectOf(json);
    if (const Json* e = memberOf(f, "errorPercent")) {
        if (!e->is_object()) throw BenchError("errorPercent is no interval");
        const auto min = numberOf(*e, "min"), best = numberOf(*e, "best"),
                   max = numberOf(*e, "max");
        if (!min || !best || !max) throw BenchError("errorPercent lacks a bound");
        v.errorPercent = metrology::Interval{*min, *best, *max};
    }
    v.limitPercent = numberOf(f, "limitPercent");
    if (const Json* t = memberOf(f, "text")) {
        if (!t->is_string()) throw BenchError("text is no text");
        v.text = t->get<std::string>();
    }
}

// The run's test point as its end wrote it: the rule, and the limit where the figures have
// none (a meter without bounds).
void readTestPoint(ArchivedVerdict& v, const std::string& json) {
    const Json p = objectOf(json);
    if (const Json* rule = memberOf(p, "rule")) {
        if (!rule->is_string()) throw BenchError("rule is no text");
        v.rule = metrology::verdictRuleFromName(rule->get<std::string>());
    }
    if (!v.limitPercent) v.limitPercent = numberOf(p, "limitPercent");
}

void readBack(ArchivedVerdict& v, const char* what, const std::optional<std::string>& json,
              void (*read)(ArchivedVerdict&, const std::string&)) {
    if (!json) return;
    try {
        read(v, *json);
    } catch (const BenchError& e) {
        if (v.unreadable.empty())
            v.unreadable = std::string(what) + " of run " + v.runId + " cannot be read back (" +
                           e.what() + ")";
    }
}

std::optional<ArchivedVerdict> verdictOf(SqlDatabase& db, const Candidate& c,
                                         const std::string& serial) {
    const auto verdicts = db.execute(
        "SELECT serial, verdict, reason, figures FROM verdicts "
        "WHERE run_id = ? AND row_no = ?",
        {c.runId, std::int64_t{c.row}});
    if (verdicts.size() != 1 || verdicts[0].size() < 4) return std::nullopt;
    const SqlRow& m = verdicts[0];
    if (textOf(m[0]) != serial) return std::nullopt;
    const auto runs = db.execute(
        "SELECT bench_id, bench_name, started_utc, started_offset, check_no, test_point "
        "FROM runs WHERE id = ?",
        {c.runId});
    if (runs.empty() || runs[0].size() < 6) return std::nullopt;
    const SqlRow& r = runs[0];
    ArchivedVerdict v;
    v.runId = c.runId;
    v.benchId = textOf(r[0]).value_or("");
    v.benchName = textOf(r[1]).value_or("");
    v.started = textOf(r[2]);
    v.startedOffset = textOf(r[3]);
    if (const auto check = integerOf(r[4])) v.check = static_cast<int>(*check);
    v.row = c.row;
    v.verdict = textOf(m[1]);
    v.reason = textOf(m[2]).value_or("");
    v.readingPolls = c.readingPolls;
    readBack(v, "the figures", textOf(m[3]), readFigures);
    readBack(v, "the test point", textOf(r[5]), readTestPoint);
    return v;
}

// The rows of test runs that a save turns into the record and whose polls took its last
// reading there; whether they were saved is asked after.
std::vector<Candidate> runsThatMayHaveMade(SqlDatabase& db, const LoadedRecord& record) {
    const std::string& serial = record.cells[Col::kSerial];
    const int last = lastReading(record);
    if (serial.empty() || last == 0) return {};
    std::vector<Candidate> out;
    for (Candidate& c : rowsSavedAs(db, serial, storedTexts(record))) {
        if (!isTestRun(db, c.runId)) continue;
        readReadingPolls(db, serial, c);
        if (c.readingPolls[static_cast<std::size_t>(last - 1)]) out.push_back(std::move(c));
    }
    return out;
}

}  // namespace

LoadedRecord LoadedRecord::of(const measures& record) {
    LoadedRecord out;
    for (const FieldLayout& f : kMeasuresLayout)
        if (f.column >= 0) out.cells[static_cast<std::size_t>(f.column)] = record.text(f.field);
    return out;
}

LoadedRecord LoadedRecord::ofRow(const MeterTable& table, int row) {
    LoadedRecord out;
    for (int c = 0; c < kColumns; ++c)
        out.cells[static_cast<std::size_t>(c)] = table.text(c, row);
    return out;
}

std::optional<ArchivedVerdict> findArchivedVerdict(SqlDatabase& db, const LoadedRecord& record) {
    return findArchivedVerdicts(db, {record}).front();
}

std::vector<std::optional<ArchivedVerdict>> findArchivedVerdicts(
    SqlDatabase& db, const std::vector<LoadedRecord>& records) {
    // The saves are asked last, and once for all records: the file keeps no index of them by
    // run, so each such statement reads them all.
    std::vector<std::vector<Candidate>> candidates;
    std::vector<std::string> ids;
    for (const LoadedRecord& r : records) {
        candidates.push_back(runsThatMayHaveMade(db, r));
        for (const Candidate& c : candidates.back())
            ids.push_back(c.runId);
    }
    const std::set<std::string> saved = runsSavedToARecordFile(db, ids);
    std::vector<std::optional<ArchivedVerdict>> out;
    out.reserve(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        std::vector<Candidate>& left = candidates[i];
        std::erase_if(left, [&](const Candidate& c) { return !saved.contains(c.runId); });
        out.push_back(left.size() == 1 ? verdictOf(db, left.front(), records[i].cells[Col::kSerial])
                                       : std::nullopt);
    }
    return out;
}

std::vector<std::optional<ArchivedVerdict>> findArchivedVerdicts(
    const std::string& target, const std::vector<LoadedRecord>& records, const SqlOpener& open,
    std::vector<std::string>* notes) {
    const std::unique_ptr<SqlDatabase> db = openArchiveToRead(target, open, notes);
    return findArchivedVerdicts(*db, records);
}

}  // namespace heatbench
