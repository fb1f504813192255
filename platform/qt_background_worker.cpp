#include "platform/qt_background_worker.h"

#include <QMetaObject>
#include <QObject>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include <pthread.h>
#include <unistd.h>

namespace heatbench {
namespace {

using Clock = std::chrono::steady_clock;

// A thread left to itself may still be inside a call (libpq waiting on a server that
// does not answer). Destructors of static objects must not run beneath it: once one is
// left, the process ends at the start of exit(), with what it printed flushed.
void endWithoutTeardown(int status, void*) {
    std::fflush(nullptr);
    ::_exit(status);
}

void endWithoutTeardownFromNowOn() {
    static std::once_flag once;
    std::call_once(once, [] { ::on_exit(endWithoutTeardown, nullptr); });
}

// What the thread and its owner share. The thread holds it as long as it runs, so a
// thread left to itself never reaches freed memory.
struct State {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    std::multimap<Clock::time_point, std::function<void()>> timed;  // equal times in order
    bool stopRequested = false;
    std::function<void()> last;
    bool finished = false;
    bool leftAlone = false;
    std::condition_variable finishedChanged;

    // Replies go to `owner`, a QObject of the owner's thread, while it is there.
    std::mutex replyMutex;
    QObject* owner = nullptr;

    // Stays here for good: nothing the thread holds is released beneath a call that may
    // still come back.
    [[noreturn]] void park(std::unique_lock<std::mutex>& lock) {
        for (;;)
            wake.wait(lock);
    }

    void run() {
        // Signals are for the program's own thread (the runner's flag, the window's pipe).
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        std::unique_lock lock(mutex);
        while (!stopRequested) {
            const auto now = Clock::now();
            while (!timed.empty() && timed.begin()->first <= now) {
                jobs.push_back(std::move(timed.begin()->second));
                timed.erase(timed.begin());
            }
            if (jobs.empty()) {
                if (timed.empty())
                    wake.wait(lock);
                else
                    wake.wait_until(lock, timed.begin()->first);
                continue;
            }
            std::function<void()> job = std::move(jobs.front());
            jobs.pop_front();
            lock.unlock();
            try {
                job();
            } catch (...) {
                // a job reports its own faults; nothing may end the thread
            }
            lock.lock();
            if (leftAlone) park(lock);  // `job` and what it holds stay as they are
        }
        std::function<void()> closing = std::move(last);
        if (closing && !leftAlone) {
            lock.unlock();
            try {
                closing();
            } catch (...) {
            }
            lock.lock();
        }
        finished = true;
        finishedChanged.notify_all();
        if (leftAlone) park(lock);
    }
};

class QtBackgroundWorker : public BackgroundWorker {
  public:
    QtBackgroundWorker() : state_(std::make_shared<State>()) {
        state_->owner = new QObject;
        thread_ = std::thread([state = state_] { state->run(); });
    }
    ~QtBackgroundWorker() override {
        stop({}, -1, {});
        std::lock_guard lock(state_->replyMutex);
        delete state_->owner;
        state_->owner = nullptr;
    }
    QtBackgroundWorker(const QtBackgroundWorker&) = delete;
    QtBackgroundWorker& operator=(const QtBackgroundWorker&) = delete;

    void post(std::function<void()> job, int delayMs) override {
        std::lock_guard lock(state_->mutex);
        if (state_->stopRequested) return;
        if (delayMs <= 0)
            state_->jobs.push_back(std::move(job));
        else
            state_->timed.emplace(Clock::now() + std::chrono::milliseconds(delayMs),
                                  std::move(job));
        state_->wake.notify_all();
    }

    void reply(std::function<void()> message) override {
        std::lock_guard lock(state_->replyMutex);
        // Queued to the owner's thread; dropped with the owner's object when it goes.
        if (state_->owner)
            QMetaObject::invokeMethod(state_->owner, std::move(message), Qt::QueuedConnection);
    }

    bool stopping() const override { return stopping_; }

    bool stop(std::function<void()> last, int waitMs, std::function<void()> wake) override {
        if (stopped_) return joined_;
        stopped_ = true;
        stopping_ = true;
        std::deque<std::function<void()>> dropped;
        std::multimap<Clock::time_point, std::function<void()>> droppedTimed;
        {
            std::lock_guard lock(state_->mutex);
            state_->stopRequested = true;
            state_->last = std::move(last);
            dropped.swap(state_->jobs);
            droppedTimed.swap(state_->timed);
            state_->wake.notify_all();
        }
        if (wake) wake();
        bool finished = false;
        {
            std::unique_lock lock(state_->mutex);
            const auto done = [&] { return state_->finished; };
            if (waitMs < 0)
                state_->finishedChanged.wait(lock, done);
            else
                state_->finishedChanged.wait_for(lock, std::chrono::milliseconds(waitMs), done);
            finished = state_->finished;
            if (!finished) state_->leftAlone = true;
        }
        if (finished) {
            thread_.join();
            joined_ = true;
            return true;
        }
        // Left to itself: it keeps `state_` and stays parked once its call comes back.
        thread_.detach();
        endWithoutTeardownFromNowOn();
        std::lock_guard lock(state_->replyMutex);
        delete state_->owner;  // with it, the replies still queued to the owner
        state_->owner = nullptr;
        return false;
    }

  private:
    std::shared_ptr<State> state_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    bool stopped_ = false;
    bool joined_ = false;
};

}  // namespace

std::unique_ptr<BackgroundWorker> makeQtBackgroundWorker() {
    return std::make_unique<QtBackgroundWorker>();
}

}  // namespace heatbench
