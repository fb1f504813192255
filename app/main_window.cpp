#include "app/main_window.h"

#include "platform/xlsx_automation.h"
#include "report/program_launcher.h"
#include "report/report.h"
#include "report/review_copy.h"

#include <cstdio>

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QSplitter>
#include <QStatusBar>
#include <QTableView>
#include <QVBoxLayout>

#include "app/bus_scan_dialog.h"
#include "app/elided_text.h"
#include "app/grid_model.h"
#include "app/history_dialog.h"
#include "app/panel_view.h"
#include "app/port_names.h"
#include "app/protocol_choice.h"
#include "app/verification_dialog.h"
#include "app/verification_view.h"
#include "app/window_geometry.h"
#include "archive/archive_certificate.h"
#include "archive/archive_time.h"
#include "archive/history_source.h"
#include "generator/pulse_generator.h"
#include "link/mbus_link.h"
#include "link/reading_cycle.h"
#include "platform/event_boundary.h"
#include "platform/ini_file.h"
#include "platform/qt_background_worker.h"
#include "platform/qt_devices.h"
#include "platform/qt_serial_port.h"
#include "platform/qt_sql_database.h"
#include "platform/server_url.h"
#include "platform/whole_number.h"
#include "records/record_commands.h"
#include "report/certificate_pdf.h"
#include "report/equipment_settings.h"
#include "table/meter_list.h"

