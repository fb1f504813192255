#include "link/reading_cycle.h"

#include <algorithm>
#include <cmath>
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

// "No check ..." as a clause inside a log line: "no check ...".
std::string asClause(std::string text) {
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z')
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}

// kWh in one Mcal: the International Table calorie, 4.1868 J, that heat metering counts in.
constexpr double kKWhPerMcal = 4.1868 / 3.6;

// What one unit of the decoder's value of record n is in kWh, given what the bytes mean:
// `kWhPerRaw` kWh per count of the raw data. The decoder scales the raw count by the main
// table's multiplier of the code, or, after 0xFB, by 100 or 1000 for codes 0x00 and 0x01.
double kWhPerDecodedUnit(const MbusDecode& meter, int n, double kWhPerRaw) {
    double multiplier = 1;
    std::uint8_t unit = 0, note = 0;
    Decode_Vif(meter.vifs[n], multiplier, unit, note);
    if (meter.vifExtensions[n] == kVifExtensionFb && meter.vifs[n] <= 0x01)
        multiplier = meter.vifs[n] == 0x00 ? 100.0 : 1000.0;
    return kWhPerRaw / multiplier;
}

}  // namespace

std::optional<EnergyRegister> energyRegisterOf(const MbusDecode& meter) {
    if (DecodeMediumUnit(meter.medium) != kUnitEnergyKWh) return std::nullopt;
    const auto tenTo = [](int n) { return std::pow(10.0, n); };
    // The main value, as the table shows it: energy in kWh from the main table, or in 0.1 and
    // 1 MWh after 0xFB. After 0xFB the codes 0x02 to 0x07 are reactive and apparent energy,
    // which the main table would read as Wh.
    if (const int n = meter.FirstRecordWithUnit(kUnitEnergyKWh)) {
        if (meter.vifExtensions[n] != kVifExtensionFb) return EnergyRegister{n, 1, "kWh"};
        const int code = meter.vifs[n] & 0x7F;
        if (code > 0x01) return std::nullopt;
        return EnergyRegister{n, kWhPerDecodedUnit(meter, n, tenTo(code + 2)), "MWh"};
    }
    for (int n = 1; n <= meter.valuesCount; ++n) {
        if ((meter.difs[n] & kDifFunctionMask) != 0) continue;  // a maximum, minimum, error value
        const int code = meter.vifs[n] & 0x7F;
        switch (meter.vifExtensions[n]) {
            case 0:
                // 10^(code - 8) J: 0x08..0x0D as kJ, 0x0E and 0x0F as MJ.
                if (meter.units[n] == kUnitEnergyKJ) return EnergyRegister{n, 1 / 3600.0, "kJ"};
                if (meter.units[n] == kUnitEnergyMJ) return EnergyRegister{n, 1 / 3.6, "MJ"};
                break;
            case kVifExtensionFb:
                // E000 100n: 10^(n-1) GJ; E000 11nn: 10^(nn-1) Mcal. The decoder keeps the
                // main table's kJ and MJ for them.
                if (code == 0x08 || code == 0x09)
                    return EnergyRegister{
                        n, kWhPerDecodedUnit(meter, n, tenTo(code - 0x08 - 1) * 1e6 / 3600), "GJ"};
                if (code >= 0x0C && code <= 0x0F)
                    return EnergyRegister{
                        n, kWhPerDecodedUnit(meter, n, tenTo(code - 0x0C - 1) * kKWhPerMcal),
                        "Mcal"};
                break;
            default:
                break;
        }
    }
    return std::nullopt;
}

