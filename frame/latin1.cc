/*
 * Converts texts between ISO 8859-1 and UTF-8. Every Latin-1 byte has a UTF-8 form, so only the
 * way back can refuse its input, which it tells through the result's status.
 */
#include "frame/latin1.h"

#include <cstdint>

namespace kvb {

std::string latin1_to_utf8(std::string_view latin1) {
  std::string out;
  out.reserve(latin1.size() + latin1.size() / 8);
  for (const char c : latin1) {
    const auto b = static_cast<uint8_t>(c);
    if (b < 0x80) {
      out += c;
    } else {
      // 0xE9 gives 0xC3 0xA9: the top two bits go into the first byte, the low six into the
      // second.
      out += static_cast<char>(0xC0 | b >> 6);
      out += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  return out;
}

namespace {

// A fresh result, so the text converted before the bad bytes is dropped.
Latin1Text not_utf8() {
  Latin1Text r;
  r.status = Latin1Text::Status::NotUtf8;
  return r;
}

}  // namespace

Latin1Text utf8_to_latin1(std::string_view utf8) {
  Latin1Text r;
  r.text.reserve(utf8.size());
  size_t i = 0;
  while (i < utf8.size()) {
    const auto b = static_cast<uint8_t>(utf8[i]);
    if (b < 0x80) {
      r.text += static_cast<char>(b);
      ++i;
      continue;
    }
    // The length of the sequence and the least code point it may hold
    // (shorter forms are overlong, hence invalid).
    size_t n;
    char32_t cp, least;
    if ((b & 0xE0) == 0xC0) {
      n = 2, cp = b & 0x1F, least = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      n = 3, cp = b & 0x0F, least = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      n = 4, cp = b & 0x07, least = 0x10000;
    } else {
      return not_utf8();
    }
    if (utf8.size() - i < n) return not_utf8();
    for (size_t k = 1; k < n; ++k) {
      const auto c = static_cast<uint8_t>(utf8[i + k]);
      if ((c & 0xC0) != 0x80) return not_utf8();
      cp = cp << 6 | (c & 0x3F);
    }
    // C0 80 decodes to 0, below the least 0x80 of two bytes, and is refused.
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return not_utf8();
    }
    // Only the first such character is kept; the loop goes on, since malformed bytes further on
    // still make the result NotUtf8.
    if (cp > 0xFF && r.status == Latin1Text::Status::Ok) {
      r.status = Latin1Text::Status::Unrepresentable;
      r.character = cp;
      r.character_utf8 = std::string(utf8.substr(i, n));
    }
    r.text += static_cast<char>(cp <= 0xFF ? cp : '?');
    i += n;
  }
  return r;
}

}  // namespace kvb
