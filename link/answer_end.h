#pragma once
// Where an answer on the meter port ends, looked at on each tick of Timer1. The first look
// comes one reply timeout after the request; an empty buffer then is no answer. Bytes that
// came since the look before mean another look in 20 ms; a buffer that stayed as it was is
// the whole answer, except a long frame whose announced length has not all come: USB
// adapters deliver an answer in pieces with gaps between them, so such a frame waits
// through quiet ticks, the gaps together up to the reply timeout, and is then taken as it
// stands (one still cut short is refused by the decoder).

#include <cstdint>
#include <span>

namespace heatbench {

class AnswerEnd {
  public:
    static constexpr int kSilenceTickMs = 20;  // an answer ends at a tick without new bytes

    enum class Look {
        Growing,   // bytes came since the look before: look again in a tick
        Nothing,   // no byte came at all: no response
        CutShort,  // quiet, inside a long frame that has not all come
        Complete,  // quiet: the answer is all there
    };

    // A request went out.
    void restart() { gapMs_ = 0; }
    // One tick's look at `buffer`, whose length the tick before saw as `seen`.
    Look look(std::span<const std::uint8_t> buffer, std::int32_t seen);
    // Another quiet tick inside a frame cut short: true while the gaps so far stay within the
    // reply timeout (then look again in a tick), false once the frame is to be taken.
    bool waitThroughGap(int replyTimeoutMs);

    // A long frame (68 L L 68 ...) of which fewer bytes than L + 6 have come.
    static bool longFrameIncomplete(std::span<const std::uint8_t> buffer);

  private:
    int gapMs_ = 0;  // silence so far inside a long frame cut short
};

}  // namespace heatbench
