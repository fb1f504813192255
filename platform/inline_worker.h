#pragma once
// A BackgroundWorker for tests: nothing runs until the test asks, and then on its own
// thread, so that every step of a sender can be looked at in between. Delayed jobs wait for
// advance() past their delay.

#include <cstdint>
#include <deque>
#include <map>
#include <utility>

#include "platform/background_worker.h"

namespace heatbench {

class InlineWorker : public BackgroundWorker {
  public:
    void post(std::function<void()> job, int delayMs = 0) override {
        if (stopped_) return;
        if (delayMs <= 0)
            jobs_.push_back(std::move(job));
        else
            timed_.emplace(std::pair{nowMs_ + delayMs, seq_++}, std::move(job));
    }
    void reply(std::function<void()> message) override { messages_.push_back(std::move(message)); }
    bool stopping() const override { return stopped_; }
    // Nothing runs beside the test's thread, so nothing can be blocked: `wake` is not needed.
    bool stop(std::function<void()> last = {}, int = -1, std::function<void()> = {}) override {
        if (stopped_) return true;
        stopped_ = true;
        jobs_.clear();
        timed_.clear();
        if (last) last();
        return true;
    }

    // Runs the jobs due and the messages they send back until both queues are empty.
    void runAll() {
        while (!jobs_.empty() || !messages_.empty()) {
            while (!jobs_.empty()) {
                auto job = std::move(jobs_.front());
                jobs_.pop_front();
                job();
            }
            while (!messages_.empty()) {
                auto m = std::move(messages_.front());
                messages_.pop_front();
                m();
            }
        }
    }
    // Moves the worker's clock on by `ms`, making the delayed jobs due by then, and runs.
    void advance(std::int64_t ms) {
        nowMs_ += ms;
        while (!timed_.empty() && timed_.begin()->first.first <= nowMs_) {
            jobs_.push_back(std::move(timed_.begin()->second));
            timed_.erase(timed_.begin());
        }
        runAll();
    }
    // The delay of the next delayed job, or -1 when none waits.
    std::int64_t nextDelayMs() const {
        return timed_.empty() ? -1 : timed_.begin()->first.first - nowMs_;
    }
    std::size_t timedJobs() const { return timed_.size(); }

  private:
    bool stopped_ = false;
    std::int64_t nowMs_ = 0;
    std::uint64_t seq_ = 0;
    std::deque<std::function<void()>> jobs_, messages_;
    std::map<std::pair<std::int64_t, std::uint64_t>, std::function<void()>> timed_;
};

}  // namespace heatbench
