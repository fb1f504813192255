// The run's model on its own: who hears its events, in which order, and how a subscription
// ends; what the button offers apart from the run's state.

#include <gtest/gtest.h>

#include "link/bench_run.h"

namespace heatbench {
namespace {

using Kind = RunEvent::Kind;

TEST(BenchRunListeners, EveryListenerHearsEachEventInTheOrderTheySubscribed) {
    BenchRun run;
    std::vector<std::string> heard;
    // Counting Started alone keeps the test free of other events that a start may send.
    auto a = run.subscribe([&](const RunEvent& e) {
        if (e.kind == Kind::Started) heard.push_back("a");
    });
    auto b = run.subscribe([&](const RunEvent& e) {
        if (e.kind == Kind::Started) heard.push_back("b");
    });
    run.started(2, false);
    EXPECT_EQ(heard, (std::vector<std::string>{"a", "b"}));
    // Dropping b's handle ends its subscription at once, so the second start reaches a alone.
    b.reset();
    run.started(1, false);
    EXPECT_EQ(heard, (std::vector<std::string>{"a", "b", "a"}));
}

TEST(BenchRunListeners, ASubscriptionThatGoesUnsubscribes) {
    BenchRun run;
    int heard = 0;
    {
        // The handle has to be kept: had the return value been dropped, the listener would be gone
        // before polling().
        const auto s = run.subscribe([&](const RunEvent&) { ++heard; });
        run.polling();
    }
    run.polling();
    EXPECT_EQ(heard, 1);
}

TEST(BenchRunListeners, AListenerMayUnsubscribeItselfAndAnotherWhileTold) {
    BenchRun run;
    BenchRun::Subscription first, second;
    int secondHeard = 0;
    // The listener ends its own subscription while it is running and also removes one still due in
    // the same round, so the telling must survive its list changing underneath. The second
    // listener may hear neither this event nor the next.
    first = run.subscribe([&](const RunEvent&) {
        first.reset();
        second.reset();
    });
    second = run.subscribe([&](const RunEvent&) { ++secondHeard; });
    run.polling();
    run.polling();
    EXPECT_EQ(secondHeard, 0);
}

TEST(BenchRunListeners, AMovedSubscriptionKeepsListening) {
    BenchRun run;
    int heard = 0;
    BenchRun::Subscription kept;
    {
        BenchRun::Subscription s = run.subscribe([&](const RunEvent&) { ++heard; });
        // The emptied s dies at the closing brace and must not end the subscription it gave away.
        kept = std::move(s);
    }
    run.polling();
    EXPECT_EQ(heard, 1);
}

TEST(BenchRunStates, AStartGivesANewNumberAndTheEndsFollowTheCause) {
    BenchRun run;
    EXPECT_EQ(run.state(), RunState::Idle);
    EXPECT_EQ(run.id(), 0);
    run.started(3, false);
    EXPECT_EQ(run.id(), 1);
    EXPECT_EQ(run.check(), 3);
    EXPECT_EQ(run.state(), RunState::Starting);
    EXPECT_FALSE(run.processStarted());
    run.polling();
    EXPECT_TRUE(run.processStarted());
    // With the generator lost, STOP steps follow: the run is Stopping and still going until
    // stopStepsDone(), and the cause given here decides that it ends as Faulted.
    run.ending(RunEnd::GeneratorLost);
    EXPECT_EQ(run.state(), RunState::Stopping);
    EXPECT_FALSE(run.processStarted());
    EXPECT_TRUE(run.going());
    run.stopStepsDone();
    EXPECT_EQ(run.state(), RunState::Faulted);
    EXPECT_EQ(run.end(), RunEnd::GeneratorLost);
    // STOP steps again change nothing: the first cause stands.
    run.ending(RunEnd::Stopped);
    run.stopStepsDone();
    EXPECT_EQ(run.end(), RunEnd::GeneratorLost);

    // A new start clears the old cause and counts on from 1 to 2.
    run.started(1, false);
    EXPECT_EQ(run.id(), 2);
    EXPECT_EQ(run.end(), RunEnd::None);
    run.polling();
    run.ending(RunEnd::MeterPortLost);  // no STOP steps follow
    EXPECT_EQ(run.state(), RunState::Faulted);
    EXPECT_FALSE(run.going());
}

TEST(BenchRunStates, TheOfferIsKeptApartFromTheState) {
    BenchRun run;
    std::vector<StartOffer> shown;
    const auto s = run.subscribe([&](const RunEvent& e) {
        if (e.kind == Kind::Offer) shown.push_back(run.offer());
    });
    run.started(1, false);
    run.polling();
    run.ending(RunEnd::MeterPortLost);
    // The run has already ended as Faulted, and neither offer may move it from there.
    run.setOffer(StartOffer::Start);
    run.setOffer(StartOffer::Stop);  // START's last steps still offer STOP
    EXPECT_EQ(run.state(), RunState::Faulted);
    EXPECT_EQ(run.offer(), StartOffer::Stop);
    EXPECT_EQ(shown, (std::vector<StartOffer>{StartOffer::Start, StartOffer::Stop}));
}

TEST(BenchRunRows, EveryMeterRowReadNeedsAMeterRowAndEachFlag) {
    MeterTable table;
    table.setRowCount(1);
    // Row 0 is no meter row, so a row count of 1 means there is nothing to read, which must not
    // pass as everything read.
    EXPECT_FALSE(BenchRun::everyMeterRowRead(table)) << "no meter row";
    table.setRowCount(3);
    table.StopRead().set(1, true);
    EXPECT_FALSE(BenchRun::everyMeterRowRead(table));
    table.StopRead().set(2, true);
    EXPECT_TRUE(BenchRun::everyMeterRowRead(table));
}

TEST(BenchRunRows, ATableHoldsAReadingWhileItsCellsShowWhatWasTaken) {
    BenchRun run;
    MeterTable table;
    table.setText(Col::kSerial, 1, "12345678");
    table.setText(Col::kFirstValue, 1, "100");
    table.setText(Col::kFirstPulses, 1, "25");
    table.setText(Col::kFirstDeltaT, 1, "15.20");
    run.started(1, false);
    TakenReading r;
    r.poll = 4;
    // The value 100.2 and its text 100 differ, yet the reading holds: cells are compared with the
    // texts taken, not with the number.
    r.value = 100.2;
    r.valueText = "100";
    r.pulsesText = "25";
    r.deltaTText = "15.20";
    run.readingTaken(1, 1, r, "12345678");
    EXPECT_TRUE(run.holdsReadings(table, 1));
    EXPECT_FALSE(run.holdsReadings(table, 2)) << "a row that took nothing holds nothing";
    // The same number written differently already breaks the match.
    table.setText(Col::kFirstDeltaT, 1, "15.2");
    EXPECT_FALSE(run.holdsReadings(table, 1));
    // The cell is restored first, so that the changed serial alone is what fails.
    table.setText(Col::kFirstDeltaT, 1, "15.20");
    table.setText(Col::kSerial, 1, "12345679");
    EXPECT_FALSE(run.holdsReadings(table, 1));

    CountInterval count;
    count.pulses = 25.5;
    count.uncertainty = 0.25;
    // The interval finds its reading by poll number 4; no row is given.
    run.pollGivenOut(4, count);
    ASSERT_TRUE(run.rows().at(1).readings[0]->countInterval);
    EXPECT_EQ(run.rows().at(1).readings[0]->countInterval->pulses, 25.5);
}

}  // namespace
}  // namespace heatbench
