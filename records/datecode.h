// The date codec: a date of a record is one integer.
//
// A DateCode always stands for a date; its three low bits give the form:
//   0      DayMonthYear  8 × (31 × (12 × Y + m − 1) + d − 1)
//   1      MonthYear     8 × (12 × Y + m − 1) + 1
//   2..6   YearOnly      8 × Y + 2 + precision (Exact, Circa, Uncertain, BeforeYear, AfterYear)
//   7      EitherYear    8 × (5000 × Y2 + Y) + 7
// where Y is the stored year of y: y when y > 0, 2500 − y when y ≤ 0.
// An OptDateCode is 0 for no date and 2 × DateCode otherwise.
//
// Decoding never fails: every integer decodes to some date. Encoding applies
// the formulas as they stand; only valid fields (day 1–31, month 1–12,
// positive years below 2500, EitherYear first years down to −2499) survive a
// round trip.
#pragma once

#include <cstdint>
#include <optional>

#include "records/records.h"

namespace kvb {

enum class Precision : uint8_t { Exact = 0, Circa, Uncertain, BeforeYear, AfterYear, EitherYear };

struct Date {
  enum class Form : uint8_t { DayMonthYear, MonthYear, YearOnly };
  Form form = Form::YearOnly;
  int32_t day = 0;    // DayMonthYear only
  int32_t month = 0;  // DayMonthYear and MonthYear
  int32_t year = 0;
  Precision precision = Precision::Exact;  // YearOnly only
  int32_t year2 = 0;                       // YearOnly with EitherYear only

  static Date day_month_year(int32_t d, int32_t m, int32_t y) {
    return Date{Form::DayMonthYear, d, m, y, Precision::Exact, 0};
  }
  static Date month_year(int32_t m, int32_t y) { return Date{Form::MonthYear, 0, m, y, Precision::Exact, 0}; }
  static Date year_only(Precision p, int32_t y) { return Date{Form::YearOnly, 0, 0, y, p, 0}; }
  static Date either_year(int32_t y, int32_t y2) {
    return Date{Form::YearOnly, 0, 0, y, Precision::EitherYear, y2};
  }
  friend bool operator==(const Date&, const Date&) = default;
};

namespace datecode {

Date decode(DateCode n);
std::optional<Date> decode_opt(OptDateCode n);
DateCode encode(const Date& d);
OptDateCode encode_opt(const std::optional<Date>& d);
inline constexpr OptDateCode no_date = 0;

// Fixed-point millionths to floating point and back (x × 1e6 + 0.5, truncated).
double fixed_to_float(int64_t n);
int64_t float_to_fixed(double x);

}  // namespace datecode
}  // namespace kvb
