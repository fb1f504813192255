#include "table/meter_list.h"

#include <memory>

#include "decoding/bench_error.h"

namespace heatbench {
namespace {

constexpr char kSeparator = ';';
constexpr char kQuote = '\'';

// Field k goes to column k of the last row, then a fresh empty row takes the next line.
void putLine(MeterTable& table, const std::vector<std::string>& fields) {
    const int last = table.rowCount() - 1;
    if (last > kMaxMeterListLines)
        throw BenchError("The meter list has more than " + std::to_string(kMaxMeterListLines) +
                         " lines");
    table.widen(static_cast<int>(fields.size()));
    for (std::size_t k = 0; k < fields.size(); ++k)
        table.setText(static_cast<int>(k), last, fields[k]);
    table.setRowCount(last + 2);
}

void readMeterList(MeterTable& table, const std::string& path, FileLayer& files) {
    const std::unique_ptr<OpenFile> file = files.open(path, FileAccess::read);
    MeterListParser parser([&table](const auto& fields) { putLine(table, fields); });
    std::vector<char> buffer(64 * 1024);
    std::uint64_t total = 0;
    while (const std::size_t n = file->read(buffer)) {
        total += n;
        if (total > kMaxMeterListBytes)
            throw BenchError("The meter list \"" + path + "\" is larger than " +
                             std::to_string(kMaxMeterListBytes) + " bytes");
        parser.feed({buffer.data(), n});
    }
    parser.finish();
}

}  // namespace

void MeterListParser::feed(std::string_view bytes) {
    for (const char c : bytes) {
        if (pendingCr_) {
            pendingCr_ = false;
            if (c == '\n') {
                endLine();
                continue;
            }
            take('\r');
        }
        if (c == '\r') {
            pendingCr_ = true;
            lineStarted_ = true;
        } else if (c == '\n') {
            endLine();
        } else {
            take(c);
        }
    }
}

void MeterListParser::finish() {
    pendingCr_ = false;  // a CR at the very end ends the last line
    if (lineStarted_) endLine();
}

void MeterListParser::take(char c) {
    lineStarted_ = true;
    switch (state_) {
        case State::fieldStart:
            if (c == kSeparator) {
                endField();
            } else if (c == kQuote) {
                state_ = State::quoted;
            } else {
                field_ += c;
                state_ = State::plain;
            }
            break;
        case State::plain:
            if (c == kSeparator) endField();
            else field_ += c;
            break;
        case State::quoted:
            if (c == kQuote) state_ = State::quoteInQuoted;
            else field_ += c;
            break;
        case State::quoteInQuoted:  // the closing quote, or the first of ''
            if (c == kQuote) {
                field_ += kQuote;
                state_ = State::quoted;
            } else if (c == kSeparator) {
                endField();
            } else {
                field_ += c;  // only ';' ends a field: text after the closing quote belongs to it
                state_ = State::plain;
            }
            break;
    }
}

void MeterListParser::endField() {
    if (fields_.size() == kMaxFields)
        throw BenchError("Line " + std::to_string(line_) + " of the meter list has more than " +
                         std::to_string(kMaxFields) + " fields");
    fields_.push_back(std::move(field_));
    field_.clear();
    state_ = State::fieldStart;
}

// An empty line has no field at all; a line ending in ';' has an empty last field.
// A quote left open runs to the end of its line.
void MeterListParser::endLine() {
    if (state_ != State::fieldStart || !fields_.empty()) endField();
    onLine_(fields_);
    fields_.clear();
    state_ = State::fieldStart;
    lineStarted_ = false;
    ++line_;
}

void Clear2Click(MeterTable& table, Dialogs& dialogs, FileLayer& files) {
    const std::optional<std::string> path = dialogs.chooseFile("");
    if (!path || path->empty()) return;
    ClearStringGrid(table);
    try {
        readMeterList(table, *path, files);
    } catch (const BenchError& e) {
        dialogs.error(e.what());
        return;
    }
    table.setRowCount(table.rowCount() - 1);  // the empty row after the last line
}

}  // namespace heatbench
