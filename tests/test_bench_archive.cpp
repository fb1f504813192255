// The archive's logic over the fake database: what is written when, in which transaction,
// what waits in memory while the file is busy or full, and what the operator is told.

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>

#include "archive/archive_json.h"
#include "archive/archive_time.h"
#include "archive/bench_archive.h"
#include "platform/fake_sql_database.h"
#include "records/measures.h"
#include "tests/case_names.h"
#include "tests/temp_folder.h"

namespace heatbench {
namespace {

PollRecord pollOf(std::uint64_t n, int row, std::optional<std::string> serial,
                  std::string outcome = kPollNoGrowth, std::optional<double> t = 1.0) {
    PollRecord r;
    r.number = n;
    r.t = t;
    r.row = row;
    r.address = row;
    r.serial = std::move(serial);
    r.outcome = std::move(outcome);
    r.answer = "68 03 03 68 08 01 72 7B 16";
    if (r.serial) {
        r.matchedRows = {row};
        r.readingsTaken = {0};
        r.value = 1000.5;
        r.unit = 1;
    }
    return r;
}

std::int64_t integerParam(const FakeSqlDatabase::Statement& s, std::size_t i) {
    return std::get<std::int64_t>(s.params.at(i));
}
std::string textParam(const FakeSqlDatabase::Statement& s, std::size_t i) {
    return std::get<std::string>(s.params.at(i));
}

class BenchArchiveTest : public ::testing::Test {
  protected:
    BenchArchiveTest() {
        table.setRowCount(3);
        table.setText(Col::kSerial, 1, "12345601");
        table.setText(Col::kSerial, 2, "12345602");
        table.setText(Col::kFirstValue, 1, "1000");
    }
    std::unique_ptr<BenchArchive> makeArchive() {
        ArchiveClock clock;
        clock.wall = [this] { return WallTime{wallUs, 120, "EET"}; };
        clock.monotonicUs = [] { return std::int64_t{5'000'000}; };
        auto archive = std::make_unique<BenchArchive>(
            "/nowhere/archive.sqlite",
            [this](const std::string& path,
                   const SqlOpenOptions& options) -> std::unique_ptr<SqlDatabase> {
                ++opens;
                openedPath = path;
                busyTimeoutMs = options.busyTimeoutMs;
                if (openFails) throw SqlError(*openFails, "file is not a database");
                auto db = std::make_unique<FakeSqlDatabase>();
                db->failures = failures;
                fake = db.get();
                return db;
            },
            clock, [this](const std::string& line) { told.push_back(line); });
        archive->setOperator("Иван Петров");
        return archive;
    }
    std::vector<std::int64_t> committedPollNumbers() const {
        std::vector<std::int64_t> out;
        for (const auto& s : fake->find("INSERT INTO polls", true))
            out.push_back(integerParam(s, 1));
        return out;
    }

