#pragma once
// The database through Qt SQL: an SQLite file (driver QSQLITE) or a PostgreSQL server
// (QPSQL), chosen by the target's form. Each object is one connection of its own, in no
// list of Qt's, closed when the object goes. Qt loads its drivers through the application:
// a QCoreApplication must exist.

#include <memory>
#include <string>

#include "platform/sql_database.h"

namespace heatbench {

// `target`: "postgresql://user:password@host:port/dbname" (or "postgres://...") for a
// server, anything else is the path of an SQLite file, made when it does not exist unless
// `options.mustExist`. Throws SqlError.
std::unique_ptr<SqlDatabase> openQtSqlDatabase(const std::string& target,
                                               const SqlOpenOptions& options = {});

}  // namespace heatbench
