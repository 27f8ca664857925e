#include "gedcom/xref_table.h"

#include "storage/tables.h"

namespace kvb::gedcom {

XrefTable::XrefTable() : starts_(1, 0), slots_(1024, 0) {}

uint64_t XrefTable::hash(std::string_view s) {
  // FNV-1a, then a final mix so that the low bits depend on every byte.
  uint64_t h = 0xcbf29ce484222325ULL;
  for (const char c : s) {
    h ^= static_cast<uint8_t>(c);
    h *= 0x100000001b3ULL;
  }
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  return h;
}

uint32_t XrefTable::number(std::string_view xref) {
  const size_t mask = slots_.size() - 1;
  for (size_t i = hash(xref) & mask;; i = (i + 1) & mask) {
    const uint32_t slot = slots_[i];
    if (slot == 0) break;
    if (name(slot - 1) == xref) return slot - 1;
  }
  if (pool_.size() + xref.size() > UINT32_MAX || size() + 1 >= UINT32_MAX / 2) {
    fail_table_too_large();
  }
  const auto n = static_cast<uint32_t>(size());
  pool_ += xref;
  starts_.push_back(static_cast<uint32_t>(pool_.size()));
  if (2 * (size() + 1) > slots_.size()) {
    grow();
  } else {
    size_t i = hash(xref) & mask;
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = n + 1;
  }
  return n;
}

void XrefTable::grow() {
  LargeVector<uint32_t> bigger(slots_.size() * 2, 0);
  const size_t mask = bigger.size() - 1;
  for (uint32_t n = 0; n < size(); ++n) {
    size_t i = hash(name(n)) & mask;
    while (bigger[i] != 0) i = (i + 1) & mask;
    bigger[i] = n + 1;
  }
  slots_ = std::move(bigger);
}

}  // namespace kvb::gedcom
