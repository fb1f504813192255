// The archive on real SQLite files: its schema and journal mode, a reopened file, a file of
// a newer program, a file that is no database, a folder that may not be written, a full
// disk, the history of a serial and an old record file imported twice.

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "archive/archive_schema.h"
#include "archive/bench_archive.h"
#include "archive/history_source.h"
#include "platform/qt_sql_database.h"
#include "records/measures.h"
#include "tests/temp_folder.h"

namespace heatbench {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::int64_t countOf(const fs::path& file, const std::string& sql,
                     const std::vector<SqlValue>& params = {}) {
    const auto db = openQtSqlDatabase(file.string());
    return std::get<std::int64_t>(db->execute(sql, params).at(0).at(0));
}

PollRecord pollOf(std::uint64_t n, int row, std::optional<std::string> serial, int reading,
                  double value) {
    PollRecord r;
    r.number = n;
    r.t = static_cast<double>(n);
    r.row = row;
    r.address = row;
    r.serial = std::move(serial);
    r.outcome = reading > 0 ? kPollReading[reading - 1]
                : r.serial  ? kPollNoGrowth
                            : kPollNoResponse;
    if (r.serial) {
        r.matchedRows = {row};
        r.readingsTaken = {reading};
        r.value = value;
        r.unit = 1;
        r.answer = "68 03 03 68 08 01 72 7B 16";
    }
    return r;
}

// Writes past `bytes` fail with EFBIG, as on a full disk, while the limit holds.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        signal_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = old_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, signal_);
    }

  private:
    rlimit old_{};
    void (*signal_)(int) = SIG_DFL;
};

class ArchiveFileTest : public ::testing::Test {
  protected:
    ArchiveFileTest() {
        table.setRowCount(3);
        table.setText(Col::kSerial, 1, "12345601");
        table.setText(Col::kSerial, 2, "12345602");
    }
    std::unique_ptr<BenchArchive> makeArchive(const fs::path& at) {
        ArchiveClock clock;
        clock.wall = [this] { return WallTime{wallUs, 60, "CET"}; };
        clock.monotonicUs = [] { return std::int64_t{0}; };
        return std::make_unique<BenchArchive>(at, openQtSqlDatabase, clock,
                                              [this](const std::string& l) { told.push_back(l); });
    }
    // A whole run: three polls of row 1 with readings 1 to 3, and its end.
    void archiveRun(BenchArchive& archive, double base = 1000.046) {
        archive.runStarted({});
        for (int k = 1; k <= 3; ++k)
            archive.poll(pollOf(static_cast<std::uint64_t>(k), 1, "12345601", k, base + k), table);
        archive.runEnded(table, {});
    }

    test::TempFolder folder{"heatbench-archive"};
    fs::path file = folder.path() / kArchiveFileName;
    MeterTable table;
    std::int64_t wallUs = 1'797'848'100'000'000;  // 2026-12-21T10:15:00Z
    std::vector<std::string> told;
};

TEST_F(ArchiveFileTest, AFileIsMadeOnFirstUseInWalModeAndKeepsItsBenchId) {
    auto archive = makeArchive(file);
    EXPECT_FALSE(fs::exists(file)) << "nothing written yet";
    archiveRun(*archive);
    ASSERT_TRUE(fs::exists(file));
    const std::string benchId = archive->benchId();
    EXPECT_EQ(benchId.size(), 36u);
    archive.reset();

    const auto db = openQtSqlDatabase(file.string());
    EXPECT_EQ(std::get<std::string>(db->execute("PRAGMA journal_mode").at(0).at(0)), "wal");
    EXPECT_EQ(archiveSchemaVersion(*db), kArchiveSchemaVersion);
    EXPECT_EQ(countOf(file, "SELECT count(*) FROM polls"), 3);
    EXPECT_EQ(countOf(file, "SELECT count(*) FROM runs WHERE bench_id = ?", {benchId}), 1);

    auto again = makeArchive(file);
    archiveRun(*again);
    EXPECT_EQ(again->benchId(), benchId) << "the bench keeps its id across programs";
    EXPECT_EQ(countOf(file, "SELECT count(*) FROM runs WHERE bench_id = ?", {benchId}), 2);
    EXPECT_TRUE(told.empty()) << told.front();
}

