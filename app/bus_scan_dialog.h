#pragma once
// "Scan bus" of the table's popup menu: refused while a test runs, a dialog with the progress,
// the time left and Cancel while the scan runs in the event loop, and then the table filled
// with the meters found, after asking when it would replace rows. Damaged answers go to the
// log only: a row without a serial could never take a reading.

#include <QDialog>
#include <functional>
#include <memory>
#include <string>

#include "assembly/bench_assembly.h"
#include "link/bus_scan.h"
#include "platform/bench_log.h"
#include "platform/controls.h"
#include "platform/event_boundary.h"

class QAction;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;

namespace heatbench {

class BusScanDialog : public QDialog {
    Q_OBJECT
  public:
    // The scan runs with the bench's own services: its errors go where the bench's go.
    BusScanDialog(BenchAssembly& bench, QWidget* parent);
    ~BusScanDialog() override;

    BusScan& scan() { return scan_; }
    QProgressBar* progress() const { return progress_; }
    QLabel* timeLeft() const { return timeLeft_; }
    QPushButton* cancelButton() const { return cancel_; }

    // Called once the scan is over, with the dialog closed.
    void onDone(std::function<void()> done) { done_ = std::move(done); }

  protected:
    void reject() override;  // Esc and the title bar's close: Cancel

  private:
    void showProgress();

    BusScan scan_;
    QProgressBar* progress_;
    QLabel* timeLeft_;
    QPushButton* cancel_;
    std::function<void()> done_;
};

// The entry "Scan bus" at the end of the popup, and the scan it starts.
class BusScanCommand {
  public:
    static constexpr const char* kRefusedDuringRun =
        "A test is running: stop it before scanning the bus.";
    static constexpr const char* kRefusedDuringRead =
        "A read is waiting for its answer: scan the bus when it has come.";

    // `runInProgress` tells whether START has a run going.
    BusScanCommand(QMenu& popup, Controls& controls, BenchAssembly& bench, BenchLog& log,
                   ErrorReporter report, QWidget* window, std::function<bool()> runInProgress);
    ~BusScanCommand();
    BusScanCommand(const BusScanCommand&) = delete;
    BusScanCommand& operator=(const BusScanCommand&) = delete;

    QAction* action() const { return action_; }
    // The dialog of the scan under way; nullptr when none runs.
    BusScanDialog* dialog() const { return dialog_.get(); }
    void Scanbus1Click();

    // The question before the meters found replace the table's rows.
    static std::string replaceQuestion(int rows, int meters);

  private:
    void scanEnded();
    void lockCommands(bool locked);

    QAction* action_;
    Controls& controls_;
    BenchAssembly& bench_;
    BenchLog& log_;
    ErrorReporter report_;
    QWidget* window_;
    std::function<bool()> runInProgress_;
    std::unique_ptr<BusScanDialog> dialog_;
    std::unique_ptr<BusScanDialog> ended_;  // deleted once its last event is handled
    // START, "Read" and "INIT" as they stood before the scan locked them.
    std::vector<std::pair<Control, bool>> locked_;
};

}  // namespace heatbench
