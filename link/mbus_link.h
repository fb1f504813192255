#pragma once
// The M-Bus link of the meter port: the three frames the bench ever sends, the reply timer
// `Timer1` armed after a read request, and the receive buffer `comstring` that every byte
// arriving on the port is appended to. Where an answer ends and what it says is the
// reading cycle's business; this class never looks at a received byte.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "link/link_settings.h"
#include "platform/bench_context.h"
#include "platform/com_port.h"
#include "platform/port_fields.h"
#include "platform/serial_port.h"

namespace heatbench {

class MbusLink {
  public:
    // Reply timeout used when the timeout field holds no usable number.
    static constexpr int kDefaultReplyTimeoutMs = 500;

    // The context's reporter receives the errors of the port's events and of Timer1's handler.
    MbusLink(SerialPort& serial, DeviceProbe& probe, PortFields& fields,
             const LinkSettings& settings, const BenchContext& context);
    ~MbusLink();
    MbusLink(const MbusLink&) = delete;
    MbusLink& operator=(const MbusLink&) = delete;

    // The meter port (`Comm1`).
    bool OpenComPort() { return port_.open(); }
    void CloseComPort() { port_.close(); }
    void Button4Click() { CloseComPort(); }
    bool com_connected() const { return port_.connected(); }
    // Discards what waits in the port's input and output queues.
    void purge() { port_.purge(); }

    // REQ_UD2 to `address` (none goes out for 255), then Timer1 runs with the reply timeout
    // of Edit_timeout. A port that cannot be opened ends the run instead: the run-ended
    // handler is called (it shows "START" on Butt_start), then Timer1 is switched off.
    // Returns the request's instant on the monotonic clock, once its bytes have left the
    // port (also for 255, which sends none); nothing when the port could not be opened.
    std::optional<std::int64_t> SendReadCommand(std::uint8_t address);
    // SND_NKE to `address`; Timer1 is left alone.
    void SendNKE(std::uint8_t address);
    // Tells the meters at `address` to answer at 2400 baud; Timer1 is left alone.
    void SendBaud(std::uint8_t address);
    // The port's characters-received event: every waiting byte goes to comstring.
    void Comm1RxChar(std::size_t waiting);
    // A frame of a caller that waits for the answer itself (the bus scan): comstring is
    // emptied first, nothing is logged and Timer1 is left alone. False when the port is not
    // open or the write failed (which closes the port, with a log line).
    bool sendFrame(std::span<const std::uint8_t> frame);
    // The speed the meter port was opened at.
    int lineSpeed() { return port_.serial().speed(); }

    const LinkSettings& settings() const { return settings_; }
    // The reply timeout that a read request arms Timer1 with, from the text of Edit_timeout.
    // A number that cannot be used is logged the first time only, until noteTimeoutAgain().
    int replyTimeoutMs();
    // The next unusable reply timeout is logged again: the reading cycle calls this at each
    // START and single read, so that the log says it once per run, not at every request.
    void noteTimeoutAgain() { timeoutNoted_ = false; }

    // Receive buffer: one element per received byte, in order.
    const std::vector<std::uint8_t>& comstring() const { return comstring_; }
    // The length of comstring seen at the previous tick of Timer1; 0: nothing seen yet.
    std::int32_t lengthmbus() const { return lengthmbus_; }
    void setLengthmbus(std::int32_t length) { lengthmbus_ = length; }
    // Empties comstring and zeroes lengthmbus, which always go together.
    void clearReceiveBuffer();

    Timer& Timer1() { return *timer1_; }
    // The reading cycle's tick; errors it does not handle go to the reporter.
    void setTimer1Handler(std::function<void()> tick);
    // Called when a read request finds the port closed and unopenable: the run is over
    // (the cycle clears processStarted and shows "START").
    void setRunEndedHandler(std::function<void()> ended) { runEnded_ = std::move(ended); }

  private:
    void send(std::span<const std::uint8_t> frame, const std::string& logLine);

    ComPort port_;
    const LinkSettings& settings_;
    BenchLog& log_;
    ErrorReporter report_;
    Clock& clock_;
    std::unique_ptr<Timer> timer1_;
    std::function<void()> runEnded_;
    std::vector<std::uint8_t> comstring_;
    std::int32_t lengthmbus_ = 0;
    bool timeoutNoted_ = false;
};

}  // namespace heatbench
