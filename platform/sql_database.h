#pragma once
// A database as the bench logic sees it: statements with bound parameters only (never SQL
// pieced together from values), rows of typed values, transactions, and faults told apart
// by kind so that a caller can wait out a busy file or report a full disk in plain words.
// The real one (qt_sql_database.h) opens an SQLite file or a PostgreSQL URL; the fake
// (fake_sql_database.h) records statements and answers what a test scripts.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/bench_error.h"

namespace heatbench {

enum class SqlErrorKind {
    None,
    Busy,          // another connection holds the lock beyond the busy timeout
    Full,          // the disk (or the file size limit) is full
    NotADatabase,  // the file is no database of this driver
    ReadOnly,      // the file or its folder may not be written
    Other,
};

std::string_view sqlErrorKindName(SqlErrorKind kind);  // "busy", "full", ...

class SqlError : public BenchError {
  public:
    SqlError(SqlErrorKind kind, const std::string& what) : BenchError(what), kind_(kind) {}
    SqlErrorKind kind() const { return kind_; }

  private:
    SqlErrorKind kind_;
};

using SqlBlob = std::vector<std::uint8_t>;
// Null, integer, real, text (UTF-8), blob: the order is the index of the variant.
using SqlValue = std::variant<std::monostate, std::int64_t, double, std::string, SqlBlob>;
using SqlRow = std::vector<SqlValue>;
// Parameters bound by name: the name without its leading ':'.
using SqlNamedParams = std::vector<std::pair<std::string, SqlValue>>;

inline SqlValue sqlNull() {
    return std::monostate{};
}
bool isNull(const SqlValue& v);

// The dialect decides the few words that differ (a blob's column type, pragmas).
enum class SqlDialect { SQLite, PostgreSQL };

class SqlDatabase {
  public:
    virtual ~SqlDatabase() = default;

    virtual SqlDialect dialect() const = 0;
    // Runs one statement with `params` bound to its '?' placeholders in order, and returns
    // the rows it yields. Throws SqlError; lastError() tells the same.
    virtual std::vector<SqlRow> execute(std::string_view sql,
                                        const std::vector<SqlValue>& params = {}) = 0;
    // The same with ':name' placeholders.
    virtual std::vector<SqlRow> executeNamed(std::string_view sql,
                                             const SqlNamedParams& params) = 0;

    // Throw SqlError when they fail. A rollback without a transaction does nothing.
    virtual void begin() = 0;
    virtual void commit() = 0;
    virtual void rollback() = 0;
    virtual bool inTransaction() const = 0;

    // The fault of the last call, SqlErrorKind::None after one that went well.
    virtual SqlErrorKind lastErrorKind() const = 0;
    virtual std::string lastErrorText() const = 0;

    // Ends the call that this connection is blocked in now (a server that stopped answering),
    // which then fails. The function may be called from any thread at any time, also after
    // the database has gone. Empty where no call can block for long (a local file).
    virtual std::function<void()> waker() { return {}; }
};

struct SqlOpenOptions {
    // How long a statement waits for a lock another connection holds before it fails with
    // SqlErrorKind::Busy.
    int busyTimeoutMs = 50;
    // Refuse to make the file when it does not exist yet.
    bool mustExist = false;
    // A file opened only to be read: no write access is needed, nothing is written.
    bool readOnly = false;
    // Read the file as it stands, without its write-ahead log: for a file whose log cannot
    // be used without writing beside it. Implies readOnly.
    bool immutable = false;
};

// Opens a database; throws SqlError when it cannot be opened.
using SqlOpener =
    std::function<std::unique_ptr<SqlDatabase>(const std::string& target, const SqlOpenOptions&)>;

}  // namespace heatbench
