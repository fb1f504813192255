#pragma once
// Which meter row the reading cycle asks next. The rows are asked in table order, each row
// with its third reading (its StopRead flag) passed by; after the last row the cycle wraps
// to row 1, where the restart scan takes the first of rows 1 to 8 still without its third
// reading, or none. The polled row is the table's currentRow, which survives STOP.

#include <optional>

#include "table/meter_table.h"

namespace heatbench {

class PollSchedule {
  public:
    static constexpr int kRestartRows = 8;  // rows with a panel: the restart scan's reach

    explicit PollSchedule(MeterTable& table) : table_(table) {}

    // START: the polled row, or row 1 where rows deleted since took it with them; nothing
    // when the table has no meter row.
    std::optional<int> firstRow();
    // ReadNextMeter's advance: moves currentRow to the next row to ask and returns it;
    // nothing when the restart scan finds no candidate (currentRow is then 1).
    std::optional<int> nextRow();
    // CheckReadMeters: every meter row has its third reading (also for a table without one).
    bool everyRowRead() const;

  private:
    int lastRow() const { return table_.rowCount() - 1; }

    MeterTable& table_;
};

}  // namespace heatbench