namespace heatbench {
namespace {

// Who runs the bench and its name, as the runner reads them too.
constexpr const char* kArchiveSettingsSection = "Archive";

std::string serverStateText(const BenchAssembly::ServerState& state) {
    std::string out = "Lab's server: ";
    if (!state.problem.empty()) out += state.problem + "; ";
    if (!state.runsWaiting) return out + "runs waiting not known until it answers";
    if (*state.runsWaiting == 0) return out + "every run sent";
    return out + std::to_string(*state.runsWaiting) +
           (*state.runsWaiting == 1 ? " run waits" : " runs wait") + " to be sent";
}

constexpr int kClientWidth = 1186, kClientHeight = 1031;
constexpr std::array<int, 4> kStatusWidths{150, 150, 500, 50};
constexpr const char* kWorkbookFilter = "Excel workbooks (*.xlsx *.xlsm)";

QString qt(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

QStringList listOf(std::initializer_list<const char*> items) {
    QStringList list;
    for (const char* item : items)
        list << QString::fromUtf8(item);
    return list;
}

QComboBox* comboBox(const QStringList& items, const char* designText) {
    auto* box = new QComboBox;
    box->setEditable(true);  // a drop-down that also takes free text, as the settings may hold
    box->setInsertPolicy(QComboBox::NoInsert);
    box->addItems(items);
    box->setEditText(QString::fromUtf8(designText));
    return box;
}

// A port name field: the whole device name, shortened in the middle where it does not fit.
QComboBox* portBox(const QStringList& items, const char* designText) {
    auto* box = new QComboBox;
    box->setEditable(true);
    box->setLineEdit(new PortNameEdit);
    box->setInsertPolicy(QComboBox::NoInsert);
    box->addItems(items);
    box->setEditText(QString::fromUtf8(designText));
    return box;
}

BenchDevices withLogShownBeforeWaits(BenchDevices devices, LogView& log) {
    devices.clock = std::make_unique<LogShownBeforeWaits>(std::move(devices.clock), log);
    return devices;
}

QStringList portItems() {
    QStringList list;
    for (const std::string& item : portFieldItems(systemSerialPorts()))
        list << QString::fromStdString(item);
    return list;
}

QLineEdit* lineEdit(const char* designText, bool enabled = true) {
    auto* edit = new QLineEdit(QString::fromUtf8(designText));
    edit->setEnabled(enabled);
    return edit;
}

void setTextColour(QWidget* w, const QColor& colour) {
    QPalette p = w->palette();
    // Active and inactive only: a disabled button is greyed as any other.
    p.setColor(QPalette::Active, QPalette::ButtonText, colour);
    p.setColor(QPalette::Inactive, QPalette::ButtonText, colour);
    p.setColor(QPalette::Active, QPalette::WindowText, colour);
    p.setColor(QPalette::Inactive, QPalette::WindowText, colour);
    w->setPalette(p);
}

// The header and eight meters where there is room; four meters, then scrolling, where
// there is not.
class MeterGridView : public QTableView {
  public:
    static constexpr int kRowsShown = 8;
    static constexpr int kRowsAtLeast = 4;

    QSize sizeHint() const override {
        return {QTableView::sizeHint().width(), heightFor(kRowsShown)};
    }
    QSize minimumSizeHint() const override {
        return {QTableView::minimumSizeHint().width(), heightFor(kRowsAtLeast)};
    }

  private:
    int heightFor(int rows) const {
        return horizontalHeader()->sizeHint().height() +
               rows * verticalHeader()->defaultSectionSize() +
               horizontalScrollBar()->sizeHint().height() + 2 * frameWidth();
    }
};

// The groups stand close together, so that the panels, the table and the log keep room on
// a 1280×800 screen.
void tighten(QGridLayout* g) {
    g->setContentsMargins(6, 4, 6, 4);
    g->setVerticalSpacing(4);
}

void setBold(QWidget* w, int pixels = 0) {
    QFont f = w->font();
    f.setBold(true);
    if (pixels > 0) f.setPixelSize(pixels);
    w->setFont(f);
}

}  // namespace

TForm1::TForm1(MainWindowSetup setup)
    : setup_(std::move(setup)),
      report_([this](const std::string& text) { dialogs_.error(text); }),
      dialogs_(this),
      memo_(new QPlainTextEdit),
      log_(*memo_),
      bench_(withLogShownBeforeWaits(
                 setup_.devices ? setup_.devices(report_) : systemDevices(report_), log_),
             {settings_.settings(), log_, dialogs_, report_, format(), setup_.programFolder}) {
    setWindowTitle(QStringLiteral("Form1"));
    setObjectName(QStringLiteral("Form1"));
    bench_.setServerListener([this](const BenchAssembly::ServerState& state) {
        if (verificationView_) verificationView_->showServerState(serverStateText(state));
        Q_EMIT serverArchiveChanged();
    });
    memo_->setObjectName(QStringLiteral("Memo1"));

    auto* central = new QWidget;
    auto* columns = new QHBoxLayout(central);
    auto* left = new QVBoxLayout;
    auto* leftTop = new QHBoxLayout;
    leftTop->addWidget(buildMeterPort());
    leftTop->addWidget(buildProtocol(), 1);
    left->addLayout(leftTop);
    panelView_ = new PanelView(bench_.panels());
    left->addWidget(panelView_, 1);
    auto* right = new QVBoxLayout;
    right->addWidget(buildGenerator());
    right->addWidget(buildCheckSelection());
    right->addWidget(buildTableAndLog(), 1);
    // The table and the verification view beside it take the larger share; the panels'
    // type gives way.
    columns->addLayout(left, 1);
    columns->addLayout(right, 2);
    setCentralWidget(central);
    buildMenu();
    buildStatusBar();
    const QSize designed(kClientWidth, kClientHeight + menuBar()->sizeHint().height() +
                                           statusBar()->sizeHint().height());
    const QScreen* at = screen();
    resize(fittedWindowSize(designed, minimumSizeHint(),
                            at ? at->availableGeometry().size() : designed));

    wireCommands();
    runListens_ = bench_.run().subscribe([this](const RunEvent& e) { runChanged(e); });
    FormCreate();
    openArchive();
}

void TForm1::openArchive() {
    // Tests without a program folder archive nothing; they never write beside a program.
    if (setup_.programFolder.empty()) return;
    ArchiveSetup archive;
    if (!setup_.settingsFile.empty()) {
        runAtEventBoundary(
            [&] {
                const IniFile ini(setup_.settingsFile);
                operator_->setText(QString::fromUtf8(
                    ini.readString(kArchiveSettingsSection, "Operator", "").c_str()));
                archive.benchName = ini.readString(kArchiveSettingsSection, "BenchName", "");
                serverUrl_ = ini.readString(kArchiveSettingsSection, "Url", "");
            },
            report_);
    }
    archive.operatorName = operator_->text().toStdString();
    archive.file = setup_.programFolder / kArchiveFileName;
    archive.serverUrl = serverUrl_;
    archive.opener = openQtSqlDatabase;
    archive.workers = makeQtBackgroundWorker;
    archive.tell = [this](const std::string& line) {
        verificationView_->showWhatHappened(clockText() + " " + line);
    };
    if (!serverUrl_.empty()) verificationView_->showServerState("Lab's server: not reached yet");
    runAtEventBoundary([&] { bench_.openArchives(archive); }, report_);
}

void TForm1::operatorChanged() {
    const std::string name = operator_->text().trimmed().toStdString();
    bench_.setOperator(name);
    if (setup_.settingsFile.empty()) return;
    IniFile ini(setup_.settingsFile);
    if (ini.readString(kArchiveSettingsSection, "Operator", "") != name)
        ini.writeString(kArchiveSettingsSection, "Operator", name);
}

void TForm1::makeCertificate(const std::string& serial, bool fromServer) {
    CertificateRequest request;
    const WallTime now = systemWallTime();
    request.issuedAt = std::chrono::sys_seconds{std::chrono::seconds{now.utcUs / 1'000'000}};
    request.localOffset = std::chrono::minutes{now.offsetMinutes};
    request.archiveName = fromServer ? "the lab's server" : std::string(kArchiveFileName);
    if (!setup_.settingsFile.empty()) {
        const IniFile ini(setup_.settingsFile);
        std::vector<std::string> problems;
        request.equipment = LoadEquipmentSettings(ini, problems);
        for (const std::string& p : problems)
            log_.append(p);
        request.benchName = ini.readString(kArchiveSettingsSection, "BenchName", "");
    }
    if (!serverUrl_.empty()) {
        // The sender counts the runs the server lacks, not per serial: any run waiting, or
        // not knowing yet, holds the certificate back, as one of them may be of this serial.
        request.unsentRuns = [this](const std::string&) -> std::int64_t {
            const BenchAssembly::ServerState state = bench_.serverState();
            if (!state.runsWaiting)
                throw BenchError(
                    "The lab's server has not answered yet, so it is not known "
                    "whether every run of this bench reached it: a certificate "
                    "now might leave some out. Try again once the server answers.");
            return static_cast<std::int64_t>(*state.runsWaiting);
        };
    }
    const std::unique_ptr<SqlDatabase> db = openArchiveToRead(
        fromServer ? serverUrl_ : (setup_.programFolder / kArchiveFileName).string(),
        openQtSqlDatabase);
    const CertificateInput input = certificateFromArchive(*db, serial, request);
    const auto path = dialogs_.chooseSaveFile(
        "PDF files (*.pdf)", (setup_.programFolder / ("certificate-" + serial + ".pdf")).string());
    if (!path) return;
    writeCertificatePdf(input, *path);
    dialogs_.message("Certificate " + input.number + " of serial " + serial + " written to " +
                     *path + ": " + std::string(overallVerdictName(overallVerdict(input).verdict)));
}

void TForm1::showHistory() {
    const std::string serial = text(Control::Edit_oldTest);
    if (serial.empty()) {
        dialogs_.error(
            "Enter the serial number whose checks to show in the field beside "
            "\"Зареди стар тест\".");
        return;
    }
    // The lab's server has every bench's checks; during a run the bench reads only its own
    // file, so that the reading cycle never waits on the network.
    const bool fromServer = !serverUrl_.empty() && !runInProgress();
    const std::vector<HistoryCheck> checks =
        fromServer ? historyAt(serverUrl_, serial, openQtSqlDatabase) : bench_.history(serial);
    const std::string source =
        fromServer ? "the lab's server " + shownServerUrl(serverUrl_) : "this bench's archive";
    HistoryDialog dialog(
        serial, checks, source,
        [this, serial, fromServer] {
            runCommand([this, serial, fromServer] { makeCertificate(serial, fromServer); });
        },
        this);
    historyDialog_ = &dialog;
    dialog.exec();
    historyDialog_ = nullptr;
}

void TForm1::attachReport(const ReportSettingsForm& settings) {
    launcher_ = std::make_unique<SpawnLauncher>();
    viewer_ = std::make_unique<ReviewCopyViewer>(settings_, dialogs_, *launcher_);
    automation_ = std::make_unique<XlsxAutomation>(viewer_.get());
    bench_.attachReport(settings, *automation_);
    reportSettings_ = &settings;
    widget(Control::Butt_excell)->setEnabled(true);
    toExcell_->setEnabled(true);
}

TForm1::~TForm1() {
    runListens_.reset();
    protocol_.reset();
    // The grid's model and the panel labels watch the table and the panels, which go with
    // the bench, before the window's children would. The ports are released without a word.
    delete takeCentralWidget();
}

template <typename W>
W* TForm1::make(Control c, W* w) {
    w->setObjectName(QString::fromLatin1(controlName(c)));
    widgets_[index(c)] = w;
    if constexpr (std::is_base_of_v<QAbstractButton, W>) {
        // Qt's toggled fires only on a real change, by click or by code, as Controls wants.
        if (w->isCheckable())
            connect(w, &QAbstractButton::toggled, this, [this, c] {
                if (toggled_[index(c)]) runCommand(toggled_[index(c)]);
            });
    }
    return w;
}

QLabel* TForm1::label(const char* name, const char* caption) {
    auto* l = new QLabel(QString::fromUtf8(caption));
    l->setObjectName(QString::fromLatin1(name));
    return l;
}

QWidget* TForm1::buildMeterPort() {
    auto* box = new QGroupBox;
    auto* g = new QGridLayout(box);
    tighten(g);
    g->addWidget(label("Label1", "Com port Mbus"), 0, 0);
    g->addWidget(make(Control::Combo_com1, portBox(portItems(), "COM1")), 0, 1);
    g->addWidget(label("Label3", "Speed"), 1, 0);
    g->addWidget(
        make(Control::Combo_speed1,
             comboBox(listOf({"300", "2400", "4800", "9600", "19200", "38400", "115200"}), "2400")),
        1, 1);
    g->addWidget(label("Label4", "Parity"), 2, 0);
    g->addWidget(make(Control::Combo_parity1,
                      comboBox(listOf({"NONE", "EVEN", "ODD", "MARK", "SPACE"}), "EVEN")),
                 2, 1);
    g->addWidget(make(Control::Button4, new QPushButton(QStringLiteral("Close"))), 3, 1);
    g->setRowStretch(4, 1);
    return box;
}

QWidget* TForm1::buildProtocol() {
    auto* box = new QGroupBox;
    auto* g = new QGridLayout(box);
    tighten(g);
    g->addWidget(make(Control::Check_mbus, new QCheckBox(QStringLiteral("M-bus"))), 0, 0);
    g->addWidget(make(Control::Check_modbus, new QCheckBox(QStringLiteral("Modbus"))), 0, 1);
    auto* holding = make(Control::Check_modbusType, new QCheckBox(QStringLiteral("HOLDING")));
    holding->setEnabled(false);
    g->addWidget(holding, 0, 2);
    g->addWidget(label("Label10", "Адрес регистър"), 1, 0);
    g->addWidget(make(Control::Edit_modbusReg, lineEdit("18920", false)), 1, 1, 1, 2);
    g->addWidget(label("Label11", "Брой рег."), 2, 0);
    g->addWidget(make(Control::Edit_modbusCount, lineEdit("2", false)), 2, 1, 1, 2);
    auto* address = make(Control::Edit_mbusAddress, lineEdit("", false));
    address->setToolTip(QStringLiteral("Meter address for a single read"));
    g->addWidget(address, 3, 0);
    g->addWidget(make(Control::Button1, new QPushButton(QStringLiteral("Read"))), 3, 1);
    auto* timeout = make(Control::Edit_timeout, lineEdit("500"));
    timeout->setToolTip(QStringLiteral("Answer wait, ms"));
    g->addWidget(timeout, 4, 0);
    g->addWidget(make(Control::Butt_init, new QPushButton(QStringLiteral("INIT"))), 4, 1);
    g->addWidget(make(Control::Check_multical66, new QCheckBox(QStringLiteral("Multical 66"))), 4,
                 2);
    return box;
}

QWidget* TForm1::buildGenerator() {
    auto* box = new QGroupBox;
    auto* g = new QGridLayout(box);
    tighten(g);
    g->addWidget(label("Label5", "Com port Generator"), 0, 0);
    g->addWidget(make(Control::Combo_com2, portBox(portItems(), "COM3")), 0, 1);
    g->addWidget(
        make(Control::Combo_speed2,
             comboBox(listOf({"2400", "4800", "9600", "19200", "38400", "115200"}), "19200")),
        0, 2);
    g->addWidget(label("Label6", "Parity"), 1, 0);
    g->addWidget(make(Control::Combo_parity2, comboBox(listOf({"NONE", "EVEN", "ODD"}), "NONE")), 1,
                 1);
    g->addWidget(make(Control::Button7, new QPushButton(QStringLiteral("Close"))), 1, 2);
    g->addWidget(label("Label7", "Честота, Hz"), 2, 0);
    g->addWidget(make(Control::Edit_frequency, lineEdit("50")), 2, 1);
    g->addWidget(make(Control::Button2, new QPushButton(QStringLiteral("Настрой"))), 2, 2);
    g->addWidget(make(Control::Button5, new QPushButton(QStringLiteral("Прочети"))), 2, 3);
    g->addWidget(label("Label8", "Време, секунди"), 3, 0);
    g->addWidget(make(Control::Edit_duration, lineEdit("600", false)), 3, 1);
    g->addWidget(
        make(Control::CheckBox1, new QCheckBox(QStringLiteral("Настройвай авомтатично при СТАРТ"))),
        3, 2, 1, 2);
    auto* start =
        make(Control::Butt_startGenerator, new QPushButton(QStringLiteral("Старт генератор")));
    setTextColour(start, Qt::darkGreen);
    g->addWidget(start, 4, 0);
    auto* stop =
        make(Control::Butt_stopGenerator, new QPushButton(QStringLiteral("Стоп генератор")));
    setTextColour(stop, Qt::red);
    stop->setEnabled(false);
    g->addWidget(stop, 4, 1);
    auto* pulsesLabel = label("Label9", "Текущи импулси:");
    setBold(pulsesLabel);
    g->addWidget(pulsesLabel, 4, 2);
    auto* pulses = make(Control::Label_pulses, new QLabel(QStringLiteral("0")));
    setBold(pulses);
    g->addWidget(pulses, 4, 3);
    return box;
}

QWidget* TForm1::buildCheckSelection() {
    auto* box = new QGroupBox;
    auto* g = new QGridLayout(box);
    tighten(g);
    auto* important = label("Label14", "IMPORTANT! SELECT PROPER CHECK!");
    setTextColour(important, Qt::red);
    setBold(important);
    g->addWidget(important, 0, 0, 1, 3);
    auto* passes = new QButtonGroup(box);
    const std::array<std::pair<Control, const char*>, 3> passButtons{
        {{Control::FirstPass, "FIRST "},
         {Control::SecondPass, "SECOND"},
         {Control::ThirdPass, "THIRD"}}};
    for (int i = 0; i < 3; ++i) {
        auto* radio = make(
            passButtons[static_cast<std::size_t>(i)].first,
            new QRadioButton(QString::fromUtf8(passButtons[static_cast<std::size_t>(i)].second)));
        passes->addButton(radio);
        g->addWidget(radio, 1, i);
    }
    qobject_cast<QRadioButton*>(widget(Control::FirstPass))->setChecked(true);
    g->addWidget(
        make(Control::Check_clearPulses, new QCheckBox(QStringLiteral("Clear count on START"))), 2,
        0);
    auto* start = make(Control::Butt_start, new QPushButton(QStringLiteral("START")));
    setBold(start, 26);
    setTextColour(start, QColor(0, 128, 128));
    start->setMinimumHeight(48);
    g->addWidget(start, 2, 1);
    g->addWidget(make(Control::Check_clearValues,
                      new QCheckBox(QStringLiteral("Clear table values on START"))),
                 2, 2);
    auto* pathRow = new QHBoxLayout;
    pathRow->addWidget(label("Label13", "MSExcell document name/path"));
    pathRow->addWidget(make(Control::Edit_filepath, lineEdit("")), 1);
    auto* select = make(Control::Butt_selectFile, new QPushButton(QStringLiteral("...")));
    select->setFixedWidth(32);
    pathRow->addWidget(select);
    g->addLayout(pathRow, 3, 0, 1, 3);
    return box;
}

QWidget* TForm1::buildTableAndLog() {
    auto* box = new QWidget;
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);

