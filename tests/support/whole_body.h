// A whole value's body held in memory, as read_whole_body returns it, from
// its bytes: the buffer is exactly their size, so that the sanitizers see a
// decoder that reads past the body's end.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "storage/iovalue.h"

namespace kvb::test {

inline WholeBody body_of(std::string_view bytes) {
  WholeBody b;
  b.header.body_length = static_cast<uint32_t>(bytes.size());
  b.data = make_large_buffer(bytes.size());
  std::memcpy(b.data.get(), bytes.data(), bytes.size());
  b.size = bytes.size();
  return b;
}

}  // namespace kvb::test
