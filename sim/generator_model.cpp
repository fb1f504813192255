#include "sim/generator_model.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>

namespace heatbench::sim {

namespace {

constexpr std::string_view kStart = "set str1";
constexpr std::string_view kStop = "set stop";
constexpr std::string_view kGetCurrent = "get curr";
constexpr std::string_view kGetPulses = "get puls";
constexpr std::string_view kSetFrequency = "set freq=";
constexpr std::array<std::string_view, 5> kAll{kStart, kStop, kGetCurrent, kGetPulses,
                                               kSetFrequency};
constexpr std::size_t kMaxFrequencyDigits = 3;
constexpr std::int64_t kNsPerSecond = 1'000'000'000;
constexpr std::int64_t kCountModulo = 100'000;  // five digits

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The start of a command whose remaining bytes may still come.
bool beginsCommand(std::string_view text) {
    return std::any_of(kAll.begin(), kAll.end(), [text](std::string_view c) {
        return text.size() < c.size() && c.substr(0, text.size()) == text;
    });
}

}  // namespace

GeneratorModel::GeneratorModel(const GeneratorConfig& config)
    : config_(config), frequencyHz_(config.startFrequencyHz) {}

GeneratorModel::Advance GeneratorModel::advance(SimTime now) const {
    if (!running_) return {0, phase_};
    const std::int64_t elapsed = std::max<std::int64_t>(0, (now - segmentStart_).count());
    const std::int64_t f = frequencyHz_;
    // Whole seconds apart, so that no product overflows however long a segment runs.
    const std::int64_t units = (elapsed % kNsPerSecond) * f + phase_;
    return {(elapsed / kNsPerSecond) * f + units / kNsPerSecond, units % kNsPerSecond};
}

void GeneratorModel::closeSegment(SimTime now) {
    const Advance a = advance(now);
    count_ += a.pulses;
    total_ += a.pulses;
    phase_ = a.phase;
    segmentStart_ = now;
}

std::int64_t GeneratorModel::count(SimTime now) const {
    return count_ + advance(now).pulses;
}

std::int64_t GeneratorModel::totalPulses(SimTime now) const {
    return total_ + advance(now).pulses;
}

ExactCount GeneratorModel::exactCount(SimTime now) const {
    const Advance a = advance(now);
    return {count_ + a.pulses, a.phase};
}

ExactCount GeneratorModel::exactTotal(SimTime now) const {
    // Every earlier run ended on a whole pulse, so the fraction is this run's.
    const Advance a = advance(now);
    return {total_ + a.pulses, a.phase};
}

namespace {

std::string countDigits(std::int64_t count) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%05lld", static_cast<long long>(count % kCountModulo));
    return digits;
}

}  // namespace

std::string GeneratorModel::countAnswer(SimTime now) const {
    std::string answer = countDigits(count(now));
    if (config_.lineEnd) answer += "\n\r";  // LF before CR, as the bench reads it
    return answer;
}

void GeneratorModel::note(GeneratorCommand command, SimTime at, ExactCount count, bool restarted,
                          std::string answer) const {
    if (!observer_) return;
    observer_(TakenCommand{command, at, count, frequencyHz_, restarted, std::move(answer)});
}

std::vector<std::uint8_t> GeneratorModel::answerGet(const std::string& answer, SimTime now) {
    std::vector<std::uint8_t> bytes(answer.begin(), answer.end());
    ++countAnswers_;
    const bool late = config_.lateEvery != 0 && countAnswers_ % config_.lateEvery == 0;
    if (!late && held_.empty()) return bytes;
    SimTime due = now + std::chrono::milliseconds(late ? config_.lateMs : 0);
    if (!held_.empty()) due = std::max(due, held_.back().due);
    held_.push_back(Held{due, std::move(bytes)});
    return {};
}

std::optional<SimTime> GeneratorModel::heldDeadline() const {
    if (held_.empty()) return std::nullopt;
    return held_.front().due;
}

