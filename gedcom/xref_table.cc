/*
 * Turns record names into consecutive numbers and back. number() splits a name and tries a dense
 * array first; it falls back to the hash table when the name has another form, its value is too
 * large for now or the arrays are used up. Both routes append one entry to where_, whose length is
 * the next number, and name() decodes that entry.
 */
#include "gedcom/xref_table.h"

#include "storage/tables.h"

namespace kvb::gedcom {
namespace {

constexpr uint32_t kNone = UINT32_MAX;
// Nine digits reach at most 999999999, so the value in split cannot overflow 32 bits.
constexpr size_t kMaxLetters = 4, kMaxDigits = 9;

// The letters, digit count and value of a name "LETTERS DIGITS", if it is
// one.
bool split(std::string_view x, std::string_view& letters, uint32_t& digits, uint32_t& value) {
  size_t i = 0;
  while (i < x.size() && i < kMaxLetters + 1 && !(x[i] >= '0' && x[i] <= '9')) ++i;
  if (i == 0 || i > kMaxLetters || x.size() - i == 0 || x.size() - i > kMaxDigits) return false;
  uint32_t v = 0;
  for (size_t k = i; k < x.size(); ++k) {
    if (x[k] < '0' || x[k] > '9') return false;
    v = v * 10 + static_cast<uint32_t>(x[k] - '0');
  }
  letters = x.substr(0, i);
  digits = static_cast<uint32_t>(x.size() - i);
  value = v;
  return true;
}

}  // namespace

XrefTable::XrefTable() : starts_(1, 0), slots_(1024, 0) {}

uint64_t XrefTable::hash(std::string_view s) {
  // FNV-1a, then a final mix so that every bit depends on every byte.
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

uint32_t XrefTable::find_hashed(std::string_view xref, uint64_t h) const {
  const size_t mask = slots_.size() - 1;
  for (size_t i = h & mask;; i = (i + 1) & mask) {
    const uint64_t slot = slots_[i];
    if (slot == 0) return kNone;
    const auto n = static_cast<uint32_t>(slot) - 1;
    if ((slot >> 32) == (h >> 32) && hashed_name(where_[n]) == xref) return n;
  }
}

uint32_t XrefTable::add_hashed(std::string_view xref, uint64_t h) {
  if (pool_.size() + xref.size() > UINT32_MAX) fail_table_too_large();
  const auto n = static_cast<uint32_t>(where_.size());
  where_.push_back(static_cast<uint32_t>(hashed_));
  pool_ += xref;
  starts_.push_back(static_cast<uint32_t>(pool_.size()));
  ++hashed_;
  // Staying at most half full leaves an empty slot to end every probe; the 513th name doubles the
  // first 1024 slots. This precedes the insertion because the position depends on the new mask.
  if (2 * hashed_ > slots_.size()) grow();
  const size_t mask = slots_.size() - 1;
  size_t i = h & mask;
  while (slots_[i] != 0) i = (i + 1) & mask;
  slots_[i] = (h & ~uint64_t{0xFFFFFFFF}) | (uint64_t{n} + 1);
  return n;
}

void XrefTable::grow() {
  LargeVector<uint64_t> bigger(slots_.size() * 2, 0);
  const size_t mask = bigger.size() - 1;
  for (const uint64_t slot : slots_) {
    if (slot == 0) continue;
    const auto n = static_cast<uint32_t>(slot) - 1;
    // A slot keeps only the upper half of the hash, but the position needs the low bits, so the
    // name is hashed again.
    size_t i = hash(hashed_name(where_[n])) & mask;
    while (bigger[i] != 0) i = (i + 1) & mask;
    bigger[i] = slot;
  }
  slots_ = std::move(bigger);
}

uint32_t XrefTable::number(std::string_view xref) {
  // Keeps number + 1 and every hashed index below kDenseBit, so that bit tells the two kinds of
  // entry apart.
  if (where_.size() >= kDenseBit - 1) fail_table_too_large();
  std::string_view letters;
  uint32_t digits = 0, value = 0;
  if (split(xref, letters, digits, value) && value < (uint32_t{1} << kValueBits)) {
    size_t a = 0;
    while (a < dense_.size() && !(dense_[a].digits == digits && dense_[a].letters == letters)) ++a;
    if (a == dense_.size() && dense_.size() < kMaxDense) {
      dense_.push_back(Dense{std::string(letters), digits, {}});
    }
    if (a < dense_.size()) {
      Dense& d = dense_[a];
      if (value < d.numbers.size() && d.numbers[value] != 0) return d.numbers[value] - 1;
      // In an empty table I65535 gets a dense place, while I65536 is hashed.
      if (value >= d.numbers.size() && value < 2 * uint64_t{where_.size()} + (1u << 16)) {
        d.numbers.resize(std::max<size_t>(value + 1, d.numbers.size() + d.numbers.size() / 2), 0);
      }
      if (value < d.numbers.size()) {
        // Not given before, unless it was given when it did not fit yet.
        if (hashed_ > 0) {
          // If I70000 comes first it is hashed as number 0. Once the array has grown past it, its
          // place there is still 0, and without this lookup it would get a second number.
          if (const uint32_t n = find_hashed(xref, hash(xref)); n != kNone) return n;
        }
        const auto n = static_cast<uint32_t>(where_.size());
        // Array 1 with value 12 gives 0x8800000C.
        where_.push_back(kDenseBit | static_cast<uint32_t>(a) << kValueBits | value);
        d.numbers[value] = n + 1;
        return n;
      }
    }
  }
  const uint64_t h = hash(xref);
  if (const uint32_t n = find_hashed(xref, h); n != kNone) return n;
  return add_hashed(xref, h);
}

std::string XrefTable::name(uint32_t number) const {
  const uint32_t w = where_[number];
  if ((w & kDenseBit) == 0) return std::string(hashed_name(w));
  const Dense& d = dense_[(w & ~kDenseBit) >> kValueBits];
  std::string digits = std::to_string(w & ((uint32_t{1} << kValueBits) - 1));
  // Value 1 with four digits gets three zeros back, as in I0001.
  return d.letters + std::string(d.digits - digits.size(), '0') + digits;
}

}  // namespace kvb::gedcom
