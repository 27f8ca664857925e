#include "storage/large_alloc.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include "storage/parallel.h"

namespace kvb::large_alloc {
namespace {

constexpr size_t kHugePage = size_t{2} << 20;

size_t round_up(size_t n, size_t to) {
  return (n + to - 1) / to * to;
}

}  // namespace

// The mapping is made one huge page larger than asked, so that the block can
// start on a huge-page boundary; the slack on either side is unmapped again
// at once, leaving an aligned mapping of exactly the rounded size.
void* allocate(size_t bytes, bool huge_pages) {
  const size_t size = round_up(bytes, kHugePage);
  void* raw =
      ::mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = round_up(start, kHugePage);
  if (aligned > start) ::munmap(raw, aligned - start);
  const uintptr_t end = start + size + kHugePage;
  if (end > aligned + size)
    ::munmap(reinterpret_cast<void*>(aligned + size), end - (aligned + size));
  void* p = reinterpret_cast<void*>(aligned);
  // Advice only: without huge pages it still works.
  if (huge_pages) ::madvise(p, size, MADV_HUGEPAGE);
  return p;
}

void deallocate(void* p, size_t bytes) noexcept {
  ::munmap(p, round_up(bytes, kHugePage));
}

void discard(std::span<const Block> blocks, parallel::Workers& workers) {
  // In pieces of a few megabytes, so that the threads share a large block.
  constexpr size_t kPiece = size_t{4} << 20;
  std::vector<Block> pieces;
  for (const Block& b : blocks) {
    if (b.bytes < kThreshold) continue;  // not from allocate()
    const size_t size = round_up(b.bytes, kHugePage);
    auto* p = static_cast<char*>(const_cast<void*>(b.data));
    for (size_t at = 0; at < size; at += kPiece)
      pieces.push_back({p + at, std::min(kPiece, size - at)});
  }
  workers.for_each(pieces.size(), [&](size_t k) {
    ::madvise(const_cast<void*>(pieces[k].data), pieces[k].bytes, MADV_DONTNEED);
  });
}

void populate(std::span<const Block> blocks) noexcept {
#ifdef MADV_POPULATE_WRITE
  static const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  for (const Block& b : blocks) {
    const auto start = reinterpret_cast<uintptr_t>(b.data);
    const uintptr_t begin = round_up(start, page), end = (start + b.bytes) / page * page;
    // Fails without harm where nothing is mapped.
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
  }
#else
  (void)blocks;
#endif
}

}  // namespace kvb::large_alloc

namespace kvb {

void LargeBufferDeleter::operator()(uint8_t* p) const noexcept {
  if (bytes < large_alloc::kThreshold) {
    std::free(p);
  } else {
    large_alloc::deallocate(p, bytes);
  }
}

LargeBuffer make_large_buffer(size_t bytes, bool huge_pages) {
  if (bytes < large_alloc::kThreshold) {
    void* p = std::calloc(bytes == 0 ? 1 : bytes, 1);
    if (p == nullptr) throw std::bad_alloc();
    return LargeBuffer(static_cast<uint8_t*>(p), LargeBufferDeleter{bytes});
  }
  return LargeBuffer(static_cast<uint8_t*>(large_alloc::allocate(bytes, huge_pages)),
                     LargeBufferDeleter{bytes});
}

}  // namespace kvb
