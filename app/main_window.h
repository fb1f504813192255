#pragma once
// The main window `TForm1`: every control of the bench, bound to the bench logic through
// Controls. The window holds no bench logic of its own: each button runs a command of
// link/, generator/, table/ or records/ at the event boundary, where an error the command
// does not handle is shown in an error box and the program goes on.

#include <QMainWindow>
#include <QPointer>
#include <array>
#include <filesystem>
#include <functional>
#include <memory>

#include "app/log_view.h"
#include "app/qt_dialogs.h"
#include "assembly/bench_assembly.h"
#include "assembly/controls_settings.h"
#include "platform/controls.h"
#include "platform/regional_format.h"

class QAction;
class QComboBox;
class QDialog;
class QLineEdit;
class QPushButton;
class QGridLayout;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QSplitter;
class QTableView;
class QWidget;

namespace heatbench {

class BusScanCommand;
class GridModel;
class PanelView;
class ProtocolChoice;
class SpawnLauncher;
class ReviewCopyViewer;
class VerificationDialog;
class VerificationView;
class XlsxAutomation;
struct ReportSettingsForm;

// Loading and saving the window's settings (the settings file beside the program).
struct WindowSettingsStore {
    std::function<void(Controls&, BenchLog&)> load;
    std::function<void(Controls&, BenchLog&)> save;
};

struct MainWindowSetup {
    DeviceFactory devices;  // empty: the system's (platform/qt_devices.h)
    WindowSettingsStore settings;
    // The program's folder: the record file msrs.dat is there.
    std::filesystem::path programFolder;
    // Where "Verification settings…" writes [Verification]; empty: nowhere, the dialog
    // stays closed.
    std::filesystem::path settingsFile;
    const RegionalFormat* format = nullptr;  // nullptr: the system's
};

class TForm1 : public QMainWindow, public Controls {
    Q_OBJECT
  public:
    explicit TForm1(MainWindowSetup setup);
    ~TForm1() override;
    TForm1(const TForm1&) = delete;
    TForm1& operator=(const TForm1&) = delete;

    // Controls over the widgets.
    std::string text(Control c) const override;
    void setText(Control c, std::string_view text) override;
    std::string caption(Control c) const override;
    void setCaption(Control c, std::string_view caption) override;
    bool checked(Control c) const override;
    void setChecked(Control c, bool checked) override;
    bool enabled(Control c) const override;
    void setEnabled(Control c, bool enabled) override;
    std::string statusText(int panel) const override;
    void setStatusText(int panel, std::string_view text) override;
    void onToggled(Control c, std::function<void()> handler) override;

    // "Options", "Settings" shows this; set once the dialog exists.
    void setSettingsHandler(std::function<void()> show) { showSettings_ = std::move(show); }
    // "Send to Excell" and "To Excell" report with the dialog's fields; they stand disabled
    // until the dialog exists.
    void attachReport(const ReportSettingsForm& settings);
    // How the bench judges its counts and its meters; the verification view follows.
    void applyVerification(const VerificationSettings& settings);

    // --meter-list FILE at start-up: the table from that meter list, as "Load from file"
    // fills it; an error goes to the error box.
    void loadMeterList(const std::string& path);

    // Handlers of this window's own commands.
    void Button6Click();
    void Settings1Click();
    void Butt_selectFileClick();
    void FormClose();
    // SIGTERM, SIGHUP or SIGINT: a run is stopped as by STOP, then the window closes
    // without asking.
    void closeOnSignal(int signal);

    QWidget* widget(Control c) const { return widgets_[index(c)]; }
    QTableView* grid() const { return grid_; }
    QMenu* gridPopup() const { return gridPopup_; }
    PanelView* panelView() const { return panelView_; }
    VerificationView* verificationView() const { return verificationView_; }
    QLineEdit* operatorField() const { return operator_; }
    QPushButton* historyButton() const { return historyButton_; }
    // The History dialog while it is open, else nullptr.
    QDialog* historyDialog() const { return historyDialog_; }

    // Opens "Verification settings…" over the window; nullptr while it is not open.
    VerificationDialog* verificationDialog() const;
    void openVerificationDialog();
    // A finished check is in the table that was neither saved to msrs.dat nor sent to the
    // workbook since.
    bool unsavedCheck() const { return unsavedCheck_; }
    QPlainTextEdit* memo() const { return memo_; }
    MeterTable& table() { return bench_.table(); }
    MeterPanels& panels() { return bench_.panels(); }
    BenchAssembly& bench() { return bench_; }
    // The lab's server for a view: bench().serverState() holds the runs waiting and why the
    // server is not written; this signal comes at each change of them.
  Q_SIGNALS:
    void serverArchiveChanged();

  public:
    BenchLog& log() { return log_; }
    // Reports an error the way every command's errors are reported.
    const ErrorReporter& reporter() const { return report_; }

