#pragma once
// One thread of its own for a job that must never hold up the user-interface thread (the
// archive's sender and its server connection). The two sides share nothing: the owner posts
// jobs to the worker, the worker posts messages back, each run from the other side's event
// loop in the order posted. The real one is a thread of its own (qt_background_worker.h);
// the inline one (inline_worker.h) runs both sides on the test's thread when the test says so.

#include <functional>
#include <memory>

namespace heatbench {

class BackgroundWorker {
  public:
    virtual ~BackgroundWorker() = default;

    // Runs `job` on the worker's thread after `delayMs` (0: when it is free).
    virtual void post(std::function<void()> job, int delayMs = 0) = 0;
    // Runs `message` on the owner's thread, from its event loop. Called from the worker's
    // thread; messages that come after stop() left the thread to itself are dropped.
    virtual void reply(std::function<void()> message) = 0;
    // True once stop() has begun: a long job ends at its next step.
    virtual bool stopping() const = 0;
    // Lets the job that runs now end, drops what waits, runs `last` on the worker's thread
    // (to close what was opened there), and joins the thread. `wake`, when given, is called
    // on the owner's thread first, to end a call the job is blocked in (it must be safe to
    // call from any thread). A thread that has not ended within `waitMs` (negative: as long
    // as it takes) is left to itself: it runs neither `last` nor any reply, it is never
    // joined, and the process ends without waiting for it. Returns false then, and the
    // worker must then outlive every job that may still run: its owner leaks it.
    // Once is enough; the destructor stops too, as long as it takes.
    virtual bool stop(std::function<void()> last = {}, int waitMs = -1,
                      std::function<void()> wake = {}) = 0;
};

using WorkerFactory = std::function<std::unique_ptr<BackgroundWorker>()>;

}  // namespace heatbench
