// The virtual clock: timers and scheduled events fire in time order, a new interval starts a
// new period, and a fixed wait fires nothing while it lasts.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/virtual_clock.h"

namespace heatbench {
namespace {

class VirtualClockTest : public testing::Test {
  protected:
    // A timer that notes "<name>@<ms>" each time it fires.
    std::unique_ptr<Timer> timer(const std::string& name, int intervalMs) {
        auto t = clock.createTimer();
        t->setInterval(intervalMs);
        t->onTimeout(
            [this, name] { fired.push_back(name + "@" + std::to_string(clock.elapsed())); });
        return t;
    }
    void event(const std::string& name, std::int64_t delayMs) {
        clock.schedule(delayMs, [this, name] {
            fired.push_back(name + "@" + std::to_string(clock.elapsed()));
        });
    }

    VirtualClock clock;
    std::vector<std::string> fired;
};

TEST_F(VirtualClockTest, TimersAndEventsFireInTimeOrder) {
    auto fast = timer("fast", 10);
    auto slow = timer("slow", 25);
    fast->setEnabled(true);
    slow->setEnabled(true);
    event("bytes", 12);
    clock.advance(30);
    EXPECT_EQ(fired,
              (std::vector<std::string>{"fast@10", "bytes@12", "fast@20", "slow@25", "fast@30"}));
    EXPECT_EQ(clock.elapsed(), 30);
}

TEST_F(VirtualClockTest, SameMomentFiresInTheOrderSet) {
    auto t = timer("timer", 10);
    t->setEnabled(true);  // set before the event
    event("event", 10);
    clock.advance(10);
    EXPECT_EQ(fired, (std::vector<std::string>{"timer@10", "event@10"}));
}

TEST_F(VirtualClockTest, DisabledTimerDoesNotFire) {
    auto t = timer("timer", 10);
    t->setEnabled(true);
    clock.advance(15);
    t->setEnabled(false);
    clock.advance(100);
    EXPECT_EQ(fired, (std::vector<std::string>{"timer@10"}));
}

TEST_F(VirtualClockTest, NewIntervalStartsANewPeriod) {
    auto t = timer("timer", 50);
    t->setEnabled(true);
    clock.advance(30);
    t->setInterval(50);  // the period restarts at 30
    clock.advance(40);
    EXPECT_TRUE(fired.empty());
    clock.advance(10);
    EXPECT_EQ(fired, (std::vector<std::string>{"timer@80"}));
}

TEST_F(VirtualClockTest, SwitchingOnAgainWhileOnKeepsThePeriod) {
    auto t = timer("timer", 50);
    t->setEnabled(true);
    clock.advance(30);
    t->setEnabled(true);
    clock.advance(20);
    EXPECT_EQ(fired, (std::vector<std::string>{"timer@50"}));
}

TEST_F(VirtualClockTest, HandlerCanRearmItsTimer) {
    auto t = timer("unused", 50);
    t->onTimeout([&] {
        fired.push_back("tick@" + std::to_string(clock.elapsed()));
        t->setEnabled(false);
        t->setInterval(10);
        t->setEnabled(true);
    });
    t->setEnabled(true);
    clock.advance(70);
    EXPECT_EQ(fired, (std::vector<std::string>{"tick@50", "tick@60", "tick@70"}));
}

TEST_F(VirtualClockTest, SleepFiresNothingAndOverdueFiresOnceAfter) {
    auto t = timer("timer", 10);
    t->setEnabled(true);
    event("bytes", 5);
    clock.sleep(35);
    EXPECT_TRUE(fired.empty());
    EXPECT_EQ(clock.elapsed(), 35);
    // The event loop runs again: what fell due during the wait fires now, the timer once.
    clock.advance(0);
    EXPECT_EQ(fired, (std::vector<std::string>{"bytes@35", "timer@35"}));
    clock.advance(10);
    EXPECT_EQ(fired.back(), "timer@45");
}

TEST_F(VirtualClockTest, WaitInsideAHandlerDelaysWhatFellDue) {
    auto t = timer("timer", 20);
    t->setEnabled(true);
    clock.schedule(10, [&] { clock.sleep(50); });  // a handler that waits 50 ms
    event("bytes", 30);
    clock.advance(100);
    // Due at 20 and 30, both fire when the wait ends, in the order they fell due.
    EXPECT_EQ(fired, (std::vector<std::string>{"timer@60", "bytes@60", "timer@80", "timer@100"}));
}

TEST_F(VirtualClockTest, RunUntilStopsAtTheCondition) {
    auto t = timer("timer", 10);
    t->setEnabled(true);
    EXPECT_TRUE(clock.runUntil([&] { return fired.size() == 3; }, 1000));
    EXPECT_EQ(clock.elapsed(), 30);
    EXPECT_FALSE(clock.runUntil([] { return false; }, 100));
    EXPECT_EQ(clock.elapsed(), 130);
}

TEST_F(VirtualClockTest, RunUntilNeverTurnsTimeBack) {
    clock.schedule(10, [&] { clock.sleep(500); });
    EXPECT_FALSE(clock.runUntil([] { return false; }, 100));
    EXPECT_EQ(clock.elapsed(), 510);
}

TEST_F(VirtualClockTest, WallClockFollowsVirtualTime) {
    clock.setStart({2026, 12, 31, 23, 59, 59});
    clock.advance(1500);
    const DateTime t = clock.now();
    EXPECT_EQ(t.year, 2027);
    EXPECT_EQ(t.month, 1);
    EXPECT_EQ(t.day, 1);
    EXPECT_EQ(t.hour, 0);
    EXPECT_EQ(t.minute, 0);
    EXPECT_EQ(t.second, 0);
}

}  // namespace
}  // namespace heatbench
