// Character sets at the edges of a GEDCOM export: the base holds ISO 8859-1,
// a GEDCOM file and the terminal speak UTF-8.
//
//   ISO 8859-1 -> UTF-8   every byte b is the character U+00bb: bytes below
//                         0x80 stay as they are, the others become two bytes
//                         0xC0 | b >> 6, 0x80 | (b & 0x3F).
//   UTF-8 -> ISO 8859-1   a valid UTF-8 text whose characters are all below
//                         U+0100 becomes those characters' bytes; a valid text
//                         with a character beyond is refused, naming it; a
//                         text that is not valid UTF-8 is taken to be ISO
//                         8859-1 already and kept as it is.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kvb::gedcom {

// Appends the UTF-8 form of an ISO 8859-1 text to `out`.
void append_utf8(std::string& out, std::string_view latin1);
std::string to_utf8(std::string_view latin1);

// The ISO 8859-1 form of a text typed at a terminal, as above. A character
// beyond U+00FF is a failure that quotes it.
std::string from_terminal(std::string_view text);

}  // namespace kvb::gedcom
