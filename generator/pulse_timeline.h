#pragma once
// What the generator's count was at a given instant, as an interval that the count answers
// prove, never a guess.
//
// A "get curr" leaves the port at a stamp on the monotonic clock (microseconds), and its
// answer n says that the generator had counted n whole pulses then: the continuous count was
// in [n, n + 1) at an instant within the stamp tolerance δ of the stamp. An answer that may
// be late comes with the stamps of every request it may answer: its instant lies between
// the first and the last of them, each within δ. Between answers the generator runs at the
// frequency it was set to, within the tolerance ε. The count at a request made at stamp r
// is then the intersection, over every good answer of the same stretch within the window
// (2 s) of r, of what that answer allows at r. A stretch ends at a start, a stop, a
// frequency change and a reset (a drop that is no five-digit wrap); no interval reaches
// across its end.
//
// Counts are on the read-out's scale: the generator's own count, unwrapped, plus the offset
// (totalPulses) that held when the generator started. `segment` grows at every start and at
// every reset.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace heatbench {

struct PulseTimelineSettings {
    double frequencyTolerance = 0.001;  // ε, relative: 0.1 %
    double stampToleranceS = 0.002;     // δ: stamps are true within 2 ms
    double meterDataAgeS = 0;           // the meters' data may be this old when asked
    double windowS = 2.0;               // answers further from a request do not count
};

// Why a count is not known. Fixed texts, so that readers can tell them apart.
inline constexpr const char* kCountGeneratorIdle = "the generator was not running";
inline constexpr const char* kCountNoAnswer = "no count answer within 2 s in the same stretch";
inline constexpr const char* kCountContradiction =
    "the count answers contradict each other (stamps worse than the tolerance)";
inline constexpr const char* kCountNotYet = "no count answer after the request yet";
inline constexpr const char* kCountFrequencyUnknown =
    "the generator's frequency is not known and no two count answers tell it";

struct CountInterval {
    std::optional<double> pulses;  // the interval's centre; empty when not known
    double uncertainty = 0;        // its half width, no floor
    int segment = 0;               // 0 before the first start
    std::string reason;            // why `pulses` is empty
    double low() const { return pulses ? *pulses - uncertainty : 0; }
    double high() const { return pulses ? *pulses + uncertainty : 0; }
};

class PulseTimeline {
  public:
    static constexpr std::int64_t kWrap = 100'000;  // five digits

    explicit PulseTimeline(PulseTimelineSettings settings = {});

    const PulseTimelineSettings& settings() const { return settings_; }
    void setSettings(const PulseTimelineSettings& s) { settings_ = s; }

    // "set str1" left at `stampUs`: the generator counts from 0 at `frequencyHz` (0: not
    // known), and `offset` is added to its counts. A start while running changes nothing.
    void started(std::int64_t stampUs, double frequencyHz, std::int64_t offset);
    // "set stop" left at `stampUs`.
    void stopped(std::int64_t stampUs);
    // "set freq=" left at `stampUs`. While running, it ends the stretch.
    void frequencyChanged(std::int64_t stampUs, double frequencyHz);
    // A good count answer `count` (0..99999) to a request that left at some instant from
    // `fromUs` to `toUs` (the first and the last request it may answer). Ignored while the
    // generator is not running. One asked for before a frequency change belongs to the
    // stretch before it; one that may have been asked on either side tells neither.
    void countAnswer(std::int64_t fromUs, std::int64_t toUs, std::int64_t count);
    // The answer to the "get curr" that left at `stampUs`.
    void countAnswer(std::int64_t stampUs, std::int64_t count) {
        countAnswer(stampUs, stampUs, count);
    }
    // A good count answer to one of the requests that left at `askedUs` (in order, the first
    // it may answer to the newest). Requests at either end at which the earlier answers rule
    // its count out leave its span. Returns the index of the first request it may answer:
    // the next answer answers a later one.
    std::size_t countAnswer(const std::vector<std::int64_t>& askedUs, std::int64_t count);

    bool running() const;
    int segment() const;
    // Whether the count at `stampUs` is as known as it will get: a good answer of its
    // stretch was surely asked for at or after it, or the stretch has ended.
    bool settled(std::int64_t stampUs) const;
    // The count at a request made at `stampUs`. Answers older than the window before the
    // newest stamp seen may be forgotten; ask about recent requests only.
    CountInterval countAt(std::int64_t stampUs) const;

  private:
    struct Answer {
        std::int64_t fromUs;  // its instant lies from here
        std::int64_t toUs;    // to here, each within δ
        double count;         // unwrapped, on the read-out's scale
    };
    struct Stretch {
        std::int64_t fromUs = 0;
        std::optional<std::int64_t> toUs;  // ended
        double frequencyHz = 0;            // 0: not known
        std::int64_t offset = 0;
        std::int64_t wraps = 0;
        int segment = 0;
        std::deque<Answer> answers;
    };
    // What the answers of a stretch prove about the count at an instant.
    struct Proven {
        double low = 0;
        double high = 0;
        double rateMost = 0;
        const char* reason = nullptr;  // why nothing is proven
    };
    const Stretch* stretchAt(std::int64_t stampUs) const;
    Proven proven(const Stretch& s, std::int64_t atUs) const;
    bool mayHaveCounted(std::int64_t stampUs, double count) const;
    std::size_t add(const std::vector<std::int64_t>& askedUs, std::int64_t count, bool narrow);
    void endStretch(std::int64_t stampUs);
    void forgetOld(std::int64_t newestUs);
    bool isWrap(const Stretch& s, const Answer& dropped) const;

    PulseTimelineSettings settings_;
    std::deque<Stretch> stretches_;
    int segment_ = 0;
    bool running_ = false;
    std::optional<Answer> lastAnswer_;  // of the running segment, for telling wraps from resets
};

}  // namespace heatbench
