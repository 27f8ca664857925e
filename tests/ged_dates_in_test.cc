// GEDCOM dates into the dates of a base: every form, the calendars
// converted, and what is only near.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "gedcom/dates.h"
#include "gedcom/ged_dates_in.h"

namespace kvb::gedcom {
namespace {

using P = Precision;

// Turns a date into a short text that the tables below can spell as a literal, and that a failed
// check prints readably. A date with a day or a month returns from inside the switch. Only a
// year-only date falls through to the marks, so 24 March 1820 gives "24/3/1820" and a date before
// March 1820 gives "<1820".
std::string shown(const std::optional<Date>& d) {
  if (!d) return "none";
  switch (d->form) {
    case Date::Form::DayMonthYear:
      return std::to_string(d->day) + "/" + std::to_string(d->month) + "/" +
             std::to_string(d->year);
    case Date::Form::MonthYear:
      return std::to_string(d->month) + "/" + std::to_string(d->year);
    case Date::Form::YearOnly:
      break;
  }
  // The index is the numeric value of the precision, so the marks must stay in the order of the
  // enumerators. With five entries the table covers values 0 to 4, and EitherYear has to return
  // before the lookup because it has no entry here.
  static const char* const kMarks[] = {"", "~", "?", "<", ">"};
  if (d->precision == P::EitherYear) {
    return std::to_string(d->year) + "|" + std::to_string(d->year2);
  }
  return kMarks[static_cast<int>(d->precision)] + std::to_string(d->year);
}

// Each row is read twice, once straight from the text and once through parse_date_value, and both
// results must match the same expectation. A new row therefore tests both paths without more code.
TEST(GedDatesIn, EveryFormToTheNearestDateOfABase) {
  const struct {
    const char* text;
    const char* date;  // as kvb2kv writes it, or "none"
    // True when the date of the base says all that the text said. "abt 12 MAR 1820" becomes
    // "~1820" and loses its day and month, so it is false. A range of plain years is exact up to
    // two years apart, as 1820 to 1822 is, but not for 1820 to 1830 or when the years run
    // backwards. Rows with "none" are false as well.
    bool exact;
  } rows[] = {
      // Exact dates, as written in any letter case and spacing.
      {"12 MAR 1820", "12/3/1820", true},
      {"  12   mar 1820 ", "12/3/1820", true},
      {"MAR 1820", "3/1820", true},
      {"1820", "1820", true},
      {"1 January 1820", "1/1/1820", true},
      {"29 FEB 1600", "29/2/1600", true},
      {"1820-03-12", "12/3/1820", true},
      {"753 B.C.", "-753", true},
      {"15 MAR 44 BC", "15/3/-44", true},
      {"0", "0", true},
      // Approximations and ranges.
      {"ABT 1820", "~1820", true},
      {"EST 1820", "?1820", true},
      {"BEF 1820", "<1820", true},
      {"AFT 1820", ">1820", true},
      {"abt 12 MAR 1820", "~1820", false},
      {"CAL 1820", "~1820", false},
      {"BEF MAR 1820", "<1820", false},
      {"BET 1820 AND 1821", "1820|1821", true},
      {"BET 1820 AND 1822", "1820|1822", true},
      {"BET 1820 AND 1830", "1820|1830", false},
      {"BET 1821 AND 1820", "1821|1820", false},
      {"BET 1 JAN 1820 AND 31 DEC 1820", "1820", false},
      {"FROM 1820 TO 1821", "1820|1821", false},
      {"FROM 12 MAR 1820", "12/3/1820", false},
      {"TO 1820", "1820", false},
      {"INT 12 MAR 1820 (the spring after the war)", "12/3/1820", false},
      {"INT 44 (B.C.) (Ides)", "-44", false},
      // Calendars: converted, never exact.
      {"@#DJULIAN@ 12 MAR 1820", "24/3/1820", false},
      {"@#DJULIAN@ 15 MAR 44 B.C.", "13/3/-44", false},
      {"@#DJULIAN@ FEB 1700", "2/1700", false},
      {"@#DJULIAN@ 1700", "1700", false},
      {"@#DGREGORIAN@ 1700", "1700", true},
      {"12 MAR 1720/21", "12/3/1721", false},
      {"1699/00", "1700", false},
      {"@#DFRENCH R@ 1 VEND 1", "22/9/1792", false},
      {"@#DFRENCH R@ 18 BRUM 8", "9/11/1799", false},
      {"18 BRUM 8", "9/11/1799", false},
      {"@#DFRENCH R@ 6 COMP 11", "23/9/1803", false},
      {"@#DFRENCH R@ THER 2", "8/1794", false},
      {"@#DFRENCH R@ 3", "1795", false},
      {"@#DHEBREW@ 1 TSH 5780", "30/9/2019", false},
      {"@#DHEBREW@ 14 ADS 5779", "21/3/2019", false},  // a leap year: Adar II
      {"@#DHEBREW@ 14 ADR 5779", "19/2/2019", false},  // a leap year: Adar I
      {"@#DHEBREW@ 14 ADR 5780", "10/3/2020", false},
      {"@#DHEBREW@ 5780", "2020", false},
      {"ABT @#DJULIAN@ 1700", "~1700", false},
      // The extended form, in a phrase: as it stands.
      {"(1 JAN 0)", "1/1/0", true},
      {"(31 FEB 1850)", "31/2/1850", true},
      {"(0 13 1850)", "none", false},  // a base cannot hold it
      {"(ABT 0)", "~0", true},
      {"(BET 0 AND 1)", "0|1", true},
      {"(BET 1850 AND 1900)", "1850|1900", true},
      {"(ABT 5 JUN 1850)", "~1850", false},
      {"(12 MAR 1850 B.C.)", "12/3/-1850", true},
      {"(1850)", "1850", true},
      // No date of a base.
      {"(about the time of the flood)", "none", false},
      {"@#DROMAN@ 12 MAR 1820", "none", false},
      {"@#DUNKNOWN@ 1820", "none", false},
      {"31 FEB 1820", "none", false},
      {"29 FEB 1700", "none", false},
      {"@#DJULIAN@ 30 FEB 1700", "none", false},
      {"@#DFRENCH R@ 6 COMP 2", "none", false},
      {"3000", "none", false},
      {"2500 B.C.", "-2500", true},
      {"BET 2500 B.C. AND 2499 B.C.", "none", false},  // a first year too far back
      {"999999 B.C.", "-999999", true},
      {"1 JAN 999999 B.C.", "none", false},  // its code needs more than 31 bits
      {"1820?", "none", false},
      {"MAR", "none", false},
      {"12 1820", "none", false},
      {"BET 1820", "none", false},
      {"BET 1820 TO 1830", "none", false},
      {"ABT", "none", false},
      {"", "none", false},
      {"13 VEND 1820", "none", false},
      {"@#DFRENCH R@ 12 MAR 3", "none", false},
      {"@#DBOGUS@ 1820", "none", false},
  };
  for (const auto& r : rows) {
    const BaseDate b = base_date(r.text);
    EXPECT_EQ(shown(b.date), r.date) << r.text;
    EXPECT_EQ(b.exact, r.exact) << r.text;
    // The quick reading of the common forms gives what the whole grammar
    // gives.
    const auto v = parse_date_value(r.text);
    // A text that does not parse gives an empty value, and base_date must not be handed that. The
    // default BaseDate stands in for it, with no date and not exact, which is what the rows with
    // "none" expect.
    const BaseDate slow = v ? base_date(*v) : BaseDate{};
    EXPECT_EQ(shown(slow.date), r.date) << r.text;
    EXPECT_EQ(slow.exact, r.exact) << r.text;
  }
  // These texts carry no expected result: the check is only that both readings agree, even if both
  // give "none". They sit where a shortcut could slip: 29 February in 1900, which was no leap
  // year, a day 0, a 31 April, the years 2499 and 2500, and a bare two-digit number.
  for (const char* text : {"7 SEP 1850", "29 FEB 1900", "31 APR 1850", "0 JAN 1850", "ABT 0",
                           "EST 2500", "BEF 1", "AFT 9999", "SEP 2499", "JUN 2500", "17"}) {
    const auto v = parse_date_value(text);
    const BaseDate slow = v ? base_date(*v) : BaseDate{};
    const BaseDate quick = base_date(text);
    EXPECT_EQ(shown(quick.date), shown(slow.date)) << text;
    EXPECT_EQ(quick.exact, slow.exact) << text;
  }
}

// The second argument says that the text comes from the export itself. A range that a foreign file
// would have marked inexact, for its width or its backward order, then counts as exact.
TEST(GedDatesIn, TheExportsOwnRangesAreExact) {
  EXPECT_TRUE(base_date("BET 1850 AND 1900", true).exact);
  EXPECT_TRUE(base_date("BET 1850 AND 1840", true).exact);
  // The years stay in the order written. Sorting them would turn the date into another one, and
  // the round trip of the export would fail.
  EXPECT_EQ(shown(base_date("BET 1850 AND 1840", true).date), "1850|1840");
  // The flag excuses only ranges of plain years. An either-year date has no room for the 1
  // January, so something is lost whoever wrote the file.
  EXPECT_FALSE(base_date("BET 1 JAN 1850 AND 1900", true).exact);
}

// A period is read into two separate dates, and an end that the text does not give stays empty. A
// date that is no period, like "1720", is taken as the start alone.
TEST(GedDatesIn, TitlePeriods) {
  const struct {
    const char* text;
    const char* from;
    const char* to;
    // The parentheses matter here: "(FROM ABT 1720 TO 5 JUN 1750)" is exact, while "FROM ABT 1720
    // TO 1750" without them is not, though both keep the "~1720". A bare date read as a start is
    // never exact in these rows.
    bool exact;
  } rows[] = {
      {"FROM 1720 TO 5 JUN 1750", "1720", "5/6/1750", true},
      {"FROM MAR 1720", "3/1720", "none", true},
      {"TO 1750", "none", "1750", true},
      {"(FROM ABT 1720 TO 5 JUN 1750)", "~1720", "5/6/1750", true},
      {"(TO 0)", "none", "0", true},
      {"(FROM BET 1720 AND 1730)", "1720|1730", "none", true},
      {"FROM ABT 1720 TO 1750", "~1720", "1750", false},
      {"FROM @#DJULIAN@ 1720 TO 1750", "1720", "1750", false},
      {"1720", "1720", "none", false},
      {"ABT 1720", "~1720", "none", false},
      {"(the reign of Louis)", "none", "none", false},
  };
  for (const auto& r : rows) {
    const BasePeriod p = base_period(r.text);
    EXPECT_EQ(shown(p.from), r.from) << r.text;
    EXPECT_EQ(shown(p.to), r.to) << r.text;
    EXPECT_EQ(p.exact, r.exact) << r.text;
  }
}

// Looks at the parsed value before any conversion to a date of a base, so a fault in the grammar
// shows apart from a fault in the calendar arithmetic.
TEST(GedDatesIn, TheValueAsWritten) {
  const auto v = parse_date_value("BET @#DJULIAN@ 1 JAN 1700/01 AND 3 MAR 1702");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->kind, DateValue::Kind::Between);
  // The double year 1700/01 is stored as its later year, 1701, and the last field records that it
  // was written double.
  EXPECT_EQ(v->first, (CalendarDate{Calendar::Julian, 1, 1, 1701, true}));
  // The calendar escape holds for the one date it precedes. The second date has none and is
  // Gregorian.
  EXPECT_EQ(v->second, (CalendarDate{Calendar::Gregorian, 3, 3, 1702, false}));
  const auto p = parse_date_value("( a phrase )");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->kind, DateValue::Kind::Phrase);
  // The blanks just inside the parentheses are not part of the phrase.
  EXPECT_EQ(p->phrase, "a phrase");
  const auto i = parse_date_value("INT 1700 (when the church burnt)");
  ASSERT_TRUE(i);
  EXPECT_EQ(i->phrase, "when the church burnt");
  EXPECT_FALSE(parse_date_value("no date at all"));
}

}  // namespace
}  // namespace kvb::gedcom

