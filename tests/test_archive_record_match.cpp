// The run that made a record of msrs.dat, in real SQLite archives written through
// BenchArchive and records written through RecordFile: each record gets its own meter's
// verdict, and nothing where another run, another meter or no run at all could have made it.

#include "archive/archive_record_match.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <fstream>
#include <sstream>

#include "archive/bench_archive.h"
#include "base/bench_error.h"
#include "platform/qt_sql_database.h"
#include "records/record_file.h"
#include "tests/case_names.h"
#include "tests/temp_folder.h"

namespace heatbench {
namespace {

using heatbench::PrintTo;  // rows print as their names
namespace fs = std::filesystem;

constexpr std::int64_t kSecond = 1'000'000;
constexpr std::int64_t kStartUs = 1'797'848'100'000'000;  // 2026-12-21T10:15:00Z
constexpr std::int64_t kYearUs = 365LL * 24 * 3600 * kSecond;
constexpr const char* kMeter1 = "12345601";
constexpr const char* kMeter2 = "12345602";

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A row as "Save local only" stores it: each column into its own field.
measures savedRecordOf(const MeterTable& table, int row) {
    measures m;
    for (const FieldLayout& f : kMeasuresLayout)
        if (f.column >= 0) m.setText(f.field, table.text(f.column, row));
    return m;
}

// As saves stored a row before columns 15 to 17 kept their own text: where all three were
// empty, the pulse difference, date and time went there as well, in full.
measures savedTheOldWay(const MeterTable& table, int row) {
    measures m = savedRecordOf(table, row);
    m.setText(RecordField::diffPulses, table.text(Col::kPulseDifference, row));
    m.setText(RecordField::msrDate, table.text(Col::kDate, row));
    m.setText(RecordField::msrTime, table.text(Col::kTime, row));
    return m;
}

MeterVerdict judged(int row, const std::string& serial, const char* verdict) {
    MeterVerdict m;
    m.row = row;
    m.serial = serial;
    if (!verdict) {
        m.reason = "no-reading-2";
        return m;
    }
    const bool pass = std::string(verdict) == "pass";
    metrology::ReadingBounds b;
    b.error.errorPercent =
        pass ? metrology::Interval{-1.25, -0.75, -0.25} : metrology::Interval{3.125, 3.5, 3.875};
    b.error.limitPercent = 2.75;
    m.bounds = b;
    m.verdict = verdict;
    m.reason = pass ? "within-limit" : "beyond-limit";
    m.text = pass ? "within the limit" : "beyond the limit";
    return m;
}

class RecordMatchTest : public ::testing::Test {
  protected:
    RecordMatchTest() {
        std::ofstream(folder.path() / RecordFile::kFileName, std::ios::binary);  // empty
        table.setRowCount(3);
        fillRow(1, kMeter1, 1000);
        fillRow(2, kMeter2, 2000);
    }

    // A meter row as the reading cycle leaves it after its third reading.
    void fillRow(int row, const std::string& serial, int base,
                 const std::string& date = "21.12.2026", const std::string& time = "10:21:40") {
        const std::vector<std::string> cells{serial,
                                             std::to_string(row),
                                             "14",
                                             std::to_string(base),
                                             "32",
                                             "20.00",
                                             std::to_string(base + 2),
                                             "133",
                                             "20.01",
                                             std::to_string(base + 4),
                                             "234",
                                             "19.99",
                                             "101",
                                             date,
                                             time};
        for (std::size_t c = 0; c < cells.size(); ++c)
            table.setText(static_cast<int>(c), row, cells[c]);
    }

    std::unique_ptr<BenchArchive> makeArchive(const fs::path& at) {
        ArchiveClock clock;
        clock.wall = [this] { return WallTime{wallUs, 120, "EET"}; };
        clock.monotonicUs = [] { return std::int64_t{0}; };
        auto archive =
            std::make_unique<BenchArchive>(at, openQtSqlDatabase, clock, [](const std::string&) {});
        archive->setBenchName("Bench 3");
        return archive;
    }
    std::unique_ptr<BenchArchive> makeArchive() { return makeArchive(file); }

