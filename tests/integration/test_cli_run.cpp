// `heatbench-cli run` end to end: the real serial ports against heatbench-sim over
// pseudo-terminals, with line pacing, from the meter list to the saved outputs.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <termios.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <utility>

#include <QCoreApplication>
#include <set>

#include "archive/archive_schema.h"
#include "platform/qt_sql_database.h"
#include "tests/case_names.h"
#include "tests/fixtures/workbooks/template_workbook.h"
#include "tests/integration/sim_process.h"

namespace heatbench {
namespace {

using heatbench::PrintTo;  // rows print as their names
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

std::int64_t archiveCount(const fs::path& archive, const std::string& sql);
std::size_t occurrences(const std::string& text, const std::string& what);

// heatbench-cli as a child process: standard output to a file (or a descriptor the test
// holds), standard error to the same file unless it is given its own. The child starts
// with every signal at its default action, as from a terminal.
class CliProcess {
  public:
    CliProcess(const std::vector<std::string>& args, const fs::path& outFile, int stdoutFd = -1,
               const fs::path& errFile = {})
        : outFile_(outFile) {
        std::vector<std::string> all{std::string(HEATBENCH_BIN_DIR) + "/heatbench-cli"};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (stdoutFd >= 0)
            posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
        else
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outFile.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (!errFile.empty())
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errFile.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0644);
        else
            posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t all_signals, none;
        sigfillset(&all_signals);
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&attr, &all_signals);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        if (posix_spawn(&pid_, argv[0], &actions, &attr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&actions);
        errFile_ = errFile.empty() ? outFile : errFile;
    }
    ~CliProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    CliProcess(const CliProcess&) = delete;
    CliProcess& operator=(const CliProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // Waits until the output file holds `text` `times` times; false when the run ends first
    // or the bound passes.
    bool waitForOutput(const std::string& text, int times = 1, int boundSeconds = 60) {
        const auto deadline = test::Clock::now() + std::chrono::seconds(boundSeconds);
        while (test::Clock::now() < deadline) {
            const std::string out = readFile(outFile_);
            int found = 0;
            for (auto at = out.find(text); at != std::string::npos; at = out.find(text, at + 1))
                ++found;
            if (found >= times) return true;
            if (waitpid(pid_, &status_, WNOHANG) == pid_) {
                pid_ = -1;
                ended_ = true;
                return false;
            }
            poll(nullptr, 0, 50);  // the output is a file: there is no descriptor to wait on
        }
        return false;
    }

    void signal(int signo) const {
        if (pid_ > 0) kill(pid_, signo);
    }

    // The exit status once the run ends; a run past the bound is killed and reported so.
    RunResult wait(int boundSeconds) {
        if (!ended_ && pid_ <= 0) return {-1, "(not started)"};
        const auto deadline = test::Clock::now() + std::chrono::seconds(boundSeconds);
        while (!ended_) {
            if (waitpid(pid_, &status_, WNOHANG) == pid_) break;
            if (test::Clock::now() > deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status_, 0);
                pid_ = -1;
                return {-1, readFile(errFile_) + "\n(killed: ran past the test's bound)"};
            }
            poll(nullptr, 0, 50);  // waiting on a child: there is no descriptor to wait on
        }
        pid_ = -1;
        ended_ = true;
        std::string output = readFile(errFile_);
        if (WIFSIGNALED(status_))
            output += "\n(ended by signal " + std::to_string(WTERMSIG(status_)) + ")";
        return {WIFEXITED(status_) ? WEXITSTATUS(status_) : -1, output};
    }

  private:
    fs::path outFile_;
    fs::path errFile_;
    pid_t pid_ = -1;
    int status_ = 0;
    bool ended_ = false;
};

// Runs heatbench-cli with a bound; a run past it is killed and reported as such.
RunResult runCli(const std::vector<std::string>& args, const fs::path& outFile, int boundSeconds) {
    CliProcess cli(args, outFile);
    if (!cli.started()) return {};
    return cli.wait(boundSeconds);
}

// One count answer of the generator behind `link`, asked as the bench asks it; nullopt
// when none comes.
std::optional<long> generatorCount(const fs::path& link) {
    const int fd = open(link.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
    tcflush(fd, TCIFLUSH);  // answers to someone else's requests, left unread
    std::string answer;
    if (write(fd, "get curr", 8) == 8) {
        const auto deadline = test::Clock::now() + std::chrono::seconds(5);
        while (answer.size() < 7) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, test::remainingMs(deadline)) <= 0) break;
            char buf[64];
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) break;
            answer.append(buf, static_cast<std::size_t>(n));
        }
    }
    close(fd);
    if (answer.size() < 7 || answer[5] != '\n' || answer[6] != '\r') return std::nullopt;
    return std::stol(answer.substr(0, 5));
}

// The generator's count, twice, a fifth of a second apart: a generator that still pulses
// (50 Hz here) counts about ten pulses in between.
std::pair<long, long> generatorCountTwice(const fs::path& link) {
    const auto first = generatorCount(link);
    poll(nullptr, 0, 200);
    const auto second = generatorCount(link);
    return {first.value_or(-1), second.value_or(-1)};
}

void expectGeneratorStoppedAfterPulsing(const fs::path& link) {
    const auto [first, second] = generatorCountTwice(link);
    EXPECT_GT(first, 0) << "the generator never pulsed";
    EXPECT_EQ(first, second) << "the generator is still pulsing";
}

void expectGeneratorNeverStarted(const fs::path& link) {
    const auto [first, second] = generatorCountTwice(link);
    EXPECT_EQ(first, 0) << "the generator was started";
    EXPECT_EQ(second, 0) << "the generator was started";
}

// Rows of a meter list file, fields split at ';' (the table holds no quoted text here).
std::vector<std::vector<std::string>> rowsOf(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::vector<std::string> fields;
        std::istringstream f(line);
        for (std::string field; std::getline(f, field, ';');)
            fields.push_back(field);
        rows.push_back(fields);
    }
    return rows;
}

// The report's cells as the workbook fixture has them, on worksheet `sheet`.
void writeReportSettings(const fs::path& ini, int sheet) {
    std::ofstream(ini, std::ios::trunc) << "[MSExcel]\r\nFirstID=B4\r\nFirstVer=C7\r\nFirstTemp="
                                           "J8\r\nDistanceNext=9\r\nActiveSheet="
                                        << sheet << "\r\n";
}

