// An allocator for the large arrays of a loaded base.
//
// Loading a base of millions of persons fills tables of tens of megabytes at
// once. Blocks of a megabyte or more come from the system directly, in pages
// that read as zeros, and by default with the advice to back them with huge
// pages (where the system offers them): each such table then costs a few
// dozen page faults instead of tens of thousands, and is returned to the
// system at once.
//
// Huge pages are not always at hand: right after another process released
// much memory (and at times without it), this machine took up to 3 ms per MB
// to supply them, against a steady 0.6 ms for small pages. Tables filled by
// several threads side by side are therefore taken in small pages (huge_pages
// false): each thread faults in the pages it fills, and the cost is the same
// in any state of the memory.
// Small allocations go to the ordinary allocator.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

namespace kvb {

namespace parallel {
class Workers;
}

namespace large_alloc {
// Blocks of this size and more come from the system directly.
inline constexpr size_t kThreshold = size_t{1} << 20;
// Memory that reads as zeros (the system's fresh pages are), advised into
// huge pages when `huge_pages`.
void* allocate(size_t bytes, bool huge_pages = true);
void deallocate(void* p, size_t bytes) noexcept;

// A block about to be freed.
struct Block {
  const void* data;
  size_t bytes;
};
// Hands the pages of blocks of kThreshold bytes or more back to the system
// (their bytes read as zeros afterwards), on the workers' threads: the blocks
// are then freed at once. Giving back the small pages of a large table takes
// the system long, and one thread at a time per table.
void discard(std::span<const Block> blocks, parallel::Workers& workers);

// Faults in the whole pages within the blocks on the calling thread, as a
// write would, leaving what they hold as it is: a thread with nothing else to
// do spares the one that fills them the faults. A hint, taken where the
// system offers it; harmless on any addresses, so the blocks may be the room
// of tables that another thread fills meanwhile (and may have moved).
void populate(std::span<const Block> blocks) noexcept;
}  // namespace large_alloc

// Whether an allocator's blocks are advised into huge pages travels with the
// containers that use it (moved or swapped with them); blocks of either kind
// are freed alike, so any two allocators compare equal.
template <class T>
struct LargeAllocator {
  using value_type = T;
  using propagate_on_container_move_assignment = std::true_type;
  using propagate_on_container_swap = std::true_type;

  LargeAllocator() = default;
  explicit LargeAllocator(bool huge) noexcept : huge_pages(huge) {}
  template <class U>
  LargeAllocator(const LargeAllocator<U>& other) noexcept : huge_pages(other.huge_pages) {}

  T* allocate(size_t n) {
    const size_t bytes = n * sizeof(T);
    if (bytes < large_alloc::kThreshold) return std::allocator<T>().allocate(n);
    return static_cast<T*>(large_alloc::allocate(bytes, huge_pages));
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

  bool huge_pages = true;
};

template <class T>
using LargeVector = std::vector<T, LargeAllocator<T>>;

// The same allocator, except that elements made without a value are left
// unwritten instead of zeroed: resize(n) on a vector of plain rows that are
// all written afterwards, each by the thread that decodes it, then costs
// nothing, and each page is first touched by its writer.
template <class T>
struct UnsetAllocator : LargeAllocator<T> {
  UnsetAllocator() = default;
  explicit UnsetAllocator(bool huge) noexcept : LargeAllocator<T>(huge) {}
  template <class U>
  UnsetAllocator(const UnsetAllocator<U>& other) noexcept : LargeAllocator<T>(other.huge_pages) {}
  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    // Plain data is left as the memory holds it, default member
    // initialisers included; anything else is made as usual.
    if constexpr (!(std::is_trivially_copyable_v<U> && std::is_trivially_destructible_v<U>)) {
      ::new (static_cast<void*>(p)) U;
    }
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

template <class T>
using UnsetVector = std::vector<T, UnsetAllocator<T>>;

// The memory that `n` more elements would take of the room a vector has
// beyond its elements (for large_alloc::populate).
template <class V>
large_alloc::Block room_block(const V& v, size_t n) {
  const size_t room = std::min(n, v.capacity() - v.size());
  return {v.data() + v.size(), room * sizeof(typename V::value_type)};
}

// Vectors taking their blocks in small pages.
template <class V>
V small_page_vector() {
  return V(typename V::allocator_type(false));
}

// A block of bytes, from the system directly when it is large.
struct LargeBufferDeleter {
  size_t bytes = 0;
  void operator()(uint8_t* p) const noexcept;
};
using LargeBuffer = std::unique_ptr<uint8_t[], LargeBufferDeleter>;
// Its bytes are zero.
LargeBuffer make_large_buffer(size_t bytes, bool huge_pages = true);

}  // namespace kvb
