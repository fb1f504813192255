#include "link/reading_cycle.h"

#include <variant>

#include "base/bench_error.h"
#include "link/mbus_frames.h"
#include "platform/whole_number.h"

namespace heatbench {
namespace {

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

ReadingCycle::ReadingCycle(MbusLink& link, PulseGenerator& generator, CycleDisplay display,
                           const StartSettings& start, const BenchContext& context)
    : link_(link),
      generator_(generator),
      table_(display.table),
      panels_(display.panels),
      start_(start),
      log_(context.log),
      clock_(context.clock),
      format_(context.format),
      caption_(run_, display.startButton),
      polls_(generator.timeline(), context),
      schedule_(display.table),
      plan_(generator, polls_, context.format, context.log),
      cells_(display.table, context.format, context.clock),
      lines_(context.log) {
    link_.setTimer1Handler([this] { Timer1Timer(); });
    generator_.setCountHandler([this] { polls_.countsChanged(); });
    generator_.setFaultHandler([this](GeneratorFault fault) { generatorFailed(fault); });
    link_.setRunEndedHandler([this] {
        run_.ending(RunEnd::MeterPortLost);
        run_.setOffer(StartOffer::Start);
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
    answerEnd_.restart();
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
    const std::int64_t readout = readWholeNumber(generator_.readout()).value_or(0);
    if (!plan_.startAllowed(start_.clearValues() || start_.clearCount() ? 0 : readout)) return;
    startRun();
}

void ReadingCycle::startRun() {
    // The cycle goes on as ever; the model notes that such a run is no check.
    const bool asksNothing = !start_.clearValues() && BenchRun::everyMeterRowRead(table_);
    polls_.runStarted(clock_.monotonicUs());
    run_.started(start_.check(), asksNothing);
    plan_.runStarted();
    lines_.runStarted();
    if (start_.multical66()) Butt_initClick();
    run_.polling();
    if (start_.clearValues()) {
        cells_.blankReadings();
        generator_.setTotalPulses(0);
    }
    if (start_.clearCount()) generator_.setTotalPulses(0);
    plan_.sayWhetherOneCanBeHad();
    generator_.Butt_startGeneratorClick();
    if (const std::optional<int> row = schedule_.firstRow())
        sendRowRequest(*row);
    else
        // No meter row, no address to ask: the broadcast address sends nothing but runs
        // Timer1 as any request does, and the first tick's completion check ends the run.
        request(0, kMbusBroadcast);
    run_.setOffer(StartOffer::Stop);
    panels_.ClearLabels();
}

void ReadingCycle::Timer1Timer() {
    Timer& timer = link_.Timer1();
    timer.setEnabled(false);
    if (lookAtTheAnswer()) {
        timer.setInterval(kSilenceTickMs);
        timer.setEnabled(true);
    }
    // The button offers STOP: this ends the run exactly as the operator's STOP does.
    if (run_.processStarted() && CheckReadMeters()) startOrStop(RunEnd::Finished);
}

// True when the answer is still coming: another look in a tick.
bool ReadingCycle::lookAtTheAnswer() {
    switch (answerEnd_.look(link_.comstring(), link_.lengthmbus())) {
        case AnswerEnd::Look::Growing:
            link_.setLengthmbus(static_cast<std::int32_t>(link_.comstring().size()));
            return true;
        case AnswerEnd::Look::Nothing:
            lines_.noResponse();
            noResponseToPoll();
            if (run_.processStarted()) ReadNextMeter();
            return false;
        case AnswerEnd::Look::CutShort:
            if (answerEnd_.waitThroughGap(link_.replyTimeoutMs())) return true;
            [[fallthrough]];
        case AnswerEnd::Look::Complete:
            processAnswer();
            link_.clearReceiveBuffer();
            return false;
    }
    return false;
}

void ReadingCycle::noResponseToPoll() {
    PollAnswer poll;
    poll.outcome = kPollNoResponse;
    polls_.answered(std::move(poll));
}

void ReadingCycle::processAnswer() {
    PollAnswer poll;
    poll.answer = lines_.answer(link_.comstring());
    link_.purge();
    const auto decoded = decodeAnswer(link_.comstring(), link_.lengthmbus());
    if (const auto* refused = std::get_if<RefusedAnswer>(&decoded)) {
        refuseAnswer(poll, *refused);
        return;
    }
    const DecodedAnswer& a = std::get<DecodedAnswer>(decoded);
    poll.serial = a.serial;
    poll.answerAddress = a.address;
    poll.value = a.value;
    poll.unit = a.unit;
    poll.vifStep = a.vifStep;
    poll.kWhPerUnit = a.kWhPerUnit;
    const AnswerTexts texts = cells_.textsOf(a);
    if (!run_.processStarted())
        singleReadAnswer(poll, a, texts.mainValue);
    else
        runAnswer(poll, a, texts);
}

void ReadingCycle::refuseAnswer(PollAnswer& poll, const RefusedAnswer& refused) {
    lines_.refused(refused);
    poll.outcome = kPollRejected;
    poll.reason = refused.reason;
    polls_.answered(std::move(poll));
    if (run_.processStarted()) ReadNextMeter();
}

void ReadingCycle::singleReadAnswer(PollAnswer& poll, const DecodedAnswer& a,
                                    const std::string& mainValue) {
    poll.matchedRows.push_back(cells_.fillSingleRead(a, mainValue));
    poll.readingsTaken.push_back(1);
    poll.outcome = kPollReading[0];
    polls_.answered(std::move(poll));
}

// Every row whose serial is the answer's takes it, not only the first; the panel shown is
// the polled row's.
void ReadingCycle::runAnswer(PollAnswer& poll, const DecodedAnswer& a, const AnswerTexts& texts) {
    const EarlierRequest earlier = polls_.earlierRequestOf(a.serial, a.address);
    int taken = 0;  // the first matching row's new reading, 1..3
    for (int r = 1; r <= lastRow(); ++r) {
        if (table_.text(Col::kSerial, r) != a.serial) continue;
        poll.matchedRows.push_back(r);
        if (a.convertedKWh) lines_.countsInOtherUnit(r, a.energy->unit);
        const int reading = takeReading(r, a, texts, poll, earlier);
        poll.readingsTaken.push_back(reading);
        if (reading == 2) plan_.secondTaken(r, poll);
        plan_.polled(r, poll);
        if (taken == 0) taken = reading;
    }
    poll.outcome = poll.matchedRows.empty() ? kPollUnknownSerial
                   : taken == 0             ? kPollNoGrowth
                                            : kPollReading[taken - 1];
    polls_.answered(std::move(poll));
    showOnPanel(panels_, table_.currentRow(), a.serial, texts);
    ReadNextMeter();
}

int ReadingCycle::takeReading(int row, const DecodedAnswer& a, const AnswerTexts& texts,
                              PollAnswer& poll, const EarlierRequest& earlier) {
    cells_.showType(row, a.device);
    const int reading = readingFor(row, a, texts.mainValue, poll, earlier);
    if (reading == 0) return 0;
    // The count of the last good count answer: a count answer that failed sets the read-out
    // back to totalPulses, which is no count of this moment.
    const std::optional<LastGoodCount>& good = generator_.lastGoodCount();
    const std::string pulses = good ? std::to_string(good->readout) : generator_.readout();
    cells_.showReading(row, reading, texts.mainValue, pulses, texts.deltaT);
    if (!poll.cellPulses) {
        poll.cellPulses = format_.parseInteger(pulses);
        if (good)
            poll.cellPulsesAgeS =
                static_cast<double>(clock_.monotonicUs() - good->requestedUs) / 1e6;
    }
    noteReading(row, reading, poll, texts.mainValue, pulses, texts.deltaT, a.convertedKWh);
    if (reading == 3) {
        table_.StopRead().set(row, true);
        cells_.showThirdReadingEnd(row);
    }
    return reading;
}

// The rules on the row's cells; a meter that counts in another unit than kWh is
// compared by the energy this run took. A planned check takes readings 2 and 3 only from
// answers that belong to their own request, so that their counts stay tight.
int ReadingCycle::readingFor(int row, const DecodedAnswer& a, const std::string& mainValue,
                             PollAnswer& poll, const EarlierRequest& earlier) const {
    const auto previous = [&](int reading) {
        const auto taken = run_.rows().find(row);
        if (a.convertedKWh && taken != run_.rows().end())
            if (const auto& r = taken->second.readings[static_cast<std::size_t>(reading - 1)];
                r && r->valueKWh)
                return *r->valueKWh;
        return format_.numberOrZero(table_.text(Col::kFirstValue + 3 * (reading - 1), row));
    };
    RowReadingCells cells;
    cells.firstEmpty = table_.text(Col::kFirstValue, row).empty();
    cells.secondEmpty = table_.text(Col::kSecondValue, row).empty();
    cells.thirdEmpty = table_.text(Col::kThirdValue, row).empty();
    if (!cells.firstEmpty) cells.first = previous(1);
    if (!cells.secondEmpty) cells.second = previous(2);
    const double value = a.convertedKWh ? *a.convertedKWh : format_.numberOrZero(mainValue);
    const int reading = readingByTheCells(cells, value);
    if (reading == 3 && !plan_.farEnoughForThird(row, poll, table_.text(Col::kSecondPulses, row)))
        return 0;
    if (reading >= 2 && plan_.planned() && earlier.from) {
        poll.reason =
            "a planned check takes no reading from an answer that may belong to "
            "an earlier request";
        return 0;
    }
    return reading;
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

void ReadingCycle::ReadNextMeter() {
    if (const std::optional<int> row = schedule_.nextRow()) sendRowRequest(*row);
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