class CliRun : public testing::Test {
  protected:
    void startBench(int meters, const std::string& config = {},
                    const std::vector<std::string>& simArgs = {}) {
        std::vector<std::string> extra{"--meters", std::to_string(meters)};
        extra.insert(extra.end(), simArgs.begin(), simArgs.end());
        if (!config.empty()) {
            std::ofstream(dir.path() / "sim.conf") << config;
            extra.insert(extra.end(), {"--config", (dir.path() / "sim.conf").string()});
        }
        sim = std::make_unique<SimProcess>(dir.path() / "links", extra, dir.path() / "sim.err");
        ASSERT_EQ(sim->lines(2).size(), 2u) << readFile(dir.path() / "sim.err");
        writeMeterList(meters);
    }
    void writeMeterList(int meters) {
        std::ofstream list(dir.path() / "meters.txt", std::ios::binary | std::ios::trunc);
        for (int i = 1; i <= meters; ++i)
            list << "123456" << (i < 10 ? "0" : "") << i << ";" << i << "\r\n";
    }
    std::vector<std::string> args(const std::vector<std::string>& extra) const {
        std::vector<std::string> all{"run",
                                     "--meter-port",
                                     meterPort.string(),
                                     "--generator-port",
                                     generatorLink().string(),
                                     "--meters",
                                     (dir.path() / "meters.txt").string(),
                                     "--table-out",
                                     (dir.path() / "table.txt").string()};
        all.insert(all.end(), extra.begin(), extra.end());
        return all;
    }
    RunResult run(std::vector<std::string> extra, int boundSeconds = 120) {
        return runCli(args(extra), dir.path() / "run.out", boundSeconds);
    }
    std::unique_ptr<CliProcess> start(const std::vector<std::string>& extra, int stdoutFd = -1,
                                      const fs::path& errFile = {}) {
        return std::make_unique<CliProcess>(args(extra), dir.path() / "run.out", stdoutFd, errFile);
    }
    std::vector<std::vector<std::string>> table() {
        return rowsOf(readFile(dir.path() / "table.txt"));
    }
    fs::path generatorLink() const { return dir.path() / "links/generator"; }

    // The places a complete check goes: an empty msrs.dat, the protocol workbook and the
    // settings naming its cells.
    std::vector<std::string> resultOutputs() {
        std::ofstream(dir.path() / "msrs.dat");
        fixtures::writeFile(book(), fixtures::zipParts(fixtures::templateParts()));
        bookBefore = fixtures::readFile(book());
        writeReportSettings(dir.path() / "report.ini", 2);
        return {"--save-local",  dir.path().string(), "--excel",
                book().string(), "--settings",        (dir.path() / "report.ini").string()};
    }
    fs::path book() const { return dir.path() / "Protocol.xlsx"; }
    void expectResultsUntouched() {
        EXPECT_EQ(fs::file_size(dir.path() / "msrs.dat"), 0u) << "records saved";
        EXPECT_EQ(fixtures::readFile(book()), bookBefore) << "workbook written";
    }

    TempDir dir;
    std::unique_ptr<SimProcess> sim;
    fs::path meterPort = dir.path() / "links/mbus";
    std::string bookBefore;
};

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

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
        << "[MSExcel]\r\nFirstID=B4\r\nFirstVer=C7\r\nFirstTemp=J8\r\nDistanceNext="
           "9\r\nActiveSheet=2\r\n";
    const RunResult r = run({"--save-local", dir.path().string(), "--check", "2", "--excel",
                             book.string(), "--settings", (dir.path() / "report.ini").string()});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const auto rows = table();
    ASSERT_EQ(rows.size(), 3u);
    for (const auto& row : rows)
        expectComplete(row);
    EXPECT_EQ(rows[1][0], "12345602");
    EXPECT_EQ(rows[1][2], "14");
    const std::string records = readFile(dir.path() / "msrs.dat");
    ASSERT_EQ(records.size(), 3u * 172u);
    EXPECT_EQ(records[168], 2);  // checkno of the first record
    EXPECT_NE(r.output.find("Reading address 3"), std::string::npos);
    // The report went into the workbook, saved over it: meter 1's serial in B4, meter 2's
    // nine rows lower.
    const std::string sheet =
        fixtures::unzipParts(fixtures::readFile(book)).at("xl/worksheets/sheet2.xml");
    EXPECT_EQ(fixtures::cellIn(sheet, "B4").value, "12345601");
    EXPECT_EQ(fixtures::cellIn(sheet, "B13").value, "12345602");
}

