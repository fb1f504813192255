#pragma once
// The meter list file: one meter per line (LF, CR LF or CR alone), no header line, fields
// separated by ';' in column order (serial, address, type, ...). Every ';' ends a field;
// nothing is trimmed. A field that begins with ' runs to the closing ', may hold ';', and ''
// inside it stands for one '. An empty line is an empty meter row. A UTF-8 byte-order mark
// at the start is skipped; a file that starts with a UTF-16 one is refused.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dialogs.h"
#include "platform/file_layer.h"
#include "table/meter_table.h"

namespace heatbench {

// Splits bytes as they arrive, in pieces of any size, into lines of fields.
class MeterListParser {
  public:
    // A line of more fields is an error rather than a table of millions of columns.
    static constexpr std::size_t kMaxFields = MeterTable::kMaxColumns;
    using LineHandler = std::function<void(const std::vector<std::string>& fields)>;

    explicit MeterListParser(LineHandler onLine) : onLine_(std::move(onLine)) {}
    // Throws BenchError for a line of more than kMaxFields fields and for UTF-16 text.
    void feed(std::string_view bytes);
    // The last line may lack its line end.
    void finish();

  private:
    enum class State { fieldStart, plain, quoted, quoteInQuoted };
    void startByte(char c);
    void endHead();
    void step(char c);
    void take(char c);
    void endField();
    void endLine();

    LineHandler onLine_;
    State state_ = State::fieldStart;
    std::string field_;
    std::vector<std::string> fields_;
    bool lineStarted_ = false;
    bool afterCr_ = false;  // a LF right after a CR belongs to that line end
    bool atStart_ = true;   // the first bytes may be a byte-order mark
    std::string head_;      // the first bytes, while they may still be one
    std::uint64_t line_ = 1;
};

// Bounds that keep any file, however large or strange, to a short load or a clear error.
inline constexpr std::uint64_t kMaxMeterListBytes = 16 * 1024 * 1024;
inline constexpr int kMaxMeterListLines = 10000;

// "Load from file": asks for a file, blanks the table and fills one row per line, widening
// the table for longer lines. An I/O error or a file beyond the bounds above ends the load
// there with its text in an error box; the rows read so far stay, followed by the empty row
// that was to take the next line. StopRead, selectedRow and currentRow stay as they are.
void Clear2Click(MeterTable& table, Dialogs& dialogs, FileLayer& files = FileLayer::system());
// Its two halves: the file the operator chose (nothing when cancelled or empty), and the
// load of a file already chosen, as --meter-list and the runner name it.
std::optional<std::string> chooseMeterList(Dialogs& dialogs);
void LoadMeterList(MeterTable& table, const std::string& path, Dialogs& dialogs,
                   FileLayer& files = FileLayer::system());

}  // namespace heatbench
