#include "link/answer_end.h"

namespace heatbench {

AnswerEnd::Look AnswerEnd::look(std::span<const std::uint8_t> buffer, std::int32_t seen) {
    if (static_cast<std::int32_t>(buffer.size()) != seen) {
        gapMs_ = 0;
        return Look::Growing;
    }
    if (buffer.empty()) return Look::Nothing;
    return longFrameIncomplete(buffer) ? Look::CutShort : Look::Complete;
}

bool AnswerEnd::waitThroughGap(int replyTimeoutMs) {
    if (gapMs_ >= replyTimeoutMs) return false;
    gapMs_ += kSilenceTickMs;
    return true;
}

// A long frame announces its length: while fewer bytes than that have come, a quiet tick
// is a gap inside the answer, not its end.
bool AnswerEnd::longFrameIncomplete(std::span<const std::uint8_t> b) {
    if (b.empty() || b[0] != 0x68) return false;
    if (b.size() < 4) return true;
    if (b[3] != 0x68 || b[1] != b[2]) return false;
    return b.size() < static_cast<std::size_t>(b[1]) + 6;
}

}  // namespace heatbench