    // A check of the table's meters: readings 1 to 3 of each row taken by polls (when
    // `takeReadings`), the end with `verdicts` (one per row, nullptr: none).
    std::string archiveRun(BenchArchive& archive, const std::vector<const char*>& verdicts,
                           bool takeReadings = true, int check = 2) {
        ArchiveRunStart start;
        start.check = check;
        archive.runStarted(start);
        const std::string id = archive.currentRun().value_or("");
        std::uint64_t n = 0;
        for (int k = 1; k <= 3; ++k)
            for (int row = 1; row < table.rowCount(); ++row) {
                wallUs += kSecond;
                PollRecord r;
                r.number = ++n;
                r.t = static_cast<double>(n);
                r.row = row;
                r.address = row;
                r.serial = table.text(Col::kSerial, row);
                r.matchedRows = {row};
                const bool reading = takeReadings && !table.text(Col::kFirstValue, row).empty();
                r.readingsTaken = {reading ? k : 0};
                r.outcome = reading ? kPollReading[k - 1] : kPollNoGrowth;
                r.value = 1000.0 + k;
                r.unit = 1;
                r.answer = "68 03 03 68 08 01 72 7B 16";
                archive.poll(r, table);
            }
        CheckVerdict v;
        v.check = check;
        v.settings.rule = metrology::VerdictRule::Best;
        v.limitPercent = 2.75;
        for (std::size_t i = 0; i < verdicts.size(); ++i) {
            const int row = static_cast<int>(i) + 1;
            v.meters.push_back(judged(row, table.text(Col::kSerial, row), verdicts[i]));
        }
        wallUs += kSecond;
        archive.runEnded(table, v);
        return id;
    }

    // "Save local only" of the whole table, and the archive's note of it.
    void saveLocalOnly(BenchArchive& archive, measures (*save)(const MeterTable&, int) = nullptr) {
        RecordFile records(folder.path());
        std::vector<measures> rows;
        for (int row = 1; row < table.rowCount(); ++row)
            rows.push_back((save ? save : savedRecordOf)(table, row));
        records.append(rows);
        archive.saved(kSaveRecordFile, records.path().string(), "ok");
    }

    // "Зареди стар тест" of `serial`: the records as the table then shows them.
    std::vector<LoadedRecord> load(const std::string& serial) {
        RecordFile records(folder.path());
        std::vector<LoadedRecord> out;
        records.forEachWithSerial(serial,
                                  [&](const measures& m) { out.push_back(LoadedRecord::of(m)); });
        return out;
    }

    std::vector<std::optional<ArchivedVerdict>> find(const std::vector<LoadedRecord>& records,
                                                     const fs::path& at) {
        return findArchivedVerdicts(at.string(), records, openQtSqlDatabase);
    }
    std::vector<std::optional<ArchivedVerdict>> find(const std::vector<LoadedRecord>& records) {
        return find(records, file);
    }
    std::optional<ArchivedVerdict> findOne(const LoadedRecord& record) {
        return find({record}).at(0);
    }
    // The only record of `serial`.
    LoadedRecord recordOf(const std::string& serial) {
        const auto records = load(serial);
        EXPECT_EQ(records.size(), 1u) << serial;
        return records.empty() ? LoadedRecord{} : records.front();
    }

