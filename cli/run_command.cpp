#include "cli/run_command.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <tuple>

#include <unistd.h>

#include "assembly/bench_assembly.h"
#include "base/bench_error.h"
#include "cli/console_dialogs.h"
#include "cli/poll_json.h"
#include "cli/run_options.h"
#include "cli/run_settings.h"
#include "cli/verdict_json.h"
#include "platform/bench_log.h"
#include "platform/dialogs.h"
#include "platform/event_boundary.h"
#include "platform/file_layer.h"
#include "platform/qt_background_worker.h"
#include "platform/qt_devices.h"
#include "platform/qt_sql_database.h"
#include "platform/regional_format.h"
#include "platform/server_url.h"
#include "platform/xlsx_automation.h"
#include "report/report_settings.h"
#include "table/meter_list.h"
#include "table/meter_list_writer.h"

namespace heatbench {
namespace {

volatile std::sig_atomic_t gSignal = 0;
// Every ending signal so far: the wait for the server ends at one that comes during it.
volatile std::sig_atomic_t gSignals = 0;
extern "C" void onSignal(int signo) {
    gSignal = signo;
    gSignals = gSignals + 1;
}

// SIGXFSZ is what the kernel sends the process whose write passes its file size limit
// (ulimit -f); with the signal caught the write fails with EFBIG instead, and each writer
// handles that as a full disk (the archive waits for room, a log that cannot be written ends
// the run). Only one sent by another process ends the run, as every other ending signal.
volatile std::sig_atomic_t gOwnPid = 0;
extern "C" void onFileSizeSignal(int signo, siginfo_t* info, void*) {
    if (info && info->si_code == SI_USER && info->si_pid == gOwnPid) return;
    onSignal(signo);
}

constexpr int kExitStopped = 0, kExitFailure = 1, kExitUsage = 2, kExitCutShort = 3;
constexpr int kWatchMs = 20;
// How long the end of a run waits for the server to take what the run archived, the last
// part of it for the worker to end its call once told to stop.
constexpr int kServerWaitMs = 5000;
constexpr int kServerStopMs = 300;

// Every signal whose default action ends the process only sets gSignal, so that the run
// ends through STOP and the generator is never left pulsing. A signal the caller had set
// to be ignored (nohup, a background job) stays ignored: it would not end us either.
// SIGPIPE is ignored: a reader that went away shows as a failed write of the log.
// Left at their default: SIGKILL and SIGSTOP, which cannot be caught, and the signals of
// a fault in this process (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS),
// after which it cannot go on safely.
void catchEndingSignals() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);

    struct sigaction catcher {};
    catcher.sa_handler = onSignal;
    sigemptyset(&catcher.sa_mask);
    catcher.sa_flags = SA_RESTART;
    const auto take = [&](int signo) {
        struct sigaction before {};
        if (sigaction(signo, nullptr, &before) != 0 || before.sa_handler == SIG_IGN) return;
        sigaction(signo, &catcher, nullptr);
    };
    for (const int signo : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM,
                            SIGPROF, SIGXCPU, SIGIO})
        take(signo);
    gOwnPid = static_cast<std::sig_atomic_t>(::getpid());
    struct sigaction fileSize {};
    fileSize.sa_sigaction = onFileSizeSignal;
    sigemptyset(&fileSize.sa_mask);
    fileSize.sa_flags = SA_RESTART | SA_SIGINFO;
    struct sigaction before {};
    if (sigaction(SIGXFSZ, nullptr, &before) == 0 && before.sa_handler != SIG_IGN)
        sigaction(SIGXFSZ, &fileSize, nullptr);
#ifdef SIGPWR
    take(SIGPWR);
#endif
#ifdef SIGSTKFLT
    take(SIGSTKFLT);
#endif
    for (int signo = SIGRTMIN; signo <= SIGRTMAX; ++signo)
        take(signo);
}

void complain(const std::string& text) {
    std::fprintf(stderr, "heatbench-cli run: %s\n", text.c_str());
}

