#pragma once
// Numbers for the JSON lines, written straight into a buffer.

#include <cstdint>

namespace heatbench {

// At most this many characters per number.
inline constexpr int kMaxNumberChars = 32;

// The same text as std::to_chars(double) (shortest that reads back to the same
// double), with a fast path for the short fixed-point numbers meters send.
char* writeShortest(char* out, double v);
char* writeInteger(char* out, long v);

}  // namespace heatbench
