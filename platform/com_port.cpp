#include "platform/com_port.h"

#include <algorithm>

#include "platform/whole_number.h"

namespace heatbench {

ComPort::ComPort(const ComPortSettings& settings, SerialPort& serial, DeviceProbe& probe,
                 PortFields& fields, const BenchContext& context)
    : settings_(settings), serial_(serial), probe_(probe), fields_(fields), log_(context.log) {
    serial_.setParityCheck(settings_.parityCheck);
    serial_.onDeviceLost(
        guarded(context.report, [this](const std::string& why) { deviceLost(why); }));
}

// The port may outlive us and report once more while it closes.
ComPort::~ComPort() {
    serial_.onDeviceLost({});
}

std::string ComPort::name() const {
    return fields_.name();
}

bool ComPort::open() {
    if (connected_) return true;

    // The Qt layer resolves "COMn", bare names and paths; the field's text goes as it is.
    const std::string device = name();
    serial_.setDeviceName(device);
    serial_.setSpeed(settings_.startSpeed);
    serial_.setParity(settings_.startParity);
    serial_.setStopBits(1);
    serial_.setDataBits(8);

    // An absent device, or one another program holds, is told apart before the open.
    if (probe_.probe(device) != DeviceState::Free) {
        setStatusClosed();
        connected_ = false;
        return false;
    }

    const std::string speedText = fields_.speedText();
    const auto speed = readWholeNumber(speedText);
    if (!speed) throw BenchError(notAWholeNumber(speedText));
    if (std::ranges::find(settings_.speeds, *speed) != settings_.speeds.end())
        serial_.setSpeed(*speed);

    const std::string parityText = fields_.parityText();
    serial_.setParity(settings_.startParity);
    for (const ParityText& p : settings_.parities)
        if (p.text == parityText) serial_.setParity(p.parity);

    try {
        serial_.open();
    } catch (const SerialError&) {
        setStatusClosed();
        connected_ = false;
        if (settings_.logsOpenFailure) log_.append(device + " is closed");
        return false;
    }
    // The panel shows the fields as they stand, also where a default was kept.
    fields_.showStatus(device + " - " + speedText + ",8," + parityText);
    connected_ = true;
    serial_.purge();
    enableFields(false);
    return connected_;
}

void ComPort::close() {
    if (!connected_) {
        setStatusClosed();
        return;
    }
    serial_.purge();
    serial_.close();
    setStatusClosed();
    if (settings_.logsClose) log_.append(name() + " is closed");
    connected_ = false;
    enableFields(true);
}

bool ComPort::write(std::span<const std::uint8_t> bytes) {
    if (!connected_) return false;
    try {
        serial_.write(bytes);
        return true;
    } catch (const SerialError& e) {
        // A port that fails a write is no use until it is opened afresh; the next request
        // does that, as after a lost device.
        serial_.close();
        closedBehindOurBack(e.what());
        return false;
    }
}

void ComPort::purge() {
    if (connected_) serial_.purge();
}

void ComPort::setStatusClosed() {
    fields_.showStatus(name() + " is closed");
}

void ComPort::enableFields(bool on) {
    fields_.lockFields(!on);
}

// The port is closed already; the bench only has to stop counting on it. The next request
// opens it again once the device is back.
void ComPort::deviceLost(const std::string& why) {
    closedBehindOurBack(why.empty() ? "device lost" : "device lost (" + why + ")");
}

void ComPort::closedBehindOurBack(const std::string& reason) {
    if (!connected_) return;
    connected_ = false;
    setStatusClosed();
    log_.append(name() + " is closed: " + reason);
    enableFields(true);
}

}  // namespace heatbench
