#include "cli/archive_commands.h"

#include <QCryptographicHash>
#include <QFile>
#include <filesystem>
#include <optional>

#include "archive/archive_schema.h"
#include "archive/bench_archive.h"
#include "archive/history_source.h"
#include "archive/server_schema.h"
#include "base/bench_error.h"
#include "cli/json_text.h"
#include "platform/qt_sql_database.h"
#include "platform/server_url.h"
#include "report/printable_text.h"

namespace heatbench {

const char* const kHistoryUsage =
    "usage: heatbench-cli history SERIAL --archive FILE|URL [--json]\n"
    "  every check of SERIAL in the archive FILE, newest first; --json prints a JSON array;\n"
    "  with a server URL (postgresql://user@host:port/database) every bench's checks\n";
const char* const kArchiveUsage =
    "usage: heatbench-cli archive import RECORDFILE --archive FILE\n"
    "       heatbench-cli archive migrate URL\n"
    "  import: brings the records of an msrs.dat into the archive FILE (made when missing),\n"
    "  each as an imported check; importing the same file again adds nothing\n"
    "  migrate: makes the archive's schema on the server URL (postgresql://user@host/db) or\n"
    "  brings it up to this program's; the password comes from PGPASSFILE, ~/.pgpass or\n"
    "  PGPASSWORD, never from the URL\n";

namespace {

void key(std::string& out, const char* name) {
    out += '"';
    out += name;
    out += "\":";
}
void textOrNull(std::string& out, const std::optional<std::string>& v) {
    if (v)
        appendJsonString(out, *v);
    else
        out += "null";
}
void numbers(std::string& out, const std::vector<std::optional<double>>& values) {
    out += '[';
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) out += ',';
        appendJsonNumber(out, values[i]);
    }
    out += ']';
}

std::string listText(const std::vector<std::optional<double>>& values) {
    std::string out;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) out += ", ";
        if (values[i]) {
            std::string n;
            appendJsonNumber(n, *values[i]);
            out += n;
        } else {
            out += "-";
        }
    }
    return out;
}

struct ArchiveArgs {
    std::vector<std::string> positional;
    std::string archive;
    bool json = false;
    std::string error;
};

ArchiveArgs parseArgs(const std::vector<std::string>& args, bool jsonAllowed) {
    ArchiveArgs a;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--archive") {
            if (i + 1 >= args.size()) {
                a.error = "option --archive needs a value";
                return a;
            }
            a.archive = args[++i];
        } else if (jsonAllowed && args[i] == "--json") {
            a.json = true;
        } else if (args[i].rfind("--", 0) == 0) {
            a.error = "unknown option '" + args[i] + "'";
            return a;
        } else {
            a.positional.push_back(args[i]);
        }
    }
    if (a.archive.empty()) a.error = "--archive is required";
    return a;
}

std::optional<std::string> sha256Of(const std::string& path, std::string& error) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) {
        error = "cannot read " + path + ": " + file.errorString().toStdString();
        return std::nullopt;
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file)) {
        error = "cannot read " + path + ": " + file.errorString().toStdString();
        return std::nullopt;
    }
    return hash.result().toHex().toStdString();
}

}  // namespace

std::string historyJson(const std::vector<HistoryCheck>& checks) {
    std::string out = "[";
    for (std::size_t i = 0; i < checks.size(); ++i) {
        const HistoryCheck& c = checks[i];
        if (i > 0) out += ',';
        out += '{';
        key(out, "bench");
        appendJsonString(out, c.benchId);
        out += ',';
        key(out, "benchName");
        appendJsonString(out, c.benchName);
        out += ',';
        key(out, "run");
        appendJsonString(out, c.runId);
        out += ',';
        key(out, "kind");
        appendJsonString(out, c.kind);
        out += ',';
        key(out, "operator");
        appendJsonString(out, c.operatorName);
        out += ',';
        key(out, "check");
        out += c.check ? std::to_string(*c.check) : "null";
        out += ',';
        key(out, "started");
        textOrNull(out, c.started);
        out += ',';
        key(out, "startedOffset");
        textOrNull(out, c.startedOffset);
        out += ',';
        key(out, "startedZone");
        textOrNull(out, c.startedZone);
        out += ',';
        key(out, "ended");
        textOrNull(out, c.ended);
        out += ',';
        key(out, "importedDate");
        textOrNull(out, c.importedDate);
        out += ',';
        key(out, "row");
        out += std::to_string(c.row);
        out += ',';
        key(out, "serial");
        appendJsonString(out, c.serial);
        out += ',';
        key(out, "polls");
        out += std::to_string(c.polls);
        out += ',';
        key(out, "values");
        numbers(out, c.values);
        out += ',';
        key(out, "pulses");
        numbers(out, c.pulses);
        out += ',';
        key(out, "verdict");
        textOrNull(out, c.verdict);
        out += ',';
        key(out, "reason");
        textOrNull(out, c.reason.empty() ? std::nullopt : std::optional(c.reason));
        out += '}';
    }
    return out + "]";
}

