#include "cli/run_command.h"

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <QCoreApplication>
#include <QTimer>

#include "cli/run_options.h"
#include "generator/pulse_generator.h"
#include "link/mbus_link.h"
#include "link/reading_cycle.h"
#include "platform/bench_log.h"
#include "platform/device_probe.h"
#include "platform/dialogs.h"
#include "platform/event_boundary.h"
#include "platform/map_controls.h"
#include "platform/qt_clock.h"
#include "platform/qt_serial_port.h"
#include "platform/regional_format.h"
#include "platform/xlsx_automation.h"
#include "records/record_commands.h"
#include "report/report.h"
#include "report/report_settings.h"
#include "records/record_file.h"
#include "table/meter_list.h"
#include "table/meter_list_writer.h"
#include "table/meter_panels.h"
#include "table/meter_table.h"

namespace heatbench {
namespace {

volatile std::sig_atomic_t gSignal = 0;
extern "C" void onSignal(int signo) { gSignal = signo; }

constexpr int kExitStopped = 0, kExitFailure = 1, kExitUsage = 2, kExitCutShort = 3;
constexpr int kWatchMs = 20;

// Message boxes of a headless bench go to standard error.
class ConsoleDialogs : public Dialogs {
public:
    void message(std::string_view text) override { print("message", text); }
    void error(std::string_view text) override {
        print("error", text);
        errors.emplace_back(text);
    }
    std::optional<std::string> chooseFile(std::string_view) override {
        std::optional<std::string> f = std::move(nextFile);
        nextFile.reset();
        return f;
    }
    std::optional<std::string> nextFile;
    std::vector<std::string> errors;

private:
    static void print(const char* kind, std::string_view text) {
        std::fprintf(stderr, "heatbench-cli run: %s: %.*s\n", kind, static_cast<int>(text.size()),
                     text.data());
    }
};

void fillControls(Controls& c, const RunOptions& o) {
    c.setText(Control::Combo_com1, o.meterPort);
    c.setText(Control::Combo_speed1, o.meterSpeed);
    c.setText(Control::Combo_parity1, o.meterParity);
    c.setText(Control::Edit_timeout, o.timeout);
    c.setText(Control::Combo_com2, o.generatorPort);
    c.setText(Control::Combo_speed2, o.generatorSpeed);
    c.setText(Control::Combo_parity2, o.generatorParity);
    c.setText(Control::Edit_frequency, o.frequency);
    c.setText(Control::Edit_duration, "600");
    c.setChecked(Control::CheckBox1, o.autoSet);
    c.setChecked(Control::Check_multical66, o.multical66);
    c.setChecked(Control::Check_clearValues, o.clearValues);
    c.setChecked(Control::Check_clearPulses, o.clearPulses);
    c.setChecked(Control::FirstPass, o.check == 1);
    c.setChecked(Control::SecondPass, o.check == 2);
    c.setChecked(Control::ThirdPass, o.check == 3);
    c.setCaption(Control::Butt_start, "START");
    c.setCaption(Control::Label_pulses, "0");
    c.setEnabled(Control::Butt_stopGenerator, false);
}

class HeadlessBench {
public:
    explicit HeadlessBench(const RunOptions& o)
        : options_(o),
          log_([](std::string_view line) {
              std::fwrite(line.data(), 1, line.size(), stdout);
              std::fputc('\n', stdout);
              std::fflush(stdout);
          }),
          report_([this](const std::string& text) { log_.append(text); }),
          meterSerial_(report_),
          generatorSerial_(report_),
          link_(meterSerial_, probe_, controls_, log_, clock_, report_),
          generator_(generatorSerial_, probe_, controls_, log_, dialogs_, clock_, report_),
          cycle_(link_, generator_, table_, panels_, controls_, log_, clock_,
                 RegionalFormat::system()) {
        fillControls(controls_, o);
    }

