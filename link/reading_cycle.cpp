#include "link/reading_cycle.h"

#include <algorithm>
#include <memory>
#include <new>

#include "base/bench_error.h"
#include "decoding/mbus_decode.h"
#include "decoding/vif_table.h"
#include "link/mbus_frames.h"
#include "platform/whole_number.h"

namespace heatbench {
namespace {

std::string hexByte(int b) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    return {kHex[(b >> 4) & 0x0F], kHex[b & 0x0F]};
}

// The address byte of a whole number: its low eight bits (300 polls 44).
std::uint8_t lowByte(std::int64_t v) {
    return static_cast<std::uint8_t>(v & 0xFF);
}

// The last two characters of a UTF-8 text, or "" when it has fewer.
std::string lastTwoCharacters(const std::string& s) {
    std::size_t start = s.size();
    for (int found = 0; found < 2; ++found) {
        if (start == 0) return {};
        --start;
        while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
            --start;
    }
    return s.substr(start);
}

}  // namespace

ReadingCycle::ReadingCycle(MbusLink& link, PulseGenerator& generator, MeterTable& table,
                           MeterPanels& panels, Controls& controls, BenchLog& log, Clock& clock,
                           const RegionalFormat& format, ErrorReporter report)
    : link_(link),
      generator_(generator),
      table_(table),
      panels_(panels),
      controls_(controls),
      log_(log),
      clock_(clock),
      format_(format),
      polls_(generator.timeline(), clock, std::move(report)) {
    link_.setTimer1Handler([this] { Timer1Timer(); });
    generator_.setCountHandler([this] { polls_.countsChanged(); });
    generator_.setFaultHandler([this](GeneratorFault fault) { generatorFailed(fault); });
    link_.setRunEndedHandler([this] {
        if (processStarted_) runEnd_ = RunEnd::MeterPortLost;
        processStarted_ = false;
    });
}

void ReadingCycle::sendRowRequest(int row) {
    const std::int64_t address = format_.parseInteger(table_.text(Col::kAddress, row)).value_or(0);
    request(row, lowByte(address));
}

void ReadingCycle::request(int row, std::uint8_t address) {
    cutShortWaitMs_ = 0;
    if (const auto at = link_.SendReadCommand(address)) polls_.requested(row, address, *at);
}

void ReadingCycle::stopRun() {
    endRun(RunEnd::Stopped);
}

void ReadingCycle::endRun(RunEnd why) {
    if (processStarted_) runEnd_ = why;
    controls_.setCaption(Control::Butt_start, "START");
    processStarted_ = false;
    link_.Timer1().setEnabled(false);
    generator_.Butt_stopGeneratorClick();
    generator_.setTotalPulses(
        readWholeNumber(controls_.caption(Control::Label_pulses)).value_or(0));
    polls_.runEnded();
    if (runStoppedEvent_) runStoppedEvent_();
}

// A generator that cannot count makes every later reading's pulses a guess: the run ends
// as by STOP. The generator alone (its own buttons) goes on as they leave it.
void ReadingCycle::generatorFailed(GeneratorFault fault) {
    if (!processStarted_) return;
    generatorFault_ = fault;
    // "set stop" must reach the generator: a port closed behind our back is opened again.
    if (!generator_.com_connected2()) {
        try {
            generator_.OpenComGenerator();
        } catch (const BenchError& e) {
            log_.append(e.what());
        }
    }
    endRun(RunEnd::GeneratorLost);
    log_.append("The run is stopped: " + generatorFaultText(fault, generator_.portName(),
                                                            generator_.countSilenceLimitS(),
                                                            generator_.stopWentOut()));
}

