// The dates of a GEDCOM file, read into the dates of a base.
//
// The forms read (GEDCOM 5.5.1; keywords and months in any letter case,
// words separated by any blanks):
//
//   value    := DATE | "ABT" DATE | "CAL" DATE | "EST" DATE
//             | "BEF" DATE | "AFT" DATE | "BET" DATE "AND" DATE
//             | "FROM" DATE | "TO" DATE | "FROM" DATE "TO" DATE
//             | "INT" DATE "(" phrase ")" | "(" phrase ")"
//   DATE     := [ESCAPE] [[DAY] MONTH] YEAR [BC]   |   YYYY-MM-DD
//   ESCAPE   := "@#DGREGORIAN@" | "@#DJULIAN@" | "@#DHEBREW@" | "@#DFRENCH R@"
//             | "@#DROMAN@" | "@#DUNKNOWN@"
//   MONTH    := JAN FEB MAR APR MAY JUN JUL AUG SEP OCT NOV DEC (also the full
//               English names, and SEPT)               Gregorian and Julian
//             | TSH CSH KSL TVT SHV ADR ADS NSN IYR SVN TMZ AAV ELL    Hebrew
//             | VEND BRUM FRIM NIVO PLUV VENT GERM FLOR PRAI MESS THER FRUC
//               COMP                                   French republican
//               (a Hebrew or French month without its escape names its
//               calendar)
//   YEAR     := digits ["/" digits]   a dual year "1720/21" is the year 1721
//   BC       := "B.C." | "BC" | "BCE" | "B.C.E." | "(B.C.)"
//   ABOUT, BEFORE, AFTER stand for ABT, BEF, AFT.
//
// Years before Christ are negative, with no year 0 between 1 B.C. (−1) and
// A.D. 1; a year written 0 is the year 0 of a base.
//
// A phrase whose text is a value in the extended form is that value: the
// same grammar without escapes, INT or dual years, a month that may be a
// decimal number, any day and any year (1 JAN 0), (31 FEB 1850),
// (5 13 1850), (BET 0 AND 1), (FROM ABT 1720 TO 5 JUN 1750). It is how the
// export writes a date that GEDCOM cannot say, and it maps to that date as
// it stands, exactly when a base can hold it.
//
// The nearest date of a base (records/datecode.h), and whether it says all
// the text says ("exact"; otherwise the caller keeps the text in a note):
//
//   d MON y, MON y, y                   DayMonthYear, MonthYear, YearOnly  exact
//   ABT y, EST y, BEF y, AFT y          YearOnly Circa, Uncertain,
//                                       BeforeYear, AfterYear             exact
//   CAL y                               YearOnly Circa
//   ABT, CAL, EST, BEF, AFT with a day or month: the same, of its year
//   BET y1 AND y2                       EitherYear(y1, y2): exact when
//                                       y1 < y2 ≤ y1 + 2, or always when
//                                       the file is the export's own
//   BET, FROM … TO with a day or month  EitherYear of the two years (their
//                                       one year when they are the same)
//   FROM d, TO d, INT d (…)             the date d
//   (phrase), text that is no date, a calendar that cannot be converted
//   (ROMAN, UNKNOWN), a date a base cannot hold (a year from 2500 on, a
//   first year of EitherYear before 2499 B.C.)
//                                       no date
//   Julian, Hebrew, French republican   converted: a day to its Gregorian
//                                       day, a month to the Gregorian month
//                                       of its 15th day, a year to the
//                                       Gregorian year in which most of it
//                                       falls
//   a dual year                         the later year
//
// A day is checked against its month (31 FEB is no date, but (31 FEB 1850)
// is); a date that is not exact is never given as exact.
//
// A title's DATE is a period: FROM d1 TO d2, FROM d1 or TO d2, each a date
// of the first line of the table (exact), or a phrase of a period in the
// extended form (exact when a base holds its dates). Any other value is
// where the title began, not exact.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "records/datecode.h"

namespace kvb::gedcom {

enum class Calendar : uint8_t { Gregorian, Julian, Hebrew, French, Roman, Unknown };

// A date as written, in its calendar.
struct CalendarDate {
  Calendar calendar = Calendar::Gregorian;
  int32_t day = 0;    // 0 when not written
  int32_t month = 0;  // 1 to 12 (13 for Hebrew and French); 0 when not written
  int32_t year = 0;   // before Christ negative
  bool dual = false;  // written "1720/21"; `year` is the later one
  friend bool operator==(const CalendarDate&, const CalendarDate&) = default;
};

struct DateValue {
  enum class Kind : uint8_t {
    Exact,
    About,
    Calculated,
    Estimated,
    Before,
    After,
    Between,
    From,
    To,
    FromTo,
    Interpreted,
    Phrase
  };
  Kind kind = Kind::Exact;
  CalendarDate first;     // every kind but Phrase
  CalendarDate second;    // Between and FromTo
  std::string phrase;     // Interpreted and Phrase, without its parentheses
  bool extended = false;  // read from a phrase in the extended form
};

// The value read, or nothing for text that is not a date value.
std::optional<DateValue> parse_date_value(std::string_view text);

// A date in the Gregorian calendar (the day and month written kept, as in the
// table above), or nothing for a calendar that cannot be converted or a day
// that is not in its month.
std::optional<CalendarDate> to_gregorian(const CalendarDate& d);

struct BaseDate {
  std::optional<Date> date;  // the nearest date of a base, if any
  bool exact = false;        // it says all that the text says
};
// The OptDateCode of a date (0 for none), or nothing when the doubled code
// is no stored integer (31 bits): a date only a DateCode holds.
std::optional<OptDateCode> opt_code(const std::optional<Date>& d);
// `wide_ranges_exact`: a file of the export's own, whose BET y1 AND y2 is
// always EitherYear(y1, y2).
BaseDate base_date(const DateValue& v, bool wide_ranges_exact = false);
BaseDate base_date(std::string_view text, bool wide_ranges_exact = false);

struct BasePeriod {
  std::optional<Date> from, to;
  bool exact = false;
};
BasePeriod base_period(std::string_view text, bool wide_ranges_exact = false);

}  // namespace kvb::gedcom