// Each meter row has its third reading: its flag, or its Third value cell.
bool everyMeterHasItsThirdReading(const MeterTable& table) {
    for (int r = 1; r < table.rowCount(); ++r)
        if (!table.StopRead()[r] && table.text(Col::kThirdValue, r).empty()) return false;
    return table.rowCount() > 1;
}

// msrs.dat is written only with --save-local; without it the record file's commands are
// never used, and the current folder stands in.
std::filesystem::path recordFolder(const RunOptions& o) {
    return o.saveLocal.empty() ? std::filesystem::current_path()
                               : std::filesystem::path(o.saveLocal);
}

class HeadlessBench {
  public:
    HeadlessBench(const RunOptions& o, const CheckedOutputs& outputs)
        : options_(o),
          reportSettings_(outputs.report),
          log_([this](std::string_view line) { echo(line); }),
          report_([this](const std::string& text) { log_.append(text); }),
          bench_(systemDevices(report_), {settings_.settings(), log_, dialogs_, report_,
                                          RegionalFormat::system(), recordFolder(o)}) {
        // The archive is a record, not the measurement: a fault is told, the run goes on.
        ArchiveSetup archive;
        archive.operatorName = outputs.operatorName;
        archive.benchName = outputs.benchName;
        archive.file = archiveFileOf(o);
        archive.serverUrl = outputs.serverUrl;
        archive.opener = openQtSqlDatabase;
        archive.workers = makeQtBackgroundWorker;
        archive.tell = [](const std::string& line) { complain(line); };
        bench_.openArchives(archive);
    }
    void setVerification(const VerificationSettings& v) { bench_.applyVerification(v); }
    HeadlessBench(const HeadlessBench&) = delete;
    HeadlessBench& operator=(const HeadlessBench&) = delete;
    // Also when an error unwinds the run: the generator is never left pulsing.
    ~HeadlessBench() {
        if (started_ && !stopped_) stop();
    }

    int run() {
        bench_.loadMeterList(options_.meters);
        if (!dialogs_.errors.empty()) return kExitFailure;
        // Without a meter row the first tick would find "every meter" read and end the run.
        if (bench_.table().rowCount() <= 1) {
            complain("the meter list has no meters: " + options_.meters + " holds no line");
            return kExitUsage;
        }
        if (!removeEarlierOutputs()) return kExitUsage;
        if (!openPolls()) return kExitFailure;
        int status = runCycle();
        if (started_) stop();
        if (!writeVerdict() && status == kExitStopped) status = kExitFailure;
        if (!closePolls() && status == kExitStopped) status = kExitFailure;
        // Whatever ended the run, what it measured is kept.
        bool ok = writeTable();
        // The results of a check go only where a complete check belongs.
        if (status == kExitStopped) ok = writeResults() && ok;
        if (!ok) status = kExitFailure;
        if (logGone_ && status != kExitFailure) {
            complain("the log cannot be written (" + logError_ + ")");
            status = kExitFailure;
        }
        waitForServer();
        return status;
    }

  private:
    // A log line that cannot be written ends the run: nobody would see how it went.
    void echo(std::string_view line) {
        if (logGone_) return;
        errno = 0;
        const bool written = std::fwrite(line.data(), 1, line.size(), stdout) == line.size() &&
                             std::fputc('\n', stdout) != EOF && std::fflush(stdout) == 0;
        if (written) return;
        logGone_ = true;
        logError_ = errno != 0 ? std::strerror(errno) : "the write failed";
    }

    // What an earlier run left under this run's names goes before START, so that a run that
    // is killed leaves nothing that could be taken for its own. A link keeps naming the file
    // that takes the new content.
    bool removeEarlierOutputs() {
        for (auto [option, path, real] :
             {std::tuple{"--table-out", &options_.tableOut, &tableTarget_},
              std::tuple{"--verdict-out", &options_.verdictOut, &verdictTarget_}}) {
            if (path->empty()) continue;
            *real = FileLayer::system().resolved(*path);
            std::error_code error;
            std::filesystem::remove(*real, error);
            if (error) {
                complain(std::string(option) + ": the earlier \"" + real->string() +
                         "\" cannot be removed: " + error.message());
                return false;
            }
        }
        return true;
    }

