#include "link/bus_scan.h"

#include <algorithm>
#include <new>
#include <optional>

#include "decoding/mbus_decode.h"
#include "link/mbus_frames.h"

namespace heatbench {
namespace {

// The reading cycle decodes no answer longer than the decoder's buffer.
constexpr std::size_t kMostDecodable = 255;
// A: 68 L L 68 C A CI ...
constexpr std::size_t kLongFrameAddressAt = 5;

std::int64_t ceilDiv(std::int64_t a, std::int64_t b) {
    return (a + b - 1) / b;
}

// An answer ends after two characters' time of silence, and never less than the reading
// cycle's 20 ms: at 300 baud one byte alone takes 37 ms.
int silenceMs(int baud) {
    return std::max(BusScan::kSilenceMs,
                    static_cast<int>(ceilDiv(2 * BusScan::kBitsPerByte * 1000, baud)));
}

// EN 13757-3: three letters of five bits each, the first highest, 'A' being 1.
std::string manufacturerLetters(std::uint8_t low, std::uint8_t high) {
    const unsigned code = static_cast<unsigned>(low) | (static_cast<unsigned>(high) << 8);
    std::string letters(3, ' ');
    for (int i = 0; i < 3; ++i)
        letters[static_cast<std::size_t>(i)] =
            static_cast<char>('@' + ((code >> (5 * (2 - i))) & 0x1F));
    return letters;
}

std::string plural(int n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Why bytes that do not start with a whole frame are none.
std::string notAFrame(std::span<const std::uint8_t> bytes) {
    // Noise ahead of a frame: skip what no frame starts in and see what follows.
    std::size_t skipped = 0;
    while (skipped < bytes.size()) {
        const FrameCheck c = checkMbusFrame(bytes.subspan(skipped));
        if (c.kind != FrameKind::Garbage) break;
        skipped += c.length;
    }
    if (skipped > 0 && skipped < bytes.size() &&
        checkMbusFrame(bytes.subspan(skipped)).kind != FrameKind::Partial)
        return plural(static_cast<int>(skipped), "stray byte", "stray bytes") + " before a frame";
    if (bytes[0] == kMbusLongStart && bytes.size() >= 4) {
        if (bytes[1] != bytes[2] || bytes[3] != kMbusLongStart)
            return "start characters or length fields do not match";
        return "checksum or stop character wrong";
    }
    if (bytes[0] == kMbusShortStart) return "a short frame with a wrong checksum or stop character";
    return "no frame starts in these bytes (noise)";
}

std::string cutShort(std::span<const std::uint8_t> bytes) {
    if (bytes[0] == kMbusLongStart && bytes.size() >= 4)
        return "cut short: " + std::to_string(bytes.size()) + " of the " +
               std::to_string(static_cast<int>(bytes[1]) + 6) + " bytes its length field announces";
    return "cut short: a frame begun and not finished";
}

}  // namespace

std::string hexByteText(int byte) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    return {kHex[(byte >> 4) & 0x0F], kHex[byte & 0x0F]};
}

std::string mediumTypeText(int medium) {
    return hexByteText(medium);
}

namespace {

// Why the bytes are not one long frame that answers `address`; nothing when they are.
std::optional<std::string> notOneLongFrame(int address, std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return "no bytes";
    if (bytes.size() > BusScan::kMostBytes) return "more bytes than any answer has";
    const FrameCheck check = checkMbusFrame(bytes);
    if (check.kind == FrameKind::Partial) return cutShort(bytes);
    if (check.kind == FrameKind::Garbage) return notAFrame(bytes);
    if (check.length < bytes.size())
        return plural(static_cast<int>(bytes.size() - check.length), "byte", "bytes") +
               " more after a whole frame: two answers overlapping or a stray byte";
    if (check.kind == FrameKind::Ack) return "an acknowledgement (E5), no RSP_UD";
    if (check.kind == FrameKind::Short) return "a short frame, no RSP_UD";
    if (check.kind == FrameKind::Control) return "a control frame, no RSP_UD";
    // A meter that answers after the wait lands on the request to the next address: its A
    // field tells, so it is not listed there.
    const int answeredFor = bytes[kLongFrameAddressAt];
    const bool anyAddress =
        address == kMbusSelectedBySecondary || address == kMbusBroadcastWithReply;
    if (answeredFor != address && !anyAddress)
        return "answers for address " + std::to_string(answeredFor);
    if (bytes.size() > kMostDecodable)
        return "a frame of " + std::to_string(bytes.size()) +
               " bytes, longer than the 255 bytes the bench reads";
    return std::nullopt;
}

// Why the decoder refuses the frame; nothing when it takes it. The same decoder as the
// reading cycle's, so that a meter found here is one a run reads.
std::optional<std::string> refusedByTheDecoder(MbusDecode& meter,
                                               std::span<const std::uint8_t> bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i)
        meter.telegram[static_cast<long>(i + 1)] = bytes[i];
    meter.telegram_length = static_cast<std::int32_t>(bytes.size());
    meter.valuesCount = 0;
    std::uint8_t result = kDecodeOk;
    try {
        result = meter.Decode_wiredMbus();
    } catch (const RangeError& e) {
        return std::string("the decoder refused it: ") + e.what();
    }
    if (result == kDecodeUnknownCi) return "unknown CI field " + hexByteText(bytes[6]);
    if (result == kDecodeTooShort) return "shorter than 22 bytes";
    if (result != kDecodeOk)
        return "the decoder refused it (result " + std::to_string(result) + ")";
    // Only the long header (CI 72) carries the identification.
    if (bytes[6] != kCiRspUdLong)
        return "an RSP_UD without identification (CI " + hexByteText(bytes[6]) + ")";
    return std::nullopt;
}

}  // namespace

