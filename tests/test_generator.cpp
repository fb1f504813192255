// The pulse generator: frequency set-up, start and stop with their waits, the pulse-count
// loop against a scripted generator under the virtual clock, and the count answer.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <optional>
#include <random>

#include "case_names.h"

#include "assembly/controls_settings.h"
#include "generator/pulse_generator.h"
#include "platform/fake_serial_port.h"
#include "platform/virtual_clock.h"
#include "testing/map_controls.h"
#include "testing/scripted_dialogs.h"

namespace heatbench {
namespace {

using heatbench::PrintTo;  // rows print as their names

constexpr const char* kNoResponse = "No response for PULSES count...";
constexpr const char* kNotOpened = "Serial port for generator is not opened...";

std::string text(const std::vector<std::uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}
std::vector<std::uint8_t> bytes(std::string_view s) {
    return {s.begin(), s.end()};
}

// Five digits, LF, CR: what the generator answers to "get curr".
std::string countAnswer(int count) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%05d", count);
    return std::string(digits) + "\n\r";
}

class GeneratorTest : public testing::Test {
  protected:
    GeneratorTest() {
        controls.setText(Control::Combo_com2, "COM2");
        controls.setText(Control::Combo_speed2, "19200");
        controls.setText(Control::Combo_parity2, "NONE");
        controls.setText(Control::Edit_frequency, "50");
        controls.setCaption(Control::Label_pulses, "0");
        controls.setEnabled(Control::Butt_stopGenerator, false);  // as at start-up
        serial.onWrite = [this](const std::vector<std::uint8_t>& b) {
            sent.push_back({clock.elapsed(), text(b)});
        };
    }

    // The generator answers each "get curr" after `delayMs` with its count, which grows by
    // `increment` per request from `first`.
    void scriptCounter(int first, int increment, int delayMs = 5) {
        nextCount = first;
        serial.onWrite = [this, increment, delayMs](const std::vector<std::uint8_t>& b) {
            sent.push_back({clock.elapsed(), text(b)});
            if (text(b) != "get curr") return;
            const std::string answer = countAnswer(nextCount);
            nextCount += increment;
            clock.schedule(delayMs, [this, answer] { serial.deliver(bytes(answer)); });
        };
    }
    // Answers each "get curr" with the given bytes, optionally in two pieces `gapMs` apart.
    void scriptAnswer(const std::string& answer, std::size_t split = 0, int gapMs = 0) {
        serial.onWrite = [this, answer, split, gapMs](const std::vector<std::uint8_t>& b) {
            sent.push_back({clock.elapsed(), text(b)});
            if (text(b) != "get curr") return;
            const std::string first = answer.substr(0, split ? split : answer.size());
            const std::string rest = split ? answer.substr(split) : std::string();
            clock.schedule(5, [this, first] { serial.deliver(bytes(first)); });
            if (!rest.empty())
                clock.schedule(5 + gapMs, [this, rest] { serial.deliver(bytes(rest)); });
        };
    }
    std::vector<std::string> commands() const {
        std::vector<std::string> out;
        for (const auto& s : sent)
            out.push_back(s.text);
        return out;
    }
    std::string readout() const { return controls.caption(Control::Label_pulses); }
    std::size_t count(std::string_view line) const {
        return static_cast<std::size_t>(std::count(log.lines().begin(), log.lines().end(), line));
    }

