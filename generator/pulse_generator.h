#pragma once
// The pulse generator on the second serial port: its text protocol (frequency set-up,
// start, stop, counter requests) and the polling of its pulse counter into the read-out
// Label_pulses, which always shows currentPulses + totalPulses.
//
// Commands are 8-bit ASCII without line end. A count answer is five decimal digits, LF,
// CR (LF first); whatever follows is ignored.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "generator/generator_settings.h"
#include "generator/pulse_timeline.h"
#include "platform/bench_context.h"
#include "platform/com_port.h"
#include "platform/port_fields.h"
#include "platform/serial_port.h"

namespace heatbench {

// The count in a generator answer, 0 to 99 999; nothing when the answer is not a count
// answer or its number is negative (no count of a generator counting up from 0).
std::optional<std::int32_t> ReadCountAnswer(std::string_view received);
// Characters 1 to 5 as a decimal whole number, 0 when the answer is not a count answer, as
// the read-out takes it. "0x1FF" and "$00FF" are no decimal number.
std::int32_t GetPulses(std::string_view received);

// Why a running generator can no longer be trusted with the count of a run.
enum class GeneratorFault {
    PortClosed,  // its port closed while it ran: the device lost, a write failed, "Close"
    NoCount,     // its port is open, but no good count answer came for the timeline's window
};
// What a run that ended on `fault` tells the operator, without a capital or a full stop:
// what happened to the generator on `port`, and whether its stop went out.
std::string generatorFaultText(GeneratorFault fault, std::string_view port, double silenceS,
                               bool stopSent);

// The read-out's number at the last good count answer, and when that count was asked for:
// for an answer that may be late, at the first request it may answer.
struct LastGoodCount {
    std::int64_t readout;
    std::int64_t requestedUs;  // the monotonic clock
};

// What the generator reads and shows besides its port: the port's fields, the frequency and
// the automatic set-up, its buttons and the read-out.
struct GeneratorFields {
    PortFields& port;
    const GeneratorSettings& settings;
    GeneratorView& view;
};

class PulseGenerator {
  public:
    static constexpr int kHighestFrequencyHz = 100;
    static constexpr int kDefaultFrequencyHz = 50;
    static constexpr int kAnswerWaitMs = 50;   // after a request, before the first look
    static constexpr int kSilenceTickMs = 10;  // re-look while bytes keep arriving
    static constexpr int kRepeatGapMs = 50;    // between the two "set str1" / "set stop"
    static constexpr int kAfterSetupMs = 200;  // after the automatic set-up at start

    // The context's reporter receives the errors of the port's events and of the pulse-count
    // timer.
    PulseGenerator(SerialPort& serial, DeviceProbe& probe, GeneratorFields fields,
                   const BenchContext& context);
    ~PulseGenerator();
    PulseGenerator(const PulseGenerator&) = delete;
    PulseGenerator& operator=(const PulseGenerator&) = delete;

    // The generator port (`Comm2`).
    bool OpenComGenerator() { return port_.open(); }
    void CloseComGenerator() { port_.close(); }
    bool com_connected2() const { return port_.connected(); }
    // As the operator typed it into the name field.
    std::string portName() const { return port_.name(); }

    // "Настрой": sends the frequency of Edit_frequency.
    void Button2Click();
    // "Старт генератор"; also the reading cycle's START.
    void Butt_startGeneratorClick();
    // "Стоп генератор"; also the reading cycle's STOP. The read-out keeps its number.
    void Butt_stopGeneratorClick();
    // "Прочети": asks for the count; a running pulse-count timer evaluates the answer.
    void Button5Click();
    // "Close" of the generator port.
    void Button7Click() { CloseComGenerator(); }
    // Tick of TimerGenerator.
    void TimerGeneratorTimer();
    // The port's characters-received event: every waiting byte goes to genstring.
    void Comm2RxChar(std::size_t waiting);

    std::int32_t currentPulses() const { return currentPulses_; }
    // What the read-out Label_pulses shows: currentPulses + totalPulses as they stood at the
    // last look at the count, "0" before the first.
    const std::string& readout() const { return readout_; }
    // The frequency field as the operator typed it.
    std::string frequencyText() const { return settings_.frequencyText(); }
    // Count carried over from earlier runs; the reading cycle sets it at STOP and START.
    std::int32_t totalPulses() const { return totalPulses_; }
    void setTotalPulses(std::int32_t total) { totalPulses_ = total; }

    // Receive buffer, one character per received byte, and its length at the last tick.
    const std::string& genstring() const { return genstring_; }
    std::int32_t lengthgen() const { return lengthgen_; }

    Timer& TimerGenerator() { return *timerGenerator_; }

    // What the count answers prove about the count at any recent instant.
    PulseTimeline& timeline() { return timeline_; }
    const PulseTimeline& timeline() const { return timeline_; }
    // Nothing before the first good answer of this start. A bad answer sets the read-out
    // back to totalPulses; a reading takes this instead.
    const std::optional<LastGoodCount>& lastGoodCount() const { return lastGoodCount_; }
    // Called once the good count answers of a look have gone into the timeline.
    void setCountHandler(std::function<void()> onCount) { onCount_ = std::move(onCount); }
    // Told once per start, at the end of a tick of the pulse-count timer, when the port is
    // no longer open or when no good count answer came for as long as the timeline's window
    // (2 s: beyond it no poll gets a count). The generator itself goes on as its buttons
    // leave it; the handler may stop it.
    void setFaultHandler(std::function<void(GeneratorFault)> onFault) {
        onFault_ = std::move(onFault);
    }
    // How long the generator may go without a good count answer before it is at fault.
    double countSilenceLimitS() const { return timeline_.settings().windowS; }
    // Whether a "set stop" of the last stop left the port.
    bool stopWentOut() const { return stopWentOut_; }

  private:
    // The instant the command left the port, or nothing when the port took nothing.
    std::optional<std::int64_t> sendCommand(std::string_view command);
    // "get curr" or "get puls", kept among the requests that await their answer.
    void askForCount(std::string_view command);
    void takeCountAnswers();
    void clearReceiveBuffer();
    void showPulses();
    void tellFault();

    ComPort port_;
    const GeneratorSettings& settings_;
    GeneratorView& view_;
    BenchLog& log_;
    Dialogs& dialogs_;
    Clock& clock_;
    std::unique_ptr<Timer> timerGenerator_;
    std::string genstring_;
    std::int32_t lengthgen_ = 0;
    std::int32_t currentPulses_ = 0;
    std::int32_t totalPulses_ = 0;
    std::string readout_ = "0";
    double frequencyHz_ = 0;  // the last one sent; 0 while none was
    // This start's requests that the next good count answer may answer, oldest first: the
    // generator answers in order, at most once.
    std::deque<std::int64_t> unanswered_;
    std::int64_t newestRequestUs_ = 0;
    std::size_t forgotten_ = 0;         // unanswered ones older than those kept
    std::int64_t forgottenFromUs_ = 0;  // the earliest of them
    std::optional<LastGoodCount> lastGoodCount_;
    PulseTimeline timeline_;
    std::function<void()> onCount_;
    std::function<void(GeneratorFault)> onFault_;
    std::int64_t lastLifeUs_ = 0;  // the start, or the last good count answer
    bool faultTold_ = false;
    bool stopWentOut_ = false;
};

}  // namespace heatbench
