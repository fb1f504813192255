// `heatbench-cli run` against heatbench-sim through a proxy on the meter line that holds one
// answer back past the reply timeout, until the next request has gone out, and loses the
// answer to that one, so that the bench takes the late answer for the next request: the
// verdict's bounds still hold the meter's true error.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "sim/pseudo_terminal.h"
#include "tests/integration/sim_process.h"

namespace heatbench {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using test::Clock;
using test::SimProcess;
using test::TempDir;

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Between the bench and the simulator's meter line: requests go through as they come; the
// answer to request `held` (counted from 1) comes only once the request after it has gone
// through, and the answer to that one never comes. Answers are told apart by their frames
// (68 L L 68 ... 16, L + 6 bytes), not by time, so that a slow machine stages the same.
class HoldingProxy {
  public:
    HoldingProxy(const fs::path& benchLink, const fs::path& simLink, int held)
        : bench_(benchLink), held_(held) {
        sim_ = open(simLink.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (sim_ < 0) throw std::runtime_error("cannot open " + simLink.string());
        termios t{};
        tcgetattr(sim_, &t);
        cfmakeraw(&t);
        tcsetattr(sim_, TCSANOW, &t);
        thread_ = std::thread([this] { run(); });
    }
    ~HoldingProxy() {
        stop_ = true;
        thread_.join();
        close(sim_);
    }
    HoldingProxy(const HoldingProxy&) = delete;
    HoldingProxy& operator=(const HoldingProxy&) = delete;

  private:
    // A REQ_UD2 or SND_NKE short frame: 10 C A CS 16.
    void countRequests(const std::uint8_t* bytes, std::size_t n) {
        fromBench_.insert(fromBench_.end(), bytes, bytes + n);
        while (fromBench_.size() >= 5) {
            const auto& f = fromBench_;
            if (f[0] == 0x10 && f[4] == 0x16 && ((f[1] + f[2]) & 0xFF) == f[3]) {
                if (++requests_ == held_ + 1) nextAt_ = Clock::now();
                fromBench_.erase(fromBench_.begin(), fromBench_.begin() + 5);
            } else {
                fromBench_.erase(fromBench_.begin());
            }
        }
    }

    static bool complete(const std::vector<std::uint8_t>& frame) {
        return frame.size() >= 2 && frame.size() >= static_cast<std::size_t>(frame[1]) + 6;
    }

    void run() {
        enum { Forward, Hold, Lose, Done } phase = Forward;
        std::vector<std::uint8_t> held, lost;
        bool released = false;
        while (!stop_) {
            pollfd fds[2] = {{bench_.masterFd(), POLLIN, 0}, {sim_, POLLIN, 0}};
            poll(fds, 2, 2);
            std::uint8_t buf[512];
            if (const std::size_t n = bench_.read(buf); n > 0) {
                countRequests(buf, n);
                for (std::size_t done = 0; done < n;) {
                    const ssize_t w = write(sim_, buf + done, n - done);
                    if (w > 0) done += static_cast<std::size_t>(w);
                }
            }
            if (phase == Forward && requests_ >= held_) phase = Hold;
            const ssize_t m = read(sim_, buf, sizeof buf);
            for (ssize_t i = 0; i < m; ++i) {
                if (phase == Hold) {
                    held.push_back(buf[i]);
                    if (complete(held)) phase = Lose;
                } else if (phase == Lose) {
                    lost.push_back(buf[i]);
                    if (complete(lost)) phase = Done;
                } else {
                    bench_.write(std::span<const std::uint8_t>(buf + i, 1));
                }
            }
            if (!released && phase >= Lose && requests_ > held_ &&
                Clock::now() >= nextAt_ + milliseconds(50)) {
                released = true;
                bench_.write(held);
            }
        }
    }

    sim::PseudoTerminal bench_;
    int sim_ = -1;
    const int held_;
    int requests_ = 0;
    Clock::time_point nextAt_{};
    std::vector<std::uint8_t> fromBench_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// heatbench-cli with its output in a file; killed when it outlasts the bound.
int runCli(const std::vector<std::string>& args, const fs::path& outFile, int boundSeconds) {
    std::vector<std::string> all{std::string(HEATBENCH_BIN_DIR) + "/heatbench-cli"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    const auto deadline = Clock::now() + std::chrono::seconds(boundSeconds);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(milliseconds(20));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(CliLateAnswer, AHeldAnswerGivesBoundsThatHoldTheMetersError) {
    TempDir dir;
    std::ofstream(dir.path() / "sim.conf") << "meter 1 error=+2.1%\n";
    SimProcess sim(dir.path() / "links",
                   {"--meters", "3", "--config", (dir.path() / "sim.conf").string()},
                   dir.path() / "sim.err");
    ASSERT_EQ(sim.lines(2).size(), 2u) << readFile(dir.path() / "sim.err");
    {
        std::ofstream list(dir.path() / "meters.txt", std::ios::binary);
        for (int i = 1; i <= 3; ++i)
            list << "1234560" << i << ";" << i << "\r\n";
    }
    // Meter 1's third request, its reading 3: its answer comes after the request to meter 2.
    HoldingProxy proxy(dir.path() / "bench-mbus", dir.path() / "links/mbus", 7);
    const fs::path polls = dir.path() / "polls.jsonl", verdict = dir.path() / "verdict.json";
    const int status = runCli(
        {"run", "--meter-port", (dir.path() / "bench-mbus").string(), "--generator-port",
         (dir.path() / "links/generator").string(), "--meters",
         (dir.path() / "meters.txt").string(), "--check", "2", "--tf", "70", "--tr", "50",
         "--polls-out", polls.string(), "--verdict-out", verdict.string(), "--max-seconds", "90"},
        dir.path() / "run.out", 120);
    ASSERT_EQ(status, 0) << readFile(dir.path() / "run.out");

    // The late answer: meter 1's serial at the request to address 2.
    std::istringstream lines(readFile(polls));
    std::string late;
    for (std::string line; std::getline(lines, line);)
        if (line.find("\"row\":2,") != std::string::npos &&
            line.find("\"serial\":\"12345601\"") != std::string::npos)
            late = line;
    ASSERT_FALSE(late.empty()) << readFile(polls);
    EXPECT_NE(late.find("\"outcome\":\"reading 3\""), std::string::npos) << late;
    EXPECT_NE(late.find("\"pulsesFrom\":7,\"pulsesWidened\":\"the answer carries address 1, not "
                        "2 as asked: it may belong to poll 7\""),
              std::string::npos)
        << late;

    const std::string json = readFile(verdict);
    const std::size_t row = json.find("{\"row\":1,");
    ASSERT_NE(row, std::string::npos) << json;
    const std::string key = "\"errorPercent\":{\"min\":";
    const std::size_t at = json.find(key, row);
    ASSERT_NE(at, std::string::npos) << json;
    double low = 0, best = 0, high = 0;
    ASSERT_EQ(std::sscanf(json.c_str() + at + key.size(), "%lf,\"best\":%lf,\"max\":%lf", &low,
                          &best, &high),
              3)
        << json.substr(row);
    EXPECT_LE(low, 2.1);
    EXPECT_GE(high, 2.1);
    const std::string verdictKey = "\"verdict\":";
    const std::size_t v = json.find(verdictKey, at) + verdictKey.size();
    EXPECT_NE(json.substr(v, json.find(',', v) - v), "\"pass\"") << "a meter 2.1 % fast";
}

}  // namespace
}  // namespace heatbench
