#include "compile/line_reader.h"

#include <cstring>
#include <utility>

namespace kvb::compile {

BlockReader::BlockReader(io::SequentialFile& in, size_t block_size) : in_(in), size_(block_size) {}

bool BlockReader::next(std::string& block) {
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
  block.clear();
  std::swap(block, rest_);
  size_t scanned = 0;  // bytes of the block known to hold no LF
  while (!at_end_) {
    const size_t had = block.size();
    block.resize(had < size_ ? size_ : had + had / 2);
    size_t got;
    try {
      got = in_.read(block.data() + had, block.size() - had);
    } catch (...) {
      // The whole lines read before the failure first, as a reader of one
      // line at a time would have them.
      block.resize(had);
      const void* lf = memrchr(block.data(), '\n', block.size());
      if (lf == nullptr) throw;
      failure_ = std::current_exception();
      block.resize(static_cast<size_t>(static_cast<const char*>(lf) - block.data()) + 1);
      return true;
    }
    block.resize(had + got);
    if (got == 0) {
      at_end_ = true;
      break;
    }
    if (block.size() < size_) continue;
    // Cut after the last LF, if the block holds one; else it is a line
    // longer than a block, read on.
    const void* lf = memrchr(block.data() + scanned, '\n', block.size() - scanned);
    if (lf != nullptr) {
      const size_t cut = static_cast<size_t>(static_cast<const char*>(lf) - block.data()) + 1;
      rest_.assign(block, cut);
      block.resize(cut);
      return true;
    }
    scanned = block.size();
  }
  return !block.empty();
}

bool next_line(std::string_view block, size_t& at, std::string_view& line) {
  if (at >= block.size()) return false;
  const char* begin = block.data() + at;
  const void* lf = std::memchr(begin, '\n', block.size() - at);
  const size_t n =
      lf ? static_cast<size_t>(static_cast<const char*>(lf) - begin) : block.size() - at;
  at += n + 1;
  line = std::string_view(begin, n);
  // CR LF, and the CR CR LF of a text converted twice, read as a LF.
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return true;
}

}  // namespace kvb::compile