int runHistoryCommand(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
    const ArchiveArgs a = parseArgs(args, true);
    if (a.error.empty() && a.positional.size() != 1) {
        std::fprintf(err, "heatbench-cli history: give one serial number\n\n%s", kHistoryUsage);
        return 2;
    }
    if (!a.error.empty()) {
        std::fprintf(err, "heatbench-cli history: %s\n\n%s", a.error.c_str(), kHistoryUsage);
        return 2;
    }
    if (isServerUrl(a.archive))
        if (const auto why = whyServerUrlUnusable(a.archive)) {
            std::fprintf(err, "heatbench-cli history: %s\n", why->c_str());
            return 2;
        }
    const std::string shown = shownTarget(a.archive);
    std::vector<HistoryCheck> checks;
    std::vector<std::string> notes;
    try {
        checks = historyAt(a.archive, a.positional[0], openQtSqlDatabase, &notes);
    } catch (const std::exception& e) {
        std::fprintf(err, "heatbench-cli history: %s\n", e.what());
        return 1;
    }
    for (const std::string& note : notes)
        std::fprintf(err, "heatbench-cli history: %s\n", note.c_str());
    if (a.json) {
        const std::string json = historyJson(checks) + "\n";
        std::fwrite(json.data(), 1, json.size(), out);
    } else if (checks.empty()) {
        std::fprintf(out, "No checks of %s in %s\n", printableText(a.positional[0]).c_str(),
                     printableText(shown).c_str());
    } else {
        // Names as they were typed may hold what a terminal would obey: shown, not obeyed.
        for (const HistoryCheck& c : checks) {
            const std::string bench = printableText(c.benchName.empty() ? c.benchId : c.benchName);
            const std::string who = c.operatorName.empty() ? "-" : printableText(c.operatorName);
            const std::string when = c.started        ? *c.started
                                     : c.importedDate ? "imported, dated " + *c.importedDate
                                                      : std::string("imported");
            std::fprintf(out,
                         "%s  check %s  %s  bench %s  operator %s  run %s  row %d  polls %lld  "
                         "values %s  pulses %s\n",
                         printableText(when).c_str(),
                         c.check ? std::to_string(*c.check).c_str() : "-",
                         c.verdict ? c.verdict->c_str() : "no verdict", bench.c_str(), who.c_str(),
                         printableText(c.runId).c_str(), c.row, static_cast<long long>(c.polls),
                         listText(c.values).c_str(), listText(c.pulses).c_str());
        }
    }
    return std::fflush(out) == 0 ? 0 : 1;
}

namespace {

int runMigrate(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
    if (args.size() != 1 || args[0].rfind("--", 0) == 0) {
        std::fprintf(err, "heatbench-cli archive migrate: give one server URL\n\n%s",
                     kArchiveUsage);
        return 2;
    }
    const std::string& url = args[0];
    if (const auto why = whyServerUrlUnusable(url)) {
        std::fprintf(err, "heatbench-cli archive migrate: %s\n", why->c_str());
        return 2;
    }
    try {
        const std::unique_ptr<SqlDatabase> db = openQtSqlDatabase(url);
        const MigrationResult r = migrateServerSchema(*db, archiveProgramVersion());
        if (r.from == r.to)
            std::fprintf(out, "The archive schema on %s is version %d already: nothing changed\n",
                         shownServerUrl(url).c_str(), r.to);
        else if (r.from == 0)
            std::fprintf(out, "The archive schema version %d was made on %s\n", r.to,
                         shownServerUrl(url).c_str());
        else
            std::fprintf(out, "The archive schema on %s went from version %d to %d\n",
                         shownServerUrl(url).c_str(), r.from, r.to);
    } catch (const std::exception& e) {
        std::fprintf(err, "heatbench-cli archive migrate: %s\n",
                     withoutUrlPassword(e.what(), url).c_str());
        return 1;
    }
    return std::fflush(out) == 0 ? 0 : 1;
}

}  // namespace

int runArchiveCommand(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
    if (!args.empty() && args[0] == "migrate")
        return runMigrate({args.begin() + 1, args.end()}, out, err);
    if (args.empty() || args[0] != "import") {
        std::fprintf(err, "heatbench-cli archive: the command is import or migrate\n\n%s",
                     kArchiveUsage);
        return 2;
    }
    const ArchiveArgs a = parseArgs({args.begin() + 1, args.end()}, false);
    if (a.error.empty() && a.positional.size() != 1) {
        std::fprintf(err, "heatbench-cli archive import: give one record file\n\n%s",
                     kArchiveUsage);
        return 2;
    }
    if (!a.error.empty()) {
        std::fprintf(err, "heatbench-cli archive import: %s\n\n%s", a.error.c_str(), kArchiveUsage);
        return 2;
    }
    const std::string& recordFile = a.positional[0];
    std::string error;
    const std::optional<std::string> hash = sha256Of(recordFile, error);
    if (!hash) {
        std::fprintf(err, "heatbench-cli archive import: %s\n", error.c_str());
        return 1;
    }
    std::vector<std::string> told;
    try {
        BenchArchive archive(
            a.archive, openQtSqlDatabase, ArchiveClock{}, [&](const std::string& line) {
                told.push_back(line);
                std::fprintf(err, "heatbench-cli archive import: %s\n", line.c_str());
            });
        const BenchArchive::ImportResult r = archive.importRecordFile(recordFile, *hash);
        std::fprintf(out, "%zu records in %s: %zu imported into %s, %zu were there already\n",
                     r.records, recordFile.c_str(), r.added,
                     shownTarget(archive.file().string()).c_str(), r.alreadyThere);
    } catch (const std::exception& e) {
        if (told.empty() || told.back() != e.what())
            std::fprintf(err, "heatbench-cli archive import: %s\n", e.what());
        return 1;
    }
    return std::fflush(out) == 0 ? 0 : 1;
}

}  // namespace heatbench