TEST_F(ArchiveFileTest, AFileOfANewerProgramIsLeftAloneAndTheRunGoesBesideIt) {
    {
        const auto db = openQtSqlDatabase(file.string());
        db->execute("CREATE TABLE meta (key TEXT, value TEXT)");
        db->execute("INSERT INTO meta VALUES ('schema_version', '2'), ('bench_id', 'bench-x')");
        db->execute("CREATE TABLE polls_v2 (anything TEXT)");
    }
    const std::string before = readFile(file);
    auto archive = makeArchive(file);
    archiveRun(*archive);
    const fs::path beside = folder.path() / "archive-2.sqlite";
    EXPECT_EQ(archive->file(), beside);
    EXPECT_EQ(readFile(file), before);
    EXPECT_FALSE(fs::exists(folder.path() / "archive.sqlite-wal"));
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("newer version"), std::string::npos) << told[0];
    EXPECT_NE(told[0].find(beside.string()), std::string::npos) << told[0];
    EXPECT_EQ(archive->benchId(), "bench-x") << "the same bench, in a new file";
    EXPECT_EQ(countOf(beside, "SELECT count(*) FROM polls"), 3);
}

TEST_F(ArchiveFileTest, AFileThatIsNoDatabaseIsToldAndLeftAsItIs) {
    std::ofstream(file, std::ios::binary) << "12345601;1\r\n" << std::string(5000, 'z');
    const std::string before = readFile(file);
    auto archive = makeArchive(file);
    EXPECT_NO_THROW(archiveRun(*archive));
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("cannot be used"), std::string::npos) << told[0];
    EXPECT_NE(told[0].find("not a database"), std::string::npos) << told[0];
    EXPECT_EQ(readFile(file), before);
}

TEST_F(ArchiveFileTest, AFolderThatMayNotBeWrittenIsToldAndNothingIsMade) {
    const fs::path locked = folder.path() / "locked";
    fs::create_directory(locked);
    ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
    auto archive = makeArchive(locked / kArchiveFileName);
    EXPECT_NO_THROW(archiveRun(*archive));
    ::chmod(locked.c_str(), 0755);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("read-only"), std::string::npos) << told[0];
    EXPECT_TRUE(fs::is_empty(locked));
}

TEST_F(ArchiveFileTest, AFullDiskKeepsThePollsInMemoryUntilThereIsRoomAgain) {
    auto archive = makeArchive(file);
    archive->runStarted({});
    archive->poll(pollOf(1, 1, "12345601", 1, 1000), table);
    {
        // No file may grow past what it holds now.
        rlim_t largest = 0;
        for (const auto& entry : fs::directory_iterator(folder.path()))
            largest = std::max<rlim_t>(largest, entry.file_size());
        FileSizeLimit limit(largest);
        for (std::uint64_t n = 2; n <= 40; ++n)
            archive->poll(pollOf(n, 2, "12345602", 0, 1000), table);
        EXPECT_GT(archive->waiting(), 0u);
    }
    ASSERT_FALSE(told.empty());
    EXPECT_NE(told[0].find("the disk is full"), std::string::npos) << told[0];
    EXPECT_EQ(told.size(), 1u) << "told once, not once per poll";
    archive->poll(pollOf(41, 1, "12345601", 0, 1000), table);
    EXPECT_EQ(archive->waiting(), 0u);
    EXPECT_EQ(countOf(file, "SELECT count(*) FROM polls"), 41);
    EXPECT_EQ(countOf(file, "SELECT max(n) - min(n) + 1 FROM polls"), 41);
    EXPECT_NE(told.back().find("is written again"), std::string::npos) << told.back();
}

