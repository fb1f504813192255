#include "link/poll_record.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace heatbench {
namespace {

constexpr const char* kNoAnswerTaken = "the run ended before an answer was taken";
// Requests to these reach whichever meter is selected or listens, not one address.
constexpr int kSelectedAddress = 253;
constexpr int kAnyAddress = 254;
// Values further from 0 than this many steps are no register reading.
constexpr double kMostSteps = 1e17;

// The register's value as the nearest double to its decimal text: the decoder scales by
// multiplying with 10^-n, so 3001604 Wh comes out as 3001.6040000000003 kWh.
double registerValue(double value, std::optional<double> vifStep) {
    if (!vifStep || *vifStep <= 0 || *vifStep >= 1 || !std::isfinite(value)) return value;
    const double perUnit = std::round(1 / *vifStep);
    const double steps = std::round(value * perUnit);
    if (std::abs(steps) > kMostSteps || std::abs(steps / perUnit - value) > *vifStep / 1000)
        return value;
    return steps / perUnit;
}

PollAnswer noResponse(const char* reason) {
    PollAnswer a;
    a.outcome = kPollNoResponse;
    a.reason = reason;
    return a;
}

}  // namespace

PollRecorder::PollRecorder(const PulseTimeline& timeline, const BenchContext& context)
    : timeline_(timeline), clock_(context.clock), timer_(context.clock.createTimer()) {
    timer_->onTimeout(guarded(context.report, [this] { giveOut(false); }));
}

PollRecorder::~PollRecorder() = default;

void PollRecorder::runStarted(std::int64_t startUs) {
    runEnded();
    runStartUs_ = startUs;
    next_ = 1;
    records_.clear();
    registers_.clear();
}

void PollRecorder::runEnded() {
    if (current_) answered(noResponse(kNoAnswerTaken));
    giveOut(true);
    runStartUs_.reset();
}

void PollRecorder::requested(int row, int address, std::int64_t requestedUs) {
    // A request that got no answer before the next one went out was not answered at all.
    if (current_) answered(noResponse(""));
    PollRecord r;
    r.number = next_++;
    if (runStartUs_) r.t = static_cast<double>(requestedUs - *runStartUs_) / 1e6;
    r.requestedUs = requestedUs;
    r.row = row;
    r.address = address;
    current_ = std::move(r);
}

void PollRecorder::answered(PollAnswer a) {
    if (!current_) return;
    PollRecord r = std::move(*current_);
    current_.reset();
    r.outcome = std::move(a.outcome);
    r.reason = std::move(a.reason);
    r.answer = std::move(a.answer);
    r.serial = std::move(a.serial);
    r.matchedRows = std::move(a.matchedRows);
    r.readingsTaken = std::move(a.readingsTaken);
    if (a.value) r.value = registerValue(*a.value, a.vifStep);
    r.unit = a.unit;
    if (r.serial && r.value) r.step = stepOf(*r.serial, *r.value, a.vifStep);
    if (r.value && a.kWhPerUnit) {
        r.valueKWh = *r.value * *a.kWhPerUnit;
        if (r.step) r.stepKWh = *r.step * *a.kWhPerUnit;
    }
    r.cellPulses = a.cellPulses;
    r.cellPulsesAgeS = a.cellPulsesAgeS;
    r.answerAddress = a.answerAddress;
    if (r.serial && r.answerAddress) {
        EarlierRequest e = earlierRequest(*r.serial, *r.answerAddress, r.address);
        r.pulsesFrom = e.from;
        r.pulsesWidened = std::move(e.why);
        r.belongsToNoRequest = e.noRequest;
    }
    pending_.push_back({std::move(r), clock_.monotonicUs() + std::int64_t{kCountWaitMs} * 1000});
    giveOut(false);
}

EarlierRequest PollRecorder::earlierRequestOf(const std::string& serial, int answerAddress) const {
    if (!current_) return {};
    return earlierRequest(serial, answerAddress, current_->address);
}

