#pragma once
// `heatbench-cli run`: the bench's reading cycle without a window.

#include <string>
#include <vector>

namespace heatbench {

// Exit status: 0 the run stopped by itself; 3 the time ran out or nothing is left to ask;
// 2 a usage error; 1 any other failure. Needs a QCoreApplication.
int runBenchCommand(const std::vector<std::string>& args);

}  // namespace heatbench
