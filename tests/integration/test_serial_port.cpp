// The Qt serial port over real pseudo-terminals: line settings as the driver sees them,
// bytes both ways, purge, a device that goes away, locks, and errors from event handlers.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <sys/file.h>
#include <sys/ioctl.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "serial_test_support.h"
#include "tests/case_names.h"

#include "platform/device_probe.h"
#include "platform/qt_serial_port.h"
#include "tests/error_text.h"

namespace heatbench {
namespace {

using heatbench::PrintTo;  // rows print as their names
using test::ChildProcess;
using test::Pty;
using test::TempDir;
using Bytes = std::vector<std::uint8_t>;

// Runs the event loop until done() holds or timeoutMs has passed; wakes on every event.
bool runEventsUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
    QTimer limit;
    limit.setSingleShot(true);
    limit.start(timeoutMs);
    while (!done() && limit.isActive())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return done();
}

std::string fileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class SerialPortTest : public testing::Test {
  protected:
    SerialPortTest() {
        port.setDeviceName(pty.slave());
        port.setSpeed(2400);
        port.setParity(Parity::Even);
        port.setDataBits(8);
        port.setStopBits(1);
        port.onCharsReceived([this](std::size_t waiting) {
            ++events;
            lastWaiting = waiting;
            Bytes piece(waiting);
            piece.resize(port.read(piece));
            received.insert(received.end(), piece.begin(), piece.end());
        });
        port.onDeviceLost([this](const std::string& why) { lost.push_back(why); });
    }

    std::string ownLockFile() const { return locks.file("LCK.." + pty.number()); }

    Pty pty;
    TempDir locks;
    std::vector<std::string> errors;
    QtSerialPort port{[this](const std::string& e) { errors.push_back(e); }, {locks.path()}};
    Bytes received;
    int events = 0;
    std::size_t lastWaiting = 0;
    std::vector<std::string> lost;
};

// Line settings: the port opens over settings that another program left behind (mark
// parity, hardware and software flow control, two stop bits, a cooked line) and must
// leave none of them. A pseudo-terminal keeps every flag but PARENB, which it always
// clears; parity shows in CMSPAR and PARODD.
struct LineCase {
    const char* name;
    Parity parity;
    bool parityCheck;
    int stopBits;
    int speed;
    speed_t expectedSpeed;
    bool cmspar;
    bool parodd;
};

const LineCase kLineCases[] = {
    {"MeterPortEven", Parity::Even, true, 1, 2400, B2400, false, false},
    {"Odd", Parity::Odd, true, 1, 9600, B9600, false, true},
    {"Mark", Parity::Mark, true, 1, 2400, B2400, true, true},
    {"Space", Parity::Space, true, 1, 300, B300, true, false},
    {"GeneratorPortNone", Parity::None, false, 1, 19200, B19200, false, false},
    {"TwoStopBits", Parity::Even, false, 2, 115200, B115200, false, false},
};

class LineSettings : public SerialPortTest, public testing::WithParamInterface<LineCase> {};

TEST_P(LineSettings, AppliedToTheDevice) {
    const LineCase& c = GetParam();
    termios left = pty.settings();
    left.c_cflag |= PARENB | CMSPAR | PARODD | CRTSCTS | CSTOPB;
    left.c_iflag |= IXON | IXOFF | IXANY | PARMRK | ICRNL;
    left.c_iflag &= ~static_cast<tcflag_t>(INPCK);
    left.c_lflag |= ICANON | ECHO | ISIG;
    left.c_oflag |= OPOST;
    cfsetspeed(&left, B1200);
    pty.setSettings(left);

    port.setParity(c.parity);
    port.setParityCheck(c.parityCheck);
    port.setStopBits(c.stopBits);
    port.setSpeed(c.speed);
    port.open();
    const termios t = pty.settings();

    EXPECT_EQ((t.c_cflag & CMSPAR) != 0, c.cmspar);
    EXPECT_EQ((t.c_cflag & PARODD) != 0, c.parodd);
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.stopBits == 2);
    EXPECT_EQ(cfgetospeed(&t), c.expectedSpeed);
    EXPECT_EQ(cfgetispeed(&t), c.expectedSpeed);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    EXPECT_EQ(t.c_cflag & CRTSCTS, 0u) << "hardware flow control";
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY), 0u) << "software flow control";
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u) << "not raw";
    EXPECT_EQ(t.c_oflag & OPOST, 0u) << "output processing";
    EXPECT_EQ(t.c_iflag & (PARMRK | ICRNL), 0u) << "input processing";
    // Checking on: bytes with a parity or framing error and breaks are dropped.
    EXPECT_EQ((t.c_iflag & INPCK) != 0, c.parityCheck);
    EXPECT_EQ((t.c_iflag & IGNBRK) != 0, c.parityCheck);
    EXPECT_NE(t.c_iflag & IGNPAR, 0u);
}

