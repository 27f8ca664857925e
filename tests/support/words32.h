// The 4-byte big-endian words of a base's files, read and written in place:
// for tests that damage a file's header or tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kvb::test {

inline uint32_t get32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<uint8_t>(s.at(at + i));
  return v;
}

inline void put32(std::string& s, size_t at, uint32_t v) {
  for (size_t i = 0; i < 4; ++i) s.at(at + i) = static_cast<char>(v >> (24 - 8 * i));
}

}  // namespace kvb::test
