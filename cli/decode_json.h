#pragma once
// The JSON line that `heatbench-cli decode` prints for one telegram.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace heatbench {

// Decodes the telegram and appends its JSON object and a newline to out.
void appendDecodeJson(std::string& out, const std::uint8_t* bytes, std::size_t size);

// Appends {"result":"input","error":"<text>"} and a newline.
void appendInputErrorJson(std::string& out, std::string_view error);

}  // namespace heatbench
