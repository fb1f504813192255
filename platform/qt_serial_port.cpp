#include "platform/qt_serial_port.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <QDeadlineTimer>
#include <QMetaObject>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <QString>

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "platform/device_names.h"

namespace heatbench {
namespace {

std::string systemErrorText(int error) {
    return std::strerror(error);
}

QSerialPort::Parity qtParity(Parity parity) {
    switch (parity) {
        case Parity::None:
            return QSerialPort::NoParity;
        case Parity::Odd:
            return QSerialPort::OddParity;
        case Parity::Even:
            return QSerialPort::EvenParity;
        case Parity::Mark:
            return QSerialPort::MarkParity;
        case Parity::Space:
            return QSerialPort::SpaceParity;
    }
    return QSerialPort::NoParity;
}

tcflag_t characterSize(int dataBits) {
    switch (dataBits) {
        case 5:
            return CS5;
        case 6:
            return CS6;
        case 7:
            return CS7;
        default:
            return CS8;
    }
}

bool sameSettingsBut(const termios& a, const termios& b, tcflag_t ignoredControlFlags) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
           (a.c_cflag & ~ignoredControlFlags) == (b.c_cflag & ~ignoredControlFlags) &&
           a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME] &&
           ::cfgetispeed(&a) == ::cfgetispeed(&b) && ::cfgetospeed(&a) == ::cfgetospeed(&b);
}

// Errors after which the device may be gone: a USB adapter pulled out reads EIO, a
// pseudo-terminal whose other side closed reads end-of-file, which Qt reports as a read
// error. In raw mode without VMIN a read also returns 0 when the bytes the terminal
// announced were taken before Qt read them (another holder flushed its input), so each
// such error is checked against the terminal itself.
bool meansDeviceLost(QSerialPort::SerialPortError error) {
    switch (error) {
        case QSerialPort::ResourceError:
        case QSerialPort::ReadError:
        case QSerialPort::WriteError:
        case QSerialPort::DeviceNotFoundError:
            return true;
        default:
            return false;
    }
}

// A terminal that keeps failing without a byte in between is lost, whatever it shows.
constexpr int kUnconfirmedErrorsInARow = 10;

}  // namespace

QtSerialPort::QtSerialPort(ErrorReporter report, std::vector<std::string> lockDirectories)
    : report_(std::move(report)),
      lockDirectories_(std::move(lockDirectories)),
      port_(std::make_unique<QSerialPort>()) {
    // Queued: the handler runs from the event loop, never from inside write(), where Qt
    // may read while it waits for the bytes to go out.
    QObject::connect(
        port_.get(), &QSerialPort::readyRead, port_.get(), [this] { charsArrived(); },
        Qt::QueuedConnection);
    QObject::connect(port_.get(), &QSerialPort::readyRead, port_.get(),
                     [this] { unconfirmedInARow_ = 0; });
    QObject::connect(port_.get(), &QSerialPort::errorOccurred, port_.get(),
                     [this](QSerialPort::SerialPortError error) { portError(error); });
}

QtSerialPort::~QtSerialPort() {
    close();
    QObject::disconnect(port_.get(), nullptr, nullptr, nullptr);
}

std::string QtSerialPort::devicePath() const {
    return resolveDeviceName(device_);
}

std::string QtSerialPort::label() const {
    const std::string path = devicePath();
    return path == device_ ? device_ : device_ + " (" + path + ")";
}

void QtSerialPort::open() {
    if (port_->isOpen()) return;
    const std::string path = devicePath();
    const std::string fail = "Cannot open serial port " + label() + ": ";
    if (path.empty()) throw SerialError("Cannot open serial port: no device name given");
    if (path.find('\0') != std::string::npos)
        throw SerialError(fail + "the name holds a NUL character");
    if (speed_ <= 0) throw SerialError(fail + "speed " + std::to_string(speed_) + " is not valid");
    if (dataBits_ < 5 || dataBits_ > 8)
        throw SerialError(fail + std::to_string(dataBits_) + " data bits are not supported");
    if (stopBits_ != 1 && stopBits_ != 2)
        throw SerialError(fail + std::to_string(stopBits_) + " stop bits are not supported");

    port_->setPortName(QString::fromStdString(path));
    port_->setBaudRate(speed_);
    port_->setDataBits(static_cast<QSerialPort::DataBits>(dataBits_));
    port_->setParity(qtParity(parity_));
    port_->setStopBits(stopBits_ == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop);
    port_->setFlowControl(QSerialPort::NoFlowControl);

    quiet_ = true;
    const bool opened = port_->open(QIODevice::ReadWrite);
    quiet_ = false;
    if (!opened) throw SerialError(fail + port_->errorString().toStdString());

    ++generation_;
    lossPending_ = false;
    unconfirmedInARow_ = 0;
    try {
        openDevice(path);
    } catch (...) {
        closeDevice();
        throw;
    }
}

