#include "archive/history_source.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "archive/archive_schema.h"
#include "archive/bench_archive.h"
#include "archive/server_schema.h"
#include "base/bench_error.h"
#include "platform/server_url.h"

namespace heatbench {
namespace {

namespace fs = std::filesystem;

// What this program reads of an archive: each table a run's rows are in.
constexpr const char* kTablesOfRuns[] = {"runs",     "polls", "table_rows",
                                         "verdicts", "saves", "imports"};

std::string shownPath(const fs::path& p) {
    return "\"" + shownTarget(p.string()) + "\"";
}

bool hasBytes(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec) && fs::file_size(p, ec) > 0;
}

// Read-only; without its write-ahead log when the log cannot be used without writing beside
// it (no -shm file, and a folder this user may not write).
std::unique_ptr<SqlDatabase> openFileToRead(const std::string& target, const SqlOpener& open,
                                            std::vector<std::string>* notes, bool& logSkipped) {
    SqlOpenOptions options;
    options.mustExist = true;
    options.readOnly = true;
    std::unique_ptr<SqlDatabase> db = open(target, options);
    try {
        archiveSchemaVersion(*db);  // the first read opens the log
        return db;
    } catch (const SqlError& first) {
        if (first.kind() == SqlErrorKind::NotADatabase) throw;
        db.reset();
        options.immutable = true;
        try {
            db = open(target, options);
            archiveSchemaVersion(*db);
        } catch (const SqlError&) {
            throw first;
        }
        const fs::path log = target + "-wal";
        logSkipped = hasBytes(log);
        if (notes && logSkipped)
            notes->push_back("the write-ahead log " + shownPath(log) + " cannot be read (" +
                             first.what() +
                             "; reading it needs write access beside it): what it holds since "
                             "its last checkpoint is not read");
        return db;
    }
}

int versionIn(SqlDatabase& db, const std::string& schema) {
    const auto tables = db.execute("SELECT count(*) FROM " + schema +
                                   ".sqlite_master WHERE type = 'table' AND name = 'meta'");
    if (tables.empty() || tables[0].empty() || tables[0][0] == SqlValue(std::int64_t{0})) return 0;
    const auto rows =
        db.execute("SELECT value FROM " + schema + ".meta WHERE key = ?", {"schema_version"});
    if (rows.empty() || rows[0].empty()) return 0;
    if (const auto* s = std::get_if<std::string>(&rows[0][0])) return std::atoi(s->c_str());
    if (const auto* i = std::get_if<std::int64_t>(&rows[0][0])) return static_cast<int>(*i);
    return 0;
}

// Attaches `file` as `schema`, read-only and, when its log cannot be used, without it; false
// when it holds no archive or cannot be read (said in `notes`).
bool attachToRead(SqlDatabase& db, const fs::path& file, const std::string& schema,
                  std::vector<std::string>* notes) {
    const auto attempt = [&](const std::string& name) {
        db.execute("ATTACH DATABASE ? AS " + schema, {name});
        try {
            return versionIn(db, schema);
        } catch (...) {
            db.execute("DETACH DATABASE " + schema);
            throw;
        }
    };
    int version = 0;
    try {
        version = attempt(file.string());
    } catch (const SqlError& first) {
        try {
            std::error_code ec;
            std::string uri = "file:";
            for (const char c : fs::absolute(file, ec).string()) {
                if (std::isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '.' ||
                    c == '-' || c == '_') {
                    uri += c;
                } else {
                    char hex[4];
                    std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
                    uri += hex;
                }
            }
            version = attempt(uri + "?immutable=1");
            if (notes && hasBytes(file.string() + "-wal"))
                notes->push_back("the write-ahead log " + shownPath(file.string() + "-wal") +
                                 " cannot be read (" + first.what() +
                                 "): what it holds since its last checkpoint is not read");
        } catch (const SqlError&) {
            if (notes)
                notes->push_back("the archive " + shownPath(file) + " beside it cannot be read (" +
                                 first.what() + "): its runs are not read");
            return false;
        }
    }
    if (version > 0) return true;
    db.execute("DETACH DATABASE " + schema);
    return false;
}

// The bench's other files beside `target`, read as one with it: each table of runs a view of
// the same name over all of them (a temporary view is found before a table of that name).
void readFilesBeside(SqlDatabase& db, const fs::path& target, std::vector<std::string>* notes) {
    std::vector<std::string> schemas{"main"};
    for (const fs::path& other : archiveFilesBeside(target)) {
        std::error_code ec;
        if (fs::equivalent(other, target, ec)) continue;
        const std::string schema = "beside" + std::to_string(schemas.size());
        if (!attachToRead(db, other, schema, notes)) continue;
        schemas.push_back(schema);
        if (notes)
            notes->push_back("the runs in " + shownPath(other) +
                             " beside it are read as well: the bench archives there while a "
                             "file of a newer program stands in the way");
    }
    if (schemas.size() < 2) return;
    for (const char* table : kTablesOfRuns) {
        std::string columns;
        for (const std::string& c : archiveTableColumns(table))
            columns += (columns.empty() ? "" : ", ") + c;
        std::string sql = std::string("CREATE TEMP VIEW ") + table + " AS ";
        for (std::size_t i = 0; i < schemas.size(); ++i)
            sql += (i == 0 ? "SELECT " : " UNION ALL SELECT ") + columns + " FROM " + schemas[i] +
                   "." + table;
        db.execute(sql);
    }
}

}  // namespace