    // The poll record, one JSON line per poll, flushed as it comes, so that a run that is
    // killed keeps every poll made until then.
    bool openPolls() {
        if (options_.pollsOut.empty()) return true;
        polls_.reset(std::fopen(options_.pollsOut.c_str(), "w"));
        if (!polls_) {
            complain("cannot write the poll record " + options_.pollsOut + ": " +
                     std::strerror(errno));
            return false;
        }
        bench_.setPollListener([this](const PollRecord& r) { writePoll(r); });
        return true;
    }
    void writePoll(const PollRecord& r) {
        if (pollsGone_ || !polls_) return;
        const std::string line = pollJsonLine(r);
        errno = 0;
        if (std::fwrite(line.data(), 1, line.size(), polls_.get()) == line.size() &&
            std::fflush(polls_.get()) == 0)
            return;
        pollsGone_ = true;
        pollsError_ = errno != 0 ? std::strerror(errno) : "the write failed";
    }
    bool closePolls() {
        if (!polls_) return true;
        const bool closed = std::fclose(polls_.release()) == 0;
        if (pollsGone_ || !closed) {
            complain("the poll record " + options_.pollsOut + " cannot be written (" +
                     (pollsGone_ ? pollsError_ : std::string(std::strerror(errno))) + ")");
            return false;
        }
        return true;
    }

    // Why the run must end now, or nullopt; a reason is printed once.
    std::optional<int> interrupted() {
        if (gSignal != 0) {
            const int signo = gSignal;
            const char* name = strsignal(signo);
            complain("interrupted by signal " + std::to_string(signo) + " (" + (name ? name : "?") +
                     "): the run was stopped");
            return kExitFailure;
        }
        if (logGone_) {
            complain("the log cannot be written (" + logError_ + "): the run was stopped");
            return kExitFailure;
        }
        if (pollsGone_) {
            complain("the poll record cannot be written (" + pollsError_ +
                     "): the run was stopped");
            return kExitFailure;
        }
        return std::nullopt;
    }

    int runCycle() {
        if (const auto status = interrupted()) return *status;
        // A list whose every meter has its third reading would be asked nothing new: the
        // cycle would poll until the time ran out.
        if (!options_.clearValues && everyMeterHasItsThirdReading(bench_.table())) {
            log_.append(kNothingLeftToAsk);
            return kExitCutShort;
        }
        if (!bench_.link().OpenComPort()) {
            complain("the meter port " + options_.meterPort + " cannot be opened (" +
                     settings_.meterPort().status() + ")");
            return kExitFailure;
        }
        if (!bench_.generator().OpenComGenerator()) {
            complain("the generator port " + options_.generatorPort + " cannot be opened (" +
                     settings_.generatorPort().status() + ")");
            return kExitFailure;
        }
        std::optional<std::string> startFailed;
        started_ = true;
        runAtEventBoundary([this] { bench_.cycle().Butt_startClick(); },
                           [&](const std::string& text) {
                               startFailed = text;
                               report_(text);
                           });
        if (startFailed) {
            complain("START failed: " + *startFailed);
            return kExitFailure;
        }
        // The generator's timer polls its count from the moment it has started.
        if (!bench_.generator().TimerGenerator().enabled()) {
            complain("the generator did not start (see the log): the run was stopped");
            return kExitFailure;
        }
        return watch();
    }

