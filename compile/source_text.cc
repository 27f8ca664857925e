#include "compile/source_text.h"

#include <array>
#include <charconv>

#include "storage/error.h"
#include "storage/value_code.h"

namespace kvb::compile {
namespace {

// The bytes a word may begin with as they are (export/source_writer.cc).
constexpr std::array<bool, 256> make_plain_first() {
  std::array<bool, 256> t{};
  t[' '] = true;
  t['?'] = true;
  for (int c = '0'; c <= '9'; ++c) t[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = true;
  for (int c = 'a'; c <= 'z'; ++c) t[c] = true;
  for (int c = 0xC0; c <= 0xDD; ++c) t[c] = true;
  for (int c = 0xE0; c <= 0xFD; ++c) t[c] = true;
  return t;
}
constexpr std::array<bool, 256> kPlainFirst = make_plain_first();

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// A number in the decimal form the writer gives it: digits without a leading
// zero (0 alone excepted), after a '-' when negative. Bounded to 31 bits, the
// integers a base stores.
std::optional<int32_t> decimal(std::string_view s) {
  const bool negative = !s.empty() && s[0] == '-';
  const std::string_view digits = negative ? s.substr(1) : s;
  if (digits.empty() || digits.size() > 10) return std::nullopt;
  for (char c : digits) {
    if (!is_digit(c)) return std::nullopt;
  }
  if (digits[0] == '0' && (digits.size() > 1 || negative)) return std::nullopt;
  int64_t v = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (negative) v = -v;
  if (v < code::kMinInt || v > code::kMaxInt) return std::nullopt;
  return static_cast<int32_t>(v);
}

// A positive number below 100 without a leading zero: a day or a month.
std::optional<int32_t> small(std::string_view s) {
  if (s.empty() || s.size() > 2 || s[0] == '0' || s[0] == '-') return std::nullopt;
  return decimal(s);
}

// A year as year_text writes it: "-0" for 0, else a number other than 0.
std::optional<int32_t> year(std::string_view s) {
  if (s == "-0") return 0;
  const std::optional<int32_t> y = decimal(s);
  if (!y || *y == 0) return std::nullopt;
  return y;
}

// Whether the word looks meant for a date, so that "bad date" says more
// than "unknown item".
bool looks_like_date(std::string_view w) {
  if (w.empty()) return false;
  const char c = w[0];
  if (is_digit(c) || c == '~' || c == '?' || c == '<' || c == '>' || c == '-' || c == '!') {
    return true;
  }
  return (c == 'k' || c == 'm' || c == 'e' || c == 's') && w.size() > 1 &&
         (is_digit(w[1]) || w[1] == '~' || w[1] == '?' || w[1] == '<' || w[1] == '>' ||
          w[1] == '-');
}

std::optional<DeathReason> reason_of(char c) {
  switch (c) {
    case 'k':
      return DeathReason::ReasonK;
    case 'm':
      return DeathReason::ReasonM;
    case 'e':
      return DeathReason::ReasonE;
    case 's':
      return DeathReason::ReasonS;
    default:
      return std::nullopt;
  }
}

// The code of a date when the codec gives it back exactly and it is at most
// `limit` (stored integers have 31 bits; an optional date is twice its code).
std::optional<DateCode> code_of(std::string_view w, int64_t limit) {
  const std::optional<Date> d = parse_date(w);
  if (!d) return std::nullopt;
  const DateCode c = datecode::encode(*d);
  if (c <= 0 || c > limit || !(datecode::decode(c) == *d)) return std::nullopt;
  return c;
}

}  // namespace

void fail_syntax(std::string what) {
  throw SyntaxError{std::move(what)};
}

void fail_word(std::string_view what, std::string_view word) {
  fail_syntax(std::string(what) + " " + quote_text(word));
}

void split_words(std::string_view line, std::vector<std::string_view>& words) {
  words.clear();
  size_t start = 0;
  while (true) {
    const size_t space = line.find(' ', start);
    if (space == std::string_view::npos) {
      words.push_back(line.substr(start));
      return;
    }
    words.push_back(line.substr(start, space - start));
    start = space + 1;
  }
}

void decode_word(std::string_view word, std::string& text) {
  text.clear();
  size_t i = 0;
  if (word.size() >= 2 && word[0] == '_' && !kPlainFirst[static_cast<uint8_t>(word[1])]) {
    text += word[1];
    i = 2;
  }
  for (; i < word.size(); ++i) text += word[i] == '_' ? ' ' : word[i];
}

std::optional<Date> parse_date(std::string_view w) {
  const size_t slash = w.find('/');
  if (slash != std::string_view::npos) {
    const size_t second = w.find('/', slash + 1);
    if (second == std::string_view::npos) {
      const auto m = small(w.substr(0, slash));
      const auto y = year(w.substr(slash + 1));
      if (!m || !y) return std::nullopt;
      return Date::month_year(*m, *y);
    }
    const auto d = small(w.substr(0, slash));
    const auto m = small(w.substr(slash + 1, second - slash - 1));
    const auto y = year(w.substr(second + 1));
    if (!d || !m || !y) return std::nullopt;
    return Date::day_month_year(*d, *m, *y);
  }
  const size_t bar = w.find('|');
  if (bar != std::string_view::npos) {
    const auto y = year(w.substr(0, bar));
    const auto y2 = year(w.substr(bar + 1));
    if (!y || !y2) return std::nullopt;
    return Date::either_year(*y, *y2);
  }
  Precision p = Precision::Exact;
  if (!w.empty()) {
    switch (w[0]) {
      case '~':
        p = Precision::Circa;
        break;
      case '?':
        p = Precision::Uncertain;
        break;
      case '<':
        p = Precision::BeforeYear;
        break;
      case '>':
        p = Precision::AfterYear;
        break;
      default:
        break;
    }
  }
  const auto y = year(p == Precision::Exact ? w : w.substr(1));
  if (!y) return std::nullopt;
  return Date::year_only(p, *y);
}

DateCode date_code(std::string_view word) {
  const std::optional<DateCode> c = code_of(word, code::kMaxInt);
  if (!c) fail_word("bad date", word);
  return *c;
}

OptDateCode opt_date_code(std::string_view word) {
  if (word.empty()) return datecode::no_date;
  const std::optional<DateCode> c = code_of(word, code::kMaxInt / 2);
  if (!c) fail_word("bad date", word);
  return 2 * *c;
}

NumberedWord split_occurrence(std::string_view word) {
  const size_t dot = word.rfind('.');
  if (dot == std::string_view::npos) return {word, 0};
  const std::optional<int32_t> n = decimal(word.substr(dot + 1));
  if (!n || *n == 0) return {word, 0};
  return {word.substr(0, dot), *n};
}

bool begins_description(std::string_view w) {
  if (w.empty()) return false;
  const char c = w[0];
  if (c == '{' || c == '(' || c == '[' || c == '#' || c == '!') return true;
  return w == "0" || parse_date(w).has_value();
}

// ---- Descriptions ----

StringIndex DescriptionReader::word(std::string_view w) {
  decode_word(w, text_);
  return builder_.intern(text_);
}

bool DescriptionReader::read(std::span<const std::string_view> words, Person& p) {
  enum { kNone, kBirth, kDeath } dates = kNone;
  auto single = [&](StringIndex& field, std::string_view tag, std::string_view w) {
    if (field != 0) fail_word("a second", tag);
    field = word(w);
  };
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string_view w = words[i];
    const char c = w.empty() ? '\0' : w[0];
    if (c == '#') {
      if (i + 1 == words.size()) fail_word("no word after", w);
      const std::string_view arg = words[++i];
      if (w == "#salias") {
        p.surname_aliases.push_back(word(arg));
      } else if (w == "#nick") {
        p.nicknames.push_back(word(arg));
      } else if (w == "#alias") {
        p.aliases.push_back(word(arg));
      } else if (w == "#photo") {
        single(p.photo, w, arg);
      } else if (w == "#occu") {
        single(p.occupation, w, arg);
      } else if (w == "#src") {
        single(p.sources, w, arg);
      } else if (w == "#bp") {
        single(p.birth_place, w, arg);
      } else if (w == "#dp") {
        single(p.death_place, w, arg);
      } else {
        fail_word("unknown item", w);
      }
    } else if (c == '{' && w.size() >= 2 && w.back() == '}') {
      p.first_name_aliases.push_back(word(w.substr(1, w.size() - 2)));
    } else if (c == '(' && w.size() >= 2 && w.back() == ')') {
      single(p.public_name, "public name", w.substr(1, w.size() - 2));
    } else if (c == '[' && w.size() >= 2 && w.back() == ']') {
      title(w, p);
    } else if (w == "0") {
      if (dates == kNone) {
        dates = kBirth;  // the placeholder of a missing birth date
      } else if (dates == kBirth) {
        p.death = Death{Death::Kind::DeadNoDate, DeathReason::ReasonNone, 0};
        dates = kDeath;
      } else {
        fail_word("a third date", w);
      }
    } else if (w == "mj" || w == "?") {
      if (dates == kDeath) fail_word("a second death", w);
      p.death = Death{w == "mj" ? Death::Kind::DeadMj : Death::Kind::DeathUnknown,
                      DeathReason::ReasonNone, 0};
      dates = kDeath;
    } else if (c == '!') {
      if (dates != kNone) fail_word("a birth date after", w);
      p.birth = Birth{Birth::Kind::MarkedBirthDate, date_code(w.substr(1))};
      dates = kBirth;
    } else if (const auto reason = reason_of(c); reason && w.size() > 1 && looks_like_date(w)) {
      if (dates == kDeath) fail_word("a second death", w);
      p.death = Death{Death::Kind::Dead, *reason, date_code(w.substr(1))};
      dates = kDeath;
    } else if (looks_like_date(w)) {
      const DateCode d = date_code(w);
      if (dates == kNone) {
        p.birth = Birth{Birth::Kind::BirthDate, d};
        dates = kBirth;
      } else if (dates == kBirth) {
        p.death = Death{Death::Kind::Dead, DeathReason::ReasonNone, d};
        dates = kDeath;
      } else {
        fail_word("a third date", w);
      }
    } else {
      fail_word("unknown item", w);
    }
  }
  return !words.empty();
}

void DescriptionReader::title(std::string_view w, Person& p) {
  const std::string_view inner = w.substr(1, w.size() - 2);
  parts_.clear();
  size_t start = 0;
  while (true) {
    const size_t colon = inner.find(':', start);
    parts_.push_back(
        inner.substr(start, colon == std::string_view::npos ? inner.npos : colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  const size_t n = parts_.size();
  if (n < 3 || n > 6) fail_word("bad title", w);
  Title t;
  if (parts_[0] == "*") {
    t.name.kind = TitleName::Kind::MainTitle;
  } else if (parts_[0].empty()) {
    t.name.kind = TitleName::Kind::NoTitleName;
  } else {
    t.name = TitleName{TitleName::Kind::NamedTitle, word(parts_[0])};
  }
  t.ident = word(parts_[1]);
  t.place = word(parts_[2]);
  // The tail as the writer gives it: a start date alone, both dates (the
  // end one present), or both and the number (not 0).
  if (n == 4) {
    if (parts_[3].empty()) fail_word("bad title", w);
    t.start_date = opt_date_code(parts_[3]);
  } else if (n == 5) {
    if (parts_[4].empty()) fail_word("bad title", w);
    t.start_date = opt_date_code(parts_[3]);
    t.end_date = opt_date_code(parts_[4]);
  } else if (n == 6) {
    t.start_date = opt_date_code(parts_[3]);
    t.end_date = opt_date_code(parts_[4]);
    const std::optional<int32_t> nth = decimal(parts_[5]);
    if (!nth || *nth == 0) fail_word("bad title", w);
    t.nth = *nth;
  }
  p.titles.push_back(t);
}

void clear_description(Person& p) {
  p.photo = p.public_name = p.occupation = p.birth_place = p.death_place = p.sources = 0;
  p.nicknames.clear();
  p.aliases.clear();
  p.first_name_aliases.clear();
  p.surname_aliases.clear();
  p.titles.clear();
  p.birth = Birth{};
  p.death = Death{};
}

bool same_description(const PersonView& a, const PersonView& b) {
  auto same = [](auto x, auto y) { return std::equal(x.begin(), x.end(), y.begin(), y.end()); };
  return a.photo == b.photo && a.public_name == b.public_name && a.occupation == b.occupation &&
         a.birth_place == b.birth_place && a.death_place == b.death_place &&
         a.sources == b.sources && a.birth == b.birth && a.death == b.death &&
         same(a.nicknames, b.nicknames) && same(a.aliases, b.aliases) &&
         same(a.first_name_aliases, b.first_name_aliases) &&
         same(a.surname_aliases, b.surname_aliases) && same(a.titles, b.titles);
}

}  // namespace kvb::compile
