#pragma once
// Dialogs for the tests: every box is recorded, the file chooser answers from a queue.

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dialogs.h"

namespace heatbench {

// Records every box shown and answers the file chooser from a queue (cancel when empty).
class ScriptedDialogs : public Dialogs {
  public:
    void message(std::string_view text) override { messages.emplace_back(text); }
    void error(std::string_view text) override { errors.emplace_back(text); }
    std::optional<std::string> chooseFile(std::string_view) override {
        if (files.empty()) return std::nullopt;
        std::optional<std::string> next = std::move(files.front());
        files.pop_front();
        return next;
    }

    std::vector<std::string> messages;
    std::vector<std::string> errors;
    std::deque<std::optional<std::string>> files;
};

}  // namespace heatbench
