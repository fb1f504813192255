// The main window and the report settings dialog, offscreen: real widgets, real settings
// file in a temporary folder, fake serial ports with a scripted bus, a virtual clock.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTableView>
#include <QToolButton>

#include "app/main_window.h"
#include "app/panel_view.h"
#include "app/settings_dialog.h"
#include "app/settings_stores.h"
#include "link/mbus_frames.h"
#include "platform/fake_serial_port.h"
#include "platform/virtual_clock.h"
#include "tests/case_names.h"
#include "tests/fixtures/workbooks/template_workbook.h"

namespace heatbench {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void writeFile(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

// A meter on the scripted bus: each answer 5 kWh more than the one before.
struct BusMeter {
    std::uint32_t serial = 0;
    std::uint32_t energyKWh = 100;
};

class WindowTest : public testing::Test {
protected:
    WindowTest() {
        char pattern[] = "/tmp/heatbench-window-XXXXXX";
        folder_ = mkdtemp(pattern);
        ini_ = folder_ / "heatbench.ini";
        QtDialogs::setRecorder(&boxes);
    }
    ~WindowTest() override {
        dialog_.reset();
        window_.reset();
        QtDialogs::setRecorder(nullptr);
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }

    // Start-up in the program's order: the window, then the hidden dialog.
    TForm1& start() {
        MainWindowSetup setup;
        setup.devices = [this](const ErrorReporter&) {
            BenchDevices d;
            auto meter = std::make_unique<FakeSerialPort>();
            auto generator = std::make_unique<FakeSerialPort>();
            auto virtualClock = std::make_unique<VirtualClock>();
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
    QAction* settingsAction() const { return window_->findChild<QAction*>(QStringLiteral("Settings1")); }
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
        if (std::string(command.begin(), command.end()) != "get curr") return;
        pulses += 25;
        char answer[16];
        std::snprintf(answer, sizeof answer, "%05d\n\r", pulses);
        const Bytes bytes(answer, answer + 7);
        clock->schedule(5, [this, bytes] { generatorPort->deliver(bytes); });
    }

    RegionalFormat format{"C"};
    DialogRecorder boxes;
    ReportSettingsForm report;
    FakeSerialPort* meterPort = nullptr;
    FakeSerialPort* generatorPort = nullptr;
    VirtualClock* clock = nullptr;
    std::map<std::uint8_t, BusMeter> meters;
    int pulses = 0;
    std::filesystem::path folder_;
    std::filesystem::path ini_;
    std::unique_ptr<TForm1> window_;
    std::unique_ptr<TForm2> dialog_;
};

TEST_F(WindowTest, FirstStartWithoutSettingsFileShowsTheDefaults) {
    TForm1& w = start();
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Form1"));
    const std::vector<std::pair<Control, std::string>> texts{
        {Control::Combo_com1, "COM1"},      {Control::Combo_speed1, "2400"},  {Control::Combo_parity1, "Even"},
        {Control::Edit_mbusAddress, "1"},   {Control::Edit_timeout, "650"},   {Control::Edit_modbusReg, "18100"},
        {Control::Edit_modbusCount, "2"},   {Control::Combo_com2, "COM2"},    {Control::Combo_speed2, "19200"},
        {Control::Combo_parity2, "None"},   {Control::Edit_frequency, "50"},  {Control::Edit_duration, "600"},
        {Control::Edit_filepath, (folder_ / "").string()}, {Control::Label_pulses, "0"},
        {Control::Butt_start, "START"},     {Control::Edit_oldTest, ""}};
    for (const auto& [c, text] : texts) EXPECT_EQ(w.text(c), text) << controlName(c);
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
}

TEST_F(WindowTest, CaptionsAreTheDesignedOnes) {
    TForm1& w = start();
    const std::vector<std::pair<Control, std::string>> captions{
        {Control::Button2, "Настрой"},           {Control::Button5, "Прочети"},
        {Control::CheckBox1, "Настройвай авомтатично при СТАРТ"},
        {Control::Butt_startGenerator, "Старт генератор"}, {Control::Butt_stopGenerator, "Стоп генератор"},
        {Control::Button8, "Зареди стар тест"},  {Control::FirstPass, "FIRST "},
        {Control::SecondPass, "SECOND"},          {Control::ThirdPass, "THIRD"},
        {Control::Check_clearPulses, "Clear count on START"},
        {Control::Check_clearValues, "Clear table values on START"},
        {Control::Butt_excell, "Send to Excell"}, {Control::Button_saveDB, "Save local only"},
        {Control::Button6, "Clear log"},          {Control::Butt_selectFile, "..."},
        {Control::Check_multical66, "Multical 66"}, {Control::Butt_init, "INIT"}, {Control::Button1, "Read"}};
    for (const auto& [c, caption] : captions) EXPECT_EQ(w.caption(c), caption) << controlName(c);
    for (const auto& [name, caption] : std::vector<std::pair<const char*, const char*>>{
             {"Label10", "Адрес регистър"}, {"Label11", "Брой рег."}, {"Label7", "Честота, Hz"},
             {"Label8", "Време, секунди"}, {"Label9", "Текущи импулси:"},
             {"Label14", "IMPORTANT! SELECT PROPER CHECK!"}, {"Label13", "MSExcell document name/path"},
             {"Label12", "Log window"}, {"Label1", "Com port Mbus"}, {"Label5", "Com port Generator"}}) {
        const auto* l = w.findChild<QLabel*>(QString::fromLatin1(name));
        ASSERT_NE(l, nullptr) << name;
        EXPECT_EQ(l->text().toStdString(), caption) << name;
    }
    QStringList popup;
    for (QAction* a : w.gridPopup()->actions()) popup << a->text();
    EXPECT_EQ(popup, QStringList({"Clear", "Load from file", "Get address", "To Excell", "Add row", "Delete row"}));
    EXPECT_TRUE(w.gridPopup()->actions()[3]->isEnabled());  // "To Excell", wired to the report
    const QList<QLabel*> status = w.statusBar()->findChildren<QLabel*>();
    ASSERT_EQ(status.size(), 4);
    EXPECT_EQ(status[0]->width() + status[1]->width() + status[2]->width() + status[3]->width(), 850);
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
    for (Control c : {Control::Edit_modbusReg, Control::Edit_modbusCount, Control::Check_modbusType})
        EXPECT_EQ(w.enabled(c), p.modbusFieldsEnabled) << controlName(c);
}

INSTANTIATE_TEST_SUITE_P(
    Window, ProtocolAtStartUp,
    testing::Values(ProtocolCase{"MbusOnly", "[Mbus]\nUseMbus=1\n[Modbus]\nUseModbus=0\n", true, false, true,
                                 true, false},
                    // The later key wins: Modbus is read after M-bus.
                    ProtocolCase{"BothTrue", "[Mbus]\nUseMbus=1\n[Modbus]\nUseModbus=1\n", false, true, false,
                                 false, true},
                    // Nothing changes state: the design states stay.
                    ProtocolCase{"BothFalse", "[Mbus]\nUseMbus=0\n[Modbus]\nUseModbus=0\n", false, false, false,
                                 true, false},
                    ProtocolCase{"ModbusOnly", "[Mbus]\nUseMbus=0\n[Modbus]\nUseModbus=1\n", false, true, false,
                                 false, true}),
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
    EXPECT_EQ(model->headerData(12, Qt::Horizontal).toString(), QStringLiteral("Pulses Final-Third "));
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
    for (std::uint8_t a = 1; a <= 3; ++a) meters[a].serial = 20000000u + a;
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
    EXPECT_EQ(w.panelView()->label(3, PanelLabel::Serial)->text(), QStringLiteral("Serial No: 20000003"));
    EXPECT_EQ(w.panelView()->label(1, PanelLabel::TempF)->text(), QStringLiteral("Inlet temp, C: 45.30"));
    EXPECT_NE(w.text(Control::Label_pulses), "0");
    EXPECT_TRUE(w.enabled(Control::Butt_startGenerator)) << "the stop gave the start back";
    EXPECT_FALSE(w.enabled(Control::Combo_com1)) << "the open port locks its fields";
    EXPECT_NE(w.statusText(0).find("COM1 - 2400,8,Even"), std::string::npos) << w.statusText(0);
    EXPECT_FALSE(logLines().empty());
    EXPECT_TRUE(boxes.errors.empty());
}

// ---- the report settings dialog ----

TEST_F(WindowTest, DialogIsHiddenAndHoldsTheDefaultsWithoutASettingsFile) {
    start();
    EXPECT_FALSE(dialog_->isVisible());
    EXPECT_EQ(dialog_->windowTitle(), QStringLiteral("Form2"));
    const std::vector<std::pair<const char*, const char*>> fields{
        {"Edit_cell1", "B4"}, {"Edit_cell2", "B10"}, {"Edit_cell3", "B12"}, {"Edit_next_meter", "9"},
        {"Edit_activeSheet", "2"}, {"Edit_type1", ""}, {"Edit_type2", ""}, {"Edit_type1Text", "2.5m3/h"},
        {"Edit_type1Text2", "60"}};
    for (const auto& [name, text] : fields) EXPECT_EQ(dialog_->edit(name)->text().toStdString(), text) << name;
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
    for (int i = 0; i < 5; ++i) dialog_->arrow(false)->click();
    EXPECT_EQ(dialog_->edit("Edit_activeSheet")->text(), QStringLiteral("0"));
    EXPECT_EQ(report.UD_activeSheet, 0);
    for (int i = 0; i < 120; ++i) dialog_->arrow(true)->click();
    EXPECT_EQ(dialog_->edit("Edit_activeSheet")->text(), QStringLiteral("99"));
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
    const std::string sheet = fixtures::unzipParts(fixtures::readFile(book)).at("xl/worksheets/sheet2.xml");
    EXPECT_EQ(fixtures::cellIn(sheet, "B4").value, "76543210");

    w.table().setText(0, 1, "11112222");
    QAction* toExcell = w.gridPopup()->findChild<QAction*>(QStringLiteral("Getaddress2"));
    ASSERT_NE(toExcell, nullptr);
    ASSERT_TRUE(toExcell->isEnabled());
    toExcell->trigger();
    ASSERT_TRUE(boxes.errors.empty()) << boxes.errors.front();
    const std::string again = fixtures::unzipParts(fixtures::readFile(book)).at("xl/worksheets/sheet2.xml");
    EXPECT_EQ(fixtures::cellIn(again, "B4").value, "11112222");

    // A workbook that is not there: the error box, and the window goes on.
    w.setText(Control::Edit_filepath, (folder_ / "absent.xlsx").string());
    click(Control::Butt_excell);
    ASSERT_EQ(boxes.errors.size(), 1u);
    EXPECT_NE(boxes.errors.front().find("absent.xlsx"), std::string::npos) << boxes.errors.front();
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
    const QDir artifacts(QStringLiteral(HEATBENCH_ARTIFACTS_DIR));
    ASSERT_TRUE(artifacts.mkpath(QStringLiteral(".")));
    ASSERT_TRUE(w.grab().save(artifacts.filePath(QStringLiteral("main-window.png"))));
    dialog_->showSettings();
    ASSERT_TRUE(dialog_->grab().save(artifacts.filePath(QStringLiteral("settings-dialog.png"))));
}

}  // namespace
}  // namespace heatbench

int main(int argc, char** argv) {
    // Before QApplication, so that no display is needed.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
