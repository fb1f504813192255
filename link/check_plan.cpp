/*
 * Holds a meter's reading 3 back until enough pulses have come since its reading 2. N is either
 * given through set or worked out by autoPlan_ as a row's reading 2 is taken; the largest one
 * joined so far then holds for the whole run. Both secondTaken and farEnoughForThird measure a
 * poll against the row's previous poll, and polled overwrites that memory, so for one and the same
 * poll polled has to come last.
 */
#include "link/check_plan.h"

#include <algorithm>

#include "platform/whole_number.h"

namespace heatbench {
namespace {

// "No check ..." as a clause inside a log line: "no check ...".
std::string asClause(std::string text) {
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z')
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}

}  // namespace

void CheckPlan::set(std::optional<int> pulses, AutoPlan autoPlan) {
    planned_ = pulses;
    autoPlan_ = std::move(autoPlan);
}

bool CheckPlan::startAllowed(std::int64_t readout) const {
    // The limit itself is still allowed: from 99 000, N = 999 ends on 99 999 and starts, N = 1000
    // is refused. An automatic plan has no N yet and passes here; join cuts it later.
    if (!planned_ || *planned_ <= 0 || readout + *planned_ <= kMostReadout) return true;
    log_.append("A planned check of " + std::to_string(*planned_) +
                " pulses would take the pulse read-out from " + std::to_string(readout) + " past " +
                std::to_string(kMostReadout) + ": START refused");
    return false;
}

double CheckPlan::frequencyHz() const {
    return static_cast<double>(format_.parseInteger(generator_.frequencyText())
                                   .value_or(PulseGenerator::kDefaultFrequencyHz));
}

// The plan given to set outlives the run. This has to come before sayWhetherOneCanBeHad, or the
// noPlanAtAll_ found there would be wiped.
void CheckPlan::runStarted() {
    rows_.clear();
    autoPlanned_ = 0;
    noPlanAtAll_ = false;
}

// Tries the plan with ideal figures: if even these give no N, no row can get one, and noPlanAtAll_
// keeps secondTaken from repeating it row by row.
void CheckPlan::sayWhetherOneCanBeHad() {
    if (planned_ || !autoPlan_) return;
    Figures best;
    best.stepKWh = 1e-9;  // a register, a count and a sweep as fine as can be
    best.countUncertainty = 0;
    best.sweepS = 1e-6;
    best.frequencyHz = frequencyHz();
    const Planned result = autoPlan_(best);
    noPlanAtAll_ = !result.pulses;
    if (noPlanAtAll_) log_.append(result.whyNone + "; the run goes on without a planned check");
}

void CheckPlan::polled(int row, const PollAnswer& poll) {
    RowPlan& plan = rows_[row];
    // A poll without a value leaves the last known one standing, so growth is still measured
    // against it.
    if (poll.value) plan.lastValue = poll.value;
    plan.lastRequestUs = polls_.currentRequestUs();
}

// Without a known count the uncertainty is taken as half a pulse; without a previous poll the
// sweep is 0, and without a VIF step stepKWh stays empty.
CheckPlan::Figures CheckPlan::figuresAtSecond(const PollAnswer& poll, const RowPlan& plan) const {
    const auto at = polls_.currentRequestUs();
    const CountInterval c = at ? generator_.timeline().countAt(*at) : CountInterval{};
    Figures f;
    if (poll.vifStep && poll.kWhPerUnit) f.stepKWh = *poll.vifStep * *poll.kWhPerUnit;
    f.countUncertainty = c.pulses ? c.uncertainty : 0.5;
    f.sweepS = at && plan.lastRequestUs ? static_cast<double>(*at - *plan.lastRequestUs) / 1e6 : 0;
    f.frequencyHz = frequencyHz();
    return f;
}

void CheckPlan::secondTaken(int row, const PollAnswer& poll) {
    RowPlan& plan = rows_[row];
    // Noted for a given N too, since farEnoughForThird finds reading 2's count by this number.
    plan.secondPoll = polls_.currentNumber();
    if (planned_ || !autoPlan_) return;
    const Planned result = autoPlan_(figuresAtSecond(poll, plan));
    if (!result.pulses && !plan.toldNoPlan && !noPlanAtAll_) {
        plan.toldNoPlan = true;
        log_.append("Row " + std::to_string(row) + ": " + asClause(result.whyNone) +
                    "; its reading 3 comes as without a plan");
    }
    if (result.pulses && *result.pulses > autoPlanned_) join(row, *result.pulses, poll);
}

// The read-out may not pass the generator's five digits before reading 3.
void CheckPlan::join(int row, int pulses, const PollAnswer& poll) {
    const std::int64_t readout = poll.cellPulses.value_or(0);
    const int most = static_cast<int>(std::max<std::int64_t>(0, kMostReadout - readout));
    if (pulses > most)
        log_.append("Row " + std::to_string(row) + " would need " + std::to_string(pulses) +
                    " pulses between readings 2 and 3; " + std::to_string(most) +
                    " are left before the pulse read-out passes " + std::to_string(kMostReadout));
    // Cut to the pulses left, but never below the N already in force: with 1999 left, a wish for
    // 3000 gives 1999 after an earlier 500, yet 2500 after an earlier 2500.
    autoPlanned_ = std::min(pulses, std::max(most, autoPlanned_));
}

// The generator's count at the request being answered, on the read-out's scale: its low or
// high side while it is still unsettled; nothing without one.
std::optional<double> CheckPlan::countNow(bool low) const {
    const auto at = polls_.currentRequestUs();
    if (!at) return std::nullopt;
    const CountInterval c = generator_.timeline().countAt(*at);
    if (!c.pulses) return std::nullopt;
    return low ? c.low() : c.high();
}

// On the poll record's counts, or the table's pulse cells where a count is not known.
bool CheckPlan::farEnoughForThird(int row, const PollAnswer& poll,
                                  const std::string& secondPulses) const {
    const int n = pulsesInUse();
    if (n <= 0) return true;
    // A row with no earlier value skips the growth test; an unchanged value waits for a later
    // poll.
    const auto plan = rows_.find(row);
    if (plan != rows_.end() && plan->second.lastValue && poll.value &&
        *poll.value <= *plan->second.lastValue)
        return false;
    std::optional<double> second;
    if (plan != rows_.end() && plan->second.secondPoll)
        if (const PollRecord* r = polls_.find(*plan->second.secondPoll); r && r->count.pulses)
            second = r->count.high();
    // The low side of now against the high side of reading 2, so N holds even if both counts are
    // off: 1499.5 - 1000.5 = 499 is not yet 500.
    const std::optional<double> now = countNow(true);
    if (second && now) return *now - *second >= n;
    // If either text is no whole number, reading 3 does not come at this poll.
    const auto cell = format_.parseInteger(secondPulses);
    const auto readout = readWholeNumber(generator_.readout());
    return cell && readout && static_cast<double>(*readout - *cell) >= n;
}

}  // namespace heatbench
