#pragma once
// The bench's main loop: after START the meters of the table are polled row after row,
// each answer goes to a fresh decoder, and every meter takes three growing readings of its
// main value with the pulse count at each. The run stops by itself when every meter row
// has its third reading. The same answer handling serves the single read outside a run.
//
// The handlers keep the names the window and the runner call; the work is done in rooms of their
// own: where an answer ends (answer_end.h), which row is asked next (poll_schedule.h), which
// reading an answer becomes (reading_rules.h), the planned check (check_plan.h), and what the
// table, the panels, the log and Butt_start show (cycle_presenters.h). The run itself is the typed
// model of bench_run.h.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "generator/pulse_generator.h"
#include "link/answer_decoding.h"
#include "link/answer_end.h"
#include "link/bench_run.h"
#include "link/check_plan.h"
#include "link/cycle_presenters.h"
#include "link/link_settings.h"
#include "link/mbus_link.h"
#include "link/poll_record.h"
#include "link/poll_schedule.h"
#include "link/reading_rules.h"
#include "platform/bench_context.h"
#include "table/meter_panels.h"
#include "table/meter_table.h"

namespace heatbench {

// What the cycle shows: the table's cells, the panels and the caption of Butt_start.
struct CycleDisplay {
    MeterTable& table;
    MeterPanels& panels;
    StartButtonView& startButton;
};

class ReadingCycle {
  public:
    static constexpr int kSilenceTickMs = AnswerEnd::kSilenceTickMs;
    static constexpr int kInitWaitMs = 2000;  // after each of INIT's broadcast frames
    static constexpr int kPanelRows = PollSchedule::kRestartRows;
    static constexpr std::size_t kMaxAnswerBytes = heatbench::kMaxAnswerBytes;
    static constexpr std::int64_t kMostReadout = CheckPlan::kMostReadout;

    // The context's reporter receives what the poll records' sink throws outside a tick.
    ReadingCycle(MbusLink& link, PulseGenerator& generator, CycleDisplay display,
                 const StartSettings& start, const BenchContext& context);
    ReadingCycle(const ReadingCycle&) = delete;
    ReadingCycle& operator=(const ReadingCycle&) = delete;

    // START or STOP, decided by what Butt_start offers (run().offer()).
    void Butt_startClick();
    // The STOP steps whatever the button offers: it offers START, the run and Timer1 end,
    // the generator is stopped and totalPulses takes the read-out's number. For the ways
    // out of a run that are not the operator's click (a closing window, a signal).
    void stopRun();
    // How the last run ended; the first cause stands.
    RunEnd runEnd() const { return run_.end(); }
    // What ended it, when runEnd() is GeneratorLost. A generator fault during a run ends it
    // with the STOP steps at once, the generator's port opened again first if it closed.
    std::optional<GeneratorFault> generatorFault() const { return run_.generatorFault(); }
    // Tick of Timer1: end-of-answer detection, decoding, recording, next request.
    void Timer1Timer();
    // Moves currentRow to the next row without its third reading and asks that meter.
    void ReadNextMeter();
    // True when every meter row has its third reading (also for a table without rows).
    bool CheckReadMeters() const { return schedule_.everyRowRead(); }
    // "Read": a single read of the address in Edit_mbusAddress.
    void Button1Click();
    // "INIT": broadcast SND_NKE and baud-rate change, each followed by a 2 s wait.
    void Butt_initClick();
    // "Get address": every row's address from the last two characters of its serial.
    void Getaddress1Click();

    bool processStarted() const { return run_.processStarted(); }
    // The run as a typed model; its events tell when a run starts, ends and takes readings.
    BenchRun& run() { return run_; }
    const BenchRun& run() const { return run_; }
    // A record of every poll of the run (or single read), with the count at its request.
    const PollRecorder& polls() const { return polls_; }
    // Each poll record as it is given out, after the run's readings have its count.
    void setPollSink(std::function<void(const PollRecord&)> sink) { pollSink_ = std::move(sink); }
    // The check (1, 2, 3) the run is for: the pass buttons as they stood at START.
    int runCheck() const { return run_.check(); }

    using PlanFigures = CheckPlan::Figures;
    using AutoPlanned = CheckPlan::Planned;
    // The planned check (check_plan.h): N, or nothing for `autoPlan`'s N per meter.
    void setPlannedPulses(std::optional<int> pulses, CheckPlan::AutoPlan autoPlan = {}) {
        plan_.set(pulses, std::move(autoPlan));
    }
    // The pulses the run waits for between readings 2 and 3: 0 for none.
    int plannedPulsesInUse() const { return plan_.pulsesInUse(); }
    // Running with nothing asked and nothing left to ask: only STOP ends it.
    bool idleWhileRunning() const { return run_.processStarted() && !link_.Timer1().enabled(); }

  private:
    void startOrStop(RunEnd stopCause);
    void startRun();
    void endRun(RunEnd why);
    void generatorFailed(GeneratorFault fault);
    void sendRowRequest(int row);
    // A read request to `address` for `row` (0: no row), recorded as a poll once it is out.
    void request(int row, std::uint8_t address);
    bool lookAtTheAnswer();
    void noResponseToPoll();
    void processAnswer();
    void refuseAnswer(PollAnswer& poll, const RefusedAnswer& refused);
    void singleReadAnswer(PollAnswer& poll, const DecodedAnswer& a, const std::string& mainValue);
    void runAnswer(PollAnswer& poll, const DecodedAnswer& a, const AnswerTexts& texts);
    // The reading `row` takes of the answer, 1..3, or 0 for none.
    int takeReading(int row, const DecodedAnswer& a, const AnswerTexts& texts, PollAnswer& poll,
                    const EarlierRequest& earlier);
    int readingFor(int row, const DecodedAnswer& a, const std::string& mainValue, PollAnswer& poll,
                   const EarlierRequest& earlier) const;
    void noteReading(int row, int reading, const PollAnswer& poll, const std::string& mainValue,
                     const std::string& pulses, const std::string& deltaT,
                     std::optional<double> energyKWh);
    int lastRow() const { return table_.rowCount() - 1; }

    MbusLink& link_;
    PulseGenerator& generator_;
    MeterTable& table_;
    MeterPanels& panels_;
    const StartSettings& start_;
    BenchLog& log_;
    Clock& clock_;
    const RegionalFormat& format_;

    BenchRun run_;
    StartButtonPresenter caption_;
    PollRecorder polls_;
    std::function<void(const PollRecord&)> pollSink_;
    AnswerEnd answerEnd_;
    PollSchedule schedule_;
    CheckPlan plan_;
    CycleTable cells_;
    CycleLog lines_;
};

}  // namespace heatbench
