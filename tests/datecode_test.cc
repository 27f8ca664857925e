/*
 * Checks the packing of dates into integers in both directions, against known codes and against a
 * second copy of the decoding formulas. A code is 8 * q + r, where the remainder r selects the
 * form or precision of the date and the quotient q holds its fields. The encoding tests go from
 * dates to codes and back, while the last test starts from arbitrary 32-bit integers, which need
 * not come from a date.
 */
#include "records/datecode.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace kvb {
namespace {

using datecode::decode;
using datecode::decode_opt;
using datecode::encode;
using datecode::encode_opt;

TEST(Datecode, ExamplesEncodeAndDecode) {
  struct Row {
    Date date;
    DateCode code;
    OptDateCode opt;
  };
  // The date 14/7/1789 becomes ((1789 * 12 + 6) * 31 + 13) * 8 = 5325656, with day and month
  // counted from 0. Either 1789 or 1790 is (1790 * 5000 + 1789) * 8 + 7, and -753 is stored as
  // 2500 + 753 = 3253. The optional code is twice the plain one.
  const Row rows[] = {
      {Date::day_month_year(1, 1, 1), 2976, 5952},
      {Date::day_month_year(14, 7, 1789), 5325656, 10651312},
      {Date::month_year(7, 1789), 171793, 343586},
      {Date::year_only(Precision::Exact, 1789), 14314, 28628},
      {Date::year_only(Precision::Circa, 1789), 14315, 28630},
      {Date::year_only(Precision::AfterYear, 1789), 14318, 28636},
      {Date::either_year(1789, 1790), 71614319, 143228638},
      {Date::year_only(Precision::Exact, -753), 26026, 52052},
      {Date::day_month_year(1, 1, 0), 7440000, 14880000},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(encode(r.date), r.code);
    EXPECT_EQ(decode(r.code), r.date) << r.code;
    EXPECT_EQ(encode_opt(r.date), r.opt);
    EXPECT_EQ(decode_opt(r.opt), r.date) << r.opt;
  }
}

TEST(Datecode, EdgeCases) {
  EXPECT_EQ(decode_opt(0), std::nullopt);
  EXPECT_EQ(encode_opt(std::nullopt), 0);
  EXPECT_EQ(datecode::no_date, 0);

  struct Row {
    Date in;
    Date out;
  };
  const Row rows[] = {
      // Year 0 is stored as 2500 and -1 as 2501; both come back.
      {Date::year_only(Precision::Exact, 0), Date::year_only(Precision::Exact, 0)},
      {Date::year_only(Precision::Uncertain, -1), Date::year_only(Precision::Uncertain, -1)},
      {Date::year_only(Precision::BeforeYear, 5), Date::year_only(Precision::BeforeYear, 5)},
      // Positive years of 2500 and more do not survive.
      {Date::day_month_year(1, 1, 2500), Date::day_month_year(1, 1, 0)},
      {Date::year_only(Precision::Exact, 2600), Date::year_only(Precision::Exact, -100)},
      // The first year of EitherYear must have a stored year below 5000.
      {Date::either_year(-2500, 1790), Date::either_year(0, 1791)},
      {Date::either_year(-2499, 1790), Date::either_year(-2499, 1790)},
      // Day and month 0 are not representable.
      {Date::day_month_year(0, 2, 1789), Date::day_month_year(31, 1, 1789)},
      {Date::day_month_year(31, 12, 2499), Date::day_month_year(31, 12, 2499)},
  };
  // The changed dates follow from the packing. Year 2600 is read back as 2500 - 2600 = -100. Year
  // -2500 is stored as 5000, which carries into the second year: 1790 * 5000 + 5000 = 1791 * 5000
  // + 0. Day 0 borrows from the month in the same way.
  for (const Row& r : rows) EXPECT_EQ(decode(encode(r.in)), r.out);
  EXPECT_EQ(encode(Date::year_only(Precision::Exact, 0)), 8 * 2500 + 2);
  EXPECT_EQ(encode(Date::year_only(Precision::Exact, -1)), 8 * 2501 + 2);

  // Decoding never fails, negative codes included.
  EXPECT_EQ(decode(-1).precision, Precision::EitherYear);
  // In C++ -3 % 8 is -3, which matches none of the remainders 0 to 6 and so falls to the
  // either-year form.
  EXPECT_EQ(decode(-3).precision, Precision::EitherYear);
  // The smallest 32-bit integer is a multiple of 8, so its remainder is 0.
  EXPECT_EQ(decode(std::numeric_limits<int32_t>::min()).form, Date::Form::DayMonthYear);

  EXPECT_DOUBLE_EQ(datecode::fixed_to_float(1500000), 1.5);
  EXPECT_EQ(datecode::float_to_fixed(0.25), 250000);
  EXPECT_EQ(datecode::float_to_fixed(-0.25), -249999);  // truncated toward zero after + 0.5
}

// Decoding follows the formulas, written here once more as they stand, in
// 64-bit signed arithmetic, for codes of every size and sign.
TEST(Datecode, DecodingFollowsTheFormulasForEveryCode) {
  auto year = [](int64_t stored) {
    return static_cast<int32_t>(stored >= 2500 ? 2500 - stored : stored);
  };
  auto reference = [&](int64_t n) {
    // Division truncates toward zero, so a negative n gives a remainder from -7 to 0. For -9, r
    // and q are both -1, and the last return below yields the years -1 and 0.
    const int64_t r = n % 8, q = n / 8;
    if (r == 0) {
      return Date::day_month_year(static_cast<int32_t>(q % 31 + 1),
                                  static_cast<int32_t>(q / 31 % 12 + 1), year(q / 31 / 12));
    }
    if (r == 1) return Date::month_year(static_cast<int32_t>(q % 12 + 1), year(q / 12));
    if (r >= 2 && r <= 6) return Date::year_only(static_cast<Precision>(r - 2), year(q));
    return Date::either_year(year(q % 5000), year(q / 5000));
  };
  uint64_t seed = 3;
  for (int i = 0; i < 200000; ++i) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    // The right shift keeps the sign and drops up to 31 bits, so small codes of both signs come up
    // as often as large ones.
    const auto code = static_cast<DateCode>(static_cast<int32_t>(seed >> 32) >> (i % 32));
    ASSERT_EQ(decode(code), reference(code)) << code;
  }
  for (DateCode code : {0, 1, 7, 8, -1, -7, -8, -9, INT32_MAX, INT32_MIN, INT32_MIN + 1}) {
    EXPECT_EQ(decode(code), reference(code)) << code;
  }
}

}  // namespace
}  // namespace kvb
