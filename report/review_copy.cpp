#include "report/review_copy.h"

#include <stdlib.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "platform/file_layer.h"
#include "report/report.h"

namespace heatbench {
namespace {

namespace fs = std::filesystem;

// Numbered copies: an earlier review copy may hold the operator's own edits.
constexpr int kMaxAttempts = 100;

}  // namespace

std::string reviewCopyName(const fs::path& workbook, int check, int attempt) {
    std::string name =
        workbook.stem().string() + " - unsaved review copy of check " + std::to_string(check);
    if (attempt > 1) name += " (" + std::to_string(attempt) + ")";
    return name + workbook.extension().string();
}

ReviewCopyViewer::ReviewCopyViewer(const ReportInputs& inputs, Dialogs& dialogs,
                                   ProgramLauncher& launcher, std::vector<std::string> openCommand,
                                   WorkbookFiles& files, fs::path scratch)
    : inputs_(inputs),
      dialogs_(dialogs),
      launcher_(launcher),
      openCommand_(std::move(openCommand)),
      files_(files),
      scratch_(std::move(scratch)) {}

void ReviewCopyViewer::show(const XlsxWorkbook& workbook) {
    const std::string bytes = workbook.packageBytes();
    const int check = checkNumber(inputs_);
    if (showInLibreOffice(workbook, bytes, check)) return;
    showBeside(workbook, bytes, check);
}

bool ReviewCopyViewer::showInLibreOffice(const XlsxWorkbook& workbook, const std::string& bytes,
                                         int check) {
    // A folder of its own: LibreOffice reads the file after we return, so it must stay.
    std::string folder = (scratch_ / "heatbench-review-XXXXXX").string();
    if (!::mkdtemp(folder.data())) throw fileError("Cannot create a folder in", scratch_, errno);
    const fs::path copy = fs::path(folder) / reviewCopyName(workbook.path(), check);
    bool started = false;
    try {
        files_.createNew(copy, bytes);
        started = launcher_.start({"soffice", "-n", copy.string()});
    } catch (...) {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        throw;
    }
    if (started) return true;
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return false;
}

void ReviewCopyViewer::showBeside(const XlsxWorkbook& workbook, const std::string& bytes,
                                  int check) {
    const fs::path original = workbook.path();
    fs::path copy;
    for (int attempt = 1; copy.empty(); ++attempt) {
        if (attempt > kMaxAttempts)
            throw BenchError("Cannot make a review copy beside \"" + original.string() + "\": " +
                             std::to_string(kMaxAttempts) + " review copies are there already.");
        fs::path candidate = original.parent_path() / reviewCopyName(original, check, attempt);
        if (files_.createNew(candidate, bytes)) copy = std::move(candidate);
    }
    std::vector<std::string> argv = openCommand_;
    argv.push_back(copy.string());
    if (openCommand_.empty() || !launcher_.start(argv)) {
        std::error_code ignored;
        fs::remove(copy, ignored);
        const std::string opener =
            openCommand_.empty() ? std::string("an opener") : "\"" + openCommand_.front() + "\"";
        throw BenchError(
            "Nothing on this system can show the filled workbook: neither LibreOffice (soffice) "
            "nor " +
            opener + " was found. The workbook \"" + original.string() + "\" is unchanged.");
    }
    dialogs_.message("The filled workbook is shown as \"" + copy.filename().string() +
                     "\", a copy beside the workbook that is not saved into it. The workbook \"" +
                     original.string() + "\" itself is unchanged.");
}

}  // namespace heatbench
