// The numbering of a GEDCOM file's cross-references.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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

TEST(XrefTable, NamesOfLettersAndDigitsAndOthers) {
  XrefTable t;
  const std::vector<std::string> names = {
      "I1",     "I01",         "I0001",      "F1",      "I2", "I0",      "i1",  "@", "I1a",
      "ABCDE1", "X9999999999", "P123456789", "I900000", "I3", "I900001", "N_1", "1", "I"};
  for (uint32_t k = 0; k < names.size(); ++k) EXPECT_EQ(t.number(names[k]), k) << names[k];
  for (uint32_t k = 0; k < names.size(); ++k) {
    EXPECT_EQ(t.number(names[k]), k) << names[k];
    EXPECT_EQ(t.name(k), names[k]);
  }
  // I900000 did not fit the dense array of I when it came; once the array
  // has grown past it, it keeps its number.
  for (uint32_t i = 4; i < 1000000; i += 1) t.number("I" + std::to_string(i));
  EXPECT_EQ(t.number("I900000"), 12u);
  EXPECT_EQ(t.number("I900001"), 14u);
}

}  // namespace
}  // namespace kvb::gedcom