    test::TempFolder folder{"heatbench-record-match"};
    fs::path file = folder.path() / kArchiveFileName;
    MeterTable table;
    std::int64_t wallUs = kStartUs;
};

TEST_F(RecordMatchTest, EachRecordGetsTheVerdictOfItsOwnMeterInTheRunThatMadeIt) {
    auto archive = makeArchive();
    const std::string run = archiveRun(*archive, {"pass", "fail"});
    saveLocalOnly(*archive);
    archive.reset();

    const LoadedRecord first = recordOf(kMeter1);
    EXPECT_EQ(first.cells[Col::kDate], "21.12.") << "the date as the record holds it";
    EXPECT_EQ(first.cells[Col::kTime], "10:21:");
    const auto found = find({first, recordOf(kMeter2)});
    ASSERT_EQ(found.size(), 2u);
    ASSERT_TRUE(found[0] && found[1]);

    const ArchivedVerdict& one = *found[0];
    EXPECT_EQ(one.runId, run);
    EXPECT_EQ(one.row, 1);
    EXPECT_EQ(one.verdict, "pass");
    EXPECT_EQ(one.reason, "within-limit");
    EXPECT_EQ(one.text, "within the limit");
    ASSERT_TRUE(one.errorPercent);
    EXPECT_EQ(one.errorPercent->min, -1.25);
    EXPECT_EQ(one.errorPercent->best, -0.75);
    EXPECT_EQ(one.errorPercent->max, -0.25);
    EXPECT_EQ(one.limitPercent, 2.75);
    EXPECT_EQ(one.rule, metrology::VerdictRule::Best);
    EXPECT_EQ(one.check, 2);
    EXPECT_EQ(one.started, "2026-12-21T10:15:00Z");
    EXPECT_EQ(one.startedOffset, "+02:00");
    EXPECT_EQ(one.benchName, "Bench 3");
    EXPECT_EQ(one.benchId.size(), 36u);
    // Polls go row 1, row 2 for each reading in turn.
    EXPECT_EQ(one.readingPolls, (std::array<std::optional<std::uint64_t>, 3>{1, 3, 5}));
    EXPECT_TRUE(one.unreadable.empty()) << one.unreadable;

    const ArchivedVerdict& two = *found[1];
    EXPECT_EQ(two.runId, run);
    EXPECT_EQ(two.row, 2);
    EXPECT_EQ(two.verdict, "fail") << "meter 2's own verdict, not meter 1's";
    ASSERT_TRUE(two.errorPercent);
    EXPECT_EQ(two.errorPercent->best, 3.5);
    EXPECT_EQ(two.readingPolls, (std::array<std::optional<std::uint64_t>, 3>{2, 4, 6}));
}

TEST_F(RecordMatchTest, TheTableAsTheLoadLeavesItIsTheRecord) {
    auto archive = makeArchive();
    archiveRun(*archive, {"pass", "fail"});
    saveLocalOnly(*archive);
    archive.reset();
    MeterTable loaded;
    loaded.setRowCount(2);
    const LoadedRecord record = recordOf(kMeter2);
    for (int c = 0; c <= Col::kStoredTime; ++c)
        loaded.setText(c, 1, record.cells[static_cast<std::size_t>(c)]);
    const auto found = findOne(LoadedRecord::ofRow(loaded, 1));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->verdict, "fail");
}

// A record that differs from the saved one in one text was made by no run of the archive.
// The record here is one of the older files that also hold the full date and time.
struct OtherText {
    const char* name;
    int column;
    const char* text;
};

class RecordWithAnotherText : public RecordMatchTest,
                              public ::testing::WithParamInterface<OtherText> {};

TEST_P(RecordWithAnotherText, HasNoVerdict) {
    auto archive = makeArchive();
    archiveRun(*archive, {"pass", "fail"});
    saveLocalOnly(*archive, savedTheOldWay);
    archive.reset();
    LoadedRecord record = recordOf(kMeter1);
    EXPECT_EQ(record.cells[Col::kStoredDate], "21.12.2026");
    ASSERT_TRUE(findOne(record)) << "as it was saved, the record is the run's";
    record.cells[static_cast<std::size_t>(GetParam().column)] = GetParam().text;
    EXPECT_FALSE(findOne(record));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RecordWithAnotherText,
    ::testing::Values(OtherText{"ThirdValue", Col::kThirdValue, "1005"},
                      OtherText{"SecondPulses", Col::kSecondPulses, "134"},
                      OtherText{"FirstPulses", Col::kFirstPulses, "31"},
                      OtherText{"FirstDeltaT", Col::kFirstDeltaT, "20.10"},
                      OtherText{"PulseDifference", Col::kPulseDifference, "102"},
                      OtherText{"Date", Col::kDate, "22.12."},
                      OtherText{"Time", Col::kTime, "10:22:"},
                      OtherText{"FullDateOfAnotherYear", Col::kStoredDate, "21.12.2025"},
                      OtherText{"FullTime", Col::kStoredTime, "10:21:41"},
                      OtherText{"Address", Col::kAddress, "7"},
                      OtherText{"AnotherMetersSerial", Col::kSerial, "12345602"},
                      OtherText{"UnknownSerial", Col::kSerial, "12345609"}),
    [](const auto& row) { return std::string(row.param.name); });

// Two checks a year apart that read the same: the six-character date cannot tell them apart,
// the full date an older file holds can.
TEST_F(RecordMatchTest, TwoRunsWithTheSameReadingsGiveNothingUnlessTheFullDateTellsThemApart) {
    auto archive = makeArchive();
    const std::string earlier = archiveRun(*archive, {"pass", "pass"});
    saveLocalOnly(*archive);
    saveLocalOnly(*archive, savedTheOldWay);
    wallUs += kYearUs;
    fillRow(1, kMeter1, 1000, "21.12.2027");
    fillRow(2, kMeter2, 2000, "21.12.2027");
    const std::string later = archiveRun(*archive, {"fail", "fail"});
    saveLocalOnly(*archive);
    saveLocalOnly(*archive, savedTheOldWay);
    archive.reset();

    const std::vector<LoadedRecord> records = load(kMeter1);
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].cells, records[2].cells) << "the same record, a year apart";
    const auto found = find(records);
    EXPECT_FALSE(found[0]) << found[0]->runId;
    EXPECT_FALSE(found[2]) << found[2]->runId;
    ASSERT_TRUE(found[1] && found[3]);
    EXPECT_EQ(found[1]->runId, earlier);
    EXPECT_EQ(found[1]->verdict, "pass");
    EXPECT_EQ(found[3]->runId, later);
    EXPECT_EQ(found[3]->verdict, "fail");
}

