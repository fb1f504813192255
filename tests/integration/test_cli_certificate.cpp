// `heatbench-cli certificate` end to end: checks 1, 2 and 3 run by `heatbench-cli run
// --archive` against heatbench-sim, then the certificate of one serial from that archive,
// read back with pdftotext and page 1 rendered into build/artifacts/ for looking.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>

#include "tests/case_names.h"
#include "tests/integration/sim_process.h"

namespace heatbench {
namespace {

using heatbench::PrintTo;  // rows print as their names
namespace fs = std::filesystem;
using test::SimProcess;
using test::TempDir;

struct Result {
    int exitCode = -1;
    std::string output;  // standard output
    std::string errors;  // standard error
};

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A program with its arguments, no shell, its standard output into `outFile` and its standard
// error beside it (Qt may add lines of its own there); killed past the bound.
Result runProgram(const std::vector<std::string>& args, const fs::path& outFile, int boundSeconds) {
    std::vector<std::string> all = args;
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const fs::path errFile = outFile.string() + ".err";
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return {-1, "", "cannot start " + args[0]};
    const auto deadline = test::Clock::now() + std::chrono::seconds(boundSeconds);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) != pid) {
        if (test::Clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return {-1, readFile(outFile), readFile(errFile) + "\n(killed: past the test's bound)"};
        }
        poll(nullptr, 0, 50);  // waiting on a child: there is no descriptor to wait on
    }
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(outFile), readFile(errFile)};
}

std::string cli() {
    return std::string(HEATBENCH_BIN_DIR) + "/heatbench-cli";
}

// pdftotext joins or splits lines as the layout happens to fall: compare without blanks.
std::string withoutBlanks(std::string text) {
    std::erase_if(text, [](char c) { return c == ' ' || c == '\n' || c == '\f'; });
    return text;
}

// The text of member `key` of the object that starts at `from`: a string without its
// quotes, a number or null as written.
std::string memberText(const std::string& json, const std::string& key, std::size_t from) {
    const std::string k = "\"" + key + "\":";
    const std::size_t at = json.find(k, from);
    if (at == std::string::npos) return {};
    std::size_t begin = at + k.size();
    if (json[begin] == '"') {
        ++begin;
        return json.substr(begin, json.find('"', begin) - begin);
    }
    return json.substr(begin, json.find_first_of(",}", begin) - begin);
}

std::optional<std::array<double, 3>> errorOf(const std::string& json, std::size_t from) {
    const std::string key = "\"errorPercent\":{\"min\":";
    const std::size_t at = json.find(key, from);
    std::array<double, 3> v{};
    if (at == std::string::npos ||
        std::sscanf(json.c_str() + at + key.size(), "%lf,\"best\":%lf,\"max\":%lf", &v[0], &v[1],
                    &v[2]) != 3)
        return std::nullopt;
    return v;
}

// One check's run on the simulator: meters 12345601..03 at the check's temperatures.
struct CheckRun {
    int check;
    const char* tf;
    const char* tr;
    std::array<const char*, 3> errors;  // each meter's error, %
};

constexpr std::array<CheckRun, 3> kRuns{{
    {1, "43.5", "40", {"0", "0", "0"}},
    {2, "55", "40", {"0", "3", "0"}},  // meter 2 fails check 2
    {3, "137.5", "40", {"0", "0.2", "0"}},
}};

constexpr const char* kSerial = "12345602";

class CliCertificate : public testing::Test {
  protected:
    Result certificate(const std::vector<std::string>& extra, const std::string& name) {
        std::vector<std::string> args{cli(), "certificate"};
        args.insert(args.end(), extra.begin(), extra.end());
        return runProgram(args, dir.path() / (name + ".out"), 60);
    }

    TempDir dir;
    fs::path archive = dir.path() / "archive.sqlite";
    fs::path settings = dir.path() / "bench.ini";
};

