#include "table/meter_list.h"

#include <memory>

#include "base/bench_error.h"

namespace heatbench {
namespace {

constexpr char kSeparator = ';';
constexpr char kQuote = '\'';
// Excel's "CSV UTF-8" and Notepad start a file with this; it is no part of the first serial.
constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
// Excel's "Unicode Text": two bytes per character, little- or big-endian.
constexpr std::string_view kUtf16LeMark = "\xFF\xFE";
constexpr std::string_view kUtf16BeMark = "\xFE\xFF";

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
        if (atStart_)
            startByte(c);
        else
            step(c);
    }
}

void MeterListParser::finish() {
    if (atStart_) endHead();  // a file shorter than a mark
    afterCr_ = false;
    if (lineStarted_) endLine();
}

// The first bytes are held back until they are a byte-order mark or cannot become one.
void MeterListParser::startByte(char c) {
    head_ += c;
    if (head_ == kUtf16LeMark || head_ == kUtf16BeMark)
        throw BenchError(
            "The meter list is UTF-16 text (\"Unicode Text\"), which the bench "
            "does not read; save it as CSV text instead");
    if (head_ == kUtf8Mark) {
        head_.clear();
        atStart_ = false;
        return;
    }
    if (!kUtf8Mark.starts_with(head_) && !kUtf16LeMark.starts_with(head_) &&
        !kUtf16BeMark.starts_with(head_))
        endHead();
}

// The bytes held back were no mark: they are the list's first bytes.
void MeterListParser::endHead() {
    atStart_ = false;
    const std::string head = std::move(head_);
    head_.clear();
    for (const char c : head)
        step(c);
}

// LF, CR LF and CR alone each end a line; no serial or address holds a CR.
void MeterListParser::step(char c) {
    if (afterCr_) {
        afterCr_ = false;
        if (c == '\n') return;
    }
    if (c == '\r') {
        endLine();
        afterCr_ = true;
    } else if (c == '\n') {
        endLine();
    } else {
        take(c);
    }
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
            if (c == kSeparator)
                endField();
            else
                field_ += c;
            break;
        case State::quoted:
            if (c == kQuote)
                state_ = State::quoteInQuoted;
            else
                field_ += c;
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

std::optional<std::string> chooseMeterList(Dialogs& dialogs) {
    std::optional<std::string> path = dialogs.chooseFile("");
    if (!path || path->empty()) return std::nullopt;
    return path;
}

void LoadMeterList(MeterTable& table, const std::string& path, Dialogs& dialogs, FileLayer& files) {
    ClearStringGrid(table);
    try {
        readMeterList(table, path, files);
    } catch (const BenchError& e) {
        dialogs.error(e.what());
        return;
    }
    table.setRowCount(table.rowCount() - 1);  // the empty row after the last line
}

void Clear2Click(MeterTable& table, Dialogs& dialogs, FileLayer& files) {
    if (const std::optional<std::string> path = chooseMeterList(dialogs))
        LoadMeterList(table, *path, dialogs, files);
}

}  // namespace heatbench
