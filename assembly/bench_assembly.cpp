#include "assembly/bench_assembly.h"

#include "base/bench_error.h"
#include "metrology/plan.h"
#include "platform/server_url.h"
#include "platform/whole_number.h"

namespace heatbench {

BenchAssembly::BenchAssembly(BenchDevices devices, BenchSurroundings surroundings)
    : devices_(std::move(devices)),
      surroundings_(std::move(surroundings)),
      context_{*devices_.clock, surroundings_.log, surroundings_.dialogs, surroundings_.report,
               surroundings_.format},
      recordFile_(surroundings_.recordFolder),
      link_(*devices_.meterPort, *devices_.probe, surroundings_.settings.meterPort,
            surroundings_.settings.link, context_),
      generator_(*devices_.generatorPort, *devices_.probe,
                 {surroundings_.settings.generatorPort, surroundings_.settings.generator,
                  surroundings_.settings.generatorView},
                 context_),
      cycle_(link_, generator_, {table_, panels_, surroundings_.settings.startButton},
             surroundings_.settings.start, context_),
      records_(recordFile_, table_, panels_, surroundings_.settings.records, context_) {
    cycle_.setPollSink([this](const PollRecord& r) {
        if (archive_) {
            archive_->poll(r, table_);
            tellSender(r.t && archive_->currentRun() ? *archive_->currentRun() : std::string());
        }
        if (pollListener_) pollListener_(r);
    });
    // The archive listens to the run on its own.
    archiveListens_ = cycle_.run().subscribe([this](const RunEvent& e) {
        if (e.kind == RunEvent::Kind::Started) archiveRunStarted();
        if (e.kind == RunEvent::Kind::StopStepsDone) archiveRunStopped();
    });
}

BenchAssembly::~BenchAssembly() {
    // The worker is joined before the archive goes; what it did not send stays in the file.
    sender_.reset();
}

void BenchAssembly::applyVerification(const VerificationSettings& settings) {
    verification_ = settings;
    generator_.timeline().setSettings(settings.timing);
    cycle_.setPlannedPulses(
        settings.plannedPulses, [this](const CheckPlan::Figures& f) -> CheckPlan::Planned {
            if (!f.stepKWh) return {std::nullopt, "the register's step in kWh is not known"};
            if (!(f.sweepS > 0)) return {std::nullopt, "the time between its polls is not known"};
            if (!(f.frequencyHz > 0))
                return {std::nullopt, "the generator's frequency is not known"};
            try {
                return {
                    metrology::planCheck({testPointOf(verification_, cycle_.runCheck()), *f.stepKWh,
                                          f.countUncertainty, f.sweepS, f.frequencyHz})
                        .pulses,
                    {}};
            } catch (const BenchError& e) {
                return {std::nullopt, e.what()};  // no plan gets there: reading 3 as without one
            }
        });
}

CheckVerdict BenchAssembly::verdict() const {
    return judgeCheck(cycle_.polls().records(), table_, verification_, cycle_.runCheck(),
                      cycle_.plannedPulsesInUse());
}

ExcelReport& BenchAssembly::attachReport(const ReportSettingsForm& settings,
                                         SpreadsheetAutomation& automation) {
    report_ = std::make_unique<ExcelReport>(table_, panels_, surroundings_.settings.workbook,
                                            settings, automation, context_);
    return *report_;
}

}  // namespace heatbench

