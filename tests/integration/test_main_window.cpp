// The main window and the report settings dialog, offscreen: real widgets, real settings
// file in a temporary folder, fake serial ports with a scripted bus, a virtual clock.

#include <gtest/gtest.h>

#include <unistd.h>
#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTableView>
#include <QTableWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <system_error>

#include "app/elided_text.h"
#include "app/history_dialog.h"
#include "app/main_window.h"
#include "app/panel_view.h"
#include "app/settings_dialog.h"
#include "app/settings_stores.h"
#include "app/termination_signals.h"
#include "app/verification_dialog.h"
#include "app/verification_view.h"
#include "app/window_geometry.h"
#include "archive/bench_archive.h"
#include "archive/server_schema.h"
#include "link/mbus_frames.h"
#include "platform/fake_serial_port.h"
#include "platform/qt_sql_database.h"
#include "platform/virtual_clock.h"
#include "records/measures.h"
#include "tests/case_names.h"
#include "tests/fixtures/workbooks/template_workbook.h"
#include "tests/pg_server.h"
#include "tests/temp_folder.h"

namespace heatbench {
namespace {

using Bytes = std::vector<std::uint8_t>;
using heatbench::PrintTo;  // rows print as their names

std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void writeFile(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

// The test's virtual clock, telling when a fixed wait begins.
class WaitWatchingClock : public VirtualClock {
  public:
    void sleep(int ms) override {
        if (onSleep) onSleep(ms);
        VirtualClock::sleep(ms);
    }
    std::function<void(int)> onSleep;
};

// A meter on the scripted bus: each answer 5 kWh more than the one before.
struct BusMeter {
    std::uint32_t serial = 0;
    std::uint32_t energyKWh = 100;
};

class WindowTest : public testing::Test {
  protected:
    WindowTest() { QtDialogs::setRecorder(&boxes); }
    ~WindowTest() override {
        dialog_.reset();
        window_.reset();
        QtDialogs::setRecorder(nullptr);
    }

    // Start-up in the program's order: the window, then the hidden dialog.
    TForm1& start() {
        MainWindowSetup setup;
        setup.devices = [this](const ErrorReporter&) {
            BenchDevices d;
            auto meter = std::make_unique<FakeSerialPort>();
            auto generator = std::make_unique<FakeSerialPort>();
            auto virtualClock = std::make_unique<WaitWatchingClock>();
            meterPort = meter.get();
            generatorPort = generator.get();
            clock = virtualClock.get();
            meterPort->onWrite = [this](const Bytes& frame) { onMeterRequest(frame); };
            generatorPort->onWrite = [this](const Bytes& command) { onGeneratorCommand(command); };
            d.meterPort = std::move(meter);
            d.generatorPort = std::move(generator);
            d.probe = std::make_unique<FakeDeviceProbe>();
            d.clock = std::move(virtualClock);
            return d;
        };
        setup.settings = windowSettingsIn(ini_, folder_);
        setup.programFolder = folder_;
        setup.settingsFile = ini_;
        setup.format = &format;
        window_ = std::make_unique<TForm1>(std::move(setup));
        dialog_ = std::make_unique<TForm2>(report, reportSettingsIn(ini_), window_->log(),
                                           window_->reporter(), window_.get());
        dialog_->FormCreate();
        window_->setSettingsHandler([this] { dialog_->showSettings(); });
        window_->attachReport(report);
        window_->show();
        return *window_;
    }

    template <typename W>
    W* widget(Control c) const {
        W* w = qobject_cast<W*>(window_->widget(c));
        EXPECT_NE(w, nullptr) << controlName(c);
        return w;
    }
    void click(Control c) { widget<QAbstractButton>(c)->click(); }
    std::vector<std::string> logLines() const {
        std::vector<std::string> lines;
        for (const QString& l : window_->memo()->toPlainText().split(QLatin1Char('\n')))
            if (!l.isEmpty()) lines.push_back(l.toStdString());
        return lines;
    }
    QAction* settingsAction() const {
        return window_->findChild<QAction*>(QStringLiteral("Settings1"));
    }
    QPushButton* dialogButton(const char* name) const {
        return dialog_->findChild<QPushButton*>(QString::fromLatin1(name));
    }

    void onMeterRequest(const Bytes& frame) {
        if (frame.size() != 5 || frame[1] != kCReqUd2) return;
        const auto it = meters.find(frame[2]);
        if (it == meters.end()) return;
        Bytes records;
        appendEnergyKWh(records, it->second.energyKWh);
        appendVolumeFlowLh(records, 120);
        appendForwardTemperature(records, 453);
        appendReturnTemperature(records, 301);
        appendTemperatureDifferenceTenths(records, 152);
        RspUdHeader h;
        h.address = frame[2];
        h.identification = serialToBcd(it->second.serial);
        h.version = 0x14;
        const Bytes answer = buildRspUd(h, records);
        it->second.energyKWh += 5;
        clock->schedule(30, [this, answer] { meterPort->deliver(answer); });
    }
    void onGeneratorCommand(const Bytes& command) {
        const std::string text(command.begin(), command.end());
        if (text == "set stop")
            stops.push_back({window_->isVisible(), std::filesystem::exists(ini_)});
        if (text != "get curr" || generatorSilent) return;
        pulses += 25;
        char answer[16];
        std::snprintf(answer, sizeof answer, "%05d\n\r", pulses);
        const Bytes bytes(answer, answer + 7);
        clock->schedule(5, [this, bytes] { generatorPort->deliver(bytes); });
    }

    // Three meters in the table and on the bus, and START pressed.
    void startRun(TForm1& w) {
        for (std::uint8_t a = 1; a <= 3; ++a)
            meters[a].serial = 20000000u + a;
        w.table().setRowCount(4);
        for (int r = 1; r <= 3; ++r) {
            w.table().setText(0, r, std::to_string(20000000 + r));
            w.table().setText(1, r, std::to_string(r));
        }
        click(Control::Butt_start);
        ASSERT_EQ(w.caption(Control::Butt_start), "STOP");
    }

    // startRun, then on to the run's own end and past the moment its last records are out.
    void runToItsEnd(TForm1& w) {
        startRun(w);
        ASSERT_TRUE(
            clock->runUntil([&] { return w.caption(Control::Butt_start) == "START"; }, 60000));
        clock->advance(10);
    }

    // What the generator port had seen when "set stop" went out.
    struct GeneratorStop {
        bool windowShown;
        bool settingsSaved;
    };

    RegionalFormat format{"C"};
    DialogRecorder boxes;
    std::vector<GeneratorStop> stops;
    ReportSettingsForm report;
    FakeSerialPort* meterPort = nullptr;
    FakeSerialPort* generatorPort = nullptr;
    WaitWatchingClock* clock = nullptr;
    std::map<std::uint8_t, BusMeter> meters;
    int pulses = 0;
    bool generatorSilent = false;  // "get curr" gets no answer
    const test::TempFolder temp_{"heatbench-window"};
    const std::filesystem::path folder_ = temp_.path();
    const std::filesystem::path ini_ = folder_ / "heatbench.ini";
    std::unique_ptr<TForm1> window_;
    std::unique_ptr<TForm2> dialog_;
};

TEST_F(WindowTest, FirstStartWithoutSettingsFileShowsTheDefaults) {
    TForm1& w = start();
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Form1"));
    const std::vector<std::pair<Control, std::string>> texts{
        {Control::Combo_com1, "COM1"},
        {Control::Combo_speed1, "2400"},
        {Control::Combo_parity1, "Even"},
        {Control::Edit_mbusAddress, "1"},
        {Control::Edit_timeout, "650"},
        {Control::Edit_modbusReg, "18100"},
        {Control::Edit_modbusCount, "2"},
        {Control::Combo_com2, "COM2"},
        {Control::Combo_speed2, "19200"},
        {Control::Combo_parity2, "None"},
        {Control::Edit_frequency, "50"},
        {Control::Edit_duration, "600"},
        {Control::Edit_filepath, (folder_ / "").string()},
        {Control::Label_pulses, "0"},
        {Control::Butt_start, "START"},
        {Control::Edit_oldTest, ""}};
    for (const auto& [c, text] : texts)
        EXPECT_EQ(w.text(c), text) << controlName(c);
    EXPECT_TRUE(w.checked(Control::Check_mbus));
    EXPECT_FALSE(w.checked(Control::Check_modbus));
    EXPECT_FALSE(w.checked(Control::Check_modbusType));
    EXPECT_FALSE(w.checked(Control::CheckBox1));
    EXPECT_TRUE(w.checked(Control::FirstPass));
    EXPECT_TRUE(w.enabled(Control::Edit_mbusAddress));
    EXPECT_TRUE(w.enabled(Control::Button1));
    for (Control c : {Control::Edit_modbusReg, Control::Edit_modbusCount, Control::Check_modbusType,
                      Control::Edit_duration, Control::Butt_stopGenerator})
        EXPECT_FALSE(w.enabled(c)) << controlName(c);
    EXPECT_TRUE(w.enabled(Control::Butt_excell));
    EXPECT_FALSE(std::filesystem::exists(ini_)) << "a load never creates the file";
    EXPECT_TRUE(logLines().empty());
    QApplication::processEvents();
    EXPECT_TRUE(boxes.messages.empty()) << "an installed locale needs no word";
}

TEST_F(WindowTest, CaptionsAreTheDesignedOnes) {
    TForm1& w = start();
    const std::vector<std::pair<Control, std::string>> captions{
        {Control::Button2, "Настрой"},
        {Control::Button5, "Прочети"},
        {Control::CheckBox1, "Настройвай авомтатично при СТАРТ"},
        {Control::Butt_startGenerator, "Старт генератор"},
        {Control::Butt_stopGenerator, "Стоп генератор"},
        {Control::Button8, "Зареди стар тест"},
        {Control::FirstPass, "FIRST "},
        {Control::SecondPass, "SECOND"},
        {Control::ThirdPass, "THIRD"},
        {Control::Check_clearPulses, "Clear count on START"},
        {Control::Check_clearValues, "Clear table values on START"},
        {Control::Butt_excell, "Send to Excell"},
        {Control::Button_saveDB, "Save local only"},
        {Control::Button6, "Clear log"},
        {Control::Butt_selectFile, "..."},
        {Control::Check_multical66, "Multical 66"},
        {Control::Butt_init, "INIT"},
        {Control::Button1, "Read"}};
    for (const auto& [c, caption] : captions)
        EXPECT_EQ(w.caption(c), caption) << controlName(c);
    for (const auto& [name, caption] : std::vector<std::pair<const char*, const char*>>{
             {"Label10", "Адрес регистър"},
             {"Label11", "Брой рег."},
             {"Label7", "Честота, Hz"},
             {"Label8", "Време, секунди"},
             {"Label9", "Текущи импулси:"},
             {"Label14", "IMPORTANT! SELECT PROPER CHECK!"},
             {"Label13", "MSExcell document name/path"},
             {"Label12", "Log window"},
             {"Label1", "Com port Mbus"},
             {"Label5", "Com port Generator"}}) {
        const auto* l = w.findChild<QLabel*>(QString::fromLatin1(name));
        ASSERT_NE(l, nullptr) << name;
        EXPECT_EQ(l->text().toStdString(), caption) << name;
    }
    QStringList popup;
    for (QAction* a : w.gridPopup()->actions())
        popup << a->text();
    EXPECT_EQ(popup, QStringList({"Clear", "Load from file", "Get address", "To Excell", "Add row",
                                  "Delete row", "Scan bus"}));
    EXPECT_TRUE(w.gridPopup()->actions()[3]->isEnabled());  // "To Excell", wired to the report
    const QList<QLabel*> status = w.statusBar()->findChildren<QLabel*>();
    ASSERT_EQ(status.size(), 4);
    EXPECT_EQ(status[0]->width() + status[1]->width() + status[2]->width() + status[3]->width(),
              850);
    // The port lists: COM1..COM15 first, as designed.
    auto* ports = widget<QComboBox>(Control::Combo_com2);
    ASSERT_GE(ports->count(), 15);
    EXPECT_EQ(ports->itemText(0), QStringLiteral("COM1"));
    EXPECT_EQ(ports->itemText(14), QStringLiteral("COM15"));
}

struct ProtocolCase {
    const char* name;
    const char* settings;  // the Mbus and Modbus sections of the file
    bool mbus, modbus;
    bool addressEnabled, readEnabled, modbusFieldsEnabled;
};

class ProtocolAtStartUp : public WindowTest, public testing::WithParamInterface<ProtocolCase> {};

TEST_P(ProtocolAtStartUp, SettingsSetThePairAsClicksWould) {
    const ProtocolCase& p = GetParam();
    writeFile(ini_, p.settings);
    TForm1& w = start();
    EXPECT_EQ(w.checked(Control::Check_mbus), p.mbus);
    EXPECT_EQ(w.checked(Control::Check_modbus), p.modbus);
    EXPECT_EQ(w.enabled(Control::Edit_mbusAddress), p.addressEnabled);
    EXPECT_EQ(w.enabled(Control::Button1), p.readEnabled);
    for (Control c :
         {Control::Edit_modbusReg, Control::Edit_modbusCount, Control::Check_modbusType})
        EXPECT_EQ(w.enabled(c), p.modbusFieldsEnabled) << controlName(c);
}

INSTANTIATE_TEST_SUITE_P(
    Window, ProtocolAtStartUp,
    testing::Values(ProtocolCase{"MbusOnly", "[Mbus]\nUseMbus=1\n[Modbus]\nUseModbus=0\n", true,
                                 false, true, true, false},
                    // The later key wins: Modbus is read after M-bus.
                    ProtocolCase{"BothTrue", "[Mbus]\nUseMbus=1\n[Modbus]\nUseModbus=1\n", false,
                                 true, false, false, true},
                    // Nothing changes state: the design states stay.
                    ProtocolCase{"BothFalse", "[Mbus]\nUseMbus=0\n[Modbus]\nUseModbus=0\n", false,
                                 false, false, true, false},
                    ProtocolCase{"ModbusOnly", "[Mbus]\nUseMbus=0\n[Modbus]\nUseModbus=1\n", false,
                                 true, false, false, true}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(WindowTest, ClickingTheCheckedBoxOfThePairChecksTheOther) {
    TForm1& w = start();
    click(Control::Check_mbus);
    EXPECT_FALSE(w.checked(Control::Check_mbus));
    EXPECT_TRUE(w.checked(Control::Check_modbus));
    EXPECT_FALSE(w.enabled(Control::Edit_mbusAddress));
    EXPECT_FALSE(w.enabled(Control::Button1));
    EXPECT_TRUE(w.enabled(Control::Edit_modbusReg));
    click(Control::Check_modbus);
    EXPECT_TRUE(w.checked(Control::Check_mbus));
    EXPECT_FALSE(w.checked(Control::Check_modbus));
    EXPECT_TRUE(w.enabled(Control::Button1));
    EXPECT_FALSE(w.enabled(Control::Check_modbusType));
}

TEST_F(WindowTest, SetCheckedToTheSameStateRunsNoHandler) {
    TForm1& w = start();
    int runs = 0;
    w.onToggled(Control::Check_clearValues, [&] { ++runs; });
    w.setChecked(Control::Check_clearValues, false);
    EXPECT_EQ(runs, 0);
    w.setChecked(Control::Check_clearValues, true);
    w.setChecked(Control::Check_clearValues, true);
    EXPECT_EQ(runs, 1);
}

TEST_F(WindowTest, ClearLogEmptiesTheLogAndAnEmptyLogStaysEmpty) {
    TForm1& w = start();
    click(Control::Button6);
    EXPECT_TRUE(logLines().empty());
    w.log().append("one");
    w.log().append("two");
    click(Control::Button6);
    EXPECT_TRUE(w.memo()->toPlainText().isEmpty());
}

TEST_F(WindowTest, AnErrorACommandDoesNotHandleIsShownAndTheWindowGoesOn) {
    TForm1& w = start();
    w.setText(Control::Combo_speed1, "fast");
    click(Control::Button1);  // the single read opens the port with a speed that is no number
    ASSERT_EQ(boxes.errors.size(), 1u);
    EXPECT_NE(boxes.errors[0].find("fast"), std::string::npos) << boxes.errors[0];
    w.setText(Control::Combo_speed1, "2400");
    click(Control::Button4);
    EXPECT_EQ(w.statusText(0), "COM1 is closed");
}

TEST_F(WindowTest, ClosingSavesTheWindowSettings) {
    TForm1& w = start();
    w.setText(Control::Combo_com1, "/dev/pts/7");
    w.close();
    const std::string saved = readFile(ini_);
    EXPECT_NE(saved.find("[Mbus]\nPort=/dev/pts/7\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("[MSExcel]\nPath="), std::string::npos) << saved;
    EXPECT_EQ(saved.find("FirstID"), std::string::npos) << "the report keys are the dialog's";
}

TEST_F(WindowTest, WorkbookChooserAsksForWorkbooks) {
    TForm1& w = start();
    boxes.nextFiles.push_back("/data/report.xlsm");
    click(Control::Butt_selectFile);
    EXPECT_EQ(w.text(Control::Edit_filepath), "/data/report.xlsm");
    ASSERT_EQ(boxes.filters.size(), 1u);
    EXPECT_NE(boxes.filters[0].find("*.xlsx"), std::string::npos);
    EXPECT_NE(boxes.filters[0].find("*.xlsm"), std::string::npos);
    click(Control::Butt_selectFile);  // cancelled: the path stays
    EXPECT_EQ(w.text(Control::Edit_filepath), "/data/report.xlsm");
}

TEST_F(WindowTest, GridShowsTheTableAndTypedCellsGoIntoIt) {
    TForm1& w = start();
    QAbstractItemModel* model = w.grid()->model();
    EXPECT_EQ(model->rowCount(), 1) << "the header row is the grid's header";
    EXPECT_EQ(model->columnCount(), 15);
    EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Serial "));
    EXPECT_EQ(model->headerData(12, Qt::Horizontal).toString(),
              QStringLiteral("Pulses Final-Third "));
    EXPECT_EQ(w.grid()->columnWidth(3), 120);
    ASSERT_TRUE(model->setData(model->index(0, 1), QStringLiteral("7")));
    EXPECT_EQ(w.table().text(1, 1), "7");
    w.gridPopup()->findChild<QAction*>(QStringLiteral("Addrow1"));
    for (QAction* a : w.gridPopup()->actions())
        if (a->objectName() == QStringLiteral("Addrow1")) a->trigger();
    EXPECT_EQ(model->rowCount(), 2);
    w.grid()->setCurrentIndex(model->index(1, 0));
    EXPECT_EQ(w.table().selectedRow(), 2);
    w.table().setText(0, 2, "99");
    EXPECT_EQ(model->data(model->index(1, 0)).toString(), QStringLiteral("99"));
    EXPECT_EQ(w.grid()->columnWidth(3), 120) << "a new row keeps the widths";
}

TEST_F(WindowTest, StartRunsTheWholeTestAndStopsByItself) {
    TForm1& w = start();
    for (std::uint8_t a = 1; a <= 3; ++a)
        meters[a].serial = 20000000u + a;
    QAbstractItemModel* model = w.grid()->model();
    for (QAction* a : w.gridPopup()->actions())
        if (a->objectName() == QStringLiteral("Addrow1")) {
            a->trigger();
            a->trigger();
        }
    for (int r = 0; r < 3; ++r) {
        model->setData(model->index(r, 0), QString::number(20000001 + r));
        model->setData(model->index(r, 1), QString::number(r + 1));
    }
    click(Control::Butt_start);
    EXPECT_EQ(w.caption(Control::Butt_start), "STOP");
    EXPECT_TRUE(w.enabled(Control::Butt_stopGenerator));
    ASSERT_TRUE(clock->runUntil([&] { return w.caption(Control::Butt_start) == "START"; }, 60000));
    for (int r = 0; r < 3; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(model->data(model->index(r, 3)).toString(), QStringLiteral("100"));
        EXPECT_EQ(model->data(model->index(r, 6)).toString(), QStringLiteral("105"));
        EXPECT_EQ(model->data(model->index(r, 9)).toString(), QStringLiteral("110"));
        EXPECT_FALSE(model->data(model->index(r, 14)).toString().isEmpty());
    }
    EXPECT_EQ(w.panelView()->label(3, PanelLabel::Serial)->text(),
              QStringLiteral("Serial No: 20000003"));
    EXPECT_EQ(w.panelView()->label(1, PanelLabel::TempF)->text(),
              QStringLiteral("Inlet temp, C: 45.30"));
    EXPECT_NE(w.text(Control::Label_pulses), "0");
    EXPECT_TRUE(w.enabled(Control::Butt_startGenerator)) << "the stop gave the start back";
    EXPECT_FALSE(w.enabled(Control::Combo_com1)) << "the open port locks its fields";
    EXPECT_NE(w.statusText(0).find("COM1 - 2400,8,Even"), std::string::npos) << w.statusText(0);
    EXPECT_FALSE(logLines().empty());
    EXPECT_TRUE(boxes.errors.empty());
}

// ---- the verification view ----

bool isVerdictWord(const QString& word) {
    return word == "PASS" || word == "FAIL" || word == "INCONCLUSIVE" || word == "NO VERDICT";
}

QColor colourOfWord(const QString& word) {
    if (word == "PASS") return {0, 128, 0};
    if (word == "FAIL") return {200, 0, 0};
    if (word == "INCONCLUSIVE") return {255, 176, 0};
    return {128, 128, 128};
}

TEST_F(WindowTest, TheViewFollowsARunAndShowsTheVerdictsAtItsEnd) {
    TForm1& w = start();
    VerificationView* view = w.verificationView();
    EXPECT_EQ(
        view->testPointLabel()->text().toStdString().rfind("Check 1: θf 43.5 °C, θr 40.0 °C", 0),
        0u)
        << view->testPointLabel()->text().toStdString();
    EXPECT_FALSE(view->whatHappenedLabel()->isVisible());
    startRun(w);
    EXPECT_FALSE(view->settingsButton()->isEnabled()) << "no settings change under a run";
    ASSERT_TRUE(clock->runUntil([&] { return !w.table().text(6, 1).empty(); }, 60000));
    clock->advance(2 * VerificationView::kRefreshMs);
    const std::string running = view->runLabel()->text().toStdString();
    EXPECT_EQ(running.rfind("Running 0:0", 0), 0u) << running;
    for (int row = 1; row <= 3; ++row) {
        ASSERT_NE(view->progressLabel(row), nullptr) << row;
        EXPECT_EQ(view->progressLabel(row)->text().toStdString().rfind("readings ", 0), 0u);
    }
    EXPECT_EQ(view->progressLabel(1)->text().toStdString().rfind("readings 2 · grew 0:0", 0), 0u)
        << view->progressLabel(1)->text().toStdString();
    QApplication::processEvents();
    const QDir artifacts(QStringLiteral(HEATBENCH_ARTIFACTS_DIR));
    ASSERT_TRUE(artifacts.mkpath(QStringLiteral(".")));
    EXPECT_TRUE(w.grab().save(artifacts.filePath(QStringLiteral("verification-run.png"))));
    const int judgedInRun = view->judgements();

    ASSERT_TRUE(clock->runUntil([&] { return w.caption(Control::Butt_start) == "START"; }, 60000));
    EXPECT_TRUE(w.unsavedCheck()) << "unsaved from the stop on";
    clock->advance(10);
    const std::string happened = view->whatHappenedLabel()->text().toStdString();
    EXPECT_NE(happened.find(" The run stopped by itself after 0:0"), std::string::npos) << happened;
    EXPECT_TRUE(view->whatHappenedLabel()->isVisible());
    EXPECT_TRUE(view->settingsButton()->isEnabled());
    EXPECT_FALSE(view->runLabel()->isVisible());
    EXPECT_TRUE(w.unsavedCheck());
    const CheckVerdict verdict = w.bench().verdict();
    ASSERT_EQ(verdict.meters.size(), 3u);
    for (const MeterVerdict& m : verdict.meters) {
        SCOPED_TRACE(m.row);
        const QString word = view->verdictLabel(m.row)->text();
        EXPECT_TRUE(isVerdictWord(word)) << word.toStdString();
        EXPECT_EQ(view->verdictLabel(m.row)->property("verdictColour").value<QColor>(),
                  colourOfWord(word));
        const std::string figures = view->figuresLabel(m.row)->text().toStdString();
        if (m.bounds) {
            EXPECT_EQ(figures.rfind("ΔE ", 0), 0u) << figures;
            EXPECT_NE(figures.find(" … "), std::string::npos) << figures;
        } else {
            // No number: the reason, never a figure that looks like one.
            EXPECT_EQ(word, QStringLiteral("NO VERDICT"));
            EXPECT_EQ(figures.rfind(m.reason, 0), 0u) << figures;
            EXPECT_EQ(figures.find("ΔE"), std::string::npos) << figures;
        }
    }
    // Worked out when records came or readings landed, not on each 20 ms tick.
    const auto records = static_cast<int>(w.bench().cycle().polls().records().size());
    EXPECT_GT(judgedInRun, 1);
    EXPECT_LE(view->judgements(), records + 12) << records << " records";
    QApplication::processEvents();
    EXPECT_TRUE(w.grab().save(artifacts.filePath(QStringLiteral("verification-finished.png"))));
    EXPECT_TRUE(boxes.errors.empty()) << boxes.errors.front();
}

// ---- the archive ----

TEST_F(WindowTest, RunsAreArchivedBesideMsrsDatWithTheOperatorAndHistoryShowsThem) {
    std::ofstream(ini_) << "[Archive]\nOperator=Иван Петров\nBenchName=Bench 3\n";
    TForm1& w = start();
    EXPECT_EQ(w.operatorField()->text(), QStringLiteral("Иван Петров"));
    EXPECT_FALSE(std::filesystem::exists(folder_ / "archive.sqlite")) << "made on first use";
    // A new name goes into the settings file at once, other sections untouched.
    w.operatorField()->setText(QStringLiteral("Мария Иванова"));
    Q_EMIT w.operatorField()->editingFinished();
    EXPECT_EQ(IniFile(ini_).readString("Archive", "Operator", ""), "Мария Иванова");
    EXPECT_EQ(IniFile(ini_).readString("Archive", "BenchName", ""), "Bench 3");

    runToItsEnd(w);
    ASSERT_TRUE(std::filesystem::exists(folder_ / "archive.sqlite"));
    const std::vector<HistoryCheck> checks = w.bench().history("20000002");
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(checks[0].operatorName, "Мария Иванова");
    EXPECT_EQ(checks[0].benchName, "Bench 3");
    EXPECT_EQ(checks[0].kind, "test");
    ASSERT_EQ(checks[0].values.size(), 3u);
    EXPECT_TRUE(checks[0].values[2].has_value());

    // History asks for a serial first; with one it lists the run.
    click(Control::Button8);  // an empty field loads nothing
    boxes.errors.clear();
    w.historyButton()->click();
    ASSERT_EQ(boxes.errors.size(), 1u);
    EXPECT_NE(boxes.errors[0].find("serial number"), std::string::npos) << boxes.errors[0];
    w.setText(Control::Edit_oldTest, "20000002");
    std::vector<std::string> shown;
    QTimer::singleShot(0, [&] {
        QDialog* dialog = w.historyDialog();
        ASSERT_NE(dialog, nullptr);
        auto* table = dialog->findChild<QTableWidget*>(QStringLiteral("historyTable"));
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(table->rowCount(), 1);
        for (int c = 0; c < table->columnCount(); ++c)
            shown.push_back(table->item(0, c)->text().toStdString());
        dialog->reject();
    });
    w.historyButton()->click();
    EXPECT_EQ(w.historyDialog(), nullptr);
    EXPECT_EQ(shown, historyRows(checks)[0]);

    // From History, the meter's certificate into the file the operator names.
    const std::filesystem::path pdf = folder_ / "certificate.pdf";
    boxes.nextFiles.push_back(pdf.string());
    QTimer::singleShot(0, [&] {
        auto* make =
            w.historyDialog()->findChild<QPushButton*>(QStringLiteral("historyCertificate"));
        ASSERT_NE(make, nullptr);
        make->click();
        w.historyDialog()->reject();
    });
    w.historyButton()->click();
    EXPECT_TRUE(boxes.errors.size() == 1) << boxes.errors.back();
    ASSERT_FALSE(boxes.messages.empty());
    EXPECT_EQ(boxes.messages.back().rfind("Certificate HB-", 0), 0u) << boxes.messages.back();
    EXPECT_NE(boxes.messages.back().find(pdf.string()), std::string::npos);
    ASSERT_TRUE(std::filesystem::exists(pdf));
    EXPECT_EQ(readFile(pdf).rfind("%PDF-", 0), 0u);
}

TEST_F(WindowTest, WithTheLabsServerARunIsSentAndHistoryReadsTheServer) {
    test::PgServer server;
    server.createDatabase("lab");
    ::setenv("PGPASSWORD", server.password().c_str(), 1);
    migrateServerSchema(*openQtSqlDatabase(server.url("lab")), archiveProgramVersion());
    std::ofstream(ini_) << "[Archive]\nUrl=" << server.url("lab") << "\n";
    TForm1& w = start();
    QLabel* line = w.verificationView()->serverLabel();
    runToItsEnd(w);
    // The sender works on its own thread and answers by queued messages, in real time.
    const auto waitFor = [&](const char* text) {
        for (int i = 0; i < 400 && line->text().toStdString().find(text) == std::string::npos;
             ++i) {
            QApplication::processEvents();
            ::usleep(50'000);
        }
        return line->text().toStdString();
    };
    EXPECT_NE(waitFor("every run sent").find("every run sent"), std::string::npos);
    EXPECT_TRUE(line->isVisible());
    EXPECT_EQ(server.psql("lab", "SELECT count(*) FROM runs WHERE kind = 'test'"), "1\n");

    // History reads the server: the run is there with this bench's id, the same as locally.
    std::filesystem::rename(folder_ / "archive.sqlite", folder_ / "moved.sqlite");
    w.setText(Control::Edit_oldTest, "20000001");
    int rows = -1;
    QTimer::singleShot(0, [&] {
        auto* table = w.historyDialog()->findChild<QTableWidget*>(QStringLiteral("historyTable"));
        rows = table->rowCount();
        w.historyDialog()->reject();
    });
    w.historyButton()->click();
    EXPECT_EQ(rows, 1);
    EXPECT_TRUE(boxes.errors.empty()) << boxes.errors.front();
}

TEST(HistoryRows, EveryCheckSaysWhatItHasAndWhatIsUnknown) {
    HistoryCheck run;
    run.benchId = "b1";
    run.benchName = "Bench 3";
    run.operatorName = "Ana";
    run.check = 2;
    run.started = "2026-12-21T10:15:00Z";
    run.startedOffset = "+02:00";
    run.polls = 24;
    run.values = {1000.0, 1002.5, std::nullopt};
    run.pulses = {32, 133, std::nullopt};
    run.verdict = "pass";
    HistoryCheck imported;
    imported.benchId = "b2";
    imported.kind = "imported";
    imported.importedDate = "211226";
    imported.values = {5.0};
    imported.pulses = {std::nullopt};
    imported.reason = "no-readings";
    const auto rows = historyRows({run, imported});
    ASSERT_EQ(rows.size(), 2u);
    ASSERT_EQ(rows[0].size(), historyCaptions().size());
    EXPECT_EQ(rows[0],
              (std::vector<std::string>{"2026-12-21T10:15:00Z (+02:00)", "Bench 3 (b1)", "Ana", "2",
                                        "1000 at 32 pulses", "1002.5 at 133 pulses", "no reading",
                                        "24", "pass"}));
    EXPECT_EQ(rows[1], (std::vector<std::string>{"imported, dated 211226", "b2", "not given",
                                                 "not known", "5 at pulses unknown", "no reading",
                                                 "no reading", "0", "no verdict (no-readings)"}));
}

TEST_F(WindowTest, AStopByTheOperatorIsNoFinishedCheck) {
    TForm1& w = start();
    startRun(w);
    ASSERT_TRUE(clock->runUntil([&] { return !w.table().text(6, 1).empty(); }, 60000));
    click(Control::Butt_start);
    clock->advance(10);
    EXPECT_FALSE(w.unsavedCheck());
    EXPECT_FALSE(w.verificationView()->whatHappenedLabel()->isVisible());
    w.close();
    EXPECT_TRUE(boxes.questions.empty());
    EXPECT_FALSE(w.isVisible());
}

enum class GeneratorGoes { Lost, LostForGood, Silent };

struct GeneratorLossCase {
    const char* name;
    GeneratorGoes goes;
    bool finishedTable;  // every row has its third reading already, as after a finished check
    GeneratorFault fault;
    bool stopSent;
};

class GeneratorLoss : public WindowTest, public testing::WithParamInterface<GeneratorLossCase> {};

// The run ends on the generator: a box says it may still pulse, and the table is no finished
// check, even where every row had its readings before.
TEST_P(GeneratorLoss, EndsTheRunWithABoxAndNoFinishedCheck) {
    const GeneratorLossCase& p = GetParam();
    TForm1& w = start();
    if (p.finishedTable) {
        for (int r = 1; r <= 3; ++r)
            w.table().StopRead().set(r, true);
        startRun(w);
        clock->advance(100);  // before the first answer's look would end the run by itself
    } else {
        startRun(w);
        ASSERT_TRUE(clock->runUntil([&] { return !w.table().text(3, 2).empty(); }, 60000));
    }
    switch (p.goes) {
        case GeneratorGoes::LostForGood:
            generatorPort->failOpen = true;
            [[fallthrough]];
        case GeneratorGoes::Lost:
            generatorPort->loseDevice("No such device");
            break;
        case GeneratorGoes::Silent:
            generatorSilent = true;
            break;
    }
    ASSERT_TRUE(clock->runUntil([&] { return w.caption(Control::Butt_start) == "START"; }, 5000));
    EXPECT_EQ(w.bench().cycle().runEnd(), RunEnd::GeneratorLost);
    EXPECT_TRUE(boxes.errors.empty()) << "shown once the stop is through";
    QApplication::processEvents();
    ASSERT_EQ(boxes.errors.size(), 1u);
    EXPECT_EQ(boxes.errors[0],
              "The test was stopped: " + generatorFaultText(p.fault, "COM2", 2, p.stopSent) + ".");
    EXPECT_NE(boxes.errors[0].find("may still pulse"), std::string::npos);
    EXPECT_EQ(w.bench().generator().stopWentOut(), p.stopSent);
    clock->advance(10);
    EXPECT_FALSE(w.unsavedCheck());
    const std::string happened = w.verificationView()->whatHappenedLabel()->text().toStdString();
    EXPECT_NE(happened.find(" The test was stopped: the generator"), std::string::npos) << happened;
    EXPECT_EQ(happened.find("stopped by itself"), std::string::npos) << happened;
    w.close();
    EXPECT_TRUE(boxes.questions.empty()) << boxes.questions.front();
    EXPECT_FALSE(w.isVisible());
}

INSTANTIATE_TEST_SUITE_P(
    Window, GeneratorLoss,
    testing::Values(GeneratorLossCase{"PortLostAndOpenedAgain", GeneratorGoes::Lost, false,
                                      GeneratorFault::PortClosed, true},
                    GeneratorLossCase{"PortLostForGood", GeneratorGoes::LostForGood, false,
                                      GeneratorFault::PortClosed, false},
                    GeneratorLossCase{"Silent", GeneratorGoes::Silent, false,
                                      GeneratorFault::NoCount, true},
                    GeneratorLossCase{"PortLostOnAFinishedTable", GeneratorGoes::Lost, true,
                                      GeneratorFault::PortClosed, true}),
    [](const auto& row) { return std::string(row.param.name); });

enum class Action { Clear, LoadOldTest, StartClearingValues, Close };

struct UnsavedCase {
    const char* name;
    Action action;
    std::deque<Answer> answers;
    bool recordFile;  // msrs.dat is there
    const char* question;
    bool readingsKept;
    bool unsavedAfter;
    bool windowShown;
    int recordsSaved;
};

class UnsavedCheck : public WindowTest, public testing::WithParamInterface<UnsavedCase> {};

TEST_P(UnsavedCheck, IsAskedAboutBeforeAClickLosesIt) {
    const UnsavedCase& p = GetParam();
    TForm1& w = start();
    const std::filesystem::path records = folder_ / "msrs.dat";
    if (p.recordFile) writeFile(records, "");
    runToItsEnd(w);
    ASSERT_TRUE(w.unsavedCheck());
    boxes.nextChoices = p.answers;
    switch (p.action) {
        case Action::Clear:
            for (QAction* a : w.gridPopup()->actions())
                if (a->objectName() == QStringLiteral("Clear1")) a->trigger();
            break;
        case Action::LoadOldTest:
            w.setText(Control::Edit_oldTest, "20000001");
            click(Control::Button8);
            break;
        case Action::StartClearingValues:
            w.setChecked(Control::Check_clearValues, true);
            click(Control::Butt_start);
            break;
        case Action::Close:
            w.close();
            break;
    }
    ASSERT_EQ(boxes.questions.size(), 1u);
    EXPECT_EQ(boxes.questions[0], p.question);
    const bool kept = w.table().rowCount() > 1 && w.table().text(9, 1) == "110";
    EXPECT_EQ(kept, p.readingsKept);
    EXPECT_EQ(w.isVisible(), p.windowShown);
    if (p.action == Action::StartClearingValues) {
        EXPECT_EQ(w.caption(Control::Butt_start), p.readingsKept ? "START" : "STOP");
    }
    EXPECT_EQ(w.unsavedCheck(), p.unsavedAfter);
    if (p.recordFile) {
        EXPECT_EQ(std::filesystem::file_size(records),
                  static_cast<std::uintmax_t>(p.recordsSaved) * 172u);
    }
    EXPECT_TRUE(boxes.errors.empty()) << boxes.errors.front();
}

INSTANTIATE_TEST_SUITE_P(Window, UnsavedCheck,
                         testing::Values(UnsavedCase{"ClearCancelledKeepsIt",
                                                     Action::Clear,
                                                     {Answer::Cancel},
                                                     true,
                                                     TForm1::kUnsavedCheckQuestion,
                                                     true,
                                                     true,
                                                     true,
                                                     0},
                                         UnsavedCase{"UnansweredMeansCancel",
                                                     Action::Clear,
                                                     {},
                                                     true,
                                                     TForm1::kUnsavedCheckQuestion,
                                                     true,
                                                     true,
                                                     true,
                                                     0},
                                         UnsavedCase{"ClearWithoutSaving",
                                                     Action::Clear,
                                                     {Answer::No},
                                                     true,
                                                     TForm1::kUnsavedCheckQuestion,
                                                     false,
                                                     false,
                                                     true,
                                                     0},
                                         UnsavedCase{"ClearAfterSaving",
                                                     Action::Clear,
                                                     {Answer::Yes},
                                                     true,
                                                     TForm1::kUnsavedCheckQuestion,
                                                     false,
                                                     false,
                                                     true,
                                                     3},
                                         // The save fails (no msrs.dat): the table stays as it is.
                                         UnsavedCase{"SaveThatFailsKeepsIt",
                                                     Action::Clear,
                                                     {Answer::Yes},
                                                     false,
                                                     TForm1::kUnsavedCheckQuestion,
                                                     true,
                                                     true,
                                                     true,
                                                     0},
                                         UnsavedCase{"OldTestCancelled",
                                                     Action::LoadOldTest,
                                                     {Answer::Cancel},
                                                     true,
                                                     TForm1::kUnsavedCheckQuestion,
                                                     true,
                                                     true,
                                                     true,
                                                     0},
                                         UnsavedCase{"StartClearingValuesCancelled",
                                                     Action::StartClearingValues,
                                                     {Answer::Cancel},
                                                     true,
                                                     TForm1::kUnsavedCheckQuestion,
                                                     true,
                                                     true,
                                                     true,
                                                     0},
                                         UnsavedCase{"StartClearingValuesAfterSaving",
                                                     Action::StartClearingValues,
                                                     {Answer::Yes},
                                                     true,
                                                     TForm1::kUnsavedCheckQuestion,
                                                     false,
                                                     false,
                                                     true,
                                                     3},
                                         UnsavedCase{"CloseCancelledKeepsTheWindow",
                                                     Action::Close,
                                                     {Answer::Cancel},
                                                     true,
                                                     TForm1::kUnsavedCloseQuestion,
                                                     true,
                                                     true,
                                                     true,
                                                     0},
                                         UnsavedCase{"CloseAfterSaving",
                                                     Action::Close,
                                                     {Answer::Yes},
                                                     true,
                                                     TForm1::kUnsavedCloseQuestion,
                                                     true,
                                                     false,
                                                     false,
                                                     3},
                                         // The save fails: the window stays with the check.
                                         UnsavedCase{"CloseWithASaveThatFails",
                                                     Action::Close,
                                                     {Answer::Yes},
                                                     false,
                                                     TForm1::kUnsavedCloseQuestion,
                                                     true,
                                                     true,
                                                     true,
                                                     0},
                                         UnsavedCase{"CloseWithoutSaving",
                                                     Action::Close,
                                                     {Answer::No},
                                                     true,
                                                     TForm1::kUnsavedCloseQuestion,
                                                     true,
                                                     true,
                                                     false,
                                                     0}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(WindowTest, ASavedOrSentCheckIsNotAskedAbout) {
    TForm1& w = start();
    writeFile(folder_ / "msrs.dat", "");
    runToItsEnd(w);
    click(Control::Button_saveDB);
    EXPECT_FALSE(w.unsavedCheck());
    EXPECT_NE(
        w.verificationView()->whatHappenedLabel()->text().toStdString().find(" Saved to msrs.dat"),
        std::string::npos);
    for (QAction* a : w.gridPopup()->actions())
        if (a->objectName() == QStringLiteral("Clear1")) a->trigger();
    EXPECT_TRUE(boxes.questions.empty());

    // Sent into the workbook, saved over it: nothing to ask either.
    meters.clear();
    pulses = 0;
    w.table().Clear1Click();
    runToItsEnd(w);
    ASSERT_TRUE(w.unsavedCheck());
    const std::filesystem::path book = folder_ / "Protocol.xlsx";
    fixtures::writeFile(book, fixtures::zipParts(fixtures::templateParts()));
    report.Edit_cell1 = "B4";
    report.Edit_cell2 = "C7";
    report.Edit_cell3 = "J8";
    report.Edit_next_meter = "9";
    report.UD_activeSheet = 2;
    report.Check_startExcell = false;
    w.setText(Control::Edit_filepath, book.string());
    click(Control::Butt_excell);
    ASSERT_TRUE(boxes.errors.empty()) << boxes.errors.front();
    EXPECT_TRUE(boxes.messages.empty()) << boxes.messages.front();
    EXPECT_FALSE(w.unsavedCheck());
    EXPECT_NE(w.verificationView()->whatHappenedLabel()->text().toStdString().find(
                  " Sent to the workbook "),
              std::string::npos);
    w.close();
    EXPECT_TRUE(boxes.questions.empty());
}

// ---- the verdict belongs to the run that took the readings ----

// The verdict word and the figures of every meter card the view shows, by row.
std::map<int, std::pair<std::string, std::string>> shownVerdicts(TForm1& w) {
    std::map<int, std::pair<std::string, std::string>> shown;
    for (int row = 1; row < w.table().rowCount(); ++row)
        if (QLabel* verdict = w.verificationView()->verdictLabel(row))
            shown[row] = {verdict->text().toStdString(),
                          w.verificationView()->figuresLabel(row)->text().toStdString()};
    return shown;
}

// Each panel's six labels show their prefixes alone, as ClearLabels leaves them.
void expectBlankPanels(TForm1& w, int from) {
    for (int panel = from; panel <= MeterPanels::kPanels; ++panel) {
        SCOPED_TRACE(panel);
        EXPECT_EQ(w.panels().text(panel, PanelLabel::Serial), "Serial No: ");
        EXPECT_EQ(w.panels().text(panel, PanelLabel::Value), "Energy, kWh: ");
        EXPECT_EQ(w.panels().text(panel, PanelLabel::Flow), "Flow, l/h: ");
        EXPECT_EQ(w.panels().text(panel, PanelLabel::DeltaT), "Delta T, K: ");
    }
}

// The line of a card's figures that starts with `start`, or "".
std::string figureLine(const std::string& figures, const std::string& start) {
    std::istringstream lines(figures);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(start, 0) == 0) return line;
    return {};
}

// Two saves of one finished check: every serial has two records in msrs.dat. Loaded back,
// each is judged by the run that made it, by that meter's own figures.
TEST_F(WindowTest, AnOldTestShowsTheVerdictOfTheRunThatMadeIt) {
    TForm1& w = start();
    writeFile(folder_ / "msrs.dat", "");
    runToItsEnd(w);
    click(Control::Button_saveDB);
    click(Control::Button_saveDB);
    ASSERT_EQ(std::filesystem::file_size(folder_ / "msrs.dat"), 6u * 172u);
    const auto run = shownVerdicts(w);
    ASSERT_EQ(run.size(), 3u);
    const std::string ownError = figureLine(run.at(3).second, "e ");
    ASSERT_FALSE(ownError.empty()) << run.at(3).second;
    ASSERT_NE(ownError, figureLine(run.at(1).second, "e ")) << "the meters differ";

    w.setText(Control::Edit_oldTest, "20000003");
    click(Control::Button8);
    clock->advance(10);
    ASSERT_EQ(w.table().rowCount(), 4);  // two records and the empty row after them
    for (int row = 1; row <= 2; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(w.table().text(0, row), "20000003");
        ASSERT_NE(w.verificationView()->verdictLabel(row), nullptr);
        EXPECT_EQ(w.verificationView()->verdictLabel(row)->text().toStdString(), run.at(3).first);
        const std::string figures = w.verificationView()->figuresLabel(row)->text().toStdString();
        EXPECT_EQ(figures.rfind("loaded from msrs.dat; in the archive: the run of ", 0), 0u)
            << figures;
        EXPECT_NE(figures.find(", check 1, row 3"), std::string::npos) << figures;
        EXPECT_EQ(figureLine(figures, "e "), ownError);
    }
    EXPECT_TRUE(boxes.errors.empty()) << boxes.errors.front();
}

// A record the archive does not know: no verdict, and no figure of the run in the table
// before the load.
TEST_F(WindowTest, AnOldTestTheArchiveDoesNotKnowShowsNoVerdict) {
    TForm1& w = start();
    measures old;
    old.setText(RecordField::serial, "20000001");
    old.setText(RecordField::value1, "50");
    old.setText(RecordField::value2, "60");
    old.setText(RecordField::value3, "70");
    writeFile(folder_ / "msrs.dat", std::string(old.bytes().data(), measures::kSize));
    runToItsEnd(w);
    ASSERT_EQ(shownVerdicts(w).at(1).second.rfind("ΔE ", 0), 0u);

    boxes.nextChoices.push_back(Answer::No);  // the finished check goes unsaved
    w.setText(Control::Edit_oldTest, "20000001");
    click(Control::Button8);
    clock->advance(10);
    ASSERT_EQ(w.table().text(6, 1), "60");
    ASSERT_NE(w.verificationView()->verdictLabel(1), nullptr);
    EXPECT_EQ(w.verificationView()->verdictLabel(1)->text(), QStringLiteral("NO VERDICT"));
    EXPECT_EQ(w.verificationView()->figuresLabel(1)->text().toStdString(),
              "loaded from msrs.dat: no verdict");
    EXPECT_TRUE(boxes.errors.empty()) << boxes.errors.front();
}

// A row the operator edits after the run no longer holds what the run judged.
TEST_F(WindowTest, ARowEditedAfterTheRunShowsNoVerdictOfIt) {
    TForm1& w = start();
    runToItsEnd(w);
    const auto before = shownVerdicts(w);
    ASSERT_EQ(before.size(), 3u);
    QAbstractItemModel* model = w.grid()->model();
    model->setData(model->index(1, 9), QStringLiteral("999"));  // row 2's third value
    clock->advance(10);
    const auto after = shownVerdicts(w);
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after.at(1), before.at(1));
    EXPECT_EQ(after.at(3), before.at(3));
    EXPECT_EQ(after.at(2).first, "NO VERDICT");
    EXPECT_EQ(after.at(2).second, "table-changed: the table no longer holds the run's readings");
}

TEST_F(WindowTest, StartOnAFinishedTableSaysWhyAndKeepsTheVerdicts) {
    TForm1& w = start();
    runToItsEnd(w);
    const auto verdicts = shownVerdicts(w);
    ASSERT_EQ(verdicts.size(), 3u);
    ASSERT_EQ(w.bench().history("20000001").size(), 1u);

    click(Control::Butt_start);  // "Clear table values on START" is not ticked
    ASSERT_TRUE(clock->runUntil([&] { return w.caption(Control::Butt_start) == "START"; }, 5000));
    clock->advance(10);
    const std::string happened = w.verificationView()->whatHappenedLabel()->text().toStdString();
    EXPECT_NE(happened.find("Every meter already has its third reading: tick \"Clear table values "
                            "on START\" or clear the table"),
              std::string::npos)
        << happened;
    EXPECT_EQ(happened.find("stopped by itself"), std::string::npos) << happened;
    EXPECT_EQ(shownVerdicts(w), verdicts);
    EXPECT_EQ(w.bench().history("20000001").size(), 1u) << "no check for a run that asked nothing";
    // The bench numbers each START; the archive holds the first run only, and the verdict
    // shown is still that run's.
    EXPECT_EQ(w.bench().run().id(), 2);
    EXPECT_EQ(w.bench().verdict().runId, 1);
    EXPECT_TRUE(w.bench().archiveRunOf(1));
    EXPECT_FALSE(w.bench().archiveRunOf(2));
    EXPECT_TRUE(w.unsavedCheck()) << "the finished check is still the one in the table";
    EXPECT_TRUE(boxes.errors.empty()) << boxes.errors.front();
}

enum class Load { MeterList, OldTest };

struct LoadCase {
    const char* name;
    Load load;
};

class LoadingATable : public WindowTest, public testing::WithParamInterface<LoadCase> {};

TEST_P(LoadingATable, ClearsTheLastRunsCardsAndPanels) {
    TForm1& w = start();
    writeFile(folder_ / "msrs.dat", "");
    runToItsEnd(w);
    click(Control::Button_saveDB);
    ASSERT_EQ(w.panels().text(2, PanelLabel::Serial), "Serial No: 20000002");
    switch (GetParam().load) {
        case Load::MeterList: {
            const std::filesystem::path list = folder_ / "meters.txt";
            writeFile(list, "30000001;1\n30000002;2\n");
            boxes.nextFiles.push_back(list.string());
            for (QAction* a : w.gridPopup()->actions())
                if (a->objectName() == QStringLiteral("Clear2")) a->trigger();
            break;
        }
        case Load::OldTest:
            w.setText(Control::Edit_oldTest, "20000002");
            click(Control::Button8);
            break;
    }
    clock->advance(10);
    const auto shown = shownVerdicts(w);
    if (GetParam().load == Load::MeterList) {
        ASSERT_EQ(w.table().text(0, 1), "30000001");
        ASSERT_EQ(shown.size(), 2u);
        for (const auto& [row, verdict] : shown) {
            SCOPED_TRACE(row);
            EXPECT_EQ(verdict.first, "NO VERDICT");
            EXPECT_EQ(verdict.second.rfind("no-readings", 0), 0u) << verdict.second;
        }
        expectBlankPanels(w, 1);
        EXPECT_EQ(w.panels().text(1, PanelLabel::TempF), "Inlet temp, C: ");
    } else {
        ASSERT_EQ(w.table().text(0, 1), "20000002");
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_NE(shown.at(1).second.find(", row 2\n"), std::string::npos) << shown.at(1).second;
        expectBlankPanels(w, 1);
        // As the record file's load has it: the stored temperatures, without prefix.
        EXPECT_EQ(w.panels().text(1, PanelLabel::TempF), " 45.30");
        EXPECT_EQ(w.panels().text(1, PanelLabel::TempR), " 30.10");
        EXPECT_EQ(w.panels().text(2, PanelLabel::TempF), "Inlet temp, C: ");
    }
    EXPECT_TRUE(boxes.errors.empty()) << boxes.errors.front();
}

INSTANTIATE_TEST_SUITE_P(Window, LoadingATable,
                         testing::Values(LoadCase{"MeterList", Load::MeterList},
                                         LoadCase{"OldTest", Load::OldTest}),
                         [](const auto& row) { return std::string(row.param.name); });

enum class EndsBehind { Finished, GeneratorLost };

struct CloseBehindCase {
    const char* name;
    EndsBehind ends;
    std::deque<Answer> unsavedAnswers;  // to the question about the check that finished
    bool asksAboutTheCheck;
    bool closes;
    int recordsSaved;
};

class RunEndingBehindTheCloseQuestion : public WindowTest,
                                        public testing::WithParamInterface<CloseBehindCase> {};

// The run ends while "A test is running…" is open: Yes acts on the bench as it is then.
TEST_P(RunEndingBehindTheCloseQuestion, AnswerActsOnTheStateThen) {
    const CloseBehindCase& p = GetParam();
    TForm1& w = start();
    writeFile(folder_ / "msrs.dat", "");
    startRun(w);
    bool ended = false;
    boxes.whileAsked = [&](const std::string&) {
        if (std::exchange(ended, true)) return;
        if (p.ends == EndsBehind::GeneratorLost) generatorPort->loseDevice("No such device");
        clock->runUntil([&] { return w.caption(Control::Butt_start) == "START"; }, 60000);
        clock->advance(10);
        QApplication::processEvents();
    };
    boxes.nextAnswers.push_back(true);
    boxes.nextChoices = p.unsavedAnswers;
    w.close();
    ASSERT_GE(boxes.questions.size(), 1u);
    EXPECT_EQ(boxes.questions[0], TForm1::kStopAndCloseQuestion);
    if (p.asksAboutTheCheck) {
        ASSERT_EQ(boxes.questions.size(), 2u);
        EXPECT_EQ(boxes.questions[1], TForm1::kUnsavedCloseQuestion);
    } else {
        EXPECT_EQ(boxes.questions.size(), 1u);
    }
    EXPECT_EQ(w.isVisible(), !p.closes);
    EXPECT_EQ(std::filesystem::file_size(folder_ / "msrs.dat"),
              static_cast<std::uintmax_t>(p.recordsSaved) * 172u);
}

INSTANTIATE_TEST_SUITE_P(
    Window, RunEndingBehindTheCloseQuestion,
    testing::Values(
        CloseBehindCase{
            "FinishedAndSavedOnYes", EndsBehind::Finished, {Answer::Yes}, true, true, 3},
        CloseBehindCase{"FinishedAndLeftOnNo", EndsBehind::Finished, {Answer::No}, true, true, 0},
        CloseBehindCase{"FinishedAndCancelKeepsTheWindow",
                        EndsBehind::Finished,
                        {Answer::Cancel},
                        true,
                        false,
                        0},
        CloseBehindCase{"GeneratorLostIsNoCheck", EndsBehind::GeneratorLost, {}, false, true, 0}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(WindowTest, CloseDuringARunWithAnUnsavedCheckAsksOnce) {
    TForm1& w = start();
    writeFile(folder_ / "msrs.dat", "");
    runToItsEnd(w);
    // A fourth meter, and START again without clearing: the run goes on beside the check.
    meters[4].serial = 20000004;
    w.table().setRowCount(5);
    w.table().setText(0, 4, "20000004");
    w.table().setText(1, 4, "4");
    click(Control::Butt_start);
    ASSERT_EQ(w.caption(Control::Butt_start), "STOP");
    boxes.nextChoices.push_back(Answer::Yes);
    w.close();
    ASSERT_EQ(boxes.questions.size(), 1u);
    EXPECT_EQ(boxes.questions[0], TForm1::kStopUnsavedCloseQuestion);
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(stops.size(), 4u) << "the first run's stop and this one's, each twice";
    EXPECT_EQ(std::filesystem::file_size(folder_ / "msrs.dat"), 4u * 172u);
}

TEST_F(WindowTest, TheDialogEditsVerificationAndRefusesWhatTheReaderWouldNot) {
    writeFile(ini_, "[Mbus]\nPort=/dev/pts/9\n");
    TForm1& w = start();
    w.verificationView()->settingsButton()->click();
    VerificationDialog* d = w.verificationDialog();
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->isVisible());
    EXPECT_EQ(d->field("Tf1")->text(), QStringLiteral("43.5"));
    EXPECT_EQ(d->choice("Rule")->currentText(), QStringLiteral("bounds"));
    const QString plan = d->planLabel(1)->text();
    EXPECT_TRUE(plan.startsWith(QStringLiteral("N "))) << plan.toStdString();

    d->field("Tf1")->setText(QStringLiteral("abc"));
    EXPECT_EQ(d->problemsLabel()->text().toStdString(),
              "Settings file: [Verification] Tf1=abc is not a number from 0 to 200; 43.5 is used");
    EXPECT_FALSE(d->saveButton()->isEnabled());
    EXPECT_FALSE(d->planLabel(1)->text().startsWith(QStringLiteral("N ")));
    EXPECT_FALSE(d->save());
    EXPECT_TRUE(d->isVisible());

    d->field("Tf1")->setText(QStringLiteral("45.0"));
    EXPECT_TRUE(d->problemsLabel()->text().isEmpty());
    d->field("LitresPerPulse")->setText(QStringLiteral("10"));
    EXPECT_NE(d->planLabel(1)->text(), plan) << "the plan follows the fields";
    d->field("RTfTr2")->setText(QStringLiteral("0.9"));
    d->field("DtMax")->setText(QStringLiteral("150"));
    d->choice("Rule")->setCurrentText(QStringLiteral("guarded"));
    d->saveButton()->click();
    ASSERT_NE(w.verificationDialog(), nullptr);
    EXPECT_FALSE(w.verificationDialog()->isVisible()) << "closed once saved";

    const std::string saved = readFile(ini_);
    EXPECT_EQ(saved.rfind("[Mbus]\nPort=/dev/pts/9\n[Verification]\nTf1=45\n", 0), 0u) << saved;
    EXPECT_NE(saved.find("LitresPerPulse=10\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("Rule=guarded\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("RTfTr2=0.9\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("UDt3=0\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("DtBand2High=20\n"), std::string::npos) << saved;
    EXPECT_EQ(w.bench().verification().check(1).flowC, 45);
    EXPECT_EQ(w.bench().verification().check(2).correlation, 0.9);
    EXPECT_EQ(w.bench().verification().deltaThetaMaxK, 150);
    EXPECT_EQ(w.bench().verification().rule, metrology::VerdictRule::Guarded);
    clock->advance(5);
    const std::string point = w.verificationView()->testPointLabel()->text().toStdString();
    EXPECT_EQ(point.rfind("Check 1: θf 45.0 °C", 0), 0u) << point;
    EXPECT_NE(point.find("rule guarded acceptance, w = U(e)"), std::string::npos) << point;
}

// ---- small things ----

TEST_F(WindowTest, InitPaintsItsLogLineBeforeItsWaits) {
    TForm1& w = start();
    QApplication::processEvents();
    struct PaintWatch : QObject {
        QPlainTextEdit* memo;
        QString painted;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint) painted = memo->document()->lastBlock().text();
            return false;
        }
    } watch;
    watch.memo = w.memo();
    w.memo()->viewport()->installEventFilter(&watch);
    // At each wait: the newest line of the log, and the newest line painted.
    std::vector<std::pair<QString, QString>> atWaits;
    clock->onSleep = [&](int) {
        atWaits.emplace_back(w.memo()->document()->lastBlock().text(), watch.painted);
    };
    click(Control::Butt_init);
    clock->onSleep = nullptr;
    w.memo()->viewport()->removeEventFilter(&watch);
    ASSERT_EQ(atWaits.size(), 2u);
    EXPECT_TRUE(w.memo()->toPlainText().startsWith(
        QStringLiteral("Starting initialization of Multical...")));
    for (const auto& [newest, painted] : atWaits)
        EXPECT_EQ(painted, newest);
}

TEST_F(WindowTest, LongPortNamesGiveWayInTheMiddleAndAreWholeInTheTooltip) {
    TForm1& w = start();
    const std::string name = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    w.setText(Control::Combo_com1, name);
    w.setStatusText(0, name + " is closed");
    w.setFocus();
    QApplication::processEvents();
    auto* edit = qobject_cast<PortNameEdit*>(widget<QComboBox>(Control::Combo_com1)->lineEdit());
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(w.text(Control::Combo_com1), name) << "the field holds the whole name";
    const std::string shown = edit->shownText().toStdString();
    ASSERT_GT(shown.size(), 2u) << "\"" << shown << "\" in " << edit->width() << " px";
    EXPECT_NE(shown.find("…"), std::string::npos) << shown;
    EXPECT_EQ(shown.rfind("/d", 0), 0u) << shown;
    EXPECT_EQ(shown.substr(shown.size() - 2), "t0") << shown;
    EXPECT_EQ(edit->toolTip().toStdString(), name);
    edit->setFocus();
    EXPECT_EQ(edit->shownText().toStdString(), name) << "whole while edited";

    EXPECT_EQ(w.statusText(0), name + " is closed");
    auto* status = qobject_cast<ElidedLabel*>(w.statusBar()->findChildren<QLabel*>()[0]);
    ASSERT_NE(status, nullptr);
    const std::string panel = status->shownText().toStdString();
    EXPECT_NE(panel.find("…"), std::string::npos) << panel;
    EXPECT_EQ(panel.substr(panel.size() - 6), "closed") << panel;
    EXPECT_EQ(status->width(), 150) << "the panels keep their widths";
    w.setStatusText(0, "COM1 is closed");
    EXPECT_EQ(status->shownText().toStdString(), "COM1 is closed");
}

TEST_F(WindowTest, TabLeavesTheTableForTheNextControl) {
    TForm1& w = start();
    w.activateWindow();
    w.grid()->setFocus();
    QApplication::processEvents();
    ASSERT_TRUE(w.grid()->hasFocus());
    QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
    QApplication::sendEvent(w.grid(), &tab);
    QApplication::processEvents();
    EXPECT_FALSE(w.grid()->hasFocus());
    EXPECT_EQ(w.grid()->currentIndex().column(), 0) << "the current cell stays";
}

// ---- closing during a run, and signals ----

struct CloseCase {
    const char* name;
    bool run;
    bool meterPortFails;  // START then offers STOP with the generator started, and no poll
    std::deque<bool> answers;
    bool asks;
    bool closes;
};

class ClosingTheWindow : public WindowTest, public testing::WithParamInterface<CloseCase> {};

TEST_P(ClosingTheWindow, AsksDuringARunAndStopsTheGeneratorBeforeSaving) {
    const CloseCase& p = GetParam();
    TForm1& w = start();
    meterPort->failOpen = p.meterPortFails;
    if (p.run) startRun(w);
    boxes.nextAnswers = p.answers;
    w.close();

    ASSERT_EQ(boxes.questions.size(), p.asks ? 1u : 0u);
    if (p.asks) {
        EXPECT_EQ(boxes.questions[0], TForm1::kStopAndCloseQuestion);
    }
    EXPECT_EQ(w.isVisible(), !p.closes);
    EXPECT_EQ(std::filesystem::exists(ini_), p.closes) << "the settings are saved only by a close";
    if (p.closes && p.run) {
        ASSERT_EQ(stops.size(), 2u) << "STOP sends \"set stop\" twice";
        for (const GeneratorStop& stop : stops) {
            EXPECT_TRUE(stop.windowShown) << "STOP before the window goes";
            EXPECT_FALSE(stop.settingsSaved) << "STOP before the settings are saved";
        }
        EXPECT_EQ(w.caption(Control::Butt_start), "START");
    } else {
        EXPECT_TRUE(stops.empty());
    }
    if (!p.closes) {
        // The run goes on to its own end, and a close after it asks nothing.
        EXPECT_EQ(w.caption(Control::Butt_start), "STOP");
        ASSERT_TRUE(
            clock->runUntil([&] { return w.caption(Control::Butt_start) == "START"; }, 60000));
        EXPECT_EQ(w.table().text(9, 3), "110") << "the third meter took its third reading";
        // The run is over; its check is neither saved nor sent, and No closes without it.
        boxes.nextChoices.push_back(Answer::No);
        w.close();
        EXPECT_FALSE(w.isVisible());
        ASSERT_EQ(boxes.questions.size(), 2u);
        EXPECT_EQ(boxes.questions[1], TForm1::kUnsavedCloseQuestion);
    }
    EXPECT_TRUE(boxes.errors.empty()) << boxes.errors.front();
}

INSTANTIATE_TEST_SUITE_P(
    Window, ClosingTheWindow,
    testing::Values(CloseCase{"NoRunClosesWithoutAsking", false, false, {}, false, true},
                    CloseCase{"YesStopsTheTestThenCloses", true, false, {true}, true, true},
                    CloseCase{"NoKeepsTheWindowAndTheRun", true, false, {false}, true, false},
                    CloseCase{"UnansweredMeansNo", true, false, {}, true, false},
                    CloseCase{
                        "StopOfferedWithoutAMeterPortAsksToo", true, true, {true}, true, true}),
    [](const auto& row) { return std::string(row.param.name); });

struct SignalCase {
    const char* name;
    int signal;
    bool run;
};

class SignalToTheWindow : public WindowTest, public testing::WithParamInterface<SignalCase> {};

TEST_P(SignalToTheWindow, StopsTheRunThenSavesAndCloses) {
    const SignalCase& p = GetParam();
    TForm1& w = start();
    // Wired as the program does.
    TerminationSignals endSignals;
    QObject::connect(&endSignals, &TerminationSignals::received, &w,
                     [&w](int s) { w.closeOnSignal(s); });
    if (p.run) startRun(w);

    ASSERT_EQ(kill(getpid(), p.signal), 0);
    for (int i = 0; i < 500 && w.isVisible(); ++i)
        QApplication::processEvents(QEventLoop::AllEvents, 20);

    EXPECT_FALSE(w.isVisible());
    EXPECT_TRUE(boxes.questions.empty()) << "a signal asks nothing";
    EXPECT_TRUE(std::filesystem::exists(ini_)) << "the settings are saved";
    if (p.run) {
        ASSERT_EQ(stops.size(), 2u);
        for (const GeneratorStop& stop : stops) {
            EXPECT_TRUE(stop.windowShown);
            EXPECT_FALSE(stop.settingsSaved);
        }
        EXPECT_EQ(w.caption(Control::Butt_start), "START");
    } else {
        EXPECT_TRUE(stops.empty());
    }
    EXPECT_TRUE(boxes.errors.empty()) << boxes.errors.front();
}

INSTANTIATE_TEST_SUITE_P(Window, SignalToTheWindow,
                         testing::Values(SignalCase{"TermDuringARun", SIGTERM, true},
                                         SignalCase{"HangupDuringARun", SIGHUP, true},
                                         SignalCase{"InterruptDuringARun", SIGINT, true},
                                         SignalCase{"TermWithoutARun", SIGTERM, false}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(TerminationSignalsTest, RestoresTheHandlersItFound) {
    struct sigaction before {};
    ASSERT_EQ(sigaction(SIGHUP, nullptr, &before), 0);
    {
        TerminationSignals watching;
        struct sigaction during {};
        ASSERT_EQ(sigaction(SIGHUP, nullptr, &during), 0);
        EXPECT_NE(during.sa_handler, before.sa_handler);
        EXPECT_THROW(TerminationSignals{}, std::system_error) << "one watcher at a time";
    }
    struct sigaction after {};
    ASSERT_EQ(sigaction(SIGHUP, nullptr, &after), 0);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
}

// ---- on a 1280×800 screen ----

// Where a widget or its children can paint: a widget's own visible region leaves out its
// children.
QRegion shownRegion(const QWidget* w) {
    QRegion region = w->visibleRegion();
    for (const QWidget* child : w->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (child->isVisible() && !child->isWindow())
            region += shownRegion(child).translated(child->pos());
    return region & QRegion(w->rect());
}

// Shown whole: inside the window and every widget around it, not covered, and not squeezed
// below the size it needs.
testing::AssertionResult shownWhole(const QWidget* w, const QWidget* window) {
    if (w == nullptr) return testing::AssertionFailure() << "no widget";
    const std::string name = w->objectName().toStdString();
    if (!w->isVisible()) return testing::AssertionFailure() << name << " is hidden";
    for (const QWidget* p = w->parentWidget(); p != nullptr; p = p->parentWidget()) {
        const QRect inParent(w->mapTo(p, QPoint(0, 0)), w->size());
        if (!p->rect().contains(inParent))
            return testing::AssertionFailure()
                   << name << " reaches out of " << p->metaObject()->className() << " "
                   << p->objectName().toStdString();
        if (p == window) break;
    }
    if (shownRegion(w) != QRegion(w->rect()))
        return testing::AssertionFailure() << name << " is partly covered";
    // A size set on the widget stands for its hint, as in a layout.
    QSize need = w->minimumSizeHint();
    if (w->minimumWidth() > 0) need.setWidth(w->minimumWidth());
    if (w->minimumHeight() > 0) need.setHeight(w->minimumHeight());
    if (w->width() < need.width() || w->height() < need.height())
        return testing::AssertionFailure() << name << " is " << w->width() << "x" << w->height()
                                           << ", needs " << need.width() << "x" << need.height();
    return testing::AssertionSuccess();
}

// The room a 1280×800 screen leaves: a task bar of 40 px, a title bar and borders.
constexpr QSize kRoomOn1280x800{1280 - kFrameAllowance.width(),
                                800 - 40 - kFrameAllowance.height()};

TEST_F(WindowTest, OpensAndShrinksWithinA1280x800Screen) {
    TForm1& w = start();
    QApplication::processEvents();
    const QSize least = w.minimumSizeHint();
    EXPECT_LE(least.width(), kRoomOn1280x800.width());
    EXPECT_LE(least.height(), kRoomOn1280x800.height());
    EXPECT_LE(w.minimumSize().height(), kRoomOn1280x800.height());
    // Opened on this test's 1280×800 screen, which has no task bar.
    EXPECT_LE(w.width(), 1280 - kFrameAllowance.width());
    EXPECT_LE(w.height(), 800 - kFrameAllowance.height());
}

struct FitCase {
    const char* name;
    QSize available;
    QSize expected;
};

class FittedWindowSize : public testing::TestWithParam<FitCase> {};

TEST_P(FittedWindowSize, DesignedSizeWhereTheScreenHasRoomNeverBelowTheLeast) {
    const QSize designed{1186, 1072}, least{1066, 640};
    EXPECT_EQ(fittedWindowSize(designed, least, GetParam().available), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Window, FittedWindowSize,
                         testing::Values(FitCase{"BigScreen", {1920, 1160}, {1186, 1072}},
                                         FitCase{"Screen1600x1000", {1600, 960}, {1186, 912}},
                                         FitCase{"Screen1280x800", {1280, 760}, {1186, 712}},
                                         FitCase{"NarrowScreen", {1024, 728}, {1066, 680}},
                                         FitCase{"TinyScreen", {800, 560}, {1066, 640}}),
                         [](const auto& row) { return std::string(row.param.name); });

struct SizeCase {
    const char* name;
    QSize size;  // empty: the window's least size
};

class WindowAtSize : public WindowTest, public testing::WithParamInterface<SizeCase> {};

TEST_P(WindowAtSize, EveryControlPanelAndTheNewestLogLineAreInView) {
    TForm1& w = start();
    w.table().setRowCount(9);
    for (int r = 1; r <= 8; ++r) {
        w.table().setText(0, r, std::to_string(20000000 + r));
        // The longest readings the cycle writes.
        w.panels().SetMeterLabels(
            r, {"20000000", "1234567890", "-123.45", "-123.45", "-123.45", "1234567.00"});
    }
    const QSize size = GetParam().size.isEmpty() ? w.minimumSizeHint() : GetParam().size;
    w.resize(size);
    QApplication::processEvents();
    ASSERT_EQ(w.size(), size);

    for (int i = 0; i < static_cast<int>(Control::Count_); ++i) {
        const auto c = static_cast<Control>(i);
        EXPECT_TRUE(shownWhole(w.widget(c), &w)) << controlName(c);
    }
    for (QLabel* status : w.statusBar()->findChildren<QLabel*>())
        EXPECT_TRUE(shownWhole(status, &w));
    EXPECT_TRUE(shownWhole(w.grid(), &w));
    EXPECT_TRUE(shownWhole(w.menuBar(), &w));
    // The verification view beside the table: in view, with its test point and its button.
    VerificationView* view = w.verificationView();
    EXPECT_TRUE(shownWhole(view, &w));
    EXPECT_GE(view->width(), view->minimumSizeHint().width());
    EXPECT_TRUE(shownWhole(view->settingsButton(), &w));
    EXPECT_TRUE(view->testPointLabel()->isVisible());
    EXPECT_GT(view->testPointLabel()->height(), 0);
    EXPECT_LE(view->mapTo(&w, QPoint(0, view->height())).y(),
              w.grid()->mapTo(&w, QPoint(0, 0)).y() + w.grid()->height() + 1)
        << "beside the table, not below it";
    for (int panel = 1; panel <= MeterPanels::kPanels; ++panel) {
        for (std::size_t i = 0; i < kPanelLabels; ++i) {
            const QLabel* l = w.panelView()->label(panel, static_cast<PanelLabel>(i));
            EXPECT_TRUE(shownWhole(l, &w));
            EXPECT_GE(l->width(), l->fontMetrics().horizontalAdvance(l->text()))
                << l->objectName().toStdString();
        }
    }

    for (int i = 1; i <= 300; ++i)
        w.log().append("line " + std::to_string(i));
    QApplication::processEvents();
    QPlainTextEdit* memo = w.memo();
    ASSERT_TRUE(shownWhole(memo, &w));
    const QTextBlock newest = memo->document()->lastBlock();
    EXPECT_EQ(newest.text(), QStringLiteral("line 300"));
    const QRect at = memo->cursorRect(QTextCursor(newest));
    EXPECT_TRUE(memo->viewport()->rect().contains(at))
        << "newest line at y " << at.y() << ", the log shows 0 to " << memo->viewport()->height();

    const QDir artifacts(QStringLiteral(HEATBENCH_ARTIFACTS_DIR));
    ASSERT_TRUE(artifacts.mkpath(QStringLiteral(".")));
    EXPECT_TRUE(w.grab().save(
        artifacts.filePath(QStringLiteral("main-window-%1.png").arg(GetParam().name))));
}

INSTANTIATE_TEST_SUITE_P(Window, WindowAtSize,
                         testing::Values(SizeCase{"Least", {}},
                                         SizeCase{"RoomOn1280x800", kRoomOn1280x800},
                                         SizeCase{"Screen1280x800WithoutTaskBar", {1264, 752}},
                                         SizeCase{"Designed", {1186, 1072}}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(WindowTest, TheLogKeepsItsNewestLineInViewWhenTheWindowShrinks) {
    TForm1& w = start();
    w.resize(1186, 1072);
    QApplication::processEvents();
    for (int i = 1; i <= 300; ++i)
        w.log().append("line " + std::to_string(i));
    w.resize(w.minimumSizeHint());
    QApplication::processEvents();
    QPlainTextEdit* memo = w.memo();
    const QRect at = memo->cursorRect(QTextCursor(memo->document()->lastBlock()));
    EXPECT_TRUE(memo->viewport()->rect().contains(at))
        << "newest line at y " << at.y() << ", the log shows 0 to " << memo->viewport()->height();
}

// ---- a locale that is not installed ----

TEST_F(WindowTest, ALocaleThatIsNotInstalledIsNamedOnceInABox) {
    const char* old = std::getenv("LC_ALL");
    const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    setenv("LC_ALL", "xx_YY.UTF-8", 1);
    format = RegionalFormat::fromEnvironment();
    if (saved)
        setenv("LC_ALL", saved->c_str(), 1);
    else
        unsetenv("LC_ALL");

    TForm1& w = start();
    QApplication::processEvents();
    ASSERT_EQ(boxes.messages.size(), 1u);
    EXPECT_EQ(boxes.messages[0], format.fallbackNotice());
    EXPECT_NE(boxes.messages[0].find("\"xx_YY.UTF-8\""), std::string::npos) << boxes.messages[0];
    EXPECT_NE(
        boxes.messages[0].find("decimal separator \".\", short date 12/31/26, long time 23:59:59"),
        std::string::npos)
        << boxes.messages[0];
    w.hide();
    w.show();
    QApplication::processEvents();
    EXPECT_EQ(boxes.messages.size(), 1u) << "said once";
}

// ---- the report settings dialog ----

TEST_F(WindowTest, DialogIsHiddenAndHoldsTheDefaultsWithoutASettingsFile) {
    start();
    EXPECT_FALSE(dialog_->isVisible());
    EXPECT_EQ(dialog_->windowTitle(), QStringLiteral("Form2"));
    const std::vector<std::pair<const char*, const char*>> fields{
        {"Edit_cell1", "B4"},     {"Edit_cell2", "B10"},         {"Edit_cell3", "B12"},
        {"Edit_next_meter", "9"}, {"Edit_activeSheet", "2"},     {"Edit_type1", ""},
        {"Edit_type2", ""},       {"Edit_type1Text", "2.5m3/h"}, {"Edit_type1Text2", "60"}};
    for (const auto& [name, text] : fields)
        EXPECT_EQ(dialog_->edit(name)->text().toStdString(), text) << name;
    EXPECT_FALSE(dialog_->check("Check_excel2003")->isChecked());
    EXPECT_TRUE(dialog_->check("Check_excell2010")->isChecked());
    EXPECT_TRUE(dialog_->check("Check_startExcell")->isChecked());
    EXPECT_TRUE(dialog_->edit("Edit_activeSheet")->isReadOnly());
}

TEST_F(WindowTest, SettingsShowsTheDialogWithoutBlockingAndASecondTimeChangesNothing) {
    start();
    settingsAction()->trigger();
    ASSERT_TRUE(dialog_->isVisible());
    EXPECT_FALSE(dialog_->isModal());
    dialog_->edit("Edit_cell1")->setText("Z1");
    settingsAction()->trigger();
    EXPECT_TRUE(dialog_->isVisible());
    EXPECT_EQ(dialog_->edit("Edit_cell1")->text(), QStringLiteral("Z1"));
    EXPECT_EQ(report.Edit_cell1, "Z1") << "the fields are the report's store";
}

TEST_F(WindowTest, CancelClosesWithoutWritingAndTheNextShowReloads) {
    start();
    settingsAction()->trigger();
    dialog_->edit("Edit_cell1")->setText("Z1");
    dialogButton("Button2")->click();
    EXPECT_FALSE(dialog_->isVisible());
    EXPECT_FALSE(std::filesystem::exists(ini_));
    EXPECT_EQ(report.Edit_cell1, "Z1") << "an unapplied edit is used until the next load";
    dialog_->FormActivate();
    EXPECT_EQ(dialog_->edit("Edit_cell1")->text(), QStringLiteral("B4"));
}

TEST_F(WindowTest, ApplySavesTheReportKeysThenCloses) {
    TForm1& w = start();
    settingsAction()->trigger();
    dialog_->edit("Edit_cell1")->setText("C3");
    dialog_->arrow(true)->click();
    dialogButton("Button1")->click();
    EXPECT_FALSE(dialog_->isVisible());
    const std::string saved = readFile(ini_);
    EXPECT_NE(saved.find("FirstID=C3"), std::string::npos) << saved;
    EXPECT_NE(saved.find("ActiveSheet=3"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("Path="), std::string::npos) << "Apply does not write the window's keys";
    EXPECT_TRUE(logLines().empty());
    (void)w;
}

TEST_F(WindowTest, ApplyWithAFolderThatCannotTakeTheFileLogsAndStillCloses) {
    start();
    settingsAction()->trigger();
    std::filesystem::create_directory(ini_);  // the file's place is taken: every write fails
    dialogButton("Button1")->click();
    EXPECT_FALSE(dialog_->isVisible());
    const auto lines = logLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Can not save settings in INI file - ", 0), 0u) << lines[0];
}

TEST_F(WindowTest, VersionPairAndSheetArrows) {
    start();
    QCheckBox* after = dialog_->check("Check_excell2010");
    after->click();
    EXPECT_FALSE(after->isChecked());
    EXPECT_TRUE(dialog_->check("Check_excel2003")->isChecked());
    EXPECT_TRUE(report.excel2003());
    for (int i = 0; i < 5; ++i)
        dialog_->arrow(false)->click();
    EXPECT_EQ(dialog_->edit("Edit_activeSheet")->text(), QStringLiteral("0"));
    EXPECT_EQ(report.UD_activeSheet, 0);
    for (int i = 0; i < 120; ++i)
        dialog_->arrow(true)->click();
    EXPECT_EQ(dialog_->edit("Edit_activeSheet")->text(), QStringLiteral("99"));
}

TEST_F(WindowTest, DialogTabOrderRunsDownTheForm) {
    start();
    std::vector<std::string> order;
    for (QWidget* w = dialog_->nextInFocusChain(); w != dialog_.get(); w = w->nextInFocusChain())
        if (w->focusPolicy() & Qt::TabFocus) order.push_back(w->objectName().toStdString());
    const std::vector<std::string> designed{"Edit_cell1",
                                            "Edit_cell2",
                                            "Edit_cell3",
                                            "Edit_next_meter",
                                            "Edit_activeSheet",
                                            "UD_activeSheetUp",
                                            "UD_activeSheetDown",
                                            "Check_excel2003",
                                            "Check_excell2010",
                                            "Check_startExcell",
                                            "Edit_type1",
                                            "Edit_type2",
                                            "Edit_type1Text",
                                            "Edit_type1Text2",
                                            "Button2",
                                            "Button1"};
    EXPECT_EQ(order, designed);
}

// ---- pictures for people to look at ----

// "Send to Excell" and the popup's "To Excell" report the table into the workbook of
// Edit_filepath with the dialog's fields; with "Start Excell" unchecked it is saved over.
TEST_F(WindowTest, SendToExcellAndToExcellWriteTheWorkbook) {
    TForm1& w = start();
    const std::filesystem::path book = folder_ / "Protocol.xlsx";
    fixtures::writeFile(book, fixtures::zipParts(fixtures::templateParts()));
    report.Edit_cell1 = "B4";
    report.Edit_cell2 = "C7";
    report.Edit_cell3 = "J8";
    report.Edit_next_meter = "9";
    report.UD_activeSheet = 2;
    report.Check_startExcell = false;
    w.setText(Control::Edit_filepath, book.string());
    w.table().setText(0, 1, "76543210");
    w.table().setText(2, 1, "14");
    w.table().setText(3, 1, "1234");

    click(Control::Butt_excell);
    ASSERT_TRUE(boxes.errors.empty()) << boxes.errors.front();
    const std::string sheet =
        fixtures::unzipParts(fixtures::readFile(book)).at("xl/worksheets/sheet2.xml");
    EXPECT_EQ(fixtures::cellIn(sheet, "B4").value, "76543210");

    w.table().setText(0, 1, "11112222");
    QAction* toExcell = w.gridPopup()->findChild<QAction*>(QStringLiteral("Getaddress2"));
    ASSERT_NE(toExcell, nullptr);
    ASSERT_TRUE(toExcell->isEnabled());
    toExcell->trigger();
    ASSERT_TRUE(boxes.errors.empty()) << boxes.errors.front();
    const std::string again =
        fixtures::unzipParts(fixtures::readFile(book)).at("xl/worksheets/sheet2.xml");
    EXPECT_EQ(fixtures::cellIn(again, "B4").value, "11112222");

    // A workbook that is not there: the error box, and the window goes on.
    w.setText(Control::Edit_filepath, (folder_ / "absent.xlsx").string());
    click(Control::Butt_excell);
    ASSERT_EQ(boxes.errors.size(), 1u);
    EXPECT_NE(boxes.errors.front().find("absent.xlsx"), std::string::npos) << boxes.errors.front();
}

// Where part of a widget shows in its window's grab.
QRect areaIn(const QWidget* w, const QRect& part, const QWidget* window) {
    return {w->mapTo(window, part.topLeft()), part.size()};
}

// An edit's text area: inside the frame the style draws.
QRect insideFrame(const QWidget* w) {
    const int frame = w->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, w) + 1;
    return w->rect().adjusted(frame, frame, -frame, -frame);
}

// Where a button draws its caption, beside the box of a check box or inside a button's bevel.
QRect captionArea(const QAbstractButton* b) {
    QStyleOptionButton option;
    option.initFrom(b);
    option.text = b->text();
    const bool box = qobject_cast<const QCheckBox*>(b) != nullptr;
    return b->style()->subElementRect(
        box ? QStyle::SE_CheckBoxContents : QStyle::SE_PushButtonContents, &option, b);
}

// The pixels of an area that stand out from its background, the area's most common colour:
// the strokes of a text. An area of one flat colour, whatever colour, has none.
int inkIn(const QImage& image, const QRect& area) {
    std::map<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            ++counts[image.pixel(x, y)];
    if (counts.empty()) return 0;
    const QRgb background =
        std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
            return a.second < b.second;
        })->first;
    constexpr int kContrast = 64;  // antialiased edges a shade off the background are no stroke
    int ink = 0;
    for (const auto& [colour, n] : counts)
        if (std::abs(qRed(colour) - qRed(background)) > kContrast ||
            std::abs(qGreen(colour) - qGreen(background)) > kContrast ||
            std::abs(qBlue(colour) - qBlue(background)) > kContrast)
            ink += n;
    return ink;
}

// A single digit at the dialog's type leaves some 25 pixels of ink, a blank area none.
constexpr int kLeastInkOfAText = 8;

// Whether `part` of widget `w` shows text, or shows none, in the grab of `window`; either
// way the part must be in view, so that the grab shows the widget itself there.
testing::AssertionResult inkOfText(const QImage& image, const QWidget* window, const QWidget* w,
                                   const QRect& part, bool text) {
    const std::string name = w->objectName().toStdString();
    if (!w->isVisible()) return testing::AssertionFailure() << name << " is hidden";
    if (!w->rect().contains(part))
        return testing::AssertionFailure() << name << " does not show that part";
    const QRect area = areaIn(w, part, window);
    for (const QWidget* other : window->findChildren<QWidget*>())
        if (other->isVisible() && other->window() == window && other != w &&
            !other->isAncestorOf(w) && !w->isAncestorOf(other) &&
            areaIn(other, other->rect(), window).intersects(area))
            return testing::AssertionFailure()
                   << name << " is covered by " << other->metaObject()->className() << " "
                   << other->objectName().toStdString();
    if (area.isEmpty() || !image.rect().contains(area))
        return testing::AssertionFailure()
               << name << " at " << area.x() << "," << area.y() << " " << area.width() << "x"
               << area.height() << " is not in the " << image.width() << "x" << image.height()
               << " image";
    const int ink = inkIn(image, area);
    if ((ink >= kLeastInkOfAText) != text)
        return testing::AssertionFailure()
               << name << " has " << ink << " pixels of ink at " << area.x() << "," << area.y()
               << " " << area.width() << "x" << area.height()
               << (text ? ", no text" : ", a text where none should be");
    return testing::AssertionSuccess();
}

testing::AssertionResult showsText(const QImage& image, const QWidget* window, const QWidget* w,
                                   const QRect& part) {
    return inkOfText(image, window, w, part, true);
}

testing::AssertionResult showsNoText(const QImage& image, const QWidget* window, const QWidget* w,
                                     const QRect& part) {
    return inkOfText(image, window, w, part, false);
}

TEST_F(WindowTest, RendersTheWindowAndTheDialog) {
    TForm1& w = start();
    w.table().setRowCount(9);
    for (int r = 1; r <= 8; ++r) {
        w.table().setText(0, r, std::to_string(20000000 + r));
        w.table().setText(1, r, std::to_string(r));
        w.table().setText(2, r, "14");
        w.table().setText(3, r, std::to_string(100 + r));
        const std::string serial = std::to_string(20000000 + r);
        w.panels().SetMeterLabels(r, {serial, "1234", "45.30", "30.10", "15.20", "120.00"});
    }
    w.log().append("68 3C 3C 68 08 01 72 01 00 00 20 2D 2C 14 04 00 00 00 00 ...");
    w.setStatusText(0, "COM1 - 2400,8,Even");
    w.setStatusText(1, "COM2 is closed");
    QApplication::processEvents();
    // A caret is a stroke too: in an empty field it would pass for a text.
    if (QWidget* focus = w.focusWidget()) focus->clearFocus();
    const QDir artifacts(QStringLiteral(HEATBENCH_ARTIFACTS_DIR));
    ASSERT_TRUE(artifacts.mkpath(QStringLiteral(".")));
    const QPixmap window = w.grab();
    ASSERT_TRUE(window.save(artifacts.filePath(QStringLiteral("main-window.png"))));

    const QImage shot = window.toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shot.size(), w.size());
    EXPECT_GT(inkIn(shot, shot.rect()), 0) << "the grab is one flat colour";
    for (int panel = 1; panel <= MeterPanels::kPanels; ++panel) {
        const QLabel* serial = w.panelView()->label(panel, PanelLabel::Serial);
        EXPECT_TRUE(showsText(shot, &w, serial, serial->contentsRect())) << "panel " << panel;
    }
    QTableView* grid = w.grid();
    QAbstractItemModel* model = grid->model();
    ASSERT_EQ(model->rowCount(), 8);
    for (int row = 0; row < model->rowCount(); ++row) {
        // Inside the grid lines the table draws on a cell's right and bottom edges.
        const QRect serial = grid->visualRect(model->index(row, 0)).adjusted(1, 1, -2, -2);
        const QRect noPulses = grid->visualRect(model->index(row, 4)).adjusted(1, 1, -2, -2);
        EXPECT_TRUE(showsText(shot, &w, grid->viewport(), serial)) << "the serial of row " << row;
        EXPECT_TRUE(showsNoText(shot, &w, grid->viewport(), noPulses))
            << "the empty pulses of row " << row;
    }
    const QWidget* memo = w.memo()->viewport();
    EXPECT_TRUE(showsText(shot, &w, memo, memo->rect())) << "the log";
    const QList<QLabel*> status = w.statusBar()->findChildren<QLabel*>();
    ASSERT_EQ(status.size(), 4);
    for (int panel = 0; panel < 4; ++panel) {
        const QLabel* l = status[panel];
        EXPECT_TRUE(panel < 2 ? showsText(shot, &w, l, l->contentsRect())
                              : showsNoText(shot, &w, l, l->contentsRect()))
            << "status panel " << panel << " \"" << w.statusText(panel) << "\"";
    }

    dialog_->showSettings();
    QApplication::processEvents();
    if (QWidget* focus = dialog_->focusWidget()) focus->clearFocus();
    const QPixmap dialog = dialog_->grab();
    ASSERT_TRUE(dialog.save(artifacts.filePath(QStringLiteral("settings-dialog.png"))));

    const QImage form = dialog.toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(form.size(), dialog_->size());
    const QList<QLabel*> captions = dialog_->findChildren<QLabel*>();
    ASSERT_EQ(captions.size(), 14);
    for (const QLabel* caption : captions)
        EXPECT_TRUE(showsText(form, dialog_.get(), caption, caption->contentsRect()));
    // Every button but the worksheet arrows has a caption.
    for (const QAbstractButton* b : dialog_->findChildren<QAbstractButton*>()) {
        if (qobject_cast<const QToolButton*>(b) != nullptr) continue;
        EXPECT_TRUE(showsText(form, dialog_.get(), b, captionArea(b)));
    }
    // The cell names and the other fields; the type codes are empty without a settings file.
    for (const QLineEdit* e : dialog_->findChildren<QLineEdit*>())
        EXPECT_TRUE(e->text().isEmpty() ? showsNoText(form, dialog_.get(), e, insideFrame(e))
                                        : showsText(form, dialog_.get(), e, insideFrame(e)))
            << "\"" << e->text().toStdString() << "\"";
}

}  // namespace
}  // namespace heatbench

int main(int argc, char** argv) {
    // Before QApplication, so that no display is needed: one screen of 1280×800, the
    // smallest the window must fit.
    const heatbench::test::TempFolder screens("heatbench-screens");
    const std::filesystem::path config = screens.path() / "offscreen.json";
    std::ofstream(config)
        << R"({"screens": [{"name": "bench", "x": 0, "y": 0, "width": 1280,)"
           R"( "height": 800, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})";
    setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config.string()).c_str(), 1);
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
