#pragma once
// A record of every meter poll: the request's instant and the generator's count then (as
// an interval), what came back and what the bench made of it. A record is given out once
// its count is known (a count answer newer than the request has come, or its stretch of
// the generator has ended), or 200 ms after its answer was processed with no count then.
// Records go out in request order, each exactly once, and stay in memory for the run.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "generator/pulse_timeline.h"
#include "platform/bench_context.h"

namespace heatbench {

// Outcomes of a poll, as the record names them.
inline constexpr const char* kPollNoResponse = "no response";
inline constexpr const char* kPollRejected = "rejected";
inline constexpr const char* kPollUnknownSerial = "serial not in the table";
inline constexpr const char* kPollNoGrowth = "no growth";
inline constexpr const char* kPollReading[] = {"reading 1", "reading 2", "reading 3"};

struct PollRecord {
    std::uint64_t number = 0;        // 1, 2, ... in request order, for the run or single reads
    std::optional<double> t;         // seconds from START to the request; none outside a run
    std::int64_t requestedUs = 0;    // the request's instant on the monotonic clock
    int row = 0;                     // the polled row; 0 for a single read
    std::vector<int> matchedRows;    // the rows whose serial the answer carries
    std::vector<int> readingsTaken;  // beside matchedRows: the reading each row took, 1..3, or 0
    int address = 0;
    std::optional<std::string> serial;  // none when nothing was decoded
    CountInterval count;                // the generator's count at the request
    std::string outcome;
    std::string reason;           // why the answer was rejected, or is missing
    std::string answer;           // hex pairs with one blank between them
    std::optional<double> value;  // the decoded main value, full precision
    std::optional<int> unit;      // the decoder's unit code of that value
    std::optional<double> step;   // the register's step in that unit
    // The same register in kWh, as the verdict takes it; none when it counts no energy.
    std::optional<double> valueKWh, stepKWh;
    // A reading's pulses cell, and how old the count answer it came from was (s).
    std::optional<std::int64_t> cellPulses;
    std::optional<double> cellPulsesAgeS;
    std::optional<int> answerAddress;  // the A field of a decoded answer
    // An answer that may belong to an earlier request: the earliest poll it may belong to,
    // and why. `count` then reaches back to that poll's count.
    std::optional<std::uint64_t> pulsesFrom;
    std::string pulsesWidened;
    bool belongsToNoRequest = false;  // its address was asked by no request of the run
};

// What the reading cycle says of an answer.
struct PollAnswer {
    std::string outcome;
    std::string reason;
    std::string answer;
    std::optional<std::string> serial;
    std::vector<int> matchedRows;
    std::vector<int> readingsTaken;
    std::optional<double> value;
    std::optional<int> unit;
    std::optional<double> vifStep;     // the step the record's VIF allows
    std::optional<double> kWhPerUnit;  // the value in kWh per unit; none for no energy
    std::optional<std::int64_t> cellPulses;
    std::optional<double> cellPulsesAgeS;
    std::optional<int> answerAddress;  // the A field of a decoded answer
};

// Where an answer to the waiting request may come from an earlier request.
struct EarlierRequest {
    std::optional<std::uint64_t> from;  // the earliest poll it may belong to
    std::string why;                    // for the record
    bool noRequest = false;             // no request of the run asked its address
};

class PollRecorder {
  public:
    static constexpr int kCountWaitMs = 200;

    // The context's reporter receives what the sink throws when the wait for a count ends on
    // the timer.
    PollRecorder(const PulseTimeline& timeline, const BenchContext& context);
    ~PollRecorder();
    PollRecorder(const PollRecorder&) = delete;
    PollRecorder& operator=(const PollRecorder&) = delete;

    // Each record once known, in request order. An exception it throws goes up to whoever
    // made the record known (the cycle's tick, the generator's tick).
    void setSink(std::function<void(const PollRecord&)> sink) { sink_ = std::move(sink); }

    // START: the records so far are the last run's; `t` counts from `startUs`.
    void runStarted(std::int64_t startUs);
    // The run is over: what waits goes out with what is known now.
    void runEnded();

    // A request went out; the answer to it is the next answered().
    void requested(int row, int address, std::int64_t requestedUs);
    // The answer to the last request, once processed. Without a request, nothing.
    void answered(PollAnswer answer);
    // Counts became known (a count answer came): gives out what is settled.
    void countsChanged();

    const std::vector<PollRecord>& records() const { return records_; }
    // The request waiting for its answer: its number and instant; nothing when none waits.
    std::optional<std::uint64_t> currentNumber() const {
        return current_ ? std::optional(current_->number) : std::nullopt;
    }
    std::optional<std::int64_t> currentRequestUs() const {
        return current_ ? std::optional(current_->requestedUs) : std::nullopt;
    }
    // A record given out, by its number; nullptr when it has not gone out.
    const PollRecord* find(std::uint64_t number) const;
    // Whether an answer from the meter `serial` at address `answerAddress`, taken for the
    // waiting request, may have been sampled at an earlier request: one to the same meter that
    // got no answer from it since its last answer, or any when the answer carries an address
    // other than the one asked. Nothing (`from` empty) when it belongs to the waiting request.
    EarlierRequest earlierRequestOf(const std::string& serial, int answerAddress) const;
    bool waiting() const { return !pending_.empty() || current_.has_value(); }

  private:
    struct Pending {
        PollRecord record;
        std::int64_t deadlineUs;  // 200 ms after the answer was processed
    };
    void giveOut(bool all);
    void reachBack(PollRecord& r) const;
    EarlierRequest earlierRequest(const std::string& serial, int answerAddress,
                                  int askedAddress) const;
    void armTimer();
    std::optional<double> stepOf(const std::string& serial, double value,
                                 std::optional<double> vifStep);

    const PulseTimeline& timeline_;
    Clock& clock_;
    std::unique_ptr<Timer> timer_;
    std::function<void(const PollRecord&)> sink_;
    std::optional<std::int64_t> runStartUs_;
    std::uint64_t next_ = 1;
    std::optional<PollRecord> current_;  // requested, not answered yet
    std::vector<Pending> pending_;       // answered, waiting for their count
    std::vector<PollRecord> records_;    // given out
    // Per serial, in steps of the VIF: the last value and the greatest common divisor of
    // the increases seen in this run.
    struct Register {
        double vifStep = 0;
        std::int64_t last = 0;
        std::int64_t divisor = 0;  // 0: no increase seen yet
    };
    std::map<std::string, Register> registers_;
};

}  // namespace heatbench
