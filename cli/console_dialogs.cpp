#include "cli/console_dialogs.h"

#include <cstdio>

namespace heatbench {

void ConsoleDialogs::print(const char* kind, std::string_view text) const {
    std::fprintf(stderr, "heatbench-cli %s: %s: %.*s\n", command_.c_str(), kind,
                 static_cast<int>(text.size()), text.data());
}

}  // namespace heatbench
