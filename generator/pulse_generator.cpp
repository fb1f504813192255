#include "generator/pulse_generator.h"

#include <cstdio>
#include <limits>
#include <vector>

#include "platform/regional_format.h"
#include "platform/whole_number.h"

namespace heatbench {

namespace {

constexpr std::string_view kPortNotOpened = "Serial port for generator is not opened...";
constexpr std::size_t kCountAnswerSize = 7;  // five digits, LF, CR
// Requests still awaiting an answer beyond these are kept as a number and their earliest
// instant: an answer that old dates nothing well anyway.
constexpr std::size_t kKeptRequests = 1024;

std::int32_t lengthMark(std::size_t length) {
    constexpr auto kMax = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
    return static_cast<std::int32_t>(length < kMax ? length : kMax);
}

// "00123" LF CR: the count, then LF before CR; an answer ending in CR LF is no count.
std::optional<std::int32_t> countField(std::string_view received) {
    if (received.size() < 7) return std::nullopt;
    if (static_cast<std::uint8_t>(received[5]) != 0x0A) return std::nullopt;
    if (static_cast<std::uint8_t>(received[6]) != 0x0D) return std::nullopt;
    const std::string_view digits = received.substr(0, 5);
    // Decimal only: the platform's reader would take "0x1FF" and "$00FF" as hex.
    if (digits.find_first_of("$xX") != std::string_view::npos) return std::nullopt;
    return readWholeNumber(digits);
}

}  // namespace

std::optional<std::int32_t> ReadCountAnswer(std::string_view received) {
    const std::optional<std::int32_t> n = countField(received);
    if (!n || *n < 0) return std::nullopt;
    return n;
}

std::int32_t GetPulses(std::string_view received) {
    return countField(received).value_or(0);
}

std::string generatorFaultText(GeneratorFault fault, std::string_view port, double silenceS,
                               bool stopSent) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", silenceS);
    std::string text = "the generator on " + std::string(port);
    text += fault == GeneratorFault::PortClosed
                ? " was lost during the run (its port closed)"
                : " gave no count answer for " + std::string(seconds) + " s";
    if (!stopSent)
        return text + " and cannot be stopped: switch it off by hand, it may still pulse";
    return text +
           (fault == GeneratorFault::PortClosed ? "; \"set stop\" was sent on the port opened again"
                                                : "; \"set stop\" was sent") +
           ", but it may still pulse: check it";
}

PulseGenerator::PulseGenerator(SerialPort& serial, DeviceProbe& probe, GeneratorFields fields,
                               const BenchContext& context)
    : port_(kGeneratorPort, serial, probe, fields.port, context),
      settings_(fields.settings),
      view_(fields.view),
      log_(context.log),
      dialogs_(context.dialogs),
      clock_(context.clock),
      timerGenerator_(context.clock.createTimer()) {
    serial.onCharsReceived(
        guarded(context.report, [this](std::size_t waiting) { Comm2RxChar(waiting); }));
    timerGenerator_->onTimeout(guarded(context.report, [this] { TimerGeneratorTimer(); }));
}

PulseGenerator::~PulseGenerator() {
    port_.serial().onCharsReceived({});
}

std::optional<std::int64_t> PulseGenerator::sendCommand(std::string_view command) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(command.size());
    for (const char c : command)
        bytes.push_back(static_cast<std::uint8_t>(c));
    // A closed port takes nothing and reports nothing. The write returns once the bytes
    // have left the port: that is the instant the command reaches the generator.
    if (!port_.write(bytes)) return std::nullopt;
    return clock_.monotonicUs();
}

void PulseGenerator::clearReceiveBuffer() {
    genstring_.clear();
    lengthgen_ = 0;
}

void PulseGenerator::showPulses() {
    // Wider than 32 bits: counts carried over many runs must not wrap.
    const std::int64_t shown = std::int64_t{currentPulses_} + std::int64_t{totalPulses_};
    readout_ = std::to_string(shown);
    view_.showReadout(readout_);
}

void PulseGenerator::Button2Click() {
    if (!OpenComGenerator()) {
        log_.append(kPortNotOpened);
        return;
    }
    const auto number = RegionalFormat::system().parseInteger(settings_.frequencyText());
    const std::int64_t frequency = number.value_or(kDefaultFrequencyHz);
    if (frequency > kHighestFrequencyHz) {
        dialogs_.message("Maximum frequency is 100 Hz!");
        return;
    }
    if (frequency < 0) {
        dialogs_.message("Frequency must not be negative!");
        return;
    }
    if (const auto sent = sendCommand("set freq=" + std::to_string(frequency))) {
        frequencyHz_ = static_cast<double>(frequency);
        timeline_.frequencyChanged(*sent, frequencyHz_);
    }
}

