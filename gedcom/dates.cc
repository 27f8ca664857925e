/*
 * Writes a date of a base, or a pair of them, as the text of a GEDCOM DATE value. add_extended
 * produces the words whether or not GEDCOM allows the date; append_date and append_period decide,
 * by is_gedcom_date and the stricter is_plain, whether parentheses go around them. Output is
 * appended to the caller's string, and the two functions that return a string start from an empty
 * one.
 */
#include "gedcom/dates.h"

#include <charconv>

namespace kvb::gedcom {
namespace {

constexpr const char* kMonths[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                     "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

void add_number(std::string& out, int64_t n) {
  // An int64_t takes at most 20 characters with its sign, so to_chars cannot run out of room and
  // its error code needs no test.
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, r.ptr);
}

void add_year(std::string& out, int32_t y) {
  if (y < 0) {
    // Widened before the sign is changed, because the lowest int32_t has no positive counterpart
    // in 32 bits.
    add_number(out, -static_cast<int64_t>(y));
    out += " B.C.";
  } else {
    add_number(out, y);
  }
}

void add_month(std::string& out, int32_t m) {
  if (m >= 1 && m <= 12) {
    out += kMonths[m - 1];
  } else {
    add_number(out, m);
  }
}

bool good_year(int32_t y) {
  return y != 0 && y >= -9999 && y <= 9999;
}

int days_in_month(int32_t m, int32_t y) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // m must be 1 to 12, as it indexes the table; is_gedcom_date tests the month before it calls
  // this.
  if (m != 2) return kDays[m - 1];
  // 1900 has 28 days in February and 2000 has 29.
  const bool leap = y > 0 && (y % 4 == 0 && (y % 100 != 0 || y % 400 == 0));
  return leap ? 29 : 28;
}

// The date in the extended form (the GEDCOM form where GEDCOM can say it).
void add_extended(std::string& out, const Date& d) {
  switch (d.form) {
    case Date::Form::DayMonthYear:
      add_number(out, d.day);
      out += ' ';
      add_month(out, d.month);
      out += ' ';
      add_year(out, d.year);
      return;
    case Date::Form::MonthYear:
      add_month(out, d.month);
      out += ' ';
      add_year(out, d.year);
      return;
    case Date::Form::YearOnly:
      // The precision matters for a year alone; the two forms above have returned without looking
      // at it.
      break;
  }
  switch (d.precision) {
    case Precision::Exact:
      break;
    case Precision::Circa:
      out += "ABT ";
      break;
    case Precision::Uncertain:
      out += "EST ";
      break;
    case Precision::BeforeYear:
      out += "BEF ";
      break;
    case Precision::AfterYear:
      out += "AFT ";
      break;
    case Precision::EitherYear:
      out += "BET ";
      add_year(out, d.year);
      out += " AND ";
      add_year(out, d.year2);
      return;
  }
  add_year(out, d.year);
}

// A day, month and year, a month and year, or an exact year that GEDCOM can
// say: what FROM and TO take.
bool is_plain(const Date& d) {
  return is_gedcom_date(d) && (d.form != Date::Form::YearOnly || d.precision == Precision::Exact);
}

}  // namespace

bool is_gedcom_date(const Date& d) {
  if (!good_year(d.year)) return false;
  switch (d.form) {
    case Date::Form::DayMonthYear:
      return d.month >= 1 && d.month <= 12 && d.day >= 1 && d.day <= days_in_month(d.month, d.year);
    case Date::Form::MonthYear:
      return d.month >= 1 && d.month <= 12;
    case Date::Form::YearOnly:
      // year2 has a meaning for EitherYear alone, so it is not tested for the other precisions.
      return d.precision != Precision::EitherYear || good_year(d.year2);
  }
  return false;
}

void append_date(std::string& out, const Date& d) {
  if (is_gedcom_date(d)) {
    add_extended(out, d);
  } else {
    out += '(';
    add_extended(out, d);
    out += ')';
  }
}

std::string date_value(const Date& d) {
  std::string s;
  append_date(s, d);
  return s;
}

void append_period(std::string& out, const std::optional<Date>& from,
                   const std::optional<Date>& to) {
  // An absent end does not stand in the way. One end that is not plain puts the whole period in
  // parentheses, not just that date.
  const bool plain = (!from || is_plain(*from)) && (!to || is_plain(*to));
  if (!plain) out += '(';
  if (from) {
    out += "FROM ";
    add_extended(out, *from);
  }
  if (to) {
    if (from) out += ' ';
    out += "TO ";
    add_extended(out, *to);
  }
  if (!plain) out += ')';
}

std::string period_value(const std::optional<Date>& from, const std::optional<Date>& to) {
  std::string s;
  append_period(s, from, to);
  return s;
}

}  // namespace kvb::gedcom
