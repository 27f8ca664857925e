/*
 * Reads the less common codes of the byte code and raises the errors of both reading and writing.
 * Reader::next() settles every code from 0x20 up by itself and hands the rest to next_long(),
 * which reads big-endian operands with take() and builds the item through the same helpers. A code
 * that the reader's form does not allow leaves the switch and ends in fail_bad_code().
 */
#include "storage/value_code.h"

namespace kvb::code {

void fail_truncated(Form form) {
  if (form == Form::Element) throw Error::end_of_file();
  throw Error::failure("input_value: truncated object");
}

void fail_bad_code(Form form, uint8_t c) {
  if (form == Form::Element) {
    char text[32];
    std::snprintf(text, sizeof text, "input bad code 0x%x", static_cast<unsigned>(c));
    throw Error::failure(text);
  }
  if (c == kInt64) throw Error::failure("input_value: integer too large");
  // Floats, code pointers and the unassigned codes cannot stand in any value
  // of a base.
  throw Error::failure("input_value: ill-formed message");
}

void fail_string_too_long(size_t len) {
  throw Error::failure("Iovalue.output: string of " + std::to_string(len) +
                       " bytes is too long to store");
}

void fail_block_too_large(uint64_t fields) {
  throw Error::failure("Iovalue.output: block of " + std::to_string(fields) +
                       " fields is too large to store");
}

Item Reader::next_long(uint8_t c) {
  const bool whole = form_ == Form::Whole;
  switch (c) {
    case kInt8:
      // The narrow cast restores the sign: for the bytes 00 FF, take() gives 255 and the item
      // holds -1.
      return integer(static_cast<int8_t>(take(1)));
    case kInt16:
      return integer(static_cast<int16_t>(take(2)));
    case kInt32:
      return integer(keep31(take(4)));
    case kShared8:
    case kShared16:
    case kShared32:
      if (!whole) break;
      return Item{Item::Kind::Shared, 0, 0,
                  take(c == kShared8    ? 1
                       : c == kShared16 ? 2
                                        : 4),
                  nullptr};
    case kBlock32: {
      uint32_t w = take(4);
      if (!whole) w &= 0x7FFFFFFFu;  // the element form keeps 31 bits
      return block(static_cast<uint8_t>(w & 0xFF), w >> 10);
    }
    case kString8:
      return string(take(1));
    case kString32: {
      uint32_t len = take(4);
      if (!whole) len &= 0x7FFFFFFFu;
      return string(len);
    }
    case kBlock64: {
      if (!whole) break;
      // The high word is read in its own statement because C++ does not fix the order in which the
      // operands of | are evaluated: two calls to take() in one expression could swap the halves.
      const uint64_t hi = take(4);
      const uint64_t w = (hi << 32) | take(4);
      return block(static_cast<uint8_t>(w & 0xFF), w >> 10);
    }
    default:
      break;
  }
  fail_bad_code(form_, c);
}

}  // namespace kvb::code
