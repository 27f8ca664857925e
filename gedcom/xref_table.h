// The cross-references of a GEDCOM file ("I12" for @I12@), each numbered in
// the order it is first seen, as a definition or as a pointer: records may
// point to records further on, so a number stands for a record before the
// record is read.
//
// A file of a million persons names some two million records; the table
// keeps each name once in one byte pool and finds it through an open-
// addressing table of 32-bit numbers, some 16 bytes a name.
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
  size_t size() const { return starts_.size() - 1; }
  std::string_view name(uint32_t number) const {
    return std::string_view(pool_).substr(starts_[number], starts_[number + 1] - starts_[number]);
  }

 private:
  void grow();
  static uint64_t hash(std::string_view s);

  std::string pool_;
  LargeVector<uint32_t> starts_;  // name i is pool_[starts_[i], starts_[i + 1])
  LargeVector<uint32_t> slots_;   // number + 1, 0 for an empty slot
};

}  // namespace kvb::gedcom
