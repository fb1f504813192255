#pragma once
// The window's message boxes and file chooser: the only place that opens them.
//
// Test hooks, so that offscreen tests never wait on a modal box: while a recorder is set,
// boxes are recorded instead of shown, the file chooser answers from a queue of scripted
// answers (cancel when the queue is empty), and so do questions (no when it is empty) and
// three-way questions (cancel when it is empty).

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/dialogs.h"

class QWidget;

namespace heatbench {

enum class Answer { Yes, No, Cancel };

struct DialogRecorder {
    std::vector<std::string> messages;
    std::vector<std::string> errors;
    std::vector<std::string> filters;  // of each file chooser asked for
    std::deque<std::optional<std::string>> nextFiles;
    std::vector<std::string> questions;
    std::deque<bool> nextAnswers;  // true: yes
    std::deque<Answer> nextChoices;
    // Runs while a question is open, before it is answered: what else may happen then.
    std::function<void(const std::string& question)> whileAsked;
};

class QtDialogs : public Dialogs {
  public:
    explicit QtDialogs(QWidget* parent) : parent_(parent) {}

    void message(std::string_view text) override;
    void error(std::string_view text) override;
    // `filter` in Qt's form ("Workbooks (*.xlsx *.xlsm)"); empty: every file.
    std::optional<std::string> chooseFile(std::string_view filter) override;
    // Where to write a new file, `suggested` first; answered from the recorder's file queue.
    std::optional<std::string> chooseSaveFile(std::string_view filter, std::string_view suggested);

    // A yes/no question of the window itself; true for yes. No is the default button.
    bool question(std::string_view text);
    // Yes, No or Cancel; Cancel is the default button, and closing the box cancels.
    Answer choose(std::string_view text);
    // An information box that does not hold up the caller: the window goes on behind it.
    // Recorded with the messages.
    void notice(std::string_view text);

    // nullptr: show real boxes again.
    static void setRecorder(DialogRecorder* recorder);

  private:
    QWidget* parent_;
};

}  // namespace heatbench
