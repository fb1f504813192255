#include "app/log_view.h"

namespace heatbench {

LogView::LogView(QPlainTextEdit& memo) : memo_(memo) {
    memo_.setLineWrapMode(QPlainTextEdit::NoWrap);
    memo_.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memo_.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The log is the bench's record of what happened: read and copied, not edited.
    memo_.setReadOnly(true);
}

void LogView::append(std::string_view line) {
    memo_.appendPlainText(QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())));
}

void LogView::clear() { memo_.clear(); }

}  // namespace heatbench
