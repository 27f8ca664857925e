/*
 * Keeps a window of the body filled for decode and for_each, which call refill when a value runs
 * past the bytes at hand and then decode it again. pos_, filled_ and unread_ carry the state
 * between them. A body with back-references is held whole instead.
 */
#include "storage/body_stream.h"

#include <algorithm>
#include <cstring>

namespace kvb {
namespace {

constexpr size_t kWindow = 1 << 20;

}  // namespace

BodyStream::BodyStream(io::InputChannel& in) : in_(in) {
  const uint64_t start = in.position();
  const WholeHeader header = read_whole_header(in);
  if (header.object_count > 0) {
    // The whole body is read from its header on, hence the step back; unread_ stays 0, so
    // ran_short never asks for a refill.
    in.seek(start);
    flattened_ = read_whole_body(in);
    filled_ = flattened_.size;
    data_ = flattened_.data.get();
    capacity_ = filled_;
    return;
  }
  unread_ = header.body_length;
  capacity_ = static_cast<size_t>(std::min<uint64_t>(kWindow, std::max<uint64_t>(unread_, 1)));
  window_ = make_large_buffer(capacity_);
  data_ = window_.get();
  refill();
}

BodyStream::BodyStream(io::InputChannel& in, uint64_t length, size_t window)
    : in_(in), unread_(length) {
  capacity_ = static_cast<size_t>(
      std::min<uint64_t>(std::max<size_t>(window, 64), std::max<uint64_t>(length, 1)));
  window_ = make_large_buffer(capacity_);
  data_ = window_.get();
  refill();
}

bool BodyStream::ran_short(const Error& e) const {
  // With nothing left unread, a truncated value is a real failure and is passed on.
  return unread_ > 0 && e.kind() == Error::Kind::Failure &&
         e.message() == "input_value: truncated object";
}

void BodyStream::refill() {
  // Keep the value being decoded; make room behind it.
  const size_t kept = filled_ - pos_;
  // One value fills the window: without growth n below would be 0 and decode would retry forever.
  // A 64-byte window with 10 bytes unread grows to 74, not 128.
  if (pos_ == 0 && filled_ == capacity_) {
    const size_t bigger = std::min<uint64_t>(2 * capacity_, capacity_ + unread_);
    LargeBuffer grown = make_large_buffer(bigger);
    std::memcpy(grown.get(), data_, kept);
    window_ = std::move(grown);
    data_ = window_.get();
    capacity_ = bigger;
  } else if (kept > 0) {
    std::memmove(data_, data_ + pos_, kept);
  }
  // pos_ moves into dropped_, so consumed() stays the same.
  dropped_ += pos_;
  pos_ = 0;
  filled_ = kept;
  const size_t n = static_cast<size_t>(std::min<uint64_t>(capacity_ - filled_, unread_));
  in_.read_exact(data_ + filled_, n);
  filled_ += n;
  unread_ -= n;
}

uint64_t BodyStream::array_header(const char* array) {
  return decode([array](code::Reader& r) {
    const code::Item it = r.next();
    if (it.kind == code::Item::Kind::Shared)
      throw Error::failure("input_value: bad back-reference");
    if (it.kind != code::Item::Kind::Block || it.tag != 0) {
      throw Error::failure(std::string("bad stored ") + array + ": not an array");
    }
    return it.length;
  });
}

}  // namespace kvb
