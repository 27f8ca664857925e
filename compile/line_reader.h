// The lines of a text read once from the start, a block of whole lines at a
// time: the memory taken is a block and the longest line, whatever the size
// of the text.
//
// A line ends at a LF byte, which is not part of it; the CRs right before the
// LF are dropped too, so that a text written with CR LF (or converted to it
// twice) reads as one written with LF. The last line of a text may lack its
// LF, and its final CRs are dropped as well. So no line read ends in a CR: a
// text of a base that a line ends with loses its final CRs on the way back.
#pragma once

#include <cstddef>
#include <exception>
#include <string>
#include <string_view>

#include "storage/file_io.h"

namespace kvb::compile {

class BlockReader {
 public:
  // Blocks of about `block_size` bytes: as many whole lines as fill it, or
  // one line longer than that.
  BlockReader(io::SequentialFile& in, size_t block_size);

  // The next block into `block`: whole lines, each with its LF but the last
  // line of the text, which may lack it. False at the end of the text. When
  // the text fails to read, the whole lines read before come first, and the
  // failure with the next call.
  bool next(std::string& block);

 private:
  io::SequentialFile& in_;
  size_t size_;
  std::string rest_;  // the bytes after the last LF read
  bool at_end_ = false;
  std::exception_ptr failure_;  // to be passed on by the next call
};

// The line of `block` at `at` into `line`, `at` moved past it; false when
// the block has no more.
bool next_line(std::string_view block, size_t& at, std::string_view& line);

}  // namespace kvb::compile
