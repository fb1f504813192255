#include "report/printable_text.h"

#include <cstdint>
#include <cstdio>

namespace heatbench {
namespace {

// Characters that steer or hide text instead of showing it.
bool isInvisible(std::uint32_t c) {
    return (c >= 0x80 && c <= 0x9F) ||      // C1 controls
           c == 0x061C ||                   // Arabic letter mark
           (c >= 0x200B && c <= 0x200F) ||  // zero-width space, joiners, LRM, RLM
           (c >= 0x2028 && c <= 0x202E) ||  // separators, embeddings, overrides
           (c >= 0x2060 && c <= 0x2069) ||  // word joiner, invisible operators, isolates
           c == 0xFEFF ||                   // byte order mark
           (c >= 0xFFF9 && c <= 0xFFFB);    // interlinear annotation
}

// The code point that starts at `at` and how many bytes it takes; 0 bytes for no UTF-8
// (a stray continuation, a sequence cut short, an overlong form, a surrogate, past U+10FFFF).
std::size_t decode(std::string_view s, std::size_t at, std::uint32_t& c) {
    const auto b = static_cast<unsigned char>(s[at]);
    std::size_t n = b < 0x80           ? 1
                    : (b >> 5) == 0x6  ? 2
                    : (b >> 4) == 0xE  ? 3
                    : (b >> 3) == 0x1E ? 4
                                       : 0;
    if (n == 0 || at + n > s.size()) return 0;
    c = n == 1 ? std::uint32_t{b} : std::uint32_t{b} & (0x7Fu >> n);
    for (std::size_t i = 1; i < n; ++i) {
        const auto next = static_cast<unsigned char>(s[at + i]);
        if ((next & 0xC0) != 0x80) return 0;
        c = (c << 6) | (std::uint32_t{next} & 0x3Fu);
    }
    static constexpr std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kLeast[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    return n;
}

}  // namespace

std::string printableText(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t at = 0; at < utf8.size();) {
        std::uint32_t c = 0;
        const std::size_t n = decode(utf8, at, c);
        char shown[16];
        if (n == 0 || c < 0x20 || c == 0x7F) {
            std::snprintf(shown, sizeof shown, "\\x%02X", static_cast<unsigned char>(utf8[at]));
            out += shown;
            ++at;
        } else if (isInvisible(c)) {
            std::snprintf(shown, sizeof shown, "<U+%04X>", static_cast<unsigned>(c));
            out += shown;
            at += n;
        } else {
            out.append(utf8.substr(at, n));
            at += n;
        }
    }
    return out;
}

}  // namespace heatbench