    int run() {
        dialogs_.nextFile = options_.meters;
        Clear2Click(table_, dialogs_);
        if (!dialogs_.errors.empty()) return kExitFailure;
        if (!link_.OpenComPort()) {
            std::fprintf(stderr, "heatbench-cli run: the meter port %s cannot be opened (%s)\n",
                         options_.meterPort.c_str(), controls_.statusText(0).c_str());
            return kExitFailure;
        }
        runAtEventBoundary([this] { cycle_.Butt_startClick(); }, report_);
        int status = watch();
        stopIfRunning();
        if (status == kExitStopped || status == kExitCutShort)
            if (!writeOutputs()) status = kExitFailure;
        return status;
    }

private:
    // Runs the event loop until the cycle stops, the time is up, a signal comes, or the
    // cycle runs with nothing left to ask.
    int watch() {
        int status = kExitStopped;
        QTimer watchdog;
        QObject::connect(&watchdog, &QTimer::timeout, [&] {
            if (gSignal != 0) {
                std::fprintf(stderr, "heatbench-cli run: interrupted by signal %d\n",
                             static_cast<int>(gSignal));
                status = kExitFailure;
            } else if (cycle_.idleWhileRunning()) {
                log_.append("Nothing left to ask: stopping the run");
                status = kExitCutShort;
            } else if (cycle_.processStarted()) {
                return;
            } else if (controls_.caption(Control::Butt_start) == "STOP") {
                status = kExitFailure;  // the port went away at the start
            }
            QCoreApplication::quit();
        });
        watchdog.start(kWatchMs);
        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, [&] {
            log_.append("Time limit of " + std::to_string(options_.maxSeconds) +
                        " s reached: stopping the run");
            status = kExitCutShort;
            QCoreApplication::quit();
        });
        deadline.start(std::chrono::seconds(options_.maxSeconds));
        QCoreApplication::exec();
        return status;
    }

    // The generator is never left pulsing, whatever ended the run.
    void stopIfRunning() {
        if (controls_.caption(Control::Butt_start) == "STOP")
            runAtEventBoundary([this] { cycle_.Butt_startClick(); }, report_);
    }

    bool writeOutputs() {
        bool ok = true;
        if (!options_.tableOut.empty()) {
            try {
                writeMeterList(table_, options_.tableOut);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "heatbench-cli run: %s\n", e.what());
                ok = false;
            }
        }
        if (!options_.excel.empty() && !sendToWorkbook()) ok = false;
        if (!options_.saveLocal.empty()) {
            RecordFile file(options_.saveLocal);
            if (!file.exists()) {
                std::fprintf(stderr, "heatbench-cli run: %s does not exist\n", file.path().c_str());
                return false;
            }
            RecordCommands records(file, table_, panels_, controls_, log_, dialogs_);
            if (!records.Button_saveDBClick()) {
                std::fprintf(stderr, "heatbench-cli run: saving to %s failed (see the log)\n",
                             file.path().c_str());
                ok = false;
            }
        }
        return ok;
    }

    // As "Send to Excell" with "Start Excell" unchecked: saved over the workbook.
    bool sendToWorkbook() {
        ReportSettingsForm form;
        if (const auto failed = LoadReportSettings(options_.settings, form)) {
            std::fprintf(stderr, "heatbench-cli run: cannot read the report settings: %s\n", failed->c_str());
            return false;
        }
        form.Check_startExcell = false;
        controls_.setText(Control::Edit_filepath, options_.excel);
        XlsxAutomation automation;
        ExcelReport report(table_, panels_, controls_, form, dialogs_, automation);
        const std::size_t errorsBefore = dialogs_.errors.size();
        bool ok = true;
        runAtEventBoundary([&] { report.Butt_excellClick(); }, [&](const std::string& text) {
            std::fprintf(stderr, "heatbench-cli run: the report failed: %s\n", text.c_str());
            ok = false;
        });
        return ok && dialogs_.errors.size() == errorsBefore;
    }

    RunOptions options_;
    MemoryLog log_;
    ErrorReporter report_;
    MapControls controls_;
    ConsoleDialogs dialogs_;
    QtClock clock_;
    PosixDeviceProbe probe_;
    QtSerialPort meterSerial_;
    QtSerialPort generatorSerial_;
    MeterTable table_;
    MeterPanels panels_;
    MbusLink link_;
    PulseGenerator generator_;
    ReadingCycle cycle_;
};

}  // namespace

int runBenchCommand(const std::vector<std::string>& args) {
    const ParsedRunOptions parsed = parseRunOptions(args);
    if (!parsed.options) {
        std::fprintf(stderr, "heatbench-cli run: %s\n\n%s", parsed.error.c_str(), kRunUsage);
        return kExitUsage;
    }
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    try {
        HeadlessBench bench(*parsed.options);
        return bench.run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "heatbench-cli run: %s\n", e.what());
        return kExitFailure;
    }
}

}  // namespace heatbench
