#pragma once
// Time inside the simulator: nanoseconds on its monotonic clock since it started. Every
// model takes the time as an argument, so tests drive it without a clock.

#include <chrono>

namespace heatbench::sim {

using SimTime = std::chrono::nanoseconds;

}  // namespace heatbench::sim
