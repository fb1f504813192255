// The options of `heatbench-cli run` and the look at its outputs before START.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "cli/run_options.h"
#include "tests/case_names.h"
#include "tests/fixtures/workbooks/template_workbook.h"
#include "tests/temp_folder.h"

namespace heatbench {
namespace {

namespace fs = std::filesystem;
using heatbench::PrintTo;  // rows print as their names

std::vector<std::string> withPorts(std::vector<std::string> extra) {
    std::vector<std::string> args{"--meter-port", "COM1",     "--generator-port",
                                  "COM2",         "--meters", "m.txt"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

struct RefusedNumber {
    const char* name;
    const char* option;
    const char* value;
};

class RunOptionsNumbers : public testing::TestWithParam<RefusedNumber> {};

// A number option the bench could not read is a usage error, not a fallback taken later
// (a generator speed the port refuses at START, a timeout quietly taken as 500 ms).
TEST_P(RunOptionsNumbers, TextsThatAreNoWholeNumberAreUsageErrors) {
    const RefusedNumber& c = GetParam();
    const ParsedRunOptions parsed = parseRunOptions(withPorts({c.option, c.value}));
    EXPECT_FALSE(parsed.options) << c.option << " " << c.value;
    EXPECT_NE(parsed.error.find(c.option), std::string::npos) << parsed.error;
    EXPECT_NE(parsed.error.find(std::string("'") + c.value + "'"), std::string::npos)
        << parsed.error;
}

INSTANTIATE_TEST_SUITE_P(
    Refused, RunOptionsNumbers,
    testing::Values(RefusedNumber{"MeterSpeedWithLetters", "--meter-speed", "12x"},
                    RefusedNumber{"MeterSpeedEmpty", "--meter-speed", ""},
                    RefusedNumber{"GeneratorSpeedWord", "--generator-speed", "fast"},
                    RefusedNumber{"GeneratorSpeedBlank", "--generator-speed", " "},
                    RefusedNumber{"TimeoutWithUnit", "--timeout", "650ms"},
                    RefusedNumber{"TimeoutFraction", "--timeout", "6.5"},
                    RefusedNumber{"TimeoutBeyond32Bits", "--timeout", "4294967296"},
                    RefusedNumber{"FrequencyLetterO", "--frequency", "5O"},
                    RefusedNumber{"FrequencyFraction", "--frequency", "50.5"},
                    RefusedNumber{"CheckWithLetters", "--check", "2x"},
                    RefusedNumber{"CheckOutOfRange", "--check", "0"},
                    RefusedNumber{"MaxSecondsFraction", "--max-seconds", "1.5"},
                    RefusedNumber{"MaxSecondsBeyondTheTimer", "--max-seconds", "2147484"},
                    RefusedNumber{"MaxSecondsBeyond32Bits", "--max-seconds", "4294967296"},
                    RefusedNumber{"DataAgeWithComma", "--meter-data-age", "1,5"},
                    RefusedNumber{"DataAgeNegative", "--meter-data-age", "-1"},
                    RefusedNumber{"ToleranceWithPercentSign", "--frequency-tolerance", "0.1%"},
                    RefusedNumber{"StampToleranceWord", "--stamp-tolerance", "two"},
                    RefusedNumber{"FlowTemperatureWord", "--tf", "warm"},
                    RefusedNumber{"InstallationElsewhere", "--installation", "tank"},
                    RefusedNumber{"ScopeUnknown", "--scope", "everything"},
                    RefusedNumber{"RuleUnknown", "--rule", "majority"},
                    RefusedNumber{"PlannedBeyondFiveDigits", "--planned-pulses", "100000"},
                    RefusedNumber{"PlannedFraction", "--planned-pulses", "12.5"}),
    [](const auto& row) { return std::string(row.param.name); });

// The time limit is a timer of milliseconds in an int: beyond it the limit would be gone.
TEST(RunOptionsMaxSeconds, IsHeldToWhatTheTimerCanCount) {
    const ParsedRunOptions most = parseRunOptions(withPorts({"--max-seconds", "2147483"}));
    ASSERT_TRUE(most.options) << most.error;
    EXPECT_EQ(most.options->maxSeconds, 2147483);
    EXPECT_LE(std::int64_t{most.options->maxSeconds} * 1000, std::numeric_limits<int>::max());
    const ParsedRunOptions beyond = parseRunOptions(withPorts({"--max-seconds", "2147484"}));
    EXPECT_EQ(beyond.error, "--max-seconds takes a whole number from 1 to 2147483, not '2147484'");
}

struct KeptNumber {
    const char* name;
    const char* option;
    const char* value;
    std::string RunOptions::*field;
};

class RunOptionsKeptNumbers : public testing::TestWithParam<KeptNumber> {};

// Whole numbers go to the fields as typed: the bench's own fallbacks still apply to them
// (1200 baud is no speed of the list and keeps 2400; 150 Hz is refused with a message).
TEST_P(RunOptionsKeptNumbers, WholeNumbersReachTheFieldsAsTyped) {
    const KeptNumber& c = GetParam();
    const ParsedRunOptions parsed = parseRunOptions(withPorts({c.option, c.value}));
    ASSERT_TRUE(parsed.options) << parsed.error;
    EXPECT_EQ((*parsed.options).*c.field, c.value);
}

INSTANTIATE_TEST_SUITE_P(
    Kept, RunOptionsKeptNumbers,
    testing::Values(
        KeptNumber{"MeterSpeedNotInTheList", "--meter-speed", "1200", &RunOptions::meterSpeed},
        KeptNumber{"GeneratorSpeedWithBlanks", "--generator-speed", " 9600 ",
                   &RunOptions::generatorSpeed},
        KeptNumber{"TimeoutZero", "--timeout", "0", &RunOptions::timeout},
        KeptNumber{"TimeoutHex", "--timeout", "0x28A", &RunOptions::timeout},
        KeptNumber{"FrequencyAboveTheMaximum", "--frequency", "150", &RunOptions::frequency},
        KeptNumber{"FrequencyNegative", "--frequency", "-5", &RunOptions::frequency}),
    [](const auto& row) { return std::string(row.param.name); });

// Everything an output needs, writable; each case spoils one thing.
class OutputsBench {
  public:
    OutputsBench() {
        options.saveLocal = (root() / "data").string();
        options.tableOut = (root() / "out" / "table.txt").string();
        options.excel = (root() / "books" / "Protocol.xlsx").string();
        options.settings = (root() / "report.ini").string();
        options.meters = (root() / "meters.txt").string();
        std::ofstream(options.meters) << "12345601;1\r\n";
        fs::create_directories(root() / "data");
        fs::create_directories(root() / "out");
        fs::create_directories(root() / "books");
        std::ofstream(root() / "data" / "msrs.dat");
        fixtures::writeFile(options.excel, fixtures::zipParts(fixtures::templateParts()));
        writeSettings(2);
    }
    ~OutputsBench() {
        // Modes taken away are given back, so that the folder can go whatever runs the test.
        for (const fs::path& p : restore) {
            std::error_code ignored;
            fs::permissions(p, fs::perms::owner_all, fs::perm_options::add, ignored);
        }
    }
    OutputsBench(const OutputsBench&) = delete;
    OutputsBench& operator=(const OutputsBench&) = delete;

    const fs::path& root() const { return folder.path(); }
    void writeSettings(int sheet) {
        std::ofstream(options.settings, std::ios::trunc)
            << "[MSExcel]\r\nFirstID=B4\r\nFirstVer=C7\r\nFirstTemp=J8\r\nDistanceNext="
               "9\r\nActiveSheet="
            << sheet << "\r\n";
    }
    void withoutWriteBits(const fs::path& p) {
        restore.push_back(p);
        fs::permissions(p,
                        fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
    }

    test::TempFolder folder{"heatbench-run-outputs"};
    RunOptions options;
    std::vector<fs::path> restore;
};

struct SpoiledOutput {
    const char* name;
    std::function<void(OutputsBench&)> spoil;
    const char* option;  // the option the refusal names
    const char* reason;  // part of its text
};

class RunOutputsCheck : public testing::TestWithParam<SpoiledOutput> {};

TEST(RunOutputsCheck, WritableOutputsPassAndTheReportSettingsAreKept) {
    OutputsBench bench;
    const CheckedOutputs checked = checkRunOutputs(bench.options);
    EXPECT_EQ(checked.error, "");
    ASSERT_TRUE(checked.report);
    EXPECT_EQ(checked.report->UD_activeSheet, 2);
    EXPECT_EQ(checked.report->Edit_cell1, "B4");
}

// The test point comes from [Verification], the options over it; --tf and --tr set the check
// of --check.
TEST(RunOptionsTestPoint, OptionsOverTheSettingsFile) {
    test::TempFolder folder("heatbench-run-point");
    const fs::path ini = folder.path() / "bench.ini";
    std::ofstream(ini)
        << "[Verification]\nTf3=120\nTr3=50\nDtMin=2\nRule=best\nPlannedPulses=auto\n";
    const ParsedRunOptions parsed = parseRunOptions(
        withPorts({"--settings", ini.string(), "--check", "3", "--tr", "45.5", "--installation",
                   "flow", "--scope", "with-sensors", "--planned-pulses", "900"}));
    ASSERT_TRUE(parsed.options) << parsed.error;
    const CheckedOutputs out = checkRunOutputs(*parsed.options);
    ASSERT_TRUE(out.error.empty()) << out.error;
    const VerificationSettings& v = out.verification;
    EXPECT_EQ(v.checks[2].flowC, 120);
    EXPECT_EQ(v.checks[2].returnC, 45.5);
    EXPECT_EQ(v.checks[1].flowC, 55) << "another check keeps its default";
    EXPECT_EQ(v.deltaThetaMinK, 2);
    EXPECT_EQ(v.rule, metrology::VerdictRule::Best);
    EXPECT_EQ(v.installation, metrology::FlowSensorPipe::Flow);
    EXPECT_EQ(v.scope, metrology::LimitScope::WithSensors);
    EXPECT_EQ(v.plannedPulses, 900);
    const ParsedRunOptions autoPlan = parseRunOptions(withPorts({"--planned-pulses", "auto"}));
    ASSERT_TRUE(autoPlan.options);
    EXPECT_FALSE(checkRunOutputs(*autoPlan.options).verification.plannedPulses);
    const ParsedRunOptions guarded =
        parseRunOptions(withPorts({"--settings", ini.string(), "--rule", "guarded"}));
    ASSERT_TRUE(guarded.options) << guarded.error;
    EXPECT_EQ(checkRunOutputs(*guarded.options).verification.rule, metrology::VerdictRule::Guarded);
    const ParsedRunOptions wrong = parseRunOptions(withPorts({"--rule", "majority"}));
    EXPECT_EQ(wrong.error, "--rule takes bounds, guarded or simple, not 'majority'");
}

// Only the archive's own names are kept: another file beside it is an output like any.
TEST(RunOutputsCheck, FilesBesideTheArchiveThatAreNotItsOwnMayBeOutputs) {
    OutputsBench bench;
    for (const char* name : {"archive-old.sqlite", "archive.sqlite.json", "archive-.sqlite",
                             "archive-2.sqlite-log", "polls.json"}) {
        SCOPED_TRACE(name);
        bench.options.pollsOut = (bench.root() / "data" / name).string();
        EXPECT_EQ(checkRunOutputs(bench.options).error, "");
    }
}

TEST(RunOutputsCheck, NoOutputsAskedNothingToCheck) {
    RunOptions none;
    const CheckedOutputs checked = checkRunOutputs(none);
    EXPECT_EQ(checked.error, "");
    EXPECT_FALSE(checked.report);
}

TEST_P(RunOutputsCheck, AnOutputThatCouldNotBeWrittenIsRefusedWithItsReason) {
    const SpoiledOutput& c = GetParam();
    OutputsBench bench;
    c.spoil(bench);
    const bool bookThere = fs::is_regular_file(bench.options.excel);
    const std::string bookBefore = bookThere ? fixtures::readFile(bench.options.excel) : "";
    const CheckedOutputs checked = checkRunOutputs(bench.options);
    EXPECT_EQ(checked.error.rfind(std::string(c.option) + ": ", 0), 0u) << checked.error;
    EXPECT_NE(checked.error.find(c.reason), std::string::npos) << checked.error;
    EXPECT_FALSE(checked.report);
    // Looking at the workbook never changes it.
    if (bookThere) {
        EXPECT_EQ(fixtures::readFile(bench.options.excel), bookBefore);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Refused, RunOutputsCheck,
    testing::Values(
        SpoiledOutput{"RecordFolderMissing",
                      [](OutputsBench& b) { b.options.saveLocal = (b.root() / "none").string(); },
                      "--save-local", "msrs.dat\" does not exist"},
        SpoiledOutput{"RecordFileMissing",
                      [](OutputsBench& b) { fs::remove(b.root() / "data" / "msrs.dat"); },
                      "--save-local", "msrs.dat\" does not exist"},
        SpoiledOutput{"RecordFileIsAFolder",
                      [](OutputsBench& b) {
                          fs::remove(b.root() / "data" / "msrs.dat");
                          fs::create_directory(b.root() / "data" / "msrs.dat");
                      },
                      "--save-local", "is not a regular file"},
        SpoiledOutput{"RecordFileReadOnly",
                      [](OutputsBench& b) { b.withoutWriteBits(b.root() / "data" / "msrs.dat"); },
                      "--save-local", "msrs.dat\": Permission denied"},
        SpoiledOutput{"TableFolderMissing",
                      [](OutputsBench& b) {
                          b.options.tableOut = (b.root() / "none" / "table.txt").string();
                      },
                      "--table-out", "none\" does not exist"},
        SpoiledOutput{"TableFolderReadOnly",
                      [](OutputsBench& b) { b.withoutWriteBits(b.root() / "out"); }, "--table-out",
                      "cannot be written: it is read-only"},
        SpoiledOutput{"TableOutIsAFolder",
                      [](OutputsBench& b) { b.options.tableOut = (b.root() / "out").string(); },
                      "--table-out", "is a folder"},
        SpoiledOutput{"WorkbookMissing", [](OutputsBench& b) { fs::remove(b.options.excel); },
                      "--excel", "Protocol.xlsx"},
        SpoiledOutput{"WorkbookDamaged",
                      [](OutputsBench& b) { fixtures::writeFile(b.options.excel, "no package"); },
                      "--excel", "Protocol.xlsx"},
        SpoiledOutput{"WorkbookReadOnly",
                      [](OutputsBench& b) { b.withoutWriteBits(b.options.excel); }, "--excel",
                      "is read-only"},
        SpoiledOutput{"WorkbookOpenElsewhere",
                      [](OutputsBench& b) {
                          std::ofstream(b.root() / "books" / ".~lock.Protocol.xlsx#") << "x";
                      },
                      "--excel", "is open in another program"},
        SpoiledOutput{"WorkbookLacksTheSheet", [](OutputsBench& b) { b.writeSettings(3); },
                      "--excel", "3"},
        SpoiledOutput{"WorkbookSheetZero", [](OutputsBench& b) { b.writeSettings(0); }, "--excel",
                      "0"},
        SpoiledOutput{"WorkbookFolderReadOnly",
                      [](OutputsBench& b) { b.withoutWriteBits(b.root() / "books"); }, "--excel",
                      "cannot be written: it is read-only"},
        SpoiledOutput{"TableFileReadOnly",
                      [](OutputsBench& b) {
                          std::ofstream(b.options.tableOut) << "earlier";
                          b.withoutWriteBits(b.options.tableOut);
                      },
                      "--table-out", "table.txt\": Permission denied"},
        // Outputs aimed at the bench's own files, however they are named.
        SpoiledOutput{"VerdictOutIsTheRecordFile",
                      [](OutputsBench& b) {
                          b.options.verdictOut = (b.root() / "data" / "msrs.dat").string();
                      },
                      "--verdict-out", "is the bench's record file: no output may replace it"},
        SpoiledOutput{"TableOutIsTheRecordFileThroughALink",
                      [](OutputsBench& b) {
                          fs::create_symlink(b.root() / "data" / "msrs.dat",
                                             b.root() / "out" / "link.txt");
                          b.options.tableOut = (b.root() / "out" / "link.txt").string();
                      },
                      "--table-out", "is the bench's record file"},
        SpoiledOutput{"TableOutIsTheRecordFileThroughAHardLink",
                      [](OutputsBench& b) {
                          fs::create_hard_link(b.root() / "data" / "msrs.dat",
                                               b.root() / "out" / "hard.txt");
                          b.options.tableOut = (b.root() / "out" / "hard.txt").string();
                      },
                      "--table-out", "is the bench's record file"},
        SpoiledOutput{"PollsOutIsTheArchiveNotMadeYet",
                      [](OutputsBench& b) {
                          b.options.pollsOut = (b.root() / "data" / "archive.sqlite").string();
                      },
                      "--polls-out", "is the bench's archive"},
        SpoiledOutput{"PollsOutIsTheArchiveByAnotherSpelling",
                      [](OutputsBench& b) {
                          std::ofstream(b.root() / "data" / "archive.sqlite") << "db";
                          b.options.pollsOut =
                              (b.root() / "out" / ".." / "data" / "." / "archive.sqlite").string();
                      },
                      "--polls-out", "is the bench's archive"},
        SpoiledOutput{"VerdictOutIsTheArchivesLog",
                      [](OutputsBench& b) {
                          b.options.verdictOut =
                              (b.root() / "data" / "archive.sqlite-wal").string();
                      },
                      "--verdict-out", "is the bench's archive"},
        SpoiledOutput{"TableOutIsTheArchiveForANewerSchema",
                      [](OutputsBench& b) {
                          b.options.tableOut =
                              (b.root() / "data" / "archive-2.sqlite-shm").string();
                      },
                      "--table-out", "is the bench's archive"},
        SpoiledOutput{"PollsOutIsTheArchiveOfArchiveThroughAFolderLink",
                      [](OutputsBench& b) {
                          fs::create_directories(b.root() / "kept");
                          fs::create_directory_symlink(b.root() / "kept", b.root() / "alias");
                          b.options.archive = (b.root() / "kept" / "bench.sqlite").string();
                          b.options.pollsOut = (b.root() / "alias" / "bench.sqlite").string();
                      },
                      "--polls-out", "is the bench's archive"},
        SpoiledOutput{"VerdictOutIsTheSettingsFile",
                      [](OutputsBench& b) { b.options.verdictOut = b.options.settings; },
                      "--verdict-out", "is the settings file of --settings"},
        SpoiledOutput{"TableOutIsTheMeterList",
                      [](OutputsBench& b) { b.options.tableOut = b.options.meters; }, "--table-out",
                      "is the meter list of --meters"},
        SpoiledOutput{
            "WorkbookIsTheRecordFile",
            [](OutputsBench& b) { b.options.excel = (b.root() / "data" / "msrs.dat").string(); },
            "--excel", "is the bench's record file"},
        SpoiledOutput{"TwoOutputsOneFile",
                      [](OutputsBench& b) { b.options.verdictOut = b.options.tableOut; },
                      "--verdict-out", "is the file of --table-out as well"},
        SpoiledOutput{"TwoOutputsOneFileBySpelling",
                      [](OutputsBench& b) {
                          b.options.pollsOut = (b.root() / "out" / "." / "table.txt").string();
                      },
                      "--polls-out", "is the file of --table-out as well"}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace heatbench
