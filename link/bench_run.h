#pragma once
// The bench's run as a typed model: where the run stands, what Butt_start offers, the run's
// number, check and test point, how it ended, and per meter row the readings it took as
// values with their poll numbers and counts. The caption of Butt_start, the table's cells,
// the panels and the views show it; none of them is read back to learn the run's state.
//
// States: Idle until the first START; Starting while START runs INIT; Running while the
// meters are polled (processStarted); Stopping during the STOP steps of a run that went;
// then Finished (the completion check found every meter row read), Stopped (the operator,
// a closing window, a signal) or Faulted (a lost meter line, a lost generator). What the
// button offers is kept apart: a START whose first request finds the meter port unopenable
// ends the run at once, yet the button offers STOP, whose click runs the STOP steps.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "generator/pulse_generator.h"
#include "generator/pulse_timeline.h"
#include "metrology/meter_error.h"
#include "table/meter_table.h"

namespace heatbench {

enum class RunState { Idle, Starting, Running, Stopping, Finished, Stopped, Faulted };

// How the last run ended; None while it goes, and before the first.
enum class RunEnd {
    None,
    Finished,       // the completion check found every meter row's third reading
    Stopped,        // the STOP steps before that: the operator, a closing window, a signal
    MeterPortLost,  // a request found the meter port closed and unopenable
    GeneratorLost,  // the generator's port closed, or it gave no count: see generatorFault()
};

// What Butt_start offers, as its caption shows it.
enum class StartOffer { Start, Stop };

// One reading a run took.
struct TakenReading {
    std::uint64_t poll = 0;             // the poll that took it
    double value = 0;                   // the decoded main value, full precision, in its unit
    std::optional<double> step;         // the step the register's VIF allows, in that unit
    std::optional<double> valueKWh;     // the register in kWh where it counts in another unit
    std::optional<std::int64_t> count;  // the read-out's number in the pulses cell
    // The generator's count at the request, once the poll record has it.
    std::optional<CountInterval> countInterval;
    // The cells the reading wrote: value, pulses, delta T.
    std::string valueText, pulsesText, deltaTText;
};

// What a meter row took in the run.
struct RowReadings {
    std::string serial;  // the row's serial cell when it took them
    std::array<std::optional<TakenReading>, 3> readings;
};

struct RunEvent {
    enum class Kind {
        Started,        // START was accepted: a new run number, check and test point
        Polling,        // processStarted is set; the first request follows
        Ended,          // the run is over: the STOP steps follow, or the meter line was lost
        StopStepsDone,  // the STOP steps have run (also with no run going); every poll is out
        Offer,          // Butt_start is to show offer()
        Reading,        // `row` took reading `reading` (1..3)
    };
    Kind kind;
    int row = 0;
    int reading = 0;
};

class BenchRun {
  public:
    using Listener = std::function<void(const RunEvent&)>;

    // Unsubscribes when it goes. Listeners are told in the order they subscribed; one may
    // subscribe or unsubscribe while being told.
    class Subscription {
      public:
        Subscription() = default;
        Subscription(BenchRun& run, int id) : run_(&run), id_(id) {}
        Subscription(Subscription&& other) noexcept;
        Subscription& operator=(Subscription&& other) noexcept;
        Subscription(const Subscription&) = delete;
        Subscription& operator=(const Subscription&) = delete;
        ~Subscription() { reset(); }
        void reset();

      private:
        BenchRun* run_ = nullptr;
        int id_ = 0;
    };

    BenchRun() = default;
    BenchRun(const BenchRun&) = delete;
    BenchRun& operator=(const BenchRun&) = delete;

    [[nodiscard]] Subscription subscribe(Listener listener);
    void unsubscribe(int id);

    RunState state() const { return state_; }
    // processStarted: the meters are being polled.
    bool processStarted() const { return state_ == RunState::Running; }
    // A run goes: from START to the end of its STOP steps.
    bool going() const {
        return state_ == RunState::Starting || state_ == RunState::Running ||
               state_ == RunState::Stopping;
    }
    StartOffer offer() const { return offer_; }
    // 1, 2, ... for each START; 0 before the first.
    int id() const { return id_; }
    // The check (1, 2, 3) the run is for: the pass buttons as they stood at START.
    int check() const { return check_; }
    const std::optional<metrology::MeterTest>& testPoint() const { return testPoint_; }
    void setTestPoint(std::optional<metrology::MeterTest> point) { testPoint_ = std::move(point); }
    // The first cause that ended the last run stands: STOP steps repeated after it change
    // nothing here.
    RunEnd end() const { return end_; }
    std::optional<GeneratorFault> generatorFault() const { return generatorFault_; }
    // START found every meter row read: the run asks nothing and is no check.
    bool asksNothing() const { return asksNothing_; }

    // Every meter row of the table has its StopRead flag set, and there is one at least.
    static bool everyMeterRowRead(const MeterTable& table);

    const std::map<int, RowReadings>& rows() const { return rows_; }
    // Whether the table still shows in `row` what the run took there: its serial and the
    // cells of every reading. A row that took nothing holds nothing of the run.
    bool holdsReadings(const MeterTable& table, int row) const;
    static bool holdsReadings(const RowReadings& taken, const MeterTable& table, int row);

    // ---- what the reading cycle tells ----
    void started(int check, bool asksNothing);
    void polling();
    // The run ends with `why`; MeterPortLost ends it without STOP steps. When no run goes,
    // only the offer is shown again.
    void ending(RunEnd why);
    void generatorFailed(GeneratorFault fault) { generatorFault_ = fault; }
    void stopStepsDone();
    void setOffer(StartOffer offer);
    void readingTaken(int row, int reading, TakenReading taken, const std::string& serial);
    // A poll record went out: the readings it took get their count interval.
    void pollGivenOut(std::uint64_t poll, const CountInterval& count);

  private:
    void tell(const RunEvent& event);

    RunState state_ = RunState::Idle;
    StartOffer offer_ = StartOffer::Start;
    int id_ = 0;
    int check_ = 1;
    std::optional<metrology::MeterTest> testPoint_;
    RunEnd end_ = RunEnd::None;
    std::optional<GeneratorFault> generatorFault_;
    bool asksNothing_ = false;
    std::map<int, RowReadings> rows_;

    struct Entry {
        int id;
        Listener listener;
    };
    std::vector<Entry> listeners_;
    int nextListener_ = 1;
};

}  // namespace heatbench
