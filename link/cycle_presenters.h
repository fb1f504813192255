#pragma once
// What the reading cycle shows, each in the bench's own texts and the regional formats: the
// table's cells, the panels, the log lines of the answers, and the caption of Butt_start,
// which shows what the run's model offers.

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>

#include "link/answer_decoding.h"
#include "link/bench_run.h"
#include "link/link_settings.h"
#include "platform/bench_log.h"
#include "platform/clock.h"
#include "platform/regional_format.h"
#include "table/meter_panels.h"
#include "table/meter_table.h"

namespace heatbench {

// Two upper-case hexadecimal digits of a byte.
std::string hexByte(int b);

// The texts of one decoded answer: the main value as a whole number, the others with two
// decimals or "N/A".
struct AnswerTexts {
    std::string mainValue, deltaT, forwardTemp, returnTemp, flow;
};

class CycleTable {
  public:
    CycleTable(MeterTable& table, const RegionalFormat& format, const Clock& clock)
        : table_(table), format_(format), clock_(clock) {}

    AnswerTexts textsOf(const DecodedAnswer& a) const;
    // "Clear table values on START": columns 3 to the last of every meter row, and the flags.
    void blankReadings();
    // A single read outside a run: the last row, or a new one when its serial is filled.
    // Returns the row.
    int fillSingleRead(const DecodedAnswer& a, const std::string& mainValue);
    void showType(int row, int device);
    // Reading 1, 2 or 3 of `row`: its value, pulses and delta T cells.
    void showReading(int row, int reading, const std::string& value, const std::string& pulses,
                     const std::string& deltaT);
    // With the third reading: the pulse difference, today's date and the time; a loaded
    // test's stored difference, date and time would be saved with this one, so they go.
    void showThirdReadingEnd(int row);

  private:
    std::string formatValue(double v) const;

    MeterTable& table_;
    const RegionalFormat& format_;
    const Clock& clock_;
};

// The polled row's panel shows the answer, whatever row its serial matched; rows past the
// eighth have no panel.
void showOnPanel(MeterPanels& panels, int row, const std::string& serial, const AnswerTexts& t);

class CycleLog {
  public:
    explicit CycleLog(BenchLog& log) : log_(log) {}

    // The answer as one line of hex pairs, each followed by a blank; returns the pairs
    // without the last blank, for the poll record.
    std::string answer(std::span<const std::uint8_t> bytes);
    void noResponse() { log_.append("No response..."); }
    void refused(const RefusedAnswer& refused);
    // Once per row and run: a meter that counts its energy in another unit than kWh.
    void countsInOtherUnit(int row, const char* unit);
    void runStarted() { toldUnit_.clear(); }

  private:
    BenchLog& log_;
    std::set<int> toldUnit_;
};

// Butt_start shows what the run offers, each time the run says it anew.
class StartButtonPresenter {
  public:
    StartButtonPresenter(BenchRun& run, StartButtonView& view);

  private:
    BenchRun& run_;
    StartButtonView& view_;
    BenchRun::Subscription shown_;
};

}  // namespace heatbench