// One JSON line per poll, in request order; each a whole line.
std::vector<std::string> pollLines(const fs::path& file) {
    std::vector<std::string> lines;
    std::istringstream in(readFile(file));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST_F(CliRun, PollsOutHoldsEveryPollWithItsCount) {
    startBench(3);
    const fs::path polls = dir.path() / "polls.jsonl";
    // A machine busy with other tests stamps late by more than the default 2 ms, which the
    // bench rightly takes for answers that contradict each other.
    const RunResult r =
        run({"--polls-out", polls.string(), "--auto-set", "--stamp-tolerance", "50"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const auto lines = pollLines(polls);
    std::size_t requests = 0;
    for (std::size_t at = r.output.find("Reading address"); at != std::string::npos;
         at = r.output.find("Reading address", at + 1))
        ++requests;
    ASSERT_EQ(lines.size(), requests);
    int readings3 = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        EXPECT_EQ(lines[i].rfind("{\"n\":" + std::to_string(i + 1) + ",\"t\":", 0), 0u);
        EXPECT_EQ(lines[i].back(), '}');
        EXPECT_EQ(lines[i].find("\"pulses\":null"), std::string::npos)
            << "the generator answered every time";
        if (lines[i].find("\"outcome\":\"reading 3\"") != std::string::npos) ++readings3;
    }
    EXPECT_EQ(readings3, 3);
}

TEST_F(CliRun, PollsOutOfAKilledRunKeepsEveryPollMadeUntilThen) {
    startBench(3);
    const fs::path polls = dir.path() / "polls.jsonl";
    const auto cli = start({"--polls-out", polls.string()});
    ASSERT_TRUE(cli->waitForOutput("Reading address 3")) << readFile(dir.path() / "run.out");
    ASSERT_TRUE(cli->waitForOutput("Reading address 1", 2)) << readFile(dir.path() / "run.out");
    cli->signal(SIGKILL);
    const RunResult r = cli->wait(30);
    const auto lines = pollLines(polls);
    ASSERT_GE(lines.size(), 3u) << r.output;
    for (const std::string& line : lines)
        EXPECT_EQ(line.back(), '}') << line;
    EXPECT_EQ(readFile(polls).back(), '\n');
}

TEST_F(CliRun, EightMetersRunToTheAutomaticStop) {
    startBench(8);
    const RunResult r = run({});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const auto rows = table();
    ASSERT_EQ(rows.size(), 8u);
    for (const auto& row : rows)
        expectComplete(row);
}

// The figures after `"name":{` in a verdict's JSON, from `from` on: min, best, max.
std::optional<std::array<double, 3>> intervalAfter(const std::string& json, const std::string& name,
                                                   std::size_t from) {
    const std::string key = "\"" + name + "\":{\"min\":";
    const std::size_t at = json.find(key, from);
    if (at == std::string::npos) return std::nullopt;
    std::array<double, 3> v{};
    if (std::sscanf(json.c_str() + at + key.size(), "%lf,\"best\":%lf,\"max\":%lf", &v[0], &v[1],
                    &v[2]) != 3)
        return std::nullopt;
    return v;
}

// Three meters -3 %, 0 % and +3 % off at 55 / 40 degC, where check 2's limit is 0.7 %.
constexpr std::array<double, 3> kKnownErrors{-3.0, 0.0, 3.0};

std::string knownErrorMeters() {
    std::string config;
    for (std::size_t i = 0; i < kKnownErrors.size(); ++i)
        config += "meter " + std::to_string(i + 1) +
                  " forward=55 return=40 step=0.001 error=" + std::to_string(kKnownErrors[i]) +
                  "%\n";
    return config;
}

std::vector<std::string> knownErrorRun(const fs::path& verdict) {
    return {"--check",
            "2",
            "--tf",
            "55",
            "--tr",
            "40",
            "--planned-pulses",
            "600",
            "--stamp-tolerance",
            "50",
            "--verdict-out",
            verdict.string(),
            "--max-seconds",
            "90"};
}

// The outer meters fail, the middle one can only pass or be undecided, and every meter's
// error bounds hold its error.
void expectKnownErrorsHeld(const std::string& json) {
    ASSERT_NE(json.find("\"plannedPulses\":600"), std::string::npos) << json;
    std::size_t at = 0;
    for (std::size_t i = 0; i < kKnownErrors.size(); ++i) {
        SCOPED_TRACE("row " + std::to_string(i + 1));
        at = json.find("{\"row\":" + std::to_string(i + 1) + ",", at);
        ASSERT_NE(at, std::string::npos) << json;
        const auto pulses = intervalAfter(json, "pulses", at);
        const auto e = intervalAfter(json, "errorPercent", at);
        ASSERT_TRUE(pulses && e) << json.substr(at);
        EXPECT_GE((*pulses)[0], 600.0 - 1.0) << "reading 3 waits for the planned pulses";
        EXPECT_LE((*e)[0], kKnownErrors[i]);
        EXPECT_GE((*e)[2], kKnownErrors[i]);
        const std::string key = "\"verdict\":";
        const std::size_t from = json.find(key, at) + key.size();
        const std::string got = json.substr(from, json.find(',', from) - from);
        if (kKnownErrors[i] == 0.0)
            EXPECT_TRUE(got == "\"pass\"" || got == "\"inconclusive\"") << got;
        else
            EXPECT_EQ(got, "\"fail\"");
    }
}

TEST_F(CliRun, VerdictsOfMetersWithKnownErrorsHoldTheirErrors) {
    startBench(3, knownErrorMeters());
    const fs::path verdict = dir.path() / "verdict.json";
    const RunResult r = run(knownErrorRun(verdict));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    expectKnownErrorsHeld(readFile(verdict));
}

// The number after `"name":` in a JSON line; nullopt when it is null or missing.
std::optional<double> numberAfter(const std::string& line, const std::string& name) {
    const std::string key = "\"" + name + "\":";
    const std::size_t at = line.find(key);
    double v = 0;
    if (at == std::string::npos || std::sscanf(line.c_str() + at + key.size(), "%lf", &v) != 1)
        return std::nullopt;
    return v;
}

// Every seventh count answer of the generator goes out 130 ms late, past the bench's wait
// and past the request after it. Each poll's count still holds the simulator's count at the
// moment its request reached the meters, and so the verdicts hold the meters' errors.
TEST_F(CliRun, CountsAndVerdictsHoldWhenCountAnswersComeLate) {
    const fs::path events = dir.path() / "events.jsonl";
    startBench(3, knownErrorMeters() + "generator fault=late:7:130\n",
               {"--events", events.string()});
    const fs::path verdict = dir.path() / "verdict.json";
    const fs::path polls = dir.path() / "polls.jsonl";
    const RunResult r = run(concat(knownErrorRun(verdict), {"--polls-out", polls.string()}));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_GE(occurrences(r.output, "No response for PULSES count..."), 10u)
        << "the generator's answers came in time";
    expectKnownErrorsHeld(readFile(verdict));

    sim->stop();  // every line of the events is out
    std::vector<std::string> requests;
    for (const std::string& line : pollLines(events))
        if (line.find("\"frame\":\"REQ_UD2\"") != std::string::npos) requests.push_back(line);
    const auto lines = pollLines(polls);
    ASSERT_EQ(lines.size(), requests.size());
    ASSERT_GE(lines.size(), 10u);
    std::size_t counted = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        const auto pulses = numberAfter(lines[i], "pulses");
        const auto u = numberAfter(lines[i], "pulsesUncertainty");
        const auto truth = numberAfter(requests[i], "count");
        ASSERT_TRUE(truth) << requests[i];
        if (!pulses || !u) continue;
        ++counted;
        EXPECT_LE(*pulses - *u, *truth);
        EXPECT_GE(*pulses + *u, *truth);
    }
    EXPECT_EQ(counted, lines.size()) << "polls without a count";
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
    for (const auto& row : table())
        expectComplete(row);
}

TEST_F(CliRun, UsageAndPortErrors) {
    const RunResult usage = runCli({"run", "--meters", "x"}, dir.path() / "u.out", 30);
    EXPECT_EQ(usage.exitCode, 2);
    EXPECT_NE(usage.output.find("--meter-port is required"), std::string::npos);
    const RunResult badCheck = runCli({"run", "--check", "4"}, dir.path() / "c.out", 30);
    EXPECT_EQ(badCheck.exitCode, 2);
    const std::vector<std::string> ports{"run",  "--meter-port", "COM1", "--generator-port",
                                         "COM2", "--meters",     "m.txt"};
    auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> a = ports;
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    };
    const RunResult excelAlone = runCli(with({"--excel", "book.xlsx"}), dir.path() / "e.out", 30);
    EXPECT_EQ(excelAlone.exitCode, 2);
    EXPECT_NE(excelAlone.output.find("--excel needs --settings"), std::string::npos)
        << excelAlone.output;
    const RunResult noSettings =
        runCli(with({"--excel", "book.xlsx", "--settings", (dir.path() / "none.ini").string()}),
               dir.path() / "s.out", 30);
    EXPECT_EQ(noSettings.exitCode, 2);
    EXPECT_NE(noSettings.output.find("does not exist"), std::string::npos) << noSettings.output;

    std::ofstream(dir.path() / "meters.txt") << "12345601;1\n";
    const RunResult noPort = runCli(
        {"run", "--meter-port", (dir.path() / "absent").string(), "--generator-port",
         (dir.path() / "absent2").string(), "--meters", (dir.path() / "meters.txt").string()},
        dir.path() / "p.out", 30);
    EXPECT_EQ(noPort.exitCode, 1);
    EXPECT_NE(noPort.output.find("cannot be opened"), std::string::npos);
}