void QtSerialPort::openDevice(const std::string& path) {
    const int fd = port_->handle();
    const std::string fail = "Cannot open serial port " + label() + ": ";

    // Another program's flock; ours then tells the next one.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
        throw SerialError(fail + "another program holds a lock on it");
    try {
        lockFile_ = DeviceLockFile::acquire(realPathOr(path), lockDirectories_);
    } catch (const SerialError& e) {
        throw SerialError(fail + e.what());
    }

    applyLineSettings(fd);

    int lines = TIOCM_DTR | TIOCM_RTS;
    // A pseudo-terminal has no modem lines (ENOTTY).
    if (::ioctl(fd, TIOCMBIC, &lines) != 0) {
        const int error = errno;
        if (error != ENOTTY && error != EINVAL)
            throw SerialError(fail + "cannot switch DTR and RTS off: " + systemErrorText(error));
    }

    // USB adapters otherwise hand bytes over in 16 ms chunks, close to the 20 ms silence
    // that ends an answer. Drivers without the setting refuse it; that is fine.
    serial_struct serial{};
    constexpr int kLowLatency = static_cast<int>(ASYNC_LOW_LATENCY);
    if (::ioctl(fd, TIOCGSERIAL, &serial) == 0 && (serial.flags & kLowLatency) == 0) {
        serial.flags |= kLowLatency;
        ::ioctl(fd, TIOCSSERIAL, &serial);
    }
}

// Qt sets speed, size and parity, but keeps CMSPAR from before for even and odd parity (a
// port left in mark or space mode goes on sending space parity), and never checks received
// parity (it sets IGNPAR and clears INPCK).
void QtSerialPort::applyLineSettings(int fd) const {
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) {
        const int error = errno;
        throw SerialError("Cannot open serial port " + label() +
                          ": cannot read its line settings: " + systemErrorText(error));
    }
    ::cfmakeraw(&tio);  // keeps the speed
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS);
    tio.c_cflag |= CLOCAL | CREAD | characterSize(dataBits_);
    if (stopBits_ == 2) tio.c_cflag |= CSTOPB;
    switch (parity_) {
        case Parity::None:
            break;
        case Parity::Even:
            tio.c_cflag |= PARENB;
            break;
        case Parity::Odd:
            tio.c_cflag |= PARENB | PARODD;
            break;
        case Parity::Mark:
            tio.c_cflag |= PARENB | CMSPAR | PARODD;
            break;
        case Parity::Space:
            tio.c_cflag |= PARENB | CMSPAR;
            break;
    }
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK | IGNPAR | PARMRK | IGNBRK);
    // INPCK with IGNPAR drops a byte that arrives with a parity or framing error, and IGNBRK
    // drops a break (a framing error with all bits zero), so that a damaged byte never
    // reaches the answer. Without checking, bytes are delivered as received.
    if (parityCheck_)
        tio.c_iflag |= INPCK | IGNPAR | IGNBRK;
    else
        tio.c_iflag |= IGNPAR;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
        const int error = errno;
        const std::string why = systemErrorText(error);
        // Newer kernels answer EINVAL when the driver took none of the change; a
        // pseudo-terminal has no parity or character size and always clears them. The
        // settings stand if everything else is as asked.
        termios now{};
        if (error != EINVAL || ::tcgetattr(fd, &now) != 0 ||
            !sameSettingsBut(now, tio, PARENB | CSIZE))
            throw SerialError("Cannot open serial port " + label() +
                              ": cannot set its line settings: " + why);
    }
}

void QtSerialPort::close() {
    if (!port_->isOpen()) {
        lockFile_.reset();
        return;
    }
    ++generation_;
    lossPending_ = false;
    closeDevice();
}

void QtSerialPort::closeDevice() {
    quiet_ = true;
    if (port_->isOpen()) port_->close();  // releases the flock with the descriptor
    quiet_ = false;
    lockFile_.reset();
}

bool QtSerialPort::isOpen() const {
    return port_->isOpen();
}

void QtSerialPort::purge() {
    if (port_->isOpen()) port_->clear(QSerialPort::AllDirections);
}

int QtSerialPort::writeTimeoutMs(std::size_t n) const {
    const int parityBits = parity_ == Parity::None ? 0 : 1;
    const double bits = 1.0 + dataBits_ + parityBits + stopBits_;
    const double lineMs = static_cast<double>(n) * bits * 1000.0 / (speed_ > 0 ? speed_ : 1);
    // Twice the line time and a second to spare.
    const double ms = 1000.0 + 2.0 * lineMs;
    return ms >= INT_MAX ? INT_MAX : static_cast<int>(ms);
}

