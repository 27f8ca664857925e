/*
 * Turns the files of a base directory into one byte string and back; entries carry no names, so
 * both directions walk kBaseFiles in the same order.
 */
#include "base_container.h"

#include <algorithm>

#include "storage/file_io.h"

namespace kvb::fuzz {

void unpack_base(std::string_view input, test::MemoryEnv& env, const std::string& dir) {
  size_t at = 0;
  for (const char* name : kBaseFiles) {
    if (input.size() - at < 4) return;
    uint32_t len = 0;
    for (int i = 0; i < 4; ++i) len = (len << 8) | static_cast<uint8_t>(input[at++]);
    if (len == kAbsentFile) continue;
    // A length beyond the input is cut to what is left; `at` then reaches the end and the next
    // turn returns.
    const size_t n = std::min<size_t>(len, input.size() - at);
    env.set_contents(io::join_path(dir, name), std::string(input.substr(at, n)));
    at += n;
  }
}

std::string pack_base(test::MemoryEnv& env, const std::string& dir) {
  std::string out;
  auto put32 = [&](uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(v >> shift);
  };
  for (const char* name : kBaseFiles) {
    const std::string path = io::join_path(dir, name);
    if (!env.exists(path)) {
      // Keeps a missing file apart from an empty one, whose length is 0.
      put32(kAbsentFile);
      continue;
    }
    const std::string& bytes = env.contents(path);
    put32(static_cast<uint32_t>(bytes.size()));
    out += bytes;
  }
  return out;
}

}  // namespace kvb::fuzz
