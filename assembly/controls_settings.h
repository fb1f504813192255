#pragma once
// The bench's settings interfaces over the window's controls, by the controls' own names:
// the window hands in itself, tests hand in MapControls. Every read is the control's text or
// state at that moment; nothing is kept here.

#include "assembly/bench_settings.h"
#include "platform/controls.h"

namespace heatbench {

// A port's three setting fields and its status-bar panel (numbered from 0).
struct PortControls {
    Control name;
    Control speed;
    Control parity;
    int statusPanel;
};
inline constexpr PortControls kMeterPortControls{Control::Combo_com1, Control::Combo_speed1,
                                                 Control::Combo_parity1, 0};
inline constexpr PortControls kGeneratorPortControls{Control::Combo_com2, Control::Combo_speed2,
                                                     Control::Combo_parity2, 1};

class ControlsPortFields : public PortFields {
  public:
    ControlsPortFields(Controls& controls, const PortControls& fields)
        : controls_(controls), fields_(fields) {}

    std::string name() const override { return controls_.text(fields_.name); }
    std::string speedText() const override { return controls_.text(fields_.speed); }
    std::string parityText() const override { return controls_.text(fields_.parity); }
    void showStatus(std::string_view text) override;
    void lockFields(bool locked) override;

  private:
    Controls& controls_;
    PortControls fields_;
};

class ControlsSettings : public LinkSettings,
                         public StartSettings,
                         public StartButtonView,
                         public GeneratorSettings,
                         public GeneratorView,
                         public RecordSettings,
                         public ReportInputs {
  public:
    // Nothing is asked of the controls here, so a window may hand itself in before its
    // widgets exist.
    explicit ControlsSettings(Controls& controls);
    ControlsSettings(const ControlsSettings&) = delete;
    ControlsSettings& operator=(const ControlsSettings&) = delete;

    BenchSettings settings();
    PortFields& meterPort() { return meterPort_; }
    PortFields& generatorPort() { return generatorPort_; }

    std::string replyTimeoutText() const override;
    std::string singleReadAddressText() const override;

    int check() const override;
    bool clearValues() const override;
    bool clearCount() const override;
    bool multical66() const override;

    void showCaption(std::string_view caption) override;

    std::string frequencyText() const override;
    bool automaticSetUp() const override;
    void setStartEnabled(bool enabled) override;
    void setStopEnabled(bool enabled) override;
    void showReadout(std::string_view text) override;

    std::string oldTestSerial() const override;
    std::string workbookPath() const override;
    bool passChecked(int check) const override;

  private:
    Controls& controls_;
    ControlsPortFields meterPort_;
    ControlsPortFields generatorPort_;
};

}  // namespace heatbench
