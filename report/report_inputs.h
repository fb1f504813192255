#pragma once
// What the report reads of the operator's settings besides its own dialog: the window
// implements it over its widgets, the runner from its options, the tests over plain values.

#include <string>

namespace heatbench {

class ReportInputs {
  public:
    virtual ~ReportInputs() = default;
    // Edit_filepath: the workbook.
    virtual std::string workbookPath() const = 0;
    // Whether the pass button of check 1, 2 or 3 ("FIRST ", "SECOND", "THIRD") is checked.
    virtual bool passChecked(int check) const = 0;
};

}  // namespace heatbench
