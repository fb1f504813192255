#pragma once
// "Start Excell" on this platform: the filled workbook is shown as a document not yet
// saved, and the operator's workbook stays unchanged. With LibreOffice the filled copy opens
// as a new untitled document (soffice -n), so that its Save asks where to save; otherwise a
// copy named as an unsaved review copy goes beside the workbook and the desktop opens it.

#include <filesystem>
#include <string>
#include <vector>

#include "platform/dialogs.h"
#include "platform/xlsx_automation.h"
#include "platform/xlsx_files.h"
#include "report/program_launcher.h"
#include "report/report_inputs.h"

namespace heatbench {

// "Protocol - unsaved review copy of check 2.xlsx" for "Protocol.xlsx", check 2; from
// `attempt` 2 on " (2)", " (3)", ... before the extension.
std::string reviewCopyName(const std::filesystem::path& workbook, int check, int attempt = 1);

class ReviewCopyViewer : public WorkbookViewer {
  public:
    // `openCommand`: the program (and its first arguments) that opens a file on the
    // desktop; the file's path is added as the last argument. `scratch`: where the
    // LibreOffice copy is put.
    ReviewCopyViewer(const ReportInputs& inputs, Dialogs& dialogs, ProgramLauncher& launcher,
                     std::vector<std::string> openCommand = {"xdg-open"},
                     WorkbookFiles& files = SystemWorkbookFiles::instance(),
                     std::filesystem::path scratch = std::filesystem::temp_directory_path());

    void show(const XlsxWorkbook& workbook) override;

  private:
    bool showInLibreOffice(const XlsxWorkbook& workbook, const std::string& bytes, int check);
    void showBeside(const XlsxWorkbook& workbook, const std::string& bytes, int check);

    const ReportInputs& inputs_;
    Dialogs& dialogs_;
    ProgramLauncher& launcher_;
    std::vector<std::string> openCommand_;
    WorkbookFiles& files_;
    std::filesystem::path scratch_;
};

}  // namespace heatbench
