// The count at a request as an interval that the count answers prove: a generator model
// runs at a known true rate, answers "get curr" with the whole pulses it has counted at an
// instant within δ of the stamp, and every interval must hold the true count.

#include "generator/pulse_timeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace heatbench {
namespace {

constexpr std::int64_t kMs = 1000;  // microseconds

// A generator that starts at `startUs` and runs at `rateHz` (the true rate, which may differ
// from the set frequency within ε): its continuous count at any instant.
struct TrueGenerator {
    std::int64_t startUs = 0;
    double rateHz = 50;
    double at(std::int64_t us) const {
        return std::max(0.0, rateHz * static_cast<double>(us - startUs) / 1e6);
    }
    std::int64_t answer(std::int64_t us) const {
        return static_cast<std::int64_t>(std::floor(at(us))) % 100'000;
    }
};

// Feeds the timeline an answer every `everyMs` from `fromUs` to `toUs`, each taken by the
// generator up to `jitterUs` after its stamp.
void answerEvery(PulseTimeline& t, const TrueGenerator& g, std::int64_t fromUs, std::int64_t toUs,
                 std::int64_t everyMs, std::int64_t jitterUs = 0) {
    for (std::int64_t s = fromUs; s <= toUs; s += everyMs * kMs)
        t.countAnswer(s, g.answer(s + jitterUs));
}

TEST(PulseTimeline, BetweenCountsTheIntervalHoldsTheTrueCountAndIsNarrow) {
    PulseTimeline t;
    const TrueGenerator g{0, 50};
    t.started(0, 50, 0);
    // 61 ms apart at 50 Hz: each answer a twentieth of a pulse further along.
    answerEvery(t, g, 61 * kMs, 3000 * kMs, 61);
    for (const std::int64_t r :
         {1000 * kMs + 7 * kMs, 1500 * kMs + 33 * kMs, 2000 * kMs + 59 * kMs}) {
        ASSERT_TRUE(t.settled(r));
        const CountInterval c = t.countAt(r);
        ASSERT_TRUE(c.pulses) << c.reason;
        EXPECT_LE(c.low(), g.at(r));
        EXPECT_GE(c.high(), g.at(r));
        EXPECT_LT(c.uncertainty, 0.4) << "answers of many phases narrow it well below half a pulse";
        EXPECT_EQ(c.segment, 1);
    }
}

TEST(PulseTimeline, ARequestNewerThanTheNewestAnswerWaitsForTheNext) {
    PulseTimeline t;
    const TrueGenerator g{0, 50};
    t.started(0, 50, 0);
    answerEvery(t, g, 60 * kMs, 1200 * kMs, 60);
    const std::int64_t r = 1230 * kMs;
    EXPECT_FALSE(t.settled(r));
    t.countAnswer(1260 * kMs, g.answer(1260 * kMs));
    ASSERT_TRUE(t.settled(r));
    const CountInterval c = t.countAt(r);
    ASSERT_TRUE(c.pulses) << c.reason;
    EXPECT_LE(c.low(), g.at(r));
    EXPECT_GE(c.high(), g.at(r));
}

// Where a stretch ends, the answers on the other side do not count.
struct BoundaryCase {
    const char* name;
    // What happens at 2 s; the request is at 2.1 s.
    void (*at2s)(PulseTimeline&);
    bool countKnown;
    const char* reason;
    int segment;
};

class StretchEnds : public testing::TestWithParam<BoundaryCase> {};

TEST_P(StretchEnds, NoIntervalReachesAcrossIt) {
    const BoundaryCase& c = GetParam();
    PulseTimeline t;
    TrueGenerator g{0, 50};
    t.started(0, 50, 0);
    answerEvery(t, g, 60 * kMs, 1980 * kMs, 60);
    c.at2s(t);
    // After a start the generator counts from 0 again; a frequency change keeps counting.
    if (c.segment == 2) g = TrueGenerator{2000 * kMs, 50};
    if (t.running()) answerEvery(t, g, 2060 * kMs, 2400 * kMs, 60);
    const std::int64_t r = 2100 * kMs;
    ASSERT_TRUE(t.settled(r));
    const CountInterval got = t.countAt(r);
    EXPECT_EQ(got.pulses.has_value(), c.countKnown) << got.reason;
    EXPECT_EQ(got.reason, c.reason);
    EXPECT_EQ(got.segment, c.segment);
    if (got.pulses) {
        EXPECT_LE(got.low(), g.at(r));
        EXPECT_GE(got.high(), g.at(r));
    }
}

INSTANTIATE_TEST_SUITE_P(
    PulseTimeline, StretchEnds,
    testing::Values(
        BoundaryCase{"Stop", [](PulseTimeline& timeline) { timeline.stopped(2000 * kMs); }, false,
                     kCountGeneratorIdle, 0},
        BoundaryCase{"StopAndStart",
                     [](PulseTimeline& timeline) {
                         timeline.stopped(2000 * kMs);
                         timeline.started(2000 * kMs, 50, 0);
                     },
                     true, "", 2},
        // Only the answers after the change count, at whatever rate the change set.
        BoundaryCase{"FrequencyChange",
                     [](PulseTimeline& timeline) { timeline.frequencyChanged(2000 * kMs, 50); },
                     true, "", 1}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(PulseTimeline, AFrequencyChangeKeepsTheCountAndUsesOnlyTheNewRate) {
    PulseTimeline t;
    t.started(0, 50, 0);
    const TrueGenerator slow{0, 50};
    answerEvery(t, slow, 60 * kMs, 1980 * kMs, 60);
    t.frequencyChanged(2000 * kMs, 100);
    // From 2 s the count grows at 100 Hz from where it was.
    const auto count = [&](std::int64_t us) {
        return slow.at(2000 * kMs) + 100.0 * static_cast<double>(us - 2000 * kMs) / 1e6;
    };
    for (std::int64_t s = 2060 * kMs; s <= 3000 * kMs; s += 60 * kMs)
        t.countAnswer(s, static_cast<std::int64_t>(std::floor(count(s))));
    const std::int64_t r = 2500 * kMs;
    const CountInterval c = t.countAt(r);
    ASSERT_TRUE(c.pulses) << c.reason;
    EXPECT_LE(c.low(), count(r));
    EXPECT_GE(c.high(), count(r));
    EXPECT_EQ(c.segment, 1);
}

TEST(PulseTimeline, FiveDigitWrapCountsOn) {
    PulseTimeline t;
    // 99 990 pulses at 100 Hz take 999.9 s; the answers straddle the wrap.
    const TrueGenerator g{0, 100};
    t.started(0, 100, 0);
    answerEvery(t, g, 998'000 * kMs, 1'002'000 * kMs, 60);
    const std::int64_t r = 1'000'500 * kMs;
    const CountInterval c = t.countAt(r);
    ASSERT_TRUE(c.pulses) << c.reason;
    EXPECT_GT(*c.pulses, 100'000);
    EXPECT_LE(c.low(), g.rateHz * 1'000.5);
    EXPECT_GE(c.high(), g.rateHz * 1'000.5);
    EXPECT_EQ(c.segment, 1);
}

TEST(PulseTimeline, ADropThatIsNoWrapIsAResetAndANewSegment) {
    PulseTimeline t;
    t.started(0, 50, 0);
    const TrueGenerator before{0, 50};
    answerEvery(t, before, 60 * kMs, 10'000 * kMs, 60);
    // The generator was restarted by hand at 10.03 s: it counts from 0 again.
    const TrueGenerator after{10'030 * kMs, 50};
    answerEvery(t, after, 10'060 * kMs, 12'000 * kMs, 60);
    const CountInterval c = t.countAt(11'000 * kMs);
    ASSERT_TRUE(c.pulses) << c.reason;
    EXPECT_EQ(c.segment, 2);
    EXPECT_LE(c.low(), after.at(11'000 * kMs));
    EXPECT_GE(c.high(), after.at(11'000 * kMs));
    EXPECT_EQ(t.countAt(9'000 * kMs).segment, 1);
}

TEST(PulseTimeline, WithoutAnAnswerWithinTheWindowTheCountIsNotKnown) {
    PulseTimeline t;
    const TrueGenerator g{0, 50};
    t.started(0, 50, 0);
    answerEvery(t, g, 60 * kMs, 1000 * kMs, 60);
    // The generator went silent: its next answer comes 5 s later.
    t.countAnswer(6000 * kMs, g.answer(6000 * kMs));
    const CountInterval c = t.countAt(3500 * kMs);
    EXPECT_FALSE(c.pulses);
    EXPECT_EQ(c.reason, kCountNoAnswer);
    // Near a lone answer the set frequency still bounds the count.
    const CountInterval nearLast = t.countAt(5950 * kMs);
    ASSERT_TRUE(nearLast.pulses) << nearLast.reason;
    EXPECT_LE(nearLast.low(), g.at(5950 * kMs));
    EXPECT_GE(nearLast.high(), g.at(5950 * kMs));
}

TEST(PulseTimeline, AnswersThatContradictEachOtherGiveNoCount) {
    PulseTimeline t;
    t.started(0, 50, 0);
    t.countAnswer(1000 * kMs, 50);
    t.countAnswer(1060 * kMs, 80);  // 30 pulses in 60 ms at 50 Hz: no stamp is that wrong
    const CountInterval c = t.countAt(1030 * kMs);
    EXPECT_FALSE(c.pulses);
    EXPECT_EQ(c.reason, kCountContradiction);
}

TEST(PulseTimeline, WithoutTheFrequencyTwoAnswersTellTheRate) {
    PulseTimeline t;
    const TrueGenerator g{0, 37};
    t.started(0, 0, 0);
    t.countAnswer(1000 * kMs, g.answer(1000 * kMs));
    EXPECT_EQ(t.countAt(1010 * kMs).reason, kCountFrequencyUnknown);
    answerEvery(t, g, 1060 * kMs, 3000 * kMs, 60);
    const CountInterval c = t.countAt(2010 * kMs);
    ASSERT_TRUE(c.pulses) << c.reason;
    EXPECT_LE(c.low(), g.at(2010 * kMs));
    EXPECT_GE(c.high(), g.at(2010 * kMs));
}

TEST(PulseTimeline, TheMetersDataAgeWidensTheLowerSideOnly) {
    const TrueGenerator g{0, 50};
    const auto at = [&](double age) {
        PulseTimelineSettings s;
        s.meterDataAgeS = age;
        PulseTimeline t(s);
        t.started(0, 50, 0);
        answerEvery(t, g, 60 * kMs, 3000 * kMs, 60);
        return t.countAt(1500 * kMs);
    };
    const CountInterval fresh = at(0), old = at(2.0);
    ASSERT_TRUE(fresh.pulses && old.pulses);
    EXPECT_NEAR(old.high(), fresh.high(), 1e-9);
    EXPECT_NEAR(fresh.low() - old.low(), 50 * 1.001 * 2.0, 1e-9);
    // A meter whose registers are up to 2 s old holds a count from that span.
    EXPECT_LE(old.low(), g.at(1500 * kMs - 2000 * kMs / 2));
}

TEST(PulseTimeline, TheOffsetPutsCountsOnTheReadOutsScale) {
    PulseTimeline t;
    const TrueGenerator g{0, 50};
    t.started(0, 50, 1234);
    answerEvery(t, g, 60 * kMs, 2000 * kMs, 60);
    const CountInterval c = t.countAt(1000 * kMs);
    ASSERT_TRUE(c.pulses);
    EXPECT_LE(c.low(), 1234 + g.at(1000 * kMs));
    EXPECT_GE(c.high(), 1234 + g.at(1000 * kMs));
}

// ---- answers that may be late ------------------------------------------------------------

// Requests every 60 ms from 60 ms on; request k (from 1) left at k * 60 ms.
constexpr std::int64_t requestUs(int k) {
    return k * 60 * kMs;
}

// Answers in time up to request 9; the answer to request `counted` (10, 11 or 12) may
// answer any of requests 10 to 12; then the generator falls silent until request 40.
struct SpanCase {
    const char* name;
    int counted;
};

class SpanOfAnAnswer : public testing::TestWithParam<SpanCase> {};

TEST_P(SpanOfAnAnswer, HoldsTheTruthWhereverInItTheAnswerWasCounted) {
    PulseTimeline t;
    const TrueGenerator g{0, 50};
    t.started(0, 50, 0);
    for (int k = 1; k <= 9; ++k)
        t.countAnswer(requestUs(k), g.answer(requestUs(k)));
    t.countAnswer(requestUs(10), requestUs(12), g.answer(requestUs(GetParam().counted)));
    const auto check = [&](std::int64_t fromUs, std::int64_t toUs) {
        for (std::int64_t r = fromUs; r <= toUs; r += 5 * kMs) {
            if (!t.settled(r)) continue;
            const CountInterval c = t.countAt(r);
            ASSERT_TRUE(c.pulses) << r / kMs << " ms: " << c.reason;
            EXPECT_LE(c.low(), g.at(r)) << r / kMs << " ms";
            EXPECT_GE(c.high(), g.at(r)) << r / kMs << " ms";
        }
    };
    check(requestUs(5), requestUs(13));
    // Only its first instant is sure to come after a request.
    EXPECT_TRUE(t.settled(requestUs(10)));
    EXPECT_FALSE(t.settled(requestUs(10) + kMs));
    t.countAnswer(requestUs(40), g.answer(requestUs(40)));
    check(requestUs(5), requestUs(40));
}

INSTANTIATE_TEST_SUITE_P(PulseTimeline, SpanOfAnAnswer,
                         testing::Values(SpanCase{"AtTheFirstRequest", 10},
                                         SpanCase{"InBetween", 11},
                                         SpanCase{"AtTheLastRequest", 12}),
                         [](const auto& row) { return std::string(row.param.name); });

struct NarrowCase {
    const char* name;
    int counted;          // the request whose count the answer carries, 10 to 12
    std::size_t passed;   // requests it answers none of, from the first
    std::int64_t fromUs;  // its span as the timeline keeps it
    std::int64_t toUs;
};

class NarrowedSpan : public testing::TestWithParam<NarrowCase> {};

// Answers in time before: the count tells which of requests 10 to 12 the answer can answer.
TEST_P(NarrowedSpan, KeepsOnlyTheRequestsWhoseCountItMayBe) {
    const NarrowCase& c = GetParam();
    PulseTimeline t, told;
    const TrueGenerator g{0, 50};
    t.started(0, 50, 0);
    told.started(0, 50, 0);
    for (int k = 1; k <= 9; ++k) {
        t.countAnswer(requestUs(k), g.answer(requestUs(k)));
        told.countAnswer(requestUs(k), g.answer(requestUs(k)));
    }
    const std::int64_t count = g.answer(requestUs(c.counted));
    EXPECT_EQ(t.countAnswer({requestUs(10), requestUs(11), requestUs(12)}, count), c.passed);
    told.countAnswer(c.fromUs, c.toUs, count);
    // As a timeline told the narrowed span, to the last bit.
    for (std::int64_t r = requestUs(8); r <= requestUs(14); r += 5 * kMs) {
        const CountInterval got = t.countAt(r);
        const CountInterval want = told.countAt(r);
        ASSERT_EQ(t.settled(r), told.settled(r)) << r / kMs << " ms";
        ASSERT_EQ(got.pulses, want.pulses) << r / kMs << " ms";
        ASSERT_EQ(got.uncertainty, want.uncertainty) << r / kMs << " ms";
        if (got.pulses) {
            EXPECT_LE(got.low(), g.at(r)) << r / kMs << " ms";
            EXPECT_GE(got.high(), g.at(r)) << r / kMs << " ms";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    PulseTimeline, NarrowedSpan,
    // 60 ms apart at 50 Hz the counts at the three requests are 3 pulses apart.
    testing::Values(NarrowCase{"First", 10, 0, requestUs(10), requestUs(10)},
                    NarrowCase{"Middle", 11, 1, requestUs(11), requestUs(11)},
                    NarrowCase{"Last", 12, 2, requestUs(12), requestUs(12)},
                    // A count no request allows: the stamps were worse than δ; all stay.
                    NarrowCase{"NoneAllowIt", 30, 0, requestUs(10), requestUs(12)}),
    [](const auto& row) { return std::string(row.param.name); });

// With a δ as wide as the requests are apart, no count tells them apart.
TEST(PulseTimeline, AWideStampToleranceNarrowsNothing) {
    PulseTimelineSettings s;
    s.stampToleranceS = 0.060;
    PulseTimeline t(s);
    const TrueGenerator g{0, 50};
    t.started(0, 50, 0);
    for (int k = 1; k <= 9; ++k)
        t.countAnswer(requestUs(k), g.answer(requestUs(k)));
    EXPECT_EQ(t.countAnswer({requestUs(10), requestUs(11)}, g.answer(requestUs(11))), 0u);
    EXPECT_FALSE(t.settled(requestUs(10) + kMs));
}

// The generator counted request 9's answer at 100 Hz, before "set freq=10" went out; its
// answer came after. It tells about the stretch before the change only.
TEST(PulseTimeline, AnAnswerAskedForBeforeAFrequencyChangeTellsOnlyOfTheStretchBefore) {
    PulseTimeline t;
    t.started(0, 100, 0);
    const std::int64_t changeUs = requestUs(9) + 40 * kMs;
    const auto count = [&](std::int64_t us) {
        if (us <= changeUs) return 100.0 * static_cast<double>(us) / 1e6;
        return 100.0 * static_cast<double>(changeUs) / 1e6 +
               10.0 * static_cast<double>(us - changeUs) / 1e6;
    };
    const auto answer = [&](std::int64_t us) {
        return static_cast<std::int64_t>(std::floor(count(us)));
    };
    for (int k = 1; k <= 8; ++k)
        t.countAnswer(requestUs(k), answer(requestUs(k)));
    t.frequencyChanged(changeUs, 10);
    t.countAnswer(requestUs(9), answer(requestUs(9)));
    for (int k = 10; k <= 30; ++k)
        t.countAnswer(requestUs(k), answer(requestUs(k)));
    for (std::int64_t r = requestUs(8); r <= requestUs(28); r += 5 * kMs) {
        const CountInterval c = t.countAt(r);
        ASSERT_TRUE(c.pulses) << r / kMs << " ms: " << c.reason;
        EXPECT_LE(c.low(), count(r)) << r / kMs << " ms";
        EXPECT_GE(c.high(), count(r)) << r / kMs << " ms";
    }
}

// Many runs with a true rate anywhere within ε of the set one and the generator taking each
// request anywhere within δ of its stamp: the interval always holds the true count.
TEST(PulseTimeline, RandomRunsAlwaysHoldTheTrueCount) {
    std::mt19937 random(20261221);
    std::vector<double> widths;
    for (int run = 0; run < 200; ++run) {
        const double f = std::uniform_int_distribution<int>(1, 100)(random);
        const double eps = 0.001;
        TrueGenerator g{
            static_cast<std::int64_t>(std::uniform_int_distribution<int>(0, 5000)(random)) * kMs,
            f * (1 + std::uniform_real_distribution<double>(-eps, eps)(random))};
        PulseTimeline t;
        t.started(g.startUs, f, 0);
        std::uniform_int_distribution<std::int64_t> jitter(-2000, 2000);  // δ = 2 ms
        std::uniform_int_distribution<std::int64_t> gap(50'000, 75'000);
        std::vector<std::int64_t> pending;
        const auto settle = [&] {
            while (!pending.empty() && t.settled(pending.front())) {
                const std::int64_t r = pending.front();
                pending.erase(pending.begin());
                const CountInterval c = t.countAt(r);
                ASSERT_TRUE(c.pulses) << c.reason << " run " << run;
                ASSERT_LE(c.low(), g.at(r) + 1e-9) << "run " << run << " f " << f;
                ASSERT_GE(c.high(), g.at(r) - 1e-9) << "run " << run << " f " << f;
                widths.push_back(c.uncertainty);
            }
        };
        std::int64_t s = g.startUs + 50'000;
        for (int i = 0; i < 100; ++i, s += gap(random)) {
            t.countAnswer(s, g.answer(s + jitter(random)));
            settle();
            if (i > 3 && i % 7 == 0) pending.push_back(s + gap(random) / 2);
        }
    }
    ASSERT_FALSE(widths.empty());
    std::sort(widths.begin(), widths.end());
    EXPECT_LT(widths[widths.size() / 2], 0.75);
}

}  // namespace
}  // namespace heatbench
