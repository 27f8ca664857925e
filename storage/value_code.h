// The byte code of stored values: a bounded reader of one form and the writing
// primitives shared by the generic codec (storage/iovalue.h) and the typed
// record codec (storage/record_codec.h).
//
// Every encoded value begins with a code byte c (multi-byte numbers are
// big-endian):
//
//   0x40–0x7F  integer c & 0x3F                0x00 / 0x01 / 0x02  integer of 1 / 2 / 4 bytes
//   0x20–0x3F  string of c & 0x1F bytes        0x09 L / 0x0A LLLL  string of L bytes
//   0x80–0xFF  block: tag c & 0x0F, (c >> 4) & 7 fields, the fields follow
//   0x08 w     block: tag w & 0xFF, w >> 10 fields (4-byte w)
//   0x13 w     block: tag w & 0xFF, w >> 10 fields (8-byte w; whole-value form only)
//   0x04 / 0x05 / 0x06 d   back-reference to an earlier object (whole-value form only)
//   0x03 (64-bit integer), 0x07, 0x0B–0x0F (floats), 0x10, 0x11 (code pointers),
//   other 0x12–0x1F: never written, refused.
//
// Integers are signed 31-bit values: four-byte integers and the element form's
// block header word are read keeping 31 bits (bit 31 dropped, bit 30 the sign).
//
// The reader never reads past its end: a value that needs more bytes than are
// left fails before anything is allocated for it (End_of_file in the element
// form, "input_value: truncated object" in a whole value's body).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "storage/error.h"

namespace kvb::code {

enum class Form : uint8_t {
  Element,  // one value alone, as fetched through an access table
  Whole,    // the body of a whole value (after its 20-byte header)
};

inline constexpr uint8_t kInt8 = 0x00;
inline constexpr uint8_t kInt16 = 0x01;
inline constexpr uint8_t kInt32 = 0x02;
inline constexpr uint8_t kInt64 = 0x03;
inline constexpr uint8_t kShared8 = 0x04;
inline constexpr uint8_t kShared16 = 0x05;
inline constexpr uint8_t kShared32 = 0x06;
inline constexpr uint8_t kBlock32 = 0x08;
inline constexpr uint8_t kString8 = 0x09;
inline constexpr uint8_t kString32 = 0x0A;
inline constexpr uint8_t kBlock64 = 0x13;
inline constexpr uint8_t kSmallString = 0x20;
inline constexpr uint8_t kSmallInt = 0x40;
inline constexpr uint8_t kSmallBlock = 0x80;

inline constexpr int32_t kMinInt = -(1 << 30);
inline constexpr int32_t kMaxInt = (1 << 30) - 1;
// The largest field count of a 4-byte block header word.
inline constexpr uint64_t kMaxBlock32Fields = 0xFFFFFFFFu >> 10;

// Keeps the low 31 bits of a 32-bit number, bit 30 becoming the sign.
inline int32_t keep31(uint32_t u) {
  return static_cast<int32_t>(u << 1) >> 1;
}

[[noreturn]] void fail_truncated(Form form);
[[noreturn]] void fail_bad_code(Form form, uint8_t c);

// One decoded item: an integer, a string (its bytes are in the reader's
// buffer), the header of a block (its fields are the next items), or a
// back-reference.
struct Item {
  enum class Kind : uint8_t { Int, String, Block, Shared };
  Kind kind;
  uint8_t tag;           // Block
  int32_t int_value;     // Int
  uint64_t length;       // String: bytes; Block: fields; Shared: distance
  const uint8_t* bytes;  // String
};

// A cursor over the bytes of encoded values of one form.
//
// `beyond` counts bytes of the encoding that exist after `end` but are not in
// memory yet (a body read piece by piece): a block may then announce more
// fields than the bytes at hand, while any read past `end` still fails.
class Reader {
 public:
  Reader(const uint8_t* begin, const uint8_t* end, Form form, uint64_t beyond = 0)
      : begin_(begin), cur_(begin), end_(end), form_(form), beyond_(beyond) {}

  Form form() const { return form_; }
  size_t offset() const { return static_cast<size_t>(cur_ - begin_); }
  size_t remaining() const { return static_cast<size_t>(end_ - cur_); }
  const uint8_t* cursor() const { return cur_; }
  // Moves past n bytes the caller has looked at (n <= remaining()).
  void skip(size_t n) { cur_ += n; }
  // Moves back to a position this reader has passed.
  void rewind(const uint8_t* at) { cur_ = at; }

  Item next() {
    if (cur_ == end_) fail_truncated(form_);
    const uint8_t c = *cur_++;
    if (c >= kSmallBlock) return block(c & 0x0F, (c >> 4) & 0x07);
    if (c >= kSmallInt) return integer(c & 0x3F);
    if (c >= kSmallString) return string(c & 0x1F);
    return next_long(c);
  }

