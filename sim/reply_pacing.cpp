#include "sim/reply_pacing.h"

#include <algorithm>

namespace heatbench::sim {

using std::chrono::milliseconds;

SimTime lineTime(std::size_t count, int baud) {
    // Computed from the count each time, so no rounding accumulates over a long answer.
    const auto bits = static_cast<std::int64_t>(count) * 11;
    return SimTime(bits * 1'000'000'000 / (baud > 0 ? baud : 1));
}

std::vector<TimedChunk> scheduleReply(std::span<const std::uint8_t> bytes, SimTime requestAt,
                                      const ReplyTiming& timing) {
    std::vector<TimedChunk> chunks;
    if (bytes.empty()) return chunks;
    SimTime start = requestAt + milliseconds(timing.delayMs);
    if (timing.paced) start += milliseconds(timing.turnaroundMs);

    if (timing.trickleGapMs != 0) {
        for (std::size_t i = 0; i < bytes.size(); ++i)
            chunks.push_back(
                {start + milliseconds(timing.trickleGapMs) * static_cast<int>(i), {bytes[i]}});
        return chunks;
    }
    if (!timing.paced) {
        chunks.push_back({start, {bytes.begin(), bytes.end()}});
        return chunks;
    }
    // Byte i is on the line once its last bit is: start + (i + 1) byte times. A piece goes
    // out every kPieceSpan with the bytes due by then (or with the next byte, when a byte
    // takes longer than that), and the last piece exactly when the last byte is due.
    auto due = [&](std::size_t k) { return start + lineTime(k + 1, timing.baud); };
    const SimTime last = due(bytes.size() - 1);
    std::size_t i = 0;
    SimTime write = due(0);
    while (i < bytes.size()) {
        std::size_t j = i;
        while (j < bytes.size() && due(j) <= write)
            ++j;
        chunks.push_back({write,
                          {bytes.begin() + static_cast<std::ptrdiff_t>(i),
                           bytes.begin() + static_cast<std::ptrdiff_t>(j)}});
        i = j;
        if (i < bytes.size()) write = std::max(due(i), std::min(write + kPieceSpan, last));
    }
    return chunks;
}

}  // namespace heatbench::sim
