#pragma once
// The main window's controls named by the window's own control names: their texts, captions
// and states. The window implements it over its widgets, the tests over a map
// (testing/map_controls.h). The bench logic reads none of it directly: it takes the small
// settings interfaces of its folders, which assembly/controls_settings.h serves from here.

#include <functional>
#include <string>
#include <string_view>

namespace heatbench {

enum class Control {
    Combo_com1,
    Combo_speed1,
    Combo_parity1,
    Button4,
    Check_mbus,
    Check_modbus,
    Check_modbusType,
    Edit_modbusReg,
    Edit_modbusCount,
    Edit_mbusAddress,
    Button1,
    Edit_timeout,
    Butt_init,
    Check_multical66,
    Combo_com2,
    Combo_speed2,
    Combo_parity2,
    Button7,
    Edit_frequency,
    Edit_duration,
    Button2,
    Button5,
    CheckBox1,
    Butt_startGenerator,
    Butt_stopGenerator,
    Label_pulses,
    FirstPass,
    SecondPass,
    ThirdPass,
    Check_clearPulses,
    Butt_start,
    Check_clearValues,
    Edit_filepath,
    Butt_selectFile,
    Butt_excell,
    Button_saveDB,
    Edit_oldTest,
    Button8,
    Button6,
    Count_  // number of controls, not a control
};

const char* controlName(Control c);

class Controls {
  public:
    virtual ~Controls() = default;

    // Text of an edit or drop-down.
    virtual std::string text(Control c) const = 0;
    virtual void setText(Control c, std::string_view text) = 0;
    // Caption of a label, button, check box or radio button.
    virtual std::string caption(Control c) const = 0;
    virtual void setCaption(Control c, std::string_view caption) = 0;
    virtual bool checked(Control c) const = 0;
    // Same effect as the operator's click, but only when the state really changes.
    virtual void setChecked(Control c, bool checked) = 0;
    virtual bool enabled(Control c) const = 0;
    virtual void setEnabled(Control c, bool enabled) = 0;
    // Status-bar panels, numbered from 0.
    virtual std::string statusText(int panel) const = 0;
    virtual void setStatusText(int panel, std::string_view text) = 0;
    // Called after the check box or radio button changed state, by click or by code.
    virtual void onToggled(Control c, std::function<void()> handler) = 0;
};

}  // namespace heatbench