// The meter line vanishes mid-run (an adapter pulled out): its own simulator ends and takes
// its device with it, while the generator, behind a second simulator, stays reachable.
TEST_F(CliRun, LostMeterLineStopsTheGeneratorAndKeepsOnlyTheTable) {
    startBench(1);
    SimProcess meters(dir.path() / "meter-links", {"--meters", "3"}, dir.path() / "meter-sim.err");
    ASSERT_EQ(meters.lines(2).size(), 2u) << readFile(dir.path() / "meter-sim.err");
    writeMeterList(3);
    meterPort = dir.path() / "meter-links/mbus";
    const auto cli = start(resultOutputs());
    ASSERT_TRUE(cli->waitForOutput("Reading address 3")) << readFile(dir.path() / "run.out");
    meters.stop();
    const RunResult r = cli->wait(60);
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_NE(r.output.find("cannot be opened any more"), std::string::npos) << r.output;
    const auto rows = table();  // what was measured before the loss
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_FALSE(rows[0][3].empty());
    EXPECT_FALSE(rows[1][3].empty());
    expectResultsUntouched();
    expectGeneratorStoppedAfterPulsing(generatorLink());
}

// The generator behind a simulator of its own, so that it can vanish or freeze while the
// meters stay. The meters see the pulses of their own simulator's generator, which nobody
// starts: their values never grow, and only the generator's fault ends the run.
class CliRunGenerator : public CliRun {
  protected:
    void SetUp() override {
        startBench(3);
        generatorSim = std::make_unique<SimProcess>(
            dir.path() / "generator-links",
            std::vector<std::string>{"--meters", "1", "--events", events().string()},
            dir.path() / "generator-sim.err");
        ASSERT_EQ(generatorSim->lines(2).size(), 2u) << readFile(dir.path() / "generator-sim.err");
    }
    fs::path ownGenerator() const { return dir.path() / "generator-links/generator"; }
    fs::path events() const { return dir.path() / "generator-events.jsonl"; }
    // Waits, with a bound, until the generator's simulator has carried out `command`.
    bool generatorDid(const std::string& command) const {
        const auto deadline = test::Clock::now() + std::chrono::seconds(30);
        while (test::Clock::now() < deadline) {
            if (readFile(events()).find("\"command\":\"" + command + "\"") != std::string::npos)
                return true;
            poll(nullptr, 0, 20);  // the events are a file: there is no descriptor to wait on
        }
        return false;
    }
    std::unique_ptr<CliProcess> startOnOwnGenerator(const std::vector<std::string>& extra) {
        std::vector<std::string> a = args(extra);
        const auto at = std::find(a.begin(), a.end(), "--generator-port");
        *(at + 1) = ownGenerator().string();
        return std::make_unique<CliProcess>(a, dir.path() / "run.out", -1, dir.path() / "run.err");
    }
    void expectTheTableAndNothingSaved() {
        const auto rows = table();  // what was measured before the loss
        ASSERT_EQ(rows.size(), 3u);
        EXPECT_FALSE(rows[0][3].empty());
        expectResultsUntouched();
        const fs::path archive = dir.path() / "archive.sqlite";
        ASSERT_TRUE(fs::exists(archive));
        EXPECT_EQ(archiveCount(archive, "SELECT count(*) FROM saves"), 0) << "nothing saved";
        EXPECT_EQ(archiveCount(archive, "SELECT count(*) FROM runs WHERE ended_utc IS NOT NULL"),
                  1);
    }
    std::unique_ptr<SimProcess> generatorSim;
};

// Its adapter pulled out: the port is gone and cannot be opened again to send the stop.
TEST_F(CliRunGenerator, LostMidRunEndsTheRunAndSaysToSwitchItOffByHand) {
    const auto cli = startOnOwnGenerator(resultOutputs());
    ASSERT_TRUE(cli->waitForOutput("Reading address 2")) << readFile(dir.path() / "run.out");
    generatorSim->stop();
    const RunResult r = cli->wait(60);
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_NE(r.output.find("heatbench-cli run: the run was stopped before every meter had its "
                            "third reading: the generator on " +
                            ownGenerator().string() +
                            " was lost during the run (its port closed) and cannot be stopped: "
                            "switch it off by hand"),
              std::string::npos)
        << r.output;
    expectTheTableAndNothingSaved();
}

