/*
 * Steps the table's current row past finished rows; the position lives only in the table, so each
 * call resumes from there.
 */
#include "link/poll_schedule.h"

#include <algorithm>

namespace heatbench {

std::optional<int> PollSchedule::firstRow() {
    if (table_.currentRow() < 1 || table_.currentRow() > lastRow()) table_.setCurrentRow(1);
    if (lastRow() < 1) return std::nullopt;
    return table_.currentRow();
}

std::optional<int> PollSchedule::nextRow() {
    const int last = lastRow();
    int row = table_.currentRow() + 1;
    while (row <= last && table_.StopRead()[row])
        ++row;
    if (row > last) row = 1;
    table_.setCurrentRow(row);
    // Row 1 goes on to the scan because the wrap set it without checking its flag.
    if (row != 1) return row;
    // After the wrap only the rows with a panel are candidates.
    for (int r = 1; r <= std::min(kRestartRows, last); ++r) {
        if (!table_.StopRead()[r]) {
            table_.setCurrentRow(r);
            return r;
        }
    }
    // With 10 rows and only row 9 open, a call from row 9 ends here; the next, from row 1, returns
    // 9.
    return std::nullopt;
}

bool PollSchedule::everyRowRead() const {
    for (int r = 1; r <= lastRow(); ++r)
        if (!table_.StopRead()[r]) return false;
    return true;
}

}  // namespace heatbench
