#include "assembly/controls_settings.h"

namespace heatbench {

void ControlsPortFields::showStatus(std::string_view text) {
    controls_.setStatusText(fields_.statusPanel, text);
}

void ControlsPortFields::lockFields(bool locked) {
    controls_.setEnabled(fields_.name, !locked);
    controls_.setEnabled(fields_.speed, !locked);
    controls_.setEnabled(fields_.parity, !locked);
}

ControlsSettings::ControlsSettings(Controls& controls)
    : controls_(controls),
      meterPort_(controls, kMeterPortControls),
      generatorPort_(controls, kGeneratorPortControls) {}

BenchSettings ControlsSettings::settings() {
    return {meterPort_, generatorPort_, *this, *this, *this, *this, *this, *this, *this};
}

std::string ControlsSettings::replyTimeoutText() const {
    return controls_.text(Control::Edit_timeout);
}

std::string ControlsSettings::singleReadAddressText() const {
    return controls_.text(Control::Edit_mbusAddress);
}

int ControlsSettings::check() const {
    return controls_.checked(Control::SecondPass)  ? 2
           : controls_.checked(Control::ThirdPass) ? 3
                                                   : 1;
}

bool ControlsSettings::clearValues() const {
    return controls_.checked(Control::Check_clearValues);
}

bool ControlsSettings::clearCount() const {
    return controls_.checked(Control::Check_clearPulses);
}

bool ControlsSettings::multical66() const {
    return controls_.checked(Control::Check_multical66);
}

void ControlsSettings::showCaption(std::string_view caption) {
    controls_.setCaption(Control::Butt_start, caption);
}

std::string ControlsSettings::frequencyText() const {
    return controls_.text(Control::Edit_frequency);
}

bool ControlsSettings::automaticSetUp() const {
    return controls_.checked(Control::CheckBox1);
}

void ControlsSettings::setStartEnabled(bool enabled) {
    controls_.setEnabled(Control::Butt_startGenerator, enabled);
}

void ControlsSettings::setStopEnabled(bool enabled) {
    controls_.setEnabled(Control::Butt_stopGenerator, enabled);
}

void ControlsSettings::showReadout(std::string_view text) {
    controls_.setCaption(Control::Label_pulses, text);
}

std::string ControlsSettings::oldTestSerial() const {
    return controls_.text(Control::Edit_oldTest);
}

std::string ControlsSettings::workbookPath() const {
    return controls_.text(Control::Edit_filepath);
}

bool ControlsSettings::passChecked(int check) const {
    switch (check) {
        case 1:
            return controls_.checked(Control::FirstPass);
        case 2:
            return controls_.checked(Control::SecondPass);
        case 3:
            return controls_.checked(Control::ThirdPass);
        default:
            return false;
    }
}

}  // namespace heatbench
