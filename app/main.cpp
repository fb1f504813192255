// heatbench: the test bench's window. Its settings file `<program>.ini` and the record file
// msrs.dat stand beside the program; the program never creates msrs.dat.
//
//   heatbench [--meter-list FILE] [--startup-figures]
// --meter-list fills the meter table from a meter list file at start-up, as "Load from
// file" does (the demo uses it). --startup-figures prints the time from program start to
// the shown window and the resident memory then, and ends (bench/window_startup.sh).

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <exception>
#include <optional>

#include "app/main_window.h"
#include "app/settings_dialog.h"
#include "app/settings_stores.h"
#include "app/termination_signals.h"
#include "app/window_settings.h"
#include "verification/verification_settings.h"

namespace {

// VmRSS of /proc/self/status, in kB; -1 when it cannot be read.
long residentKb() {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long kb = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "VmRSS: %ld", &kb) == 1) break;
    std::fclose(f);
    return kb;
}

}  // namespace

int main(int argc, char* argv[]) {
    using namespace heatbench;
    QApplication app(argc, argv);
    const auto started = std::chrono::steady_clock::now();
    std::optional<std::string> meterList;
    bool figures = false;
    const QStringList args = QApplication::arguments();
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args[i] == QStringLiteral("--meter-list") && i + 1 < args.size()) {
            meterList = args[++i].toStdString();
        } else if (args[i] == QStringLiteral("--startup-figures")) {
            figures = true;
        } else {
            std::fprintf(stderr, "usage: heatbench [--meter-list FILE] [--startup-figures]\n");
            return 2;
        }
    }

    std::filesystem::path program;
    try {
        program = runningExecutablePath();
    } catch (const std::exception& e) {
        QMessageBox::critical(nullptr, QStringLiteral("heatbench"), QString::fromUtf8(e.what()));
        return 1;
    }
    const std::filesystem::path folder = program.parent_path();
    const std::filesystem::path ini = settingsFilePath(program);

    // The main window first: its creation loads the window settings, writes the table's
    // headers and blanks the panels.
    MainWindowSetup setup;
    setup.settings = windowSettingsIn(ini, folder);
    setup.programFolder = folder;
    setup.settingsFile = ini;
    TForm1 form1(std::move(setup));

    // Then the report settings dialog, hidden until "Options", "Settings"; from here on the
    // report reads its fields. A child of the main window, so that closing the main window
    // ends the program also while the dialog is open.
    ReportSettingsForm reportSettings;
    TForm2 form2(reportSettings, reportSettingsIn(ini), form1.log(), form1.reporter(), &form1);
    form2.FormCreate();
    form1.setSettingsHandler([&form2] { form2.showSettings(); });
    form1.attachReport(reportSettings);

    // How the bench judges its counts ([Verification]); a value not taken is logged.
    runAtEventBoundary(
        [&] {
            std::vector<std::string> problems;
            const VerificationSettings verification =
                LoadVerificationSettings(IniFile(ini), problems);
            form1.applyVerification(verification);
            for (const std::string& p : problems)
                form1.log().append(p);
        },
        form1.reporter());

    if (meterList) runAtEventBoundary([&] { form1.loadMeterList(*meterList); }, form1.reporter());

    // SIGTERM, SIGHUP and SIGINT stop a run (the generator too) before the window closes.
    std::optional<TerminationSignals> endSignals;
    try {
        endSignals.emplace();
        QObject::connect(&*endSignals, &TerminationSignals::received, &form1,
                         [&form1](int signal) { form1.closeOnSignal(signal); });
    } catch (const std::exception& e) {
        std::fprintf(stderr,
                     "heatbench: %s; a signal will end the program without stopping a run\n",
                     e.what());
    }

    form1.show();
    if (figures) {
        // Once the event loop has painted the shown window.
        QTimer::singleShot(0, [&] {
            form1.repaint();
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - started);
            std::printf("shown_after_ms %lld\nrss_kb %ld\n", static_cast<long long>(ms.count()),
                        residentKb());
            form1.close();
        });
    }
    // Closing the main window stops a run, then saves its settings; the ports are then
    // released without sending anything more.
    return QApplication::exec();
}