TEST_F(CliCertificate, ThreeChecksOfTheSimulatedBenchMakeOneCertificate) {
    std::ofstream(settings) << "[Archive]\r\nOperator=Иван\r\nBenchName=Bench 7\r\n"
                               "[Equipment]\r\nName=Reference pulse generator\r\n"
                               "Serial=RG-0042\r\nCalibrationDue=2099-09-30\r\n";
    {
        std::ofstream list(dir.path() / "meters.txt", std::ios::binary);
        for (int i = 1; i <= 3; ++i)
            list << "1234560" << i << ";" << i << "\r\n";
    }
    std::array<std::string, 3> verdicts;
    for (const CheckRun& run : kRuns) {
        SCOPED_TRACE("check " + std::to_string(run.check));
        std::string config;
        for (int i = 0; i < 3; ++i)
            config += "meter " + std::to_string(i + 1) + " forward=" + run.tf +
                      " return=" + run.tr +
                      " step=0.001 error=" + run.errors[static_cast<std::size_t>(i)] + "%\n";
        const std::string k = std::to_string(run.check);
        const fs::path links = dir.path() / ("links" + k);
        std::ofstream(dir.path() / ("sim" + k + ".conf")) << config;
        SimProcess sim(links,
                       {"--meters", "3", "--config", (dir.path() / ("sim" + k + ".conf")).string()},
                       dir.path() / ("sim" + k + ".err"));
        ASSERT_EQ(sim.lines(2).size(), 2u) << readFile(dir.path() / ("sim" + k + ".err"));
        const fs::path verdict = dir.path() / ("verdict" + k + ".json");
        const Result r = runProgram({cli(),
                                     "run",
                                     "--meter-port",
                                     (links / "mbus").string(),
                                     "--generator-port",
                                     (links / "generator").string(),
                                     "--meters",
                                     (dir.path() / "meters.txt").string(),
                                     "--check",
                                     k,
                                     "--tf",
                                     run.tf,
                                     "--tr",
                                     run.tr,
                                     "--planned-pulses",
                                     "600",
                                     "--stamp-tolerance",
                                     "50",
                                     "--archive",
                                     archive.string(),
                                     "--settings",
                                     settings.string(),
                                     "--verdict-out",
                                     verdict.string()},
                                    dir.path() / ("run" + k + ".out"), 120);
        ASSERT_EQ(r.exitCode, 0) << r.errors;
        verdicts[static_cast<std::size_t>(run.check - 1)] = readFile(verdict);
    }

    const fs::path pdf = dir.path() / "certificate.pdf";
    const Result made = certificate({kSerial, "--archive", archive.string(), "--out", pdf.string(),
                                     "--settings", settings.string()},
                                    "certificate");
    ASSERT_EQ(made.exitCode, 0) << made.errors;
    const std::string prefix = "Certificate ";
    ASSERT_EQ(made.output.rfind(prefix + "HB-", 0), 0u) << made.output;
    const std::string number =
        made.output.substr(prefix.size(), made.output.find(' ', prefix.size()) - prefix.size());
    const std::string overall = withoutBlanks(made.output.substr(made.output.rfind(": ") + 2));
    EXPECT_NE(made.output.find(" of serial 12345602 written to " + pdf.string()), std::string::npos)
        << made.output;

    const fs::path textFile = dir.path() / "certificate.txt";
    const Result text =
        runProgram({"pdftotext", "-layout", "-enc", "UTF-8", pdf.string(), textFile.string()},
                   dir.path() / "pdftotext.out", 60);
    ASSERT_EQ(text.exitCode, 0) << text.errors
                                << " (scripts/install-deps.sh installs poppler-utils)";
    const std::string raw = readFile(textFile);
    const std::string all = withoutBlanks(raw);
    for (const std::string& item :
         {number, std::string(kSerial), std::string("Bench7"), std::string("Иван"),
          std::string("RG-0042"), "Overallverdict:" + overall})
        EXPECT_NE(all.find(item), std::string::npos) << item << "\n" << raw;

    // Each check as its run judged it: the verdict and the error with its bounds, in order.
    std::size_t errorAt = 0, verdictAt = 0;
    for (std::size_t c = 0; c < 3; ++c) {
        SCOPED_TRACE("check " + std::to_string(c + 1));
        const std::string& json = verdicts[c];
        const std::size_t meter = json.find("{\"row\":2,\"serial\":\"12345602\"");
        ASSERT_NE(meter, std::string::npos) << json;
        const std::string verdict = memberText(json, "verdict", meter);
        const auto e = errorOf(json, meter);
        ASSERT_TRUE(e && verdict != "null") << "no verdict in the run: " << json.substr(meter);

        // --verdict-out names the reason only where there is no decision; the archive keeps it.
        const std::string reason = memberText(json, "reason", meter);
        const std::string line = "Verdict" + verdict + "(" + (reason == "null" ? "" : reason + ")");
        verdictAt = all.find(line, verdictAt);
        ASSERT_NE(verdictAt, std::string::npos) << line << "\n" << raw;
        ++verdictAt;

        const std::string label = "Errore=ΔE/E−1";
        errorAt = all.find(label, errorAt);
        ASSERT_NE(errorAt, std::string::npos) << raw;
        errorAt += label.size();
        std::array<double, 3> printed{};
        char best[32] = {};
        ASSERT_EQ(std::sscanf(all.c_str() + errorAt, "%31[-+0-9.]%%,within%lfto%lf%%", best,
                              &printed[0], &printed[2]),
                  3)
            << all.substr(errorAt, 60);
        printed[1] = std::stod(best);
        const std::string b = best;
        const int decimals =
            b.find('.') == std::string::npos ? 0 : static_cast<int>(b.size() - b.find('.') - 1);
        const double half = 0.5 * std::pow(10.0, -decimals) * (1 + 1e-9);
        EXPECT_NEAR(printed[0], (*e)[0], half) << "min";
        EXPECT_NEAR(printed[1], (*e)[1], half) << "best";
        EXPECT_NEAR(printed[2], (*e)[2], half) << "max";
    }
    EXPECT_EQ(memberText(verdicts[1], "verdict", verdicts[1].find("\"serial\":\"12345602\"")),
              "fail")
        << "meter 2 is 3 % fast at check 2";
    EXPECT_EQ(overall, "fail");

    const fs::path artifacts = HEATBENCH_ARTIFACTS_DIR;
    fs::create_directories(artifacts);
    const fs::path png = artifacts / "certificate-from-archive-page1";
    fs::remove(png.string() + ".png");
    const Result render = runProgram({"pdftoppm", "-png", "-r", "60", "-f", "1", "-l", "1",
                                      "-singlefile", pdf.string(), png.string()},
                                     dir.path() / "pdftoppm.out", 60);
    ASSERT_EQ(render.exitCode, 0) << render.errors;
    EXPECT_GT(fs::file_size(png.string() + ".png"), 5000u);

    // A serial the archive never judged gets no certificate, and no file.
    const fs::path none = dir.path() / "none.pdf";
    const Result refused =
        certificate({"99999999", "--archive", archive.string(), "--out", none.string()}, "refused");
    EXPECT_EQ(refused.exitCode, 1) << refused.errors;
    EXPECT_EQ(refused.output, "");
    EXPECT_NE(refused.errors.find("heatbench-cli certificate: no checks of serial 99999999 in " +
                                  archive.string() + "\n"),
              std::string::npos)
        << refused.errors;
    EXPECT_FALSE(fs::exists(none));
}

