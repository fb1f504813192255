#pragma once
// The serial port over Qt SerialPort on Linux. Qt opens the device; the line settings are
// then written to termios directly, because Qt leaves some flags as another program left
// them (mark/space parity) and never checks received parity.
//
// While open the port holds an exclusive flock on the device and a lock file under the real
// device's name, so that other programs, and our own probe, see it taken whatever name
// (symlink or real path) it was opened by. Events arrive from the event loop, never from
// inside a call into the port.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/device_lock.h"
#include "platform/event_boundary.h"
#include "platform/serial_port.h"

class QSerialPort;

namespace heatbench {

// The serial ports Qt finds on this machine, as device paths in name order.
std::vector<std::string> systemSerialPorts();

class QtSerialPort : public SerialPort {
  public:
    // `report` receives what the event handlers throw; `lockDirectories` is where the lock
    // file goes.
    explicit QtSerialPort(ErrorReporter report = {},
                          std::vector<std::string> lockDirectories = defaultLockDirectories());
    ~QtSerialPort() override;
    QtSerialPort(const QtSerialPort&) = delete;
    QtSerialPort& operator=(const QtSerialPort&) = delete;

    // The name field's text (see resolveDeviceName).
    void setDeviceName(const std::string& device) override { device_ = device; }
    std::string deviceName() const override { return device_; }
    void setSpeed(int baud) override { speed_ = baud; }
    int speed() const override { return speed_; }
    void setParity(Parity parity) override { parity_ = parity; }
    Parity parity() const override { return parity_; }
    void setDataBits(int bits) override { dataBits_ = bits; }
    void setStopBits(int bits) override { stopBits_ = bits; }
    void setParityCheck(bool on) override { parityCheck_ = on; }

    void open() override;
    void close() override;
    bool isOpen() const override;
    void purge() override;
    void write(std::span<const std::uint8_t> bytes) override;
    std::size_t bytesWaiting() const override;
    std::size_t read(std::span<std::uint8_t> out) override;

    void onCharsReceived(std::function<void(std::size_t waiting)> handler) override {
        charsReceived_ = std::move(handler);
    }
    void onDeviceLost(std::function<void(const std::string& why)> handler) override {
        deviceLost_ = std::move(handler);
    }

    // The device path that open() uses.
    std::string devicePath() const;

  private:
    // How long a block of n bytes may take to go out at the current settings.
    int writeTimeoutMs(std::size_t n) const;
    void openDevice(const std::string& path);
    void applyLineSettings(int fd) const;
    void charsArrived();
    void portError(int error);
    // Whether the terminal itself shows the loss: its device is gone, or it hung up.
    bool terminalGone() const;
    std::string lossDetail(int error) const;
    void finishLoss(std::uint64_t generation);
    void closeDevice();
    std::string label() const;

    ErrorReporter report_;
    std::vector<std::string> lockDirectories_;
    std::unique_ptr<QSerialPort> port_;
    std::unique_ptr<DeviceLockFile> lockFile_;

    std::string device_;
    int speed_ = 9600;
    Parity parity_ = Parity::None;
    int dataBits_ = 8;
    int stopBits_ = 1;
    bool parityCheck_ = false;

    std::function<void(std::size_t)> charsReceived_;
    std::function<void(const std::string&)> deviceLost_;

    // Errors that Qt signals while we open or close are answered there, not as a loss.
    bool quiet_ = false;
    // A loss seen and not yet handed on; one per open.
    bool lossPending_ = false;
    std::string lossText_;
    // Counts opens and closes, so that a loss queued before a close is not reported after it.
    std::uint64_t generation_ = 0;
    // Errors the terminal did not confirm as a loss: those in a row since the last byte
    // came, and all of them (write() waits on after one).
    int unconfirmedInARow_ = 0;
    std::uint64_t unconfirmed_ = 0;
};

}  // namespace heatbench
