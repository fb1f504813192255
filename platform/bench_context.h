#pragma once
// The services that every part of the bench uses, handed in once: the clock with its timers
// and waits, the log, the dialogs, the reporter of errors that no command handles, and the
// regional format of numbers, dates and times. The programs make one for the whole bench;
// tests make one over a virtual clock and a memory log.

#include "platform/bench_log.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/event_boundary.h"
#include "platform/regional_format.h"

namespace heatbench {

struct BenchContext {
    Clock& clock;
    BenchLog& log;
    Dialogs& dialogs;
    // Receives the errors raised in the ports' events and the timers' handlers.
    ErrorReporter report;
    const RegionalFormat& format;
};

}  // namespace heatbench