    grid_ = new MeterGridView;
    grid_->setObjectName(QStringLiteral("Grid_meters"));
    gridModel_ = new GridModel(bench_.table(), grid_);
    grid_->setModel(gridModel_);
    grid_->verticalHeader()->hide();  // no fixed column
    grid_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    grid_->horizontalHeader()->setHighlightSections(false);
    for (int c = 0; c < bench_.table().colCount(); ++c)
        grid_->setColumnWidth(c, MeterTable::columnWidth(c));
    grid_->setSelectionMode(QAbstractItemView::ContiguousSelection);
    grid_->setSelectionBehavior(QAbstractItemView::SelectItems);
    grid_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                           QAbstractItemView::AnyKeyPressed);
    grid_->verticalHeader()->setDefaultSectionSize(22);
    grid_->setTabKeyNavigation(false);  // Tab goes on to the next control, as everywhere else

    // The verification view beside the table; the operator may give either more room.
    verificationView_ = new VerificationView(bench_);
    verificationView_->onEditSettings([this] { runCommand([this] { openVerificationDialog(); }); });
    verificationView_->onFinished(
        [this](double seconds, bool tookReadings) { runFinished(seconds, tookReadings); });
    tableSplitter_ = new QSplitter(Qt::Horizontal);
    tableSplitter_->setObjectName(QStringLiteral("tableSplitter"));
    tableSplitter_->setChildrenCollapsible(false);
    tableSplitter_->addWidget(grid_);
    tableSplitter_->addWidget(verificationView_);
    // A wider window widens the table; the view keeps its width and scrolls.
    tableSplitter_->setStretchFactor(0, 1);
    tableSplitter_->setStretchFactor(1, 0);
    v->addWidget(tableSplitter_);