INSTANTIATE_TEST_SUITE_P(Ports, LineSettings, testing::ValuesIn(kLineCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(SerialPortTest, WrittenBytesArriveAtTheOtherEnd) {
    port.open();
    const Bytes reqUd2{0x10, 0x5B, 0x05, 0x60, 0x16};
    port.write(reqUd2);
    EXPECT_EQ(pty.read(reqUd2.size()), reqUd2);
    EXPECT_TRUE(lost.empty());
}

TEST_F(SerialPortTest, BytesFromTheOtherEndArriveThroughTheEvent) {
    port.open();
    Bytes answer(300);
    for (std::size_t i = 0; i < answer.size(); ++i)
        answer[i] = static_cast<std::uint8_t>(i * 7);
    pty.write(answer);
    ASSERT_TRUE(runEventsUntil([&] { return received.size() >= answer.size(); }));
    EXPECT_EQ(received, answer);
    EXPECT_GE(events, 1);
    EXPECT_GT(lastWaiting, 0u);
    EXPECT_EQ(port.bytesWaiting(), 0u);
}

TEST_F(SerialPortTest, EventNeverFiresInsideWrite) {
    bool writing = false;
    bool firedInsideWrite = false;
    port.onCharsReceived([&](std::size_t waiting) {
        firedInsideWrite = firedInsideWrite || writing;
        Bytes piece(waiting);
        piece.resize(port.read(piece));
        received.insert(received.end(), piece.begin(), piece.end());
    });
    port.open();
    // An answer is already waiting in the driver when the next write begins.
    pty.write({0xE5});
    writing = true;
    port.write(Bytes{0x10, 0x40, 0x05, 0x45, 0x16});
    writing = false;
    EXPECT_EQ(pty.read(5).size(), 5u);
    ASSERT_TRUE(runEventsUntil([&] { return !received.empty(); }));
    EXPECT_FALSE(firedInsideWrite);
    EXPECT_EQ(received, Bytes{0xE5});
}

TEST_F(SerialPortTest, PurgeDropsWaitingBytes) {
    port.onCharsReceived([](std::size_t) {});  // leave the bytes waiting
    port.open();
    pty.write({0x01, 0x02, 0x03});
    ASSERT_TRUE(runEventsUntil([&] { return port.bytesWaiting() >= 3; }));
    pty.write({0x04, 0x05});  // still in the driver's queue: no event has run since
    port.purge();
    EXPECT_EQ(port.bytesWaiting(), 0u);

    pty.write({0x5A});
    ASSERT_TRUE(runEventsUntil([&] { return port.bytesWaiting() >= 1; }));
    Bytes rest(16);
    rest.resize(port.read(rest));
    EXPECT_EQ(rest, Bytes{0x5A});
}

TEST_F(SerialPortTest, OtherEndClosingLosesTheDevice) {
    port.open();
    ASSERT_TRUE(std::filesystem::exists(ownLockFile()));
    pty.closeMaster();
    ASSERT_TRUE(runEventsUntil([&] { return !lost.empty(); }));
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_EQ(lost[0], "Serial port " + pty.slave() + " was lost: the device is gone");
    EXPECT_FALSE(port.isOpen());
    EXPECT_EQ(port.bytesWaiting(), 0u);
    EXPECT_FALSE(std::filesystem::exists(ownLockFile()));
    EXPECT_TRUE(errors.empty());
}

// A hang-up while the device node stays (a session that ends, a driver that hangs up the
// line): the terminal itself says so.
TEST_F(SerialPortTest, HangUpOfATerminalThatStaysLosesTheDevice) {
    const int other = ::open(pty.slave().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(other, 0);
    port.open();
    if (::ioctl(other, TIOCVHANGUP) != 0) {
        ::close(other);
        GTEST_SKIP() << "hanging up a terminal needs CAP_SYS_ADMIN";
    }
    ASSERT_TRUE(runEventsUntil([&] { return !lost.empty(); }));
    ::close(other);
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_EQ(lost[0], "Serial port " + pty.slave() + " was lost: the device hung up");
    EXPECT_FALSE(port.isOpen());
}

// Another holder of the terminal (the simulator, when the bench's next command came
// before it had read the last answer) flushes its input after the terminal said a byte
// waits and before the port reads it. The read then returns nothing, which Qt reports as
// an error of a kind that depends on whatever errno was left from before.
struct TakenByte {
    const char* name;
    int staleErrno;
};

const TakenByte kTakenBytes[] = {
    {"NoErrno", 0},
    {"NotATerminal", ENOTTY},
    {"TryAgain", EAGAIN},  // a resource error, after which Qt stops reading
    {"InputOutput", EIO},
};

class ByteTakenBeforeTheRead : public SerialPortTest,
                               public testing::WithParamInterface<TakenByte> {};

TEST_P(ByteTakenBeforeTheRead, LosesNothingAndTheNextBytesArrive) {
    // Opened before the port, its notifier comes first when both wake for the same byte.
    const int other = ::open(pty.slave().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(other, 0);
    int waitingAtFlush = -1;
    QSocketNotifier flusher(other, QSocketNotifier::Read);
    QObject::connect(&flusher, &QSocketNotifier::activated, [&] {
        flusher.setEnabled(false);
        ::ioctl(other, FIONREAD, &waitingAtFlush);
        ::tcflush(other, TCIFLUSH);
        errno = GetParam().staleErrno;
    });
    port.open();
    pty.write({0xE5});
    ASSERT_TRUE(runEventsUntil([&] { return waitingAtFlush >= 0; }));
    ASSERT_EQ(waitingAtFlush, 1) << "the port read the byte first: nothing was staged";

    pty.write({0x10, 0x5A});
    ASSERT_TRUE(runEventsUntil([&] { return received.size() >= 2 || !lost.empty(); }));
    ::close(other);
    EXPECT_TRUE(lost.empty()) << lost.front();
    EXPECT_EQ(received, (Bytes{0x10, 0x5A}));
    EXPECT_TRUE(port.isOpen());
    EXPECT_TRUE(errors.empty());
    port.write(Bytes{0xE5});
    EXPECT_EQ(pty.read(1), Bytes{0xE5});
}

INSTANTIATE_TEST_SUITE_P(StaleErrno, ByteTakenBeforeTheRead, testing::ValuesIn(kTakenBytes),
                         [](const auto& row) { return std::string(row.param.name); });

// A terminal that keeps announcing bytes and never has one to read is not waited on for
// ever, whatever it shows.
TEST_F(SerialPortTest, TerminalThatNeverDeliversIsLostInTheEnd) {
    const int other = ::open(pty.slave().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(other, 0);
    int flushes = 0;
    QSocketNotifier flusher(other, QSocketNotifier::Read);
    QObject::connect(&flusher, &QSocketNotifier::activated, [&] {
        ++flushes;
        ::tcflush(other, TCIFLUSH);
        errno = 0;  // Qt's read of nothing then counts as a read error
    });
    port.open();
    for (int sent = 0; sent < 100 && port.isOpen(); ++sent) {
        pty.write({0xE5});
        ASSERT_TRUE(runEventsUntil([&] { return flushes > sent || !port.isOpen(); }));
    }
    ASSERT_TRUE(runEventsUntil([&] { return !lost.empty(); }));
    ::close(other);
    EXPECT_EQ(lost, std::vector<std::string>{"Serial port " + pty.slave() +
                                             " was lost: reads keep failing"});
    EXPECT_LT(flushes, 100);
    EXPECT_TRUE(received.empty());
    EXPECT_FALSE(port.isOpen());
}

TEST_F(SerialPortTest, WriteToALostDeviceThrowsAndTheLossIsReported) {
    port.open();
    pty.closeMaster();
    EXPECT_THROW(port.write(Bytes{0x10, 0x5B, 0x05, 0x60, 0x16}), SerialError);
    EXPECT_FALSE(port.isOpen());
    ASSERT_TRUE(runEventsUntil([&] { return !lost.empty(); }));
    EXPECT_EQ(lost.size(), 1u);
}

TEST_F(SerialPortTest, WriteOnAClosedPortThrows) {
    const std::string error = test::errorText<SerialError>([&] { port.write(Bytes{0xE5}); });
    EXPECT_NE(error.find("not open"), std::string::npos) << error;
}

TEST_F(SerialPortTest, OpeningAnAbsentDeviceNamesIt) {
    TempDir scratch;
    const std::string missing = scratch.file("ttyUSB7");
    port.setDeviceName(missing);
    const std::string error = test::errorText<SerialError>([&] { port.open(); });
    EXPECT_NE(error.find(missing), std::string::npos) << error;
    EXPECT_FALSE(port.isOpen());
}

TEST_F(SerialPortTest, OpeningAnEmptyNameIsAnError) {
    port.setDeviceName("");
    EXPECT_THROW(port.open(), SerialError);
}

TEST_F(SerialPortTest, ComNameIsShownWithItsDevice) {
    port.setDeviceName("COM250");
    const std::string error = test::errorText<SerialError>([&] { port.open(); });
    EXPECT_NE(error.find("COM250 (/dev/ttyS249)"), std::string::npos) << error;
}

TEST_F(SerialPortTest, BareNameOpensTheDeviceUnderDev) {
    port.setDeviceName("pts/" + pty.number());
    port.open();
    EXPECT_EQ(port.devicePath(), pty.slave());
    port.write(Bytes{0xE5});
    EXPECT_EQ(pty.read(1), Bytes{0xE5});
}

TEST_F(SerialPortTest, OpenPortIsBusyForOthersUntilClosed) {
    const PosixDeviceProbe probe({locks.path()});
    ASSERT_EQ(probe.probe(pty.slave()), DeviceState::Free);
    port.open();
    EXPECT_EQ(probe.probe(pty.slave()), DeviceState::Busy);
    EXPECT_EQ(fileText(ownLockFile()), test::tenColumnPid(::getpid()));

    {
        // Another process sees the lock file's pid alive and not its own. (It ends here: a
        // forked child shares our descriptor and so our flock.)
        const std::string device = pty.slave();
        const std::string lockDir = locks.path();
        ChildProcess other(
            [&] { return PosixDeviceProbe({lockDir}).probe(device) == DeviceState::Busy; });
        EXPECT_TRUE(other.ready());
    }

    port.close();
    EXPECT_FALSE(std::filesystem::exists(ownLockFile()));
    EXPECT_EQ(probe.probe(pty.slave()), DeviceState::Free);
}

TEST_F(SerialPortTest, OpenedThroughALinkLocksTheRealDevice) {
    TempDir scratch;
    const std::string link = scratch.file("usb-Maker_M-Bus_Adapter_A1-if00-port0");
    std::filesystem::create_symlink(pty.slave(), link);
    port.setDeviceName(link);
    port.open();
    EXPECT_EQ(fileText(ownLockFile()), test::tenColumnPid(::getpid()));
    port.close();
    EXPECT_FALSE(std::filesystem::exists(ownLockFile()));
}

TEST_F(SerialPortTest, LockFileOfALiveProgramRefusesTheOpen) {
    ChildProcess other;
    ASSERT_TRUE(other.ready());
    test::writeLockFile(ownLockFile(), test::tenColumnPid(other.pid()));
    const std::string error = test::errorText<SerialError>([&] { port.open(); });
    EXPECT_NE(error.find("in use by another program"), std::string::npos) << error;
    EXPECT_FALSE(port.isOpen());
    EXPECT_EQ(fileText(ownLockFile()), test::tenColumnPid(other.pid())) << "another's lock removed";
}

TEST_F(SerialPortTest, StaleLockFileIsReplaced) {
    test::writeLockFile(ownLockFile(), test::tenColumnPid(test::endedProcessId()));
    port.open();
    EXPECT_EQ(fileText(ownLockFile()), test::tenColumnPid(::getpid()));
}

TEST_F(SerialPortTest, LockFileOfThisProcessIsLeftAsItIs) {
    // Qt makes the same file when the port is opened by its real name under /dev.
    const std::string qtStyle = std::to_string(::getpid()) + "\nheatbench\nhost\n";
    test::writeLockFile(ownLockFile(), qtStyle);
    port.open();
    port.close();
    EXPECT_EQ(fileText(ownLockFile()), qtStyle);
}

TEST_F(SerialPortTest, FlockOfAnotherProgramRefusesTheOpen) {
    const std::string device = pty.slave();
    ChildProcess other([&] {
        const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        return fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    });
    ASSERT_TRUE(other.ready());
    EXPECT_THROW(port.open(), SerialError);
    EXPECT_FALSE(port.isOpen());
    EXPECT_FALSE(std::filesystem::exists(ownLockFile()));
}

TEST_F(SerialPortTest, ErrorInTheHandlerGoesToTheReporter) {
    int calls = 0;
    port.onCharsReceived([&](std::size_t waiting) {
        ++calls;
        Bytes piece(waiting);
        port.read(piece);
        throw BenchError("Speed \"fast\" is not a number");
    });
    port.open();
    pty.write({0xE5});
    ASSERT_TRUE(runEventsUntil([&] { return !errors.empty(); }));
    EXPECT_EQ(errors, std::vector<std::string>{"Speed \"fast\" is not a number"});
    // The port goes on working.
    pty.write({0xE5});
    ASSERT_TRUE(runEventsUntil([&] { return calls >= 2; }));
    EXPECT_TRUE(port.isOpen());
}

TEST_F(SerialPortTest, ReopensAfterClose) {
    port.open();
    port.close();
    EXPECT_FALSE(port.isOpen());
    port.open();
    port.write(Bytes{0x10, 0x40, 0xFE, 0x3E, 0x16});
    EXPECT_EQ(pty.read(5), (Bytes{0x10, 0x40, 0xFE, 0x3E, 0x16}));
}

}  // namespace
}  // namespace heatbench

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
