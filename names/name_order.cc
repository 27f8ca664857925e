#include "names/name_order.h"

#include <array>
#include <climits>

namespace kvb {
namespace {

constexpr std::array<int, 256> kLetterWeight = [] {
  std::array<int, 256> w{};
  for (int c = 0; c < 256; ++c) w[c] = 10 * c;
  w['?'] = 3000;         // unknown names after everything
  w[0xC1] = w['A'] + 2;  // Á
  w[0xC6] = w['A'] + 5;  // Æ
  w[0xC8] = w['E'] + 1;  // È
  w[0xC9] = w['E'] + 2;  // É
  w[0xD6] = w['O'] + 4;  // Ö
  w[0xE0] = w['a'] + 1;  // à
  w[0xE1] = w['a'] + 2;  // á
  w[0xE2] = w['a'] + 3;  // â
  w[0xE8] = w['e'] + 1;  // è
  w[0xE9] = w['e'] + 2;  // é
  w[0xEA] = w['e'] + 3;  // ê
  w[0xEB] = w['e'] + 4;  // ë
  w[0xF4] = w['o'] + 1;  // ô
  return w;
}();

constexpr bool is_capital(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDD);
}

// i − j as an int, saturated so that the sign survives any string length.
int offset_difference(size_t i, size_t j) {
  if (i >= j) return i - j > INT_MAX ? INT_MAX : static_cast<int>(i - j);
  return j - i > INT_MAX ? -INT_MAX : -static_cast<int>(j - i);
}

}  // namespace

int letter_weight(unsigned char c) {
  return kLetterWeight[c];
}

size_t first_capital(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (is_capital(static_cast<unsigned char>(s[i]))) return i;
  }
  return 0;
}

int compare_names(std::string_view a, std::string_view b) {
  // Equal strings need no test of their own: they have the same first capital
  // and the same tail, so the walk ends together with i − j = 0.
  size_t i = first_capital(a);
  size_t j = first_capital(b);
  for (;; ++i, ++j) {
    const bool a_done = i == a.size();
    const bool b_done = j == b.size();
    if (a_done && b_done) return offset_difference(i, j);
    if (a_done) return -1;
    if (b_done) return 1;
    const int wa = kLetterWeight[static_cast<unsigned char>(a[i])];
    const int wb = kLetterWeight[static_cast<unsigned char>(b[j])];
    if (wa != wb) return wa < wb ? -1 : 1;
  }
}

}  // namespace kvb