  // Fast paths for typed decoders. When the next item is an integer (or a
  // block header), each consumes it and returns true; otherwise it consumes
  // nothing and returns false, and the caller goes through next() to learn
  // what stands there instead (another kind, a bad code, the end).
  bool next_int(int32_t& v) {
    const size_t left = remaining();
    if (left == 0) return false;
    const uint8_t c = *cur_;
    if (static_cast<uint8_t>(c - kSmallInt) < 0x40) {
      v = c & 0x3F;
      cur_ += 1;
      return true;
    }
    if (c == kInt16 && left >= 3) {
      v = static_cast<int16_t>((cur_[1] << 8) | cur_[2]);
      cur_ += 3;
      return true;
    }
    if (c == kInt32 && left >= 5) {
      v = keep31((uint32_t{cur_[1]} << 24) | (uint32_t{cur_[2]} << 16) | (uint32_t{cur_[3]} << 8) |
                 uint32_t{cur_[4]});
      cur_ += 5;
      return true;
    }
    if (c == kInt8 && left >= 2) {
      v = static_cast<int8_t>(cur_[1]);
      cur_ += 2;
      return true;
    }
    return false;
  }
  // Consumes the one-byte integer 0 if it stands next (an empty list, an
  // absent value): the commonest value of all.
  bool next_is_zero() {
    if (cur_ != end_ && *cur_ == kSmallInt) {
      ++cur_;
      return true;
    }
    return false;
  }
  bool next_block(uint8_t& tag, uint64_t& fields) {
    const size_t left = remaining();
    if (left == 0) return false;
    const uint8_t c = *cur_;
    if (c >= kSmallBlock) {
      const uint64_t n = (c >> 4) & 0x07;
      if (n > left - 1 + beyond_) return false;
      tag = c & 0x0F;
      fields = n;
      cur_ += 1;
      return true;
    }
    if (c == kBlock32 && left >= 5) {
      uint32_t w = (uint32_t{cur_[1]} << 24) | (uint32_t{cur_[2]} << 16) |
                   (uint32_t{cur_[3]} << 8) | uint32_t{cur_[4]};
      if (form_ == Form::Element) w &= 0x7FFFFFFFu;
      if ((w >> 10) > left - 5 + beyond_) return false;
      tag = static_cast<uint8_t>(w & 0xFF);
      fields = w >> 10;
      cur_ += 5;
      return true;
    }
    return false;
  }

 private:
  static Item integer(int32_t v) { return Item{Item::Kind::Int, 0, v, 0, nullptr}; }
  Item block(uint8_t tag, uint64_t fields) {
    // Every field takes at least one byte.
    if (fields > remaining() + beyond_) fail_truncated(form_);
    return Item{Item::Kind::Block, tag, 0, fields, nullptr};
  }
  Item string(uint64_t len) {
    if (len > remaining()) fail_truncated(form_);
    const uint8_t* p = cur_;
    cur_ += len;
    return Item{Item::Kind::String, 0, 0, len, p};
  }
  uint32_t take(int n) {
    if (remaining() < static_cast<size_t>(n)) fail_truncated(form_);
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | *cur_++;
    return v;
  }
  Item next_long(uint8_t c);

