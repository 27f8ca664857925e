// Whether two tables, or two bases' arrays, hold the same records, compared
// through their views: for the round-trip checks of the tests and the fuzz
// targets.
#pragma once

#include "storage/tables.h"

namespace kvb::test {

inline bool same_tables(const PersonTable& a, const PersonTable& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!(a[i] == b[i])) return false;
  }
  return true;
}
inline bool same_tables(const AscendTable& a, const AscendTable& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!(a[i] == b[i])) return false;
  }
  return true;
}
inline bool same_tables(const FamilyTable& a, const FamilyTable& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!(a[i] == b[i])) return false;
  }
  return true;
}
inline bool same_tables(const CoupleTable& a, const CoupleTable& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!(a[i] == b[i])) return false;
  }
  return true;
}
inline bool same_tables(const StringTable& a, const StringTable& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// The first array in which two bases differ, or nullptr.
inline const char* first_difference(const BaseArrays& a, const BaseArrays& b) {
  if (!same_tables(a.persons, b.persons)) return "persons";
  if (!same_tables(a.ascends, b.ascends)) return "ascends";
  if (!same_tables(a.families, b.families)) return "families";
  if (!same_tables(a.couples, b.couples)) return "couples";
  if (!same_tables(a.strings, b.strings)) return "strings";
  return nullptr;
}

}  // namespace kvb::test