    auto* commands = new QHBoxLayout;
    auto* excell = make(Control::Butt_excell, new QPushButton(QStringLiteral("Send to Excell")));
    setBold(excell);
    commands->addWidget(excell);
    commands->addWidget(
        make(Control::Button_saveDB, new QPushButton(QStringLiteral("Save local only"))));
    commands->addStretch(1);
    auto* oldTest = make(Control::Edit_oldTest, lineEdit(""));
    oldTest->setMaxLength(8);
    oldTest->setFixedWidth(100);
    commands->addWidget(oldTest);
    commands->addWidget(
        make(Control::Button8, new QPushButton(QStringLiteral("Зареди стар тест"))));
    historyButton_ = new QPushButton(QStringLiteral("History"));
    historyButton_->setObjectName(QStringLiteral("Button_history"));
    historyButton_->setToolTip(
        QStringLiteral("Every check of the serial number in the field, from the archive"));
    commands->addWidget(historyButton_);
    commands->addWidget(make(Control::Button6, new QPushButton(QStringLiteral("Clear log"))));
    v->addLayout(commands);

    // The log's caption shares its line with who runs the bench, which each run archives.
    auto* logLine = new QHBoxLayout;
    logLine->addWidget(label("Label12", "Log window"));
    logLine->addStretch(1);
    logLine->addWidget(label("Label_operator", "Operator"));
    operator_ = new QLineEdit;
    operator_->setObjectName(QStringLiteral("Edit_operator"));
    operator_->setFixedWidth(140);
    logLine->addWidget(operator_);
    v->addLayout(logLine);
    // A few lines at least; the rest of the height goes to the log.
    memo_->setMinimumHeight(4 * memo_->fontMetrics().lineSpacing() +
                            memo_->horizontalScrollBar()->sizeHint().height() +
                            2 * memo_->frameWidth() + 8);
    v->addWidget(memo_, 1);
    return box;
}

