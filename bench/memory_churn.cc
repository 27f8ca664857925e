// Uses and frees memory in small blocks, as another program may have done
// just before an export: bench/run measures the export right after this
// program and right after a trivial one, and compares the two.
//
//   kvb_memory_churn [BYTES]    (default 1 GiB, in blocks of 64 bytes)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  const size_t total = argc > 1 ? std::stoull(argv[1]) : size_t{1} << 30;
  constexpr size_t kBlock = 64;
  std::vector<char*> blocks;
  blocks.reserve(total / kBlock);
  for (size_t used = 0; used < total; used += kBlock) {
    char* p = static_cast<char*>(std::malloc(kBlock));
    if (p == nullptr) {
      std::fputs("kvb_memory_churn: out of memory\n", stderr);
      return 1;
    }
    std::memset(p, 1, kBlock);
    blocks.push_back(p);
  }
  for (char* p : blocks) std::free(p);
  return 0;
}