    MeterTable table;
    std::int64_t wallUs = 1'797'848'100'000'000;  // 2026-12-21T10:15:00Z
    FakeSqlDatabase* fake = nullptr;
    std::vector<FakeSqlDatabase::Failure> failures;
    std::optional<SqlErrorKind> openFails;
    int opens = 0;
    int busyTimeoutMs = 0;
    std::string openedPath;
    std::vector<std::string> told;
};

TEST_F(BenchArchiveTest, ARunIsArchivedAsItGoesEachPollInItsOwnCommit) {
    auto archive = makeArchive();
    ArchiveRunStart start;
    start.check = 2;
    start.timeoutMs = 650;
    start.meterLine = "/dev/ttyUSB0 2400 Even";
    archive->runStarted(start);
    ASSERT_NE(fake, nullptr);
    EXPECT_EQ(busyTimeoutMs, 50);
    const auto runs = fake->find("INSERT INTO runs", true);
    ASSERT_EQ(runs.size(), 1u);
    const std::string runId = textParam(runs[0], 0);
    EXPECT_TRUE(std::regex_match(runId, std::regex("[0-9a-f-]{36}")));
    EXPECT_EQ(textParam(runs[0], 2), "test");
    EXPECT_EQ(textParam(runs[0], 3), "Иван Петров");
    EXPECT_EQ(textParam(runs[0], 4), "2026-12-21T10:15:00Z");
    EXPECT_EQ(textParam(runs[0], 5), "+02:00");
    EXPECT_EQ(textParam(runs[0], 6), "EET");
    EXPECT_EQ(integerParam(runs[0], 7), 2);
    EXPECT_EQ(integerParam(runs[0], 9), 650);

    for (std::uint64_t n = 1; n <= 3; ++n) {
        const int commitsBefore = fake->commits;
        archive->poll(pollOf(n, static_cast<int>(n), "1234560" + std::to_string(n)), table);
        EXPECT_EQ(fake->commits, commitsBefore + 1) << "poll " << n << " is committed at once";
    }
    EXPECT_EQ(committedPollNumbers(), (std::vector<std::int64_t>{1, 2, 3}));
    const auto first = fake->find("INSERT INTO polls", true)[0];
    EXPECT_EQ(textParam(first, 0), runId);
    EXPECT_EQ(std::get<SqlBlob>(first.params[15]),
              (SqlBlob{0x68, 0x03, 0x03, 0x68, 0x08, 0x01, 0x72, 0x7B, 0x16}));
    EXPECT_EQ(textParam(first, 7), "[1]");

    CheckVerdict verdict;
    verdict.meters.push_back({1,
                              "12345601",
                              {},
                              std::nullopt,
                              "pass",
                              "",
                              "",
                              std::nullopt,
                              std::nullopt,
                              std::nullopt});
    archive->runEnded(table, verdict);
    EXPECT_EQ(fake->find("INSERT INTO table_rows", true).size(), 2u);
    const auto verdicts = fake->find("INSERT INTO verdicts", true);
    ASSERT_EQ(verdicts.size(), 1u);
    EXPECT_EQ(textParam(verdicts[0], 3), "pass");
    EXPECT_EQ(fake->find("UPDATE runs SET ended_utc", true).size(), 1u);
    EXPECT_FALSE(archive->currentRun());

    archive->saved(kSaveRecordFile, "/bench/msrs.dat", "ok");
    const auto saves = fake->find("INSERT INTO saves", true);
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_EQ(textParam(saves[0], 1), runId) << "the save belongs to the run just ended";
    EXPECT_EQ(textParam(saves[0], 4), "/bench/msrs.dat");
    EXPECT_TRUE(told.empty());
    EXPECT_EQ(archive->waiting(), 0u);
}

TEST_F(BenchArchiveTest, ABusyFileHoldsPollsInMemoryAndTheNextCommitTakesThemInOrder) {
    failures = {{"INSERT INTO polls", SqlErrorKind::Busy, 2}};
    auto archive = makeArchive();
    archive->runStarted({});
    archive->poll(pollOf(1, 1, "12345601"), table);
    archive->poll(pollOf(2, 2, "12345602"), table);
    EXPECT_EQ(archive->waiting(), 2u);
    EXPECT_TRUE(committedPollNumbers().empty());
    EXPECT_EQ(fake->rollbacks, 2);
    archive->poll(pollOf(3, 1, "12345601"), table);
    EXPECT_EQ(committedPollNumbers(), (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_EQ(archive->waiting(), 0u);
    EXPECT_TRUE(told.empty()) << "a busy moment is no fault to report";
}

TEST_F(BenchArchiveTest, AFullDiskIsToldOnceAndWhatWaitedIsWrittenOnceThereIsRoom) {
    failures = {{"INSERT INTO polls", SqlErrorKind::Full, 3}};
    auto archive = makeArchive();
    archive->runStarted({});
    for (std::uint64_t n = 1; n <= 3; ++n)
        archive->poll(pollOf(n, 1, "12345601"), table);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("the disk is full"), std::string::npos) << told[0];
    EXPECT_NE(told[0].find("goes on measuring"), std::string::npos) << told[0];
    EXPECT_EQ(archive->waiting(), 3u);
    EXPECT_FALSE(archive->problem().empty());
    archive->poll(pollOf(4, 1, "12345601"), table);
    EXPECT_EQ(committedPollNumbers(), (std::vector<std::int64_t>{1, 2, 3, 4}));
    ASSERT_EQ(told.size(), 2u);
    EXPECT_NE(told[1].find("is written again"), std::string::npos) << told[1];
    EXPECT_TRUE(archive->problem().empty());
}

TEST_F(BenchArchiveTest, AFileThatCannotBeOpenedIsToldOnceAndTheBenchGoesOn) {
    openFails = SqlErrorKind::NotADatabase;
    auto archive = makeArchive();
    archive->runStarted({});
    for (std::uint64_t n = 1; n <= 3; ++n)
        EXPECT_NO_THROW(archive->poll(pollOf(n, 1, "12345601"), table));
    EXPECT_NO_THROW(archive->runEnded(table, {}));
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("\"/nowhere/archive.sqlite\" cannot be used"), std::string::npos)
        << told[0];
    EXPECT_NE(told[0].find("the bench goes on measuring without it"), std::string::npos);
    EXPECT_EQ(opens, 1) << "a file that is no database is not tried at every poll";
}

TEST_F(BenchArchiveTest, ASingleReadOutsideARunIsARunOfItsOwnWithTheRowItFilled) {
    auto archive = makeArchive();
    PollRecord single = pollOf(7, 0, "12345602", "", std::nullopt);
    single.matchedRows = {2};  // the row the answer filled
    archive->poll(single, table);
    const auto runs = fake->find("INSERT INTO runs", true);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(textParam(runs[0], 2), "single-read");
    const auto polls = fake->find("INSERT INTO polls", true);
    ASSERT_EQ(polls.size(), 1u);
    EXPECT_EQ(textParam(polls[0], 0), textParam(runs[0], 0));
    EXPECT_TRUE(isNull(polls[0].params[2])) << "no t outside a run";
    const auto rows = fake->find("INSERT INTO table_rows", true);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(integerParam(rows[0], 1), 2);
    EXPECT_EQ(textParam(rows[0], 2), "12345602");
    EXPECT_EQ(fake->find("UPDATE runs SET ended_utc", true).size(), 1u);
    EXPECT_EQ(fake->commits, 2) << "the schema, then the single read in one commit";
}

TEST_F(BenchArchiveTest, AStopWithoutARunWritesNothing) {
    auto archive = makeArchive();
    archive->runEnded(table, {});
    EXPECT_EQ(opens, 0) << "the file is made on first use only";
}

TEST_F(BenchArchiveTest, APollRequestedEarlierGetsItsOwnWallTime) {
    auto archive = makeArchive();
    archive->runStarted({});
    PollRecord r = pollOf(1, 1, "12345601");
    r.requestedUs = 5'000'000 - 1'500'000;  // 1.5 s before now on the monotonic clock
    archive->poll(r, table);
    EXPECT_EQ(textParam(fake->find("INSERT INTO polls", true)[0], 3), "2026-12-21T10:14:58.500Z");
}

TEST_F(BenchArchiveTest, AnImportCommitsEveryThousandRecords) {
    test::TempFolder folder;
    const auto file = folder.path() / "msrs.dat";
    {
        std::ofstream out(file, std::ios::binary);
        measures m;
        m.setText(RecordField::serial, "12345601");
        m.setCheckno(2);
        for (int i = 0; i < 2500; ++i)
            out.write(m.bytes().data(), static_cast<std::streamsize>(m.bytes().size()));
        out.write("tail", 4);  // an incomplete record is none
    }
    auto archive = makeArchive();
    const auto result = archive->importRecordFile(file, "abc");
    EXPECT_EQ(result.records, 2500u);
    EXPECT_EQ(result.added, 2500u);
    EXPECT_EQ(fake->commits, 1 + 3) << "the schema, then 1000 + 1000 + 500";
    const auto runs = fake->find("INSERT INTO runs", true);
    ASSERT_EQ(runs.size(), 2500u);
    EXPECT_EQ(integerParam(runs[0], 4), 2);
    EXPECT_EQ(fake->find("INSERT INTO imports", true).size(), 2500u);
}

TEST(ArchiveTime, UuidsAreVersion4InLowerCaseAndDiffer) {
    std::set<std::string> seen;
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    for (int i = 0; i < 1000; ++i) {
        const std::string id = newUuid();
        ASSERT_TRUE(std::regex_match(id, form)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 1000u);
}

struct TimeCase {
    const char* name;
    std::int64_t utcUs;
    int offsetMinutes;
    const char* utc;
    const char* utcMillis;
    const char* offset;
};

class ArchiveTimeText : public ::testing::TestWithParam<TimeCase> {};

TEST_P(ArchiveTimeText, UtcAndOffset) {
    const TimeCase& c = GetParam();
    EXPECT_EQ(utcText(c.utcUs), c.utc);
    EXPECT_EQ(utcText(c.utcUs, true), c.utcMillis);
    EXPECT_EQ(offsetText(c.offsetMinutes), c.offset);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ArchiveTimeText,
    ::testing::Values(TimeCase{"Epoch", 0, 0, "1970-01-01T00:00:00Z", "1970-01-01T00:00:00.000Z",
                               "+00:00"},
                      TimeCase{"Sofia", 1'797'848'100'123'456, 120, "2026-12-21T10:15:00Z",
                               "2026-12-21T10:15:00.123Z", "+02:00"},
                      TimeCase{"BeforeEpochHalfHourWest", -1'500'000, -570, "1969-12-31T23:59:58Z",
                               "1969-12-31T23:59:58.500Z", "-09:30"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(ArchiveJson, CellsComeBackAsTheyWere) {
    const std::vector<std::string> cells{
        "12345601", "", "Зареди \"стар\" тест", "a\\b", std::string("\x01\t\n", 3), "1,002.00"};
    EXPECT_EQ(parseJsonStrings(jsonStrings(cells)), cells);
    EXPECT_EQ(parseJsonStrings("[\"\\u00e9\\ud83d\\ude00\"]"),
              (std::vector<std::string>{"é\xF0\x9F\x98\x80"}));
    EXPECT_EQ(parseJsonInts(jsonInts({2, 3, -1})), (std::vector<std::int64_t>{2, 3, -1}));
    EXPECT_EQ(parseJsonInts("[]"), std::vector<std::int64_t>{});
    for (const char* bad : {"", "[", "[\"a\"", "[\"a\",]", "[1 2]", "[\"\\x\"]",
                            "[\"\\ud800\\u0041\"]", "[1] x", "{}", "[\"\\u12\"]"}) {
        EXPECT_FALSE(parseJsonStrings(bad).has_value()) << bad;
        EXPECT_FALSE(parseJsonInts(bad).has_value()) << bad;
    }
    EXPECT_EQ(jsonNumber(1002.125), "1002.125");
    EXPECT_EQ(jsonNumber(std::numeric_limits<double>::quiet_NaN()), "null");
}

}  // namespace
}  // namespace heatbench
