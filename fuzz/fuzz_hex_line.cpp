// Any input text for `heatbench-cli decode`: every line gives exactly one JSON line or
// is skipped as empty.

#include <cstdint>
#include <string>

#include "cli/decode_json.h"
#include "cli/hex_line.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace heatbench;
    HexLineParser parser;
    std::string out;
    auto endLine = [&] {
        const std::size_t before = out.size();
        switch (parser.finish()) {
            case HexLineParser::Outcome::kTelegram:
                if (parser.size() == 0 || parser.size() > kMaxTelegramBytes) __builtin_trap();
                appendDecodeJson(out, parser.bytes(), parser.size());
                break;
            case HexLineParser::Outcome::kError:
                if (parser.error().empty()) __builtin_trap();
                appendInputErrorJson(out, parser.error());
                break;
            case HexLineParser::Outcome::kEmpty:
                return;
        }
        if (out.size() == before || out.back() != '\n') __builtin_trap();
        out.clear();
    };
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == '\n') endLine();
        else parser.feed(static_cast<char>(data[i]));
    }
    endLine();
    return 0;
}
