#include "archive/history_source.h"

#include "archive/archive_schema.h"
#include "archive/bench_archive.h"
#include "archive/server_schema.h"
#include "base/bench_error.h"
#include "platform/server_url.h"

namespace heatbench {

std::unique_ptr<SqlDatabase> openArchiveToRead(const std::string& target, const SqlOpener& open) {
    const bool server = isServerUrl(target);
    if (server)
        if (const auto why = whyServerUrlUnusable(target)) throw BenchError(*why);
    SqlOpenOptions options;
    options.mustExist = true;
    std::unique_ptr<SqlDatabase> db = open(target, options);
    if (server) {
        const ServerSchemaState schema = inspectServerSchema(*db);
        if (schema.kind == ServerSchemaState::Kind::None ||
            schema.kind == ServerSchemaState::Kind::Foreign)
            throw BenchError(*whyServerNotWritable(schema, archiveProgramVersion()));
    } else if (archiveSchemaVersion(*db) == 0) {
        throw BenchError("\"" + shownTarget(target) + "\" holds no archive");
    }
    return db;
}

std::vector<HistoryCheck> historyAt(const std::string& target, const std::string& serial,
                                    const SqlOpener& open) {
    // A newer file only has more: what this version knows of it reads as ever.
    return archiveHistory(*openArchiveToRead(target, open), serial);
}

}  // namespace heatbench
