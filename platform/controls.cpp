#include "platform/controls.h"

#include <iterator>

namespace heatbench {

const char* controlName(Control c) {
    static constexpr const char* kNames[] = {"Combo_com1",
                                             "Combo_speed1",
                                             "Combo_parity1",
                                             "Button4",
                                             "Check_mbus",
                                             "Check_modbus",
                                             "Check_modbusType",
                                             "Edit_modbusReg",
                                             "Edit_modbusCount",
                                             "Edit_mbusAddress",
                                             "Button1",
                                             "Edit_timeout",
                                             "Butt_init",
                                             "Check_multical66",
                                             "Combo_com2",
                                             "Combo_speed2",
                                             "Combo_parity2",
                                             "Button7",
                                             "Edit_frequency",
                                             "Edit_duration",
                                             "Button2",
                                             "Button5",
                                             "CheckBox1",
                                             "Butt_startGenerator",
                                             "Butt_stopGenerator",
                                             "Label_pulses",
                                             "FirstPass",
                                             "SecondPass",
                                             "ThirdPass",
                                             "Check_clearPulses",
                                             "Butt_start",
                                             "Check_clearValues",
                                             "Edit_filepath",
                                             "Butt_selectFile",
                                             "Butt_excell",
                                             "Button_saveDB",
                                             "Edit_oldTest",
                                             "Button8",
                                             "Button6"};
    static_assert(std::size(kNames) == static_cast<std::size_t>(Control::Count_));
    const auto i = static_cast<std::size_t>(c);
    return i < std::size(kNames) ? kNames[i] : "?";
}

}  // namespace heatbench
