/*
 * Reads a GEDCOM DATE value into a date that a base can store, and tells whether the stored date
 * says the same. The text is split into capital words, parse_value takes the keyword and
 * parse_date the dates, and the DateValue they build keeps the calendar it was written in until
 * base_date has to_gregorian convert it. Text inside a phrase is parsed with `extended` set, which
 * loosens the grammar and bypasses that conversion. common_date is a shortcut in front of this
 * path, and base_period splits a period and sends its ends through it.
 */
#include "gedcom/ged_dates_in.h"

#include <unicode/calendar.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

namespace kvb::gedcom {
namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Changes ASCII letters alone and keeps the length, whatever the locale; other bytes pass through
// as they are.
std::string upper(std::string_view s) {
  std::string u(s);
  for (char& c : u) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return u;
}

std::string_view stripped(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// A number of at most `digits` decimal digits, the whole of s.
std::optional<int32_t> number(std::string_view s, size_t digits) {
  // The digit limit is what keeps n from overflowing: callers here ask for at most 9 digits, and
  // 999999999 fits in 32 bits. A sign is refused like any other character that is no digit.
  if (s.empty() || s.size() > digits) return std::nullopt;
  int32_t n = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

constexpr std::array<const char*, 12> kGregorianMonths = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                          "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
constexpr std::array<const char*, 12> kEnglishMonths = {
    "JANUARY", "FEBRUARY", "MARCH",     "APRIL",   "MAY",      "JUNE",
    "JULY",    "AUGUST",   "SEPTEMBER", "OCTOBER", "NOVEMBER", "DECEMBER"};
constexpr std::array<const char*, 13> kHebrewMonths = {
    "TSH", "CSH", "KSL", "TVT", "SHV", "ADR", "ADS", "NSN", "IYR", "SVN", "TMZ", "AAV", "ELL"};
constexpr std::array<const char*, 13> kFrenchMonths = {"VEND", "BRUM", "FRIM", "NIVO", "PLUV",
                                                       "VENT", "GERM", "FLOR", "PRAI", "MESS",
                                                       "THER", "FRUC", "COMP"};

// Gives the position counted from 1, so that 0 can mean "not found" and the result can be used as
// a condition. The tables are in capitals, and so must `word` be.
template <size_t N>
int32_t index_in(const std::array<const char*, N>& names, std::string_view word) {
  for (size_t i = 0; i < N; ++i) {
    if (word == names[i]) return static_cast<int32_t>(i + 1);
  }
  return 0;
}

int32_t gregorian_month(std::string_view word) {
  if (const int32_t m = index_in(kGregorianMonths, word)) return m;
  if (word == "SEPT") return 9;
  return index_in(kEnglishMonths, word);
}

// The month `word` names in calendar c, 0 for none; a Hebrew or French month
// sets the calendar when no escape did.
int32_t month_of(std::string_view word, Calendar& c, bool escaped) {
  switch (c) {
    case Calendar::Hebrew:
      return index_in(kHebrewMonths, word);
    case Calendar::French:
      return index_in(kFrenchMonths, word);
    case Calendar::Gregorian:
      if (const int32_t m = gregorian_month(word)) return m;
      // With an explicit @#DGREGORIAN@ a Hebrew or French month is an error, not a hint.
      if (escaped) return 0;
      if (const int32_t m = index_in(kHebrewMonths, word)) {
        // c is the caller's own field, so this assignment is what makes to_gregorian convert the
        // date later.
        c = Calendar::Hebrew;
        return m;
      }
      if (const int32_t m = index_in(kFrenchMonths, word)) {
        c = Calendar::French;
        return m;
      }
      return 0;
    // Julian, Roman and unknown calendars are written with the same month names as the Gregorian.
    default:
      return gregorian_month(word);
  }
}

bool is_bc(std::string_view word) {
  return word == "B.C." || word == "BC" || word == "BCE" || word == "B.C.E." || word == "(B.C.)";
}

std::optional<Calendar> escape_of(std::string_view word) {
  if (word == "@#DGREGORIAN@") return Calendar::Gregorian;
  if (word == "@#DJULIAN@") return Calendar::Julian;
  if (word == "@#DHEBREW@") return Calendar::Hebrew;
  // Can match although it holds a blank, because words_of does not split an escape.
  if (word == "@#DFRENCH R@") return Calendar::French;
  if (word == "@#DROMAN@") return Calendar::Roman;
  if (word == "@#DUNKNOWN@") return Calendar::Unknown;
  return std::nullopt;
}

// The words of a text in capitals; an escape "@#DFRENCH R@" is one word.
std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> words;
  const std::string u = upper(text);
  size_t i = 0;
  while (i < u.size()) {
    while (i < u.size() && is_blank(u[i])) ++i;
    if (i == u.size()) break;
    size_t j = i;
    if (u.compare(i, 3, "@#D") == 0) {
      // The search starts after the opening '@', which would otherwise be found as the closing
      // one. An escape that is not closed takes the rest of the text, and escape_of then refuses
      // it. No blank is needed after an escape: "@#DJULIAN@12" gives two words.
      const size_t close = u.find('@', i + 1);
      j = close == std::string::npos ? u.size() : close + 1;
    } else {
      while (j < u.size() && !is_blank(u[j])) ++j;
    }
    words.push_back(u.substr(i, j - i));
    i = j;
  }
  return words;
}

// The year of a YEAR word: "1720", or "1720/21" (the later year).
std::optional<std::pair<int32_t, bool>> year_of(std::string_view word) {
  const size_t slash = word.find('/');
  // With no slash, the substring runs to the end and the whole word has to be a number.
  const auto y = number(word.substr(0, slash), 6);
  if (!y) return std::nullopt;
  if (slash == std::string_view::npos) return std::pair{*y, false};
  const std::string_view after = word.substr(slash + 1);
  const auto s = number(after, 4);
  if (!s) return std::nullopt;
  // A second part as long as the first is a full year: "1720/1721" gives 1721.
  if (after.size() >= word.substr(0, slash).size()) return std::pair{*s, true};
  int32_t scale = 1;
  for (size_t k = 0; k < after.size(); ++k) scale *= 10;
  // The second part replaces as many last digits as it has: for "1720/21" scale is 100, and 1720 -
  // 20 + 21 is 1721. For "1699/00" that gives 1600, which is not later than 1699, so the next line
  // adds 100 and makes it 1700.
  int32_t later = *y - *y % scale + *s;
  if (later <= *y) later += scale;
  return std::pair{later, true};
}

// DATE from words [i, end); stops at AND, TO or `end`, and moves i past
// it. In the extended form (inside a phrase) there is no escape, a month may
// be a number and a day or year any number.
std::optional<CalendarDate> parse_date(const std::vector<std::string>& w, size_t& i, size_t end,
                                       bool extended) {
  // Fields not set below keep their defaults; to_gregorian and as_is read a day or month of 0 as
  // absent.
  CalendarDate d;
  bool escaped = false;
  if (!extended && i < end && w[i].compare(0, 3, "@#D") == 0) {
    const auto c = escape_of(w[i]);
    if (!c) return std::nullopt;
    d.calendar = *c;
    escaped = true;
    ++i;
  }
  size_t n = 0;  // the words of the date, B.C. left out
  while (i + n < end && w[i + n] != "AND" && w[i + n] != "TO" && !is_bc(w[i + n])) ++n;
  const size_t digits = extended ? 9 : 2;
  // The number of words decides the form: one is a year, two a month and year, three a day, month
  // and year. None, as in "BET AND 1850", or more than three is refused.
  switch (n) {
    case 1: {
      // YYYY-MM-DD
      const std::string_view t = w[i];
      // A form such as "1850-03-12" is taken where neither an escape nor a phrase says otherwise.
      // It returns at once, so no B.C. may follow it.
      if (!escaped && !extended && t.size() == 10 && t[4] == '-' && t[7] == '-') {
        const auto y = number(t.substr(0, 4), 4);
        const auto m = number(t.substr(5, 2), 2);
        const auto dd = number(t.substr(8, 2), 2);
        // The day is tested from below here; whether the month has that many days is left to
        // to_gregorian.
        if (!y || !m || !dd || *m < 1 || *m > 12 || *dd < 1) return std::nullopt;
        d.year = *y, d.month = *m, d.day = *dd;
        ++i;
        return d;
      }
      break;
    }
    case 2:
    case 3: {
      if (n == 3) {
        const auto day = number(w[i], digits);
        if (!day || (!extended && *day < 1)) return std::nullopt;
        d.day = *day;
        ++i;
      }
      d.month = month_of(w[i], d.calendar, escaped);
      // The name is tried before the number, so "(1 13 1850)" is read with month 13, the way
      // add_extended in dates.cc writes a month that has no name.
      if (d.month == 0 && extended) {
        const auto m = number(w[i], digits);
        if (!m) return std::nullopt;
        d.month = *m;
      }
      if (d.month == 0) return std::nullopt;
      ++i;
      break;
    }
    default:
      return std::nullopt;
  }
  // i is at the last of the n words counted above, so w[i] exists. In a phrase the year is a bare
  // number without the slash form, and -1 marks one that could not be read, which the next test
  // turns away.
  const auto y =
      extended ? std::optional(std::pair{number(w[i], 9).value_or(-1), false}) : year_of(w[i]);
  if (!y || y->first < 0) return std::nullopt;
  d.year = y->first;
  d.dual = y->second;
  ++i;
  if (i < end && is_bc(w[i])) {
    // 44 B.C. is held as -44, so -1 is followed directly by 1.
    d.year = -d.year;
    ++i;
  }
  return d;
}

// A value from words [0, w.size()); INT is read apart.
std::optional<DateValue> parse_value(const std::vector<std::string>& w, bool extended) {
  using Kind = DateValue::Kind;
  DateValue v;
  v.extended = extended;
  if (w.empty()) return std::nullopt;
  // Assumes a keyword in w[0]; the last branch sets i back to 0, because there the first word
  // belongs to the date itself.
  size_t i = 1;
  const std::string& k = w[0];
  if (k == "ABT" || k == "ABOUT") {
    v.kind = Kind::About;
  } else if (k == "CAL") {
    v.kind = Kind::Calculated;
  } else if (k == "EST") {
    v.kind = Kind::Estimated;
  } else if (k == "BEF" || k == "BEFORE") {
    v.kind = Kind::Before;
  } else if (k == "AFT" || k == "AFTER") {
    v.kind = Kind::After;
  } else if (k == "BET") {
    v.kind = Kind::Between;
  } else if (k == "FROM") {
    v.kind = Kind::From;
  } else if (k == "TO") {
    v.kind = Kind::To;
  } else {
    v.kind = Kind::Exact;
    i = 0;
  }
  const auto first = parse_date(w, i, w.size(), extended);
  if (!first) return std::nullopt;
  v.first = *first;
  // BET cannot do without its second date, while FROM may end after the first. The kind becomes
  // FromTo once the second date has been read, so `second` has a meaning for Between and FromTo
  // alone.
  if (v.kind == Kind::Between || (v.kind == Kind::From && i < w.size())) {
    if (i >= w.size() || w[i] != (v.kind == Kind::Between ? "AND" : "TO")) return std::nullopt;
    ++i;
    const auto second = parse_date(w, i, w.size(), extended);
    if (!second) return std::nullopt;
    v.second = *second;
    if (v.kind == Kind::From) v.kind = Kind::FromTo;
  }
  // Words left over make the whole value unreadable: in "ABT 1850 TO 1860" parse_date stops at TO,
  // and About takes no second date.
  if (i != w.size()) return std::nullopt;
  return v;
}

// The text inside a phrase "(…)", or nothing when text is not one.
std::optional<std::string_view> phrase_of(std::string_view text) {
  if (text.empty() || text.front() != '(') return std::nullopt;
  // The last ')' counts, so parentheses inside the phrase are kept and text after it is dropped.
  // With no ')' the phrase runs to the end of the text. The first character is '(', so a position
  // found is at least 1 and close - 1 does not wrap.
  const size_t close = text.rfind(')');
  return stripped(text.substr(1, close == std::string_view::npos ? close : close - 1));
}

bool gregorian_leap(int32_t y) {
  // There is no year 0, so -1 stands for the astronomical year 0 and is a leap year, as is -5.
  // This differs from days_in_month in dates.cc, which gives February 28 days in B.C. years.
  const int64_t a = y < 0 ? int64_t{y} + 1 : y;  // astronomical numbering
  return (a % 4 == 0 && a % 100 != 0) || a % 400 == 0;
}

int32_t days_in_gregorian_month(int32_t m, int32_t y) {
  // m must be 1 to 12. to_gregorian checks this for a month that is present, and parse_date gives
  // no day without a month.
  static constexpr int32_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && gregorian_leap(y) ? 29 : kDays[m - 1];
}

// A day of the proleptic Gregorian calendar from its Julian day number.
CalendarDate gregorian_of_jdn(int64_t jdn) {
  // Richards' algorithm, valid for every Julian day number from 0.
  const int64_t f = jdn + 1401 + (((4 * jdn + 274277) / 146097) * 3) / 4 - 38;
  const int64_t e = 4 * f + 3;
  const int64_t g = (e % 1461) / 4;
  const int64_t h = 5 * g + 2;
  CalendarDate d;
  // For 2375840, f is 2377252, e 9509011, g 205 and h 1027, which gives day 22, month 9 and year
  // 1792.
  d.day = static_cast<int32_t>((h % 153) / 5 + 1);
  d.month = static_cast<int32_t>((h / 153 + 2) % 12 + 1);
  const int64_t year = e / 1461 - 4716 + (14 - d.month) / 12;
  // The formula counts a year 0, which is 1 B.C.; the shift turns 0 into -1 and -1 into -2.
  d.year = static_cast<int32_t>(year <= 0 ? year - 1 : year);
  return d;
}

// The French republican calendar: twelve months of 30 days and five or six
// complementary days; the year I began on 22 September 1792 (Julian day
// 2375840). The years 3, 7, 11 and 15 had six complementary days as the
// calendar was used; from the year 20 on, Romme's rule (every fourth year,
// but not every hundredth unless every four hundredth) is followed.
bool french_leap(int32_t y) {
  if (y < 20) return y == 3 || y == 7 || y == 11 || y == 15;
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

constexpr int32_t kMaxFrenchYear = 708;  // beyond, past the years of a base

std::optional<CalendarDate> gregorian_of_french(int32_t day, int32_t month, int32_t year) {
  // The upper limit also bounds the loop below, which goes through the years one by one.
  if (year < 1 || year > kMaxFrenchYear) return std::nullopt;
  // Month 13 is COMP, the complementary days. The month itself is not tested here; to_gregorian
  // has limited it to 1 to 13.
  const int32_t length = month == 13 ? (french_leap(year) ? 6 : 5) : 30;
  if (day < 1 || day > length) return std::nullopt;
  int64_t jdn = 2375840;
  for (int32_t y = 1; y < year; ++y) jdn += french_leap(y) ? 366 : 365;
  // For 18 BRUM 8, the seven years before add 2557 days and the month and day 30 + 17, which gives
  // 2378444, or 9 November 1799.
  jdn += int64_t{30} * (month - 1) + day - 1;
  return gregorian_of_jdn(jdn);
}

// Julian and Hebrew days through ICU's calendars.
std::optional<CalendarDate> gregorian_by_icu(Calendar c, int32_t day, int32_t month, int32_t year) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Calendar> from;
  if (c == Calendar::Julian) {
    auto julian =
        std::make_unique<icu::GregorianCalendar>(icu::TimeZone::getGMT()->clone(), status);
    // ICU's calendar changes from Julian to Gregorian at a set moment; moving that to the end of
    // time makes it Julian throughout.
    julian->setGregorianChange(U_DATE_MAX, status);
    from = std::move(julian);
  } else {
    from.reset(icu::Calendar::createInstance(icu::TimeZone::getGMT()->clone(),
                                             icu::Locale("en@calendar=hebrew"), status));
  }
  if (U_FAILURE(status) || !from) return std::nullopt;
  // Without this ICU would roll a day that does not exist, such as 30 FEB, into the next month;
  // now getTime reports an error for it.
  from->setLenient(false);
  // A new calendar holds the present moment, and its leftover fields would mix with those set
  // below.
  from->clear();
  int32_t icu_month = month - 1;
  if (c == Calendar::Julian) {
    // ICU's extended year counts a year 0, so 1 B.C., held as -1, is passed as 0.
    from->set(UCAL_EXTENDED_YEAR, year < 0 ? year + 1 : year);
  } else {
    if (year < 1) return std::nullopt;
    from->set(UCAL_EXTENDED_YEAR, year);
    // ICU numbers Adar I 5 and Adar 6, used in leap years and every year;
    // GEDCOM's ADR is Adar I in a leap year and Adar otherwise, ADS Adar II.
    const bool leap = (7 * int64_t{year} + 1) % 19 < 7;
    // 5784 is a leap year, so ADR goes to 5 and ADS to 6. 5783 is not, and both go to 6, the only
    // Adar it has. From NSN on, GEDCOM's order and ICU's run together again.
    if (month == 6) icu_month = leap ? 5 : 6;
    if (month == 7) icu_month = 6;
    if (month >= 8) icu_month = month - 1;
  }
  from->set(UCAL_MONTH, icu_month);
  from->set(UCAL_DATE, day);
  const UDate t = from->getTime(status);
  if (U_FAILURE(status)) return std::nullopt;
  icu::GregorianCalendar to(icu::TimeZone::getGMT()->clone(), status);
  // The reverse of the setting above: the change lies before all dates, so early days also come
  // out in the Gregorian calendar.
  to.setGregorianChange(U_DATE_MIN, status);
  to.setTime(t, status);
  CalendarDate g;
  g.day = to.get(UCAL_DATE, status);
  g.month = to.get(UCAL_MONTH, status) + 1;
  const int32_t y = to.get(UCAL_EXTENDED_YEAR, status);
  if (U_FAILURE(status)) return std::nullopt;
  g.year = y <= 0 ? y - 1 : y;
  return g;
}

}  // namespace

std::optional<DateValue> parse_date_value(std::string_view text) {
  text = stripped(text);
  if (const auto phrase = phrase_of(text)) {
    // A phrase is first tried as a date, which is how values that append_date put in parentheses,
    // such as "(31 FEB 1850)", are read back as dates. What does not parse is kept as the phrase's
    // text.
    if (auto v = parse_value(words_of(*phrase), true)) return v;
    DateValue v;
    v.kind = DateValue::Kind::Phrase;
    v.phrase = std::string(*phrase);
    return v;
  }
  const std::string head = upper(text.substr(0, 4));
  if (head == "INT " || head == "INT\t") {
    // The phrase: from the first '(' that is not "(B.C.)".
    size_t open = 0;
    for (;;) {
      open = text.find('(', open);
      if (open == std::string_view::npos || upper(text.substr(open, 6)) != "(B.C.)") break;
      // Moves past the '(' of "(B.C.)", which stays among the date's words, where is_bc knows it.
      ++open;
    }
    auto v = parse_value(words_of(text.substr(4, open == std::string_view::npos ? open : open - 4)),
                         false);
    // A single date without a keyword may follow INT, so "INT ABT 1850 (about then)" is refused.
    if (!v || v->kind != DateValue::Kind::Exact) return std::nullopt;
    v->kind = DateValue::Kind::Interpreted;
    // The text from `open` on begins with '(', so phrase_of gives a value and can be dereferenced.
    if (open != std::string_view::npos) v->phrase = std::string(*phrase_of(text.substr(open)));
    return v;
  }
  return parse_value(words_of(text), false);
}

std::optional<CalendarDate> to_gregorian(const CalendarDate& d) {
  const bool has_day = d.day != 0, has_month = d.month != 0;
  if (has_month &&
      (d.month < 1 ||
       d.month > (d.calendar == Calendar::Hebrew || d.calendar == Calendar::French ? 13 : 12))) {
    return std::nullopt;
  }
  std::optional<CalendarDate> g;
  switch (d.calendar) {
    case Calendar::Gregorian:
      // The one place where a Gregorian day is held against the length of its month outside
      // common_date. Values read from a phrase do not come here.
      if (has_day && d.day > days_in_gregorian_month(d.month, d.year)) return std::nullopt;
      g = d;
      break;
    case Calendar::Julian:
      // A year without a month cannot be shifted by days, so it keeps its number.
      if (!has_month) {
        g = d;
        break;
      }
      // For a month without a day, the 15th stands in, so that the result is the month in which
      // its middle falls. The made-up day is taken out again at the end.
      g = gregorian_by_icu(d.calendar, has_day ? d.day : 15, d.month, d.year);
      break;
    case Calendar::Hebrew:
      if (!has_month) {
        g = d;
        // The Hebrew year 5784 becomes 2024, where the larger part of it lies.
        g->year = d.year - 3760;
        break;
      }
      g = gregorian_by_icu(d.calendar, has_day ? d.day : 15, d.month, d.year);
      break;
    case Calendar::French:
      if (!has_month) {
        if (d.year < 1 || d.year > kMaxFrenchYear) return std::nullopt;
        g = d;
        // The French year 1 began in September 1792 and becomes 1793, which holds most of it.
        g->year = d.year + 1792;
        break;
      }
      // The complementary days number five or six, so their middle is the 3rd; a 15th would be
      // refused.
      g = gregorian_of_french(has_day ? d.day : (d.month == 13 ? 3 : 15), d.month, d.year);
      break;
    case Calendar::Roman:
    case Calendar::Unknown:
      return std::nullopt;
  }
  if (!g) return std::nullopt;
  g->calendar = Calendar::Gregorian;
  // The year is already the later of the two, chosen in year_of, so the mark has no further use.
  g->dual = false;
  if (!has_day) g->day = 0;
  if (!has_month) g->month = 0;
  return g;
}

namespace {

// The date of a base of a date read, as it stands.
Date as_is(const CalendarDate& g) {
  // Takes the finest form that the fields present allow.
  if (g.day != 0) return Date::day_month_year(g.day, g.month, g.year);
  if (g.month != 0) return Date::month_year(g.month, g.year);
  return Date::year_only(Precision::Exact, g.year);
}

bool year_only(const CalendarDate& d) {
  return d.day == 0 && d.month == 0;
}

// Whether a base holds d: its code decodes back to it and is a stored
// integer (31 bits).
bool survives_code(const Date& d) {
  // The round trip spares this code from knowing the ranges of the fields: one that the code
  // cannot hold shows as a date that differs.
  const DateCode c = datecode::encode(d);
  return c >= 0 && c < (DateCode{1} << 30) && datecode::decode(c) == d;
}

// An extended value: its fields as they stand, exact when a base can hold
// them.
BaseDate extended_date(const DateValue& v) {
  using Kind = DateValue::Kind;
  BaseDate r;
  bool exact = true;
  switch (v.kind) {
    case Kind::Exact:
      r.date = as_is(v.first);
      break;
    case Kind::About:
    case Kind::Calculated:
    case Kind::Estimated:
    case Kind::Before:
    case Kind::After:
      r.date = Date::year_only(v.kind == Kind::Estimated ? Precision::Uncertain
                               : v.kind == Kind::Before  ? Precision::BeforeYear
                               : v.kind == Kind::After   ? Precision::AfterYear
                                                         : Precision::Circa,
                               v.first.year);
      // The base keeps a year alone with these precisions, so a day or month given is lost and the
      // result is not exact. CAL has no precision of its own and shares Circa with ABT, so it is
      // not exact either.
      exact = v.kind != Kind::Calculated && year_only(v.first);
      break;
    case Kind::Between:
      r.date = Date::either_year(v.first.year, v.second.year);
      exact = year_only(v.first) && year_only(v.second);
      break;
    default:  // a period: its first date
      r.date = as_is(v.first);
      exact = false;
      break;
  }
  // The branches above have all set r.date, so it can be dereferenced.
  if (!survives_code(*r.date)) return {};
  r.exact = exact;
  return r;
}

}  // namespace

BaseDate base_date(const DateValue& v, bool wide_ranges_exact) {
  using Kind = DateValue::Kind;
  if (v.kind == Kind::Phrase) return {};
  // Has to come before to_gregorian, which would turn away a date such as 31 FEB that a phrase may
  // hold.
  if (v.extended) return extended_date(v);
  // A date converted from another calendar, or written with two years, is stored in a form that
  // differs from the file's, so it does not count as exact.
  const auto plain = [](const CalendarDate& d) {
    return d.calendar == Calendar::Gregorian && !d.dual;
  };
  const auto g1 = to_gregorian(v.first);
  const auto g2 =
      v.kind == Kind::Between || v.kind == Kind::FromTo ? to_gregorian(v.second) : std::nullopt;
  BaseDate r;
  switch (v.kind) {
    case Kind::Exact:
    case Kind::From:
    case Kind::To:
    case Kind::Interpreted:
      if (!g1) return {};
      r.date = as_is(*g1);
      // FROM, TO and INT are dropped from the stored date, so these kinds are not exact even when
      // the date itself is.
      r.exact = v.kind == Kind::Exact && plain(v.first);
      break;
    case Kind::About:
    case Kind::Calculated:
    case Kind::Estimated:
    case Kind::Before:
    case Kind::After: {
      if (!g1) return {};
      const Precision p = v.kind == Kind::Estimated ? Precision::Uncertain
                          : v.kind == Kind::Before  ? Precision::BeforeYear
                          : v.kind == Kind::After   ? Precision::AfterYear
                                                    : Precision::Circa;
      r.date = Date::year_only(p, g1->year);
      r.exact = v.kind != Kind::Calculated && plain(v.first) && year_only(v.first);
      break;
    }
    case Kind::Between:
    case Kind::FromTo: {
      // When one end cannot be converted, the other is kept alone instead of losing both.
      if (!g1 || !g2) {
        if (!g1 && !g2) return {};
        r.date = as_is(g1 ? *g1 : *g2);
        break;
      }
      const int32_t y1 = g1->year, y2 = g2->year;
      // Two dates in one year, as in "BET MAR 1850 AND JUN 1850", leave no choice of years and
      // become the year 1850.
      if (y1 == y2) {
        r.date = Date::year_only(Precision::Exact, y1);
        break;
      }
      r.date = Date::either_year(y1, y2);
      // Unless the caller accepts wide ranges, the years must be in order and at most two apart:
      // "BET 1850 AND 1852" is exact, "BET 1850 AND 1860" is stored the same way but is not.
      r.exact = v.kind == Kind::Between && plain(v.first) && plain(v.second) &&
                year_only(v.first) && year_only(v.second) &&
                (wide_ranges_exact || (y1 < y2 && y2 - y1 <= 2));
      break;
    }
    case Kind::Phrase:
      return {};
  }
  if (!survives_code(*r.date)) return {};
  return r;
}

// Two kinds of nothing are kept apart: an absent date gives the code no_date, while an empty
// result means that the date has no optional code.
std::optional<OptDateCode> opt_code(const std::optional<Date>& d) {
  if (!d) return datecode::no_date;
  const DateCode c = datecode::encode(*d);
  // The limit is half that of survives_code, so a code accepted there can still be refused here.
  if (c < 0 || c >= (DateCode{1} << 29)) return std::nullopt;
  return datecode::encode_opt(d);
}

namespace {

// The forms most dates of a file take, read without splitting words: "YYYY",
// "MON YYYY", "D MON YYYY", "ABT|EST|BEF|AFT YYYY", in capitals and single
// spaces. Anything else is left to the whole grammar (nothing).
std::optional<BaseDate> common_date(std::string_view t) {
  Precision p = Precision::Exact;
  if (t.size() > 4 && t[3] == ' ') {
    const std::string_view k = t.substr(0, 3);
    p = k == "ABT"   ? Precision::Circa
        : k == "EST" ? Precision::Uncertain
        : k == "BEF" ? Precision::BeforeYear
        : k == "AFT" ? Precision::AfterYear
                     : Precision::EitherYear;  // none of them
    // EitherYear serves as the mark for "no keyword", since this function does not read ranges.
    // "MAY 1850" also has a blank at index 3 and goes on below.
    if (p != Precision::EitherYear) {
      const auto y = number(t.substr(4), 4);
      if (!y) return std::nullopt;
      const Date d = Date::year_only(p, *y);
      // An empty BaseDate is a final answer, "no date", and ends the search. Returning nothing
      // instead would send the text through the whole grammar.
      if (!survives_code(d)) return BaseDate{};
      return BaseDate{d, true};
    }
  }
  const size_t last = t.rfind(' ');
  const auto y = number(last == std::string_view::npos ? t : t.substr(last + 1), 4);
  if (!y) return std::nullopt;
  if (last == std::string_view::npos) {
    const Date d = Date::year_only(Precision::Exact, *y);
    if (!survives_code(d)) return BaseDate{};
    return BaseDate{d, true};
  }
  const std::string_view before = t.substr(0, last);
  const size_t space = before.find(' ');
  const std::string_view mon = space == std::string_view::npos ? before : before.substr(space + 1);
  // In "12 MAR 1850", `before` is "12 MAR" and `mon` is "MAR". Full month names and those of other
  // calendars give 0 and are left to the grammar.
  const int32_t m = mon.size() == 3 ? index_in(kGregorianMonths, mon) : 0;
  if (m == 0) return std::nullopt;
  if (space == std::string_view::npos) {
    const Date d = Date::month_year(m, *y);
    if (!survives_code(d)) return BaseDate{};
    return BaseDate{d, true};
  }
  const auto day = number(before.substr(0, space), 2);
  if (!day || *day < 1) return std::nullopt;
  // The form is understood and the day impossible, so this is settled here as no date.
  if (*day > days_in_gregorian_month(m, *y)) return BaseDate{};
  const Date d = Date::day_month_year(*day, m, *y);
  if (!survives_code(d)) return BaseDate{};
  return BaseDate{d, true};
}

}  // namespace

BaseDate base_date(std::string_view text, bool wide_ranges_exact) {
  // wide_ranges_exact is not needed for this step, as ranges do not come out of common_date.
  if (const auto common = common_date(text)) return *common;
  const auto v = parse_date_value(text);
  if (!v) return {};
  return base_date(*v, wide_ranges_exact);
}

BasePeriod base_period(std::string_view text, bool wide_ranges_exact) {
  using Kind = DateValue::Kind;
  BasePeriod r;
  text = stripped(text);
  const auto phrase = phrase_of(text);
  // The words are split here, not by parse_value as one period, because "FROM ABT 1720 TO 5 JUN
  // 1750" has a keyword inside an end, which parse_date does not take. Cut at TO, the two ends
  // "ABT 1720" and "5 JUN 1750" are values that parse_value can read.
  std::vector<std::string> w = words_of(phrase ? *phrase : text);
  if (!w.empty() && (w[0] == "FROM" || w[0] == "TO")) {
    // FROM a [TO b] | TO b, a and b values of their own inside a phrase.
    const auto to = std::find(w.begin() + 1, w.end(), std::string("TO"));
    const bool from = w[0] == "FROM";
    const std::vector<std::string> a(w.begin() + 1, from ? to : w.end());
    const std::vector<std::string> b(from ? (to == w.end() ? to : to + 1) : w.begin() + 1, w.end());
    const auto read = [&](const std::vector<std::string>& words, std::optional<Date>& out) {
      const auto v = parse_value(words, phrase.has_value());
      // An end must not be a period itself.
      if (!v || v->kind == Kind::From || v->kind == Kind::To || v->kind == Kind::FromTo) {
        return false;
      }
      const BaseDate d = base_date(*v, wide_ranges_exact);
      out = d.date;
      // The date is handed over even when false is returned, so a value that is not exact still
      // gives the title a date. Outside a phrase GEDCOM allows no keyword in an end, so there ABT
      // costs the exactness.
      return d.exact && (phrase || v->kind == Kind::Exact);
    };
    bool exact = true;
    if (from) exact = read(a, r.from) && exact;
    // read stands before && so that it runs even when the first end was not exact; the other way
    // round, the second date would be skipped.
    if (!from || to != w.end()) exact = read(b, r.to) && exact;
    // When neither end gave a date, control falls through to the reading of the whole text below.
    if (r.from || r.to) {
      r.exact = exact;
      return r;
    }
  }
  // Any other date: where the title began.
  r.from = base_date(text, wide_ranges_exact).date;
  return r;
}

}  // namespace kvb::gedcom
