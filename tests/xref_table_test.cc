// The numbering of a GEDCOM file's cross-references.
#include <gtest/gtest.h>

#include <string>

#include "gedcom/xref_table.h"

namespace kvb::gedcom {
namespace {

TEST(XrefTable, EachNameKeepsTheNumberOfItsFirstSight) {
  XrefTable t;
  constexpr uint32_t kNames = 100000;  // enough to grow the table many times
  for (uint32_t i = 0; i < kNames; ++i) {
    EXPECT_EQ(t.number("I" + std::to_string(i)), i);
    if (i % 3 == 0) {
      EXPECT_EQ(t.number("I" + std::to_string(i / 2)), i / 2);
    }
  }
  EXPECT_EQ(t.size(), kNames);
  EXPECT_EQ(t.number(""), kNames);
  EXPECT_EQ(t.number("F1"), kNames + 1);
  for (uint32_t i = 0; i < kNames; i += 997) {
    EXPECT_EQ(t.name(i), "I" + std::to_string(i));
    EXPECT_EQ(t.number(t.name(i)), i);
  }
  EXPECT_EQ(t.name(kNames), "");
}

}  // namespace
}  // namespace kvb::gedcom
