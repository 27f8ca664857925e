// Texts between ISO 8859-1, the encoding of every text of a base, and UTF-8,
// the encoding of most terminals and of GEDCOM files.
//
// ISO 8859-1 is the first 256 code points of Unicode, byte for byte: a byte
// b is U+00bb, written in UTF-8 as one byte below 0x80 and as the two bytes
// 0xC0 | b >> 6, 0x80 | (b & 0x3F) from 0x80 on.
#pragma once

#include <string>
#include <string_view>

namespace kvb {

std::string latin1_to_utf8(std::string_view latin1);

// The result of reading UTF-8 as ISO 8859-1.
struct Latin1Text {
  enum class Status {
    Ok,              // `text` holds the ISO 8859-1 bytes
    NotUtf8,         // the bytes are not valid UTF-8 (an overlong form, a
                     // surrogate, a cut sequence…)
    Unrepresentable  // valid, but a character beyond U+00FF: `character`
  };
  Status status = Status::Ok;
  std::string text;
  char32_t character = 0;
  // The UTF-8 bytes of `character`, for a message.
  std::string character_utf8;
};
Latin1Text utf8_to_latin1(std::string_view utf8);

}  // namespace kvb
