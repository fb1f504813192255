#include "cli/run_options.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <utility>

#include "base/bench_error.h"
#include "platform/file_layer.h"
#include "platform/server_url.h"
#include "platform/spreadsheet_automation.h"
#include "platform/whole_number.h"
#include "platform/xlsx_automation.h"
#include "records/record_file.h"

namespace heatbench {

const char* const kRunUsage =
    "usage: heatbench-cli run --meter-port DEV --generator-port DEV --meters FILE\n"
    "    [--meter-speed N] [--meter-parity TEXT] [--generator-speed N] [--generator-parity TEXT]\n"
    "    [--timeout MS] [--frequency HZ] [--auto-set] [--multical66]\n"
    "    [--clear-values] [--clear-pulses] [--check 1|2|3]\n"
    "    [--save-local DIR] [--table-out FILE] [--polls-out FILE] [--max-seconds S]\n"
    "    [--meter-data-age S] [--frequency-tolerance PERCENT]\n"
    "    [--stamp-tolerance MS] [--verdict-out FILE] [--tf C] [--tr C] [--litres-per-pulse L]\n"
    "    [--dt-min K] [--installation flow|return] [--pressure BAR]\n"
    "    [--scope calculator|with-sensors] [--rule bounds|guarded|simple]\n"
    "    [--planned-pulses N|auto]\n"
    "    [--excel WORKBOOK] [--settings FILE] [--archive FILE|URL] [--operator TEXT]\n"
    "  --archive URL (postgresql://user@host:port/database, or [Archive] Url of --settings):\n"
    "  the run goes to the lab's server as well, from the local archive.sqlite beside\n"
    "  --save-local's msrs.dat, which it needs; the password comes from PGPASSFILE,\n"
    "  ~/.pgpass or PGPASSWORD\n";

namespace {

namespace fs = std::filesystem;

std::string absolutePath(const std::string& p) {
    std::error_code ec;
    const auto abs = std::filesystem::absolute(p, ec);
    return ec ? p : abs.lexically_normal().string();
}

std::optional<int> wholeNumber(const std::string& text) {
    int v = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
    return v;
}

std::string quoted(const fs::path& p) {
    return "\"" + p.string() + "\"";
}

// Root passes access() for any file, so a mode without a write bit counts as read-only too.
std::optional<std::string> whyNotWritable(const fs::path& path, const struct stat& st,
                                          int accessMode) {
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return "it is read-only";
    if (::access(path.c_str(), accessMode) != 0) return std::string(std::strerror(errno));
    return std::nullopt;
}

std::optional<std::string> whyFolderNotWritable(const fs::path& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) {
        if (errno == ENOENT) return "the folder " + quoted(folder) + " does not exist";
        return "the folder " + quoted(folder) + " cannot be used: " + std::strerror(errno);
    }
    if (!S_ISDIR(st.st_mode)) return quoted(folder) + " is not a folder";
    if (const auto why = whyNotWritable(folder, st, W_OK | X_OK))
        return "the folder " + quoted(folder) + " cannot be written: " + *why;
    return std::nullopt;
}

// As the save itself judges the file: its mode and the kernel's answer, root included.
std::optional<std::string> whyRecordFileUnusable(const fs::path& folder) {
    const fs::path file = folder / std::string(RecordFile::kFileName);
    std::error_code ec;
    const fs::file_status status = fs::status(file, ec);
    if (status.type() == fs::file_type::not_found)
        return quoted(file) + " does not exist (the bench never creates it)";
    if (fs::exists(status) && !fs::is_regular_file(status))
        return quoted(file) + " is not a regular file";
    return FileLayer::system().whyNotWritable(file);
}

// The file that `p` names in the end: links followed (also one that names nothing yet), the
// folders' links and spellings resolved.
fs::path finalPath(const fs::path& p) {
    std::error_code ec;
    fs::path at = fs::absolute(p, ec);
    if (ec) at = p;
    for (int hops = 0; hops < 40 && fs::is_symlink(at, ec); ++hops) {
        const fs::path target = fs::read_symlink(at, ec);
        if (ec) break;
        at = target.is_absolute() ? target : at.parent_path() / target;
    }
    const fs::path real = fs::weakly_canonical(at, ec);
    return ec ? at.lexically_normal() : real;
}

// One file however it is named: by device and inode while it exists (links and other
// spellings alike), else by its final path.
struct FileKey {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    fs::path path;
    bool operator==(const FileKey& o) const {
        if (exists != o.exists) return false;
        return exists ? device == o.device && inode == o.inode : path == o.path;
    }
};

FileKey keyOf(const fs::path& p) {
    FileKey key;
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) {
        key.exists = true;
        key.device = st.st_dev;
        key.inode = st.st_ino;
    } else {
        key.path = finalPath(p);
    }
    return key;
}