void ReadingCycle::Butt_startClick() {
    link_.clearReceiveBuffer();
    if (controls_.caption(Control::Butt_start) == "STOP") {
        endRun(CheckReadMeters() ? RunEnd::Finished : RunEnd::Stopped);
        return;
    }
    link_.noteTimeoutAgain();
    runCheck_ = controls_.checked(Control::SecondPass)  ? 2
                : controls_.checked(Control::ThirdPass) ? 3
                                                        : 1;
    if (planned_ && *planned_ > 0) {
        const std::int64_t readout =
            readWholeNumber(controls_.caption(Control::Label_pulses)).value_or(0);
        const std::int64_t from = controls_.checked(Control::Check_clearValues) ||
                                          controls_.checked(Control::Check_clearPulses)
                                      ? 0
                                      : readout;
        if (from + *planned_ > kMostReadout) {
            log_.append("A planned check of " + std::to_string(*planned_) +
                        " pulses would take the pulse read-out from " + std::to_string(from) +
                        " past " + std::to_string(kMostReadout) + ": START refused");
            return;
        }
    }
    runEnd_ = RunEnd::None;
    generatorFault_.reset();
    polls_.runStarted(clock_.monotonicUs());
    if (runStartedEvent_) runStartedEvent_();
    rowPlans_.clear();
    autoPlanned_ = 0;
    if (controls_.checked(Control::Check_multical66)) Butt_initClick();
    processStarted_ = true;
    if (controls_.checked(Control::Check_clearValues)) {
        const int lastCol = std::max(table_.colCount() - 1, Col::kStoredTime);
        for (int r = 1; r <= lastRow(); ++r)
            for (int c = Col::kFirstValue; c <= lastCol; ++c)
                table_.setText(c, r, "");
        table_.StopRead().clearAll();
        generator_.setTotalPulses(0);
    }
    if (controls_.checked(Control::Check_clearPulses)) generator_.setTotalPulses(0);
    generator_.Butt_startGeneratorClick();
    // Rows deleted since the last run may have taken the polled row with them.
    if (table_.currentRow() < 1 || table_.currentRow() > lastRow()) table_.setCurrentRow(1);
    if (lastRow() >= 1) {
        sendRowRequest(table_.currentRow());
    } else {
        // No meter row, no address to ask: the broadcast address sends nothing but runs
        // Timer1 as any request does, and the first tick's completion check ends the run.
        request(0, kMbusBroadcast);
    }
    controls_.setCaption(Control::Butt_start, "STOP");
    panels_.ClearLabels();
}

// A long frame announces its length: while fewer bytes than that have come, a quiet tick
// is a gap inside the answer (USB adapters deliver in bursts), not its end.
bool ReadingCycle::longFrameIncomplete() const {
    const auto& b = link_.comstring();
    if (b.empty() || b[0] != 0x68) return false;
    if (b.size() < 4) return true;
    if (b[3] != 0x68 || b[1] != b[2]) return false;
    return b.size() < static_cast<std::size_t>(b[1]) + 6;
}

void ReadingCycle::Timer1Timer() {
    Timer& timer = link_.Timer1();
    timer.setEnabled(false);
    const auto length = static_cast<std::int32_t>(link_.comstring().size());
    if (length != link_.lengthmbus()) {
        link_.setLengthmbus(length);
        cutShortWaitMs_ = 0;
        timer.setInterval(kSilenceTickMs);
        timer.setEnabled(true);
    } else if (length == 0) {
        log_.append("No response...");
        PollAnswer poll;
        poll.outcome = kPollNoResponse;
        polls_.answered(std::move(poll));
        if (processStarted_) ReadNextMeter();
    } else if (longFrameIncomplete() && cutShortWaitMs_ < link_.replyTimeoutMs()) {
        cutShortWaitMs_ += kSilenceTickMs;
        timer.setInterval(kSilenceTickMs);
        timer.setEnabled(true);
    } else {
        processAnswer();
        link_.clearReceiveBuffer();
    }
    if (processStarted_ && CheckReadMeters()) Butt_startClick();
}

std::string ReadingCycle::formatValue(double v) const {
    std::string text = format_.formatFixed(v, 7, 2);
    const std::string missing = format_.formatFixed(-1, 7, 2);
    return text == missing ? "N/A" : text;
}

