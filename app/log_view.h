#pragma once
// The log window `Memo1`: whole lines, both scroll bars, never wrapped.

#include <QPlainTextEdit>

#include "platform/bench_log.h"

namespace heatbench {

class LogView : public BenchLog {
public:
    explicit LogView(QPlainTextEdit& memo);
    void append(std::string_view line) override;
    void clear() override;

private:
    QPlainTextEdit& memo_;
};

}  // namespace heatbench