// A disk full before the file is even made: nothing is left of the attempt, the run waits in
// memory, and the archive is made with all of it once there is room.
class ArchiveFirstOpenOnAFullDisk : public ArchiveFileTest,
                                    public testing::WithParamInterface<rlim_t> {};

TEST_P(ArchiveFirstOpenOnAFullDisk, IsTriedAgainAndLosesNothing) {
    auto archive = makeArchive(file);
    {
        FileSizeLimit limit(GetParam());
        archive->runStarted({});
        for (std::uint64_t n = 1; n <= 5; ++n)
            archive->poll(pollOf(n, 1, "12345601", 0, 1000), table);
        EXPECT_EQ(archive->waiting(), 6u);
        EXPECT_FALSE(fs::exists(file) && fs::file_size(file) == 0) << "a 0-byte file is left";
    }
    ASSERT_EQ(told.size(), 1u) << "told once, not once per poll";
    EXPECT_NE(told[0].find("the disk is full"), std::string::npos) << told[0];
    EXPECT_NE(told[0].find("waits in memory"), std::string::npos) << told[0];
    archive->poll(pollOf(6, 1, "12345601", 0, 1000), table);
    archive->runEnded(table, {});
    EXPECT_EQ(archive->waiting(), 0u);
    EXPECT_EQ(archive->problem(), "");
    EXPECT_EQ(countOf(file, "SELECT count(*) FROM polls"), 6);
    EXPECT_EQ(countOf(file, "SELECT count(*) FROM runs WHERE ended_utc IS NOT NULL"), 1);
    EXPECT_NE(told.back().find("is written again"), std::string::npos) << told.back();
}

// No byte at all; room for the file's first page but not for its log.
INSTANTIATE_TEST_SUITE_P(Limits, ArchiveFirstOpenOnAFullDisk, testing::Values(0, 4096, 20000));