void ReadingCycle::processAnswer() {
    const auto& bytes = link_.comstring();
    std::string line;
    line.reserve(bytes.size() * 3);
    for (const std::uint8_t b : bytes)
        line += hexByte(b) + " ";
    log_.append(line);
    link_.purge();

    PollAnswer poll;
    poll.answer = line.substr(0, line.empty() ? 0 : line.size() - 1);  // no blank at the end
    const auto rejected = [&](std::string reason) {
        log_.append("Error decoding result values");
        poll.outcome = kPollRejected;
        poll.reason = std::move(reason);
        polls_.answered(std::move(poll));
        if (processStarted_) ReadNextMeter();
    };
    if (bytes.size() > kMaxAnswerBytes) {
        // No telegram is that long: refused whole rather than cut to fit the decoder.
        log_.append("Answer of " + std::to_string(bytes.size()) +
                    " bytes is longer than 255 bytes, refused");
        rejected("longer than 255 bytes");
        return;
    }
    const std::unique_ptr<MbusDecode> meter(new (std::nothrow) MbusDecode);
    if (!meter) {
        log_.append("Exception Creating Mbus d\u0435code class");
        rejected("no memory for the decoder");
        return;
    }
    for (std::size_t i = 0; i < bytes.size(); ++i)
        meter->telegram[static_cast<long>(i + 1)] = bytes[i];
    meter->telegram_length = link_.lengthmbus();
    meter->valuesCount = 0;
    std::uint8_t decodeResult = 1;
    std::string exception;
    try {
        decodeResult = meter->Decode_wiredMbus();
    } catch (const RangeError& e) {
        log_.append("Exception decoding Mbus values");
        exception = e.what();
    }
    if (!exception.empty() || decodeResult != kDecodeOk) {
        rejected(exception.empty() ? rejectionOf(decodeResult) : exception);
        return;
    }

    const std::uint8_t mainUnit = DecodeMediumUnit(meter->medium);
    const double main = meter->ReturnSpecifiedValue(mainUnit);
    const std::string mainValue = format_.formatWhole(main);
    poll.serial = meter->charID;
    if (const int record = meter->FirstRecordWithUnit(mainUnit)) {
        poll.value = main;
        poll.unit = mainUnit;
        poll.vifStep = meter->RecordStep(record);
    }
    if (!processStarted_) {
        poll.matchedRows.push_back(
            fillSingleRead(meter->charID, meter->address, meter->device, mainValue));
        poll.readingsTaken.push_back(1);
        poll.outcome = kPollReading[0];
        polls_.answered(std::move(poll));
        return;
    }
    const std::string deltaT = formatValue(meter->ReturnSpecifiedValue(kUnitTempDiff));
    const std::string tf = formatValue(meter->ReturnSpecifiedValue(kUnitFlowTemp));
    const std::string tr = formatValue(meter->ReturnSpecifiedValue(kUnitReturnTemp));
    const std::string flowrate = formatValue(meter->ReturnSpecifiedValue(kUnitFlowLh));
    int taken = 0;  // the first matching row's new reading, 1..3
    for (int r = 1; r <= lastRow(); ++r) {
        if (table_.text(Col::kSerial, r) != meter->charID) continue;
        poll.matchedRows.push_back(r);
        const int reading = recordReading(r, meter->device, mainValue, deltaT, poll);
        poll.readingsTaken.push_back(reading);
        if (reading == 2) noteSecond(r, poll);
        RowPlan& plan = rowPlans_[r];
        if (poll.value) plan.lastValue = poll.value;
        plan.lastRequestUs = polls_.currentRequestUs();
        if (taken == 0) taken = reading;
    }
    poll.outcome = poll.matchedRows.empty() ? kPollUnknownSerial
                   : taken == 0             ? kPollNoGrowth
                                            : kPollReading[taken - 1];
    polls_.answered(std::move(poll));
    const int row = table_.currentRow();
    if (row >= 1 && row <= kPanelRows)
        panels_.SetMeterLabels(row, {meter->charID, mainValue, tf, tr, deltaT, flowrate});
    ReadNextMeter();
}

// What a rejected answer's decoder result means, for the poll record.
std::string ReadingCycle::rejectionOf(std::uint8_t result) {
    switch (result) {
        case kDecodeBadFrame:
            return "start or stop character wrong";
        case kDecodeBadLength:
            return "the length field does not match the answer";
        case kDecodeBadChecksum:
            return "checksum wrong";
        case kDecodeUnknownCi:
            return "unknown CI field";
        case kDecodeTooShort:
            return "shorter than 22 bytes";
        default:
            return "decoder result " + std::to_string(result);
    }
}