  const uint8_t* begin_;
  const uint8_t* cur_;
  const uint8_t* end_;
  Form form_;
  uint64_t beyond_;
};

// ---- Writing ----

inline size_t int_size(int32_t n) {
  if (n >= 0 && n < 64) return 1;
  if (n >= -128 && n < 128) return 2;
  if (n >= -32768 && n < 32768) return 3;
  return 5;
}
inline size_t string_header_size(size_t len) {
  return len < 32 ? 1 : len < 256 ? 2 : 5;
}
inline size_t block_header_size(uint32_t tag, uint64_t fields) {
  if (tag < 16 && fields < 8) return 1;
  return fields <= kMaxBlock32Fields ? 5 : 9;
}

// Word counts of the whole-value header: a block of n ≥ 1 fields counts n + 1,
// a string of L bytes (L + 4) / 4 + 1 on 32-bit and (L + 8) / 8 + 1 on 64-bit.
struct Words {
  uint64_t w32 = 0;
  uint64_t w64 = 0;
  void add_string(uint64_t len) {
    w32 += (len + 4) / 4 + 1;
    w64 += (len + 8) / 8 + 1;
  }
  void add_block(uint64_t fields) {
    if (fields > 0) {
      w32 += fields + 1;
      w64 += fields + 1;
    }
  }
  Words& operator+=(const Words& o) {
    w32 += o.w32;
    w64 += o.w64;
    return *this;
  }
};

// The bytes of n at p, which has room for 5; returns the end.
inline uint8_t* encode_int(uint8_t* p, int32_t n) {
  const auto u = static_cast<uint32_t>(n);
  if (n >= 0 && n < 64) {
    p[0] = static_cast<uint8_t>(kSmallInt + n);
    return p + 1;
  }
  if (n >= -128 && n < 128) {
    p[0] = kInt8;
    p[1] = static_cast<uint8_t>(u);
    return p + 2;
  }
  if (n >= -32768 && n < 32768) {
    p[0] = kInt16;
    p[1] = static_cast<uint8_t>(u >> 8);
    p[2] = static_cast<uint8_t>(u);
    return p + 3;
  }
  p[0] = kInt32;
  p[1] = static_cast<uint8_t>(u >> 24);
  p[2] = static_cast<uint8_t>(u >> 16);
  p[3] = static_cast<uint8_t>(u >> 8);
  p[4] = static_cast<uint8_t>(u);
  return p + 5;
}

// A sink has write_byte(uint8_t), write_int32(int32_t) and
// write_bytes(const void*, size_t). An integer goes to a sink that also has
// room(n) and commit(p), an output channel, in one reservation, and to one
// that has count_int(n), the counting sink, as its size alone. Always
// inlined: the records' encoders write most of their fields through it, and
// a call for each costs them several per cent.
template <class Sink>
[[gnu::always_inline]] inline void put_int(Sink& s, int32_t n) {
  if constexpr (requires(Sink & x) { x.count_int(n); }) {
    s.count_int(n);
  } else if constexpr (requires(Sink & x, uint8_t * q) {
                         x.room(size_t{5});
                         x.commit(q);
                       }) {
    s.commit(encode_int(s.room(5), n));
  } else if (n >= 0 && n < 64) {
    s.write_byte(static_cast<uint8_t>(kSmallInt + n));
  } else if (n >= -128 && n < 128) {
    s.write_byte(kInt8);
    s.write_byte(static_cast<uint8_t>(n));
  } else if (n >= -32768 && n < 32768) {
    s.write_byte(kInt16);
    s.write_byte(static_cast<uint8_t>(n >> 8));
    s.write_byte(static_cast<uint8_t>(n));
  } else {
    s.write_byte(kInt32);
    s.write_int32(n);
  }
}

[[noreturn]] void fail_string_too_long(size_t len);
[[noreturn]] void fail_block_too_large(uint64_t fields);

template <class Sink>
void put_string(Sink& s, const void* data, size_t len) {
  if (len < 32) {
    s.write_byte(static_cast<uint8_t>(kSmallString + len));
  } else if (len < 256) {
    s.write_byte(kString8);
    s.write_byte(static_cast<uint8_t>(len));
  } else {
    if (len > 0x7FFFFFFFu) fail_string_too_long(len);
    s.write_byte(kString32);
    s.write_int32(static_cast<int32_t>(len));
  }
  s.write_bytes(data, len);
}

// A block header. A field count that does not fit the 4-byte header word is
// written with code 0x13 in a whole value's body and refused in the element form.
template <class Sink>
void put_block_header(Sink& s, uint32_t tag, uint64_t fields, Form form) {
  if (tag < 16 && fields < 8) {
    s.write_byte(static_cast<uint8_t>(kSmallBlock + 16 * fields + tag));
  } else if (fields <= kMaxBlock32Fields) {
    s.write_byte(kBlock32);
    s.write_int32(static_cast<int32_t>(static_cast<uint32_t>(tag + (fields << 10))));
  } else {
    if (form != Form::Whole) fail_block_too_large(fields);
    const uint64_t w = tag + (fields << 10);
    s.write_byte(kBlock64);
    s.write_int32(static_cast<int32_t>(static_cast<uint32_t>(w >> 32)));
    s.write_int32(static_cast<int32_t>(static_cast<uint32_t>(w)));
  }
}

// Sinks used by the encoders.
struct CountingSink {
  uint64_t n = 0;
  void count_int(int32_t v) { n += int_size(v); }
  void write_byte(uint8_t) { ++n; }
  void write_int32(int32_t) { n += 4; }
  void write_bytes(const void*, size_t len) { n += len; }
};

struct StringSink {
  std::string& out;
  void write_byte(uint8_t b) { out.push_back(static_cast<char>(b)); }
  void write_int32(int32_t v) {
    const uint32_t u = static_cast<uint32_t>(v);
    const char b[4] = {static_cast<char>(u >> 24), static_cast<char>(u >> 16),
                       static_cast<char>(u >> 8), static_cast<char>(u)};
    out.append(b, 4);
  }
  void write_bytes(const void* p, size_t len) {
    if (len > 0) out.append(static_cast<const char*>(p), len);
  }
};

}  // namespace kvb::code