void TForm1::buildMenu() {
    QMenu* options = menuBar()->addMenu(QStringLiteral("Options"));
    options->setObjectName(QStringLiteral("Options1"));
    QAction* settings = options->addAction(QStringLiteral("Settings"));
    settings->setObjectName(QStringLiteral("Settings1"));
    connect(settings, &QAction::triggered, this,
            [this] { runCommand([this] { Settings1Click(); }); });
}

void TForm1::buildStatusBar() {
    QStatusBar* bar = statusBar();
    bar->setObjectName(QStringLiteral("StatusBar1"));
    for (std::size_t i = 0; i < status_.size(); ++i) {
        status_[i] = new ElidedLabel;
        status_[i]->setFixedWidth(kStatusWidths[i]);
        status_[i]->setFrameShape(QFrame::StyledPanel);
        bar->addWidget(status_[i]);
    }
}

void TForm1::buildGridPopup() {
    gridPopup_ = new QMenu(grid_);
    gridPopup_->setObjectName(QStringLiteral("gridPopup"));
    const auto entry = [this](const char* name, const char* caption, std::function<void()> body) {
        QAction* a = gridPopup_->addAction(QString::fromUtf8(caption));
        a->setObjectName(QString::fromLatin1(name));
        if (body)
            connect(a, &QAction::triggered, this,
                    [this, body = std::move(body)] { runCommand(body); });
        return a;
    };
    entry("Clear1", "Clear", [this] { discardingCheck([this] { bench_.clearTable(); }); });
    entry("Clear2", "Load from file",
          [this] { discardingCheck([this] { bench_.chooseAndLoadMeterList(); }); });
    entry("Getaddress1", "Get address", [this] { bench_.cycle().Getaddress1Click(); });
    toExcell_ = entry("Getaddress2", "To Excell", [this] { sendReport(); });
    toExcell_->setEnabled(false);  // until attachReport
    entry("Addrow1", "Add row", [this] { bench_.table().Addrow1Click(); });
    entry("Deleterow1", "Delete row", [this] { bench_.table().Deleterow1Click(); });
    busScan_ = std::make_unique<BusScanCommand>(*gridPopup_, *this, bench_, log_, report_, this,
                                                [this] { return runInProgress(); });

    grid_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(grid_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { gridPopup_->popup(grid_->viewport()->mapToGlobal(at)); });
}

