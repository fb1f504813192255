#include "app/protocol_choice.h"

namespace heatbench {

ProtocolChoice::ProtocolChoice(Controls& controls) : controls_(controls) {
    controls_.onToggled(Control::Check_mbus, [this] { Check_mbusClick(); });
    controls_.onToggled(Control::Check_modbus, [this] { Check_modbusClick(); });
}

// The address field and "Read" belong to M-Bus, the other three to Modbus.
void ProtocolChoice::enableMbusFields(bool on) {
    controls_.setEnabled(Control::Edit_mbusAddress, on);
    controls_.setEnabled(Control::Button1, on);
}

void ProtocolChoice::Check_mbusClick() {
    const bool mbus = controls_.checked(Control::Check_mbus);
    enableMbusFields(mbus);
    controls_.setChecked(Control::Check_modbus, !mbus);
    controls_.setEnabled(Control::Edit_modbusReg, !mbus);
    controls_.setEnabled(Control::Edit_modbusCount, !mbus);
    controls_.setEnabled(Control::Check_modbusType, !mbus);
}

void ProtocolChoice::Check_modbusClick() {
    const bool modbus = controls_.checked(Control::Check_modbus);
    enableMbusFields(!modbus);
    controls_.setChecked(Control::Check_mbus, !modbus);
    controls_.setEnabled(Control::Edit_modbusReg, modbus);
    controls_.setEnabled(Control::Edit_modbusCount, modbus);
    controls_.setEnabled(Control::Check_modbusType, modbus);
}

}  // namespace heatbench