void PulseGenerator::Butt_startGeneratorClick() {
    if (!OpenComGenerator()) {
        log_.append(kPortNotOpened);
        return;
    }
    view_.setStartEnabled(false);
    if (settings_.automaticSetUp()) {
        // A refused frequency does not stop the start: the generator keeps the one it has.
        Button2Click();
        clock_.sleep(kAfterSetupMs);
    }
    clearReceiveBuffer();
    // A count of an earlier run is no count of this one.
    lastGoodCount_.reset();
    unanswered_.clear();
    forgotten_ = 0;
    faultTold_ = false;
    // The first "set str1" that goes out starts the generator; the second one only repeats it.
    std::optional<std::int64_t> started = sendCommand("set str1");
    clock_.sleep(kRepeatGapMs);
    const std::optional<std::int64_t> repeated = sendCommand("set str1");
    if (!started) started = repeated;
    if (started) timeline_.started(*started, frequencyHz_, totalPulses_);
    timerGenerator_->setEnabled(false);
    timerGenerator_->setInterval(kAnswerWaitMs);
    timerGenerator_->setEnabled(true);
    lastLifeUs_ = clock_.monotonicUs();
    view_.setStopEnabled(true);
}

void PulseGenerator::Butt_stopGeneratorClick() {
    const bool first = sendCommand("set stop").has_value();
    // Counted from the first stop whether or not it went out: no count answer follows.
    timeline_.stopped(clock_.monotonicUs());
    clock_.sleep(kRepeatGapMs);
    const bool second = sendCommand("set stop").has_value();
    stopWentOut_ = first || second;
    timerGenerator_->setEnabled(false);
    view_.setStartEnabled(true);
    currentPulses_ = 0;
}

void PulseGenerator::Button5Click() {
    if (OpenComGenerator())
        askForCount("get puls");
    else
        log_.append(kPortNotOpened);
}

void PulseGenerator::askForCount(std::string_view command) {
    const std::optional<std::int64_t> sent = sendCommand(command);
    if (!sent) return;
    newestRequestUs_ = *sent;
    unanswered_.push_back(*sent);
    if (unanswered_.size() <= kKeptRequests) return;
    if (forgotten_ == 0) forgottenFromUs_ = unanswered_.front();
    ++forgotten_;
    unanswered_.pop_front();
}

// The n-th good count answer of a start answers the n-th request or a later one, up to the
// newest. A damaged answer ends the walk and counts as none: counting too few answers only
// widens the spans, too many would date an answer after its request. An answer beyond the
// requests answers none of them.
void PulseGenerator::takeCountAnswers() {
    const std::string_view received = genstring_;
    bool taken = false;
    for (std::size_t at = 0; received.size() - at >= kCountAnswerSize; at += kCountAnswerSize) {
        const std::optional<std::int32_t> count =
            ReadCountAnswer(received.substr(at, kCountAnswerSize));
        if (!count || (forgotten_ == 0 && unanswered_.empty())) break;
        std::int64_t fromUs = forgottenFromUs_;
        if (forgotten_ > 0) {
            --forgotten_;
            timeline_.countAnswer(fromUs, newestRequestUs_, *count);
        } else {
            // The requests its count rules out, and the one it answers, no later answer answers.
            const std::vector<std::int64_t> asked(unanswered_.begin(), unanswered_.end());
            const std::size_t passed = timeline_.countAnswer(asked, *count);
            fromUs = asked[passed];
            unanswered_.erase(unanswered_.begin(),
                              unanswered_.begin() + static_cast<std::ptrdiff_t>(passed + 1));
        }
        // The read-out shows the first answer only.
        if (at == 0)
            lastGoodCount_ =
                LastGoodCount{std::int64_t{currentPulses_} + std::int64_t{totalPulses_}, fromUs};
        taken = true;
    }
    if (taken && onCount_) onCount_();
}

void PulseGenerator::TimerGeneratorTimer() {
    timerGenerator_->setEnabled(false);
    const std::int32_t length = lengthMark(genstring_.size());
    if (length != lengthgen_) {
        // Still arriving: look again once a tick passes without a new byte.
        lengthgen_ = length;
        timerGenerator_->setInterval(kSilenceTickMs);
        timerGenerator_->setEnabled(true);
        return;
    }
    if (lengthgen_ == 0) {
        log_.append("No response for PULSES count...");
    } else {
        currentPulses_ = GetPulses(genstring_);
        if (ReadCountAnswer(genstring_)) lastLifeUs_ = clock_.monotonicUs();
        takeCountAnswers();
    }
    showPulses();
    askForCount("get curr");
    clearReceiveBuffer();
    timerGenerator_->setInterval(kAnswerWaitMs);
    timerGenerator_->setEnabled(true);
    // Last: the handler may stop the generator, which switches this timer off.
    tellFault();
}

// Only at a look that found the buffer settled: a tick held up by a busy thread first takes
// the answers that waited meanwhile.
void PulseGenerator::tellFault() {
    if (faultTold_ || !onFault_) return;
    std::optional<GeneratorFault> fault;
    if (!port_.connected())
        fault = GeneratorFault::PortClosed;
    else if (static_cast<double>(clock_.monotonicUs() - lastLifeUs_) >= countSilenceLimitS() * 1e6)
        fault = GeneratorFault::NoCount;
    if (!fault) return;
    faultTold_ = true;
    onFault_(*fault);
}

void PulseGenerator::Comm2RxChar(std::size_t waiting) {
    port_.readWaiting(waiting, [this](std::span<const std::uint8_t> piece) {
        for (const std::uint8_t b : piece)
            genstring_.push_back(static_cast<char>(b));
    });
}

}  // namespace heatbench