// Its port stays open but nothing answers (the simulator frozen): after 2 s without a count
// the run ends, and "set stop" waits on the line for the generator.
TEST_F(CliRunGenerator, SilentMidRunEndsTheRunAndItsStopStopsTheCount) {
    const auto cli = startOnOwnGenerator(resultOutputs());
    ASSERT_TRUE(cli->waitForOutput("Reading address 2")) << readFile(dir.path() / "run.out");
    generatorSim->pause();
    const RunResult r = cli->wait(60);
    EXPECT_EQ(readFile(events()).find("\"command\":\"set stop\""), std::string::npos);
    generatorSim->resume();
    // What the runner wrote meanwhile waited on the line: the generator takes it now.
    EXPECT_TRUE(generatorDid("set stop")) << readFile(events());
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_NE(r.output.find("the generator on " + ownGenerator().string() +
                            " gave no count answer for 2 s; \"set stop\" was sent"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("switch it off by hand"), std::string::npos) << r.output;
    EXPECT_NE(readFile(dir.path() / "run.out").find("No response for PULSES count..."),
              std::string::npos);
    expectTheTableAndNothingSaved();
    expectGeneratorStoppedAfterPulsing(ownGenerator());
}

// Without its generator a run could never finish: the meters would see no pulse.
TEST_F(CliRun, GeneratorPortThatCannotBeOpenedEndsTheRunBeforeStart) {
    startBench(3);
    std::vector<std::string> a = args(concat(resultOutputs(), {"--max-seconds", "5"}));
    const auto at = std::find(a.begin(), a.end(), "--generator-port");
    ASSERT_NE(at, a.end());
    *(at + 1) = (dir.path() / "absent").string();
    const RunResult r = runCli(a, dir.path() / "run.out", 60);
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_NE(r.output.find("the generator port"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("Reading address"), std::string::npos) << r.output;
    expectResultsUntouched();
}

TEST_F(CliRun, CutShortRunKeepsOnlyTheTable) {
    startBench(3, "meter 2 fault=silent\n");
    const RunResult r = run(concat(resultOutputs(), {"--max-seconds", "4"}));
    ASSERT_EQ(r.exitCode, 3) << r.output;
    const auto rows = table();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_FALSE(rows[0][3].empty());
    expectResultsUntouched();
    expectGeneratorStoppedAfterPulsing(generatorLink());
}

struct EndingSignal {
    const char* name;
    int signo;
};

class CliRunSignal : public CliRun, public testing::WithParamInterface<EndingSignal> {};

TEST_P(CliRunSignal, StopsTheGeneratorAndKeepsOnlyTheTable) {
    startBench(3);
    const auto cli = start(resultOutputs());
    ASSERT_TRUE(cli->waitForOutput("Reading address 2")) << readFile(dir.path() / "run.out");
    cli->signal(GetParam().signo);
    const RunResult r = cli->wait(60);
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_NE(r.output.find("interrupted by signal " + std::to_string(GetParam().signo)),
              std::string::npos)
        << r.output;
    const auto rows = table();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_FALSE(rows[0][3].empty());
    expectResultsUntouched();
    expectGeneratorStoppedAfterPulsing(generatorLink());
}

INSTANTIATE_TEST_SUITE_P(
    CliRun, CliRunSignal,
    testing::Values(EndingSignal{"Hangup", SIGHUP}, EndingSignal{"Interrupt", SIGINT},
                    EndingSignal{"Quit", SIGQUIT}, EndingSignal{"Terminate", SIGTERM},
                    EndingSignal{"User1", SIGUSR1}, EndingSignal{"User2", SIGUSR2},
                    EndingSignal{"Alarm", SIGALRM}, EndingSignal{"CpuLimit", SIGXCPU},
                    EndingSignal{"FileSizeFromAnotherProcess", SIGXFSZ},
                    EndingSignal{"Profiling", SIGPROF}, EndingSignal{"FirstRealTime", SIGRTMIN}),
    [](const auto& row) { return std::string(row.param.name); });

// `heatbench-cli run ... | head`: the reader goes away; and a log on a full disk.
struct LostLog {
    const char* name;
    bool readerGoesAway;  // else standard output is /dev/full
};

class CliRunLostLog : public CliRun, public testing::WithParamInterface<LostLog> {};

TEST_P(CliRunLostLog, StopsTheGeneratorAndEndsTheRun) {
    startBench(3);
    int out[2] = {-1, -1};
    if (GetParam().readerGoesAway) {
        ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    } else {
        out[1] = open("/dev/full", O_WRONLY | O_CLOEXEC);
        ASSERT_GE(out[1], 0) << "no /dev/full";
    }
    const fs::path errFile = dir.path() / "run.err";
    const auto cli = start(resultOutputs(), out[1], errFile);
    close(out[1]);
    if (GetParam().readerGoesAway) {
        // Read like `head` until the second meter is asked, then go away.
        std::string seen;
        const auto deadline = test::Clock::now() + std::chrono::seconds(60);
        while (seen.find("Reading address 2") == std::string::npos) {
            pollfd p{out[0], POLLIN, 0};
            if (poll(&p, 1, test::remainingMs(deadline)) <= 0) break;
            char buf[512];
            const ssize_t n = read(out[0], buf, sizeof buf);
            if (n <= 0) break;
            seen.append(buf, static_cast<std::size_t>(n));
        }
        close(out[0]);
        ASSERT_NE(seen.find("Reading address 2"), std::string::npos) << seen << readFile(errFile);
    }
    const RunResult r = cli->wait(60);
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_NE(r.output.find("the log cannot be written"), std::string::npos) << r.output;
    ASSERT_EQ(table().size(), 3u);
    expectResultsUntouched();
    const auto [first, second] = generatorCountTwice(generatorLink());
    EXPECT_GE(first, 0);
    EXPECT_EQ(first, second) << "the generator is still pulsing";
}

INSTANTIATE_TEST_SUITE_P(CliRun, CliRunLostLog,
                         testing::Values(LostLog{"ReaderGoesAway", true},
                                         LostLog{"DiskFull", false}),
                         [](const auto& row) { return std::string(row.param.name); });

struct BadNumber {
    const char* name;
    const char* option;
    const char* value;
};

class CliRunBadNumber : public CliRun, public testing::WithParamInterface<BadNumber> {};

// Such a text would otherwise fail the port at START or be taken as the window's fallback.
TEST_P(CliRunBadNumber, IsAUsageErrorBeforeAnythingIsSent) {
    startBench(3);
    const RunResult r = run(concat(resultOutputs(), {GetParam().option, GetParam().value}));
    EXPECT_EQ(r.exitCode, 2) << r.output;
    EXPECT_NE(r.output.find(std::string(GetParam().option) + " takes a whole number"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("Reading address"), std::string::npos) << r.output;
    EXPECT_FALSE(fs::exists(dir.path() / "table.txt"));
    expectResultsUntouched();
    expectGeneratorNeverStarted(generatorLink());
}

INSTANTIATE_TEST_SUITE_P(CliRun, CliRunBadNumber,
                         testing::Values(BadNumber{"GeneratorSpeed", "--generator-speed", "12x"},
                                         BadNumber{"MeterSpeed", "--meter-speed", "12x"},
                                         BadNumber{"Timeout", "--timeout", "abc"},
                                         BadNumber{"Frequency", "--frequency", "5O"},
                                         // Beyond what the time limit's timer can count.
                                         BadNumber{"MaxSecondsBeyondTheTimer", "--max-seconds",
                                                   "2147484"}),
                         [](const auto& row) { return std::string(row.param.name); });

// Whole numbers outside what the bench uses take the window's fallbacks: 1200 baud is no
// speed of the list (2400 stays), a timeout of 0 becomes 500 ms, 150 Hz is refused with
// the window's message and the generator keeps its frequency.
TEST_F(CliRun, WholeNumbersKeepTheWindowsFallbacks) {
    startBench(3);
    const RunResult r = run({"--meter-speed", "1200", "--timeout", "0", "--frequency", "150"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("Maximum frequency is 100 Hz!"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Reply timeout 0 ms is not usable"), std::string::npos) << r.output;
    for (const auto& row : table())
        expectComplete(row);
}

struct UnwritableOutput {
    const char* name;
    // Spoils one output in the run's folder; returns the options that point at it, if any.
    std::function<std::vector<std::string>(const fs::path& folder)> spoil;
    const char* reason;
};

class CliRunUnwritableOutput : public CliRun,
                               public testing::WithParamInterface<UnwritableOutput> {};

TEST_P(CliRunUnwritableOutput, IsRefusedBeforeAnyPulse) {
    startBench(3);
    const std::vector<std::string> outputs = resultOutputs();
    const RunResult r = run(concat(outputs, GetParam().spoil(dir.path())));
    // Modes taken away are given back, so that the folder can go whatever runs the test.
    for (const fs::path& p : {dir.path() / "msrs.dat", dir.path() / "read-only"}) {
        std::error_code ignored;
        fs::permissions(p, fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    EXPECT_EQ(r.exitCode, 2) << r.output;
    EXPECT_NE(r.output.find(GetParam().reason), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("Reading address"), std::string::npos) << r.output;
    expectResultsUntouched();
    expectGeneratorNeverStarted(generatorLink());
}

void removeWriteBits(const fs::path& p) {
    fs::permissions(p, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
}

INSTANTIATE_TEST_SUITE_P(
    CliRun, CliRunUnwritableOutput,
    testing::Values(UnwritableOutput{"RecordFileReadOnly",
                                     [](const fs::path& folder) {
                                         removeWriteBits(folder / "msrs.dat");
                                         return std::vector<std::string>{};
                                     },
                                     "msrs.dat\": Permission denied"},
                    UnwritableOutput{"WorkbookOpenElsewhere",
                                     [](const fs::path& folder) {
                                         std::ofstream(folder / ".~lock.Protocol.xlsx#")
                                             << "operator";
                                         return std::vector<std::string>{};
                                     },
                                     "is open in another program"},
                    UnwritableOutput{"WorkbookLacksTheSheet",
                                     [](const fs::path& folder) {
                                         writeReportSettings(folder / "report.ini", 3);
                                         return std::vector<std::string>{};
                                     },
                                     "--excel: "},
                    UnwritableOutput{"TableFolderReadOnly",
                                     [](const fs::path& folder) {
                                         fs::create_directory(folder / "read-only");
                                         removeWriteBits(folder / "read-only");
                                         return std::vector<std::string>{
                                             "--table-out",
                                             (folder / "read-only/table.txt").string()};
                                     },
                                     "--table-out: the folder"}),
    [](const auto& row) { return std::string(row.param.name); });

// A list without a single line would end at once, as if every meter had its third reading.
TEST_F(CliRun, AnEmptyMeterListIsRefusedBeforeStart) {
    startBench(3);
    std::ofstream(dir.path() / "meters.txt", std::ios::trunc);
    const RunResult r = run(resultOutputs());
    EXPECT_EQ(r.exitCode, 2) << r.output;
    EXPECT_NE(r.output.find("heatbench-cli run: the meter list has no meters"), std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("every meter"), std::string::npos) << r.output;
    EXPECT_FALSE(fs::exists(dir.path() / "table.txt"));
    EXPECT_FALSE(fs::exists(dir.path() / "archive.sqlite")) << "nothing archived";
    expectResultsUntouched();
    expectGeneratorNeverStarted(generatorLink());
}

// A list whose every meter has its third reading would be polled until the time ran out,
// taking nothing: the runner says why and asks nothing.
TEST_F(CliRun, AListWhoseMetersAllHaveTheirThirdReadingIsAskedNothing) {
    startBench(2);
    {
        std::ofstream list(dir.path() / "meters.txt", std::ios::binary | std::ios::trunc);
        for (int i = 1; i <= 2; ++i)
            list << "1234560" << i << ";" << i
                 << ";14;100;5;15.20;105;30;15.20;110;55;15.20;25;01/01/26;10:00:00\r\n";
    }
    const RunResult r = run(concat(resultOutputs(), {"--max-seconds", "5"}));
    EXPECT_EQ(r.exitCode, 3) << r.output;
    EXPECT_NE(r.output.find("Every meter already has its third reading: tick \"Clear table "
                            "values on START\" or clear the table\n"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("Time limit"), std::string::npos) << r.output;
    ASSERT_EQ(table().size(), 2u) << "the table is written on every way out";
    EXPECT_EQ(table()[1][9], "110");
    expectResultsUntouched();
    expectGeneratorNeverStarted(generatorLink());
    EXPECT_FALSE(fs::exists(dir.path() / "archive.sqlite")) << "no check to archive";
}

// The bench's own files are no outputs: a run would replace its records and its archive.
TEST_F(CliRun, OutputsAimedAtTheBenchsOwnFilesAreRefusedBeforeStart) {
    startBench(3);
    const std::vector<std::string> outputs = resultOutputs();
    std::ofstream(dir.path() / "msrs.dat", std::ios::binary) << std::string(172, 'r');
    const RunResult r =
        run(concat(outputs, {"--polls-out", (dir.path() / "archive.sqlite").string(),
                             "--verdict-out", (dir.path() / "msrs.dat").string()}));
    EXPECT_EQ(r.exitCode, 2) << r.output;
    EXPECT_NE(r.output.find("--polls-out: \"" + (dir.path() / "archive.sqlite").string() +
                            "\" is the bench's archive: no output may replace it"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(readFile(dir.path() / "msrs.dat"), std::string(172, 'r'));
    EXPECT_FALSE(fs::exists(dir.path() / "archive.sqlite"));
    EXPECT_EQ(fixtures::readFile(book()), bookBefore);
    expectGeneratorNeverStarted(generatorLink());
}

// A run that is killed leaves none of an earlier run's table and verdict under its names,
// only its own polls.
TEST_F(CliRun, OutputsOfAnEarlierRunAreGoneOnceTheNextStarts) {
    startBench(3);
    const fs::path polls = dir.path() / "polls.jsonl";
    const fs::path verdict = dir.path() / "verdict.json";
    const std::vector<std::string> outputs{"--polls-out", polls.string(), "--verdict-out",
                                           verdict.string()};
    ASSERT_EQ(run(outputs).exitCode, 0);
    ASSERT_TRUE(fs::exists(dir.path() / "table.txt"));
    ASSERT_TRUE(fs::exists(verdict));
    const std::size_t earlierPolls = pollLines(polls).size();
    const auto cli = start(outputs);
    ASSERT_TRUE(cli->waitForOutput("Reading address 2")) << readFile(dir.path() / "run.out");
    cli->signal(SIGKILL);
    cli->wait(30);
    EXPECT_FALSE(fs::exists(dir.path() / "table.txt"));
    EXPECT_FALSE(fs::exists(verdict));
    const std::size_t ownPolls = pollLines(polls).size();
    EXPECT_GE(ownPolls, 1u);
    EXPECT_LT(ownPolls, earlierPolls);
}

// A disk that takes no more than a few hundred bytes of a file: the table and the verdict
// are written whole or not at all, never cut.
TEST_F(CliRun, OutputsThatDoNotFitAreNotLeftHalfWritten) {
    startBench(3, "meter 2 fault=silent\n");
    const fs::path verdict = dir.path() / "verdict.json";
    const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(devNull, 0);
    const auto cli =
        start({"--verdict-out", verdict.string(), "--max-seconds", "3"}, devNull, "/dev/null");
    close(devNull);
    ASSERT_TRUE(cli->started());
    // Files of this process may grow to 100 bytes; the table of three rows and the verdict
    // need more. (Standard output and error go to /dev/null, which has no size.)
    const rlimit small{100, 100};
    ASSERT_EQ(prlimit(cli->pid(), RLIMIT_FSIZE, &small, nullptr), 0) << std::strerror(errno);
    const RunResult r = cli->wait(60);
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_FALSE(fs::exists(verdict)) << fs::file_size(verdict) << " bytes";
    EXPECT_FALSE(fs::exists(dir.path() / "table.txt")) << fs::file_size(dir.path() / "table.txt");
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

// The poll numbers in an archive, in order, and those of a --polls-out file.
std::vector<std::int64_t> archivedPolls(const fs::path& archive) {
    std::vector<std::int64_t> out;
    const auto db = openQtSqlDatabase(archive.string());
    for (const SqlRow& row : db->execute("SELECT n FROM polls ORDER BY n"))
        out.push_back(std::get<std::int64_t>(row.at(0)));
    return out;
}
std::vector<std::int64_t> pollNumbers(const fs::path& polls) {
    std::vector<std::int64_t> out;
    for (const std::string& line : pollLines(polls))
        out.push_back(std::stoll(line.substr(line.find(':') + 1)));
    return out;
}
std::int64_t archiveCount(const fs::path& archive, const std::string& sql) {
    const auto db = openQtSqlDatabase(archive.string());
    return std::get<std::int64_t>(db->execute(sql).at(0).at(0));
}
std::size_t occurrences(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST_F(CliRun, AWholeRunIsArchivedWithEveryPollAndItsVerdicts) {
    startBench(3);
    const fs::path polls = dir.path() / "polls.jsonl";
    const fs::path verdict = dir.path() / "verdict.json";
    const fs::path archive = dir.path() / "archive.sqlite";
    std::ofstream(dir.path() / "bench.ini")
        << "[Archive]\r\nOperator=Nobody\r\nBenchName=Bench 7\r\n";
    const RunResult r =
        run({"--polls-out", polls.string(), "--verdict-out", verdict.string(), "--archive",
             archive.string(), "--settings", (dir.path() / "bench.ini").string(), "--operator",
             "Иван", "--check", "2", "--stamp-tolerance", "50"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const auto numbers = pollNumbers(polls);
    ASSERT_FALSE(numbers.empty());
    EXPECT_EQ(archivedPolls(archive), numbers);
    EXPECT_EQ(archiveCount(archive,
                           "SELECT count(*) FROM polls WHERE length(answer) > 0 AND "
                           "outcome LIKE 'reading %'"),
              9);
    EXPECT_EQ(archiveCount(archive, "SELECT count(*) FROM table_rows"), 3);
    EXPECT_EQ(archiveCount(archive,
                           "SELECT count(*) FROM runs WHERE operator = 'Иван' AND "
                           "bench_name = 'Bench 7' AND check_no = 2 AND ended_utc IS "
                           "NOT NULL AND timeout_ms = 650"),
              1);
    // The verdicts are those of --verdict-out.
    const std::string judged = readFile(verdict);
    EXPECT_EQ(archiveCount(archive, "SELECT count(*) FROM verdicts"), 3);
    for (const char* v : {"pass", "fail", "inconclusive"})
        EXPECT_EQ(
            static_cast<std::size_t>(archiveCount(
                archive, std::string("SELECT count(*) FROM verdicts WHERE verdict = '") + v + "'")),
            occurrences(judged, std::string("\"verdict\":\"") + v + "\""))
            << v;

    const RunResult history =
        runCli({"history", "12345602", "--archive", archive.string(), "--json"},
               dir.path() / "history.out", 30);
    ASSERT_EQ(history.exitCode, 0) << history.output;
    EXPECT_EQ(history.output.rfind("[{\"bench\":\"", 0), 0u) << history.output;
    EXPECT_NE(history.output.find("\"check\":2,\"started\":\""), std::string::npos);
    EXPECT_NE(history.output.find("\"serial\":\"12345602\",\"polls\":"), std::string::npos);
    EXPECT_EQ(occurrences(history.output, "\"run\":"), 1u) << history.output;
}

TEST_F(CliRun, AKilledRunKeepsEveryPollInTheArchive) {
    startBench(3);
    const fs::path polls = dir.path() / "polls.jsonl";
    const fs::path archive = dir.path() / "archive.sqlite";
    const auto cli = start({"--polls-out", polls.string(), "--archive", archive.string()});
    ASSERT_TRUE(cli->waitForOutput("Reading address 3")) << readFile(dir.path() / "run.out");
    ASSERT_TRUE(cli->waitForOutput("Reading address 2", 2)) << readFile(dir.path() / "run.out");
    cli->signal(SIGKILL);
    cli->wait(30);
    const auto written = pollNumbers(polls);
    ASSERT_GE(written.size(), 3u);
    const auto archived = archivedPolls(archive);
    // Each poll goes into the archive before the poll record's line.
    const std::set<std::int64_t> kept(archived.begin(), archived.end());
    for (const std::int64_t n : written)
        EXPECT_TRUE(kept.count(n)) << "poll " << n << " is not in the archive";
    EXPECT_LE(archived.size(), written.size() + 1);
}

TEST_F(CliRun, AnArchiveThatCannotBeUsedIsToldAndTheRunGoesOnAsBefore) {
    startBench(3);
    std::ofstream(dir.path() / "msrs.dat");
    const fs::path notADatabase = dir.path() / "notes.txt";
    std::ofstream(notADatabase) << std::string(3000, 'n');
    const RunResult r =
        run({"--save-local", dir.path().string(), "--archive", notADatabase.string()});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("heatbench-cli run: The archive \"" + notADatabase.string() +
                            "\" cannot be used"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(fs::file_size(dir.path() / "msrs.dat"), 3u * 172u) << "the check is saved as ever";
    EXPECT_EQ(readFile(notADatabase), std::string(3000, 'n'));
}

TEST_F(CliRun, SaveLocalArchivesBesideTheRecordFileWithTheSave) {
    startBench(2);
    std::ofstream(dir.path() / "msrs.dat");
    const RunResult r = run({"--save-local", dir.path().string()});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const fs::path archive = dir.path() / "archive.sqlite";
    ASSERT_TRUE(fs::exists(archive)) << r.output;
    EXPECT_EQ(archiveCount(archive,
                           "SELECT count(*) FROM saves WHERE kind = 'record-file' AND "
                           "outcome = 'ok' AND run_id IS NOT NULL"),
              1);
    // The old record file, twice: the second time adds nothing.
    const std::vector<std::string> import{"archive", "import", (dir.path() / "msrs.dat").string(),
                                          "--archive", archive.string()};
    const RunResult first = runCli(import, dir.path() / "import1.out", 30);
    ASSERT_EQ(first.exitCode, 0) << first.output;
    EXPECT_NE(first.output.find("2 records in"), std::string::npos) << first.output;
    EXPECT_NE(first.output.find("2 imported"), std::string::npos) << first.output;
    const RunResult second = runCli(import, dir.path() / "import2.out", 30);
    ASSERT_EQ(second.exitCode, 0) << second.output;
    EXPECT_NE(second.output.find("0 imported"), std::string::npos) << second.output;
    EXPECT_NE(second.output.find("2 were there already"), std::string::npos) << second.output;
    const RunResult history =
        runCli({"history", "12345601", "--archive", archive.string()}, dir.path() / "h.out", 30);
    ASSERT_EQ(history.exitCode, 0) << history.output;
    EXPECT_EQ(occurrences(history.output, "\n"), 2u) << "the run and its imported record\n"
                                                     << history.output;
    EXPECT_NE(history.output.find("imported"), std::string::npos) << history.output;
}

TEST(CliArchive, UsageAndUnreadableArchives) {
    TempDir dir;
    const auto out = dir.path() / "out";
    EXPECT_EQ(runCli({"history", "1"}, out, 30).exitCode, 2);
    EXPECT_EQ(runCli({"history", "--archive", "x.sqlite"}, out, 30).exitCode, 2);
    EXPECT_EQ(runCli({"archive", "export"}, out, 30).exitCode, 2);
    const RunResult missing =
        runCli({"history", "1", "--archive", (dir.path() / "none.sqlite").string()}, out, 30);
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.output.find("does not exist"), std::string::npos) << missing.output;
    EXPECT_FALSE(fs::exists(dir.path() / "none.sqlite"));
    std::ofstream(dir.path() / "text.sqlite") << std::string(2000, 't');
    const RunResult text =
        runCli({"history", "1", "--archive", (dir.path() / "text.sqlite").string()}, out, 30);
    EXPECT_EQ(text.exitCode, 1);
    EXPECT_NE(text.output.find("not a database"), std::string::npos) << text.output;
    const RunResult noRecords = runCli({"archive", "import", (dir.path() / "none.dat").string(),
                                        "--archive", (dir.path() / "a.sqlite").string()},
                                       out, 30);
    EXPECT_EQ(noRecords.exitCode, 1);
    EXPECT_NE(noRecords.output.find("cannot read"), std::string::npos) << noRecords.output;
}

}  // namespace
}  // namespace heatbench

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);  // Qt's SQL drivers, for reading the archives
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