struct UsageCase {
    const char* name;
    std::vector<std::string> args;
    const char* says;
};

class CliCertificateUsage : public CliCertificate, public testing::WithParamInterface<UsageCase> {};

TEST_P(CliCertificateUsage, IsExitStatusTwoWithTheReason) {
    const Result r = certificate(GetParam().args, "usage");
    EXPECT_EQ(r.exitCode, 2) << r.errors;
    EXPECT_NE(r.errors.find(std::string("heatbench-cli certificate: ") + GetParam().says + "\n"),
              std::string::npos)
        << r.errors;
    EXPECT_NE(r.errors.find("usage: heatbench-cli certificate SERIAL"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliCertificateUsage,
    testing::Values(UsageCase{"noSerial",
                              {"--archive", "a.sqlite", "--out", "c.pdf"},
                              "give one serial number"},
                    UsageCase{"twoSerials",
                              {"1", "2", "--archive", "a.sqlite", "--out", "c.pdf"},
                              "give one serial number"},
                    UsageCase{"noArchive", {"12345601", "--out", "c.pdf"}, "--archive is required"},
                    UsageCase{"noOut", {"12345601", "--archive", "a.sqlite"}, "--out is required"},
                    UsageCase{"outWithoutValue",
                              {"12345601", "--archive", "a.sqlite", "--out"},
                              "option --out needs a value"},
                    UsageCase{"unknownOption",
                              {"12345601", "--archive", "a.sqlite", "--out", "c.pdf", "--json"},
                              "unknown option '--json'"},
                    UsageCase{"missingSettings",
                              {"12345601", "--archive", "a.sqlite", "--out", "c.pdf", "--settings",
                               "/nonexistent/bench.ini"},
                              "settings file /nonexistent/bench.ini does not exist"}),
    [](const auto& row) { return std::string(row.param.name); });

// The settings' URL is checked as --archive's is: a usage error, its password never shown.
TEST_F(CliCertificate, APasswordUrlInTheSettingsIsExitStatusTwo) {
    std::ofstream(dir.path() / "a.sqlite");
    for (const char* url :
         {"postgresql://lab:s3cret@db.lab/archive", "POSTGRESQL://lab:s3cret@db.lab/archive"}) {
        SCOPED_TRACE(url);
        std::ofstream(settings, std::ios::trunc) << "[Archive]\r\nUrl=" << url << "\r\n";
        const Result r =
            certificate({"12345601", "--archive", (dir.path() / "a.sqlite").string(), "--out",
                         (dir.path() / "c.pdf").string(), "--settings", settings.string()},
                        "password");
        EXPECT_EQ(r.exitCode, 2) << r.errors;
        EXPECT_NE(r.errors.find("PGPASSFILE"), std::string::npos) << r.errors;
        EXPECT_EQ(r.errors.find("s3cret"), std::string::npos) << r.errors;
        EXPECT_EQ(r.output.find("s3cret"), std::string::npos) << r.output;
        EXPECT_FALSE(fs::exists(dir.path() / "c.pdf"));
    }
}

TEST_F(CliCertificate, AnArchiveThatCannotBeReadIsExitStatusOne) {
    const fs::path pdf = dir.path() / "c.pdf";
    const Result missing = certificate(
        {"12345601", "--archive", (dir.path() / "absent.sqlite").string(), "--out", pdf.string()},
        "missing");
    EXPECT_EQ(missing.exitCode, 1) << missing.errors;
    EXPECT_NE(missing.errors.find("heatbench-cli certificate: "), std::string::npos)
        << missing.errors;
    EXPECT_FALSE(fs::exists(dir.path() / "absent.sqlite")) << "nothing is made";

    std::ofstream(dir.path() / "empty.sqlite");
    const Result empty = certificate(
        {"12345601", "--archive", (dir.path() / "empty.sqlite").string(), "--out", pdf.string()},
        "empty");
    EXPECT_EQ(empty.exitCode, 1) << empty.errors;
    EXPECT_NE(empty.errors.find("holds no archive"), std::string::npos) << empty.errors;
    EXPECT_FALSE(fs::exists(pdf));
}

}  // namespace
}  // namespace heatbench
