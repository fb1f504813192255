#pragma once
// What the meter link and the reading cycle read of the operator's settings: the window
// implements them over its widgets, the runner from its options, the tests over plain values.
// Each text is read as the field holds it; the reader decides what an unusable one means.

#include <string>
#include <string_view>

namespace heatbench {

class LinkSettings {
  public:
    virtual ~LinkSettings() = default;
    // Edit_timeout: the reply timeout in milliseconds ("abc" waits 500 ms).
    virtual std::string replyTimeoutText() const = 0;
    // Edit_mbusAddress: the address of a single read ("" asks 255).
    virtual std::string singleReadAddressText() const = 0;
};

// What START reads.
class StartSettings {
  public:
    virtual ~StartSettings() = default;
    // The check the run is for, from the pass buttons: 2 for "SECOND", else 3 for "THIRD",
    // else 1.
    virtual int check() const = 0;
    virtual bool clearValues() const = 0;  // "Clear table values on START"
    virtual bool clearCount() const = 0;   // "Clear count on START"
    virtual bool multical66() const = 0;   // "Multical 66": INIT first
};

// Butt_start: "START" or "STOP", as the run stands.
class StartButtonView {
  public:
    virtual ~StartButtonView() = default;
    virtual void showCaption(std::string_view caption) = 0;
};

}  // namespace heatbench