TEST_F(ArchiveFileTest, WhatWaitsOnABusyFileAtTheEndIsWrittenOnceTheOtherProgramLetsGo) {
    auto archive = makeArchive(file);
    archive->runStarted({});
    archive->poll(pollOf(1, 1, "12345601", 1, 1000), table);
    // Another program takes the file's write lock for 0.6 s.
    const fs::path held = folder.path() / "held";
    const std::string holder =
        "python3 -c \"import sqlite3, time, pathlib; c = sqlite3.connect('" + file.string() +
        "', isolation_level=None); c.execute('BEGIN IMMEDIATE'); pathlib.Path('" + held.string() +
        "').touch(); time.sleep(0.6); c.execute('COMMIT')\" &";
    ASSERT_EQ(std::system(holder.c_str()), 0);
    for (int i = 0; i < 200 && !fs::exists(held); ++i)
        ::usleep(10'000);
    ASSERT_TRUE(fs::exists(held));
    archive->poll(pollOf(2, 2, "12345602", 0, 1000), table);
    archive->poll(pollOf(3, 1, "12345601", 0, 1000), table);
    EXPECT_EQ(archive->waiting(), 2u);
    archive.reset();  // the program ends while the other still holds the file
    EXPECT_EQ(countOf(file, "SELECT count(*) FROM polls"), 3);
    for (const std::string& line : told)
        EXPECT_EQ(line.find("could not take"), std::string::npos) << line;
}

void writeRecords(const fs::path& file, const std::vector<std::pair<std::string, int>>& records) {
    std::ofstream out(file, std::ios::binary);
    for (const auto& [serial, check] : records) {
        measures m;
        m.setText(RecordField::serial, serial);
        m.setText(RecordField::value1, "990");
        m.setText(RecordField::pulses1, "10");
        m.setText(RecordField::value2, "995");
        m.setText(RecordField::pulses2, "");
        m.setText(RecordField::pulses4, "21.12.2025");  // the date, cut to six characters
        m.setCheckno(check);
        out.write(m.bytes().data(), static_cast<std::streamsize>(m.bytes().size()));
    }
}

TEST_F(ArchiveFileTest, HistoryHoldsEveryCheckOfASerialNewestFirst) {
    auto archive = makeArchive(file);
    archive->setOperator("Мария");
    archive->setBenchName("Bench 3");
    // The older run: readings from the polls at full precision, the cells rounded.
    table.setText(Col::kFirstValue, 1, "1001");
    table.setText(Col::kFirstPulses, 1, "32");
    table.setText(Col::kSecondPulses, 1, "133");
    table.setText(Col::kThirdPulses, 1, "234");
    ArchiveRunStart start;
    start.check = 2;
    archive->runStarted(start);
    archive->poll(pollOf(1, 1, "12345601", 1, 1001.046), table);
    archive->poll(pollOf(2, 2, "12345602", 1, 2000), table);  // another meter
    archive->poll(pollOf(3, 1, std::nullopt, 0, 0), table);   // no response at row 1
    archive->poll(pollOf(4, 1, "12345601", 2, 1002.5), table);
    archive->poll(pollOf(5, 1, "12345601", 3, 1003.25), table);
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
    // The newer run, half an hour later: no readings taken, no verdict.
    wallUs += 1'800'000'000;
    table.setText(Col::kFirstValue, 1, "");
    archive->runStarted({});
    archive->poll(pollOf(1, 1, "12345601", 0, 1004), table);
    archive->runEnded(table, {});
    // A single read is no check.
    archive->poll(pollOf(9, 0, "12345601", 0, 1005), table);
    const fs::path records = folder.path() / "msrs.dat";
    writeRecords(records, {{"12345601", 3}, {"99999999", 1}});
    archive->importRecordFile(records, "hash-1");

    const auto checks = archive->history("12345601");
    ASSERT_EQ(checks.size(), 3u);
    EXPECT_EQ(checks[0].started, "2026-12-21T10:45:00Z");
    EXPECT_EQ(checks[0].startedOffset, "+01:00");
    EXPECT_EQ(checks[0].polls, 1);
    EXPECT_FALSE(checks[0].verdict);
    EXPECT_EQ(checks[0].values,
              (std::vector<std::optional<double>>{std::nullopt, std::nullopt, std::nullopt}));

    const HistoryCheck& older = checks[1];
    EXPECT_EQ(older.started, "2026-12-21T10:15:00Z");
    EXPECT_EQ(older.check, 2);
    EXPECT_EQ(older.kind, "test");
    EXPECT_EQ(older.operatorName, "Мария");
    EXPECT_EQ(older.benchName, "Bench 3");
    EXPECT_EQ(older.benchId, archive->benchId());
    EXPECT_EQ(older.row, 1);
    EXPECT_EQ(older.polls, 4) << "its three readings and the poll it did not answer";
    EXPECT_EQ(older.values, (std::vector<std::optional<double>>{1001.046, 1002.5, 1003.25}));
    EXPECT_EQ(older.pulses, (std::vector<std::optional<double>>{32, 133, 234}));
    EXPECT_EQ(older.verdict, "pass");

    const HistoryCheck& imported = checks[2];
    EXPECT_EQ(imported.kind, "imported");
    EXPECT_FALSE(imported.started);
    EXPECT_EQ(imported.importedDate, "21.12.");
    EXPECT_EQ(imported.check, 3);
    EXPECT_EQ(imported.values, (std::vector<std::optional<double>>{990, 995, std::nullopt}));
    EXPECT_EQ(imported.pulses,
              (std::vector<std::optional<double>>{10, std::nullopt, std::nullopt}));
    EXPECT_TRUE(archive->history("12345699").empty());
}

TEST_F(ArchiveFileTest, ImportingTheSameFileTwiceAddsNothing) {
    const fs::path records = folder.path() / "msrs.dat";
    writeRecords(records, {{"12345601", 1}, {"12345601", 2}, {"12345602", 1}});
    auto archive = makeArchive(file);
    const auto first = archive->importRecordFile(records, "hash-a");
    EXPECT_EQ(first.records, 3u);
    EXPECT_EQ(first.added, 3u);
    auto again = makeArchive(file);
    const auto second = again->importRecordFile(records, "hash-a");
    EXPECT_EQ(second.records, 3u);
    EXPECT_EQ(second.added, 0u);
    EXPECT_EQ(second.alreadyThere, 3u);
    EXPECT_EQ(countOf(file, "SELECT count(*) FROM runs WHERE kind = 'imported'"), 3);
    EXPECT_EQ(again->history("12345601").size(), 2u);
}

// Reading needs no write access: a file and a folder without write bits are read as they are
// (also by root, to whom the bench treats them as read-only) and left untouched.
TEST_F(ArchiveFileTest, AReadOnlyArchiveIsReadAndLeftAsItIs) {
    auto archive = makeArchive(file);
    archiveRun(*archive);
    archive.reset();
    const std::string before = readFile(file);
    ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
    ASSERT_EQ(::chmod(folder.path().c_str(), 0555), 0);
    std::vector<HistoryCheck> checks;
    std::vector<std::string> notes;
    EXPECT_NO_THROW(checks = historyAt(file.string(), "12345601", openQtSqlDatabase, &notes));
    ::chmod(folder.path().c_str(), 0755);
    ::chmod(file.c_str(), 0644);
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(checks[0].polls, 3);
    EXPECT_TRUE(notes.empty()) << notes.front();
    EXPECT_EQ(readFile(file), before);
}

// What a user who may not write the folder reads of a file whose write-ahead log holds the
// newest run: all of it while the log's index file is there, else the file without its log,
// and said so. Run as `nobody` in a child, since root may write anywhere.
struct LogCase {
    const char* name;
    bool withIndexFile;
    std::size_t checks;
    bool toldOfTheLog;
};

class ArchiveWithAnUnwritableLog : public ArchiveFileTest,
                                   public testing::WithParamInterface<LogCase> {};

TEST_P(ArchiveWithAnUnwritableLog, IsReadAsFarAsItCanBe) {
    const passwd* nobody = ::getpwnam("nobody");
    if (::geteuid() == 0 && !nobody) GTEST_SKIP() << "root reads as nobody, and there is none";
    auto archive = makeArchive(file);
    archiveRun(*archive);
    {
        const auto db = openQtSqlDatabase(file.string());
        db->execute("PRAGMA wal_checkpoint(TRUNCATE)");  // the first run in the file itself
    }
    wallUs += 1'800'000'000;
    archiveRun(*archive, 2000);  // the second only in the log, while the bench runs
    const fs::path copy = folder.path() / "copy";
    fs::create_directory(copy);
    for (const char* suffix : {"", "-wal", "-shm"})
        if (GetParam().withIndexFile || std::string(suffix) != "-shm")
            fs::copy_file(file.string() + suffix, (copy / kArchiveFileName).string() + suffix);
    archive.reset();
    ::chmod(folder.path().c_str(), 0755);
    ::chmod(copy.c_str(), 0555);
    for (const auto& entry : fs::directory_iterator(copy))
        ::chmod(entry.path().c_str(), 0444);

    int channel[2];
    ASSERT_EQ(::pipe(channel), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        if (::geteuid() == 0 && (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0))
            ::_exit(3);
        std::string said;
        try {
            std::vector<std::string> notes;
            const auto checks = historyAt((copy / kArchiveFileName).string(), "12345601",
                                          openQtSqlDatabase, &notes);
            said = std::to_string(checks.size()) + "\n";
            for (const std::string& n : notes)
                said += n + "\n";
        } catch (const std::exception& e) {
            said = std::string("error ") + e.what() + "\n";
        }
        (void)!::write(channel[1], said.data(), said.size());
        ::_exit(0);
    }
    ::close(channel[1]);
    std::string said;
    char buffer[512];
    for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, static_cast<std::size_t>(n));
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::chmod(copy.c_str(), 0755);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said;
    EXPECT_EQ(said.substr(0, said.find('\n')), std::to_string(GetParam().checks)) << said;
    EXPECT_EQ(said.find("write-ahead log") != std::string::npos, GetParam().toldOfTheLog) << said;
}