void TForm1::runCommand(const std::function<void()>& body) {
    runAtEventBoundary(body, report_);
}

void TForm1::onClick(Control c, std::function<void()> body) {
    auto* button = qobject_cast<QAbstractButton*>(widget(c));
    connect(button, &QAbstractButton::clicked, this,
            [this, body = std::move(body)] { runCommand(body); });
}

void TForm1::wireCommands() {
    protocol_ = std::make_unique<ProtocolChoice>(*this);
    onClick(Control::Button4, [this] { bench_.link().Button4Click(); });
    onClick(Control::Button1, [this] { bench_.cycle().Button1Click(); });
    onClick(Control::Butt_init, [this] { bench_.cycle().Butt_initClick(); });
    onClick(Control::Button7, [this] { bench_.generator().Button7Click(); });
    onClick(Control::Button2, [this] { bench_.generator().Button2Click(); });
    onClick(Control::Button5, [this] { bench_.generator().Button5Click(); });
    onClick(Control::Butt_startGenerator,
            [this] { bench_.generator().Butt_startGeneratorClick(); });
    onClick(Control::Butt_stopGenerator, [this] { bench_.generator().Butt_stopGeneratorClick(); });
    onClick(Control::Butt_start, [this] {
        // A START that blanks the readings asks about an unsaved check first.
        if (bench_.run().offer() == StartOffer::Start && checked(Control::Check_clearValues)) {
            discardingCheck([this] { bench_.cycle().Butt_startClick(); });
            return;
        }
        bench_.cycle().Butt_startClick();
    });
    onClick(Control::Butt_selectFile, [this] { Butt_selectFileClick(); });
    onClick(Control::Button_saveDB, [this] { saveLocal(); });
    onClick(Control::Button8, [this] {
        // An empty field loads nothing and so loses nothing.
        if (text(Control::Edit_oldTest).empty())
            bench_.loadOldTest();
        else
            discardingCheck([this] { bench_.loadOldTest(); });
    });
    onClick(Control::Button6, [this] { Button6Click(); });
    connect(historyButton_, &QPushButton::clicked, this,
            [this] { runCommand([this] { showHistory(); }); });
    connect(operator_, &QLineEdit::editingFinished, this,
            [this] { runCommand([this] { operatorChanged(); }); });
    onClick(Control::Butt_excell, [this] { sendReport(); });
    widget(Control::Butt_excell)->setEnabled(false);  // until attachReport

    buildGridPopup();
    // Rows leaving the grid move Qt's current cell; that is no selection by the operator.
    connect(gridModel_, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this] { gridReshaping_ = true; });
    connect(gridModel_, &QAbstractItemModel::rowsRemoved, this, [this] { gridReshaping_ = false; });
    connect(grid_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) {
                if (gridReshaping_ || !current.isValid()) return;
                runCommand([&] {
                    bool canSelect = true;
                    bench_.table().Grid_metersSelectCell(
                        current.column(), GridModel::tableRow(current.row()), canSelect);
                });
            });
}

void TForm1::FormCreate() {
    // The settings come first; setting the protocol boxes applies the protocol choice.
    if (setup_.settings.load) runCommand([this] { setup_.settings.load(*this, log_); });
    // The table and the panels start as the bench needs them: headers, one empty meter row,
    // no flag set, row 1 to poll, every panel blank.
    bench_.panels().ClearLabels();
}

const RegionalFormat& TForm1::format() const {
    return setup_.format ? *setup_.format : RegionalFormat::system();
}

void TForm1::FormClose() {
    saveSettings(report_);
}

void TForm1::saveSettings(const ErrorReporter& report) {
    if (setup_.settings.save)
        runAtEventBoundary([this] { setup_.settings.save(*this, log_); }, report);
}

bool TForm1::runInProgress() const {
    return bench_.run().processStarted() || bench_.run().offer() == StartOffer::Stop;
}

void TForm1::closeEvent(QCloseEvent* event) {
    if (!closed_ && !readyToClose()) {
        event->ignore();
        return;
    }
    if (!closed_) {
        closed_ = true;
        FormClose();
    }
    event->accept();
}

// Asks what a close needs, then acts on the bench as it stands once answered: while a
// question is open a run may end by itself or by a fault, and a signal may close the window.
// A check that finished behind the question is asked about before the window goes.
bool TForm1::readyToClose() {
    if (!runInProgress() && !unsavedCheck_) return true;
    const bool askedAboutACheck = unsavedCheck_;
    Answer answer = Answer::No;
    if (askedAboutACheck) {
        answer =
            dialogs_.choose(runInProgress() ? kStopUnsavedCloseQuestion : kUnsavedCloseQuestion);
        if (answer == Answer::Cancel) return false;
    } else if (!dialogs_.question(kStopAndCloseQuestion)) {
        return false;
    }
    if (closed_) return true;
    if (runInProgress() && !stopForClosing()) return false;
    if (!askedAboutACheck && unsavedCheck_) {
        answer = dialogs_.choose(kUnsavedCloseQuestion);
        if (answer == Answer::Cancel) return false;
    }
    // A save that fails keeps the window: the log says why, and the check is still here.
    return closed_ || answer != Answer::Yes || saveLocal();
}

