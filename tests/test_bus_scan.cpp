// The bus scan under the virtual clock: a scripted line of meters behind a fake meter port.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

#include "assembly/controls_settings.h"
#include "link/bus_scan.h"
#include "link/mbus_frames.h"
#include "platform/fake_serial_port.h"
#include "platform/virtual_clock.h"
#include "testing/map_controls.h"
#include "testing/scripted_dialogs.h"
#include "tests/case_names.h"

namespace heatbench {
namespace {

using heatbench::PrintTo;
using Bytes = std::vector<std::uint8_t>;

Bytes answerFrom(std::uint8_t address, std::uint32_t serial, std::uint32_t energyKWh = 100) {
    Bytes records;
    appendEnergyKWh(records, energyKWh);
    appendVolumeLitres(records, 1000);
    appendForwardTemperature(records, 700);
    appendReturnTemperature(records, 500);
    RspUdHeader h;
    h.address = address;
    h.identification = serialToBcd(serial);
    h.manufacturer = manufacturerCode("HBS");
    h.version = 0x14;
    h.medium = 0x04;
    return buildRspUd(h, records);
}

// What reaches the line after a request: bytes in pieces, each after its own delay.
struct Piece {
    int afterMs;
    Bytes bytes;
};
using Reply = std::vector<Piece>;

class ScanTest : public testing::Test {
  protected:
    ScanTest() {
        controls.setText(Control::Combo_com1, "COM1");
        controls.setText(Control::Combo_speed1, "2400");
        controls.setText(Control::Combo_parity1, "EVEN");
        meterPort.onWrite = [this](const Bytes& frame) { onRequest(frame); };
    }

    void onRequest(const Bytes& frame) {
        ASSERT_EQ(frame.size(), 5u);
        EXPECT_EQ(frame[0], 0x10);
        EXPECT_EQ(frame[1], kCReqUd2);
        requests.push_back(frame[2]);
        requestTimes.push_back(clock.elapsed());
        const auto it = bus.find(frame[2]);
        if (it == bus.end()) return;
        const int nth = asked[frame[2]]++;
        for (const Piece& p : it->second(nth))
            clock.schedule(p.afterMs, [this, b = p.bytes] { meterPort.deliver(b); });
    }

    // A meter that answers every request 30 ms later, in one piece.
    void meterAt(std::uint8_t address, std::uint32_t serial) {
        bus[address] = [address, serial](int) { return Reply{{30, answerFrom(address, serial)}}; };
    }

    bool runToEnd(std::int64_t limitMs = 2'000'000) {
        return clock.runUntil([this] { return !scan.running(); }, limitMs);
    }
    int requestsTo(std::uint8_t address) const {
        return static_cast<int>(std::count(requests.begin(), requests.end(), address));
    }
    bool logged(const std::string& line) const {
        return std::find(log.lines().begin(), log.lines().end(), line) != log.lines().end();
    }