void QtSerialPort::write(std::span<const std::uint8_t> bytes) {
    if (!port_->isOpen())
        throw SerialError("Cannot write to serial port " + label() + ": the port is not open");
    if (lossPending_) {
        closeDevice();
        throw SerialError(lossText_);
    }
    if (bytes.empty()) return;

    port_->clearError();
    const auto size = static_cast<qint64>(bytes.size());
    if (port_->write(reinterpret_cast<const char*>(bytes.data()), size) != size)
        throw SerialError("Writing to serial port " + label() +
                          " failed: " + port_->errorString().toStdString());

    const int timeoutMs = writeTimeoutMs(bytes.size());
    const QDeadlineTimer deadline(timeoutMs);
    while (port_->bytesToWrite() > 0 && !lossPending_ && !deadline.hasExpired()) {
        const std::uint64_t unconfirmed = unconfirmed_;
        if (port_->waitForBytesWritten(static_cast<int>(deadline.remainingTime()))) continue;
        // Qt also reads while it waits; a read error the terminal did not confirm ends
        // the wait early, and the bytes may still go out.
        if (unconfirmed_ == unconfirmed) break;
    }
    if (lossPending_) {
        closeDevice();
        throw SerialError(lossText_);
    }
    if (port_->bytesToWrite() > 0) {
        const bool timedOut = deadline.hasExpired() || port_->error() == QSerialPort::TimeoutError;
        const std::string why =
            timedOut ? "the bytes did not go out within " + std::to_string(timeoutMs) + " ms"
                     : port_->errorString().toStdString();
        // A block that went out late would meet the next request on the line.
        port_->clear(QSerialPort::Output);
        throw SerialError("Writing to serial port " + label() + " failed: " + why);
    }
    // The bytes are with the driver; wait until they have left the line.
    while (::tcdrain(port_->handle()) != 0) {
        const int error = errno;
        if (error == EINTR) continue;
        throw SerialError("Writing to serial port " + label() +
                          " failed: " + systemErrorText(error));
    }
}

std::size_t QtSerialPort::bytesWaiting() const {
    if (!port_->isOpen()) return 0;
    const qint64 n = port_->bytesAvailable();
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

std::size_t QtSerialPort::read(std::span<std::uint8_t> out) {
    if (!port_->isOpen() || out.empty()) return 0;
    const qint64 n =
        port_->read(reinterpret_cast<char*>(out.data()), static_cast<qint64>(out.size()));
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

void QtSerialPort::charsArrived() {
    runAtEventBoundary(
        [this] {
            if (!port_->isOpen() || !charsReceived_) return;
            const std::size_t waiting = bytesWaiting();
            if (waiting > 0) charsReceived_(waiting);
        },
        report_);
}

void QtSerialPort::portError(int error) {
    runAtEventBoundary(
        [this, error] {
            const auto code = static_cast<QSerialPort::SerialPortError>(error);
            if (quiet_ || lossPending_ || !port_->isOpen() || !meansDeviceLost(code)) return;
            if (!terminalGone() && ++unconfirmedInARow_ < kUnconfirmedErrorsInARow) {
                ++unconfirmed_;
                port_->clearError();
                // After a read it takes for a resource error (a stale EAGAIN or EIO) Qt
                // stops reading; setting the buffer size starts it again.
                port_->setReadBufferSize(port_->readBufferSize());
                return;
            }
            lossPending_ = true;
            lossText_ = "Serial port " + label() + " was lost: " + lossDetail(code);
            // Closed from the event loop, not from inside Qt's read or write handling.
            QMetaObject::invokeMethod(
                port_.get(), [this, generation = generation_] { finishLoss(generation); },
                Qt::QueuedConnection);
        },
        report_);
}

bool QtSerialPort::terminalGone() const {
    struct stat info {};
    if (::stat(devicePath().c_str(), &info) != 0) return true;
    pollfd p{static_cast<int>(port_->handle()), POLLIN | POLLOUT, 0};
    int n = 0;
    do {
        n = ::poll(&p, 1, 0);
    } while (n < 0 && errno == EINTR);
    return n < 0 || (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

std::string QtSerialPort::lossDetail(int error) const {
    struct stat info {};
    if (::stat(devicePath().c_str(), &info) != 0) return "the device is gone";
    if (terminalGone()) return "the device hung up";
    // Qt's text for a read that returned nothing holds a stale errno.
    if (error == QSerialPort::ReadError) return "reads keep failing";
    return port_->errorString().toStdString();
}

void QtSerialPort::finishLoss(std::uint64_t generation) {
    runAtEventBoundary(
        [this, generation] {
            // A close or a new open since then: that port was not lost.
            if (generation != generation_ || !lossPending_) return;
            lossPending_ = false;
            closeDevice();
            if (deviceLost_) deviceLost_(lossText_);
        },
        report_);
}

std::vector<std::string> systemSerialPorts() {
    std::vector<std::string> ports;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        ports.push_back(info.systemLocation().toStdString());
    std::sort(ports.begin(), ports.end());
    return ports;
}

}  // namespace heatbench
