#include "cli/certificate_command.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

#include "archive/archive_certificate.h"
#include "archive/archive_time.h"
#include "archive/history_source.h"
#include "base/bench_error.h"
#include "cli/run_options.h"
#include "platform/ini_file.h"
#include "platform/qt_sql_database.h"
#include "platform/server_url.h"
#include "report/certificate_pdf.h"

namespace heatbench {

const char* const kCertificateUsage =
    "usage: heatbench-cli certificate SERIAL --archive FILE|URL --out FILE.pdf [--settings FILE]\n"
    "  the certificate of SERIAL from the archive: for each check 1, 2 and 3 its latest run;\n"
    "  the reference equipment ([Equipment]) and the bench's name ([Archive] BenchName) come\n"
    "  from the settings FILE\n";

namespace {

constexpr const char* kName = "heatbench-cli certificate";

struct CertificateArgs {
    std::vector<std::string> positional;
    std::string archive, out, settings;
    std::string error;
};

CertificateArgs parseArgs(const std::vector<std::string>& args) {
    CertificateArgs a;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string* value = args[i] == "--archive"    ? &a.archive
                             : args[i] == "--out"      ? &a.out
                             : args[i] == "--settings" ? &a.settings
                                                       : nullptr;
        if (value) {
            if (i + 1 >= args.size() || args[i + 1].empty()) {
                a.error = "option " + args[i] + " needs a value";
                return a;
            }
            *value = args[++i];
        } else if (args[i].rfind("--", 0) == 0) {
            a.error = "unknown option '" + args[i] + "'";
            return a;
        } else {
            a.positional.push_back(args[i]);
        }
    }
    if (a.positional.size() != 1 || a.positional[0].empty())
        a.error = "give one serial number";
    else if (a.archive.empty())
        a.error = "--archive is required";
    else if (a.out.empty())
        a.error = "--out is required";
    else if (!a.settings.empty() && !std::filesystem::is_regular_file(a.settings))
        a.error = "settings file " + a.settings + " does not exist";
    return a;
}

std::int64_t countOf(const std::vector<SqlRow>& rows) {
    if (rows.empty() || rows[0].empty()) return 0;
    const auto* n = std::get_if<std::int64_t>(&rows[0][0]);
    return n ? *n : 0;
}

// The runs of `serial` in the local file that the lab's server does not hold whole: a run it
// lacks, or one with fewer polls than the file has.
std::int64_t runsMissingOnServer(SqlDatabase& local, const std::string& url,
                                 const std::string& serial) {
    std::unique_ptr<SqlDatabase> server;
    try {
        server = openArchiveToRead(url, openQtSqlDatabase);
    } catch (const std::exception& e) {
        throw BenchError("the lab's server cannot tell whether every run of serial " + serial +
                         " reached it (" + withoutUrlPassword(e.what(), url) +
                         "): no certificate until it can");
    }
    std::int64_t missing = 0;
    const auto runs = local.execute(
        "SELECT DISTINCT run_id FROM verdicts WHERE serial = ? "
        "UNION SELECT DISTINCT run_id FROM polls WHERE serial = ?",
        {serial, serial});
    for (const SqlRow& row : runs) {
        if (row.empty()) continue;
        const SqlValue& id = row[0];
        const std::string sql = "SELECT count(*) FROM polls WHERE run_id = ?";
        const std::int64_t here = countOf(local.execute(sql, {id}));
        const bool known =
            countOf(server->execute("SELECT count(*) FROM runs WHERE id = ?", {id})) > 0;
        if (!known || countOf(server->execute(sql, {id})) < here) ++missing;
    }
    return missing;
}

}  // namespace

int runCertificateCommand(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
    const CertificateArgs a = parseArgs(args);
    if (!a.error.empty()) {
        std::fprintf(err, "%s: %s\n\n%s", kName, a.error.c_str(), kCertificateUsage);
        return 2;
    }
    if (isServerUrl(a.archive))
        if (const auto why = whyServerUrlUnusable(a.archive)) {
            std::fprintf(err, "%s: %s\n", kName, why->c_str());
            return 2;
        }
    // The settings' URL is refused as one given with --archive is: a usage error.
    if (!a.settings.empty()) {
        std::optional<std::string> why;
        try {
            const std::string url = IniFile(a.settings).readString(kArchiveSection, "Url", "");
            if (!url.empty()) why = whyServerUrlUnusable(url);
        } catch (const std::exception&) {
            // read again below, where a settings file that cannot be read is reported
        }
        if (why) {
            std::fprintf(err, "%s: %s: [Archive] Url: %s\n", kName, a.settings.c_str(),
                         why->c_str());
            return 2;
        }
    }
    const std::string& serial = a.positional[0];
    try {
        CertificateRequest request;
        std::string serverUrl;  // [Archive] Url of the settings
        const WallTime now = systemWallTime();
        request.issuedAt = std::chrono::sys_seconds{std::chrono::seconds{now.utcUs / 1'000'000}};
        request.localOffset = std::chrono::minutes{now.offsetMinutes};
        // A server's URL is not repeated in messages: it may hold what belongs to no log.
        request.archiveName =
            isServerUrl(a.archive) ? std::string("the lab's server") : shownTarget(a.archive);
        if (!a.settings.empty()) {
            const IniFile ini(a.settings);
            std::vector<std::string> problems;
            request.equipment = LoadEquipmentSettings(ini, problems);
            for (const std::string& p : problems)
                std::fprintf(err, "%s: %s: %s\n", kName, a.settings.c_str(), p.c_str());
            request.benchName = ini.readString(kArchiveSection, "BenchName", "");
            serverUrl = ini.readString(kArchiveSection, "Url", "");
        }
        std::vector<std::string> notes;
        const std::unique_ptr<SqlDatabase> db =
            openArchiveToRead(a.archive, openQtSqlDatabase, &notes);
        for (const std::string& note : notes)
            std::fprintf(err, "%s: %s\n", kName, note.c_str());
        // A local file with the lab's server in the settings: its runs of the serial must be
        // on the server before a certificate leaves any out.
        if (!serverUrl.empty() && !isServerUrl(a.archive)) {
            SqlDatabase& local = *db;
            request.unsentRuns = [&local, &serverUrl](const std::string& s) {
                return runsMissingOnServer(local, serverUrl, s);
            };
        }
        const CertificateInput input = certificateFromArchive(*db, serial, request);
        writeCertificatePdf(input, a.out);
        std::fprintf(out, "Certificate %s of serial %s written to %s: %s\n", input.number.c_str(),
                     serial.c_str(), a.out.c_str(),
                     std::string(overallVerdictName(overallVerdict(input).verdict)).c_str());
    } catch (const std::exception& e) {
        std::fprintf(err, "%s: %s\n", kName, e.what());
        return 1;
    }
    return std::fflush(out) == 0 ? 0 : 1;
}

}  // namespace heatbench