ScanFinding classifyScanAnswer(int address, int tries, std::span<const std::uint8_t> bytes) {
    ScanFinding f;
    f.address = address;
    f.tries = tries;
    f.bytes.assign(bytes.begin(), bytes.end());
    std::optional<std::string> why = notOneLongFrame(address, bytes);
    const std::unique_ptr<MbusDecode> meter(why ? nullptr : new (std::nothrow) MbusDecode);
    if (!why && !meter) why = "no memory for the decoder";
    if (!why) why = refusedByTheDecoder(*meter, bytes);
    if (why) {
        f.outcome = ScanFinding::Outcome::Damaged;
        f.reason = std::move(*why);
        return f;
    }
    f.outcome = ScanFinding::Outcome::Answer;
    f.serial = meter->charID;
    f.manufacturer = manufacturerLetters(meter->mfr1, meter->mfr2);
    f.version = meter->device;  // byte 14, the version position of the long header
    f.medium = meter->medium;
    return f;
}

std::string durationText(std::int64_t ms) {
    const std::int64_t s = ceilDiv(std::max<std::int64_t>(ms, 0), 1000);
    if (s < 60) return std::to_string(s) + " s";
    return std::to_string(s / 60) + " min " + std::to_string(s % 60) + " s";
}

std::string scanFindingLogLine(const ScanFinding& f) {
    std::string line = "Address " + std::to_string(f.address) + ": ";
    if (f.outcome == ScanFinding::Outcome::Answer)
        return line + "meter " + f.serial + ", " + f.manufacturer + ", version " +
               hexByteText(f.version) + ", medium " + mediumTypeText(f.medium);
    line += "damaged answer, " + plural(static_cast<int>(f.bytes.size()), "byte", "bytes") + " (" +
            f.reason + "):";
    for (const std::uint8_t b : f.bytes)
        line += " " + hexByteText(b);
    return line;
}

int fillTableWithScan(MeterTable& table, const std::vector<ScanFinding>& findings) {
    table.Clear1Click();
    int rows = 0;
    for (const ScanFinding& f : findings)
        if (f.outcome == ScanFinding::Outcome::Answer) ++rows;
    table.setRowCount(rows + 1);
    int r = 0;
    for (const ScanFinding& f : findings) {
        if (f.outcome != ScanFinding::Outcome::Answer) continue;
        ++r;
        table.setText(Col::kSerial, r, f.serial);
        table.setText(Col::kAddress, r, std::to_string(f.address));
        table.setText(Col::kType, r, hexByteText(f.version));
    }
    return rows;
}

BusScan::BusScan(MbusLink& link, const BenchContext& context)
    : link_(link), log_(context.log), report_(context.report), timer_(context.clock.createTimer()) {
    timer_->onTimeout(guarded(report_, [this] { tick(); }));
}

BusScan::~BusScan() {
    timer_->setEnabled(false);
}

int BusScan::replyTimeoutMs(int baud) {
    const int b = std::max(baud, 1);
    return static_cast<int>(ceilDiv(std::int64_t{kReplyBits} * 1000, b)) + kReplyExtraMs;
}

std::int64_t BusScan::worstCaseMsPerAddress(int baud) {
    const int b = std::max(baud, 1);
    return kTries * (ceilDiv(std::int64_t{kRequestBits} * 1000, b) + replyTimeoutMs(b));
}

