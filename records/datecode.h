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
  static Date month_year(int32_t m, int32_t y) {
    return Date{Form::MonthYear, 0, m, y, Precision::Exact, 0};
  }
  static Date year_only(Precision p, int32_t y) { return Date{Form::YearOnly, 0, 0, y, p, 0}; }
  static Date either_year(int32_t y, int32_t y2) {
    return Date{Form::YearOnly, 0, 0, y, Precision::EitherYear, y2};
  }
  friend bool operator==(const Date&, const Date&) = default;
};

namespace datecode {

namespace detail {
inline int32_t year_of(int64_t stored) {
  return static_cast<int32_t>(stored >= 2500 ? 2500 - stored : stored);
}
}  // namespace detail

// The exporter writes persons' dates straight from their codes; decode serves
// titles, the generator and the general paths.
inline Date decode(DateCode code) {
  using detail::year_of;
  const int64_t n = code;
  const int64_t r = n % 8;
  const int64_t q = n / 8;
  switch (r) {
    case 0: {
      const int64_t t = q / 31;
      return Date::day_month_year(static_cast<int32_t>(q % 31 + 1),
                                  static_cast<int32_t>(t % 12 + 1), year_of(t / 12));
    }
    case 1:
      return Date::month_year(static_cast<int32_t>(q % 12 + 1), year_of(q / 12));
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
      return Date::year_only(static_cast<Precision>(r - 2), year_of(q));
    default:  // 7, or a negative remainder
      return Date::either_year(year_of(q % 5000), year_of(q / 5000));
  }
}
inline std::optional<Date> decode_opt(OptDateCode n) {
  if (n == 0) return std::nullopt;
  return decode(n / 2);
}
DateCode encode(const Date& d);
OptDateCode encode_opt(const std::optional<Date>& d);
inline constexpr OptDateCode no_date = 0;

// Fixed-point millionths to floating point and back (x × 1e6 + 0.5, truncated).
double fixed_to_float(int64_t n);
int64_t float_to_fixed(double x);

}  // namespace datecode
}  // namespace kvb
