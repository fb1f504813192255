#pragma once
// The bench's settings as `heatbench-cli run` has them: straight from its options, as the
// window's fields would hold them, so that the bench applies its own fallbacks. What the
// bench shows goes nowhere but the ports' status texts, which the runner's messages quote.

#include <string>

#include "assembly/bench_settings.h"
#include "cli/run_options.h"

namespace heatbench {

class OptionPortFields : public PortFields {
  public:
    OptionPortFields(const std::string& name, const std::string& speed, const std::string& parity)
        : name_(name), speed_(speed), parity_(parity) {}

    std::string name() const override { return name_; }
    std::string speedText() const override { return speed_; }
    std::string parityText() const override { return parity_; }
    void showStatus(std::string_view text) override { status_ = text; }
    void lockFields(bool) override {}
    // What the window's status panel would show.
    const std::string& status() const { return status_; }

  private:
    const std::string& name_;
    const std::string& speed_;
    const std::string& parity_;
    std::string status_;
};

class RunSettings : public LinkSettings,
                    public StartSettings,
                    public StartButtonView,
                    public GeneratorSettings,
                    public GeneratorView,
                    public RecordSettings,
                    public ReportInputs {
  public:
    // `options` must outlive this.
    explicit RunSettings(const RunOptions& options)
        : o_(options),
          meterPort_(o_.meterPort, o_.meterSpeed, o_.meterParity),
          generatorPort_(o_.generatorPort, o_.generatorSpeed, o_.generatorParity) {}
    RunSettings(const RunSettings&) = delete;
    RunSettings& operator=(const RunSettings&) = delete;

    BenchSettings settings() {
        return {meterPort_, generatorPort_, *this, *this, *this, *this, *this, *this, *this};
    }
    const OptionPortFields& meterPort() const { return meterPort_; }
    const OptionPortFields& generatorPort() const { return generatorPort_; }

    std::string replyTimeoutText() const override { return o_.timeout; }
    // The runner makes no single read.
    std::string singleReadAddressText() const override { return {}; }

    int check() const override { return o_.check; }
    bool clearValues() const override { return o_.clearValues; }
    bool clearCount() const override { return o_.clearPulses; }
    bool multical66() const override { return o_.multical66; }

    void showCaption(std::string_view) override {}

    std::string frequencyText() const override { return o_.frequency; }
    bool automaticSetUp() const override { return o_.autoSet; }
    void setStartEnabled(bool) override {}
    void setStopEnabled(bool) override {}
    void showReadout(std::string_view) override {}

    // The runner loads no old test.
    std::string oldTestSerial() const override { return {}; }
    std::string workbookPath() const override { return o_.excel; }
    bool passChecked(int check) const override { return check == o_.check; }

  private:
    const RunOptions& o_;
    OptionPortFields meterPort_;
    OptionPortFields generatorPort_;
};

}  // namespace heatbench
