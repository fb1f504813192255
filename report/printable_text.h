#pragma once
// Names as the bench prints them (the certificate, history on a terminal): a name is the
// operator's or a settings file's text, and may hold what no page or terminal should act on.
// Control characters and invisible format characters are shown, not obeyed: an ASCII control
// character or a byte that is no UTF-8 as "\x1B", any other such character as "<U+202E>"
// (the C1 controls, the bidirectional embeddings, overrides and isolates, zero-width
// characters, line and paragraph separators, the byte order mark).

#include <string>
#include <string_view>

namespace heatbench {

std::string printableText(std::string_view utf8);

}  // namespace heatbench
