// The tools' pseudo-random numbers: splitmix64 with integer range mapping, so
// that a seed gives the same sequence on every platform and library version
// (the standard distributions do not promise that).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kvb::gen {

inline uint64_t mix64(uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}
  // An independent stream for item `i` of kind `salt`.
  static Rng stream(uint64_t seed, uint64_t salt, uint64_t i) {
    return Rng(mix64(mix64(seed ^ (salt * 0xD1B54A32D192ED03ull)) + i));
  }

  uint64_t next() { return mix64(state_ += 0x9E3779B97F4A7C15ull); }
  // Uniform in [0, n), n >= 1: the high half of a 64 × 32-bit product.
  uint32_t below(uint32_t n) {
    return static_cast<uint32_t>((static_cast<unsigned __int128>(next()) * n) >> 64);
  }
  // Uniform in [lo, hi].
  int32_t between(int32_t lo, int32_t hi) {
    return lo + static_cast<int32_t>(below(static_cast<uint32_t>(hi - lo + 1)));
  }
  bool per_mille(uint32_t p) { return below(1000) < p; }
  bool per_10k(uint32_t p) { return below(10000) < p; }
  // In [0, n), small values far more likely: common names are common.
  uint32_t skewed(uint32_t n) { return below(below(n) + 1); }
  template <class T, size_t N>
  const T& pick(const std::array<T, N>& xs) {
    return xs[below(static_cast<uint32_t>(N))];
  }

 private:
  uint64_t state_;
};

}  // namespace kvb::gen
