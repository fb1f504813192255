#pragma once
// Writes the meter table in the meter list format, so that "Load from file" reads it back
// cell for cell: every column of every meter row, ';' between fields, no header line.

#include <string>

#include "table/meter_table.h"

namespace heatbench {

// One field as the list writes it: quoted when it holds ';' or starts with a quote.
std::string meterListField(const std::string& text);
std::string meterListText(const MeterTable& table);
// Writes a new file beside `path` and renames it over `path` only when complete.
// Throws BenchError with the reason.
void writeMeterList(const MeterTable& table, const std::string& path);

}  // namespace heatbench
