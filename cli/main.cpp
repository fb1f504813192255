// heatbench-cli: the bench without a window, for automation and diagnosis.

#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "cli/decode_command.h"

namespace {

constexpr const char* kUsage =
    "usage: heatbench-cli decode [HEX ...]\n"
    "\n"
    "  decode   decode M-Bus long frames written as hex pairs (blanks or tabs between\n"
    "           pairs allowed), one per argument or one per line of standard input,\n"
    "           and print one JSON object per telegram\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const std::string_view command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (command == "decode") {
        std::vector<std::string_view> telegrams(argv + 2, argv + argc);
        return heatbench::runDecodeCommand(telegrams, stdin, stdout, stderr);
    }
    std::fprintf(stderr, "heatbench-cli: unknown command '%s'\n\n%s", argv[1], kUsage);
    return 2;
}
