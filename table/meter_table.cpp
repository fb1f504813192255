#include "table/meter_table.h"

#include <algorithm>
#include <utility>

#include "base/bench_error.h"

namespace heatbench {
namespace {

const std::string kEmpty;

std::string cellName(int column, int row) {
    return "(column " + std::to_string(column) + ", row " + std::to_string(row) + ")";
}

}  // namespace

bool StopReadFlags::operator[](int row) const {
    return flags_[index(row)];
}

void StopReadFlags::set(int row, bool read) {
    flags_[index(row)] = read;
}

void StopReadFlags::clearAll() {
    std::fill(flags_.begin(), flags_.end(), false);
}

void StopReadFlags::coverRows(int lastRow) {
    if (lastRow > size()) flags_.resize(static_cast<std::size_t>(lastRow), false);
}

std::size_t StopReadFlags::index(int row) const {
    if (row < 1 || row > size())
        throw RangeError("StopRead has no entry for row " + std::to_string(row) + " (rows 1 to " +
                         std::to_string(size()) + ")");
    return static_cast<std::size_t>(row - 1);
}

MeterTable::MeterTable() : rows_(2) {
    for (std::size_t c = 0; c < kMeterColumns.size(); ++c)
        rows_[0].emplace_back(kMeterColumns[c].header);
}

const std::string& MeterTable::text(int column, int row) const {
    const Row& cells = rows_[rowIndex(row)];
    if (column < 0 || column >= kMaxColumns)
        throw RangeError("No cell " + cellName(column, row) + " in the meter table");
    const auto c = static_cast<std::size_t>(column);
    return c < cells.size() ? cells[c] : kEmpty;
}

void MeterTable::setText(int column, int row, std::string_view text) {
    if (this->text(column, row) == text) return;  // also checks the cell exists
    Row& cells = rows_[static_cast<std::size_t>(row)];
    const auto c = static_cast<std::size_t>(column);
    if (c >= cells.size()) cells.resize(c + 1);
    cells[c] = text;
    notifyCell(column, row);
}

void MeterTable::clearRow(int row) {
    const Row old = std::exchange(rows_[rowIndex(row)], {});
    for (std::size_t c = 0; c < old.size(); ++c)
        if (!old[c].empty()) notifyCell(static_cast<int>(c), row);
}

void MeterTable::setRowCount(int rows) {
    if (rows < 1 || rows > kMaxMeterRows + 1)
        throw RangeError("The meter table holds 0 to " + std::to_string(kMaxMeterRows) +
                         " meter rows, not " + std::to_string(rows - 1));
    if (rows == rowCount()) return;
    rows_.resize(static_cast<std::size_t>(rows));
    stopRead_.coverRows(rows - 1);
    notifyShape();
}

void MeterTable::widen(int columns) {
    if (columns > kMaxColumns)
        throw RangeError("The meter table has at most " + std::to_string(kMaxColumns) +
                         " columns, not " + std::to_string(columns));
    if (columns <= columns_) return;
    columns_ = columns;
    notifyShape();
}

int MeterTable::columnWidth(int column) {
    const bool standard = column >= 0 && column < static_cast<int>(kMeterColumns.size());
    return standard ? kMeterColumns[static_cast<std::size_t>(column)].width : kAddedColumnWidth;
}

void MeterTable::addObserver(TableObserver* observer) {
    observers_.push_back(observer);
}

void MeterTable::removeObserver(TableObserver* observer) {
    std::erase(observers_, observer);
}

void MeterTable::Clear1Click() {
    ClearStringGrid(*this);
    stopRead_.clearAll();
}

void MeterTable::Addrow1Click() {
    if (rowCount() >= kAddRowLimit) return;  // the limit says nothing
    setRowCount(rowCount() + 1);
    stopRead_.set(rowCount() - 1, false);
}

void MeterTable::Deleterow1Click() {
    const int last = rowCount() - 1;
    if (last < 1) return;  // a meter list without lines left no meter row; the header stays
    if (last == 1) {
        clearRow(1);  // the table keeps one meter row
    } else if (selectedRow_ == -1 || selectedRow_ >= last) {
        setRowCount(last);
    } else {
        removeRow(selectedRow_);
    }
}

void MeterTable::Grid_metersSelectCell(int /*column*/, int row, bool& CanSelect) {
    CanSelect = row >= 1 && row < rowCount();  // the header row cannot be selected
    if (CanSelect) selectedRow_ = row;
}

// Each row below gives the one above it the text of its shown columns and its flag, then
// the last row leaves; the last row's flag stays as it was. Text beyond the shown columns
// is not copied: it stays in the row where it was written.
void MeterTable::removeRow(int row) {
    const int last = rowCount() - 1;
    const auto shown = static_cast<std::size_t>(columns_);
    for (int r = row + 1; r <= last; ++r) {
        const Row& from = rows_[static_cast<std::size_t>(r)];
        Row& to = rows_[static_cast<std::size_t>(r - 1)];
        if (to.size() < shown) to.resize(shown);
        for (std::size_t c = 0; c < shown; ++c)
            to[c] = c < from.size() ? from[c] : kEmpty;
        stopRead_.set(r - 1, stopRead_[r]);
    }
    setRowCount(last);
}

std::size_t MeterTable::rowIndex(int row) const {
    if (row < 0 || row >= rowCount())
        throw RangeError("The meter table has no row " + std::to_string(row) + " (rows 0 to " +
                         std::to_string(rowCount() - 1) + ")");
    return static_cast<std::size_t>(row);
}

void MeterTable::notifyCell(int column, int row) {
    for (TableObserver* observer : observers_)
        observer->cellChanged(column, row);
}

void MeterTable::notifyShape() {
    for (TableObserver* observer : observers_)
        observer->shapeChanged(columns_, rowCount());
}

void ClearStringGrid(MeterTable& grid) {
    // Rows that leave lose their cells, shown or not, and a row added back starts empty.
    grid.setRowCount(1);
    grid.setRowCount(2);
}

}  // namespace heatbench
