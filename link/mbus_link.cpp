#include "link/mbus_link.h"

#include <string>

#include "link/mbus_frames.h"
#include "platform/whole_number.h"

namespace heatbench {

MbusLink::MbusLink(SerialPort& serial, DeviceProbe& probe, PortFields& fields,
                   const LinkSettings& settings, const BenchContext& context)
    : port_(kMeterPort, serial, probe, fields, context),
      settings_(settings),
      log_(context.log),
      report_(context.report),
      clock_(context.clock),
      timer1_(context.clock.createTimer()) {
    serial.onCharsReceived(guarded(report_, [this](std::size_t waiting) { Comm1RxChar(waiting); }));
}

MbusLink::~MbusLink() {
    port_.serial().onCharsReceived({});
}

void MbusLink::setTimer1Handler(std::function<void()> tick) {
    timer1_->onTimeout(guarded(report_, std::move(tick)));
}

void MbusLink::clearReceiveBuffer() {
    comstring_.clear();
    lengthmbus_ = 0;
}

int MbusLink::replyTimeoutMs() {
    const auto ms = readWholeNumber(settings_.replyTimeoutText());
    if (!ms) return kDefaultReplyTimeoutMs;
    // A timer of 0 ms would look at the buffer before any meter could answer and fill the
    // log with "No response..."; a negative one does not exist.
    if (*ms <= 0) {
        if (!timeoutNoted_)
            log_.append("Reply timeout " + std::to_string(*ms) + " ms is not usable, " +
                        std::to_string(kDefaultReplyTimeoutMs) + " ms is used");
        timeoutNoted_ = true;
        return kDefaultReplyTimeoutMs;
    }
    return *ms;
}

std::optional<std::int64_t> MbusLink::SendReadCommand(std::uint8_t address) {
    if (!OpenComPort()) {
        log_.append("Serial port is not opened...");
        if (runEnded_) runEnded_();
        timer1_->setEnabled(false);
        return std::nullopt;
    }
    clearReceiveBuffer();
    const auto frame = buildReqUd2(address);
    // Nobody answers a read request to the broadcast address; the timer still runs.
    const bool sent = address != kMbusBroadcast && port_.write(frame);
    // The write returns once the line has drained: the request has reached the meters.
    const std::int64_t requestedUs = clock_.monotonicUs();
    if (sent) log_.append("Reading address " + std::to_string(address));
    const int timeout = replyTimeoutMs();
    // Off first, so that the first look comes one full timeout after this request even
    // when the timer was running with the same interval.
    timer1_->setEnabled(false);
    timer1_->setInterval(timeout);
    timer1_->setEnabled(true);
    return requestedUs;
}

void MbusLink::send(std::span<const std::uint8_t> frame, const std::string& logLine) {
    if (!OpenComPort()) {
        log_.append("Serial port is not opened...");
        return;
    }
    clearReceiveBuffer();
    if (port_.write(frame)) log_.append(logLine);
}

bool MbusLink::sendFrame(std::span<const std::uint8_t> frame) {
    if (!port_.connected()) return false;
    clearReceiveBuffer();
    return port_.write(frame);
}

void MbusLink::SendNKE(std::uint8_t address) {
    send(buildSndNke(address), "Initialization (SND_NKE) - " + std::to_string(address));
}

void MbusLink::SendBaud(std::uint8_t address) {
    send(buildBaudChange(address), "Changing baud to 2400bps - " + std::to_string(address));
}

void MbusLink::Comm1RxChar(std::size_t waiting) {
    port_.readWaiting(waiting, [this](std::span<const std::uint8_t> piece) {
        comstring_.insert(comstring_.end(), piece.begin(), piece.end());
    });
}

}  // namespace heatbench
