// Bytes written as hexadecimal pairs separated by spaces ("A0 41 40"), for
// tests of the stored forms.
#pragma once

#include <string>
#include <string_view>

namespace kvb::test {

inline std::string hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

inline std::string unhex(std::string_view h) {
  std::string out;
  for (size_t i = 0; i < h.size(); i += 3) {
    out += static_cast<char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16));
  }
  return out;
}

}  // namespace kvb::test