ReadingCycle::ReadingCycle(MbusLink& link, PulseGenerator& generator, CycleDisplay display,
                           const StartSettings& start, const BenchContext& context)
    : link_(link),
      generator_(generator),
      table_(display.table),
      panels_(display.panels),
      button_(display.startButton),
      start_(start),
      log_(context.log),
      clock_(context.clock),
      format_(context.format),
      polls_(generator.timeline(), context) {
    link_.setTimer1Handler([this] { Timer1Timer(); });
    generator_.setCountHandler([this] { polls_.countsChanged(); });
    generator_.setFaultHandler([this](GeneratorFault fault) { generatorFailed(fault); });
    link_.setRunEndedHandler([this] {
        run_.ending(RunEnd::MeterPortLost);
        run_.setOffer(StartOffer::Start);
    });
    captionShown_ = run_.subscribe([this](const RunEvent& e) {
        if (e.kind == RunEvent::Kind::Offer)
            button_.showCaption(run_.offer() == StartOffer::Stop ? "STOP" : "START");
    });
    polls_.setSink([this](const PollRecord& r) {
        run_.pollGivenOut(r.number, r.count);
        if (pollSink_) pollSink_(r);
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
    run_.ending(why);
    run_.setOffer(StartOffer::Start);
    link_.Timer1().setEnabled(false);
    generator_.Butt_stopGeneratorClick();
    generator_.setTotalPulses(readWholeNumber(generator_.readout()).value_or(0));
    polls_.runEnded();
    run_.stopStepsDone();
}

// A generator that cannot count makes every later reading's pulses a guess: the run ends
// as by STOP. The generator alone (its own buttons) goes on as they leave it.
void ReadingCycle::generatorFailed(GeneratorFault fault) {
    if (!run_.processStarted()) return;
    run_.generatorFailed(fault);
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
    startOrStop(RunEnd::Stopped);
}

// START, or the STOP steps when the button offers STOP, ending the run with `stopCause`.
void ReadingCycle::startOrStop(RunEnd stopCause) {
    link_.clearReceiveBuffer();
    if (run_.offer() == StartOffer::Stop) {
        endRun(stopCause);
        return;
    }
    link_.noteTimeoutAgain();
    const int check = start_.check();
    if (planned_ && *planned_ > 0) {
        const std::int64_t readout = readWholeNumber(generator_.readout()).value_or(0);
        const std::int64_t from = start_.clearValues() || start_.clearCount() ? 0 : readout;
        if (from + *planned_ > kMostReadout) {
            log_.append("A planned check of " + std::to_string(*planned_) +
                        " pulses would take the pulse read-out from " + std::to_string(from) +
                        " past " + std::to_string(kMostReadout) + ": START refused");
            return;
        }
    }
    // The Parts' cycle goes on as ever; the model notes that such a run is no check.
    const bool asksNothing = !start_.clearValues() && BenchRun::everyMeterRowRead(table_);
    polls_.runStarted(clock_.monotonicUs());
    run_.started(check, asksNothing);
    rowPlans_.clear();
    autoPlanned_ = 0;
    noPlanAtAll_ = false;
    if (start_.multical66()) Butt_initClick();
    run_.polling();
    if (start_.clearValues()) {
        const int lastCol = std::max(table_.colCount() - 1, Col::kStoredTime);
        for (int r = 1; r <= lastRow(); ++r)
            for (int c = Col::kFirstValue; c <= lastCol; ++c)
                table_.setText(c, r, "");
        table_.StopRead().clearAll();
        generator_.setTotalPulses(0);
    }
    if (start_.clearCount()) generator_.setTotalPulses(0);
    sayWhetherAPlanCanBeHad();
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
    run_.setOffer(StartOffer::Stop);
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
        if (run_.processStarted()) ReadNextMeter();
    } else if (longFrameIncomplete() && cutShortWaitMs_ < link_.replyTimeoutMs()) {
        cutShortWaitMs_ += kSilenceTickMs;
        timer.setInterval(kSilenceTickMs);
        timer.setEnabled(true);
    } else {
        processAnswer();
        link_.clearReceiveBuffer();
    }
    // The button offers STOP: this ends the run exactly as the operator's STOP does.
    if (run_.processStarted() && CheckReadMeters()) startOrStop(RunEnd::Finished);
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
        if (run_.processStarted()) ReadNextMeter();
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
    poll.answerAddress = meter->address;
    const std::optional<EnergyRegister> energy = energyRegisterOf(*meter);
    // A meter whose energy comes in kJ, MJ, GJ or Mcal has no main value ("-1"): its
    // readings go by that energy in kWh instead.
    std::optional<double> convertedKWh;
    int record = meter->FirstRecordWithUnit(mainUnit);
    if (record) {
        poll.value = main;
    } else if (energy) {
        record = energy->record;
        poll.value = meter->value[record];
        convertedKWh = *poll.value * energy->kWhPerUnit;
    }
    if (record) {
        poll.unit = meter->units[record];
        poll.vifStep = meter->RecordStep(record);
        if (energy && energy->record == record) poll.kWhPerUnit = energy->kWhPerUnit;
    }
    if (!run_.processStarted()) {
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
    const EarlierRequest earlier = polls_.earlierRequestOf(meter->charID, meter->address);
    int taken = 0;  // the first matching row's new reading, 1..3
    for (int r = 1; r <= lastRow(); ++r) {
        if (table_.text(Col::kSerial, r) != meter->charID) continue;
        poll.matchedRows.push_back(r);
        if (convertedKWh && !rowPlans_[r].toldUnit) {
            rowPlans_[r].toldUnit = true;
            log_.append("Row " + std::to_string(r) + ": the meter counts its energy in " +
                        energy->unit +
                        "; its readings and its verdict take it in kWh, the table shows -1 "
                        "for the kWh it does not send");
        }
        const int reading =
            recordReading(r, meter->device, mainValue, deltaT, poll, convertedKWh, earlier);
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
                                const std::string& deltaT, PollAnswer& poll,
                                std::optional<double> energyKWh, const EarlierRequest& earlier) {
    table_.setText(Col::kType, row, hexByte(device));
    // The count of the last good count answer: a count answer that failed sets the read-out
    // back to totalPulses, which is no count of this moment.
    const std::optional<LastGoodCount>& good = generator_.lastGoodCount();
    const std::string pulses = good ? std::to_string(good->readout) : generator_.readout();
    RowPlan& plan = rowPlans_[row];
    const double value = energyKWh ? *energyKWh : format_.numberOrZero(mainValue);
    // The reading before, as the comparison takes it: its cell's number, or a converted
    // meter's energy as this run took it.
    const auto previous = [&](int valueColumn, int reading) {
        if (energyKWh && plan.readingKWh[reading - 1]) return *plan.readingKWh[reading - 1];
        return format_.numberOrZero(table_.text(valueColumn, row));
    };
    const auto take = [&](int valueColumn, int reading) {
        table_.setText(valueColumn, row, mainValue);
        table_.setText(valueColumn + Col::kPulsesAfterValue, row, pulses);
        table_.setText(valueColumn + Col::kDeltaTAfterValue, row, deltaT);
        plan.readingKWh[reading - 1] = energyKWh;
        if (!poll.cellPulses) {
            poll.cellPulses = format_.parseInteger(pulses);
            if (good)
                poll.cellPulsesAgeS =
                    static_cast<double>(clock_.monotonicUs() - good->requestedUs) / 1e6;
        }
        noteReading(row, reading, poll, mainValue, pulses, deltaT, energyKWh);
    };
    // A planned check takes readings 2 and 3 only from answers that belong to their own
    // request, so that their counts stay tight.
    const auto mayBeLate = [&] {
        if (!planned() || !earlier.from) return false;
        poll.reason =
            "a planned check takes no reading from an answer that may belong to "
            "an earlier request";
        return true;
    };
    if (table_.text(Col::kFirstValue, row).empty()) {
        take(Col::kFirstValue, 1);
        return 1;
    }
    if (table_.text(Col::kSecondValue, row).empty()) {
        if (previous(Col::kFirstValue, 1) >= value) return 0;
        if (mayBeLate()) return 0;
        take(Col::kSecondValue, 2);
        return 2;
    }
    if (!table_.text(Col::kThirdValue, row).empty()) return 0;
    if (previous(Col::kSecondValue, 2) >= value) return 0;
    if (!farEnoughForThird(row, poll)) return 0;
    if (mayBeLate()) return 0;
    take(Col::kThirdValue, 3);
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

void ReadingCycle::noteReading(int row, int reading, const PollAnswer& poll,
                               const std::string& mainValue, const std::string& pulses,
                               const std::string& deltaT, std::optional<double> energyKWh) {
    TakenReading taken;
    taken.poll = polls_.currentNumber().value_or(0);
    taken.value = poll.value.value_or(0);
    taken.step = poll.vifStep;
    taken.valueKWh = energyKWh;
    taken.count = format_.parseInteger(pulses);
    taken.valueText = mainValue;
    taken.pulsesText = pulses;
    taken.deltaTText = deltaT;
    run_.readingTaken(row, reading, std::move(taken), table_.text(Col::kSerial, row));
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

// An automatic plan is worked out per meter at its reading 2; what the test point alone
// rules out (the temperatures' uncertainty, a refused point) is said at START.
void ReadingCycle::sayWhetherAPlanCanBeHad() {
    if (planned_ || !autoPlan_) return;
    PlanFigures best;
    best.stepKWh = 1e-9;  // a register, a count and a sweep as fine as can be
    best.countUncertainty = 0;
    best.sweepS = 1e-6;
    best.frequencyHz = static_cast<double>(format_.parseInteger(generator_.frequencyText())
                                               .value_or(PulseGenerator::kDefaultFrequencyHz));
    const AutoPlanned result = autoPlan_(best);
    noPlanAtAll_ = !result.pulses;
    if (noPlanAtAll_) log_.append(result.whyNone + "; the run goes on without a planned check");
}

// Reading 2 was taken: under an automatic plan, this meter's N joins the run's.
void ReadingCycle::noteSecond(int row, const PollAnswer& poll) {
    RowPlan& plan = rowPlans_[row];
    plan.secondPoll = polls_.currentNumber();
    if (planned_ || !autoPlan_) return;
    const auto at = polls_.currentRequestUs();
    const CountInterval c = at ? generator_.timeline().countAt(*at) : CountInterval{};
    PlanFigures f;
    if (poll.vifStep && poll.kWhPerUnit) f.stepKWh = *poll.vifStep * *poll.kWhPerUnit;
    f.countUncertainty = c.pulses ? c.uncertainty : 0.5;
    f.sweepS = at && plan.lastRequestUs ? static_cast<double>(*at - *plan.lastRequestUs) / 1e6 : 0;
    f.frequencyHz = static_cast<double>(format_.parseInteger(generator_.frequencyText())
                                            .value_or(PulseGenerator::kDefaultFrequencyHz));
    const AutoPlanned result = autoPlan_(f);
    const std::optional<int>& n = result.pulses;
    if (!n && !plan.toldNoPlan && !noPlanAtAll_) {
        plan.toldNoPlan = true;
        log_.append("Row " + std::to_string(row) + ": " + asClause(result.whyNone) +
                    "; its reading 3 comes as without a plan");
    }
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
    const auto readout = readWholeNumber(generator_.readout());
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
        format_.parseInteger(link_.settings().singleReadAddressText()).value_or(255);
    if (!run_.processStarted()) link_.noteTimeoutAgain();  // in a run, the run has said it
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
