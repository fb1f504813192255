#pragma once
// The planned check: reading 3 comes only once N pulses have come since reading 2, on the
// poll record's counts, at a poll whose value grew since the meter's previous poll, so that
// the reading's bound stays tight. N is given (0: the cycle as it always was), or worked out
// per meter at its reading 2 by an automatic plan, the largest for the run. The read-out may
// not pass 99 999 (the generator's five digits): a START that would is refused, a plan that
// would is cut.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "generator/pulse_generator.h"
#include "link/poll_record.h"
#include "platform/bench_log.h"
#include "platform/regional_format.h"

namespace heatbench {

class CheckPlan {
  public:
    static constexpr std::int64_t kMostReadout = 99'999;  // the generator's five digits

    // What an automatic plan is worked out from, for one meter at its reading 2.
    struct Figures {
        std::optional<double> stepKWh;  // the step the meter's VIF allows
        double countUncertainty;        // of the reading's count, pulses
        double sweepS;                  // since the meter's previous poll
        double frequencyHz;
    };
    struct Planned {
        std::optional<int> pulses;  // N; nothing when no plan gets there
        std::string whyNone;        // then why, for the log
    };
    using AutoPlan = std::function<Planned(const Figures&)>;

    CheckPlan(const PulseGenerator& generator, const PollRecorder& polls,
              const RegionalFormat& format, BenchLog& log)
        : generator_(generator), polls_(polls), format_(format), log_(log) {}

    // N, or nothing for the automatic plan that `autoPlan` works out.
    void set(std::optional<int> pulses, AutoPlan autoPlan);
    // The pulses the run waits for between readings 2 and 3: 0 for none.
    int pulsesInUse() const { return planned_.value_or(autoPlanned_); }
    // A plan is in force: readings 2 and 3 come only from answers to their own request.
    bool planned() const { return !planned_ || *planned_ > 0; }

    // START: false, with the log line, when a given N would take the read-out from
    // `readout` (0 when START clears the count) past 99 999.
    bool startAllowed(std::int64_t readout) const;
    // A run starts: no meter has a plan yet.
    void runStarted();
    // What the test point alone rules out for an automatic plan (the temperatures'
    // uncertainty, a refused point) is said at START, once the count is set.
    void sayWhetherOneCanBeHad();
    // Every poll of `row` that decoded: its value and the instant of its request.
    void polled(int row, const PollAnswer& poll);
    // Reading 2 was taken: under an automatic plan this meter's N joins the run's.
    void secondTaken(int row, const PollAnswer& poll);
    // Whether reading 3 may come at this poll; `secondPulses`: the row's Second pulses cell.
    bool farEnoughForThird(int row, const PollAnswer& poll, const std::string& secondPulses) const;

  private:
    struct RowPlan {
        std::optional<double> lastValue;
        std::optional<std::int64_t> lastRequestUs;
        std::optional<std::uint64_t> secondPoll;
        bool toldNoPlan = false;
    };
    double frequencyHz() const;
    Figures figuresAtSecond(const PollAnswer& poll, const RowPlan& plan) const;
    void join(int row, int pulses, const PollAnswer& poll);
    std::optional<double> countNow(bool low) const;

    const PulseGenerator& generator_;
    const PollRecorder& polls_;
    const RegionalFormat& format_;
    BenchLog& log_;
    std::optional<int> planned_ = 0;
    AutoPlan autoPlan_;
    int autoPlanned_ = 0;
    bool noPlanAtAll_ = false;  // said at START: no meter of this run can have a plan
    std::map<int, RowPlan> rows_;
};

}  // namespace heatbench