int ReadingCycle::fillSingleRead(const std::string& serial, int address, int device,
                                 const std::string& mainValue) {
    if (!table_.text(Col::kSerial, lastRow()).empty()) table_.setRowCount(table_.rowCount() + 1);
    const int r = lastRow();
    table_.setText(Col::kSerial, r, serial);
    table_.setText(Col::kAddress, r, std::to_string(address));
    table_.setText(Col::kType, r, hexByte(device));
    table_.setText(Col::kFirstValue, r, mainValue);
    return r;
}

int ReadingCycle::recordReading(int row, int device, const std::string& mainValue,
                                const std::string& deltaT, PollAnswer& poll) {
    table_.setText(Col::kType, row, hexByte(device));
    // The count of the last good count answer: a count answer that failed sets the read-out
    // back to totalPulses, which is no count of this moment.
    const std::optional<LastGoodCount>& good = generator_.lastGoodCount();
    const std::string pulses =
        good ? std::to_string(good->readout) : controls_.caption(Control::Label_pulses);
    const double value = format_.numberOrZero(mainValue);
    const auto take = [&](int valueColumn) {
        table_.setText(valueColumn, row, mainValue);
        table_.setText(valueColumn + Col::kPulsesAfterValue, row, pulses);
        table_.setText(valueColumn + Col::kDeltaTAfterValue, row, deltaT);
        if (!poll.cellPulses) {
            poll.cellPulses = format_.parseInteger(pulses);
            if (good)
                poll.cellPulsesAgeS =
                    static_cast<double>(clock_.monotonicUs() - good->requestedUs) / 1e6;
        }
    };
    if (table_.text(Col::kFirstValue, row).empty()) {
        take(Col::kFirstValue);
        return 1;
    }
    if (table_.text(Col::kSecondValue, row).empty()) {
        if (format_.numberOrZero(table_.text(Col::kFirstValue, row)) >= value) return 0;
        take(Col::kSecondValue);
        return 2;
    }
    if (!table_.text(Col::kThirdValue, row).empty()) return 0;
    if (format_.numberOrZero(table_.text(Col::kSecondValue, row)) >= value) return 0;
    if (!farEnoughForThird(row, poll)) return 0;
    take(Col::kThirdValue);
    table_.StopRead().set(row, true);
    const auto whole = [&](int column) {
        return format_.parseInteger(table_.text(column, row)).value_or(0);
    };
    table_.setText(Col::kPulseDifference, row,
                   std::to_string(whole(Col::kThirdPulses) - whole(Col::kSecondPulses)));
    const DateTime now = clock_.now();
    table_.setText(Col::kDate, row, format_.shortDate(now.year, now.month, now.day));
    table_.setText(Col::kTime, row, format_.longTime(now.hour, now.minute, now.second));
    // A loaded test's pulse difference, date and time would be saved with this one.
    for (int c = Col::kStoredPulseDifference; c <= Col::kStoredTime; ++c)
        table_.setText(c, row, "");
    return 3;
}

void ReadingCycle::setPlannedPulses(std::optional<int> pulses, AutoPlan autoPlan) {
    planned_ = pulses;
    autoPlan_ = std::move(autoPlan);
}

// The generator's count at the request being answered, on the read-out's scale: its low or
// high side while it is still unsettled; nothing without one.
std::optional<double> ReadingCycle::countNow(bool low) const {
    const auto at = polls_.currentRequestUs();
    if (!at) return std::nullopt;
    const CountInterval c = generator_.timeline().countAt(*at);
    if (!c.pulses) return std::nullopt;
    return low ? c.low() : c.high();
}