// A second START on a finished table took no reading: the table it ended with is the same,
// and so is what a save of it stores, but the first run made the record.
TEST_F(RecordMatchTest, ARunThatTookNoReadingOfTheMeterIsNotTheOneThatMadeTheRecord) {
    auto archive = makeArchive();
    const std::string measured = archiveRun(*archive, {"fail", "pass"});
    saveLocalOnly(*archive);
    archiveRun(*archive, {nullptr, nullptr}, false);
    saveLocalOnly(*archive);
    archive.reset();
    const auto found = find(load(kMeter1));
    ASSERT_EQ(found.size(), 2u);
    for (const auto& f : found) {
        ASSERT_TRUE(f);
        EXPECT_EQ(f->runId, measured);
        EXPECT_EQ(f->verdict, "fail");
    }
}

TEST_F(RecordMatchTest, ARecordWithoutReadingsHasNoVerdict) {
    for (int c = Col::kFirstValue; c <= Col::kTime; ++c)
        table.setText(c, 2, "");  // meter 2 never answered
    auto archive = makeArchive();
    archiveRun(*archive, {"pass", nullptr});
    saveLocalOnly(*archive);
    archive.reset();
    EXPECT_FALSE(findOne(recordOf(kMeter2)));
    EXPECT_TRUE(findOne(recordOf(kMeter1)));
}

// Only a save into a record file can have made a record; one that found no file wrote none.
struct SaveCase {
    const char* name;
    const char* kind;  // nullptr: no save
    const char* outcome;
    bool found;
};

class RecordAfterASave : public RecordMatchTest, public ::testing::WithParamInterface<SaveCase> {};

TEST_P(RecordAfterASave, IsTheRunsWhenTheSaveWentIntoARecordFile) {
    auto archive = makeArchive();
    archiveRun(*archive, {"pass", "fail"});
    // The record comes from another bench's file: only the archive says what this one saved.
    const LoadedRecord record = LoadedRecord::of(savedRecordOf(table, 1));
    if (GetParam().kind) archive->saved(GetParam().kind, "/bench/msrs.dat", GetParam().outcome);
    archive.reset();
    EXPECT_EQ(findOne(record).has_value(), GetParam().found);
}

INSTANTIATE_TEST_SUITE_P(Cases, RecordAfterASave,
                         ::testing::Values(SaveCase{"Saved", kSaveRecordFile, "ok", true},
                                           SaveCase{"SaveThatFailedPartWay", kSaveRecordFile,
                                                    "failed (see the log)", true},
                                           SaveCase{"NoSave", nullptr, "", false},
                                           SaveCase{"SaveWithoutAFile", kSaveRecordFile,
                                                    "the file does not exist", false},
                                           SaveCase{"OnlyAWorkbook", kSaveWorkbook, "ok", false}),
                         [](const auto& row) { return std::string(row.param.name); });