std::vector<fs::path> archiveFilesBeside(const fs::path& file) {
    const fs::path folder = file.parent_path();
    const std::string ext = file.extension().string();
    std::string stem = file.stem().string();
    // "archive-2" is of "archive" when that file is there.
    const std::size_t dash = stem.rfind('-');
    if (dash != std::string::npos && dash + 1 < stem.size() &&
        stem.find_first_not_of("0123456789", dash + 1) == std::string::npos) {
        std::error_code ec;
        if (fs::exists(folder / (stem.substr(0, dash) + ext), ec)) stem.erase(dash);
    }
    std::vector<fs::path> files{folder / (stem + ext)};
    for (int n = 2; n <= 100; ++n) {
        const fs::path next = folder / (stem + "-" + std::to_string(n) + ext);
        std::error_code ec;
        if (!fs::exists(next, ec)) break;
        files.push_back(next);
    }
    return files;
}

std::unique_ptr<SqlDatabase> openArchiveToRead(const std::string& target, const SqlOpener& open,
                                               std::vector<std::string>* notes) {
    if (isServerUrl(target)) {
        if (const auto why = whyServerUrlUnusable(target)) throw BenchError(*why);
        SqlOpenOptions options;
        options.mustExist = true;
        std::unique_ptr<SqlDatabase> db = open(target, options);
        const ServerSchemaState schema = inspectServerSchema(*db);
        if (schema.kind == ServerSchemaState::Kind::None ||
            schema.kind == ServerSchemaState::Kind::Foreign)
            throw BenchError(*whyServerNotWritable(schema, archiveProgramVersion()));
        return db;
    }
    bool logSkipped = false;
    std::unique_ptr<SqlDatabase> db = openFileToRead(target, open, notes, logSkipped);
    if (archiveSchemaVersion(*db) == 0)
        throw BenchError("\"" + shownTarget(target) + "\" holds no archive" +
                         (logSkipped ? " outside its write-ahead log, which cannot be read "
                                       "without write access beside it"
                                     : ""));
    readFilesBeside(*db, target, notes);
    return db;
}

std::vector<HistoryCheck> historyAt(const std::string& target, const std::string& serial,
                                    const SqlOpener& open, std::vector<std::string>* notes) {
    // A newer file only has more: what this version knows of it reads as ever.
    return archiveHistory(*openArchiveToRead(target, open, notes), serial);
}

}  // namespace heatbench
