#include "cli/hex_line.h"

namespace heatbench {
namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string describe(char c) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x21 && u < 0x7F && c != '"' && c != '\\') return std::string("'") + c + "'";
    static constexpr char kHex[] = "0123456789ABCDEF";
    return std::string("byte 0x") + kHex[u >> 4] + kHex[u & 0x0F];
}

}  // namespace

void HexLineParser::fail(std::string text) {
    failed_ = true;
    error_ = std::move(text);
}

void HexLineParser::reset() {
    size_ = 0;
    column_ = 0;
    pendingNibble_ = -1;
    pendingCr_ = false;
    failed_ = false;
    finished_ = false;
    error_.clear();
}

void HexLineParser::feed(char c) {
    if (finished_) reset();
    if (failed_) return;  // the first fault of a line is the one reported
    ++column_;
    if (pendingCr_) {
        fail("carriage return inside the line at column " + std::to_string(column_ - 1));
        return;
    }
    if (c == '\r') {
        pendingCr_ = true;  // fine only as the line's last character
        return;
    }
    if (c == ' ' || c == '\t') {
        if (pendingNibble_ >= 0)
            fail("blank inside a hex pair at column " + std::to_string(column_));
        return;
    }
    const int v = hexValue(c);
    if (v < 0) {
        fail("not a hex digit: " + describe(c) + " at column " + std::to_string(column_));
        return;
    }
    if (pendingNibble_ < 0) {
        pendingNibble_ = v;
        return;
    }
    if (size_ == kMaxTelegramBytes) {
        fail("telegram longer than 255 bytes");
        return;
    }
    bytes_[size_++] = static_cast<std::uint8_t>(pendingNibble_ * 16 + v);
    pendingNibble_ = -1;
}

HexLineParser::Outcome HexLineParser::finish() {
    if (finished_) reset();  // an empty line right after another
    finished_ = true;
    if (!failed_ && pendingNibble_ >= 0) fail("odd number of hex digits: the last pair is incomplete");
    if (failed_) {
        size_ = 0;
        return Outcome::kError;
    }
    return size_ == 0 ? Outcome::kEmpty : Outcome::kTelegram;
}

HexLineParser::Outcome parseHexLine(std::string_view line, HexLineParser& parser) {
    for (const char c : line) parser.feed(c);
    return parser.finish();
}

}  // namespace heatbench
