#include "generator/pulse_timeline.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace heatbench {
namespace {

constexpr double kUsPerS = 1e6;
constexpr double kInfinity = std::numeric_limits<double>::infinity();
// Stretches and answers are kept this much longer than the window, for requests whose
// records wait for a later answer.
constexpr double kKeptBeyondWindowS = 1.0;

double seconds(std::int64_t us) {
    return static_cast<double>(us) / kUsPerS;
}

// The least and the most that a count grows over a signed duration `d` (s) when the rate
// lies in [a, b]: a negative duration takes the faster rate for the least.
double leastGrowth(double d, double a, double b) {
    return d >= 0 ? a * d : b * d;
}
double mostGrowth(double d, double a, double b) {
    return d >= 0 ? b * d : a * d;
}

struct RateRange {
    double least = 0;
    double most = kInfinity;
    bool empty() const { return least > most; }
};

}  // namespace

PulseTimeline::PulseTimeline(PulseTimelineSettings settings) : settings_(settings) {}

bool PulseTimeline::running() const {
    return running_;
}

int PulseTimeline::segment() const {
    return segment_;
}

void PulseTimeline::started(std::int64_t stampUs, double frequencyHz, std::int64_t offset) {
    if (running_) return;
    running_ = true;
    ++segment_;
    stretches_.push_back(Stretch{stampUs, std::nullopt, frequencyHz, offset, 0, segment_, {}});
    lastAnswer_.reset();
}

void PulseTimeline::stopped(std::int64_t stampUs) {
    if (!running_) return;
    endStretch(stampUs);
    running_ = false;
}

void PulseTimeline::frequencyChanged(std::int64_t stampUs, double frequencyHz) {
    if (!running_) return;
    // The generator counts on from where it was, at the new rate.
    const Stretch before = stretches_.back();
    endStretch(stampUs);
    stretches_.push_back(Stretch{
        stampUs, std::nullopt, frequencyHz, before.offset, before.wraps, before.segment, {}});
}

void PulseTimeline::endStretch(std::int64_t stampUs) {
    if (!stretches_.empty() && !stretches_.back().toUs) stretches_.back().toUs = stampUs;
}

// A drop is a wrap of the five digits when the rate says the count came that far: the
// count 100 000 higher must lie within what the generator can have counted since the last
// answer, else the generator was reset behind our back and starts a new segment.
bool PulseTimeline::isWrap(const Stretch& s, const Answer& dropped) const {
    const double candidate = dropped.count + kWrap;
    if (s.frequencyHz <= 0) return lastAnswer_->count - dropped.count > kWrap / 2.0;
    // The shortest and the longest time between the two answers' instants.
    const double shortest = seconds(dropped.fromUs - lastAnswer_->toUs);
    const double longest = seconds(dropped.toUs - lastAnswer_->fromUs);
    const double slack = 2 * settings_.stampToleranceS;
    const double least =
        lastAnswer_->count - 1 +
        s.frequencyHz * (1 - settings_.frequencyTolerance) * std::max(0.0, shortest - slack);
    const double most = lastAnswer_->count + 1 +
                        s.frequencyHz * (1 + settings_.frequencyTolerance) * (longest + slack);
    return candidate >= least && candidate <= most;
}

void PulseTimeline::countAnswer(std::int64_t fromUs, std::int64_t toUs, std::int64_t count) {
    if (toUs < fromUs) return;
    add({fromUs, toUs}, count, false);
}

std::size_t PulseTimeline::countAnswer(const std::vector<std::int64_t>& askedUs,
                                       std::int64_t count) {
    if (askedUs.empty()) return 0;
    return add(askedUs, count, true);
}

std::size_t PulseTimeline::add(const std::vector<std::int64_t>& askedUs, std::int64_t count,
                               bool narrow) {
    if (!running_ || stretches_.empty() || count < 0 || count >= kWrap) return 0;
    Stretch* s = &stretches_.back();
    Answer answer{askedUs.front(), askedUs.back(),
                  static_cast<double>(count + s->wraps * kWrap + s->offset)};
    if (lastAnswer_ && answer.count < lastAnswer_->count) {
        if (isWrap(*s, answer)) {
            ++s->wraps;
            answer.count += kWrap;
        } else {
            // Reset: the generator counts from 0 again, a new segment from here.
            const Stretch before = *s;
            const std::int64_t at = std::max(answer.fromUs, before.fromUs);
            endStretch(at);
            ++segment_;
            stretches_.push_back(
                Stretch{at, std::nullopt, before.frequencyHz, before.offset, 0, segment_, {}});
            s = &stretches_.back();
            answer.count = static_cast<double>(count + s->offset);
        }
    }
    // Of the requests it may answer, only those at which the earlier answers allow its count;
    // when they allow none, the stamps were worse than δ and all stay.
    std::size_t first = 0;
    std::size_t last = askedUs.size() - 1;
    if (narrow && askedUs.size() > 1) {
        while (first < askedUs.size() && !mayHaveCounted(askedUs[first], answer.count))
            ++first;
        if (first == askedUs.size()) {
            first = 0;
        } else {
            while (last > first && !mayHaveCounted(askedUs[last], answer.count))
                --last;
        }
        answer.fromUs = askedUs[first];
        answer.toUs = askedUs[last];
    }
    lastAnswer_ = answer;
    if (answer.fromUs >= s->fromUs) {
        s->answers.push_back(answer);
    } else if (answer.toUs < s->fromUs && stretches_.size() > 1) {
        // Asked for before the frequency changed: the generator counted it at the old rate.
        Stretch& before = stretches_[stretches_.size() - 2];
        if (before.segment == s->segment && before.toUs == s->fromUs)
            before.answers.push_back(answer);
    }
    forgetOld(answer.toUs);
    return first;
}

