#pragma once
// A BackgroundWorker on a thread of its own with a queue of jobs and timed jobs; replies go
// to the owner's side, the thread that makes it, which must run a Qt event loop for them to
// arrive. A thread that stop() leaves to itself is detached and parks for good once its call
// comes back, and from then on the process ends at the start of exit(): no destructor of a
// static object runs while it may still be inside a library.

#include <memory>

#include "platform/background_worker.h"

namespace heatbench {

std::unique_ptr<BackgroundWorker> makeQtBackgroundWorker();

}  // namespace heatbench