std::vector<std::uint8_t> GeneratorModel::takeHeld(SimTime now) {
    std::vector<std::uint8_t> out;
    while (!held_.empty() && held_.front().due <= now) {
        out.insert(out.end(), held_.front().bytes.begin(), held_.front().bytes.end());
        held_.pop_front();
    }
    return out;
}

void GeneratorModel::setFrequency(int hz, SimTime now) {
    if (running_) closeSegment(now);
    frequencyHz_ = hz;
}

std::optional<std::vector<std::uint8_t>> GeneratorModel::takeCommand(bool idle, SimTime now) {
    const std::string_view p = pending_;
    auto consume = [this](std::size_t n) { pending_.erase(0, n); };
    if (p.substr(0, 8) == kStart) {
        consume(8);
        const ExactCount before = exactCount(now);
        const bool restart = !running_;
        if (restart) {
            running_ = true;
            segmentStart_ = now;
            phase_ = 0;
            count_ = 0;
        }
        note(GeneratorCommand::Start, now, before, restart);
        return std::vector<std::uint8_t>{};
    }
    if (p.substr(0, 8) == kStop) {
        consume(8);
        const ExactCount before = exactCount(now);
        if (running_) {
            closeSegment(now);
            running_ = false;
            phase_ = 0;
        }
        note(GeneratorCommand::Stop, now, before);
        return std::vector<std::uint8_t>{};
    }
    if (p.substr(0, 8) == kGetCurrent || p.substr(0, 8) == kGetPulses) {
        const GeneratorCommand which = p.substr(0, 8) == kGetCurrent ? GeneratorCommand::GetCurrent
                                                                     : GeneratorCommand::GetPulses;
        consume(8);
        auto out = answerGet(countAnswer(now), now);
        const ExactCount c = exactCount(now);
        note(which, now, c, false, countDigits(c.whole));
        return out;
    }
    if (p.substr(0, kSetFrequency.size()) == kSetFrequency) {
        std::size_t d = 0;
        while (d < kMaxFrequencyDigits && kSetFrequency.size() + d < p.size() &&
               isDigit(p[kSetFrequency.size() + d]))
            ++d;
        // No line end: the number ends at its third digit, at a byte that is no digit, or
        // when the line falls silent.
        const bool settled =
            d == kMaxFrequencyDigits || kSetFrequency.size() + d < p.size() || idle;
        if (!settled) return std::nullopt;
        int hz = 0;
        for (std::size_t i = 0; i < d; ++i)
            hz = hz * 10 + (p[kSetFrequency.size() + i] - '0');
        if (d > 0) {
            const ExactCount before = exactCount(now);
            setFrequency(hz, now);
            note(GeneratorCommand::SetFrequency, now, before);
        }
        consume(kSetFrequency.size() + d);
        return std::vector<std::uint8_t>{};
    }
    if (!idle && beginsCommand(p)) return std::nullopt;
    consume(1);  // not a command: ignored
    return std::vector<std::uint8_t>{};
}

std::vector<std::uint8_t> GeneratorModel::receive(std::span<const std::uint8_t> bytes,
                                                  SimTime now) {
    // A command cut short that fell silent long enough was settled then, whether or not
    // the loop came round to idle() before these bytes.
    idle(now);
    for (auto b : bytes)
        pending_.push_back(static_cast<char>(b));
    lastByte_ = now;
    std::vector<std::uint8_t> out;
    while (!pending_.empty()) {
        auto answer = takeCommand(false, now);
        if (!answer) break;
        out.insert(out.end(), answer->begin(), answer->end());
    }
    return out;
}

std::optional<SimTime> GeneratorModel::idleDeadline() const {
    if (pending_.empty()) return std::nullopt;
    return lastByte_ + kCommandIdle;
}

void GeneratorModel::idle(SimTime now) {
    if (pending_.empty() || now - lastByte_ < kCommandIdle) return;
    // Only "set freq=" with its digits can be settled; a cut-short "get" answers nothing.
    // Taken as of its last byte, when the generator would have acted on it.
    while (!pending_.empty())
        takeCommand(true, lastByte_);
}

}  // namespace heatbench::sim
