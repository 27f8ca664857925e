#include "records/datecode.h"

namespace kvb::datecode {
namespace {

// Arithmetic is done in 64 bits and the code kept to 32, so that out-of-range
// fields encode by the formulas without undefined overflow.
int64_t stored_year(int64_t y) {
  return y > 0 ? y : 2500 - y;
}

}  // namespace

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

double fixed_to_float(int64_t n) {
  return static_cast<double>(n) / 1000000.0;
}

int64_t float_to_fixed(double x) {
  return static_cast<int64_t>(x * 1000000.0 + 0.5);
}

}  // namespace kvb::datecode
