// The cross-references of a GEDCOM file ("I12" for @I12@), each numbered in
// the order it is first seen, as a definition or as a pointer: records may
// point to records further on, so a number stands for a record before the
// record is read.
//
// Most programs name their records by a few letters and a decimal number
// (I12, F3, @I0001@). Such a name is found straight from its number in a
// dense array of its letters and digit count (I0001 and I1 are not the same
// name): 4 bytes a record and no hashing, in file order mostly sequential.
// An array grows only to twice the names the table holds (and 64 Ki more),
// so a name with a huge number never makes it allocate what the file does
// not back; such a name, and any other, is kept in a byte pool and found
// through an open-addressing table. A number is given 4 more bytes, which
// say where its name is.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "storage/large_alloc.h"

namespace kvb::gedcom {

class XrefTable {
 public:
  XrefTable();

  // The number of `xref`, given to it at its first sight.
  uint32_t number(std::string_view xref);
  size_t size() const { return where_.size(); }
  std::string name(uint32_t number) const;

 private:
  struct Dense {
    std::string letters;
    uint32_t digits = 0;
    LargeVector<uint32_t> numbers;  // number + 1, 0 for none
  };
  static constexpr uint32_t kDenseBit = uint32_t{1} << 31;
  static constexpr uint32_t kMaxDense = 16;  // arrays
  static constexpr uint32_t kValueBits = 27;

  // The number of a hashed name, or kNone.
  uint32_t find_hashed(std::string_view xref, uint64_t hash) const;
  uint32_t add_hashed(std::string_view xref, uint64_t hash);
  void grow();
  static uint64_t hash(std::string_view s);
  std::string_view hashed_name(uint32_t k) const {
    return std::string_view(pool_).substr(starts_[k], starts_[k + 1] - starts_[k]);
  }

  std::vector<Dense> dense_;
  // Per number: kDenseBit | array << kValueBits | value, or the index of its
  // name among the hashed ones.
  LargeVector<uint32_t> where_;
  // Hashed names: name k is pool_[starts_[k], starts_[k + 1]); slots hold
  // the high half of the hash and the number + 1 (0 for an empty slot).
  std::string pool_;
  LargeVector<uint32_t> starts_;
  LargeVector<uint64_t> slots_;
  size_t hashed_ = 0;
};

}  // namespace kvb::gedcom