namespace kvb::gedcom {
namespace {

// Every date the export writes comes back as the same date, exactly; a
// title's period too.
TEST(GedDatesIn, TheExportsDatesComeBack) {
  // The list is built freely, including days such as 31 February, and the loop below drops what a
  // base cannot hold. That way no rule about valid dates is repeated here.
  std::vector<Date> dates;
  for (const int32_t y : {1, 2, 44, 753, 1600, 1700, 1850, 1900, 2000, 2499, 0, -1, -44, -753,
                          -2499, -2500, -9999, -10000, -17500}) {
    for (int32_t m = 1; m <= 12; ++m) {
      for (const int32_t d : {1, 15, 28, 29, 30, 31})
        dates.push_back(Date::day_month_year(d, m, y));
      dates.push_back(Date::month_year(m, y));
    }
    // Values 0 to 4 are the precisions that need a single year. EitherYear needs two and is built
    // by the next loop, with second years just after, well after, before, and zero.
    for (int p = 0; p <= 4; ++p) dates.push_back(Date::year_only(static_cast<Precision>(p), y));
    for (const int32_t y2 : {y + 1, y + 2, y + 10, y - 3, 0})
      dates.push_back(Date::either_year(y, y2));
  }
  // The dates of corrupt codes: a day or month out of range.
  for (const DateCode c : {-8, -9, -15, 0x3FFFFFF8}) dates.push_back(datecode::decode(c));
  size_t checked = 0;
  for (const Date& d : dates) {
    const DateCode c = datecode::encode(d);
    // A date belongs to a base only if its code fits in 30 bits without a sign and decodes to the
    // very same date. The value 0x3FFFFFF8 above is eight short of that limit.
    if (c < 0 || c >= (1 << 30) || datecode::decode(c) != d) continue;  // not a date of a base
    const std::string text = date_value(d);
    const BaseDate b = base_date(text, true);
    ASSERT_TRUE(b.date) << text;
    EXPECT_EQ(*b.date, d) << text;
    EXPECT_TRUE(b.exact) << text;
    // Titles store their dates through the optional encoding. A date without such a code has
    // passed the check above but cannot take part in the period checks, and is not counted.
    if (!opt_code(d)) continue;  // a date of a birth or death only
    // Tried with an open end, then with an end equal to the start, so both shapes of a period that
    // has a start are covered.
    for (const std::optional<Date>& to : {std::optional<Date>(), std::optional<Date>(d)}) {
      const std::string period = period_value(d, to);
      const BasePeriod p = base_period(period, true);
      EXPECT_EQ(p.from, std::optional<Date>(d)) << period;
      EXPECT_EQ(p.to, to) << period;
      EXPECT_TRUE(p.exact) << period;
    }
    const BasePeriod end = base_period(period_value(std::nullopt, d), true);
    EXPECT_FALSE(end.from);
    EXPECT_EQ(end.to, std::optional<Date>(d));
    ++checked;
  }
  // Guards the filter: if it began to drop nearly everything, the loop would pass without testing
  // much. The 19 years give 94 candidates each, and with the four corrupt codes that makes 1790,
  // of which more than 1000 must get through.
  EXPECT_GT(checked, 1000u);
}

}  // namespace
}  // namespace kvb::gedcom
