/*
 * Checks how dates of the base are written as GEDCOM values, alone and as the bounds of a title's
 * period. Tables pin the exact text for chosen dates, and a run over 20000 pseudo-random codes
 * checks the form of whatever the codec decodes. Both rest on one division: a date that GEDCOM can
 * express is written in its grammar, while one that it cannot becomes a phrase in parentheses that
 * still shows the stored numbers.
 */
#include "gedcom/dates.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <string>

#include "records/datecode.h"

namespace kvb::gedcom {
namespace {

using P = Precision;

// A year below zero is written as its positive number with B.C., so -44 gives "44 B.C.". Year 0
// exists on neither side and makes a phrase, also when it is only one half of a BET. Years have
// four digits at most: -9999 is still a date, -10000 a phrase. INT32_MIN is there because its
// positive form, 2147483648, does not fit in 32 bits.
TEST(GedcomDates, EveryFormOfTheCodec) {
  const struct {
    Date date;
    std::string value;
  } cases[] = {
      {Date::day_month_year(12, 3, 1850), "12 MAR 1850"},
      {Date::day_month_year(1, 1, 1), "1 JAN 1"},
      {Date::day_month_year(31, 12, 2499), "31 DEC 2499"},
      {Date::month_year(3, 1850), "MAR 1850"},
      {Date::year_only(P::Exact, 1850), "1850"},
      {Date::year_only(P::Circa, 1850), "ABT 1850"},
      {Date::year_only(P::Uncertain, 1850), "EST 1850"},
      {Date::year_only(P::BeforeYear, 1850), "BEF 1850"},
      {Date::year_only(P::AfterYear, 1850), "AFT 1850"},
      {Date::either_year(1850, 1851), "BET 1850 AND 1851"},
      {Date::either_year(1851, 1850), "BET 1851 AND 1850"},  // as stored
      // Years B.C.
      {Date::year_only(P::Exact, -44), "44 B.C."},
      {Date::year_only(P::Circa, -44), "ABT 44 B.C."},
      {Date::day_month_year(1, 1, -5), "1 JAN 5 B.C."},
      {Date::month_year(4, -753), "APR 753 B.C."},
      {Date::either_year(-10, -9), "BET 10 B.C. AND 9 B.C."},
      {Date::year_only(P::Exact, -9999), "9999 B.C."},
      // The days of the months.
      {Date::day_month_year(30, 4, 1850), "30 APR 1850"},
      {Date::day_month_year(29, 2, 2000), "29 FEB 2000"},
      {Date::day_month_year(29, 2, 1904), "29 FEB 1904"},
      // What GEDCOM cannot say: phrases.
      {Date::day_month_year(31, 4, 1850), "(31 APR 1850)"},
      {Date::day_month_year(29, 2, 1900), "(29 FEB 1900)"},
      {Date::day_month_year(29, 2, -5), "(29 FEB 5 B.C.)"},
      {Date::day_month_year(1, 1, 0), "(1 JAN 0)"},
      {Date::month_year(7, 0), "(JUL 0)"},
      {Date::year_only(P::Exact, 0), "(0)"},
      {Date::year_only(P::AfterYear, 0), "(AFT 0)"},
      {Date::either_year(0, 1), "(BET 0 AND 1)"},
      {Date::either_year(1, 0), "(BET 1 AND 0)"},
      {Date::day_month_year(0, 0, 1850), "(0 0 1850)"},
      {Date::day_month_year(-3, 13, 1850), "(-3 13 1850)"},
      {Date::month_year(-1, 1850), "(-1 1850)"},
      {Date::year_only(P::Exact, -10000), "(10000 B.C.)"},
      {Date::year_only(P::Exact, INT32_MIN), "(2147483648 B.C.)"},
  };
  for (const auto& c : cases) EXPECT_EQ(date_value(c.date), c.value) << c.value;
}

// The period is a phrase as a whole as soon as one bound is more than a plain existing date: ABT
// 1720 or 30 FEB 1720 puts both bounds in parentheses. An empty bound leaves out its word, FROM or
// TO.
TEST(GedcomDates, TitlePeriods) {
  const Date a = Date::day_month_year(1, 1, 1720), b = Date::year_only(P::Exact, 1750);
  const Date about = Date::year_only(P::Circa, 1720), zero = Date::month_year(5, 0);
  const struct {
    std::optional<Date> from, to;
    std::string value;
  } cases[] = {
      {a, b, "FROM 1 JAN 1720 TO 1750"},
      {a, {}, "FROM 1 JAN 1720"},
      {{}, b, "TO 1750"},
      {Date::month_year(2, -3), {}, "FROM FEB 3 B.C."},
      {about, b, "(FROM ABT 1720 TO 1750)"},
      {{}, Date::either_year(1750, 1751), "(TO BET 1750 AND 1751)"},
      {a, zero, "(FROM 1 JAN 1720 TO MAY 0)"},
      {Date::day_month_year(30, 2, 1720), {}, "(FROM 30 FEB 1720)"},
  };
  for (const auto& c : cases) EXPECT_EQ(period_value(c.from, c.to), c.value) << c.value;
}

// Whatever a stored integer holds, its value is a DATE of GEDCOM 5.5.1 that
// names a day that exists, or a phrase; ASCII without '@', within 128 bytes.
TEST(GedcomDates, EveryCodeGivesALegalValue) {
  // The alternatives are a year with an optional qualifier, a month and year with an optional day,
  // and a pair of years. The pattern checks the form only: it would accept 31 APR.
  const std::regex gedcom(
      "((ABT|EST|BEF|AFT) )?([0-9]{1,4}( B\\.C\\.)?)|"
      "(([0-9]{1,2} )?(JAN|FEB|MAR|APR|MAY|JUN|JUL|AUG|SEP|OCT|NOV|DEC) [0-9]{1,4}( B\\.C\\.)?)|"
      "(BET [0-9]{1,4}( B\\.C\\.)? AND [0-9]{1,4}( B\\.C\\.)?)");
  const std::regex phrase("\\([^()]*\\)");
  // The fixed start makes each run test the same codes, so a failure can be repeated.
  uint64_t state = 12345;
  int phrases = 0;
  for (int i = 0; i < 20000; ++i) {
    // The product wraps around modulo 2^64, which unsigned arithmetic defines. The code is taken
    // from the upper half because the low bits of such a generator repeat after short periods.
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    // Small codes, codes of the usual years, and anything at all.
    const int64_t raw = static_cast<int64_t>(state >> 32);
    // raw lies between 0 and 2^32 - 1. The three kinds take turns: 0 to 99, 0 to 29999999, and the
    // full range of 32 bits, where the cast also yields negative codes, such as -1 for 4294967295.
    const DateCode code = static_cast<DateCode>(i % 3 == 0   ? raw % 100
                                                : i % 3 == 1 ? raw % 30000000
                                                             : static_cast<int32_t>(raw));
    const Date d = datecode::decode(code);
    const std::string v = date_value(d);
    ASSERT_LE(v.size(), 128u);
    ASSERT_EQ(v.find('@'), std::string::npos);
    for (const char c : v) ASSERT_TRUE(c >= 0x20 && c < 0x7F) << v;
    // The predicate and the writer must agree: is_gedcom_date() picks the pattern that the text of
    // date_value() then has to match from end to end.
    if (is_gedcom_date(d)) {
      EXPECT_TRUE(std::regex_match(v, gedcom)) << v;
    } else {
      EXPECT_TRUE(std::regex_match(v, phrase)) << v;
      ++phrases;
    }
  }
  // Guards the test itself: if hardly any code gave a phrase, the second pattern would have
  // checked next to nothing.
  EXPECT_GT(phrases, 100);
}

}  // namespace
}  // namespace kvb::gedcom
