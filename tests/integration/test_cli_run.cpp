// `heatbench-cli run` end to end: the real serial ports against heatbench-sim over
// pseudo-terminals, with line pacing, from the meter list to the saved outputs.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/fixtures/workbooks/template_workbook.h"
#include "tests/integration/sim_process.h"

namespace heatbench {
namespace {

using test::SimProcess;
using test::TempDir;
namespace fs = std::filesystem;

struct RunResult {
    int exitCode = -1;
    std::string output;  // standard output and error together
};

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs heatbench-cli with a bound; a run past it is killed and reported as such.
RunResult runCli(const std::vector<std::string>& args, const fs::path& outFile, int boundSeconds) {
    std::vector<std::string> all{std::string(HEATBENCH_BIN_DIR) + "/heatbench-cli"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return {};
    int status = 0;
    const auto deadline = test::Clock::now() + std::chrono::seconds(boundSeconds);
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (test::Clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return {-1, readFile(outFile) + "\n(killed: ran past the test's bound)"};
        }
        poll(nullptr, 0, 50);  // waiting on a child: there is no descriptor to wait on
    }
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(outFile)};
}

// Rows of a meter list file, fields split at ';' (the table holds no quoted text here).
std::vector<std::vector<std::string>> rowsOf(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::vector<std::string> fields;
        std::istringstream f(line);
        for (std::string field; std::getline(f, field, ';');) fields.push_back(field);
        rows.push_back(fields);
    }
    return rows;
}

class CliRun : public testing::Test {
protected:
    void startBench(int meters, const std::string& config = {}) {
        std::vector<std::string> extra{"--meters", std::to_string(meters)};
        if (!config.empty()) {
            std::ofstream(dir.path() / "sim.conf") << config;
            extra.insert(extra.end(), {"--config", (dir.path() / "sim.conf").string()});
        }
        sim = std::make_unique<SimProcess>(dir.path() / "links", extra, dir.path() / "sim.err");
        ASSERT_EQ(sim->lines(2).size(), 2u) << readFile(dir.path() / "sim.err");
        std::ofstream list(dir.path() / "meters.txt", std::ios::binary);
        for (int i = 1; i <= meters; ++i) list << "123456" << (i < 10 ? "0" : "") << i << ";" << i << "\r\n";
    }
    RunResult run(std::vector<std::string> extra, int boundSeconds = 120) {
        std::vector<std::string> args{"run",
                                      "--meter-port", (dir.path() / "links/mbus").string(),
                                      "--generator-port", (dir.path() / "links/generator").string(),
                                      "--meters", (dir.path() / "meters.txt").string(),
                                      "--table-out", (dir.path() / "table.txt").string()};
        args.insert(args.end(), extra.begin(), extra.end());
        return runCli(args, dir.path() / "run.out", boundSeconds);
    }
    std::vector<std::vector<std::string>> table() { return rowsOf(readFile(dir.path() / "table.txt")); }

    TempDir dir;
    std::unique_ptr<SimProcess> sim;
};

void expectComplete(const std::vector<std::string>& row) {
    ASSERT_EQ(row.size(), 15u);
    EXPECT_FALSE(row[9].empty()) << "third value";
    EXPECT_LT(std::stod(row[3]), std::stod(row[6]));
    EXPECT_LT(std::stod(row[6]), std::stod(row[9]));
    EXPECT_EQ(std::stol(row[12]), std::stol(row[10]) - std::stol(row[7]));
    EXPECT_FALSE(row[13].empty());
    EXPECT_FALSE(row[14].empty());
}