INSTANTIATE_TEST_SUITE_P(Cases, ArchiveWithAnUnwritableLog,
                         testing::Values(LogCase{"IndexFileThere", true, 2, false},
                                         LogCase{"NoIndexFile", false, 1, true}),
                         [](const auto& row) { return std::string(row.param.name); });

// A file of a newer program made the bench archive beside it: its history, asked of either
// file, holds the runs of both, and says where the others were.
TEST_F(ArchiveFileTest, HistoryReadsTheFilesBesideAFileOfANewerProgram) {
    auto older = makeArchive(file);
    archiveRun(*older);
    older.reset();
    {
        const auto db = openQtSqlDatabase(file.string());
        db->execute("UPDATE meta SET value = '2' WHERE key = 'schema_version'");
    }
    wallUs += 1'800'000'000;
    auto newer = makeArchive(file);
    archiveRun(*newer, 2000);
    const fs::path beside = folder.path() / "archive-2.sqlite";
    ASSERT_EQ(newer->file(), beside);
    for (const fs::path& named : {file, beside}) {
        SCOPED_TRACE(named.string());
        std::vector<std::string> notes;
        const auto checks = historyAt(named.string(), "12345601", openQtSqlDatabase, &notes);
        ASSERT_EQ(checks.size(), 2u);
        EXPECT_EQ(checks[0].started, "2026-12-21T10:45:00Z") << "the newer run first";
        EXPECT_EQ(checks[0].values.front(), 2001);
        EXPECT_EQ(checks[1].values.front(), 1001.046);
        ASSERT_EQ(notes.size(), 1u);
        const fs::path other = named == file ? beside : file;
        EXPECT_NE(notes[0].find(other.string()), std::string::npos) << notes[0];
    }
    EXPECT_EQ(newer->history("12345601").size(), 2u) << "the window's history as well";
}