// archive.sqlite, the newer-schema files the archive may take beside it (archive-2.sqlite,
// ...), and SQLite's -wal, -shm and -journal of each.
bool isArchiveFileName(std::string_view name, const fs::path& archive) {
    for (const std::string_view suffix : {"-wal", "-shm", "-journal"})
        if (name.ends_with(suffix)) {
            name.remove_suffix(suffix.size());
            break;
        }
    const std::string stem = archive.stem().string();
    const std::string extension = archive.extension().string();
    if (name.size() < stem.size() + extension.size() || !name.starts_with(stem) ||
        !name.ends_with(extension))
        return false;
    const std::string_view number =
        name.substr(stem.size(), name.size() - stem.size() - extension.size());
    if (number.empty()) return true;
    return number.size() >= 2 && number[0] == '-' &&
           number.find_first_not_of("0123456789", 1) == std::string_view::npos;
}

// What of the bench's own files `output` names, or nothing.
std::optional<std::string> benchFileNamed(const fs::path& output, const RunOptions& o) {
    const FileKey key = keyOf(output);
    std::vector<std::pair<std::string, fs::path>> kept;
    if (!o.saveLocal.empty())
        kept.emplace_back("the bench's record file", fs::path(o.saveLocal) / RecordFile::kFileName);
    if (!o.settings.empty()) kept.emplace_back("the settings file of --settings", o.settings);
    if (!o.meters.empty()) kept.emplace_back("the meter list of --meters", o.meters);
    for (const auto& [what, file] : kept)
        if (keyOf(file) == key) return what;
    const std::string archiveText = archiveFileOf(o);
    if (archiveText.empty()) return std::nullopt;
    const fs::path archive(archiveText);
    const fs::path real = finalPath(output);
    if (isArchiveFileName(real.filename().string(), archive) &&
        keyOf(real.parent_path()) == keyOf(archive.parent_path()))
        return "the bench's archive";
    // A hard link elsewhere to one of the archive's files.
    std::error_code ec;
    if (key.exists)
        for (const fs::directory_entry& e : fs::directory_iterator(archive.parent_path(), ec))
            if (isArchiveFileName(e.path().filename().string(), archive) && keyOf(e.path()) == key)
                return "the bench's archive";
    return std::nullopt;
}

// An output may not replace what the bench keeps, nor another output of the run.
std::optional<std::pair<std::string, std::string>> whyOutputsClash(const RunOptions& o) {
    const std::vector<std::pair<std::string, std::string>> outputs{{"--table-out", o.tableOut},
                                                                   {"--polls-out", o.pollsOut},
                                                                   {"--verdict-out", o.verdictOut},
                                                                   {"--excel", o.excel}};
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const auto& [option, file] = outputs[i];
        if (file.empty()) continue;
        if (const auto what = benchFileNamed(file, o))
            return std::pair{
                option, quoted(fs::path(file)) + " is " + *what + ": no output may replace it"};
        for (std::size_t j = 0; j < i; ++j)
            if (!outputs[j].second.empty() && keyOf(outputs[j].second) == keyOf(file))
                return std::pair{option, quoted(fs::path(file)) + " is the file of " +
                                             outputs[j].first +
                                             " as well: each output needs a file of its own"};
    }
    return std::nullopt;
}

