// The simulated pulse generator: counting on its clock, and its 8-byte commands without
// line end, whole, split, run together or mixed with noise.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "case_names.h"

#include "sim/generator_model.h"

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

TEST_F(Generator, FrequencySettledBySilenceTakesEffectAtItsLastByte) {
    send(g, "set str1", seconds(0));
    send(g, "set freq=5", seconds(1));
    g.idle(seconds(1) + milliseconds(10));
    EXPECT_EQ(g.count(seconds(2)), 50 + 5);
}

}  // namespace
}  // namespace heatbench::sim
