/*
 * Converts text between ISO 8859-1 and UTF-8 by bit arithmetic on single bytes. Outward,
 * append_utf8 has a form for any byte and so has nothing to refuse. Inward, from_terminal steps
 * through the text with decode_one, and ends by returning a narrowed copy, returning the input
 * unchanged or throwing.
 */
#include "gedcom/charset.h"

#include <cstdint>

#include "storage/error.h"

namespace kvb::gedcom {

void append_utf8(std::string& out, std::string_view latin1) {
  for (const char c : latin1) {
    const auto b = static_cast<uint8_t>(c);
    if (b < 0x80) {
      out += c;
    } else {
      // 0xE9 becomes 0xC3 0xA9: its top two bits go into the first byte, its low six into the
      // second.
      out += static_cast<char>(0xC0 | (b >> 6));
      out += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
}

std::string to_utf8(std::string_view latin1) {
  std::string out;
  out.reserve(latin1.size());
  append_utf8(out, latin1);
  return out;
}

namespace {

// The code point of the UTF-8 sequence at s[i], its length in `n`; nullopt
// when the bytes there are not a valid, shortest sequence.
std::optional<uint32_t> decode_one(std::string_view s, size_t i, size_t& n) {
  const auto b = static_cast<uint8_t>(s[i]);
  uint32_t cp;
  uint32_t min;
  if (b < 0x80) {
    n = 1;
    return b;
  } else if ((b & 0xE0) == 0xC0) {
    n = 2, cp = b & 0x1F, min = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    n = 3, cp = b & 0x0F, min = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    n = 4, cp = b & 0x07, min = 0x10000;
  } else {
    return std::nullopt;
  }
  if (i + n > s.size()) return std::nullopt;
  for (size_t k = 1; k < n; ++k) {
    const auto c = static_cast<uint8_t>(s[i + k]);
    if ((c & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (c & 0x3F);
  }
  // `min` refuses overlong forms: 0xC0 0x80 decodes to 0, below 0x80.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return cp;
}

}  // namespace

std::string from_terminal(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    size_t n = 0;
    const std::optional<uint32_t> cp = decode_one(text, i, n);
    // Drops what `out` holds so far, so that a text is converted whole or left whole.
    if (!cp) return std::string(text);  // not UTF-8: ISO 8859-1 bytes already
    if (*cp > 0xFF) {
      throw Error::failure("the character " + std::string(text.substr(i, n)) + " in " +
                           std::string(text) + " has no ISO 8859-1 form");
    }
    out += static_cast<char>(*cp);
    i += n;
  }
  return out;
}

}  // namespace kvb::gedcom
