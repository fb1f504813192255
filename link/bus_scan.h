#pragma once
// The bus scan: every primary address from 0 to 250 is asked in turn with its own REQ_UD2,
// to find out which meters hang on the line. Each request waits for the first byte of an
// answer as long as EN 13757-2 lets a meter take (330 bit times + 50 ms at the line
// speed) and is repeated once when nothing came; an answer that has begun is read to its
// end. The scan runs on a timer of its own, between the events of the UI thread like the
// reading cycle, and leaves Timer1 alone: it is no single read.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "link/mbus_link.h"
#include "platform/bench_context.h"
#include "table/meter_table.h"

namespace heatbench {

// What one address that gave bytes gave.
struct ScanFinding {
    enum class Outcome { Answer, Damaged };
    int address = 0;
    Outcome outcome = Outcome::Damaged;
    int tries = 1;  // the request (1 or 2) whose answer this is
    std::vector<std::uint8_t> bytes;
    // An answer: the long header of a valid RSP_UD.
    std::string serial;        // the identification number as the table writes it
    std::string manufacturer;  // three letters
    int version = 0;           // the header's version byte (the table's Type)
    int medium = 0;
    // A damaged answer: why the bytes are not one good RSP_UD.
    std::string reason;
};

// The medium as a text: the bench names no media, so the byte in two hex digits.
std::string mediumTypeText(int medium);
// Two upper-case hex digits.
std::string hexByteText(int byte);

// EN 13757-2: asked at these, a meter answers with its own primary address in A (254 is the
// broadcast that every meter answers, 253 the meter chosen by its secondary address).
inline constexpr int kMbusSelectedBySecondary = 253;
inline constexpr int kMbusBroadcastWithReply = 254;

// What the bytes that came after a request at `address` are. Pure: any bytes, no I/O. An
// answer whose A field is not `address` is damaged, except to 253 and 254.
ScanFinding classifyScanAnswer(int address, int tries, std::span<const std::uint8_t> bytes);

class BusScan {
  public:
    static constexpr int kFirstAddress = 0;
    static constexpr int kLastAddress = 250;  // 251..255 are reserved or the broadcast
    static constexpr int kAddressCount = kLastAddress - kFirstAddress + 1;
    static constexpr int kTries = 2;  // one repeat when nothing came
    // EN 13757-2: a meter starts its answer within 330 bit times + 50 ms.
    static constexpr int kReplyBits = 330;
    static constexpr int kReplyExtraMs = 50;
    static constexpr int kBitsPerByte = 11;  // start, 8 data, parity, stop
    static constexpr int kRequestBits = 5 * kBitsPerByte;
    // An answer has ended after this much silence, once what came is no partial frame.
    static constexpr int kSilenceMs = 20;
    // More than two of the longest frames is no answer but a line that babbles.
    static constexpr std::size_t kMostBytes = 2 * (255 + 6);

    enum class State { Idle, Running, Completed, Cancelled, Failed };

    // The context's reporter receives an error that a tick's handlers raise; the scan then
    // ends as Failed.
    BusScan(MbusLink& link, const BenchContext& context);
    ~BusScan();
    BusScan(const BusScan&) = delete;
    BusScan& operator=(const BusScan&) = delete;

    // The wait for the first byte of an answer at `baud`, in whole milliseconds (rounded up).
    static int replyTimeoutMs(int baud);
    // The longest one address can take: two requests on the line, each with its wait.
    static std::int64_t worstCaseMsPerAddress(int baud);

    // Opens the meter port (with the fields' settings) and asks address 0. False when the
    // port cannot be opened: "Serial port is not opened..." is in the log.
    bool start();
    // Stops at once; what was found is kept.
    void cancel();

    State state() const { return state_; }
    bool running() const { return state_ == State::Running; }
    // Why the scan failed (State::Failed).
    const std::string& failure() const { return failure_; }
    int baud() const { return baud_; }
    // The address being asked, or the one after the last asked once the scan is over.
    int address() const { return address_; }
    // Addresses finished: 0 .. kAddressCount.
    int addressesDone() const { return address_ - kFirstAddress; }
    // At most this long until the scan is done, from the worst case of what is left.
    std::int64_t msLeft() const;
    // Every address that gave bytes, in address order.
    const std::vector<ScanFinding>& findings() const { return findings_; }
    int answers() const;

    // After every request that goes out.
    void onProgress(std::function<void()> handler) { progress_ = std::move(handler); }
    // For every address that gave bytes, as soon as its answer has ended.
    void onFinding(std::function<void(const ScanFinding&)> handler) {
        finding_ = std::move(handler);
    }
    // Once, when the scan is over (completed, cancelled or failed).
    void onFinished(std::function<void()> handler) { finished_ = std::move(handler); }

  private:
    enum class Phase { WaitingForFirstByte, Collecting };
    void tick();
    void step();
    void ask();
    void answerEnded();
    void nextAddress();
    void finish(State state, const std::string& failure = {});
    void arm(int ms);

    MbusLink& link_;
    BenchLog& log_;
    ErrorReporter report_;
    std::unique_ptr<Timer> timer_;
    State state_ = State::Idle;
    Phase phase_ = Phase::WaitingForFirstByte;
    std::string failure_;
    int baud_ = 2400;
    int address_ = kFirstAddress;
    int tries_ = 0;
    std::size_t seen_ = 0;  // bytes at the previous look
    int quietMs_ = 0;       // silence so far inside a frame that has not all come
    std::vector<ScanFinding> findings_;
    std::function<void()> progress_;
    std::function<void(const ScanFinding&)> finding_;
    std::function<void()> finished_;
};

// A time span for the operator, whole seconds rounded up: "53 s", "5 min 36 s".
std::string durationText(std::int64_t ms);

// The table of the meters that answered, one row each in address order, in place of what it
// held ("Clear" first, so no row counts as read): Serial, Address (the one asked) and Type
// (the version byte, as a single read writes it). Damaged answers get no row. Returns the
// number of meter rows, which is 0 when no meter answered (the header row alone is left).
int fillTableWithScan(MeterTable& table, const std::vector<ScanFinding>& findings);

// The log line of a finding.
std::string scanFindingLogLine(const ScanFinding& finding);

}  // namespace heatbench
