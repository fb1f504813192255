#pragma once
// The bench's main loop: after START the meters of the table are polled row after row,
// each answer goes to a fresh decoder, and every meter takes three growing readings of its
// main value with the pulse count at each. The run stops by itself when every meter row
// has its third reading. The same answer handling serves the single read outside a run.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "generator/pulse_generator.h"
#include "link/bench_run.h"
#include "link/link_settings.h"
#include "link/mbus_link.h"
#include "link/poll_record.h"
#include "platform/bench_context.h"
#include "table/meter_panels.h"
#include "table/meter_table.h"

namespace heatbench {

class MbusDecode;

// The meter's energy register as readings and verdicts take it: a heat meter's main value in
// kWh, or, for one that sends no kWh, its energy in kJ, MJ, GJ or Mcal, converted.
struct EnergyRegister {
    int record = 0;            // 1..valuesCount
    double kWhPerUnit = 1;     // the decoded value (in the decoder's unit) times this is kWh
    const char* unit = "kWh";  // what the register counts in, for people
};
// Nothing for a meter whose main value is no energy, or whose unit-1 record is an energy
// that the bench does not judge (the reactive and apparent energy of 0xFB 02..07).
std::optional<EnergyRegister> energyRegisterOf(const MbusDecode& meter);

// What the cycle shows: the table's cells, the panels and the caption of Butt_start.
struct CycleDisplay {
    MeterTable& table;
    MeterPanels& panels;
    StartButtonView& startButton;
};

class ReadingCycle {
  public:
    static constexpr int kSilenceTickMs = 20;  // an answer ends at a tick without new bytes
    static constexpr int kInitWaitMs = 2000;   // after each of INIT's broadcast frames
    static constexpr int kPanelRows = 8;       // rows with a panel; the restart scan's reach
    static constexpr std::size_t kMaxAnswerBytes = 255;
    static constexpr std::int64_t kMostReadout = 99'999;  // the generator's five digits

    // The context's reporter receives what the poll records' sink throws outside a tick.
    ReadingCycle(MbusLink& link, PulseGenerator& generator, CycleDisplay display,
                 const StartSettings& start, const BenchContext& context);
    ReadingCycle(const ReadingCycle&) = delete;
    ReadingCycle& operator=(const ReadingCycle&) = delete;

    // START or STOP, decided by what Butt_start offers (run().offer()).
    void Butt_startClick();
    // The STOP steps whatever the caption shows: Butt_start reads "START", the run and
    // Timer1 end, the generator is stopped and totalPulses takes the read-out's number.
    // For the ways out of a run that are not the operator's click (a closing window, a
    // signal, a lost meter line).
    void stopRun();
    // The first cause that ended the last run stands: STOP steps repeated after it change
    // nothing here.
    RunEnd runEnd() const { return run_.end(); }
    // What ended it, when runEnd() is GeneratorLost. A generator fault during a run ends it
    // with the STOP steps at once, the generator's port opened again first if it closed.
    std::optional<GeneratorFault> generatorFault() const { return run_.generatorFault(); }
    // Tick of Timer1: end-of-answer detection, decoding, recording, next request.
    void Timer1Timer();
    // Moves currentRow to the next row without its third reading and asks that meter.
    void ReadNextMeter();
    // True when every meter row has its third reading (also for a table without rows).
    bool CheckReadMeters() const;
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

    // A planned check: reading 3 only once `pulses` have come since reading 2, on the poll
    // record's counts, at a poll whose value grew since the meter's previous poll. 0 (the
    // default): the cycle as it always was. Nothing: as `autoPlan` says for each meter when it
    // takes reading 2, the largest for the run. The read-out may not pass 99 999 (the
    // generator's five digits): a START that would is refused, a plan that would is cut.
    struct PlanFigures {
        std::optional<double> stepKWh;  // the step the meter's VIF allows
        double countUncertainty;        // of the reading's count, pulses
        double sweepS;                  // since the meter's previous poll
        double frequencyHz;
    };
    struct AutoPlanned {
        std::optional<int> pulses;  // N; nothing when no plan gets there
        std::string whyNone;        // then why, for the log
    };
    using AutoPlan = std::function<AutoPlanned(const PlanFigures&)>;
    void setPlannedPulses(std::optional<int> pulses, AutoPlan autoPlan = {});
    // The pulses the run waits for between readings 2 and 3: 0 for none.
    int plannedPulsesInUse() const { return planned_.value_or(autoPlanned_); }
    // Running with nothing asked and nothing left to ask: only STOP ends it.
    bool idleWhileRunning() const { return run_.processStarted() && !link_.Timer1().enabled(); }

  private:
    void sendRowRequest(int row);
    void startOrStop(RunEnd stopCause);
    void noteReading(int row, int reading, const PollAnswer& poll, const std::string& mainValue,
                     const std::string& pulses, const std::string& deltaT,
                     std::optional<double> energyKWh);
    // The STOP steps, `why` noted when they end a run that goes.
    void endRun(RunEnd why);
    void generatorFailed(GeneratorFault fault);
    // A read request to `address` for `row` (0: no row), recorded as a poll once it is out.
    void request(int row, std::uint8_t address);
    void processAnswer();
    static std::string rejectionOf(std::uint8_t result);
    // Returns the row it filled.
    int fillSingleRead(const std::string& serial, int address, int device,
                       const std::string& mainValue);
    // Returns the reading the row took, 1..3, or 0 for none. `energyKWh`: for a meter that
    // sends its energy in another unit than kWh (its main value shows "-1"), that energy in
    // kWh, which its readings are compared by.
    int recordReading(int row, int device, const std::string& mainValue, const std::string& deltaT,
                      PollAnswer& poll, std::optional<double> energyKWh,
                      const EarlierRequest& earlier);
    bool longFrameIncomplete() const;
    std::string formatValue(double v) const;
    int lastRow() const { return table_.rowCount() - 1; }

    MbusLink& link_;
    PulseGenerator& generator_;
    MeterTable& table_;
    MeterPanels& panels_;
    StartButtonView& button_;
    const StartSettings& start_;
    BenchLog& log_;
    Clock& clock_;
    const RegionalFormat& format_;
    bool farEnoughForThird(int row, const PollAnswer& poll) const;
    void noteSecond(int row, const PollAnswer& poll);
    void sayWhetherAPlanCanBeHad();
    bool planned() const { return !planned_ || *planned_ > 0; }
    std::optional<double> countNow(bool low) const;

    BenchRun run_;
    // Butt_start shows what the run offers.
    BenchRun::Subscription captionShown_;
    PollRecorder polls_;
    std::function<void(const PollRecord&)> pollSink_;
    std::optional<int> planned_ = 0;
    AutoPlan autoPlan_;
    int autoPlanned_ = 0;
    bool noPlanAtAll_ = false;  // said at START: no meter of this run can have a plan
    // Per meter row in the run: its last decoded value and when it was asked last, and the
    // poll and read-out of its reading 2.
    struct RowPlan {
        std::optional<double> lastValue;
        std::optional<std::int64_t> lastRequestUs;
        std::optional<std::uint64_t> secondPoll;
        std::optional<double> readingKWh[3];  // a converted meter's readings, as taken
        bool toldUnit = false;
        bool toldNoPlan = false;
    };
    std::map<int, RowPlan> rowPlans_;
    // Silence so far inside a long frame whose announced length has not arrived yet.
    int cutShortWaitMs_ = 0;
};

}  // namespace heatbench
