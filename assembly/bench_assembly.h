#pragma once
// The bench's objects wired together, once, for the window and for the headless runner: the
// meter link, the pulse generator, the reading cycle over the meter table and the panels,
// the record file's commands and, once its settings exist, the report. What differs between
// the two is handed in: the settings (assembly/bench_settings.h), the log, the dialogs, the
// devices, the regional format and the folder of msrs.dat.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive_record_match.h"
#include "archive/archive_sender.h"
#include "archive/bench_archive.h"
#include "assembly/bench_settings.h"
#include "generator/pulse_generator.h"
#include "link/mbus_link.h"
#include "link/reading_cycle.h"
#include "platform/background_worker.h"
#include "platform/bench_context.h"
#include "platform/bench_devices.h"
#include "platform/bench_log.h"
#include "platform/dialogs.h"
#include "platform/event_boundary.h"
#include "platform/regional_format.h"
#include "platform/spreadsheet_automation.h"
#include "platform/sql_database.h"
#include "records/record_commands.h"
#include "records/record_file.h"
#include "report/report.h"
#include "report/report_settings.h"
#include "table/meter_panels.h"
#include "table/meter_table.h"
#include "verification/check_verdict.h"
#include "verification/verification_settings.h"

namespace heatbench {

// Where the bench keeps what it measured, for BenchAssembly::openArchives: who runs it and
// its name, the local archive, the lab's server, how the databases and the sender's worker
// are made, and who hears of the archive's faults.
struct ArchiveSetup {
    std::string operatorName;
    std::string benchName;
    std::filesystem::path file;  // the local archive; empty: none
    std::string serverUrl;       // the lab's server; empty: none
    SqlOpener opener;
    WorkerFactory workers;
    std::function<void(const std::string&)> tell;
};

// What START says when every meter row has its third reading and the values are not cleared:
// the reading cycle stops at its first tick, and such a run is no check.
inline constexpr const char* kNothingLeftToAsk =
    "Every meter already has its third reading: tick \"Clear table values on START\" or clear "
    "the table";

// A row that "Зареди стар тест" filled, as long as it shows that record, and the verdict the
// archive holds of the run that made it.
struct LoadedRow {
    int row = 0;
    LoadedRecord record;
    std::optional<ArchivedVerdict> archived;
};

struct BenchSurroundings {
    BenchSettings settings;
    BenchLog& log;
    Dialogs& dialogs;
    // Receives the errors raised in the ports' events and the timers' handlers.
    ErrorReporter report;
    const RegionalFormat& format;
    std::filesystem::path recordFolder;  // where msrs.dat is
};

class BenchAssembly {
  public:
    // Nothing is asked of the settings here, so a window may hand itself in before its
    // widgets exist.
    BenchAssembly(BenchDevices devices, BenchSurroundings surroundings);
    ~BenchAssembly();
    BenchAssembly(const BenchAssembly&) = delete;
    BenchAssembly& operator=(const BenchAssembly&) = delete;

    MeterTable& table() { return table_; }
    MeterPanels& panels() { return panels_; }
    MbusLink& link() { return link_; }
    PulseGenerator& generator() { return generator_; }
    ReadingCycle& cycle() { return cycle_; }
    // The run as a typed model: any number of listeners subscribe to its events.
    BenchRun& run() { return cycle_.run(); }
    const BenchRun& run() const { return cycle_.run(); }
    const ReadingCycle& cycle() const { return cycle_; }
    RecordFile& recordFile() { return recordFile_; }
    RecordCommands& records() { return records_; }
    Clock& clock() { return *devices_.clock; }
    // The services every part was made with.
    const BenchContext& context() const { return context_; }

    // How the bench judges its counts and its meters: the timeline's tolerances, the planned
    // check (an automatic plan works each meter's N out from the test point of the run's check).
    void applyVerification(const VerificationSettings& settings);
    const VerificationSettings& verification() const { return verification_; }
    // The check the table holds, as it stands: every meter's verdict from the poll record of
    // the run that took the readings (the last run that asked anything), with its number.
    // A row that no longer shows what that run took there has no verdict of it; after a
    // table was loaded or cleared no run's readings are in it.
    CheckVerdict verdict() const;

    // The table's commands that replace its rows, each also forgetting the last run's
    // readings: "Clear"; "Load from file" (the chooser, then the load) and the load of a
    // file already chosen, which blank the panels first; "Зареди стар тест", which blanks
    // the panels before the record file's load writes panel 1's temperatures, and looks up
    // the archived verdict of each record.
    void clearTable();
    void chooseAndLoadMeterList();
    void loadMeterList(const std::string& path);
    void loadOldTest();
    // The row as "Зареди стар тест" filled it, while its cells still show the record.
    const LoadedRow* loadedRow(int row) const;

    // "Send to Excell" and "To Excell" from here on, with the fields of `settings`.
    ExcelReport& attachReport(const ReportSettingsForm& settings,
                              SpreadsheetAutomation& automation);
    // nullptr until attachReport.
    ExcelReport* report() { return report_.get(); }

