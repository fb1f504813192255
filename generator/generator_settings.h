#pragma once
// What the generator reads of the operator's settings and what it shows: the window
// implements them over its widgets, the runner from its options, the tests over plain values.

#include <string>
#include <string_view>

namespace heatbench {

class GeneratorSettings {
  public:
    virtual ~GeneratorSettings() = default;
    // Edit_frequency as the operator typed it; the set-up reads it as a whole number.
    virtual std::string frequencyText() const = 0;
    // "Настройвай авомтатично при СТАРТ": the start sends the frequency first.
    virtual bool automaticSetUp() const = 0;
};

class GeneratorView {
  public:
    virtual ~GeneratorView() = default;
    // "Старт генератор" and "Стоп генератор".
    virtual void setStartEnabled(bool enabled) = 0;
    virtual void setStopEnabled(bool enabled) = 0;
    // The pulse read-out Label_pulses.
    virtual void showReadout(std::string_view text) = 0;
};

}  // namespace heatbench
