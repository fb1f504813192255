/*
 * Keeps the state of a run and tells subscribers when it changes. The reading cycle's calls move
 * it on: started clears what the last run left, polling marks it running, ending records the cause
 * and stopStepsDone turns that cause into the final state. These four change the fields before
 * they call tell, so a listener sees the new state. Readings are kept per row, can be compared
 * with the table's cells, and get their count intervals later by poll number.
 */
#include "link/bench_run.h"

#include <algorithm>

namespace heatbench {

// The moved-from object loses its run pointer, so just one of the two unsubscribes.
BenchRun::Subscription::Subscription(Subscription&& other) noexcept
    : run_(std::exchange(other.run_, nullptr)), id_(other.id_) {}

BenchRun::Subscription& BenchRun::Subscription::operator=(Subscription&& other) noexcept {
    if (this != &other) {
        // Gives up its own listener first, which would otherwise stay registered with no holder.
        reset();
        run_ = std::exchange(other.run_, nullptr);
        id_ = other.id_;
    }
    return *this;
}

void BenchRun::Subscription::reset() {
    if (run_) run_->unsubscribe(id_);
    run_ = nullptr;
}

BenchRun::Subscription BenchRun::subscribe(Listener listener) {
    const int id = nextListener_++;
    listeners_.push_back({id, std::move(listener)});
    return {*this, id};
}

void BenchRun::unsubscribe(int id) {
    std::erase_if(listeners_, [id](const Entry& e) { return e.id == id; });
}

// By number, so that a listener that unsubscribes another, or itself, is safe.
void BenchRun::tell(const RunEvent& event) {
    std::vector<int> ids;
    ids.reserve(listeners_.size());
    for (const Entry& e : listeners_)
        ids.push_back(e.id);
    // A listener removed during the round is skipped, and one added during it waits for the next
    // event.
    for (const int id : ids) {
        const auto it = std::find_if(listeners_.begin(), listeners_.end(),
                                     [id](const Entry& e) { return e.id == id; });
        if (it == listeners_.end()) continue;
        const Listener listener = it->listener;  // it may unsubscribe itself
        listener(event);
    }
}

bool BenchRun::everyMeterRowRead(const MeterTable& table) {
    // Row 0 is no meter row, so a table with fewer than two rows has nothing read.
    if (table.rowCount() < 2) return false;
    for (int r = 1; r < table.rowCount(); ++r)
        if (!table.StopRead()[r]) return false;
    return true;
}

bool BenchRun::holdsReadings(const MeterTable& table, int row) const {
    const auto it = rows_.find(row);
    return it != rows_.end() && holdsReadings(it->second, table, row);
}

bool BenchRun::holdsReadings(const RowReadings& taken, const MeterTable& table, int row) {
    if (row < 1 || row >= table.rowCount()) return false;
    if (table.text(Col::kSerial, row) != taken.serial) return false;
    for (std::size_t k = 0; k < taken.readings.size(); ++k) {
        const std::optional<TakenReading>& r = taken.readings[k];
        if (!r) continue;
        // Readings lie three columns apart: the second (k = 1) starts at kFirstValue + 3.
        const int column = Col::kFirstValue + 3 * static_cast<int>(k);
        if (table.text(column, row) != r->valueText ||
            table.text(column + Col::kPulsesAfterValue, row) != r->pulsesText ||
            table.text(column + Col::kDeltaTAfterValue, row) != r->deltaTText)
            return false;
    }
    return true;
}

void BenchRun::started(int check, bool asksNothing) {
    ++id_;
    state_ = RunState::Starting;
    check_ = check;
    testPoint_.reset();
    end_ = RunEnd::None;
    generatorFault_.reset();
    asksNothing_ = asksNothing;
    rows_.clear();
    tell({RunEvent::Kind::Started});
}

void BenchRun::polling() {
    state_ = RunState::Running;
    tell({RunEvent::Kind::Polling});
}

void BenchRun::ending(RunEnd why) {
    // A later cause is dropped once the run is stopping or over, so the first one stands.
    // MeterPortLost skips Stopping, and stopStepsDone then leaves Faulted as it is.
    if (state_ != RunState::Starting && state_ != RunState::Running) return;
    end_ = why;
    state_ = why == RunEnd::MeterPortLost ? RunState::Faulted : RunState::Stopping;
    tell({RunEvent::Kind::Ended});
}

void BenchRun::stopStepsDone() {
    if (state_ == RunState::Stopping)
        state_ = end_ == RunEnd::Finished  ? RunState::Finished
                 : end_ == RunEnd::Stopped ? RunState::Stopped
                                           : RunState::Faulted;
    tell({RunEvent::Kind::StopStepsDone});
}

void BenchRun::setOffer(StartOffer offer) {
    offer_ = offer;
    tell({RunEvent::Kind::Offer});
}

void BenchRun::readingTaken(int row, int reading, TakenReading taken, const std::string& serial) {
    if (reading < 1 || reading > 3) return;
    // Creates the row at its first reading; a repeated reading replaces the one before.
    RowReadings& r = rows_[row];
    r.serial = serial;
    r.readings[static_cast<std::size_t>(reading - 1)] = std::move(taken);
    tell({RunEvent::Kind::Reading, row, reading});
}

// Sends no event, so listeners are not told that the interval has come.
void BenchRun::pollGivenOut(std::uint64_t poll, const CountInterval& count) {
    for (auto& [row, taken] : rows_)
        for (std::optional<TakenReading>& r : taken.readings)
            if (r && r->poll == poll) r->countInterval = count;
}

}  // namespace heatbench