// The folder takes the new file, and a file there already may be replaced (a rename would
// replace a read-only one without a word).
std::optional<std::string> whyListUnwritable(const fs::path& file) {
    std::error_code ec;
    if (fs::is_directory(file, ec)) return quoted(file) + " is a folder";
    const fs::path real = finalPath(file);
    if (fs::exists(real, ec)) return FileLayer::system().whyNotWritable(real);
    return whyFolderNotWritable(real.parent_path());
}

// Opens the workbook and its sheet through the same automation calls as the report, so
// that every refusal reads as the report's would, and lets go of it unchanged.
std::optional<std::string> whyWorkbookUnusable(const fs::path& book, const ReportSettingsForm& form,
                                               WorkbookFiles& files) {
    try {
        XlsxAutomation automation(nullptr, files);
        const std::unique_ptr<SpreadsheetApplication> app = automation.CreateObject(kExcelProgId);
        app->Visible(false);
        try {
            app->Workbooks().Open(book.string()).Worksheets(form.UD_activeSheet);
        } catch (...) {
            app->Quit();
            app->Release();
            throw;
        }
        app->Quit();
        app->Release();
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
    if (auto why = files.whyNotReplaceable(book)) return why;
    // The new workbook is written beside the file that a link names, then renamed over it.
    std::error_code ec;
    const fs::path real = fs::is_symlink(book, ec) ? fs::weakly_canonical(book, ec) : book;
    return whyFolderNotWritable(ec ? book.parent_path() : real.parent_path());
}

}  // namespace