TEST_F(CliRun, ThreeMetersRunToTheAutomaticStopAndSave) {
    startBench(3);
    std::ofstream(dir.path() / "msrs.dat");  // the bench never creates it
    const fs::path book = dir.path() / "Protocol.xlsx";
    fixtures::writeFile(book, fixtures::zipParts(fixtures::templateParts()));
    std::ofstream(dir.path() / "report.ini")
        << "[MSExcel]\r\nFirstID=B4\r\nFirstVer=C7\r\nFirstTemp=J8\r\nDistanceNext=9\r\nActiveSheet=2\r\n";
    const RunResult r = run({"--save-local", dir.path().string(), "--check", "2", "--excel", book.string(),
                             "--settings", (dir.path() / "report.ini").string()});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const auto rows = table();
    ASSERT_EQ(rows.size(), 3u);
    for (const auto& row : rows) expectComplete(row);
    EXPECT_EQ(rows[1][0], "12345602");
    EXPECT_EQ(rows[1][2], "14");
    const std::string records = readFile(dir.path() / "msrs.dat");
    ASSERT_EQ(records.size(), 3u * 172u);
    EXPECT_EQ(records[168], 2);  // checkno of the first record
    EXPECT_NE(r.output.find("Reading address 3"), std::string::npos);
    // The report went into the workbook, saved over it: meter 1's serial in B4, meter 2's
    // nine rows lower.
    const std::string sheet = fixtures::unzipParts(fixtures::readFile(book)).at("xl/worksheets/sheet2.xml");
    EXPECT_EQ(fixtures::cellIn(sheet, "B4").value, "12345601");
    EXPECT_EQ(fixtures::cellIn(sheet, "B13").value, "12345602");
}

TEST_F(CliRun, EightMetersRunToTheAutomaticStop) {
    startBench(8);
    const RunResult r = run({});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const auto rows = table();
    ASSERT_EQ(rows.size(), 8u);
    for (const auto& row : rows) expectComplete(row);
}

TEST_F(CliRun, SilentMeterEndsByTheTimeLimit) {
    startBench(3, "meter 2 fault=silent\n");
    const RunResult r = run({"--max-seconds", "25"});
    ASSERT_EQ(r.exitCode, 3) << r.output;
    EXPECT_NE(r.output.find("No response..."), std::string::npos);
    const auto rows = table();  // written on exit 3 too
    ASSERT_EQ(rows.size(), 3u);
    expectComplete(rows[0]);
    expectComplete(rows[2]);
    EXPECT_EQ(rows[1][3], "");
}

TEST_F(CliRun, SpoiledAnswersAreLoggedAndTheRunCompletes) {
    // Meter 1 sends a bad checksum every third answer; meter 3 trickles its answers one byte
    // every 23 ms, slower than the 20 ms silence tick.
    startBench(3, "meter 1 fault=bad-checksum:3\nmeter 3 fault=trickle-over\n");
    const RunResult r = run({});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("Error decoding result values"), std::string::npos);
    for (const auto& row : table()) expectComplete(row);
}

TEST_F(CliRun, UsageAndPortErrors) {
    const RunResult usage = runCli({"run", "--meters", "x"}, dir.path() / "u.out", 30);
    EXPECT_EQ(usage.exitCode, 2);
    EXPECT_NE(usage.output.find("--meter-port is required"), std::string::npos);
    const RunResult badCheck = runCli({"run", "--check", "4"}, dir.path() / "c.out", 30);
    EXPECT_EQ(badCheck.exitCode, 2);
    const std::vector<std::string> ports{"run", "--meter-port", "COM1", "--generator-port", "COM2",
                                         "--meters", "m.txt"};
    auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> a = ports;
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    };
    const RunResult excelAlone = runCli(with({"--excel", "book.xlsx"}), dir.path() / "e.out", 30);
    EXPECT_EQ(excelAlone.exitCode, 2);
    EXPECT_NE(excelAlone.output.find("--excel needs --settings"), std::string::npos) << excelAlone.output;
    const RunResult noSettings =
        runCli(with({"--excel", "book.xlsx", "--settings", (dir.path() / "none.ini").string()}),
               dir.path() / "s.out", 30);
    EXPECT_EQ(noSettings.exitCode, 2);
    EXPECT_NE(noSettings.output.find("does not exist"), std::string::npos) << noSettings.output;

    std::ofstream(dir.path() / "meters.txt") << "12345601;1\n";
    const RunResult noPort = runCli({"run", "--meter-port", (dir.path() / "absent").string(),
                                     "--generator-port", (dir.path() / "absent2").string(),
                                     "--meters", (dir.path() / "meters.txt").string()},
                                    dir.path() / "p.out", 30);
    EXPECT_EQ(noPort.exitCode, 1);
    EXPECT_NE(noPort.output.find("cannot be opened"), std::string::npos);
}

}  // namespace
}  // namespace heatbench