// Reading 2 was taken: under an automatic plan, this meter's N joins the run's.
void ReadingCycle::noteSecond(int row, const PollAnswer& poll) {
    RowPlan& plan = rowPlans_[row];
    plan.secondPoll = polls_.currentNumber();
    if (planned_ || !autoPlan_) return;
    const auto at = polls_.currentRequestUs();
    const CountInterval c = at ? generator_.timeline().countAt(*at) : CountInterval{};
    PlanFigures f;
    f.stepKWh = poll.vifStep;
    f.countUncertainty = c.pulses ? c.uncertainty : 0.5;
    f.sweepS = at && plan.lastRequestUs ? static_cast<double>(*at - *plan.lastRequestUs) / 1e6 : 0;
    f.frequencyHz =
        static_cast<double>(format_.parseInteger(controls_.text(Control::Edit_frequency))
                                .value_or(PulseGenerator::kDefaultFrequencyHz));
    const std::optional<int> n = autoPlan_(f);
    if (!n || *n <= autoPlanned_) return;
    // The read-out may not pass the generator's five digits before reading 3.
    const std::int64_t readout = poll.cellPulses.value_or(0);
    const int most = static_cast<int>(std::max<std::int64_t>(0, kMostReadout - readout));
    if (*n > most)
        log_.append("Row " + std::to_string(row) + " would need " + std::to_string(*n) +
                    " pulses between readings 2 and 3; " + std::to_string(most) +
                    " are left before the pulse read-out passes " + std::to_string(kMostReadout));
    autoPlanned_ = std::min(*n, std::max(most, autoPlanned_));
}

// Under a plan, reading 3 waits for N pulses since reading 2 on the poll record's counts (the
// table's pulse cells where a count is not known), at a poll whose value grew since the
// meter's previous poll, so that the reading's bound stays tight.
bool ReadingCycle::farEnoughForThird(int row, const PollAnswer& poll) const {
    const int n = plannedPulsesInUse();
    if (n <= 0) return true;
    const auto plan = rowPlans_.find(row);
    if (plan != rowPlans_.end() && plan->second.lastValue && poll.value &&
        *poll.value <= *plan->second.lastValue)
        return false;
    std::optional<double> second;
    if (plan != rowPlans_.end() && plan->second.secondPoll)
        if (const PollRecord* r = polls_.find(*plan->second.secondPoll); r && r->count.pulses)
            second = r->count.high();
    const std::optional<double> now = countNow(true);
    if (second && now) return *now - *second >= n;
    const auto cell = format_.parseInteger(table_.text(Col::kSecondPulses, row));
    const auto readout = readWholeNumber(controls_.caption(Control::Label_pulses));
    return cell && readout && static_cast<double>(*readout - *cell) >= n;
}

void ReadingCycle::ReadNextMeter() {
    const int last = lastRow();
    int row = table_.currentRow() + 1;
    while (row <= last && table_.StopRead()[row])
        ++row;
    if (row > last) row = 1;
    table_.setCurrentRow(row);
    if (row != 1) {
        sendRowRequest(row);
        return;
    }
    // After the wrap only the rows with a panel are candidates.
    for (int r = 1; r <= std::min(kPanelRows, last); ++r) {
        if (!table_.StopRead()[r]) {
            table_.setCurrentRow(r);
            sendRowRequest(r);
            return;
        }
    }
}

bool ReadingCycle::CheckReadMeters() const {
    for (int r = 1; r <= lastRow(); ++r)
        if (!table_.StopRead()[r]) return false;
    return true;
}

void ReadingCycle::Button1Click() {
    const std::int64_t address =
        format_.parseInteger(controls_.text(Control::Edit_mbusAddress)).value_or(255);
    if (!processStarted_) link_.noteTimeoutAgain();  // in a run, the run has said it
    request(0, lowByte(address));
}

void ReadingCycle::Butt_initClick() {
    log_.append("Starting initialization of Multical...");
    link_.SendNKE(255);
    clock_.sleep(kInitWaitMs);
    link_.SendBaud(255);
    clock_.sleep(kInitWaitMs);
}

void ReadingCycle::Getaddress1Click() {
    for (int r = 1; r <= lastRow(); ++r) {
        const std::string address = lastTwoCharacters(table_.text(Col::kSerial, r));
        if (address.empty()) {
            log_.append("Row " + std::to_string(r) +
                        ": the serial number has fewer than two characters, no address taken");
            continue;
        }
        table_.setText(Col::kAddress, r, address);
    }
}

}  // namespace heatbench
