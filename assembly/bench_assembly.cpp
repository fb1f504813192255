#include "assembly/bench_assembly.h"

#include "base/bench_error.h"
#include "metrology/plan.h"
#include "platform/server_url.h"
#include "platform/whole_number.h"
#include "table/meter_list.h"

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
        keepPoll(r);
        // A run that asks nothing is no check: the archive keeps none of it.
        if (archive_ && !(r.t && cycle_.run().asksNothing())) {
            archive_->poll(r, table_);
            tellSender(r.t && archive_->currentRun() ? *archive_->currentRun() : std::string());
        }
        if (pollListener_) pollListener_(r);
    });
    verdictListens_ = cycle_.run().subscribe([this](const RunEvent& e) { followRun(e); });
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

void BenchAssembly::followRun(const RunEvent& e) {
    BenchRun& run = cycle_.run();
    if (e.kind == RunEvent::Kind::Started) {
        run.setTestPoint(testPointOf(verification_, run.check()));
        if (run.asksNothing())
            surroundings_.log.append(kNothingLeftToAsk);
        else
            judged_ = JudgedRun{run.id(), run.check(), std::nullopt, {}, {}};
        return;
    }
    if (!judged_ || judged_->id != run.id()) return;
    if (e.kind == RunEvent::Kind::Reading) judged_->rows = run.rows();
    if (e.kind == RunEvent::Kind::Ended || e.kind == RunEvent::Kind::StopStepsDone)
        judged_->planned = cycle_.plannedPulsesInUse();
}

// The polls of the run, as they are given out; a single read outside a run is none of them.
void BenchAssembly::keepPoll(const PollRecord& r) {
    if (!r.t || !judged_ || judged_->id != cycle_.run().id()) return;
    judged_->polls.push_back(r);
    judged_->rows = cycle_.run().rows();  // with the counts this record gave them
}

CheckVerdict BenchAssembly::verdict() const {
    static const std::vector<PollRecord> kNoPolls;
    const JudgedRun* j = judged_ ? &*judged_ : nullptr;
    std::set<int> notHeld;
    if (j)
        for (const auto& [row, taken] : j->rows)
            if (!BenchRun::holdsReadings(taken, table_, row)) notHeld.insert(row);
    const bool live = !j || j->id == cycle_.run().id();
    CheckVerdict v =
        judgeCheck(j ? j->polls : kNoPolls, table_, verification_, j ? j->check : cycle_.runCheck(),
                   live ? cycle_.plannedPulsesInUse() : j->planned, notHeld);
    v.runId = j ? j->id : 0;
    return v;
}

// A run that goes on keeps what it takes from now on; a run that is over is no longer the
// table's.
void BenchAssembly::forgetTheTable() {
    loaded_.clear();
    if (judged_ && judged_->id == cycle_.run().id() && cycle_.run().going()) {
        judged_->polls.clear();
        judged_->rows.clear();
        return;
    }
    judged_.reset();
}

void BenchAssembly::clearTable() {
    table_.Clear1Click();
    forgetTheTable();
}

void BenchAssembly::chooseAndLoadMeterList() {
    if (const std::optional<std::string> path = chooseMeterList(surroundings_.dialogs))
        loadMeterList(*path);
}

void BenchAssembly::loadMeterList(const std::string& path) {
    panels_.ClearLabels();
    forgetTheTable();
    LoadMeterList(table_, path, surroundings_.dialogs);
}

void BenchAssembly::loadOldTest() {
    // An empty field, or no msrs.dat: the table is not touched, nor are the panels.
    if (surroundings_.settings.records.oldTestSerial().empty() || !recordFile_.exists()) {
        records_.Button8Click();
        return;
    }
    panels_.ClearLabels();
    forgetTheTable();
    records_.Button8Click();
    std::vector<LoadedRecord> records;
    for (int r = 1; r + 1 < table_.rowCount(); ++r)  // the empty row after the records
        records.push_back(LoadedRecord::ofRow(table_, r));
    const std::vector<std::optional<ArchivedVerdict>> archived = archivedVerdicts(records);
    for (std::size_t i = 0; i < records.size(); ++i)
        loaded_.push_back({static_cast<int>(i) + 1, records[i],
                           i < archived.size() ? archived[i] : std::nullopt});
}

const LoadedRow* BenchAssembly::loadedRow(int row) const {
    for (const LoadedRow& l : loaded_)
        if (l.row == row)
            return row < table_.rowCount() &&
                           LoadedRecord::ofRow(table_, row).cells == l.record.cells
                       ? &l
                       : nullptr;
    return nullptr;
}

// What the bench's own archive holds of the runs that made the records; nothing where it
// cannot tell, and a line in the log when it cannot be read.
std::vector<std::optional<ArchivedVerdict>> BenchAssembly::archivedVerdicts(
    const std::vector<LoadedRecord>& records) {
    std::vector<std::optional<ArchivedVerdict>> none(records.size());
    std::error_code ec;
    if (!archive_ || records.empty() || !std::filesystem::exists(archive_->file(), ec)) return none;
    archive_->flush();  // what waits belongs in the answer
    try {
        return findArchivedVerdicts(archive_->file().string(), records, archiveOpener_);
    } catch (const std::exception& e) {
        surroundings_.log.append(std::string("The archive gives no verdict of the old test: ") +
                                 e.what());
        return none;
    }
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
    archiveOpener_ = opener;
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
    if (!archive_ || cycle_.run().asksNothing()) return;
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
    if (!archive_->currentRun()) return;
    archiveRuns_[cycle_.run().id()] = *archive_->currentRun();
    tellSender(*archive_->currentRun());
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
    // Only the run's own verdicts go with it.
    if (archiveRunOf(judged.runId) != run) judged.meters.clear();
    archive_->runEnded(table_, judged);
    if (run) tellSender(*run);
}

std::optional<std::string> BenchAssembly::archiveRunOf(int runId) const {
    const auto it = archiveRuns_.find(runId);
    if (it == archiveRuns_.end()) return std::nullopt;
    return it->second;
}

}  // namespace heatbench
