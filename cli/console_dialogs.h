#pragma once
// Message boxes of a headless command go to standard error, each line named by the command
// ("heatbench-cli run: error: ..."). Nobody is there to choose a file: the chooser cancels.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dialogs.h"

namespace heatbench {

class ConsoleDialogs : public Dialogs {
  public:
    explicit ConsoleDialogs(std::string command) : command_(std::move(command)) {}

    void message(std::string_view text) override { print("message", text); }
    void error(std::string_view text) override {
        print("error", text);
        errors.emplace_back(text);
    }
    std::optional<std::string> chooseFile(std::string_view) override { return std::nullopt; }

    std::vector<std::string> errors;  // every error box, in order

  private:
    void print(const char* kind, std::string_view text) const;

    std::string command_;
};

}  // namespace heatbench