    // The archive of every run, poll, verdict and save (archive/bench_archive.h). Nothing is
    // archived until it is opened: the window opens recordFolder / kArchiveFileName with
    // openQtSqlDatabase (platform/qt_sql_database.h), the runner only the file it is given.
    // The file is made on the first write. From then on, with no further call: each START
    // opens a run (the check, the test point, the timeout, both lines), every poll record is
    // committed as it is given out, and each stop writes the final table and the verdicts;
    // a single read outside a run is a run of its own. Each fault line goes to the log and to
    // `tell`. Opening again replaces the archive.
    BenchArchive& openArchive(std::filesystem::path file, SqlOpener opener,
                              std::function<void(const std::string&)> tell = {});
    // nullptr until openArchive.
    BenchArchive* archive() { return archive_.get(); }
    // The archive's own id of the run the bench numbered `runId`; nothing for a run it
    // does not hold.
    std::optional<std::string> archiveRunOf(int runId) const;
    // The lab's server as well (archive/archive_sender.h), after openArchive: the local file
    // is written first, always, and a worker of `workers` copies what the server lacks. From
    // then on each run start, poll, end and save tells the sender; what it hears back goes
    // to the log once per change, to `tell`, and to the listener of setServerListener.
    // Throws BenchError for a URL that holds a password or is no server's, or without an
    // archive. Opening again replaces the sender.
    ArchiveSender& openServerArchive(const std::string& url, SqlOpener opener,
                                     WorkerFactory workers,
                                     std::function<void(const std::string&)> tell = {});
    // nullptr until openServerArchive.
    ArchiveSender* sender() { return sender_.get(); }
    // How the server stands, for a view: the runs waiting (nothing until the server has
    // answered) and why it is not written (empty when it is). Called on the bench's thread
    // at each change.
    struct ServerState {
        std::optional<std::size_t> runsWaiting;
        std::string problem;
    };
    void setServerListener(std::function<void(const ServerState&)> listener) {
        serverListener_ = std::move(listener);
    }
    ServerState serverState() const;
    // The one wiring of the window and the runner: who runs the bench and its name, then the
    // local archive, then the lab's server. Throws BenchError (openServerArchive) for a
    // server that cannot be used; the local archive is open by then.
    void openArchives(const ArchiveSetup& setup);
    // Who runs the bench ([Archive] Operator, the window's operator field) and its name for
    // display ([Archive] BenchName), for the runs from now on; kept until changed.
    void setOperator(std::string name);
    void setBenchName(std::string name);
    // Every check of `serial` in the archive, newest first, with its readings, pulses, polls
    // and verdict (archive/archive_history.h). Empty without an archive or before its file
    // exists; a BenchError when it cannot be read.
    std::vector<HistoryCheck> history(const std::string& serial);
    // "Save local only" as RecordCommands::Button_saveDBClick, and its save row in the
    // archive (msrs.dat's path and "ok" or why not). Returns what the save returned.
    bool saveLocalOnly();
    // A report sent into `workbook`: "ok", or why not. For "Send to Excell" and the runner.
    void noteReportSent(const std::string& workbook, const std::string& outcome);
    // Each poll record also goes here as it is given out, after the archive has it. The
    // assembly holds the recorder's sink: set listeners here, not on the recorder.
    void setPollListener(std::function<void(const PollRecord&)> listener) {
        pollListener_ = std::move(listener);
    }

  private:
    // Declared in the order of building: each part goes before what it uses.
    BenchDevices devices_;
    BenchSurroundings surroundings_;
    BenchContext context_;
    MeterTable table_;
    MeterPanels panels_;
    RecordFile recordFile_;
    MbusLink link_;
    PulseGenerator generator_;
    ReadingCycle cycle_;
    RecordCommands records_;
    std::unique_ptr<ExcelReport> report_;
    VerificationSettings verification_;
    std::unique_ptr<BenchArchive> archive_;
    std::function<void(const ServerState&)> serverListener_;
    // Goes before the archive: its worker reads the archive's file.
    std::unique_ptr<ArchiveSender> sender_;
    std::string operator_, benchName_;
    std::function<void(const PollRecord&)> pollListener_;

    void archiveRunStarted();
    void archiveRunStopped();
    // The readings the table holds come from the run that took them.
    struct JudgedRun {
        int id = 0;
        int check = 1;
        std::optional<int> planned;
        std::vector<PollRecord> polls;
        std::map<int, RowReadings> rows;
    };
    void followRun(const RunEvent& event);
    void keepPoll(const PollRecord& record);
    void forgetTheTable();
    std::vector<std::optional<ArchivedVerdict>> archivedVerdicts(
        const std::vector<LoadedRecord>& records);
    std::optional<JudgedRun> judged_;
    std::map<int, std::string> archiveRuns_;  // the bench's run numbers, the archive's ids
    std::vector<LoadedRow> loaded_;
    SqlOpener archiveOpener_;
    // The archive took something of the current run (or of a run it made itself: "").
    void tellSender(const std::string& runId);
    void tellSenderOfSave();
    bool serverWasDown_ = false;
    // Last, so that they are dropped first, before what their listeners use.
    BenchRun::Subscription verdictListens_;
    BenchRun::Subscription archiveListens_;
};

}  // namespace heatbench
