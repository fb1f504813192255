// The grid's model over the meter table, the protocol pair over plain controls, and the
// port lists, without a window.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/grid_model.h"
#include "app/port_names.h"
#include "app/protocol_choice.h"
#include "testing/map_controls.h"
#include "tests/temp_folder.h"

namespace heatbench {
namespace {

TEST(GridModel, HeaderRowIsTheHeaderAndMeterRowsAreCells) {
    MeterTable table;
    GridModel model(table);
    EXPECT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(),
              QStringLiteral("Addr "));
    EXPECT_TRUE(model.flags(model.index(0, 0)) & Qt::ItemIsEditable);
    table.setText(2, 1, "14");
    EXPECT_EQ(model.data(model.index(0, 2), Qt::DisplayRole).toString(), QStringLiteral("14"));
}

TEST(GridModel, FollowsRowsAndColumnsAtTheEnd) {
    MeterTable table;
    GridModel model(table);
    int inserted = 0, removed = 0, resets = 0;
    QObject::connect(&model, &QAbstractItemModel::rowsInserted, [&] { ++inserted; });
    QObject::connect(&model, &QAbstractItemModel::rowsRemoved, [&] { ++removed; });
    QObject::connect(&model, &QAbstractItemModel::modelReset, [&] { ++resets; });
    table.setRowCount(5);
    EXPECT_EQ(model.rowCount(), 4);
    table.widen(18);
    EXPECT_EQ(model.columnCount(), 18);
    table.Clear1Click();
    EXPECT_EQ(model.rowCount(), 1);
    EXPECT_GT(inserted, 0);
    EXPECT_GT(removed, 0);
    EXPECT_EQ(resets, 0) << "a reset would lose the column widths";
}

TEST(GridModel, TextBeyondTheShownColumnsIsNotShown) {
    MeterTable table;
    GridModel model(table);
    int changed = 0;
    QObject::connect(&model, &QAbstractItemModel::dataChanged, [&] { ++changed; });
    table.setText(16, 1, "kept");
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(model.columnCount(), 15);
}

struct PairCase {
    const char* name;
    bool mbusBefore, modbusBefore;
    Control clicked;
    bool mbus, modbus, addressEnabled, modbusEnabled;
};

class ProtocolPair : public testing::TestWithParam<PairCase> {};

TEST_P(ProtocolPair, OneChangeSettlesThePair) {
    const PairCase& p = GetParam();
    MapControls controls;
    controls.setChecked(Control::Check_mbus, p.mbusBefore);
    controls.setChecked(Control::Check_modbus, p.modbusBefore);
    ProtocolChoice choice(controls);
    controls.setChecked(p.clicked, !controls.checked(p.clicked));
    EXPECT_EQ(controls.checked(Control::Check_mbus), p.mbus);
    EXPECT_EQ(controls.checked(Control::Check_modbus), p.modbus);
    EXPECT_EQ(controls.enabled(Control::Edit_mbusAddress), p.addressEnabled);
    EXPECT_EQ(controls.enabled(Control::Button1), p.addressEnabled);
    EXPECT_EQ(controls.enabled(Control::Edit_modbusReg), p.modbusEnabled);
    EXPECT_EQ(controls.enabled(Control::Edit_modbusCount), p.modbusEnabled);
    EXPECT_EQ(controls.enabled(Control::Check_modbusType), p.modbusEnabled);
}

INSTANTIATE_TEST_SUITE_P(
    Protocol, ProtocolPair,
    testing::Values(
        PairCase{"MbusChecked", false, false, Control::Check_mbus, true, false, true, false},
        PairCase{"MbusUnchecked", true, false, Control::Check_mbus, false, true, false, true},
        PairCase{"ModbusChecked", true, false, Control::Check_modbus, false, true, false, true},
        PairCase{"ModbusUnchecked", false, true, Control::Check_modbus, true, false, true, false}),
    [](const auto& row) { return std::string(row.param.name); });

class PortItems : public testing::Test {
  protected:
    PortItems() {
        std::filesystem::create_directories(dir_ / "dev");
        std::filesystem::create_directories(dir_ / "by-id");
    }
    test::TempFolder temp_{"heatbench-ports"};
    const std::filesystem::path dir_ = temp_.path();
};

TEST_F(PortItems, ComPortsFirstThenSystemPortsByTheirStableNames) {
    const auto usb = dir_ / "dev" / "ttyUSB0";
    const auto acm = dir_ / "dev" / "ttyACM0";
    std::ofstream(usb).put('x');
    std::ofstream(acm).put('x');
    std::filesystem::create_symlink(usb, dir_ / "by-id" / "usb-FTDI_Bench-if00-port0");
    const auto items =
        portFieldItems({usb.string(), acm.string(), usb.string(), "/dev/ttyS0"}, dir_ / "by-id");
    ASSERT_EQ(items.size(), 17u);
    EXPECT_EQ(items.front(), "COM1");
    EXPECT_EQ(items[14], "COM15");
    EXPECT_EQ(items[15], (dir_ / "by-id" / "usb-FTDI_Bench-if00-port0").string());
    EXPECT_EQ(items[16], acm.string()) << "no stable name: the device path";
}

TEST_F(PortItems, NoByIdFolderListsThePaths) {
    const auto items = portFieldItems({"/dev/ttyUSB3"}, dir_ / "missing");
    ASSERT_EQ(items.size(), 16u);
    EXPECT_EQ(items.back(), "/dev/ttyUSB3");
}

}  // namespace
}  // namespace heatbench
