#include "app/bus_scan_dialog.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "app/qt_dialogs.h"
#include "link/mbus_link.h"
#include "table/meter_table.h"

namespace heatbench {
namespace {

QString qt(const std::string& s) {
    return QString::fromStdString(s);
}

std::string counted(int n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Meter rows with a cell written, the hidden ones of a loaded test included.
int filledRows(const MeterTable& table) {
    const int columns = std::max(table.colCount(), Col::kStoredTime + 1);
    int rows = 0;
    for (int r = 1; r < table.rowCount(); ++r) {
        int c = 0;
        while (c < columns && table.text(c, r).empty())
            ++c;
        if (c < columns) ++rows;
    }
    return rows;
}

}  // namespace

BusScanDialog::BusScanDialog(BenchAssembly& bench, QWidget* parent)
    : QDialog(parent),
      scan_(bench.link(), bench.context()),
      progress_(new QProgressBar),
      timeLeft_(new QLabel),
      cancel_(new QPushButton(QStringLiteral("Cancel"))) {
    setObjectName(QStringLiteral("BusScanDialog"));
    setWindowTitle(QStringLiteral("Scan bus"));
    progress_->setObjectName(QStringLiteral("ProgressBar_scan"));
    timeLeft_->setObjectName(QStringLiteral("Label_timeLeft"));
    cancel_->setObjectName(QStringLiteral("Button_cancelScan"));
    progress_->setRange(0, BusScan::kAddressCount);
    progress_->setFormat(QStringLiteral("%v of %m addresses"));
    auto* v = new QVBoxLayout(this);
    v->addWidget(new QLabel(QStringLiteral("Asking the primary addresses %1 to %2 in turn")
                                .arg(BusScan::kFirstAddress)
                                .arg(BusScan::kLastAddress)));
    v->addWidget(progress_);
    v->addWidget(timeLeft_);
    v->addWidget(cancel_, 0, Qt::AlignRight);
    connect(cancel_, &QPushButton::clicked, this, [this] { scan_.cancel(); });
    scan_.onProgress([this] { showProgress(); });
    setMinimumWidth(360);
}

BusScanDialog::~BusScanDialog() = default;

void BusScanDialog::showProgress() {
    progress_->setValue(scan_.addressesDone());
    const int found = scan_.answers();
    const int damaged = static_cast<int>(scan_.findings().size()) - found;
    timeLeft_->setText(qt("Address " + std::to_string(scan_.address()) + ", at most " +
                          durationText(scan_.msLeft()) + " left; found " +
                          counted(found, "meter", "meters") + ", " +
                          counted(damaged, "damaged answer", "damaged answers")));
}

void BusScanDialog::reject() {
    scan_.cancel();
}

BusScanCommand::BusScanCommand(QMenu& popup, Controls& controls, BenchAssembly& bench,
                               BenchLog& log, ErrorReporter report, QWidget* window,
                               std::function<bool()> runInProgress)
    : action_(popup.addAction(QStringLiteral("Scan bus"))),
      controls_(controls),
      bench_(bench),
      log_(log),
      report_(std::move(report)),
      window_(window),
      runInProgress_(std::move(runInProgress)) {
    action_->setObjectName(QStringLiteral("Scanbus1"));
    QObject::connect(action_, &QAction::triggered, window_,
                     [this] { runAtEventBoundary([this] { Scanbus1Click(); }, report_); });
    // Refused during a run: the entry is greyed whenever the menu opens on one.
    QObject::connect(&popup, &QMenu::aboutToShow, window_,
                     [this] { action_->setEnabled(!runInProgress_()); });
}

BusScanCommand::~BusScanCommand() = default;

std::string BusScanCommand::replaceQuestion(int rows, int meters) {
    return "The table has " + counted(rows, "row", "rows") + ". Replace " +
           (rows == 1 ? "it" : "them") + " with the " + counted(meters, "meter", "meters") +
           " found on the bus?";
}

void BusScanCommand::lockCommands(bool locked) {
    if (locked) {
        locked_.clear();
        for (const Control c : {Control::Butt_start, Control::Button1, Control::Butt_init}) {
            locked_.emplace_back(c, controls_.enabled(c));
            controls_.setEnabled(c, false);
        }
        return;
    }
    for (const auto& [c, was] : locked_)
        controls_.setEnabled(c, was);
    locked_.clear();
}

void BusScanCommand::Scanbus1Click() {
    QtDialogs boxes(window_);
    if (dialog_) return;  // one scan at a time; its dialog is in front
    if (runInProgress_()) {
        boxes.message(kRefusedDuringRun);
        return;
    }
    if (bench_.link().Timer1().enabled()) {
        boxes.message(kRefusedDuringRead);
        return;
    }
    dialog_ = std::make_unique<BusScanDialog>(bench_, window_);
    dialog_->scan().onFinished([this] { scanEnded(); });
    dialog_->setWindowModality(Qt::WindowModal);
    lockCommands(true);
    if (!dialog_->scan().start()) {
        lockCommands(false);
        dialog_.reset();
        boxes.message("Serial port is not opened... (" + controls_.statusText(0) + ")");
        return;
    }
    if (dialog_) dialog_->show();  // a scan that failed at its first request is over already
}

void BusScanCommand::scanEnded() {
    if (!dialog_) return;
    lockCommands(false);
    dialog_->hide();
    // The dialog's scan is on the stack: the dialog goes once this event is handled.
    ended_ = std::move(dialog_);
    QTimer::singleShot(0, window_, [this] { ended_.reset(); });
    const BusScan& scan = ended_->scan();
    QtDialogs boxes(window_);
    if (scan.state() == BusScan::State::Failed)
        boxes.message("The bus scan stopped at address " + std::to_string(scan.address()) + ": " +
                      scan.failure());
    const int meters = scan.answers();
    if (meters == 0) return;  // nothing to put in the table: it stays as it is
    const int rows = filledRows(bench_.table());
    if (rows > 0 && !boxes.question(replaceQuestion(rows, meters))) {
        log_.append("The table was kept; the meters found are in the log above");
        return;
    }
    fillTableWithScan(bench_.table(), scan.findings());
    log_.append("The table holds the " + counted(meters, "meter", "meters") + " found");
}

}  // namespace heatbench
