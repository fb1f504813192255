#pragma once
// One of the bench's two serial ports as the operator sees it: opened on demand with the
// settings in its three fields, its state in a status-bar panel, the fields locked while it
// is open. The meter port and the generator port are this one class with two settings
// tables (kMeterPort, kGeneratorPort).

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/bench_context.h"
#include "platform/event_boundary.h"
#include "platform/port_fields.h"
#include "platform/serial_port.h"

namespace heatbench {

struct ParityText {
    std::string_view text;  // compared exactly, letter case included
    Parity parity;
};

struct ComPortSettings {
    int startSpeed;  // kept when the speed field names no speed of the list
    std::span<const int> speeds;
    Parity startParity;  // kept when the parity field matches no text of the list
    std::span<const ParityText> parities;
    bool parityCheck;      // received bytes with a parity error are dropped
    bool logsOpenFailure;  // an open refused after a good probe goes to the log too
    bool logsClose;        // "Close" on an open port goes to the log too
};

inline constexpr std::array<int, 7> kMeterSpeeds{300, 2400, 4800, 9600, 19200, 38400, 115200};
inline constexpr std::array<ParityText, 5> kMeterParities{{{"NONE", Parity::None},
                                                           {"EVEN", Parity::Even},
                                                           {"ODD", Parity::Odd},
                                                           {"MARK", Parity::Mark},
                                                           {"SPACE", Parity::Space}}};
inline constexpr std::array<int, 6> kGeneratorSpeeds{2400, 4800, 9600, 19200, 38400, 115200};
inline constexpr std::array<ParityText, 3> kGeneratorParities{
    {{"NONE", Parity::None}, {"EVEN", Parity::Even}, {"ODD", Parity::Odd}}};

inline constexpr ComPortSettings kMeterPort{2400, kMeterSpeeds, Parity::Even, kMeterParities,
                                            true, false,        true};

inline constexpr ComPortSettings kGeneratorPort{
    19200, kGeneratorSpeeds, Parity::None, kGeneratorParities, false, true, false};

class ComPort {
  public:
    // Takes over the port's device-lost event; the context's reporter receives errors raised
    // inside it.
    ComPort(const ComPortSettings& settings, SerialPort& serial, DeviceProbe& probe,
            PortFields& fields, const BenchContext& context);
    ~ComPort();
    ComPort(const ComPort&) = delete;
    ComPort& operator=(const ComPort&) = delete;

    // Opens the port with the fields' settings unless it is open already; returns whether
    // it is open. A speed text that is not a whole number throws BenchError and leaves the
    // port closed.
    bool open();
    void close();
    bool connected() const { return connected_; }

    // Writes when the port is open; a closed port takes nothing and reports nothing. A write
    // that fails closes the port, with a log line, as a lost device does. Returns whether
    // the bytes went out.
    bool write(std::span<const std::uint8_t> bytes);
    // Discards what waits in both directions (nothing to do on a closed port).
    void purge();

    // The most bytes taken from the port in one read.
    static constexpr std::size_t kReadPiece = 255;
    // Hands every waiting byte to `take`, in order, in pieces of at most kReadPiece bytes,
    // until none is left. `waiting` is what the characters-received event reported.
    template <typename Take>
    void readWaiting(std::size_t waiting, Take&& take);

    // The port name as the operator typed it into the name field.
    std::string name() const;
    SerialPort& serial() { return serial_; }

  private:
    void setStatusClosed();
    void enableFields(bool on);
    void deviceLost(const std::string& why);
    void closedBehindOurBack(const std::string& reason);

    const ComPortSettings settings_;
    SerialPort& serial_;
    DeviceProbe& probe_;
    PortFields& fields_;
    BenchLog& log_;
    bool connected_ = false;
};

template <typename Take>
void ComPort::readWaiting(std::size_t waiting, Take&& take) {
    std::array<std::uint8_t, kReadPiece> piece{};
    // More may be waiting than one piece holds, and more may arrive while we read.
    for (std::size_t want = std::max(waiting, serial_.bytesWaiting()); want > 0;
         want = serial_.bytesWaiting()) {
        const std::size_t n =
            std::min(serial_.read(std::span(piece).first(std::min(want, kReadPiece))), kReadPiece);
        if (n == 0) break;
        take(std::span<const std::uint8_t>(piece).first(n));
    }
}

}  // namespace heatbench