namespace heatbench {

BenchArchive& BenchAssembly::openArchive(std::filesystem::path file, SqlOpener opener,
                                         std::function<void(const std::string&)> tell) {
    ArchiveClock clock;
    clock.monotonicUs = [this] { return devices_.clock->monotonicUs(); };
    archive_ =
        std::make_unique<BenchArchive>(std::move(file), std::move(opener), std::move(clock),
                                       [this, tell = std::move(tell)](const std::string& line) {
                                           surroundings_.log.append(line);
                                           if (tell) tell(line);
                                       });
    archive_->setOperator(operator_);
    archive_->setBenchName(benchName_);
    return *archive_;
}

ArchiveSender& BenchAssembly::openServerArchive(const std::string& url, SqlOpener opener,
                                                WorkerFactory workers,
                                                std::function<void(const std::string&)> tell) {
    if (!archive_) throw BenchError("the server archive needs the local archive first");
    if (const auto why = whyServerUrlUnusable(url)) throw BenchError(*why);
    sender_.reset();
    ArchiveSender::Listener listener;
    auto told = [this, tell](const std::string& line) {
        surroundings_.log.append(line);
        if (tell) tell(line);
    };
    listener.unavailable = [this, told](const std::string& why) {
        serverWasDown_ = true;
        told(why);
        if (serverListener_) serverListener_(serverState());
    };
    listener.runsWaiting = [this, told](std::size_t runs) {
        if (serverListener_) serverListener_(serverState());
        // The log hears of the server's problems and of its coming back, not of each count.
        if (sender_ && sender_->problem().empty() && serverWasDown_) {
            serverWasDown_ = false;
            told("The archive on " + shownServerUrl(sender_->url()) + " is written again (" +
                 std::to_string(runs) + " runs waiting)");
        }
    };
    sender_ = std::make_unique<ArchiveSender>(url, archiveProgramVersion(), std::move(opener),
                                              workers(), std::move(listener));
    // The unavailable texts come before the count that follows them.
    tellSender("");
    return *sender_;
}

void BenchAssembly::openArchives(const ArchiveSetup& setup) {
    setOperator(setup.operatorName);
    setBenchName(setup.benchName);
    if (!setup.file.empty()) openArchive(setup.file, setup.opener, setup.tell);
    if (!setup.serverUrl.empty())
        openServerArchive(setup.serverUrl, setup.opener, setup.workers, setup.tell);
}

BenchAssembly::ServerState BenchAssembly::serverState() const {
    if (!sender_) return {};
    return {sender_->runsWaiting(), sender_->problem()};
}

void BenchAssembly::tellSender(const std::string& runId) {
    if (sender_ && archive_) sender_->somethingNew(archive_->file(), runId);
}

void BenchAssembly::tellSenderOfSave() {
    if (archive_) tellSender(archive_->runOfSaves().value_or(std::string()));
}

void BenchAssembly::setOperator(std::string name) {
    operator_ = std::move(name);
    if (archive_) archive_->setOperator(operator_);
}

void BenchAssembly::setBenchName(std::string name) {
    benchName_ = std::move(name);
    if (archive_) archive_->setBenchName(benchName_);
}

std::vector<HistoryCheck> BenchAssembly::history(const std::string& serial) {
    return archive_ ? archive_->history(serial) : std::vector<HistoryCheck>{};
}

bool BenchAssembly::saveLocalOnly() {
    const bool saved = records_.Button_saveDBClick();
    if (archive_)
        archive_->saved(kSaveRecordFile, recordFile_.path().string(),
                        saved                  ? "ok"
                        : recordFile_.exists() ? "failed (see the log)"
                                               : "the file does not exist");
    tellSenderOfSave();
    return saved;
}

void BenchAssembly::noteReportSent(const std::string& workbook, const std::string& outcome) {
    if (archive_) archive_->saved(kSaveWorkbook, workbook, outcome);
    tellSenderOfSave();
}

void BenchAssembly::archiveRunStarted() {
    if (!archive_) return;
    const BenchSettings& s = surroundings_.settings;
    ArchiveRunStart start;
    start.check = cycle_.runCheck();
    start.verification = verification_;
    if (const auto timeout = readWholeNumber(s.link.replyTimeoutText())) start.timeoutMs = *timeout;
    const auto line = [](const PortFields& f) {
        return f.name() + " " + f.speedText() + " " + f.parityText();
    };
    start.meterLine = line(s.meterPort);
    start.generatorLine = line(s.generatorPort);
    archive_->runStarted(start);
    if (archive_->currentRun()) tellSender(*archive_->currentRun());
}

void BenchAssembly::archiveRunStopped() {
    if (!archive_ || !archive_->currentRun()) return;
    CheckVerdict judged;
    try {
        judged = verdict();
    } catch (const std::exception& e) {
        // The table and the end are kept all the same; the log says why no verdict.
        surroundings_.log.append(std::string("No verdict for the archive: ") + e.what());
    }
    const std::optional<std::string> run = archive_->currentRun();
    archive_->runEnded(table_, judged);
    if (run) tellSender(*run);
}

}  // namespace heatbench