// An imported record is msrs.dat's own copy, which any record matches: it judged nothing.
TEST_F(RecordMatchTest, AnImportedRecordHasNoVerdictAndHidesNoRun) {
    auto archive = makeArchive();
    const std::string run = archiveRun(*archive, {"pass", "fail"});
    saveLocalOnly(*archive);
    const fs::path records = folder.path() / RecordFile::kFileName;
    EXPECT_EQ(archive->importRecordFile(records, "hash-a").added, 2u);
    archive.reset();
    const auto found = findOne(recordOf(kMeter2));
    ASSERT_TRUE(found) << "the run is the only one that made it";
    EXPECT_EQ(found->runId, run);

    const fs::path other = folder.path() / "other";
    fs::create_directory(other);
    auto onlyImported = makeArchive(other / kArchiveFileName);
    EXPECT_EQ(onlyImported->importRecordFile(records, "hash-a").added, 2u);
    onlyImported.reset();
    EXPECT_FALSE(find({recordOf(kMeter2)}, other / kArchiveFileName).at(0));
}

// A file of a newer program made the bench archive into archive-2.sqlite beside it: runs in
// either file are found, whichever file is named.
TEST_F(RecordMatchTest, TheFilesBesideOneOfANewerProgramAreSearchedAsOne) {
    auto older = makeArchive();
    const std::string first = archiveRun(*older, {"pass", "fail"});
    saveLocalOnly(*older);
    older.reset();
    openQtSqlDatabase(file.string())
        ->execute("UPDATE meta SET value = '2' WHERE key = 'schema_version'");
    wallUs += 3600 * kSecond;
    fillRow(1, kMeter1, 1100, "21.12.2026", "11:30:05");
    auto newer = makeArchive();
    const std::string second = archiveRun(*newer, {"fail", "pass"});
    saveLocalOnly(*newer);
    const fs::path beside = folder.path() / "archive-2.sqlite";
    ASSERT_EQ(newer->file(), beside);
    newer.reset();

    const std::vector<LoadedRecord> records = load(kMeter1);
    ASSERT_EQ(records.size(), 2u);
    for (const fs::path& named : {file, beside}) {
        SCOPED_TRACE(named.string());
        const auto found = find(records, named);
        ASSERT_TRUE(found[0] && found[1]);
        EXPECT_EQ(found[0]->runId, first);
        EXPECT_EQ(found[0]->verdict, "pass");
        EXPECT_EQ(found[1]->runId, second);
        EXPECT_EQ(found[1]->verdict, "fail");
    }
}

// Finding needs no write access, and writes nothing (also as root, to whom the archive is
// opened read-only all the same).
TEST_F(RecordMatchTest, AReadOnlyArchiveIsSearchedAndLeftAsItIs) {
    auto archive = makeArchive();
    const std::string run = archiveRun(*archive, {"pass", "fail"});
    saveLocalOnly(*archive);
    archive.reset();
    const std::vector<LoadedRecord> records = load(kMeter2);
    const std::string before = readFile(file);
    ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
    ASSERT_EQ(::chmod(folder.path().c_str(), 0555), 0);
    std::vector<std::optional<ArchivedVerdict>> found;
    EXPECT_NO_THROW(found = find(records));
    ::chmod(folder.path().c_str(), 0755);
    ::chmod(file.c_str(), 0644);
    ASSERT_EQ(found.size(), 1u);
    ASSERT_TRUE(found[0]);
    EXPECT_EQ(found[0]->runId, run);
    EXPECT_EQ(readFile(file), before);
}

TEST_F(RecordMatchTest, AMissingArchiveIsSaidAndNotMade) {
    EXPECT_THROW(find({LoadedRecord::of(savedRecordOf(table, 1))}), BenchError);
    EXPECT_FALSE(fs::exists(file));
}

// Figures the archive cannot give back are left out, and said: the verdict stays the run's.
TEST_F(RecordMatchTest, FiguresThatCannotBeReadBackAreLeftOutAndSaid) {
    auto archive = makeArchive();
    const std::string run = archiveRun(*archive, {"pass", "fail"});
    saveLocalOnly(*archive);
    archive.reset();
    openQtSqlDatabase(file.string())
        ->execute("UPDATE verdicts SET figures = '{\"errorPercent\":{\"min\":1}' WHERE run_id = ?",
                  {run});
    const auto found = findOne(recordOf(kMeter1));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->verdict, "pass");
    EXPECT_FALSE(found->errorPercent);
    EXPECT_NE(found->unreadable.find("the figures of run " + run), std::string::npos)
        << found->unreadable;
    EXPECT_EQ(found->rule, metrology::VerdictRule::Best) << "the test point reads as ever";
}

}  // namespace
}  // namespace heatbench

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