// The error box says what failed; the generator may still pulse, so the window stays for the
// operator to see to it.
bool TForm1::stopForClosing() {
    bool stopped = true;
    runCommand([&] {
        try {
            bench_.cycle().stopRun();
        } catch (...) {
            stopped = false;
            throw;
        }
    });
    return stopped;
}

void TForm1::closeOnSignal(int signal) {
    if (closed_) return;
    // Whoever sent the signal reads stderr; a box would hold up an ending that was asked for.
    const ErrorReporter toStderr = [signal](const std::string& text) {
        std::fprintf(stderr, "heatbench: on signal %d: %s\n", signal, text.c_str());
    };
    if (runInProgress()) runAtEventBoundary([this] { bench_.cycle().stopRun(); }, toStderr);
    closed_ = true;
    saveSettings(toStderr);
    close();
}

void TForm1::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (shownOnce_) return;
    shownOnce_ = true;
    // Once, over the shown window: the locale the environment names is not installed.
    const std::string notice = format().fallbackNotice();
    if (!notice.empty())
        QMetaObject::invokeMethod(
            this, [this, notice] { dialogs_.notice(notice); }, Qt::QueuedConnection);
}

void TForm1::applyVerification(const VerificationSettings& settings) {
    bench_.applyVerification(settings);
    verificationView_->settingsChanged();
}

VerificationDialog* TForm1::verificationDialog() const {
    return verificationDialog_.data();
}

void TForm1::openVerificationDialog() {
    if (setup_.settingsFile.empty()) return;
    if (!verificationDialog_) {
        PlanContext context;
        context.meters = 0;
        for (int r = 1; r < bench_.table().rowCount(); ++r)
            if (!bench_.table().text(0, r).empty()) ++context.meters;
        context.meters = std::max(context.meters, 1);
        const auto whole = [this](Control c) { return readWholeNumber(text(c)); };
        context.baud = whole(Control::Combo_speed1).value_or(0);
        context.timeoutMs = whole(Control::Edit_timeout).value_or(0);
        if (const auto f = whole(Control::Edit_frequency); f && *f > 0)
            context.frequencyHz = static_cast<double>(*f);
        if (context.baud <= 0)
            context.unknown =
                "the meter port's speed \"" + text(Control::Combo_speed1) + "\" is not a number";
        else if (context.timeoutMs <= 0)
            context.unknown =
                "the answer wait \"" + text(Control::Edit_timeout) + "\" is not a number above 0";
        verificationDialog_ = new VerificationDialog(
            setup_.settingsFile, context,
            [this](const VerificationSettings& s) {
                applyVerification(s);
                verificationView_->showWhatHappened(clockText() + " Verification settings saved");
            },
            this);
        verificationDialog_->setAttribute(Qt::WA_DeleteOnClose);
        verificationDialog_->load(bench_.verification());
    }
    verificationDialog_->setWindowModality(Qt::WindowModal);
    verificationDialog_->show();
    verificationDialog_->raise();
}

std::string TForm1::clockText() {
    const DateTime t = bench_.clock().now();
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", t.hour % 100, t.minute % 100,
                  t.second % 100);
    return text;
}

// A START on a table whose every meter row is read asks nothing: the view keeps the check it
// shows, and nothing is finished or lost by it. Its generator runs all the same, and one lost
// is told as in any run.
void TForm1::runChanged(const RunEvent& event) {
    const BenchRun& run = bench_.run();
    if (event.kind == RunEvent::Kind::Started) {
        if (run.asksNothing()) {
            verificationView_->showWhatHappened(clockText() + " " + kNothingLeftToAsk);
            return;
        }
        verificationView_->settingsButton()->setEnabled(false);
        verificationView_->runStarted();
    } else if (event.kind == RunEvent::Kind::Ended) {
        // Once the STOP steps are through: whether "set stop" went out is known then.
        if (run.end() == RunEnd::GeneratorLost)
            QMetaObject::invokeMethod(
                this, [this] { generatorLost(); }, Qt::QueuedConnection);
        if (run.asksNothing()) return;
        verificationView_->settingsButton()->setEnabled(true);
        const bool byItself = run.end() == RunEnd::Finished;
        // Unsaved from this instant: a close that comes before the run's last poll records
        // are out asks too. Whether the run took any reading is known once they are.
        unsavedBefore_ = unsavedCheck_;
        if (byItself) unsavedCheck_ = true;
        verificationView_->runEnded(byItself);
    }
}

// The run ended on the generator: it may still pulse, which the operator must see to.
void TForm1::generatorLost() {
    const std::optional<GeneratorFault> fault = bench_.cycle().generatorFault();
    if (!fault) return;
    const PulseGenerator& generator = bench_.generator();
    const std::string text = generatorFaultText(
        *fault, generator.portName(), generator.countSilenceLimitS(), generator.stopWentOut());
    verificationView_->showWhatHappened(
        clockText() + (*fault == GeneratorFault::PortClosed
                           ? " The test was stopped: the generator was lost"
                           : " The test was stopped: the generator gave no count"));
    dialogs_.error("The test was stopped: " + text + ".");
}