ParsedRunOptions parseRunOptions(const std::vector<std::string>& args) {
    RunOptions o;
    const std::map<std::string, std::string*> texts{{"--meter-port", &o.meterPort},
                                                    {"--generator-port", &o.generatorPort},
                                                    {"--meters", &o.meters},
                                                    {"--meter-parity", &o.meterParity},
                                                    {"--generator-parity", &o.generatorParity},
                                                    {"--save-local", &o.saveLocal},
                                                    {"--table-out", &o.tableOut},
                                                    {"--polls-out", &o.pollsOut},
                                                    {"--verdict-out", &o.verdictOut},
                                                    {"--excel", &o.excel},
                                                    {"--settings", &o.settings},
                                                    {"--archive", &o.archive}};
    // Whole numbers as the window's fields read them; out-of-range values keep the
    // window's fallbacks (a speed not in the list, a frequency above 100, a timeout of 0).
    const std::map<std::string, std::string*> numbers{{"--meter-speed", &o.meterSpeed},
                                                      {"--generator-speed", &o.generatorSpeed},
                                                      {"--timeout", &o.timeout},
                                                      {"--frequency", &o.frequency}};
    // Numbers with "." in every locale, 0 or more.
    const std::map<std::string, std::optional<double>*> decimals{
        {"--meter-data-age", &o.meterDataAgeS},
        {"--frequency-tolerance", &o.frequencyTolerancePercent},
        {"--stamp-tolerance", &o.stampToleranceMs},
        {"--tf", &o.flowC},
        {"--tr", &o.returnC},
        {"--litres-per-pulse", &o.litresPerPulse},
        {"--dt-min", &o.deltaThetaMinK},
        {"--pressure", &o.pressureBar}};
    const std::set<std::string> choices{"--installation", "--scope", "--rule", "--planned-pulses"};
    const std::map<std::string, bool*> flags{{"--auto-set", &o.autoSet},
                                             {"--multical66", &o.multical66},
                                             {"--clear-values", &o.clearValues},
                                             {"--clear-pulses", &o.clearPulses}};
    const auto fail = [](std::string text) {
        return ParsedRunOptions{std::nullopt, std::move(text)};
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (const auto f = flags.find(a); f != flags.end()) {
            *f->second = true;
            continue;
        }
        const bool takesValue = texts.count(a) || numbers.count(a) || decimals.count(a) ||
                                choices.count(a) || a == "--check" || a == "--max-seconds" ||
                                a == "--operator";
        if (!takesValue) return fail("unknown option '" + a + "'");
        if (i + 1 >= args.size()) return fail("option " + a + " needs a value");
        const std::string& value = args[++i];
        if (a == "--frequency") o.autoSet = true;  // otherwise it would never be sent
        if (a == "--operator") {
            o.operatorName = value;
        } else if (const auto t = texts.find(a); t != texts.end()) {
            *t->second = value;
        } else if (const auto n = numbers.find(a); n != numbers.end()) {
            if (!readWholeNumber(value))
                return fail(a + " takes a whole number, not '" + value + "'");
            *n->second = value;
        } else if (const auto d = decimals.find(a); d != decimals.end()) {
            const std::optional<double> v = readSettingNumber(value);
            if (!v || *v < 0)
                return fail(a + " takes a number of 0 or more, written with '.', not '" + value +
                            "'");
            *d->second = v;
        } else if (a == "--installation") {
            if (value != "flow" && value != "return")
                return fail("--installation takes flow or return, not '" + value + "'");
            o.installation = value == "flow" ? metrology::FlowSensorPipe::Flow
                                             : metrology::FlowSensorPipe::Return;
        } else if (a == "--scope") {
            try {
                o.scope = metrology::limitScopeFromName(value);
            } catch (const BenchError&) {
                return fail("--scope takes calculator or with-sensors, not '" + value + "'");
            }
        } else if (a == "--rule") {
            try {
                o.rule = metrology::verdictRuleFromName(value);
            } catch (const BenchError&) {
                return fail("--rule takes bounds, guarded or simple, not '" + value + "'");
            }
        } else if (a == "--planned-pulses") {
            if (value == "auto") {
                o.plannedPulses = std::optional<int>();
            } else if (const auto pulses = readPlannedPulses(value)) {
                o.plannedPulses = pulses;
            } else {
                return fail("--planned-pulses takes a whole number from 0 to " +
                            std::to_string(kMostPlannedPulses) + " or auto, not '" + value + "'");
            }
        } else if (a == "--check") {
            const auto c = wholeNumber(value);
            if (!c || *c < 1 || *c > 3) return fail("--check takes 1, 2 or 3, not '" + value + "'");
            o.check = *c;
        } else {
            const auto s = wholeNumber(value);
            if (!s || *s <= 0 || *s > kMostMaxSeconds)
                return fail("--max-seconds takes a whole number from 1 to " +
                            std::to_string(kMostMaxSeconds) + ", not '" + value + "'");
            o.maxSeconds = *s;
        }
    }
    if (o.meterPort.empty()) return fail("--meter-port is required");
    if (o.generatorPort.empty()) return fail("--generator-port is required");
    if (o.meters.empty()) return fail("--meters is required");
    // The bench later works from the executable's folder; paths given here mean the caller's.
    if (!o.excel.empty() && o.settings.empty()) return fail("--excel needs --settings");
    for (std::string* p : {&o.meters, &o.saveLocal, &o.tableOut, &o.pollsOut, &o.verdictOut,
                           &o.excel, &o.settings, &o.archive})
        if (!p->empty() && !isServerUrl(*p)) *p = absolutePath(*p);
    if (!o.settings.empty() && !std::filesystem::is_regular_file(o.settings))
        return fail("settings file " + o.settings + " does not exist");
    // A device given as a relative path ("sim/mbus"); "COM3" and "ttyUSB0" are names.
    for (std::string* p : {&o.meterPort, &o.generatorPort})
        if (p->find('/') != std::string::npos) *p = absolutePath(*p);
    return {o, {}};
}

