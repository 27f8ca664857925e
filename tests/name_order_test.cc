/*
 * Pins down how names are ordered: the weight of each byte value, the position of the first
 * capital, and the comparison whose results follow from both. Names are compared from their first
 * capital on, or from the start when they have none, so a prefix such as "de " counts only between
 * names equal after it. Comparisons are checked in both directions.
 */
#include "names/name_order.h"

#include <gtest/gtest.h>

#include <string_view>

namespace kvb {
namespace {

TEST(LetterWeight, Table) {
  struct Row {
    unsigned char c;
    int weight;
  };
  const Row special[] = {
      {'?', 3000},  {0xC1, 652},  {0xC6, 655},  {0xC8, 691},  {0xC9, 692},
      {0xD6, 794},  {0xE0, 971},  {0xE1, 972},  {0xE2, 973},  {0xE8, 1011},
      {0xE9, 1012}, {0xEA, 1013}, {0xEB, 1014}, {0xF4, 1111},
  };
  for (int c = 0; c < 256; ++c) {
    // Steps of ten leave room between neighbouring bytes: 0xC9 at 692 falls after 'E' (690) and
    // before 'F' (700).
    int expected = 10 * c;
    for (const Row& r : special) {
      if (r.c == c) expected = r.weight;
    }
    EXPECT_EQ(letter_weight(static_cast<unsigned char>(c)), expected) << c;
  }
  EXPECT_EQ(letter_weight(0xC0), 1920);
  EXPECT_EQ(letter_weight(0xC7), 1990);
  EXPECT_EQ(letter_weight(0xFC), 2520);
  EXPECT_EQ(letter_weight(0xFF), 2550);
}

TEST(FirstCapital, Positions) {
  struct Row {
    std::string_view s;
    size_t pos;
  };
  // Position 0 has two meanings: a capital at the very start, or no capital at all.
  const Row rows[] = {
      {"de la Tour", 6}, {"jean", 0},         {"\xCBlise", 0}, {"", 0},
      {"@[`{Z", 4},  // the bytes around 'A'-'Z' are not capitals
      {"\xBF\xC0", 1},   {"\xDE\xDF\xDD", 2}, {"x\xD7", 1},    {"?\xFF\xE0y", 0},
  };
  for (const Row& r : rows) EXPECT_EQ(first_capital(r.s), r.pos) << r.s;
}

TEST(CompareNames, ExactResults) {
  struct Row {
    std::string_view a, b;
    int result;
  };
  // A difference after the prefixes gives just 1 or -1, however far apart the weights are.
  // Otherwise the result is the first prefix's length minus the second's: "Bois" against "de Bois"
  // gives 0 - 3 = -3.
  const Row rows[] = {
      {"", "", 0},
      {"", "a", -1},
      {"Dupont", "Dupont", 0},
      {"dupont", "dupont", 0},
      {"Dupont", "Dupond", 1},
      {"Bois", "de Bois", -3},
      {"de Bois", "du Bois", 0},  // different prefixes of the same length
      {"de Bois", "van Bois", -1},
      {"abc", "Abc", 1},
      {"Abc", "Abcd", -1},  // a tail that ends first sorts first
      {"xx Abcd", "Abc", 1},
      {"Emile", "\xC9mile", -1},
      {"\xC9mile", "Fabien", -1},
      {"\xC8ve", "Ezra", 1},
      {"\xC8ve", "\xC9mile", -1},
      {"\xC7"
       "elik",
       "Zola", 1},
      {"\xC7"
       "elik",
       "zola", 1},
      {"?", "Zola", 1},
      {"?", "\xFF", 1},
      {"Zoe?", "Zoey", 1},
      {"le Roy", "Roy", 3},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(compare_names(r.a, r.b), r.result) << r.a << " / " << r.b;
    EXPECT_EQ(compare_names(r.b, r.a), -r.result) << r.b << " / " << r.a;
  }
}

TEST(CompareNames, SortedList) {
  // Strictly increasing: every earlier name sorts before every later one.
  const std::string_view sorted[] = {
      "",
      "Abc",
      "Bois",
      "de Bois",
      "van Bois",
      "Dupond",
      "Dupont",
      "Emile",
      "Ezra",
      "\xC8ve",
      "\xC9mile",
      "Fabien",
      "Zoey",
      "Zoe?",
      "Zola",
      "abc",
      "zola",
      "\xC7"
      "elik",
      "\xFF",
      "?",
  };
  const size_t n = std::size(sorted);
  // Names that tie cannot share this list: "du Bois" beside "de Bois" would compare as 0 and fail.
  for (size_t x = 0; x < n; ++x) {
    for (size_t y = x + 1; y < n; ++y) {
      EXPECT_LT(compare_names(sorted[x], sorted[y]), 0) << sorted[x] << " / " << sorted[y];
      EXPECT_GT(compare_names(sorted[y], sorted[x]), 0) << sorted[y] << " / " << sorted[x];
    }
  }
}

}  // namespace
}  // namespace kvb