    VirtualClock clock;
    FakeSerialPort meterPort;
    FakeDeviceProbe probe;
    MapControls controls;
    MemoryLog log;
    ScriptedDialogs dialogs;
    std::vector<std::string> errors;
    BenchContext context{clock, log, dialogs, [this](const std::string& e) { errors.push_back(e); },
                         RegionalFormat::system()};
    ControlsSettings settings{controls};
    MbusLink link{meterPort, probe, settings.meterPort(), settings, context};
    BusScan scan{link, context};
    std::map<std::uint8_t, std::function<Reply(int nth)>> bus;
    std::map<std::uint8_t, int> asked;
    std::vector<std::uint8_t> requests;
    std::vector<std::int64_t> requestTimes;
};

// ---- timing ----

struct SpeedCase {
    const char* name;
    const char* speedField;
    int baud;
    int replyTimeoutMs;     // ceil(330 bits) + 50 ms
    int worstPerAddressMs;  // 2 x (ceil(55 bits of the request) + the reply timeout)
    int oneTryEmptyBusS;    // 251 x one try, rounded: the figures the scan was asked for
    const char* estimateAtStart;
};

class EmptyBus : public ScanTest, public testing::WithParamInterface<SpeedCase> {};

TEST_P(EmptyBus, AsksEveryAddressTwiceEachAfterTheFullWait) {
    const SpeedCase& p = GetParam();
    controls.setText(Control::Combo_speed1, p.speedField);
    EXPECT_EQ(BusScan::replyTimeoutMs(p.baud), p.replyTimeoutMs);
    EXPECT_EQ(BusScan::worstCaseMsPerAddress(p.baud), p.worstPerAddressMs);
    EXPECT_EQ((BusScan::kAddressCount * p.worstPerAddressMs / 2 + 500) / 1000, p.oneTryEmptyBusS);

    ASSERT_TRUE(scan.start());
    EXPECT_EQ(scan.baud(), p.baud);
    EXPECT_EQ(scan.msLeft(), std::int64_t{BusScan::kAddressCount} * p.worstPerAddressMs);
    EXPECT_EQ(durationText(scan.msLeft()), p.estimateAtStart);
    ASSERT_TRUE(runToEnd());

    ASSERT_EQ(requests.size(), 502u);
    for (std::size_t i = 0; i < requests.size(); ++i) {
        ASSERT_EQ(requests[i], i / 2) << "request " << i;
        // The fake line takes no time to send: each request follows the full wait.
        ASSERT_EQ(requestTimes[i], static_cast<std::int64_t>(i) * p.replyTimeoutMs) << i;
    }
    EXPECT_EQ(clock.elapsed(), 502 * p.replyTimeoutMs);
    EXPECT_EQ(scan.state(), BusScan::State::Completed);
    EXPECT_TRUE(scan.findings().empty());
    EXPECT_EQ(scan.msLeft(), 0);
    EXPECT_TRUE(logged("Bus scan: addresses 0 to 250 at " + std::to_string(p.baud) + " baud"));
    EXPECT_TRUE(logged("Bus scan done: 0 meters, 0 damaged answers"));
    EXPECT_FALSE(logged("Reading address 0")) << "no single read";
    EXPECT_FALSE(link.Timer1().enabled());
    EXPECT_TRUE(errors.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Speeds, EmptyBus,
    testing::Values(SpeedCase{"at300", "300", 300, 1150, 2 * (184 + 1150), 335, "11 min 10 s"},
                    SpeedCase{"at2400", "2400", 2400, 188, 2 * (23 + 188), 53, "1 min 46 s"},
                    SpeedCase{"at9600", "9600", 9600, 85, 2 * (6 + 85), 23, "46 s"},
                    // A speed the port does not know runs at 2400, and so does the scan.
                    SpeedCase{"unknownSpeedAt2400", "1200", 2400, 188, 2 * (23 + 188), 53,
                              "1 min 46 s"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(ScanTest, TimeLeftFallsWithEveryRequest) {
    ASSERT_TRUE(scan.start());
    std::vector<std::int64_t> left{scan.msLeft()};
    scan.onProgress([&] { left.push_back(scan.msLeft()); });
    clock.advance(188 * 4);  // address 0 twice, address 1 twice, address 2 asked
    ASSERT_EQ(left.size(), 5u);
    for (std::size_t i = 1; i < left.size(); ++i)
        EXPECT_EQ(left[i - 1] - left[i], 211) << "one try of the worst case, step " << i;
    EXPECT_EQ(scan.addressesDone(), 2);
}

// ---- what the scan finds ----

TEST_F(ScanTest, MetersAtTheFirstAndTheLastAddressAreFoundInAddressOrder) {
    meterAt(250, 12345601);
    meterAt(0, 12345602);
    ASSERT_TRUE(scan.start());
    ASSERT_TRUE(runToEnd());
    ASSERT_EQ(scan.findings().size(), 2u);
    const ScanFinding& first = scan.findings()[0];
    EXPECT_EQ(first.address, 0);
    EXPECT_EQ(first.outcome, ScanFinding::Outcome::Answer);
    EXPECT_EQ(first.serial, "12345602");
    EXPECT_EQ(first.manufacturer, "HBS");
    EXPECT_EQ(first.version, 0x14);
    EXPECT_EQ(first.medium, 0x04);
    EXPECT_EQ(first.tries, 1);
    EXPECT_EQ(scan.findings()[1].address, 250);
    EXPECT_EQ(scan.findings()[1].serial, "12345601");
    EXPECT_EQ(requestsTo(0), 1) << "an answer is not asked again";
    EXPECT_EQ(requestsTo(250), 1);
    EXPECT_EQ(requests.size(), 2u + 249u * 2u);
    EXPECT_EQ(scan.answers(), 2);
    EXPECT_TRUE(logged("Address 0: meter 12345602, HBS, version 14, medium 04"));
    EXPECT_TRUE(logged("Bus scan done: 2 meters, 0 damaged answers"));
}

TEST_F(ScanTest, TheRepeatGetsTheAnswerTheFirstRequestDidNot) {
    bus[5] = [](int nth) { return nth == 0 ? Reply{} : Reply{{30, answerFrom(5, 55555555)}}; };
    ASSERT_TRUE(scan.start());
    ASSERT_TRUE(runToEnd());
    ASSERT_EQ(scan.findings().size(), 1u);
    EXPECT_EQ(scan.findings()[0].address, 5);
    EXPECT_EQ(scan.findings()[0].outcome, ScanFinding::Outcome::Answer);
    EXPECT_EQ(scan.findings()[0].tries, 2);
    EXPECT_EQ(requestsTo(5), 2);
}

TEST_F(ScanTest, AnAnswerThatBeganIsReadToItsEndPastTheWait) {
    // First byte 180 ms after the request, the rest in pieces 15 and 40 ms apart: a long
    // frame whose announced length has not all come is waited for across a quiet tick.
    const Bytes a = answerFrom(9, 99999999);
    bus[9] = [a](int) {
        return Reply{{180, Bytes(a.begin(), a.begin() + 1)},
                     {195, Bytes(a.begin() + 1, a.begin() + 20)},
                     {235, Bytes(a.begin() + 20, a.end())}};
    };
    ASSERT_TRUE(scan.start());
    ASSERT_TRUE(runToEnd());
    ASSERT_EQ(scan.findings().size(), 1u);
    EXPECT_EQ(scan.findings()[0].outcome, ScanFinding::Outcome::Answer)
        << scan.findings()[0].reason;
    EXPECT_EQ(scan.findings()[0].bytes, a);
    EXPECT_EQ(requestsTo(9), 1);
}

TEST_F(ScanTest, ALateAnswerIsNoMeterAtTheNextAddress) {
    // Meter 1 answers its repeat 218 ms later: after the 188 ms wait, so the scan has asked
    // address 2 when meter 1's frame comes, 30 ms into that wait.
    const Bytes late = answerFrom(1, 12345601);
    bus[1] = [late](int nth) { return nth == 0 ? Reply{} : Reply{{218, late}}; };
    ASSERT_TRUE(scan.start());
    ASSERT_TRUE(runToEnd());
    ASSERT_EQ(scan.findings().size(), 1u);
    const ScanFinding& f = scan.findings()[0];
    EXPECT_EQ(f.address, 2);
    EXPECT_EQ(f.outcome, ScanFinding::Outcome::Damaged);
    EXPECT_EQ(f.reason, "answers for address 1");
    EXPECT_EQ(f.bytes, late);
    EXPECT_EQ(scan.answers(), 0);
    EXPECT_TRUE(logged(scanFindingLogLine(f)));
    EXPECT_EQ(scanFindingLogLine(f).rfind("Address 2: damaged answer, 41 bytes (answers for "
                                          "address 1): 68 23 23 68 08 01 72 ",
                                          0),
              0u)
        << scanFindingLogLine(f);
    MeterTable table;
    EXPECT_EQ(fillTableWithScan(table, scan.findings()), 0);
}

struct AskedCase {
    const char* name;
    int asked;
    ScanFinding::Outcome outcome;
};

class AddressField : public testing::TestWithParam<AskedCase> {};

// Asked at 253 or 254 a meter answers with its own address; at any other its A field must
// be the one asked.
TEST_P(AddressField, OfAMeterAtAddress3) {
    const AskedCase& p = GetParam();
    const ScanFinding f = classifyScanAnswer(p.asked, 1, answerFrom(3, 12345603));
    EXPECT_EQ(f.outcome, p.outcome) << f.reason;
    if (p.outcome == ScanFinding::Outcome::Answer) {
        EXPECT_EQ(f.serial, "12345603");
        EXPECT_TRUE(f.reason.empty());
    } else {
        EXPECT_EQ(f.reason, "answers for address 3");
        EXPECT_TRUE(f.serial.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Asked, AddressField,
    testing::Values(AskedCase{"atItsOwn", 3, ScanFinding::Outcome::Answer},
                    AskedCase{"atTheNext", 4, ScanFinding::Outcome::Damaged},
                    AskedCase{"atZero", 0, ScanFinding::Outcome::Damaged},
                    AskedCase{"atTheLastScanned", 250, ScanFinding::Outcome::Damaged},
                    AskedCase{"atTheBroadcastWithoutReply", 255, ScanFinding::Outcome::Damaged},
                    AskedCase{"bySecondaryAddress", 253, ScanFinding::Outcome::Answer},
                    AskedCase{"atTheBroadcastWithReply", 254, ScanFinding::Outcome::Answer}),
    [](const auto& row) { return std::string(row.param.name); });

// Two meters on one address: the line carries both answers at once, and a space (0) from
// either wins over a mark.
Bytes collided(const Bytes& x, const Bytes& y) {
    Bytes out = x.size() >= y.size() ? x : y;
    for (std::size_t i = 0; i < std::min(x.size(), y.size()); ++i)
        out[i] = static_cast<std::uint8_t>(x[i] & y[i]);
    return out;
}

Bytes badChecksum() {
    Bytes a = answerFrom(7, 12345607);
    a[a.size() - 2] ^= 0x01;
    return a;
}

struct DamagedCase {
    const char* name;
    Bytes bytes;
    const char* reason;
};

class DamagedAnswer : public ScanTest, public testing::WithParamInterface<DamagedCase> {};

TEST_P(DamagedAnswer, IsListedOnceWithoutARepeat) {
    const DamagedCase& p = GetParam();
    bus[7] = [&p](int) { return Reply{{30, p.bytes}}; };
    ASSERT_TRUE(scan.start());
    ASSERT_TRUE(runToEnd());
    ASSERT_EQ(scan.findings().size(), 1u);
    const ScanFinding& f = scan.findings()[0];
    EXPECT_EQ(f.address, 7);
    EXPECT_EQ(f.outcome, ScanFinding::Outcome::Damaged);
    EXPECT_EQ(f.reason, p.reason);
    EXPECT_EQ(f.bytes, p.bytes);
    EXPECT_EQ(f.tries, 1);
    EXPECT_EQ(requestsTo(7), 1) << "bytes came: the address is not asked again";
    EXPECT_TRUE(logged("Bus scan done: 0 meters, 1 damaged answer"));
    // The scan goes on past it.
    EXPECT_EQ(requestsTo(8), 2);
}

const Bytes kAnswer7 = answerFrom(7, 12345607);
const Bytes kOther7 = answerFrom(7, 12345617, 2500);

INSTANTIATE_TEST_SUITE_P(
    Kinds, DamagedAnswer,
    testing::Values(
        DamagedCase{"badChecksum", badChecksum(), "checksum or stop character wrong"},
        DamagedCase{"collision", collided(kAnswer7, kOther7), "checksum or stop character wrong"},
        DamagedCase{"twoAnswersOneAfterTheOther",
                    [] {
                        Bytes b = kAnswer7;
                        b.insert(b.end(), kOther7.begin(), kOther7.end());
                        return b;
                    }(),
                    "41 bytes more after a whole frame: two answers overlapping or a stray byte"},
        DamagedCase{"strayByteAfter",
                    [] {
                        Bytes b = kAnswer7;
                        b.push_back(0xFF);
                        return b;
                    }(),
                    "1 byte more after a whole frame: two answers overlapping or a stray byte"},
        DamagedCase{"strayBytesBefore",
                    [] {
                        Bytes b{0x00, 0xFE};
                        b.insert(b.end(), kAnswer7.begin(), kAnswer7.end());
                        return b;
                    }(),
                    "2 stray bytes before a frame"},
        DamagedCase{"cutShort", Bytes(kAnswer7.begin(), kAnswer7.begin() + 20),
                    "cut short: 20 of the 41 bytes its length field announces"},
        DamagedCase{"lengthFieldsDiffer",
                    [] {
                        Bytes b = kAnswer7;
                        b[2] = static_cast<std::uint8_t>(b[2] + 1);
                        return b;
                    }(),
                    "start characters or length fields do not match"},
        DamagedCase{"answerOfAnotherAddress", answerFrom(6, 12345606), "answers for address 6"},
        DamagedCase{"acknowledgement", Bytes{0xE5}, "an acknowledgement (E5), no RSP_UD"},
        DamagedCase{"noise", Bytes{0x01, 0x02, 0x03}, "no frame starts in these bytes (noise)"},
        DamagedCase{"shortHeader",
                    [] {
                        Bytes b = kAnswer7;
                        b[6] = kCiRspUdLong + 8;  // 7A: a short header, no identification
                        b[b.size() - 2] = static_cast<std::uint8_t>(b[b.size() - 2] + 8);
                        return b;
                    }(),
                    "an RSP_UD without identification (CI 7A)"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(ClassifyScanAnswer, TheLongestFrameIsMoreThanTheBenchReads) {
    Bytes records(kMaxLongFrameData - kLongHeaderSize, 0x2F);
    RspUdHeader h;
    h.address = 1;
    h.identification = serialToBcd(1);
    const Bytes frame = buildRspUd(h, records);
    ASSERT_EQ(frame.size(), 261u);
    const ScanFinding f = classifyScanAnswer(1, 1, frame);
    EXPECT_EQ(f.outcome, ScanFinding::Outcome::Damaged);
    EXPECT_EQ(f.reason, "a frame of 261 bytes, longer than the 255 bytes the bench reads");
}

TEST(ClassifyScanAnswer, EveryPrefixOfAnAnswerIsDamagedAndOnlyTheWholeOneIsAnAnswer) {
    const Bytes a = answerFrom(3, 12345603);
    for (std::size_t n = 1; n < a.size(); ++n) {
        const ScanFinding f = classifyScanAnswer(3, 1, std::span(a).first(n));
        ASSERT_EQ(f.outcome, ScanFinding::Outcome::Damaged) << n;
        ASSERT_FALSE(f.reason.empty()) << n;
    }
    EXPECT_EQ(classifyScanAnswer(3, 1, a).outcome, ScanFinding::Outcome::Answer);
}

TEST_F(ScanTest, ALineThatNeverFallsQuietEndsAsADamagedAnswer) {
    // Noise every 10 ms from address 4 on, for good.
    bool babbling = false;
    std::function<void()> babble = [&] {
        meterPort.deliver(Bytes(4, 0x55));
        clock.schedule(10, babble);
    };
    bus[4] = [&](int) {
        if (!babbling) {
            babbling = true;
            clock.schedule(30, babble);
        }
        return Reply{};
    };
    ASSERT_TRUE(scan.start());
    clock.runUntil([&] { return scan.address() > 4; }, 60'000);
    ASSERT_EQ(scan.findings().size(), 1u);
    EXPECT_EQ(scan.findings()[0].reason, "more bytes than any answer has");
    EXPECT_GT(scan.findings()[0].bytes.size(), BusScan::kMostBytes);
    scan.cancel();
}

// ---- ending early ----

TEST_F(ScanTest, CancelMidWayKeepsWhatWasFoundAndAsksNothingMore) {
    meterAt(3, 12345603);
    meterAt(40, 12345640);
    bool finished = false;
    scan.onFinished([&] { finished = true; });
    ASSERT_TRUE(scan.start());
    ASSERT_TRUE(clock.runUntil([&] { return scan.address() == 10; }, 60'000));
    scan.cancel();
    EXPECT_TRUE(finished);
    EXPECT_EQ(scan.state(), BusScan::State::Cancelled);
    ASSERT_EQ(scan.findings().size(), 1u);
    EXPECT_EQ(scan.findings()[0].serial, "12345603");
    const std::size_t before = requests.size();
    clock.advance(60'000);
    EXPECT_EQ(requests.size(), before);
    EXPECT_TRUE(logged("Bus scan cancelled at address 10: 1 meter, 0 damaged answers"));
    EXPECT_EQ(scan.msLeft(), 0);
}

TEST_F(ScanTest, APortThatCannotBeOpenedRefusesTheScan) {
    meterPort.failOpen = true;
    EXPECT_FALSE(scan.start());
    EXPECT_FALSE(scan.running());
    EXPECT_TRUE(requests.empty());
    EXPECT_TRUE(logged("Serial port is not opened..."));
}

TEST_F(ScanTest, APortLostMidWayEndsTheScanAsFailedAndKeepsTheFindings) {
    meterAt(2, 12345602);
    ASSERT_TRUE(scan.start());
    ASSERT_TRUE(clock.runUntil([&] { return scan.address() == 6; }, 60'000));
    meterPort.loseDevice("unplugged");
    ASSERT_TRUE(runToEnd(10'000));
    EXPECT_EQ(scan.state(), BusScan::State::Failed);
    EXPECT_EQ(scan.failure(), "the meter port is closed");
    ASSERT_EQ(scan.findings().size(), 1u);
    EXPECT_EQ(scan.findings()[0].address, 2);
}

TEST_F(ScanTest, DurationTexts) {
    EXPECT_EQ(durationText(0), "0 s");
    EXPECT_EQ(durationText(1), "1 s");
    EXPECT_EQ(durationText(59'000), "59 s");
    EXPECT_EQ(durationText(59'001), "1 min 0 s");
    EXPECT_EQ(durationText(336'000), "5 min 36 s");
    EXPECT_EQ(durationText(-5), "0 s");
}

}  // namespace
}  // namespace heatbench
