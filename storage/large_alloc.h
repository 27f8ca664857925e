// An allocator for the large arrays of a loaded base.
//
// Loading a base of millions of persons fills tables of tens of megabytes at
// once; taken from the system in huge pages (where it offers them), each such
// table costs a few dozen page faults instead of tens of thousands, and the
// kernel clears a huge page much faster than the 512 small pages it replaces.
// Small allocations go to the ordinary allocator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace kvb {

namespace large_alloc {
// Blocks of this size and more come from the system directly.
inline constexpr size_t kThreshold = size_t{1} << 20;
// Memory that reads as zeros (the system's fresh pages are).
void* allocate(size_t bytes);
void deallocate(void* p, size_t bytes) noexcept;
}  // namespace large_alloc

template <class T>
struct LargeAllocator {
  using value_type = T;
  LargeAllocator() = default;
  template <class U>
  LargeAllocator(const LargeAllocator<U>&) noexcept {}

  T* allocate(size_t n) {
    const size_t bytes = n * sizeof(T);
    if (bytes < large_alloc::kThreshold) return std::allocator<T>().allocate(n);
    return static_cast<T*>(large_alloc::allocate(bytes));
  }
  void deallocate(T* p, size_t n) noexcept {
    const size_t bytes = n * sizeof(T);
    if (bytes < large_alloc::kThreshold) {
      std::allocator<T>().deallocate(p, n);
    } else {
      large_alloc::deallocate(p, bytes);
    }
  }
  template <class U>
  bool operator==(const LargeAllocator<U>&) const noexcept {
    return true;
  }
};

template <class T>
using LargeVector = std::vector<T, LargeAllocator<T>>;

// A block of bytes, from the system directly when it is large.
struct LargeBufferDeleter {
  size_t bytes = 0;
  void operator()(uint8_t* p) const noexcept;
};
using LargeBuffer = std::unique_ptr<uint8_t[], LargeBufferDeleter>;
// Its bytes are zero.
LargeBuffer make_large_buffer(size_t bytes);

}  // namespace kvb
