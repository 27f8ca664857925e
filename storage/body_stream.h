// A whole value's body read piece by piece, for the arrays of a base.
//
// The persons array of a large base is tens of megabytes; decoding it straight
// from a window of the file keeps memory to the decoded table alone. Values are
// decoded one after another from the window; one that runs past the bytes at
// hand is decoded again once more of the body has been read (the window grows
// when a single value is larger than it).
#pragma once

#include <cstdint>
#include <memory>

#include "storage/error.h"
#include "storage/file_io.h"
#include "storage/iovalue.h"
#include "storage/large_alloc.h"
#include "storage/value_code.h"

namespace kvb {

class BodyStream {
 public:
  // Reads and checks the header at the channel's position. A body holding
  // back-references is read whole and flattened (see read_whole_body).
  explicit BodyStream(io::InputChannel& in);
  // The rest of a body holding no back-references, from the channel's
  // position, where `length` bytes of the body remain: for reading a run of
  // the elements of an array on its own. `window` bytes are read at a time
  // (more when a single value needs it).
  BodyStream(io::InputChannel& in, uint64_t length, size_t window);

  // The bytes decoded since the stream's start (the header not counted).
  uint64_t consumed() const { return dropped_ + pos_; }

  // Decodes one value with f(code::Reader&) at the current position and moves
  // past it. f must not keep pointers into the reader's bytes.
  template <class F>
  auto decode(F&& f) {
    for (;;) {
      code::Reader r = reader();
      try {
        auto result = f(r);
        pos_ += r.offset();
        return result;
      } catch (const Error& e) {
        if (!ran_short(e)) throw;
        refill();
      }
    }
  }

  // Decodes n values in a row with f(reader, i), i counting from 0, in as few
  // passes over the window as it takes. f must finish a value (and keep what it
  // made of it) only once the value has decoded whole: a value cut short by
  // the window is decoded again.
  template <class F>
  void for_each(uint64_t n, F&& f) {
    uint64_t i = 0;
    while (i < n) {
      code::Reader r = reader();
      size_t done = 0;  // offset after the last value decoded whole
      try {
        for (; i < n; ++i) {
          f(r, i);
          done = r.offset();
        }
        pos_ += done;
        return;
      } catch (const Error& e) {
        if (!ran_short(e)) throw;
        pos_ += done;
        refill();
      }
    }
  }

  // The header of an array: a block of tag 0. Returns its length.
  uint64_t array_header(const char* array);
  // The bytes of the body not yet decoded.
  uint64_t remaining() const { return filled_ - pos_ + unread_; }

 private:
  code::Reader reader() const {
    return code::Reader(data_ + pos_, data_ + filled_, code::Form::Whole, unread_);
  }
  bool ran_short(const Error& e) const;
  void refill();

  io::InputChannel& in_;
  uint8_t* data_ = nullptr;  // the window's bytes, or the flattened body's
  LargeBuffer window_;
  size_t capacity_ = 0;
  size_t pos_ = 0;        // next value
  size_t filled_ = 0;     // bytes of the body in data_
  uint64_t unread_ = 0;   // bytes of the body still in the file
  uint64_t dropped_ = 0;  // bytes decoded and let go before data_[0]
  WholeBody flattened_;   // a body with back-references, held whole
};

}  // namespace kvb
