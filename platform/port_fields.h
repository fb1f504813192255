#pragma once
// One serial port's three setting fields and its status-bar panel, as the port sees them:
// the window implements them over its drop-downs, the runner from its options, the tests
// over plain values.

#include <string>
#include <string_view>

namespace heatbench {

class PortFields {
  public:
    virtual ~PortFields() = default;
    // As the operator typed them; the port reads them at each open.
    virtual std::string name() const = 0;
    virtual std::string speedText() const = 0;
    virtual std::string parityText() const = 0;
    // The port's state, "COM1 - 2400,8,EVEN" or "COM1 is closed".
    virtual void showStatus(std::string_view text) = 0;
    // While the port is open its fields take no new settings.
    virtual void lockFields(bool locked) = 0;
};

}  // namespace heatbench