    struct Sent {
        std::int64_t at;
        std::string text;
    };
    VirtualClock clock;
    FakeSerialPort serial;
    FakeDeviceProbe probe;
    MapControls controls;
    ScriptedDialogs dialogs;
    MemoryLog log{[this](std::string_view) { logTimes.push_back(clock.elapsed()); }};
    std::vector<std::int64_t> logTimes;
    std::vector<std::string> errors;
    BenchContext context{clock, log, dialogs, [this](const std::string& e) { errors.push_back(e); },
                         RegionalFormat::system()};
    ControlsSettings settings{controls};
    PulseGenerator gen{serial, probe, {settings.generatorPort(), settings, settings}, context};
    std::vector<Sent> sent;
    int nextCount = 0;
};

// ---- the count answer ---------------------------------------------------------------------

struct AnswerCase {
    const char* name;
    std::string received;
    std::int32_t count;
};

class CountAnswer : public testing::TestWithParam<AnswerCase> {};

TEST_P(CountAnswer, GetPulses) {
    EXPECT_EQ(GetPulses(GetParam().received), GetParam().count);
}

INSTANTIATE_TEST_SUITE_P(
    Generator, CountAnswer,
    testing::Values(AnswerCase{"FiveDigitsLfCr", "00123\n\r", 123},
                    AnswerCase{"Largest", "99999\n\r", 99999}, AnswerCase{"Zero", "00000\n\r", 0},
                    AnswerCase{"CrLfIsNoCount", "00123\r\n", 0},
                    AnswerCase{"TwelveCharactersReadFromTheFirstSeven", "00123\n\r45678", 123},
                    AnswerCase{"SixCharactersTooShort", "00123\n", 0}, AnswerCase{"Empty", "", 0},
                    AnswerCase{"FourDigitsShiftTheLineEnd", "0123\n\r\n", 0},
                    AnswerCase{"NoDigits", "abcde\n\r", 0},
                    AnswerCase{"DigitsWithALetter", "001x3\n\r", 0},
                    AnswerCase{"HighBytesAreNoLineEnd", std::string("00123\x8A\x8D", 7), 0},
                    AnswerCase{"HexWithZeroXIsNoDecimalNumber", "0x1FF\n\r", 0},
                    AnswerCase{"HexWithDollarIsNoDecimalNumber", "$00FF\n\r", 0},
                    AnswerCase{"UpperCaseZeroXIsNoDecimalNumber", "0X1FF\n\r", 0},
                    AnswerCase{"SignedDecimal", "-0012\n\r", -12}),
    [](const auto& row) { return std::string(row.param.name); });

// The timeline takes counts of a generator that counts up from 0: a sign makes none.
TEST(CountAnswer, OnlyANumberOfZeroOrMoreIsAGoodCount) {
    EXPECT_EQ(ReadCountAnswer("00123\n\r"), 123);
    EXPECT_EQ(ReadCountAnswer("+0123\n\r"), 123);
    EXPECT_EQ(ReadCountAnswer("-0012\n\r"), std::nullopt);
    EXPECT_EQ(ReadCountAnswer("0x1FF\n\r"), std::nullopt);
}

// ---- set-up -------------------------------------------------------------------------------

struct FrequencyCase {
    const char* name;
    std::string frequency;
    std::vector<std::string> sentOut;
    std::vector<std::string> messages;
};

class Frequency : public GeneratorTest, public testing::WithParamInterface<FrequencyCase> {};

TEST_P(Frequency, SetUp) {
    const FrequencyCase& c = GetParam();
    controls.setText(Control::Edit_frequency, c.frequency);
    gen.Button2Click();
    EXPECT_EQ(commands(), c.sentOut);
    EXPECT_EQ(dialogs.messages, c.messages);
    EXPECT_TRUE(log.lines().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Generator, Frequency,
    testing::Values(FrequencyCase{"Hundred", "100", {"set freq=100"}, {}},
                    FrequencyCase{"Fifty", "50", {"set freq=50"}, {}},
                    FrequencyCase{"Zero", "0", {"set freq=0"}, {}},
                    FrequencyCase{"LeadingZerosDropped", "007", {"set freq=7"}, {}},
                    FrequencyCase{"EmptySends50", "", {"set freq=50"}, {}},
                    FrequencyCase{"LettersSend50", "fast", {"set freq=50"}, {}},
                    FrequencyCase{"HundredAndOne", "101", {}, {"Maximum frequency is 100 Hz!"}},
                    FrequencyCase{"ThreeHundred", "300", {}, {"Maximum frequency is 100 Hz!"}},
                    FrequencyCase{
                        "Beyond32Bits", "99999999999", {}, {"Maximum frequency is 100 Hz!"}},
                    FrequencyCase{"Negative", "-5", {}, {"Frequency must not be negative!"}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(GeneratorTest, SetUpOnAnUnopenablePortOnlyLogs) {
    probe.states = {{"COM2", DeviceState::Busy}};
    gen.Button2Click();
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(dialogs.messages.empty());
    EXPECT_EQ(log.lines(), (std::vector<std::string>{kNotOpened}));
    EXPECT_EQ(controls.statusText(1), "COM2 is closed");
}

// ---- start and stop -----------------------------------------------------------------------

TEST_F(GeneratorTest, StartSendsTwiceFiftyMsApartAndRunsTheTimer) {
    gen.Butt_startGeneratorClick();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].text, "set str1");
    EXPECT_EQ(sent[1].text, "set str1");
    EXPECT_EQ(sent[1].at - sent[0].at, 50);
    EXPECT_FALSE(controls.enabled(Control::Butt_startGenerator));
    EXPECT_TRUE(controls.enabled(Control::Butt_stopGenerator));
    EXPECT_TRUE(gen.TimerGenerator().enabled());
    EXPECT_EQ(gen.TimerGenerator().interval(), 50);
    EXPECT_EQ(controls.statusText(1), "COM2 - 19200,8,NONE");
}

struct AutoSetUpCase {
    const char* name;
    std::string frequency;
    std::vector<std::string> sentOut;
    std::vector<std::string> messages;
};

class AutoSetUp : public GeneratorTest, public testing::WithParamInterface<AutoSetUpCase> {};

TEST_P(AutoSetUp, StartGoesOnAfterTheSetUp) {
    const AutoSetUpCase& c = GetParam();
    controls.setChecked(Control::CheckBox1, true);
    controls.setText(Control::Edit_frequency, c.frequency);
    gen.Butt_startGeneratorClick();
    EXPECT_EQ(commands(), c.sentOut);
    EXPECT_EQ(dialogs.messages, c.messages);
    EXPECT_TRUE(gen.TimerGenerator().enabled());
    EXPECT_TRUE(controls.enabled(Control::Butt_stopGenerator));
    // 200 ms after the set-up, then 50 ms between the two starts.
    EXPECT_EQ(clock.elapsed(), 250);
    EXPECT_EQ(sent.back().at, 250);
}

INSTANTIATE_TEST_SUITE_P(
    Generator, AutoSetUp,
    testing::Values(
        AutoSetUpCase{"SendsTheFrequencyFirst", "40", {"set freq=40", "set str1", "set str1"}, {}},
        AutoSetUpCase{
            "AboveHundred", "300", {"set str1", "set str1"}, {"Maximum frequency is 100 Hz!"}},
        AutoSetUpCase{
            "Negative", "-5", {"set str1", "set str1"}, {"Frequency must not be negative!"}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(GeneratorTest, StartOnAnUnopenablePortChangesNothing) {
    probe.states = {{"COM2", DeviceState::Absent}};
    gen.Butt_startGeneratorClick();
    EXPECT_EQ(log.lines(), (std::vector<std::string>{kNotOpened}));
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(controls.enabled(Control::Butt_startGenerator));
    EXPECT_FALSE(controls.enabled(Control::Butt_stopGenerator));
    EXPECT_FALSE(gen.TimerGenerator().enabled());
    clock.advance(500);
    EXPECT_EQ(log.lines().size(), 1u);
}

TEST_F(GeneratorTest, StartThatCannotOpenAfterAGoodProbeLogsThePortToo) {
    serial.failOpen = true;
    gen.Butt_startGeneratorClick();
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"COM2 is closed", kNotOpened}));
}

TEST_F(GeneratorTest, StopKeepsTheReadoutAndEndsTheLoop) {
    scriptCounter(123, 0);
    gen.Butt_startGeneratorClick();
    ASSERT_TRUE(clock.runUntil([&] { return readout() == "123"; }, 1000));
    sent.clear();
    gen.Butt_stopGeneratorClick();
    EXPECT_EQ(commands(), (std::vector<std::string>{"set stop", "set stop"}));
    EXPECT_EQ(sent[1].at - sent[0].at, 50);
    EXPECT_FALSE(gen.TimerGenerator().enabled());
    EXPECT_TRUE(controls.enabled(Control::Butt_startGenerator));
    EXPECT_TRUE(controls.enabled(Control::Butt_stopGenerator));
    EXPECT_EQ(gen.currentPulses(), 0);
    EXPECT_EQ(readout(), "123");
    const auto lines = log.lines().size();
    clock.advance(1000);
    EXPECT_EQ(log.lines().size(), lines);
    EXPECT_EQ(sent.size(), 2u);
}

TEST_F(GeneratorTest, StopOnAClosedPortSendsNothingAndOpensNothing) {
    gen.Butt_stopGeneratorClick();
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(probe.probes, 0);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(clock.elapsed(), 50);
}

// ---- the pulse-count loop -----------------------------------------------------------------

TEST_F(GeneratorTest, CountsGrowWhileTheGeneratorRuns) {
    scriptCounter(100, 25);
    gen.Butt_startGeneratorClick();
    std::vector<std::string> shown;
    controls.setCaption(Control::Label_pulses, "");
    for (int i = 0; i < 40; ++i) {
        clock.advance(10);
        if (readout() != "" && (shown.empty() || shown.back() != readout()))
            shown.push_back(readout());
    }
    // The two "set str1" got no answer: one "no response" first, then a count per request.
    EXPECT_EQ(count(kNoResponse), 1u);
    ASSERT_GE(shown.size(), 4u);
    EXPECT_EQ(shown[0], "0");
    EXPECT_EQ(shown[1], "100");
    EXPECT_EQ(shown[2], "125");
    EXPECT_EQ(shown[3], "150");
    EXPECT_TRUE(errors.empty());
}

TEST_F(GeneratorTest, RequestsFollowTheTimerRhythm) {
    scriptCounter(1, 1, 5);
    gen.Butt_startGeneratorClick();  // str1 at 0 and 50; the timer armed at 50
    clock.advance(250);
    std::vector<std::int64_t> requests;
    for (const auto& s : sent)
        if (s.text == "get curr") requests.push_back(s.at);
    // 100: nothing came. Each answer arrives 5 ms after its request, is seen at the next
    // 50 ms look, evaluated 10 ms later, and the next request goes out at once.
    EXPECT_EQ(requests, (std::vector<std::int64_t>{100, 160, 220, 280}));
}

TEST_F(GeneratorTest, NoAnswerLogsEveryFiftyMs) {
    gen.Butt_startGeneratorClick();
    gen.setTotalPulses(40);
    clock.advance(250);
    EXPECT_EQ(count(kNoResponse), 5u);
    EXPECT_EQ(logTimes, (std::vector<std::int64_t>{100, 150, 200, 250, 300}));
    EXPECT_EQ(readout(), "40");
    const auto out = commands();
    EXPECT_EQ(std::count(out.begin(), out.end(), "get curr"), 5);
}

struct LoopAnswerCase {
    const char* name;
    std::string answer;
    std::size_t split;  // 0: in one piece
    int gapMs;
    std::int32_t total;
    std::string shown;
};

class LoopAnswer : public GeneratorTest, public testing::WithParamInterface<LoopAnswerCase> {};

TEST_P(LoopAnswer, ReadoutShowsCountPlusTotal) {
    const LoopAnswerCase& c = GetParam();
    scriptAnswer(c.answer, c.split, c.gapMs);
    gen.setTotalPulses(c.total);
    gen.Butt_startGeneratorClick();
    clock.advance(50);  // first look: nothing came, "get curr" goes out
    clock.advance(70);  // the answer and its evaluation
    EXPECT_EQ(readout(), c.shown);
    EXPECT_EQ(count(kNoResponse), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Generator, LoopAnswer,
    testing::Values(LoopAnswerCase{"CountPlusTotal", "00123\n\r", 0, 0, 1000, "1123"},
                    LoopAnswerCase{"CrLfFallsBackToTotal", "00123\r\n", 0, 0, 1000, "1000"},
                    LoopAnswerCase{"TwelveCharacters", "00123\n\rabcde", 0, 0, 0, "123"},
                    // The first look sees three bytes, the next the rest: one answer, 10 ms on.
                    LoopAnswerCase{"PiecesAcrossTheFirstLook", "00123\n\r", 3, 48, 0, "123"},
                    // A look that sees no new byte ends the answer; the rest comes too late.
                    LoopAnswerCase{"PieceAfterASilentLookIsCutOff", "00123\n\r", 3, 57, 0, "0"},
                    LoopAnswerCase{"CountWithoutLineEnd", "00123", 0, 0, 7, "7"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(GeneratorTest, ReadoutDoesNotWrapBeyond32Bits) {
    scriptAnswer("99999\n\r");
    gen.setTotalPulses(std::numeric_limits<std::int32_t>::max());
    gen.Butt_startGeneratorClick();
    clock.advance(120);
    EXPECT_EQ(readout(), "2147583646");
}

TEST_F(GeneratorTest, ClosingThePortLeavesTheLoopRunningOnNothing) {
    scriptCounter(5, 0);
    gen.Butt_startGeneratorClick();
    clock.advance(120);
    ASSERT_EQ(readout(), "5");
    gen.Button7Click();
    EXPECT_FALSE(gen.com_connected2());
    EXPECT_EQ(controls.statusText(1), "COM2 is closed");
    const auto probes = probe.probes;
    const auto written = sent.size();
    clock.advance(200);
    EXPECT_EQ(sent.size(), written);  // requests are dropped
    EXPECT_EQ(probe.probes, probes);  // and do not reopen the port
    EXPECT_GE(count(kNoResponse), 3u);
    EXPECT_EQ(readout(), "5");  // no answer keeps currentPulses
}

TEST_F(GeneratorTest, DeviceLostWhileRunningIsLoggedAndTheLoopGoesOn) {
    scriptCounter(5, 0);
    gen.Butt_startGeneratorClick();
    clock.advance(120);
    serial.loseDevice("No such device");
    EXPECT_EQ(count("COM2 is closed: device lost (No such device)"), 1u);
    EXPECT_FALSE(gen.com_connected2());
    clock.advance(200);
    EXPECT_GE(count(kNoResponse), 3u);
    EXPECT_TRUE(errors.empty());
    // The next start opens the port again.
    gen.Butt_startGeneratorClick();
    EXPECT_TRUE(gen.com_connected2());
    EXPECT_EQ(serial.opens, 2);
}

// ---- a generator that can no longer count ------------------------------------------------

class GeneratorFaults : public GeneratorTest {
  protected:
    GeneratorFaults() {
        gen.setFaultHandler([this](GeneratorFault f) { faults.push_back({clock.elapsed(), f}); });
    }
    // From now on "get curr" goes out and nothing answers.
    void fallSilent() {
        serial.onWrite = [this](const std::vector<std::uint8_t>& b) {
            sent.push_back({clock.elapsed(), text(b)});
        };
    }
    struct Told {
        std::int64_t at;
        GeneratorFault fault;
    };
    std::vector<Told> faults;
};

TEST_F(GeneratorFaults, GoodCountsNeverTellOfAFault) {
    scriptCounter(1, 3);
    gen.Butt_startGeneratorClick();
    clock.advance(30'000);
    EXPECT_TRUE(faults.empty());
}

TEST_F(GeneratorFaults, APortLostWhileRunningIsToldOnceAtTheNextLook) {
    scriptCounter(1, 3);
    gen.Butt_startGeneratorClick();
    clock.advance(300);
    serial.loseDevice("No such device");
    const std::int64_t lost = clock.elapsed();
    clock.advance(5000);
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_EQ(faults[0].fault, GeneratorFault::PortClosed);
    EXPECT_LE(faults[0].at - lost, PulseGenerator::kAnswerWaitMs + PulseGenerator::kSilenceTickMs);
    // Told only: the loop goes on as its buttons leave it.
    EXPECT_TRUE(gen.TimerGenerator().enabled());
    EXPECT_GE(count(kNoResponse), 50u);
}

struct SilenceCase {
    const char* name;
    std::string answer;  // to every "get curr" once the generator has gone wrong; "" none
};

class GeneratorSilence : public GeneratorFaults, public testing::WithParamInterface<SilenceCase> {};

// The port stays open; from 1 s on the answers are gone or no count answers. The fault is
// told once the last good count is the timeline's window (2 s) old, not before.
TEST_P(GeneratorSilence, IsToldOnceTheLastGoodCountIsTwoSecondsOld) {
    scriptCounter(1, 3);
    gen.Butt_startGeneratorClick();
    clock.advance(1000);
    if (GetParam().answer.empty())
        fallSilent();
    else
        scriptAnswer(GetParam().answer);
    // The last good answer: that of the last request before the change, evaluated within one
    // request cycle (60 ms) after it; each look is one cycle apart.
    clock.advance(1900);
    EXPECT_TRUE(faults.empty()) << "told at " << faults.front().at;
    clock.advance(3000);
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_EQ(faults[0].fault, GeneratorFault::NoCount);
    EXPECT_GE(faults[0].at, 1000 + 2000 - 70);
    EXPECT_LE(faults[0].at, 1000 + 60 + 2000 + 60);
    EXPECT_TRUE(gen.com_connected2());
}

INSTANTIATE_TEST_SUITE_P(Generator, GeneratorSilence,
                         testing::Values(SilenceCase{"NoAnswer", ""},
                                         SilenceCase{"CrLfAnswers", "00123\r\n"},
                                         SilenceCase{"HexAnswers", "0x1FF\n\r"},
                                         SilenceCase{"NegativeAnswers", "-0001\n\r"}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(GeneratorFaults, AGeneratorThatNeverCountsIsToldTwoSecondsAfterItsStart) {
    fallSilent();
    gen.Butt_startGeneratorClick();  // the timer runs from 50 ms
    clock.advance(5000);
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_EQ(faults[0].fault, GeneratorFault::NoCount);
    EXPECT_GE(faults[0].at, 50 + 2000);
    EXPECT_LE(faults[0].at, 50 + 2000 + 50);
}

TEST_F(GeneratorFaults, EachStartMayTellAgain) {
    fallSilent();
    gen.Butt_startGeneratorClick();
    clock.advance(3000);
    gen.Butt_stopGeneratorClick();
    ASSERT_EQ(faults.size(), 1u);
    clock.advance(3000);
    EXPECT_EQ(faults.size(), 1u) << "a stopped generator tells nothing";
    gen.Butt_startGeneratorClick();
    clock.advance(3000);
    EXPECT_EQ(faults.size(), 2u);
}

TEST_F(GeneratorFaults, TheStopSaysWhetherItWentOut) {
    gen.Butt_startGeneratorClick();
    gen.Butt_stopGeneratorClick();
    EXPECT_TRUE(gen.stopWentOut());
    serial.loseDevice("No such device");
    gen.Butt_stopGeneratorClick();
    EXPECT_FALSE(gen.stopWentOut());
}

TEST(GeneratorFaultText, SaysWhetherTheGeneratorMustBeSwitchedOffByHand) {
    EXPECT_EQ(generatorFaultText(GeneratorFault::PortClosed, "/dev/ttyUSB1", 2, false),
              "the generator on /dev/ttyUSB1 was lost during the run (its port closed) and "
              "cannot be stopped: switch it off by hand, it may still pulse");
    EXPECT_EQ(generatorFaultText(GeneratorFault::NoCount, "COM3", 2, true),
              "the generator on COM3 gave no count answer for 2 s; \"set stop\" was sent, but "
              "it may still pulse: check it");
}

// ---- when each count was asked for ----------------------------------------------------------

// A generator that counts at 50 Hz from its first "set str1" and answers each "get curr" and
// "get puls" with its count at the request, in order and at most once; `delayOf` says how
// long the answer to request k (from 1) takes, nothing for none, and an answer held back
// holds back those after it. Each request and an instant between it and the next (where
// a meter may be asked) must get a count that holds the true one once it is settled.
class CountInstants : public GeneratorTest {
  protected:
    static constexpr double kRateHz = 50;

    CountInstants() {
        controls.setChecked(Control::CheckBox1, true);  // the timeline knows the frequency
        serial.onWrite = [this](const std::vector<std::uint8_t>& b) { take(text(b)); };
    }
    void take(const std::string& command) {
        const std::int64_t now = clock.elapsed();
        sent.push_back({now, command});
        if (command == "set str1" && startMs < 0) startMs = now;
        if (command != "get curr" && command != "get puls") return;
        requestsMs.push_back(now);
        instantsMs.push_back(now);
        instantsMs.push_back(now + 25);
        const int k = static_cast<int>(requestsMs.size());
        const std::optional<int> delay = delayOf(k);
        if (!delay) return;
        const std::int64_t due = std::max(now + *delay, lastDueMs);
        lastDueMs = due;
        const auto whole = static_cast<int>(std::floor(trueCount(now * 1000)));
        const std::string answer = answerOf(k, whole);
        answers.push_back({k, now * 1000, whole});
        clock.schedule(due - now, [this, answer] { serial.deliver(bytes(answer)); });
    }
    double trueCount(std::int64_t us) const {
        const double ms = static_cast<double>(us) / 1000 - static_cast<double>(startMs);
        return std::max(0.0, kRateHz * ms / 1000);
    }
    // Runs for `ms`, checking every instant as soon as its count is settled: each must be
    // known and hold the true count, and settle within `settleMs`.
    void runChecking(std::int64_t ms, std::int64_t settleMs = 400) {
        std::vector<std::string> missed;
        for (std::int64_t t = 0; t < ms; t += 10) {
            clock.advance(10);
            while (next < instantsMs.size() && instantsMs[next] <= clock.elapsed()) {
                const std::int64_t at = instantsMs[next];
                const std::string when = "at " + std::to_string(at) + " ms: ";
                if (!gen.timeline().settled(at * 1000)) {
                    if (clock.elapsed() - at < settleMs) break;
                    missed.push_back(when + "never settled");
                    ++next;
                    continue;
                }
                ++next;
                const CountInterval c = gen.timeline().countAt(at * 1000);
                const double truth = trueCount(at * 1000);
                if (!c.pulses) {
                    missed.push_back(when + c.reason);
                } else if (c.low() > truth || c.high() < truth) {
                    char text[96];
                    std::snprintf(text, sizeof text, "%.3f .. %.3f misses %.3f", c.low(), c.high(),
                                  truth);
                    missed.push_back(when + text);
                } else {
                    widest = std::max(widest, c.uncertainty);
                    ++checked;
                }
            }
        }
        EXPECT_EQ(missed, std::vector<std::string>{});
    }

    struct Answered {
        int request;
        std::int64_t requestedUs;
        int count;
    };
    std::function<std::optional<int>(int)> delayOf = [](int) { return 5; };
    std::function<std::string(int, int)> answerOf = [](int, int n) { return countAnswer(n); };
    std::int64_t startMs = -1;
    std::int64_t lastDueMs = 0;
    std::vector<std::int64_t> requestsMs;
    std::vector<std::int64_t> instantsMs;
    std::vector<Answered> answers;
    std::size_t next = 0;
    std::size_t checked = 0;
    double widest = 0;
};

struct ToleranceCase {
    const char* name;
    double stampToleranceS;
};

class LateAnswer : public CountInstants, public testing::WithParamInterface<ToleranceCase> {};

// Request 4's answer comes 73 ms late, after "No response" and request 5, whose answer is
// lost: it was counted at request 4, not at request 5. Under a tight δ the wrong date shows
// as a contradiction, under a loose one as bounds that miss.
TEST_P(LateAnswer, AfterNoResponseItHoldsTheCountOfItsOwnRequest) {
    PulseTimelineSettings timing;
    timing.stampToleranceS = GetParam().stampToleranceS;
    gen.timeline().setSettings(timing);
    delayOf = [](int k) -> std::optional<int> {
        if (k == 4) return 73;
        if (k == 5) return std::nullopt;
        return 5;
    };
    gen.Butt_startGeneratorClick();
    runChecking(3000);
    EXPECT_EQ(count(kNoResponse), 2u);  // the two "set str1", then request 4
    EXPECT_GT(checked, 80u);
}

INSTANTIATE_TEST_SUITE_P(Generator, LateAnswer,
                         testing::Values(ToleranceCase{"StampsWithin2ms", 0.002},
                                         ToleranceCase{"StampsWithin20ms", 0.020}),
                         [](const auto& row) { return std::string(row.param.name); });

// Request 4's answer is held back 73 ms and request 5's follows it: both come in request
// 5's wait.
TEST_F(CountInstants, TwoAnswersInOneLookAreEachDatedAsFarAsTheyMayBe) {
    delayOf = [](int k) { return k == 4 ? 73 : 5; };
    gen.Butt_startGeneratorClick();
    runChecking(3000);
    EXPECT_EQ(count(kNoResponse), 2u);
    EXPECT_GT(checked, 80u);
}

// "Прочети" 30 ms after a "get curr": both answers come in the same look, and the first
// was counted 30 ms before the second request.
TEST_F(CountInstants, AReadButtonRequestIsARequestToo) {
    gen.Butt_startGeneratorClick();
    clock.schedule(630, [this] { gen.Button5Click(); });
    runChecking(2000);
    const auto out = commands();
    ASSERT_EQ(std::count(out.begin(), out.end(), "get puls"), 1);
    EXPECT_EQ(count(kNoResponse), 1u);
    EXPECT_GT(checked, 50u);
}

// One answer lost, then every answer 73 ms late: each comes in the next request's wait, and
// no "No response" tells of it after the first.
TEST_F(CountInstants, AGeneratorLateEveryTimeAfterOneLostAnswerHoldsTheTrueCounts) {
    delayOf = [](int k) -> std::optional<int> {
        if (k == 1) return std::nullopt;
        return 73;
    };
    gen.Butt_startGeneratorClick();
    runChecking(5000);
    // The two "set str1", request 1, and request 2 whose answer comes in request 3's wait.
    EXPECT_EQ(count(kNoResponse), 3u);
    EXPECT_GT(checked, 130u);
    // Nothing tells this generator from one whose first two answers were lost and that
    // answers in time: each answer spans two requests (120 ms) and 2δ at the rate within ε,
    // and a pulse.
    EXPECT_LT(widest, ((0.120 + 0.004) * kRateHz * 1.001 + 1) / 2);
}

// Answers 10 to 25 lost, a second without a count, then answers in time again: the counts
// before the silence rule out every request but its own for each later answer.
TEST_F(CountInstants, AfterASilenceAnswersInTimeAreDatedAtTheirOwnRequestsAgain) {
    delayOf = [](int k) -> std::optional<int> {
        if (k >= 10 && k <= 25) return std::nullopt;
        return 5;
    };
    gen.Butt_startGeneratorClick();
    runChecking(4000, 1500);
    EXPECT_EQ(count(kNoResponse), 17u);
    EXPECT_GT(checked, 100u);
    EXPECT_LT(widest, 1.0);
}

// In time, every answer is dated at its own request, as a timeline that is told so: the same
// intervals to the last bit, and the pulse cells' count asked for at its request.
TEST_F(CountInstants, AnswersInTimeAreDatedAtTheirOwnRequests) {
    gen.Butt_startGeneratorClick();
    runChecking(3000);
    ASSERT_GT(answers.size(), 40u);
    PulseTimeline told;
    told.started(startMs * 1000, 50, 0);
    for (const Answered& a : answers)
        told.countAnswer(a.requestedUs, a.count);
    // Up to the last answer the generator has looked at.
    for (std::int64_t ms = clock.elapsed() - 1500; ms < clock.elapsed() - 200; ms += 7) {
        const CountInterval got = gen.timeline().countAt(ms * 1000);
        const CountInterval want = told.countAt(ms * 1000);
        ASSERT_EQ(gen.timeline().settled(ms * 1000), told.settled(ms * 1000)) << ms;
        ASSERT_EQ(got.pulses, want.pulses) << ms;
        ASSERT_EQ(got.uncertainty, want.uncertainty) << ms;
    }
    ASSERT_TRUE(gen.lastGoodCount());
    const auto shown = std::find_if(answers.rbegin(), answers.rend(), [&](const Answered& a) {
        return a.count == gen.lastGoodCount()->readout;
    });
    ASSERT_NE(shown, answers.rend());
    EXPECT_EQ(gen.lastGoodCount()->requestedUs, shown->requestedUs);
}

// A damaged answer counts as no answer: the spans after it only grow wider.
TEST_F(CountInstants, DamagedAnswersOnlyWidenTheSpans) {
    answerOf = [](int k, int n) { return k % 9 == 4 ? std::string("00123\r\n") : countAnswer(n); };
    delayOf = [](int k) { return k % 7 == 3 ? 73 : 5; };
    gen.Butt_startGeneratorClick();
    runChecking(5000);
    EXPECT_GT(checked, 130u);
    // The counts of the answers before rule out the requests an answer came too late for.
    EXPECT_LT(widest, 1.0);
}

// Answers held back at random, some lost or damaged, "Прочети" now and then: no count
// misses the truth.
TEST_F(CountInstants, RandomLateLostAndDamagedAnswersNeverMissTheTrueCount) {
    std::mt19937 random(20261220);
    std::uniform_int_distribution<int> percent(0, 99);
    std::uniform_int_distribution<int> late(51, 140);
    std::uniform_int_distribution<int> early(2, 45);
    delayOf = [&](int) -> std::optional<int> {
        const int p = percent(random);
        if (p < 8) return std::nullopt;
        return p < 30 ? late(random) : early(random);
    };
    answerOf = [&](int, int n) {
        return percent(random) < 4 ? std::string("0x1FF\n\r") : countAnswer(n);
    };
    gen.Butt_startGeneratorClick();
    for (int press = 0; press < 20; ++press) {
        clock.schedule(1000 + press * 997, [this] { gen.Button5Click(); });
    }
    runChecking(25'000, 3000);
    EXPECT_GT(checked, 400u);
    EXPECT_LT(widest, 1.0);
}

// ---- "Прочети" and reception --------------------------------------------------------------

TEST_F(GeneratorTest, ReadButtonAsksForTheCount) {
    gen.Button5Click();
    EXPECT_EQ(commands(), (std::vector<std::string>{"get puls"}));
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(GeneratorTest, ReadButtonOnAnUnopenablePortLogs) {
    probe.states = {{"COM2", DeviceState::Absent}};
    gen.Button5Click();
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(log.lines(), (std::vector<std::string>{kNotOpened}));
}

TEST_F(GeneratorTest, EveryWaitingByteReachesTheBuffer) {
    gen.OpenComGenerator();
    std::vector<std::uint8_t> burst(700);
    for (std::size_t i = 0; i < burst.size(); ++i)
        burst[i] = static_cast<std::uint8_t>(i);
    serial.deliver(burst);
    ASSERT_EQ(gen.genstring().size(), burst.size());
    for (std::size_t i = 0; i < burst.size(); ++i)
        ASSERT_EQ(static_cast<std::uint8_t>(gen.genstring()[i]), burst[i]) << "byte " << i;
    EXPECT_EQ(gen.lengthgen(), 0);  // reception only appends
}

TEST_F(GeneratorTest, StartEmptiesTheBuffer) {
    gen.OpenComGenerator();
    serial.deliver(bytes("stale"));
    gen.Butt_startGeneratorClick();
    EXPECT_TRUE(gen.genstring().empty());
    EXPECT_EQ(gen.lengthgen(), 0);
}

}  // namespace
}  // namespace heatbench
