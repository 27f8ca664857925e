#include "compile/line_reader.h"

#include <cstring>

namespace kvb::compile {
namespace {

// A line without the carriage returns that end it: CR LF, and the CR CR LF
// of a text converted twice, read as a LF.
std::string_view without_carriage_returns(std::string_view line) {
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace

LineReader::LineReader(io::SequentialFile& in, size_t buffer_size)
    : in_(in), buf_(std::make_unique_for_overwrite<char[]>(buffer_size)), size_(buffer_size) {}

bool LineReader::fill() {
  if (at_end_) return false;
  if (start_ > 0) {
    std::memmove(buf_.get(), buf_.get() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }
  if (end_ == size_) {  // a line longer than the buffer
    auto grown = std::make_unique_for_overwrite<char[]>(size_ * 2);
    std::memcpy(grown.get(), buf_.get(), end_);
    buf_ = std::move(grown);
    size_ *= 2;
  }
  const size_t got = in_.read(buf_.get() + end_, size_ - end_);
  if (got == 0) {
    at_end_ = true;
    return false;
  }
  end_ += got;
  return true;
}

bool LineReader::next(std::string_view& line) {
  size_t scanned = 0;  // bytes after start_ known to hold no LF
  while (true) {
    const char* from = buf_.get() + start_ + scanned;
    const void* lf = std::memchr(from, '\n', end_ - start_ - scanned);
    if (lf != nullptr) {
      const char* begin = buf_.get() + start_;
      size_t n = static_cast<const char*>(lf) - begin;
      start_ += n + 1;
      line = without_carriage_returns(std::string_view(begin, n));
      ++line_number_;
      return true;
    }
    scanned = end_ - start_;
    if (!fill()) break;
  }
  if (start_ == end_) return false;
  // The last line, without its LF.
  line = without_carriage_returns(std::string_view(buf_.get() + start_, end_ - start_));
  start_ = end_;
  ++line_number_;
  return true;
}

}  // namespace kvb::compile
