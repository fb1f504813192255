#pragma once
// Message boxes and the file chooser, as the bench logic asks for them. Only the window
// opens real dialogs; the headless commands write them to standard error, tests script the
// answers (testing/scripted_dialogs.h).

#include <optional>
#include <string>
#include <string_view>

namespace heatbench {

class Dialogs {
  public:
    virtual ~Dialogs() = default;
    // An information box with one OK button.
    virtual void message(std::string_view text) = 0;
    // The default error box of an error that a command did not handle.
    virtual void error(std::string_view text) = 0;
    // A file-open dialog; nullopt when the operator cancels. `filter` empty: no filter.
    virtual std::optional<std::string> chooseFile(std::string_view filter) = 0;
};

}  // namespace heatbench