// `history` on a terminal: a name that would steer the terminal is shown escaped.
TEST_F(ArchiveFileTest, PlainHistoryShowsControlCharactersInNamesEscaped) {
    auto archive = makeArchive(file);
    archive->setOperator("\x1B]0;owned\x07Мария\u202E");
    archive->setBenchName("Bench\x1B[2J 3");
    archiveRun(*archive);
    archive.reset();
    const fs::path out = folder.path() / "history.out";
    const std::string command = std::string("'") + HEATBENCH_BIN_DIR +
                                "/heatbench-cli' history 12345601 --archive '" + file.string() +
                                "' > '" + out.string() + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << readFile(out);
    const std::string text = readFile(out);
    EXPECT_NE(text.find("operator \\x1B]0;owned\\x07Мария<U+202E>"), std::string::npos) << text;
    EXPECT_NE(text.find("bench Bench\\x1B[2J 3"), std::string::npos) << text;
    EXPECT_EQ(text.find('\x1B'), std::string::npos) << "an escape reached the terminal";
    EXPECT_EQ(text.find("\u202E"), std::string::npos) << "an override reached the terminal";
}

TEST_F(ArchiveFileTest, AMissingArchiveHasNoHistoryAndIsNotMadeByAsking) {
    auto archive = makeArchive(file);
    EXPECT_TRUE(archive->history("12345601").empty());
    EXPECT_FALSE(fs::exists(file));
}

}  // namespace
}  // namespace heatbench

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
