// The words of the source text, as the exporter writes them and the compiler
// reads them: a word whose first byte may not begin a word is written with a
// '_' before it.
#pragma once

#include <array>
#include <cstdint>

namespace kvb::source_words {

// The bytes a word may begin with as they are: space, digits, '?', ASCII
// letters and the Latin-1 letters 0xC0–0xDD and 0xE0–0xFD.
constexpr std::array<bool, 256> make_plain_first() {
  std::array<bool, 256> t{};
  t[' '] = true;
  t['?'] = true;
  for (int c = '0'; c <= '9'; ++c) t[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = true;
  for (int c = 'a'; c <= 'z'; ++c) t[c] = true;
  for (int c = 0xC0; c <= 0xDD; ++c) t[c] = true;
  for (int c = 0xE0; c <= 0xFD; ++c) t[c] = true;
  return t;
}
inline constexpr std::array<bool, 256> kPlainFirst = make_plain_first();

}  // namespace kvb::source_words