void PulseTimeline::forgetOld(std::int64_t newestUs) {
    const auto keptUs =
        static_cast<std::int64_t>((settings_.windowS + kKeptBeyondWindowS) * kUsPerS);
    const std::int64_t oldest = newestUs - keptUs;
    while (stretches_.size() > 1 && stretches_.front().toUs && *stretches_.front().toUs < oldest)
        stretches_.pop_front();
    for (Stretch& s : stretches_)
        while (!s.answers.empty() && s.answers.front().toUs < oldest)
            s.answers.pop_front();
}

const PulseTimeline::Stretch* PulseTimeline::stretchAt(std::int64_t stampUs) const {
    for (auto it = stretches_.rbegin(); it != stretches_.rend(); ++it)
        if (it->fromUs <= stampUs && (!it->toUs || stampUs < *it->toUs)) return &*it;
    return nullptr;
}

bool PulseTimeline::settled(std::int64_t stampUs) const {
    const Stretch* s = stretchAt(stampUs);
    if (!s || s->toUs) return true;
    return !s->answers.empty() && s->answers.back().fromUs >= stampUs;
}

CountInterval PulseTimeline::countAt(std::int64_t stampUs) const {
    CountInterval out;
    const Stretch* s = stretchAt(stampUs);
    if (!s) {
        out.reason = kCountGeneratorIdle;
        return out;
    }
    out.segment = s->segment;
    Proven p = proven(*s, stampUs);
    if (p.reason) {
        out.reason = p.reason == kCountNoAnswer && !settled(stampUs) ? kCountNotYet : p.reason;
        return out;
    }
    // A meter whose data are up to `age` old saw the count of that much earlier.
    p.low -= p.rateMost * settings_.meterDataAgeS;
    out.pulses = (p.low + p.high) / 2;
    out.uncertainty = (p.high - p.low) / 2;
    return out;
}

PulseTimeline::Proven PulseTimeline::proven(const Stretch& s, std::int64_t atUs) const {
    Proven out;
    const double window = settings_.windowS;
    const double delta = settings_.stampToleranceS;
    std::vector<const Answer*> near;
    for (const Answer& a : s.answers)
        if (seconds(a.fromUs - atUs) <= window && seconds(atUs - a.toUs) <= window)
            near.push_back(&a);
    if (near.empty()) {
        out.reason = kCountNoAnswer;
        return out;
    }

    // The rate: the set frequency within ε, and what the widest pair of answers proves.
    // Between answers i and j the true instants are within δ of their spans, and each count
    // is short of the next whole pulse, so the growth lies in (cj - ci - 1, cj - ci + 1)
    // over a duration from the nearest ends of the spans less 2δ to the farthest ends
    // plus 2δ.
    RateRange rate;
    if (s.frequencyHz > 0) {
        rate.least = s.frequencyHz * (1 - settings_.frequencyTolerance);
        rate.most = s.frequencyHz * (1 + settings_.frequencyTolerance);
    }
    const Answer& first = *near.front();
    const Answer& last = *near.back();
    const double shortest = seconds(last.fromUs - first.toUs);
    const double longest = seconds(last.toUs - first.fromUs);
    if (shortest > 2 * delta) {
        const double grown = last.count - first.count;
        rate.least = std::max(rate.least, (grown - 1) / (longest + 2 * delta));
        rate.most = std::min(rate.most, (grown + 1) / (shortest - 2 * delta));
    }
    if (rate.empty()) {
        out.reason = kCountContradiction;
        return out;
    }
    if (std::isinf(rate.most)) {
        out.reason = kCountFrequencyUnknown;
        return out;
    }

    // Each answer c asked for from f to t: at an instant s' within [f - δ, t + δ] the count
    // was in [c, c + 1), so at the instant r it lies in [c + least growth over r - t - δ,
    // c + 1 + most growth over r - f + δ].
    out.low = -kInfinity;
    out.high = kInfinity;
    for (const Answer* a : near) {
        const double sinceLatest = seconds(atUs - a->toUs);
        const double sinceEarliest = seconds(atUs - a->fromUs);
        out.low =
            std::max(out.low, a->count + leastGrowth(sinceLatest - delta, rate.least, rate.most));
        out.high = std::min(
            out.high, a->count + 1 + mostGrowth(sinceEarliest + delta, rate.least, rate.most));
    }
    if (out.low > out.high) {
        out.reason = kCountContradiction;
        return out;
    }
    out.rateMost = rate.most;
    return out;
}

// Whether the generator may have counted `count` (on the read-out's scale) when a request
// that left at `stampUs` reached it, within δ, as far as the answers so far prove.
bool PulseTimeline::mayHaveCounted(std::int64_t stampUs, double count) const {
    const Stretch* s = stretchAt(stampUs);
    if (!s) return true;
    const auto deltaUs = static_cast<std::int64_t>(settings_.stampToleranceS * kUsPerS);
    const Proven earliest = proven(*s, stampUs - deltaUs);
    const Proven latest = proven(*s, stampUs + deltaUs);
    if (earliest.reason || latest.reason) return true;
    // The count then lay in [count, count + 1) and in [earliest.low, latest.high].
    constexpr double kRounding = 1e-9;
    return count <= latest.high + kRounding && earliest.low < count + 1 + kRounding;
}

}  // namespace heatbench