EarlierRequest PollRecorder::earlierRequest(const std::string& serial, int answerAddress,
                                            int askedAddress) const {
    const auto reaches = [&](int address) {
        return address == answerAddress || address == kSelectedAddress || address == kAnyAddress;
    };
    // A meter answers with its own address: an answer with another came for another request.
    const bool own = reaches(askedAddress);
    // Newest first, back to the meter's last answer: each request to it on the way that got
    // no answer from it (no response, a damaged answer, another meter's) may be this one's.
    EarlierRequest e;
    std::optional<std::uint64_t> lastAnswered;
    const auto look = [&](const PollRecord& q) {  // false once the meter's last answer is found
        if (!reaches(q.address)) return true;
        if (q.serial == serial) {
            lastAnswered = q.number;
            return false;
        }
        e.from = q.number;
        return true;
    };
    bool on = true;
    for (auto it = pending_.rbegin(); on && it != pending_.rend(); ++it)
        on = look(it->record);
    for (auto it = records_.rbegin(); on && it != records_.rend(); ++it)
        on = look(*it);
    if (!own && !e.from) e.from = lastAnswered;  // a second answer to the meter's last request
    if (!own && !e.from) {
        e.noRequest = true;
        e.why = "the answer carries address " + std::to_string(answerAddress) +
                ", which no request of the run asked";
    } else if (!own) {
        e.why = "the answer carries address " + std::to_string(answerAddress) + ", not " +
                std::to_string(askedAddress) + " as asked: it may belong to poll " +
                std::to_string(*e.from);
    } else if (e.from) {
        e.why = "the answer may belong to poll " + std::to_string(*e.from) +
                ", a request to the same meter that had no answer from it";
    }
    return e;
}

const PollRecord* PollRecorder::find(std::uint64_t number) const {
    for (auto it = records_.rbegin(); it != records_.rend(); ++it)
        if (it->number == number) return &*it;
    return nullptr;
}

void PollRecorder::countsChanged() {
    giveOut(false);
}

void PollRecorder::giveOut(bool all) {
    timer_->setEnabled(false);
    const std::int64_t now = clock_.monotonicUs();
    while (!pending_.empty()) {
        PollRecord& r = pending_.front().record;
        const bool settled = timeline_.settled(r.requestedUs);
        if (!settled && !all && now < pending_.front().deadlineUs) break;
        if (settled) {
            r.count = timeline_.countAt(r.requestedUs);
        } else {
            r.count = CountInterval{};
            r.count.segment = timeline_.segment();
            r.count.reason = kCountNotYet;
        }
        reachBack(r);
        PollRecord out = std::move(r);
        pending_.erase(pending_.begin());
        records_.push_back(out);
        if (sink_) sink_(records_.back());
    }
    armTimer();
}

// An answer that may have been sampled at an earlier request has a count from that
// request's low side to this one's high side; within one segment the count only grows.
void PollRecorder::reachBack(PollRecord& r) const {
    const auto none = [&r](std::string why) {
        const int segment = r.count.segment;
        r.count = CountInterval{};
        r.count.segment = segment;
        r.count.reason = std::move(why);
    };
    if (r.belongsToNoRequest) {
        none(r.pulsesWidened);
        return;
    }
    if (!r.pulsesFrom || !r.count.pulses) return;
    const PollRecord* from = find(*r.pulsesFrom);
    const std::string poll = "poll " + std::to_string(*r.pulsesFrom);
    if (!from || !from->count.pulses) {
        none("the answer may belong to " + poll + ", whose count is not known");
    } else if (from->count.segment != r.count.segment) {
        none("the answer may belong to " + poll +
             ", on the other side of a start or a reset of the generator");
    } else {
        const double low = std::min(from->count.low(), r.count.low());
        const double high = r.count.high();
        r.count.pulses = (low + high) / 2;
        r.count.uncertainty = (high - low) / 2;
    }
}

void PollRecorder::armTimer() {
    if (pending_.empty()) return;
    const std::int64_t leftUs = pending_.front().deadlineUs - clock_.monotonicUs();
    timer_->setInterval(
        static_cast<int>(std::clamp<std::int64_t>((leftUs + 999) / 1000, 1, kCountWaitMs)));
    timer_->setEnabled(true);
}

// The larger of the step the VIF allows and the greatest common divisor of the increases
// seen: a register that moves by 5 Wh only ever shows multiples of 5 Wh.
std::optional<double> PollRecorder::stepOf(const std::string& serial, double value,
                                           std::optional<double> vifStep) {
    if (!vifStep || *vifStep <= 0 || !std::isfinite(value)) return std::nullopt;
    const double steps = std::round(value / *vifStep);
    if (std::abs(steps) > kMostSteps) return std::nullopt;
    const auto k = static_cast<std::int64_t>(steps);
    auto [it, fresh] = registers_.try_emplace(serial, Register{*vifStep, k, 0});
    Register& reg = it->second;
    if (!fresh && reg.vifStep != *vifStep) reg = Register{*vifStep, k, 0};
    if (k > reg.last) reg.divisor = std::gcd(reg.divisor, k - reg.last);
    reg.last = k;
    return *vifStep * static_cast<double>(std::max<std::int64_t>(1, reg.divisor));
}

}  // namespace heatbench