    // Runs the event loop until the cycle stops, the time is up, a signal comes, the log
    // is gone, or the cycle runs with nothing left to ask.
    int watch() {
        int status = kExitStopped;
        bool timeUp = false;
        bool decided = false;
        QTimer watchdog;
        const auto decide = [&] {
            if (decided) return;
            const ReadingCycle& cycle = bench_.cycle();
            if (cycle.run().asksNothing() && !cycle.processStarted()) {
                status = kExitCutShort;  // the log has said why
            } else if (!cycle.processStarted() && cycle.runEnd() == RunEnd::Finished) {
                status = kExitStopped;  // every meter has its third reading
            } else if (!cycle.processStarted() && cycle.runEnd() == RunEnd::GeneratorLost &&
                       cycle.generatorFault()) {
                // The cycle has applied STOP; whether "set stop" went out is known now.
                complain("the run was stopped before every meter had its third reading: " +
                         generatorFaultText(*cycle.generatorFault(), options_.generatorPort,
                                            bench_.generator().countSilenceLimitS(),
                                            bench_.generator().stopWentOut()));
                status = kExitFailure;
            } else if (const auto ended = interrupted()) {
                status = *ended;
            } else if (timeUp) {
                log_.append("Time limit of " + std::to_string(options_.maxSeconds) +
                            " s reached: stopping the run");
                status = kExitCutShort;
            } else if (cycle.idleWhileRunning()) {
                log_.append("Nothing left to ask: stopping the run");
                status = kExitCutShort;
            } else if (cycle.processStarted()) {
                return;
            } else if (cycle.runEnd() == RunEnd::MeterPortLost) {
                complain("the meter port " + options_.meterPort + " cannot be opened any more (" +
                         settings_.meterPort().status() +
                         "): the run ended before every meter had its third reading");
                status = kExitFailure;
            } else {
                complain("the run ended before every meter had its third reading (see the log)");
                status = kExitFailure;
            }
            decided = true;  // one decision: nothing later may change it before exec returns
            watchdog.stop();
            QCoreApplication::quit();
        };
        QObject::connect(&watchdog, &QTimer::timeout, decide);
        // The run's end is decided on as soon as the run says it is over, once its stop has
        // gone out (a lost meter line has no STOP steps); the watchdog sees to the rest. A
        // timer of this call's own: nothing of the decision is left behind once it returns.
        QTimer soon;
        soon.setSingleShot(true);
        QObject::connect(&soon, &QTimer::timeout, decide);
        const BenchRun::Subscription ends = bench_.run().subscribe([&](const RunEvent& e) {
            const bool over =
                e.kind == RunEvent::Kind::StopStepsDone ||
                (e.kind == RunEvent::Kind::Ended && bench_.run().end() == RunEnd::MeterPortLost);
            if (over) soon.start(0);
        });
        watchdog.start(kWatchMs);
        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, [&] { timeUp = true; });
        deadline.start(std::chrono::seconds(options_.maxSeconds));
        QCoreApplication::exec();
        return status;
    }

    // The STOP steps whatever the caption shows: after the automatic stop they only repeat
    // "set stop", after anything else they are what stops the generator.
    void stop() {
        stopped_ = true;
        runAtEventBoundary([this] { bench_.cycle().stopRun(); },
                           [](const std::string& text) { complain("STOP failed: " + text); });
    }

    // The server is a copy: the run's outcome stands whatever it took. What it did not take
    // stays in the local file and goes with the next run that names the server. The wait is
    // at most kServerWaitMs whatever the server does, and a signal during it (the one that
    // ended the run already applied STOP) ends it at once.
    void waitForServer() {
        ArchiveSender* sender = bench_.sender();
        BenchArchive* archive = bench_.archive();
        if (!sender || !archive) return;
        archive->flush();
        sender->somethingNew(archive->file(), archive->runOfSaves().value_or(std::string()));
        const std::sig_atomic_t signalsBefore = gSignals;
        const auto signalled = [&] { return gSignals != signalsBefore; };
        QElapsedTimer waited;
        waited.start();
        while (!sender->allSent() && waited.elapsed() < kServerWaitMs - kServerStopMs &&
               !signalled()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            if (!sender->allSent()) QThread::msleep(20);
        }
        if (sender->allSent()) return;
        complain(notSentText(*sender, archive->file().string(), signalled() ? gSignal : 0));
        // A worker in a call to a server that does not answer is left to itself: what it
        // did not send is in the local file.
        sender->stop(signalled() ? 0 : kServerStopMs);
    }
    static std::string notSentText(const ArchiveSender& sender, const std::string& file,
                                   int endedBy) {
        const auto waiting = sender.runsNotOnServer();
        const std::string count =
            waiting ? std::to_string(*waiting) + (*waiting == 1 ? " run waiting" : " runs waiting")
            : sender.runsWaiting() ? std::string("how many runs wait is not known")
                                   : std::string("the server has not answered");
        return "not everything reached the server " + shownServerUrl(sender.url()) + " (" + count +
               (sender.problem().empty() ? "" : "; " + sender.problem()) +
               (endedBy ? "; the wait was ended by signal " + std::to_string(endedBy) : "") +
               "): it stays in " + shownTarget(file) +
               " and is sent by the next run with this server";
    }

    // The verdict of the run's check, on every way out: what was measured, judged.
    bool writeVerdict() {
        if (options_.verdictOut.empty()) return true;
        try {
            // Whole or not at all: a full disk leaves no part of a verdict.
            FileLayer::system().replace(verdictTarget_, verdictJson(bench_.verdict()));
        } catch (const std::exception& e) {
            complain(e.what());
            return false;
        }
        return true;
    }

    bool writeTable() {
        if (options_.tableOut.empty()) return true;
        try {
            FileLayer::system().replace(tableTarget_, meterListText(bench_.table()));
        } catch (const std::exception& e) {
            complain(e.what());
            return false;
        }
        return true;
    }

    bool writeResults() {
        bool ok = true;
        if (!options_.excel.empty() && !logGone_ && !sendToWorkbook()) ok = false;
        if (!options_.saveLocal.empty() && !logGone_) {
            const RecordFile& file = bench_.recordFile();
            if (!file.exists()) {
                complain(file.path().string() + " does not exist");
                if (BenchArchive* archive = bench_.archive())
                    archive->saved(kSaveRecordFile, file.path().string(),
                                   "the file does not exist");
                return false;
            }
            if (!bench_.saveLocalOnly()) {
                complain("saving to " + file.path().string() + " failed (see the log)");
                ok = false;
            }
        }
        return ok;
    }

    // As "Send to Excell" with "Start Excell" unchecked: saved over the workbook.
    bool sendToWorkbook() {
        if (!reportSettings_) {
            complain("the report settings were not read");
            return false;
        }
        ReportSettingsForm form = *reportSettings_;
        form.Check_startExcell = false;
        XlsxAutomation automation;
        ExcelReport& report = bench_.attachReport(form, automation);
        const std::size_t errorsBefore = dialogs_.errors.size();
        bool ok = true;
        std::string outcome = "ok";
        runAtEventBoundary([&] { report.Butt_excellClick(); },
                           [&](const std::string& text) {
                               complain("the report failed: " + text);
                               outcome = text;
                               ok = false;
                           });
        if (ok && dialogs_.errors.size() != errorsBefore) {
            ok = false;
            outcome = dialogs_.errors.back();
        }
        bench_.noteReportSent(options_.excel, outcome);
        return ok;
    }

    RunOptions options_;
    std::optional<ReportSettingsForm> reportSettings_;
    bool started_ = false;  // START was pressed: the STOP steps are due
    bool stopped_ = false;
    bool logGone_ = false;
    std::string logError_;
    struct FileCloser {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    std::unique_ptr<std::FILE, FileCloser> polls_;
    // Where --table-out and --verdict-out go: the files they name, through a link.
    std::filesystem::path tableTarget_, verdictTarget_;
    bool pollsGone_ = false;
    std::string pollsError_;
    MemoryLog log_;
    ErrorReporter report_;
    RunSettings settings_{options_};
    ConsoleDialogs dialogs_{"run"};
    BenchAssembly bench_;
};

}  // namespace

int runBenchCommand(const std::vector<std::string>& args) {
    catchEndingSignals();
    const ParsedRunOptions parsed = parseRunOptions(args);
    if (!parsed.options) {
        std::fprintf(stderr, "heatbench-cli run: %s\n\n%s", parsed.error.c_str(), kRunUsage);
        return kExitUsage;
    }
    CheckedOutputs outputs = checkRunOutputs(*parsed.options);
    if (!outputs.error.empty()) {
        complain(outputs.error);
        return kExitUsage;
    }
    for (const std::string& note : outputs.settingsNotes)
        complain(note);
    try {
        HeadlessBench bench(*parsed.options, outputs);
        bench.setVerification(outputs.verification);
        return bench.run();
    } catch (const std::exception& e) {
        complain(e.what());
        return kExitFailure;
    }
}

}  // namespace heatbench
