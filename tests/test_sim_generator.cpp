// The simulated pulse generator: counting on its clock, and its 8-byte commands without
// line end, whole, split, run together or mixed with noise.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "case_names.h"

#include "sim/generator_model.h"
#include "sim/sim_config.h"

namespace heatbench::sim {
namespace {

using heatbench::PrintTo;  // rows print as their names
using std::chrono::milliseconds;
using std::chrono::seconds;

std::string send(GeneratorModel& g, std::string_view text, SimTime at) {
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    const auto answer = g.receive(bytes, at);
    return std::string(answer.begin(), answer.end());
}

class Generator : public testing::Test {
  protected:
    GeneratorModel g{GeneratorConfig{}};
};

TEST_F(Generator, CountsNothingBeforeStart) {
    EXPECT_EQ(g.count(seconds(5)), 0);
    EXPECT_EQ(send(g, "get curr", seconds(5)), std::string("00000\n\r"));
}

TEST_F(Generator, CountsAtFiftyHertzUntilAFrequencyIsSet) {
    send(g, "set str1", seconds(10));
    EXPECT_EQ(g.count(seconds(10) + milliseconds(300)), 15);
    EXPECT_EQ(g.count(seconds(11)), 50);
    EXPECT_EQ(send(g, "get curr", seconds(12)), std::string("00100\n\r"));
    EXPECT_EQ(send(g, "get puls", seconds(12)), std::string("00100\n\r"));
}

TEST_F(Generator, RepeatedStartDoesNotRestartTheCount) {
    send(g, "set str1", seconds(0));
    send(g, "set str1", milliseconds(50));  // the bench sends it twice, 50 ms apart
    EXPECT_EQ(g.count(seconds(1)), 50);
}

TEST_F(Generator, StopHoldsTheCountAndAStartBeginsAgainFromZero) {
    send(g, "set str1", seconds(0));
    send(g, "set stop", seconds(1));
    send(g, "set stop", seconds(1) + milliseconds(50));
    EXPECT_EQ(g.count(seconds(4)), 50);
    EXPECT_FALSE(g.running());
    send(g, "set str1", seconds(5));
    EXPECT_EQ(g.count(seconds(6)), 50);
    // The meters saw every pulse of both runs.
    EXPECT_EQ(g.totalPulses(seconds(6)), 100);
}

TEST_F(Generator, NewFrequencyCountsFromWhenItCame) {
    send(g, "set freq=100", seconds(0));
    send(g, "set str1", seconds(0));
    send(g, "set freq=10", seconds(1));
    g.idle(seconds(1) + GeneratorModel::kCommandIdle);  // two digits: settled by silence
    EXPECT_EQ(g.count(seconds(3)), 100 + 20);
    EXPECT_EQ(g.frequencyHz(), 10);
    send(g, "set freq=0", seconds(3));
    g.idle(seconds(4));
    EXPECT_EQ(g.count(seconds(9)), 120);
}

TEST_F(Generator, FractionOfAPulseIsCarriedOverAFrequencyChange) {
    send(g, "set freq=3", seconds(0));
    send(g, "set str1", seconds(0));
    send(g, "set freq=3", milliseconds(500));  // 1.5 pulses so far
    EXPECT_EQ(g.count(seconds(1)), 3);         // not 1 + 1
}

TEST_F(Generator, CountAnswerIsModuloOneHundredThousand) {
    send(g, "set freq=100", seconds(0));
    send(g, "set str1", seconds(0));
    EXPECT_EQ(send(g, "get curr", milliseconds(1'234'560)), std::string("23456\n\r"));
}

TEST_F(Generator, LongRunsDoNotOverflow) {
    send(g, "set freq=999", seconds(0));
    send(g, "set str1", seconds(0));
    const SimTime centuryLater = seconds(3600LL * 24 * 365 * 100);
    EXPECT_EQ(g.count(centuryLater), 999LL * 3600 * 24 * 365 * 100);
}

TEST(GeneratorFaults, CountsWithoutLineEnd) {
    GeneratorModel g{GeneratorConfig{.startFrequencyHz = 50, .lineEnd = false}};
    send(g, "set str1", seconds(0));
    EXPECT_EQ(send(g, "get curr", seconds(1)), "00050");
}

// --- answers held back ---------------------------------------------------------------

// What a generator with `fault` in its config line answers to "get curr" at each of `at`
// (ms), and when the answers go out: each time the loop comes round, every 1 ms.
struct Sent {
    int atMs;
    std::string bytes;
    friend bool operator==(const Sent&, const Sent&) = default;
};

void PrintTo(const Sent& s, std::ostream* os) {
    *os << s.atMs << " ms: " << testing::PrintToString(s.bytes);
}

std::vector<Sent> lateRun(const std::string& fault, const std::vector<int>& requestsMs,
                          int untilMs) {
    SimConfig config = defaultConfig(1);
    applyConfigText(config, "generator fault=" + fault + "\n", "t.conf");
    GeneratorModel g{config.generator};
    send(g, "set freq=100", milliseconds(0));
    send(g, "set str1", milliseconds(0));
    std::vector<Sent> out;
    std::size_t next = 0;
    for (int ms = 0; ms <= untilMs; ++ms) {
        const std::vector<std::uint8_t> due = g.takeHeld(milliseconds(ms));
        if (!due.empty()) out.push_back({ms, std::string(due.begin(), due.end())});
        if (next < requestsMs.size() && requestsMs[next] == ms) {
            const std::string now = send(g, "get curr", milliseconds(ms));
            if (!now.empty()) out.push_back({ms, now});
            ++next;
        }
    }
    EXPECT_FALSE(g.heldDeadline()) << "an answer still held at the end";
    return out;
}

struct LateCase {
    const char* name;
    std::string fault;
    std::vector<int> requestsMs;
    std::vector<Sent> sent;
};

class LateAnswers : public testing::TestWithParam<LateCase> {};

// At 100 Hz the count at request t ms is t / 10: each answer carries the count at its own
// request, whenever it goes out.
TEST_P(LateAnswers, GoOutInTheOrderAskedWithTheCountAtTheRequest) {
    const LateCase& c = GetParam();
    EXPECT_EQ(lateRun(c.fault, c.requestsMs, 1000), c.sent);
}

INSTANTIATE_TEST_SUITE_P(
    Generator, LateAnswers,
    testing::Values(
        LateCase{"EveryAnswer100msByDefault",
                 "late",
                 {100, 150},
                 {{200, "00010\n\r"}, {250, "00015\n\r"}}},
        LateCase{"EveryThirdOne",
                 "late:3:70",
                 {100, 200, 300, 400},
                 {{100, "00010\n\r"}, {200, "00020\n\r"}, {370, "00030\n\r"}, {400, "00040\n\r"}}},
        // The answer after a held one waits behind it, then goes out with it.
        LateCase{"TheNextWaitsBehindIt",
                 "late:2:120",
                 {100, 160, 200, 260},
                 {{100, "00010\n\r"}, {280, "00016\n\r00020\n\r"}, {380, "00026\n\r"}}},
        LateCase{"WithoutLineEnd", "late:1:30 fault=no-line-end", {100}, {{130, "00010"}}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(GeneratorFaults, ANewAnswerQueuesBehindOneHeldEvenWhenItIsNotLate) {
    SimConfig config = defaultConfig(1);
    applyConfigText(config, "generator fault=late:2:50\n", "t.conf");
    GeneratorModel g{config.generator};
    send(g, "set str1", seconds(0));
    EXPECT_EQ(send(g, "get curr", seconds(1)), "00050\n\r");
    EXPECT_EQ(send(g, "get curr", seconds(2)), "");  // the second: held 50 ms
    ASSERT_TRUE(g.heldDeadline());
    EXPECT_EQ(*g.heldDeadline(), seconds(2) + milliseconds(50));
    EXPECT_EQ(send(g, "get puls", seconds(2) + milliseconds(10)), "");  // behind it
    EXPECT_TRUE(g.takeHeld(seconds(2) + milliseconds(49)).empty());
    const auto due = g.takeHeld(seconds(2) + milliseconds(50));
    EXPECT_EQ(std::string(due.begin(), due.end()), "00100\n\r00100\n\r");
    EXPECT_FALSE(g.heldDeadline());
}

struct LateConfigCase {
    const char* name;
    std::string line;
    unsigned every;
    unsigned ms;
    std::string error;  // empty: accepted
};

class LateConfig : public testing::TestWithParam<LateConfigCase> {};

TEST_P(LateConfig, ReadsEveryAndMs) {
    const LateConfigCase& c = GetParam();
    SimConfig config = defaultConfig(1);
    try {
        applyConfigText(config, c.line, "t.conf");
        EXPECT_EQ(c.error, "");
        EXPECT_EQ(config.generator.lateEvery, c.every);
        EXPECT_EQ(config.generator.lateMs, c.ms);
    } catch (const ConfigError& e) {
        EXPECT_EQ(e.what(), c.error);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Generator, LateConfig,
    testing::Values(
        LateConfigCase{"None", "generator fault=no-line-end", 0, 0, ""},
        LateConfigCase{"Defaults", "generator fault=late", 1, 100, ""},
        LateConfigCase{"EveryOnly", "generator fault=late:4", 4, 100, ""},
        LateConfigCase{"EveryAndMs", "generator fault=late:4:250", 4, 250, ""},
        LateConfigCase{"ZeroEvery", "generator fault=late:0:250", 0, 0,
                       "t.conf line 1: late '0' is not a whole number from 1 to 1000000"},
        LateConfigCase{"MsTooLong", "generator fault=late:1:60001", 0, 0,
                       "t.conf line 1: late '60001' is not a whole number from 1 to 60000"},
        LateConfigCase{"EmptyMs", "generator fault=late:1:", 0, 0,
                       "t.conf line 1: late '' is not a whole number from 1 to 60000"},
        LateConfigCase{"ArgumentToNoLineEnd", "generator fault=no-line-end:2", 0, 0,
                       "t.conf line 1: fault no-line-end takes no argument"}),
    [](const auto& row) { return std::string(row.param.name); });

// --- command parsing ---------------------------------------------------------------

struct Piece {
    std::string text;
    int atMs;
};

struct ParseCase {
    const char* name;
    std::vector<Piece> pieces;
    int idleAtMs;  // -1: no idle settling
    std::string answers;
    int frequencyHz;
};

std::vector<ParseCase> parseCases() {
    const std::string zero = std::string("00000\n\r");
    return {
        {"FrequencyWhole", {{"set freq=75", 0}}, 20, "", 75},
        {"FrequencyThreeDigitsNeedNoSilence", {{"set freq=100", 0}}, -1, "", 100},
        {"FrequencyOneDigitAfterSilence", {{"set freq=5", 0}}, 20, "", 5},
        {"FrequencyWaitsForSilence", {{"set freq=5", 0}}, -1, "", 50},
        {"FrequencySplitAcrossReads", {{"set freq=7", 0}, {"5", 2}}, 20, "", 75},
        {"FrequencyEndsAtNextCommand", {{"set freq=42get curr", 0}}, -1, zero, 42},
        {"FrequencyWithoutDigitsIgnored", {{"set freq=get curr", 0}}, 20, zero, 50},
        {"FourthDigitIgnored", {{"set freq=1234", 0}}, 20, "", 123},
        {"GetSplitAcrossReads", {{"get c", 0}, {"urr", 3}}, -1, zero, 50},
        {"TwoGetsRunTogether", {{"get currget puls", 0}}, -1, zero + zero, 50},
        {"NoiseBeforeCommandIgnored", {{"hello\r\nget curr", 0}}, -1, zero, 50},
        {"LineEndAfterCommandIgnored", {{"get curr\r\n", 0}, {"get puls", 5}}, 20, zero + zero, 50},
        {"UnknownCommandIgnored", {{"set fast", 0}, {"get volt", 1}}, 20, "", 50},
        {"CutShortCommandDroppedAfterSilence", {{"get c", 0}, {"urr", 30}}, 20, "", 50},
        // The silence ended the number even when nothing looked before the next byte came.
        {"FrequencyEndedBySilenceBeforeTheNextByte", {{"set freq=5", 0}, {"0", 15}}, -1, "", 5},
    };
}

class Commands : public testing::TestWithParam<ParseCase> {};

TEST_P(Commands, AnswersAndFrequency) {
    const ParseCase& c = GetParam();
    GeneratorModel g{GeneratorConfig{}};
    std::string answers;
    bool settled = c.idleAtMs < 0;
    for (const Piece& p : c.pieces) {
        if (!settled && p.atMs >= c.idleAtMs) {
            g.idle(milliseconds(c.idleAtMs));
            settled = true;
        }
        answers += send(g, p.text, milliseconds(p.atMs));
    }
    if (!settled) g.idle(milliseconds(c.idleAtMs));
    EXPECT_EQ(answers, c.answers);
    EXPECT_EQ(g.frequencyHz(), c.frequencyHz);
}

INSTANTIATE_TEST_SUITE_P(Generator, Commands, testing::ValuesIn(parseCases()),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(Generator, IdleDeadlineOnlyWhileACommandWaits) {
    EXPECT_FALSE(g.idleDeadline());
    send(g, "set fr", milliseconds(100));
    ASSERT_TRUE(g.idleDeadline());
    EXPECT_EQ(*g.idleDeadline(), milliseconds(100) + GeneratorModel::kCommandIdle);
    g.idle(milliseconds(105));  // too early: still waiting
    EXPECT_TRUE(g.idleDeadline());
    g.idle(milliseconds(110));
    EXPECT_FALSE(g.idleDeadline());
}

// --- the continuous count ---------------------------------------------------------------

struct Step {
    std::string text;
    long long atNs;
};

struct ExactCase {
    const char* name;
    std::vector<Step> steps;  // three-digit frequencies, so no silence has to settle them
    long long atNs;
    ExactCount count;
    ExactCount total;
};

std::vector<ExactCase> exactCases() {
    constexpr long long s = 1'000'000'000;
    return {
        {"NothingBeforeStart", {}, 5 * s, {0, 0}, {0, 0}},
        {"AQuarterIntoAPulse",
         {{"set str1", 0}},
         10 * s + 5'000'000,
         {500, 250'000'000},
         {500, 250'000'000}},
        {"OneNanosecondAtSevenHertz", {{"set freq=007", 0}, {"set str1", 0}}, 1, {0, 7}, {0, 7}},
        {"OneBillionthBeforeAPulse",
         {{"set freq=003", 0}, {"set str1", 0}},
         333'333'333,
         {0, 999'999'999},
         {0, 999'999'999}},
        {"JustPastAPulse", {{"set freq=003", 0}, {"set str1", 0}}, 333'333'334, {1, 2}, {1, 2}},
        {"StartLaterCountsFromThen",
         {{"set str1", 2 * s}},
         2 * s + 30'000'000,
         {1, 500'000'000},
         {1, 500'000'000}},
        // 1.5 pulses at 3 Hz, then 0.1 s at 7 Hz: 1.5 + 0.7.
        {"FractionCarriedOverAFrequencyChange",
         {{"set freq=003", 0}, {"set str1", 0}, {"set freq=007", s / 2}},
         s / 2 + s / 10,
         {2, 200'000'000},
         {2, 200'000'000}},
        {"FrequencyZeroHoldsTheFraction",
         {{"set str1", 0}, {"set freq=000", 10'000'000}},
         5 * s,
         {0, 500'000'000},
         {0, 500'000'000}},
        {"FractionResumesAfterFrequencyZero",
         {{"set str1", 0}, {"set freq=000", 10'000'000}, {"set freq=100", 5 * s}},
         5 * s + 5'000'000,
         {1, 0},
         {1, 0}},
        {"RepeatedStartChangesNothing",
         {{"set str1", 0}, {"set str1", 50'000'000}},
         s + 10'000'000,
         {50, 500'000'000},
         {50, 500'000'000}},
        // A pulse under way when the generator stops never went out.
        {"StopDropsTheFraction",
         {{"set str1", 0}, {"set stop", s + 10'000'000}},
         9 * s,
         {50, 0},
         {50, 0}},
        {"RestartFromZeroWhileTheMetersKeepCounting",
         {{"set str1", 0}, {"set stop", s + 10'000'000}, {"set str1", 2 * s}},
         2 * s + 510'000'000,
         {25, 500'000'000},
         {75, 500'000'000}},
        {"ADayAt999Hertz",
         {{"set freq=999", 0}, {"set str1", 0}},
         86'400 * s + 1,
         {86'313'600, 999},
         {86'313'600, 999}},
    };
}

class ExactCounts : public testing::TestWithParam<ExactCase> {};

TEST_P(ExactCounts, FollowTheClockToTheBillionthOfAPulse) {
    const ExactCase& c = GetParam();
    GeneratorModel g{GeneratorConfig{}};
    for (const Step& step : c.steps)
        send(g, step.text, SimTime(step.atNs));
    const SimTime at(c.atNs);
    EXPECT_EQ(g.exactCount(at), c.count);
    EXPECT_EQ(g.exactTotal(at), c.total);
    // The whole pulses are what the bench is told and what the meters count.
    EXPECT_EQ(g.count(at), c.count.whole);
    EXPECT_EQ(g.totalPulses(at), c.total.whole);
}

INSTANTIATE_TEST_SUITE_P(Generator, ExactCounts, testing::ValuesIn(exactCases()),
                         [](const auto& row) { return std::string(row.param.name); });

// --- commands as taken ---------------------------------------------------------------------

TEST_F(Generator, EveryCommandIsReportedAsItIsCarriedOut) {
    std::vector<TakenCommand> taken;
    g.onCommand([&](const TakenCommand& c) { taken.push_back(c); });
    send(g, "set freq=100", seconds(0));
    send(g, "set str1", seconds(1));
    send(g, "set str1", seconds(1) + milliseconds(50));
    send(g, "noise", seconds(1) + milliseconds(100));  // not a command: nothing reported
    g.idle(seconds(1) + milliseconds(200));
    send(g, "get curr", SimTime(1'234'500'000));  // 1.2345 s: 23.45 pulses
    send(g, "get puls", seconds(2));
    send(g, "set stop", seconds(2) + milliseconds(5));
    send(g, "set freq=get curr", seconds(3));  // no digits: only the get is a command
    send(g, "set freq=5", seconds(4));
    g.idle(seconds(4) + milliseconds(30));  // settled by silence, as of its last byte

    using enum GeneratorCommand;
    ASSERT_EQ(taken.size(), 8u);
    auto expect = [&](std::size_t i, GeneratorCommand command, SimTime at, ExactCount count,
                      int hz) {
        SCOPED_TRACE("command " + std::to_string(i));
        EXPECT_EQ(taken[i].command, command);
        EXPECT_EQ(taken[i].at, at);
        EXPECT_EQ(taken[i].count, count);
        EXPECT_EQ(taken[i].frequencyHz, hz);
    };
    expect(0, SetFrequency, seconds(0), {0, 0}, 100);
    expect(1, Start, seconds(1), {0, 0}, 100);
    EXPECT_TRUE(taken[1].restarted);
    expect(2, Start, seconds(1) + milliseconds(50), {5, 0}, 100);
    EXPECT_FALSE(taken[2].restarted);
    expect(3, GetCurrent, SimTime(1'234'500'000), {23, 450'000'000}, 100);
    EXPECT_EQ(taken[3].answer, "00023");
    expect(4, GetPulses, seconds(2), {100, 0}, 100);
    EXPECT_EQ(taken[4].answer, "00100");
    // The count as the stop came, with its fraction; the generator then holds 100.
    expect(5, Stop, seconds(2) + milliseconds(5), {100, 500'000'000}, 100);
    EXPECT_EQ(g.exactCount(seconds(3)), (ExactCount{100, 0}));
    expect(6, GetCurrent, seconds(3), {100, 0}, 100);
    expect(7, SetFrequency, seconds(4), {100, 0}, 5);
}

TEST_F(Generator, CountPastOneHundredThousandIsReportedWholeBesideItsFiveDigits) {
    std::vector<TakenCommand> taken;
    g.onCommand([&](const TakenCommand& c) { taken.push_back(c); });
    send(g, "set str1", seconds(0));
    EXPECT_EQ(send(g, "get curr", seconds(2'000) + milliseconds(30)), std::string("00001\n\r"));
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[1].count, (ExactCount{100'001, 500'000'000}));
    EXPECT_EQ(taken[1].answer, "00001");
}

TEST_F(Generator, FrequencySettledBySilenceTakesEffectAtItsLastByte) {
    send(g, "set str1", seconds(0));
    send(g, "set freq=5", seconds(1));
    g.idle(seconds(1) + milliseconds(10));
    EXPECT_EQ(g.count(seconds(2)), 50 + 5);
}

}  // namespace
}  // namespace heatbench::sim
