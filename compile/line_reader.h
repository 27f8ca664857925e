// The lines of a text read once from the start, in pieces: the memory taken
// is the longest line, whatever the size of the text.
//
// A line ends at a LF byte, which is not part of it; the CRs right before the
// LF are dropped too, so that a text written with CR LF (or converted to it
// twice) reads as one written with LF. The last line of a text may lack its
// LF, and its final CRs are dropped as well. So no line read ends in a CR: a
// text of a base that a line ends with loses its final CRs on the way back.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "storage/file_io.h"

namespace kvb::compile {

class LineReader {
 public:
  explicit LineReader(io::SequentialFile& in, size_t buffer_size = size_t{1} << 20);

  // The next line, valid until the next call; false at the end of the text.
  bool next(std::string_view& line);
  // The number of the line last returned, counted from 1.
  int64_t line_number() const { return line_number_; }

 private:
  // Reads more of the text after what is left of the buffer; false at its end.
  bool fill();

  io::SequentialFile& in_;
  std::unique_ptr<char[]> buf_;
  size_t size_;
  size_t start_ = 0, end_ = 0;  // the bytes not yet returned
  bool at_end_ = false;
  int64_t line_number_ = 0;
};

}  // namespace kvb::compile
