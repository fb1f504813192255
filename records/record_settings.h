#pragma once
// What the record file's commands read of the operator's settings: the window implements it
// over its widgets, the runner from its options, the tests over plain values.

#include <string>

namespace heatbench {

class RecordSettings {
  public:
    virtual ~RecordSettings() = default;
    // Edit_oldTest: the serial whose records "Зареди стар тест" loads.
    virtual std::string oldTestSerial() const = 0;
    // Whether the pass button of check 1, 2 or 3 ("FIRST ", "SECOND", "THIRD") is checked.
    virtual bool passChecked(int check) const = 0;
};

}  // namespace heatbench
