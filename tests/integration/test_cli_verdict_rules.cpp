// `heatbench-cli run` against heatbench-sim under the decision rules that read U(e): meters
// 0.05 % either side of the limit, the temperatures' uncertainty set, get no wrong verdict
// under guarded acceptance; under simple acceptance the verdict's document and the
// certificate name the rule.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include "tests/integration/sim_process.h"

namespace heatbench {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using test::Clock;
using test::SimProcess;
using test::TempDir;

// Reads in binary, so line ends come through unchanged. A file that cannot be opened gives an
// empty string, which run() then meets as a document that does not parse and not as an exception.
std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A program with its standard output and error in `outFile`; killed when it outlasts the
// bound. Its exit status, or -1.
int runProgram(const std::vector<std::string>& args, const fs::path& outFile, int boundSeconds) {
    // posix_spawnp takes mutable character pointers, so the arguments are copied first. The
    // pointers in `argv` point into `all`, which must not change or go before the spawn.
    std::vector<std::string> all = args;
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The order counts: standard output is opened on the file first, then standard error becomes a
    // duplicate of it. Sharing one open file, the two streams do not overwrite each other.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    // A name without a slash, such as "pdftotext", is looked up in PATH; cli() gives a full path.
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    const auto deadline = Clock::now() + std::chrono::seconds(boundSeconds);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            // After the kill a blocking waitpid reaps the child, so no zombie stays behind. A
            // child ended by some other signal also gives -1, through WIFEXITED below.
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        poll(nullptr, 0, 50);  // waiting on a child: there is no descriptor to wait on
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string cli() {
    return std::string(HEATBENCH_BIN_DIR) + "/heatbench-cli";
}

// Meters 12345601... of the given errors at check 2's 55 / 40 °C, behind the simulator.
class RulesBench {
  public:
    // Writes the simulator's settings, starts it, then writes the meter list. Meter i has address
    // i and the serial 123456 followed by two digits: the errors {0.3, 2.0} give "12345601;1" and
    // "12345602;2". The two-digit form holds for up to 99 meters.
    explicit RulesBench(const std::vector<double>& errors) {
        std::ostringstream config;
        // The classic locale writes 0.65 with a point, whatever the global locale is.
        config.imbue(std::locale::classic());
        for (std::size_t i = 0; i < errors.size(); ++i)
            config << "meter " << i + 1 << " forward=55 return=40 step=0.001 error=" << errors[i]
                   << "%\n";
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the simulator starts.
        std::ofstream(dir.path() / "sim.conf") << config.str();
        sim = std::make_unique<SimProcess>(
            dir.path() / "links",
            std::vector<std::string>{"--meters", std::to_string(errors.size()), "--config",
                                     (dir.path() / "sim.conf").string()},
            dir.path() / "sim.err");
        std::ofstream list(dir.path() / "meters.txt", std::ios::binary);
        for (std::size_t i = 1; i <= errors.size(); ++i)
            list << "123456" << (i < 10 ? "0" : "") << i << ";" << i << "\r\n";
    }

    // A run of check 2 with the settings file `section`; its --verdict-out.
    Json run(const std::string& section, int planned, const std::vector<std::string>& extra = {}) {
        if (sim->lines(2).size() != 2) {
            ADD_FAILURE() << "the simulator did not start: " << readFile(dir.path() / "sim.err");
            return {};
        }
        std::ofstream(dir.path() / "bench.ini") << section;
        std::vector<std::string> args{
            cli(), "run", "--meter-port", (dir.path() / "links/mbus").string(), "--generator-port",
            (dir.path() / "links/generator").string(), "--meters",
            (dir.path() / "meters.txt").string(), "--settings", (dir.path() / "bench.ini").string(),
            "--check", "2", "--planned-pulses", std::to_string(planned),
            // A loaded machine stamps later than the default 2 ms.
            "--stamp-tolerance", "50", "--verdict-out", verdict().string(), "--max-seconds", "150"};
        args.insert(args.end(), extra.begin(), extra.end());
        // The bound of 200 s is above the 150 given as --max-seconds, which leaves the program 50
        // s to end by itself before it is killed.
        const int status = runProgram(args, dir.path() / "run.out", 200);
        EXPECT_EQ(status, 0) << readFile(dir.path() / "run.out");
        // With exceptions off, a text that is no JSON gives a discarded value, which the next line
        // reports together with the file's content.
        Json doc = Json::parse(readFile(verdict()), nullptr, false);
        EXPECT_FALSE(doc.is_discarded()) << readFile(verdict());
        return doc;
    }
    fs::path verdict() const { return dir.path() / "verdict.json"; }

    // Declared before `sim`, so it is destroyed after it: the simulator is gone before the folder
    // with its links and settings is.
    TempDir dir;
    std::unique_ptr<SimProcess> sim;
};

// Check 2's limit is 0.7 %. The temperatures known to 10 mK a sensor, mostly in common: the
// meters near the limit may stay undecided, never wrongly decided; those far from it are
// decided, and every meter's bounds hold its error.
TEST(CliVerdictRules, GuardedAcceptanceGivesNoWrongVerdictNearTheLimit) {
    // The first four lie 0.05 inside or outside the limit of 0.7, on both signs; 0, 2.5 and -3 lie
    // far from it.
    const std::vector<double> errors{0.65, 0.75, -0.65, -0.75, 0, 2.5, -3};
    RulesBench bench(errors);
    const Json doc =
        bench.run("[Verification]\nUTf2=0.01\nUTr2=0.01\nRTfTr2=0.9\nRule=guarded\n", 1200);
    ASSERT_TRUE(doc.is_object());
    EXPECT_EQ(doc["rule"], "guarded");
    EXPECT_EQ(doc["decisionRule"], "guarded acceptance, w = U(e)");
    EXPECT_EQ(doc["testPoint"]["rTfTr"], 0.9);
    EXPECT_EQ(doc["testPoint"]["band"]["inside"], true);
    const double limit = doc["testPoint"]["limitPercent"];
    ASSERT_EQ(doc["meters"].size(), errors.size());
    for (std::size_t i = 0; i < errors.size(); ++i) {
        const Json& m = doc["meters"][i];
        SCOPED_TRACE("row " + std::to_string(i + 1) + ", error " + std::to_string(errors[i]) +
                     " %: " + m.dump());
        ASSERT_TRUE(m["errorPercent"].is_object());
        const Json& e = m["errorPercent"];
        EXPECT_LE(e["min"].get<double>(), errors[i]);
        EXPECT_GE(e["max"].get<double>(), errors[i]);
        const Json& u = m["uncertainty"];
        ASSERT_TRUE(u.is_object());
        EXPECT_EQ(u["coverage"], 2);
        const double U = u["expanded"];
        EXPECT_GT(U, 0);
        const std::string verdict = m["verdict"];
        const double best = e["best"];
        // Each verdict is checked twice: against the error the simulator was given, then against
        // the rule's arithmetic. With U = 0.1 and a limit of 0.7, a best value of 0.5 passes
        // (0.6), 0.65 is undecided (0.75 above, 0.55 below) and 0.85 fails (0.75).
        if (verdict == "pass") {
            EXPECT_LE(std::fabs(errors[i]), limit) << "a wrong pass";
            EXPECT_LE(std::fabs(best) + U, limit);
        } else if (verdict == "fail") {
            EXPECT_GT(std::fabs(errors[i]), limit) << "a wrong fail";
            EXPECT_GT(std::fabs(best) - U, limit);
        } else {
            EXPECT_EQ(verdict, "inconclusive");
            EXPECT_EQ(m["reason"], "guard-band");
            EXPECT_LT(std::fabs(errors[i]), 1.0) << "a meter far from the limit is decided";
        }
        const double p = m["probabilityWithinLimit"];
        EXPECT_GE(p, 0);
        EXPECT_LE(p, 1);
    }
}

// Under simple acceptance the document and the certificate say so, whatever the verdicts.
TEST(CliVerdictRules, SimpleAcceptanceIsNamedInTheVerdictAndOnTheCertificate) {
    RulesBench bench({0.3, 2.0});
    // The run stores its check here, and the certificate command below reads the same archive.
    const fs::path archive = bench.dir.path() / "archive.sqlite";
    const Json doc = bench.run("[Verification]\nUTf2=0.01\nUTr2=0.01\nRule=simple\n", 600,
                               {"--archive", archive.string()});
    ASSERT_TRUE(doc.is_object());
    EXPECT_EQ(doc["rule"], "simple");
    EXPECT_EQ(doc["decisionRule"], "simple acceptance");
    for (const Json& m : doc["meters"]) {
        SCOPED_TRACE(m.dump());
        ASSERT_TRUE(m["uncertainty"].is_object());
        const double U = m["uncertainty"]["expanded"];
        const double limit = m["limitPercent"];
        // With a limit of 0.7 the border is U = 0.14: above it the meter must name its uncertainty
        // as the reason, at or below it simple acceptance must decide.
        if (U > limit / 5)
            EXPECT_EQ(m["reason"], "uncertainty-too-large");
        else
            EXPECT_NE(m["verdict"], "inconclusive");
    }
    const fs::path pdf = bench.dir.path() / "certificate.pdf";
    ASSERT_EQ(runProgram({cli(), "certificate", "12345601", "--archive", archive.string(), "--out",
                          pdf.string()},
                         bench.dir.path() / "certificate.out", 60),
              0)
        << readFile(bench.dir.path() / "certificate.out");
    const fs::path text = bench.dir.path() / "certificate.txt";
    ASSERT_EQ(runProgram({"pdftotext", "-enc", "UTF-8", pdf.string(), text.string()},
                         bench.dir.path() / "pdftotext.out", 60),
              0)
        << readFile(bench.dir.path() / "pdftotext.out")
        << " (scripts/install-deps.sh installs poppler-utils)";
    std::string all = readFile(text);
    // pdftotext breaks lines where the page does, so a sentence can be split. With spaces for the
    // line ends, find() matches it across the break.
    std::replace(all.begin(), all.end(), '\n', ' ');
    EXPECT_NE(all.find("simple acceptance"), std::string::npos) << all;
    EXPECT_NE(all.find("The expanded uncertainty U is stated at a coverage factor k = 2, about "
                       "95 %."),
              std::string::npos)
        << all;
}

}  // namespace
}  // namespace heatbench
