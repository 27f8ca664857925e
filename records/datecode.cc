#include "records/datecode.h"

namespace kvb::datecode {
namespace {

// Arithmetic is done in 64 bits and the code kept to 32, so that out-of-range
// fields encode by the formulas without undefined overflow.
int64_t stored_year(int64_t y) { return y > 0 ? y : 2500 - y; }
int32_t year_of(int64_t stored) { return static_cast<int32_t>(stored >= 2500 ? 2500 - stored : stored); }

}  // namespace

Date decode(DateCode code) {
  const int64_t n = code;
  const int64_t r = n % 8;
  const int64_t q = n / 8;
  switch (r) {
    case 0: {
      const int64_t t = q / 31;
      return Date::day_month_year(static_cast<int32_t>(q % 31 + 1), static_cast<int32_t>(t % 12 + 1),
                                  year_of(t / 12));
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

std::optional<Date> decode_opt(OptDateCode n) {
  if (n == 0) return std::nullopt;
  return decode(n / 2);
}

DateCode encode(const Date& d) {
  const int64_t y = stored_year(d.year);
  int64_t code = 0;
  switch (d.form) {
    case Date::Form::DayMonthYear:
      code = 8 * (31 * (12 * y + d.month - 1) + d.day - 1);
      break;
    case Date::Form::MonthYear:
      code = 8 * (12 * y + d.month - 1) + 1;
      break;
    case Date::Form::YearOnly:
      if (d.precision == Precision::EitherYear) {
        code = 8 * (5000 * stored_year(d.year2) + y) + 7;
      } else {
        code = 8 * y + 2 + static_cast<int64_t>(d.precision);
      }
      break;
  }
  return static_cast<DateCode>(static_cast<uint32_t>(code));
}

OptDateCode encode_opt(const std::optional<Date>& d) {
  if (!d) return no_date;
  return static_cast<OptDateCode>(static_cast<uint32_t>(encode(*d)) * 2u);
}

double fixed_to_float(int64_t n) { return static_cast<double>(n) / 1000000.0; }

int64_t float_to_fixed(double x) { return static_cast<int64_t>(x * 1000000.0 + 0.5); }

}  // namespace kvb::datecode