    // The question a close asks while a run goes on.
    static constexpr const char* kStopAndCloseQuestion =
        "A test is running. Stop the test and close the window?";
    // Before Clear, a meter list, an old test, and START with "Clear table values on START":
    // Yes saves to msrs.dat and goes on, No goes on without saving, Cancel does nothing.
    static constexpr const char* kUnsavedCheckQuestion =
        "The finished check is neither saved to msrs.dat nor sent to the workbook. Save it to "
        "msrs.dat first?";
    // Closing: Yes saves and closes, No closes without saving, Cancel keeps the window.
    static constexpr const char* kUnsavedCloseQuestion =
        "The finished check is neither saved to msrs.dat nor sent to the workbook. Save it to "
        "msrs.dat before the window closes?";
    // Closing during a run with a finished check in the table: the test is stopped first on
    // Yes (then saved) and on No (not saved); Cancel keeps the window and the run.
    static constexpr const char* kStopUnsavedCloseQuestion =
        "A test is running, and the finished check is neither saved to msrs.dat nor sent to "
        "the workbook. The test will be stopped and the window closed. Save the check to "
        "msrs.dat first?";

  protected:
    // During a run, asks whether to stop the test and close; yes applies STOP first.
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    static std::size_t index(Control c) { return static_cast<std::size_t>(c); }
    template <typename W>
    W* make(Control c, W* w);
    QLabel* label(const char* name, const char* caption);
    void runCommand(const std::function<void()>& body);
    void onClick(Control c, std::function<void()> body);

    QWidget* buildMeterPort();
    QWidget* buildProtocol();
    QWidget* buildGenerator();
    QWidget* buildCheckSelection();
    QWidget* buildTableAndLog();
    void buildMenu();
    void buildStatusBar();
    void buildGridPopup();
    void wireCommands();
    void FormCreate();
    // The reading cycle runs, or START was pressed and the button offers STOP.
    bool runInProgress() const;
    // Whether the window may close, once the operator has answered what the close asks.
    bool readyToClose();
    bool stopForClosing();
    void saveSettings(const ErrorReporter& report);
    const RegionalFormat& format() const;
    // The window follows the run's model: its start and end.
    void runChanged(const RunEvent& event);
    void runFinished(double seconds, bool tookReadings);
    void generatorLost();
    // Runs `command`, which would replace the table's readings, once the operator has
    // answered the question about an unsaved check; false when it did not run.
    bool discardingCheck(const std::function<void()>& command);
    // "Save local only"; true when every row is on the disk.
    bool saveLocal();
    void sendReport();
    // The archive beside msrs.dat, with the operator and the bench's name from [Archive].
    void openArchive();
    void operatorChanged();
    void showHistory();
    // The PDF certificate of `serial` from where History read, to a file the operator names.
    void makeCertificate(const std::string& serial, bool fromServer);
    std::string clockText();

    MainWindowSetup setup_;
    ErrorReporter report_;
    QtDialogs dialogs_;
    QPlainTextEdit* memo_;  // Memo1, owned by the window once laid out
    LogView log_;
    // The bench reads the window's settings through this, over the widgets.
    ControlsSettings settings_{*this};
    BenchAssembly bench_;
    BenchRun::Subscription runListens_;

    std::array<QWidget*, static_cast<std::size_t>(Control::Count_)> widgets_{};
    std::array<std::function<void()>, static_cast<std::size_t>(Control::Count_)> toggled_{};
    std::array<QLabel*, 4> status_{};
    QTableView* grid_ = nullptr;
    GridModel* gridModel_ = nullptr;
    QMenu* gridPopup_ = nullptr;
    PanelView* panelView_ = nullptr;
    QSplitter* tableSplitter_ = nullptr;
    VerificationView* verificationView_ = nullptr;
    QLineEdit* operator_ = nullptr;
    QPushButton* historyButton_ = nullptr;
    QDialog* historyDialog_ = nullptr;
    std::string serverUrl_;  // [Archive] Url: the lab's server, or empty
    // Goes by itself once closed (deleted on close).
    QPointer<VerificationDialog> verificationDialog_;
    const ReportSettingsForm* reportSettings_ = nullptr;
    bool unsavedCheck_ = false;
    bool unsavedBefore_ = false;  // before a run that stopped by itself
    bool gridReshaping_ = false;
    bool closed_ = false;  // the settings are saved and the window is going
    bool shownOnce_ = false;
    std::function<void()> showSettings_;

    std::unique_ptr<ProtocolChoice> protocol_;
    QAction* toExcell_ = nullptr;
    std::unique_ptr<SpawnLauncher> launcher_;
    std::unique_ptr<ReviewCopyViewer> viewer_;
    std::unique_ptr<XlsxAutomation> automation_;
    // Last, so that a scan under way ends before the bench it uses.
    std::unique_ptr<BusScanCommand> busScan_;
};

}  // namespace heatbench