void TForm1::runFinished(double seconds, bool tookReadings) {
    if (!tookReadings) unsavedCheck_ = unsavedBefore_;
    verificationView_->showWhatHappened(clockText() + " The run stopped by itself after " +
                                        durationText(seconds));
    QApplication::alert(this);
}

bool TForm1::discardingCheck(const std::function<void()>& command) {
    if (unsavedCheck_) {
        const Answer answer = dialogs_.choose(kUnsavedCheckQuestion);
        if (answer == Answer::Cancel) return false;
        if (answer == Answer::Yes && !saveLocal()) return false;
    }
    command();
    unsavedCheck_ = false;  // the readings it was about are gone, or were saved
    return true;
}

bool TForm1::saveLocal() {
    bool saved = false;
    runCommand([&] { saved = bench_.saveLocalOnly(); });
    if (saved) {
        unsavedCheck_ = false;
        verificationView_->showWhatHappened(clockText() + " Saved to msrs.dat");
    }
    return saved;
}

void TForm1::sendReport() {
    ExcelReport* report = bench_.report();
    if (!report) return;
    // "Start Excell" shows the filled workbook unsaved: the operator's file stays as it was.
    const bool intoFile = reportSettings_ && !reportSettings_->Check_startExcell;
    const std::string workbook = text(Control::Edit_filepath);
    try {
        report->Butt_excellClick();
    } catch (const std::exception& e) {
        if (intoFile) bench_.noteReportSent(workbook, e.what());
        throw;
    }
    if (intoFile) bench_.noteReportSent(workbook, "ok");
    if (intoFile) {
        unsavedCheck_ = false;
        verificationView_->showWhatHappened(clockText() + " Sent to the workbook " +
                                            text(Control::Edit_filepath));
    } else {
        verificationView_->showWhatHappened(clockText() +
                                            " Shown in the spreadsheet, not saved in the workbook");
    }
}

void TForm1::loadMeterList(const std::string& path) {
    bench_.loadMeterList(path);
}

void TForm1::Button6Click() {
    log_.clear();
}

void TForm1::Settings1Click() {
    if (showSettings_) showSettings_();
}

void TForm1::Butt_selectFileClick() {
    if (const auto path = dialogs_.chooseFile(kWorkbookFilter))
        setText(Control::Edit_filepath, *path);
}

// ---- Controls over the widgets ----

std::string TForm1::text(Control c) const {
    const QWidget* w = widget(c);
    if (const auto* combo = qobject_cast<const QComboBox*>(w))
        return combo->currentText().toStdString();
    if (const auto* edit = qobject_cast<const QLineEdit*>(w)) return edit->text().toStdString();
    return caption(c);
}

void TForm1::setText(Control c, std::string_view text) {
    QWidget* w = widget(c);
    if (auto* combo = qobject_cast<QComboBox*>(w))
        combo->setEditText(qt(text));
    else if (auto* edit = qobject_cast<QLineEdit*>(w))
        edit->setText(qt(text));
    else
        setCaption(c, text);
}

std::string TForm1::caption(Control c) const {
    const QWidget* w = widget(c);
    if (const auto* l = qobject_cast<const QLabel*>(w)) return l->text().toStdString();
    if (const auto* b = qobject_cast<const QAbstractButton*>(w)) return b->text().toStdString();
    if (qobject_cast<const QComboBox*>(w) || qobject_cast<const QLineEdit*>(w)) return text(c);
    return {};
}

void TForm1::setCaption(Control c, std::string_view caption) {
    QWidget* w = widget(c);
    if (auto* l = qobject_cast<QLabel*>(w))
        l->setText(qt(caption));
    else if (auto* b = qobject_cast<QAbstractButton*>(w))
        b->setText(qt(caption));
    else if (qobject_cast<QComboBox*>(w) || qobject_cast<QLineEdit*>(w))
        setText(c, caption);
}

bool TForm1::checked(Control c) const {
    const auto* b = qobject_cast<const QAbstractButton*>(widget(c));
    return b && b->isChecked();
}

void TForm1::setChecked(Control c, bool on) {
    if (auto* b = qobject_cast<QAbstractButton*>(widget(c)); b && b->isCheckable())
        b->setChecked(on);
}

bool TForm1::enabled(Control c) const {
    return widget(c)->isEnabled();
}

void TForm1::setEnabled(Control c, bool on) {
    widget(c)->setEnabled(on);
}

std::string TForm1::statusText(int panel) const {
    if (panel < 0 || panel >= static_cast<int>(status_.size())) return {};
    return status_[static_cast<std::size_t>(panel)]->text().toStdString();
}

void TForm1::setStatusText(int panel, std::string_view text) {
    if (panel < 0 || panel >= static_cast<int>(status_.size())) return;
    status_[static_cast<std::size_t>(panel)]->setText(qt(text));
}

void TForm1::onToggled(Control c, std::function<void()> handler) {
    toggled_[index(c)] = std::move(handler);
}

}  // namespace heatbench