std::int64_t BusScan::msLeft() const {
    if (state_ != State::Running) return 0;
    const std::int64_t perTry = worstCaseMsPerAddress(baud_) / kTries;
    const int triesLeft = kTries - std::max(tries_, 1) + 1;
    return (kLastAddress - address_) * worstCaseMsPerAddress(baud_) + triesLeft * perTry;
}

int BusScan::answers() const {
    return static_cast<int>(std::count_if(findings_.begin(), findings_.end(), [](const auto& f) {
        return f.outcome == ScanFinding::Outcome::Answer;
    }));
}

bool BusScan::start() {
    if (running()) return true;
    if (!link_.OpenComPort()) {
        log_.append("Serial port is not opened...");
        return false;
    }
    baud_ = link_.lineSpeed();
    findings_.clear();
    failure_.clear();
    address_ = kFirstAddress;
    tries_ = 0;
    state_ = State::Running;
    log_.append("Bus scan: addresses " + std::to_string(kFirstAddress) + " to " +
                std::to_string(kLastAddress) + " at " + std::to_string(baud_) + " baud");
    ask();
    return true;
}

void BusScan::cancel() {
    finish(State::Cancelled);
}

void BusScan::arm(int ms) {
    timer_->setEnabled(false);
    timer_->setInterval(ms);
    timer_->setEnabled(true);
}

void BusScan::ask() {
    ++tries_;
    phase_ = Phase::WaitingForFirstByte;
    seen_ = 0;
    quietMs_ = 0;
    // What a line still holds from the address before is no answer to this one.
    link_.purge();
    if (!link_.sendFrame(buildReqUd2(static_cast<std::uint8_t>(address_)))) {
        finish(State::Failed,
               "the meter port " +
                   std::string(link_.com_connected() ? "did not take the request" : "is closed"));
        return;
    }
    arm(replyTimeoutMs(baud_));
    if (progress_) progress_();
}

void BusScan::tick() {
    timer_->setEnabled(false);
    if (!running()) return;
    std::string failed;
    try {
        step();
        return;
    } catch (const std::exception& e) {
        failed = e.what();
    } catch (...) {
        failed = kUnknownErrorText;
    }
    if (running())
        finish(State::Failed, failed);
    else if (report_)
        report_(failed);
}

void BusScan::step() {
    if (!link_.com_connected()) {
        finish(State::Failed, "the meter port is closed");
        return;
    }
    const std::vector<std::uint8_t>& bytes = link_.comstring();
    if (phase_ == Phase::WaitingForFirstByte) {
        if (!bytes.empty()) {
            phase_ = Phase::Collecting;
            seen_ = bytes.size();
            arm(silenceMs(baud_));
        } else if (tries_ < kTries) {
            ask();
        } else {
            nextAddress();
        }
        return;
    }
    if (bytes.size() > kMostBytes) {
        answerEnded();
        return;
    }
    if (bytes.size() != seen_) {
        seen_ = bytes.size();
        quietMs_ = 0;
        arm(silenceMs(baud_));
        return;
    }
    // A frame that has begun is read to its end; a gap inside it as long as the reply
    // timeout ends it all the same.
    quietMs_ += silenceMs(baud_);
    if (checkMbusFrame(bytes).kind == FrameKind::Partial && quietMs_ < replyTimeoutMs(baud_)) {
        arm(silenceMs(baud_));
        return;
    }
    answerEnded();
}

void BusScan::answerEnded() {
    findings_.push_back(classifyScanAnswer(address_, tries_, link_.comstring()));
    link_.clearReceiveBuffer();
    log_.append(scanFindingLogLine(findings_.back()));
    if (finding_) finding_(findings_.back());
    if (running()) nextAddress();
}

void BusScan::nextAddress() {
    ++address_;
    tries_ = 0;
    if (address_ > kLastAddress) {
        finish(State::Completed);
        return;
    }
    ask();
}

void BusScan::finish(State state, const std::string& failure) {
    if (!running()) return;
    state_ = state;
    failure_ = failure;
    timer_->setEnabled(false);
    link_.clearReceiveBuffer();
    const int found = answers();
    const int damaged = static_cast<int>(findings_.size()) - found;
    const std::string counts = plural(found, "meter", "meters") + ", " +
                               plural(damaged, "damaged answer", "damaged answers");
    switch (state) {
        case State::Completed:
            log_.append("Bus scan done: " + counts);
            break;
        case State::Cancelled:
            log_.append("Bus scan cancelled at address " + std::to_string(address_) + ": " +
                        counts);
            break;
        default:
            log_.append("Bus scan stopped at address " + std::to_string(address_) + ": " + failure +
                        "; " + counts);
            break;
    }
    if (finished_) finished_();
}

}  // namespace heatbench
