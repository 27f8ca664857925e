// Dates of the base as GEDCOM 5.5.1 DATE values.
//
// A date of the base (records/datecode.h) becomes, when GEDCOM can say it:
//
//   DayMonthYear(d, m, y)          d MON Y          12 MAR 1850
//   MonthYear(m, y)                MON Y            MAR 1850
//   YearOnly(Exact, y)             Y                1850
//   YearOnly(Circa, y)             ABT Y            ABT 1850
//   YearOnly(Uncertain, y)         EST Y            EST 1850
//   YearOnly(BeforeYear, y)        BEF Y            BEF 1850
//   YearOnly(AfterYear, y)         AFT Y            AFT 1850
//   YearOnly(EitherYear(y2), y)    BET Y AND Y2     BET 1850 AND 1851
//
// with MON one of JAN FEB MAR APR MAY JUN JUL AUG SEP OCT NOV DEC and Y the
// year: y in decimal when positive, -y followed by " B.C." when negative
// (-44 is 44 B.C.: the base counts no year between 1 B.C. and 1).
//
// GEDCOM cannot say a year 0, a month outside 1–12, a day outside the days of
// its month in the Gregorian calendar (29 FEB only in a leap year, and never
// in a year B.C., which readers do not agree on), nor a year beyond 9999.
// Such a date is written as a date phrase, "(" the extended form ")", where
// the extended form is the form above with the year 0 written "0", a month
// outside 1–12 as its decimal number and any day or year as it stands:
// (1 JAN 0), (31 FEB 1850), (ABT 0), (BET 0 AND 1).
//
// A title's dates are a period: FROM d1 TO d2, FROM d1 or TO d2, each date a
// day, month and year, month and year or exact year that GEDCOM can say.
// Any other pair is a phrase of the period in the extended form:
// (FROM ABT 1720 TO 5 JUN 1750), (TO 0).
//
// Every output is ASCII without '@' and at most 128 bytes.
#pragma once

#include <optional>
#include <string>

#include "records/datecode.h"

namespace kvb::gedcom {

// Appends the DATE value of d to out.
void append_date(std::string& out, const Date& d);
std::string date_value(const Date& d);

// Appends the DATE value of a title's period; at least one date is present.
void append_period(std::string& out, const std::optional<Date>& from,
                   const std::optional<Date>& to);
std::string period_value(const std::optional<Date>& from, const std::optional<Date>& to);

// Whether GEDCOM can say d as it is (the first table above).
bool is_gedcom_date(const Date& d);

}  // namespace kvb::gedcom
