// The archive's cost: CPU per poll written through the real SQLite store (each poll its own
// commit, as in a run), the runs that made an old test of five records found among 100 000
// checks, and, with `generate FILE`, an archive of 100 000 checks and 1 000 000 polls for
// archive_history.sh to ask as a fresh process.
//   build/bin/bench_archive [--benchmark_...]   folder: $HEATBENCH_BENCH_DIR or build/
//   build/bin/bench_archive generate FILE SERIALS

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/archive_json.h"
#include "archive/archive_record_match.h"
#include "archive/archive_schema.h"
#include "archive/bench_archive.h"
#include "platform/qt_sql_database.h"

namespace heatbench {
namespace {

namespace fs = std::filesystem;

PollRecord pollOf(std::uint64_t n) {
    PollRecord r;
    r.number = n;
    r.t = static_cast<double>(n) * 0.7;
    r.row = static_cast<int>(n % 8) + 1;
    r.address = r.row;
    r.serial = "123456" + std::to_string(10 + r.row);
    r.matchedRows = {r.row};
    r.readingsTaken = {0};
    r.count.pulses = static_cast<double>(n) * 35.0;
    r.count.uncertainty = 0.16;
    r.count.segment = 1;
    r.outcome = kPollNoGrowth;
    r.answer =
        "68 2D 2D 68 08 02 72 02 56 34 12 53 20 14 04 02 00 00 00 04 03 C1 99 1E 00 04 13 2D 0E 03 "
        "00 04 3B 20 BF 02 00 02 5A BC 02 02 5E F4 01 02 62 C8 00 36 16";
    r.value = 2000.837;
    r.unit = 1;
    r.step = 0.001;
    return r;
}

fs::path benchFolder() {
    const char* dir = std::getenv("HEATBENCH_BENCH_DIR");
    return dir ? fs::path(dir) : fs::current_path();
}

void BM_ArchivePoll(benchmark::State& state) {
    const fs::path folder = benchFolder() / "bench-archive-poll";
    fs::remove_all(folder);
    fs::create_directories(folder);
    MeterTable table;
    {
        BenchArchive archive(
            folder / kArchiveFileName, openQtSqlDatabase, ArchiveClock{},
            [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
        archive.runStarted({});
        std::uint64_t n = 0;
        for (auto _ : state)
            archive.poll(pollOf(++n), table);
        if (archive.waiting() != 0) state.SkipWithError("polls were left waiting");
    }
    fs::remove_all(folder);
}
BENCHMARK(BM_ArchivePoll)->Iterations(20000)->Unit(benchmark::kMicrosecond);

// Runs of eight meters; each meter's serial is one of `serials`, so that one serial has
// 100 000 / serials checks. Ten polls per check.
int generate(const std::string& file, int serials) {
    fs::remove(file);
    auto db = openQtSqlDatabase(file);
    db->execute("PRAGMA journal_mode=WAL");
    db->execute("PRAGMA synchronous=NORMAL");
    const std::string bench = prepareArchiveSchema(*db, "");
    constexpr int kRuns = 12'500, kRows = 8, kPollsPerRow = 10;
    const SqlBlob answer(77, 0x68);
    std::int64_t check = 0;
    for (int run = 0; run < kRuns; ++run) {
        if (run % 500 == 0) db->begin();
        const std::string id = newUuid();
        const std::string started = utcText((1'700'000'000LL + run * 3600LL) * 1'000'000);
        // The third reading's date and time as a table shows them: "14.11.2023", "22:13:20".
        const std::string date =
            started.substr(8, 2) + "." + started.substr(5, 2) + "." + started.substr(0, 4);
        const std::string time = started.substr(11, 8);
        db->execute(
            "INSERT INTO runs (id, bench_id, kind, started_utc, check_no, ended_utc) "
            "VALUES (?, ?, 'test', ?, ?, ?)",
            {id, bench, started, std::int64_t{run % 3 + 1}, started});
        for (int row = 1; row <= kRows; ++row, ++check) {
            const std::string serial = std::to_string(10'000'000 + check % serials);
            db->execute(
                "INSERT INTO table_rows (run_id, row_no, serial, cells) VALUES (?, ?, ?, ?)",
                {id, std::int64_t{row}, serial,
                 jsonStrings({serial, std::to_string(row), "14", "1000", "32", "20.00", "1002",
                              "133", "20.00", "1003", "234", "20.00", "101", date, time})});
            db->execute(
                "INSERT INTO verdicts (run_id, row_no, serial, verdict, figures) "
                "VALUES (?, ?, ?, 'pass', '{}')",
                {id, std::int64_t{row}, serial});
            for (int p = 0; p < kPollsPerRow; ++p) {
                const std::int64_t n = (row - 1) * kPollsPerRow + p + 1;
                const std::int64_t reading = p < 3 ? p + 1 : 0;
                db->execute(
                    "INSERT INTO polls (run_id, n, t, row_no, address, serial, "
                    "matched_rows, readings_taken, pulses, outcome, answer, value, unit) "
                    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                    {id, n, static_cast<double>(n) * 0.7, std::int64_t{row}, std::int64_t{row},
                     serial, "[" + std::to_string(row) + "]", "[" + std::to_string(reading) + "]",
                     static_cast<double>(n * 35),
                     reading ? std::string("reading ") + std::to_string(reading)
                             : std::string(kPollNoGrowth),
                     answer, 1000.0 + static_cast<double>(p), std::int64_t{1}});
            }
        }
        db->execute(
            "INSERT INTO saves (id, run_id, at_utc, kind, path, outcome) "
            "VALUES (?, ?, ?, ?, '/bench/msrs.dat', 'ok')",
            {newUuid(), id, started, std::string(kSaveRecordFile)});
        if (run % 500 == 499) db->commit();
    }
    std::printf("%lld checks, %lld polls in %s\n", static_cast<long long>(check),
                static_cast<long long>(check * kPollsPerRow), file.c_str());
    return 0;
}

// An old test of one serial loaded back, its five records each matched to the run that made
// it, the archive opened for each load as the window does.
void BM_FindArchivedVerdicts(benchmark::State& state) {
    const fs::path folder = benchFolder() / "bench-record-match";
    fs::remove_all(folder);
    fs::create_directories(folder);
    const fs::path file = folder / kArchiveFileName;
    generate(file.string(), 20000);
    std::vector<LoadedRecord> records;
    {
        const auto db = openQtSqlDatabase(file.string());
        for (const SqlRow& r :
             db->execute("SELECT cells FROM table_rows WHERE serial = ?", {"10012345"})) {
            const auto cells = parseJsonStrings(std::get<std::string>(r.at(0)));
            measures saved;
            for (const FieldLayout& f : kMeasuresLayout)
                if (f.column >= 0 && static_cast<std::size_t>(f.column) < cells->size())
                    saved.setText(f.field, (*cells)[static_cast<std::size_t>(f.column)]);
            records.push_back(LoadedRecord::of(saved));
        }
    }
    for (auto _ : state) {
        const auto found = findArchivedVerdicts(file.string(), records, openQtSqlDatabase);
        const auto matched =
            std::count_if(found.begin(), found.end(), [](const auto& v) { return v.has_value(); });
        if (matched != 5) state.SkipWithError("not every record found its run");
    }
    fs::remove_all(folder);
}
BENCHMARK(BM_FindArchivedVerdicts)->Iterations(50)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace heatbench

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc == 4 && std::string(argv[1]) == "generate")
        return heatbench::generate(argv[2], std::atoi(argv[3]));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