std::string archiveFileOf(const RunOptions& o) {
    if (!o.archive.empty() && !isServerUrl(o.archive)) return o.archive;
    if (!o.saveLocal.empty()) return (fs::path(o.saveLocal) / kArchiveFileName).string();
    return {};
}

CheckedOutputs checkRunOutputs(const RunOptions& o, WorkbookFiles& files) {
    CheckedOutputs out;
    const auto fail = [&](const std::string& option, const std::string& why) {
        out.report.reset();
        out.error = option + ": " + why;
        return out;
    };
    if (const auto clash = whyOutputsClash(o)) return fail(clash->first, clash->second);
    if (!o.saveLocal.empty())
        if (const auto why = whyRecordFileUnusable(o.saveLocal)) return fail("--save-local", *why);
    if (!o.tableOut.empty())
        if (const auto why = whyListUnwritable(o.tableOut)) return fail("--table-out", *why);
    if (!o.pollsOut.empty())
        if (const auto why = whyListUnwritable(o.pollsOut)) return fail("--polls-out", *why);
    if (!o.verdictOut.empty())
        if (const auto why = whyListUnwritable(o.verdictOut)) return fail("--verdict-out", *why);
    if (!o.settings.empty()) {
        try {
            const IniFile ini(o.settings);
            out.verification = LoadVerificationSettings(ini, out.settingsNotes);
            out.operatorName = ini.readString(kArchiveSection, "Operator", "");
            out.benchName = ini.readString(kArchiveSection, "BenchName", "");
            out.serverUrl = ini.readString(kArchiveSection, "Url", "");
        } catch (const BenchError& e) {
            return fail("--settings", e.what());
        }
    }
    if (isServerUrl(o.archive)) out.serverUrl = o.archive;
    if (!out.serverUrl.empty()) {
        const char* from = isServerUrl(o.archive) ? "--archive" : "[Archive] Url";
        if (const auto why = whyServerUrlUnusable(out.serverUrl)) return fail(from, *why);
        // The local file first, always: the server gets its copy from there.
        if (archiveFileOf(o).empty())
            return fail(from,
                        "the server archive needs the local one: give --save-local DIR "
                        "(archive.sqlite beside msrs.dat) or --archive FILE");
    }
    PulseTimelineSettings& timing = out.verification.timing;
    if (o.meterDataAgeS) timing.meterDataAgeS = *o.meterDataAgeS;
    if (o.frequencyTolerancePercent) timing.frequencyTolerance = *o.frequencyTolerancePercent / 100;
    if (o.stampToleranceMs) timing.stampToleranceS = *o.stampToleranceMs / 1000;
    VerificationSettings& v = out.verification;
    TestTemperatures& point = v.checks[static_cast<std::size_t>(o.check - 1)];
    if (o.flowC) point.flowC = *o.flowC;
    if (o.returnC) point.returnC = *o.returnC;
    if (o.litresPerPulse) v.litresPerPulse = *o.litresPerPulse;
    if (o.deltaThetaMinK) v.deltaThetaMinK = *o.deltaThetaMinK;
    if (o.pressureBar) v.pressureBar = *o.pressureBar;
    if (o.installation) v.installation = *o.installation;
    if (o.scope) v.scope = *o.scope;
    if (o.rule) v.rule = *o.rule;
    if (o.plannedPulses) v.plannedPulses = *o.plannedPulses;
    if (o.operatorName) out.operatorName = *o.operatorName;
    if (!o.excel.empty()) {
        ReportSettingsForm form;
        if (const auto failed = LoadReportSettings(o.settings, form))
            return fail("--settings", "cannot read the report settings: " + *failed);
        if (const auto why = whyWorkbookUnusable(o.excel, form, files))
            return fail("--excel", *why);
        out.report = form;
    }
    return out;
}

}  // namespace heatbench
