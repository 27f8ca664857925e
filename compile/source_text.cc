/*
 * Turns the words of a source line into dates, occurrence numbers, titles and the description
 * fields of a Person. split_words cuts a line into views of it, so the line must outlive them;
 * DescriptionReader::read walks such views item by item, decodes their texts and interns them in
 * the BlockStrings it was given. Dates pass through parse_date, which looks at the form, then
 * code_of, which asks the codec to give the same date back. BlockStrings must be cleared before
 * its first use, filled by intern, then resolved against the base. Bad input leaves by a thrown
 * SyntaxError, which may leave a Person half filled.
 */
#include "compile/source_text.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstring>

#include "records/source_words.h"
#include "storage/error.h"
#include "storage/value_code.h"

namespace kvb::compile {
namespace {

using source_words::kPlainFirst;

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// A number in the decimal form the writer gives it: digits without a leading
// zero (0 alone excepted), after a '-' when negative. Bounded to 31 bits, the
// integers a base stores. -1 - 2^31 for none.
constexpr int64_t kNone = INT64_MIN;
int64_t number(const char* p, const char* end) {
  const bool negative = p != end && *p == '-';
  p += negative;
  const ptrdiff_t n = end - p;
  // Ten digits at most keep v far below the overflow of 64 bits; a ten-digit number too large,
  // such as 9999999999, is left to the range test at the end. "0" passes, while "007", "-0", "-"
  // and the empty word give none.
  if (n == 0 || n > 10 || (*p == '0' && (n > 1 || negative))) return kNone;
  int64_t v = 0;
  for (; p != end; ++p) {
    // A byte below '0' wraps to a large unsigned value, so one comparison refuses the bytes on
    // both sides of the digits.
    const unsigned d = static_cast<unsigned char>(*p) - '0';
    if (d > 9) return kNone;
    v = 10 * v + d;
  }
  if (negative) v = -v;
  return v < code::kMinInt || v > code::kMaxInt ? kNone : v;
}

std::optional<int32_t> decimal(std::string_view s) {
  const int64_t v = number(s.data(), s.data() + s.size());
  if (v == kNone) return std::nullopt;
  return static_cast<int32_t>(v);
}

// A day or a month: a positive number below 100 without a leading zero.
int64_t small(const char* p, const char* end) {
  if (end - p > 2 || p == end || *p == '-') return kNone;
  return number(p, end);
}

// A year as year_text writes it: "-0" for 0, else a number other than 0.
int64_t year(const char* p, const char* end) {
  // Tested first because number refuses "-0". A plain "0" is no year, which leaves that word free
  // to be the placeholder in a description.
  if (end - p == 2 && p[0] == '-' && p[1] == '0') return 0;
  const int64_t y = number(p, end);
  return y == 0 ? kNone : y;
}

// Whether the word looks meant for a date, so that "bad date" says more
// than "unknown item".
bool looks_like_date(std::string_view w) {
  if (w.empty()) return false;
  const char c = w[0];
  if (is_digit(c) || c == '~' || c == '?' || c == '<' || c == '>' || c == '-' || c == '!') {
    return true;
  }
  // A reason letter counts when a date seems to follow it: "k1916" does, while "k" alone or "mj"
  // does not.
  return (c == 'k' || c == 'm' || c == 'e' || c == 's') && w.size() > 1 &&
         (is_digit(w[1]) || w[1] == '~' || w[1] == '?' || w[1] == '<' || w[1] == '>' ||
          w[1] == '-');
}

// A hash of a word for the table of a block's texts: two multiplications for the
// short words most are.
uint64_t quick_hash(std::string_view w) {
  const size_t n = w.size();
  if (n > 16) return std::hash<std::string_view>()(w);
  uint64_t a = 0, b = 0;
  // The bytes of a and b beyond the word stay zero, so words that differ by trailing zero bytes
  // are told apart by n, mixed in below.
  std::memcpy(&a, w.data(), std::min<size_t>(n, 8));
  if (n > 8) std::memcpy(&b, w.data() + 8, n - 8);
  uint64_t h = (a ^ 0x9E3779B97F4A7C15ull) * 0xBF58476D1CE4E5B9ull;
  h ^= (b + n) * 0x94D049BB133111EBull;
  // Folds high bits into the low ones, since intern picks the slot by the low bits and keeps the
  // high 32 as the tag.
  return h ^ (h >> 29);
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
  // parse_date lets through any day or month of two digits; the round trip refuses what the codec
  // would not give back unchanged.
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

// A line with n spaces gives n + 1 words: "a  b" gives "a", "" and "b", a final space gives an
// empty last word, and an empty line gives one empty word.
void split_words(std::string_view line, std::vector<std::string_view>& words) {
  words.clear();
  const char* start = line.data();
  const char* const end = start + line.size();
  const char* p = start;
  auto cut = [&](const char* space) {
    words.emplace_back(start, static_cast<size_t>(space - start));
    start = space + 1;
  };
#if defined(__SSE2__)
  // The spaces of 16 bytes at a time, as a bit mask.
  const __m128i spaces = _mm_set1_epi8(' ');
  // The loop runs while 16 bytes remain, so the load stays inside the line. A word may span two
  // loads, since `start` moves at a space and not at a load.
  for (; end - p >= 16; p += 16) {
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), spaces)));
    // The lowest bit set is the leftmost space; clearing it each time yields the words in line
    // order.
    while (mask != 0) {
      cut(p + __builtin_ctz(mask));
      mask &= mask - 1;
    }
  }
#endif
  // The last bytes, fewer than 16, or the whole line where SSE2 is not there.
  for (; p != end; ++p) {
    if (*p == ' ') cut(p);
  }
  words.emplace_back(start, static_cast<size_t>(end - start));
}

void decode_word(std::string_view word, std::string& text) {
  if (word.find('_') == std::string_view::npos) {  // most words
    text.assign(word);
    return;
  }
  size_t i = 0;
  // The '_' is an escape when the byte after it may not begin a word: "_(x" stands for "(x".
  // Before a plain byte it is a space: "_a" stands for " a".
  if (word.size() >= 2 && word[0] == '_' && !kPlainFirst[static_cast<uint8_t>(word[1])]) i = 1;
  text.assign(word.substr(i));
  // After an escape the first byte is literal and is skipped here, so "__a" gives "_a" and not "
  // a".
  for (size_t k = i == 1 ? 1 : 0; k < text.size(); ++k) {
    if (text[k] == '_') text[k] = ' ';
  }
}

std::optional<Date> parse_date(std::string_view w) {
  // One pass: up to two '/' or one '|' between numbers, or a precision mark
  // before a year.
  if (w.empty()) return std::nullopt;
  const char* const b = w.data();
  const char* const e = b + w.size();
  const char *slash1 = nullptr, *slash2 = nullptr, *bar = nullptr;
  for (const char* p = b; p != e; ++p) {
    if (*p == '/') {
      if (slash2 || bar) return std::nullopt;
      (slash1 ? slash2 : slash1) = p;
    } else if (*p == '|') {
      if (bar || slash1) return std::nullopt;
      bar = p;
    }
  }
  auto narrow = [](int64_t v) { return static_cast<int32_t>(v); };
  // "14/7/1789" comes here with both slashes set and gives day 14, month 7, year 1789; "7/1789"
  // has slash1 alone and falls to the next case.
  if (slash2) {
    const int64_t d = small(b, slash1), m = small(slash1 + 1, slash2), y = year(slash2 + 1, e);
    if (d == kNone || m == kNone || y == kNone) return std::nullopt;
    return Date::day_month_year(narrow(d), narrow(m), narrow(y));
  }
  if (slash1) {
    const int64_t m = small(b, slash1), y = year(slash1 + 1, e);
    if (m == kNone || y == kNone) return std::nullopt;
    return Date::month_year(narrow(m), narrow(y));
  }
  if (bar) {
    const int64_t y = year(b, bar), y2 = year(bar + 1, e);
    if (y == kNone || y2 == kNone) return std::nullopt;
    return Date::either_year(narrow(y), narrow(y2));
  }
  Precision p = Precision::Exact;
  switch (*b) {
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
  // A mark is stepped over: "~1850" is Circa with 1850. A "?" alone leaves no digits and is no
  // date, so read can take it for a death and begins_description does not take it for a
  // description.
  const int64_t y = year(p == Precision::Exact ? b : b + 1, e);
  if (y == kNone) return std::nullopt;
  return Date::year_only(p, narrow(y));
}

DateCode date_code(std::string_view word) {
  const std::optional<DateCode> c = code_of(word, code::kMaxInt);
  if (!c) fail_word("bad date", word);
  return *c;
}

OptDateCode opt_date_code(std::string_view word) {
  if (word.empty()) return datecode::no_date;
  // Half the usual limit, because the code is doubled below and must still fit a stored integer.
  const std::optional<DateCode> c = code_of(word, code::kMaxInt / 2);
  if (!c) fail_word("bad date", word);
  return 2 * *c;
}

NumberedWord split_occurrence(std::string_view word) {
  if (word.empty() || !is_digit(word.back())) return {word, 0};
  // The last dot counts: "J.P.2" gives "J.P" and 2. "Jean.0" and "Jean.02" stay whole, as part of
  // the name.
  const size_t dot = word.rfind('.');
  if (dot == std::string_view::npos) return {word, 0};
  const std::optional<int32_t> n = decimal(word.substr(dot + 1));
  if (!n || *n == 0) return {word, 0};
  return {word.substr(0, dot), *n};
}

bool begins_description(std::string_view w) {
  if (w.empty()) return false;
  const char c = w[0];
  // The first byte is enough here; a malformed item such as "!x" is still taken for a description,
  // and read then reports it.
  if (c == '{' || c == '(' || c == '[' || c == '#' || c == '!') return true;
  // "mj", "?" and a date with a reason letter are not recognised here: after the first name they
  // read as a surname, hence the 0 placeholder that the writer puts before a death.
  return w == "0" || parse_date(w).has_value();
}

// ---- Texts of a block ----

BlockStrings::BlockStrings() {
  // The size must be a power of two, as intern masks the hash with size - 1; grow keeps it so by
  // doubling. The object is not ready until clear has set starts_ and the two fixed texts.
  slots_.resize(1024);
}

void BlockStrings::clear() {
  std::fill(slots_.begin(), slots_.end(), Slot{});
  bytes_.clear();
  starts_.assign(1, 0);
  index_.clear();
  // The order gives "" number 0 and "?" number 1, which kEmpty and kUnknown rely on. The log is
  // emptied after them, because intern logs its calls.
  intern("");
  intern("?");
  log_.clear();
}

// Looks for the text from its hash slot onward, wrapping at the end, until it meets the text or a
// free slot. At least half the slots stay free, so the search ends. A new text is appended to
// bytes_, which may move them: views got from text() do not outlive it.
StringIndex BlockStrings::intern(std::string_view t) {
  const uint64_t hash = quick_hash(t);
  const auto tag = static_cast<uint32_t>(hash >> 32);
  const size_t mask = slots_.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    Slot& slot = slots_[i];
    if (slot.number < 0) {
      const auto n = static_cast<StringIndex>(size());
      bytes_.append(t);
      starts_.push_back(bytes_.size());
      index_.push_back(-1);
      slot = Slot{tag, n};
      log_.push_back(n);
      // With 1024 slots, the 513th text makes the table grow. `slot` dangles from then on, so n is
      // returned and not read back from it.
      if (2 * size() > slots_.size()) grow();
      return n;
    }
    if (slot.tag == tag && text(slot.number) == t) {
      log_.push_back(slot.number);
      return slot.number;
    }
  }
}

// To be called after the block's last intern: a text added later keeps -1 and is missing from both
// counts.
void BlockStrings::resolve(const BaseBuilder& base) {
  unresolved_ = unresolved_bytes_ = 0;
  for (size_t n = 0; n < index_.size(); ++n) {
    const std::string_view t = text(static_cast<StringIndex>(n));
    index_[n] = base.interned(t).value_or(-1);
    if (index_[n] < 0) ++unresolved_, unresolved_bytes_ += t.size();
  }
}

// Compacts the log in place; as `to` starts no later than `begin`, a write never overtakes the
// reading. With a log of 0, 5, 1, 6 where 5 and 6 have no index, the range 0 to 4 moved to 0
// leaves 5, 6 in front and returns 2. What lies behind is stale until truncate_log.
uint32_t BlockStrings::keep_unresolved(uint32_t begin, uint32_t end, uint32_t to) {
  for (uint32_t k = begin; k < end; ++k) {
    const StringIndex n = log_[k];
    if (index_[static_cast<size_t>(n)] < 0) log_[to++] = n;
  }
  return to;
}

void BlockStrings::grow() {
  std::vector<Slot> grown(2 * slots_.size());
  const size_t mask = grown.size() - 1;
  for (const Slot& slot : slots_) {
    if (slot.number < 0) continue;
    // Hashed anew, since a slot keeps the high half of the hash and its place needs the low bits.
    // The texts are distinct, so a free slot is all that is looked for, and their numbers do not
    // change.
    size_t i = quick_hash(text(slot.number)) & mask;
    while (grown[i].number >= 0) i = (i + 1) & mask;
    grown[i] = slot;
  }
  slots_ = std::move(grown);
}

// ---- Descriptions ----

StringIndex DescriptionReader::word(std::string_view w) {
  if (w.find('_') == std::string_view::npos) return strings_.intern(w);  // most words
  decode_word(w, text_);
  return strings_.intern(text_);
}

bool DescriptionReader::read(std::span<const std::string_view> words, Person& p) {
  // How far the dates have come; it moves forward only. "1900 1980" is a birth and a death, "0
  // 1980" a death without a birth date, "0 0" dead with neither date known. A death met first goes
  // straight to kDeath, so no birth can follow it.
  enum { kNone, kBirth, kDeath } dates = kNone;
  auto single = [&](StringIndex& field, std::string_view tag, std::string_view w) {
    // 0 is the number of the empty text and doubles as "not set", which is why p must come in
    // clear.
    if (field != 0) fail_word("a second", tag);
    field = word(w);
  };
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string_view w = words[i];
    const char c = w.empty() ? '\0' : w[0];
    if (c == '#') {
      // An item with '#' takes the next word whatever it looks like, so that word is never read as
      // an item itself.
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
      // Must come before the test for dates: "?" looks like the mark of an uncertain year and
      // would fail there as a bad date.
      if (dates == kDeath) fail_word("a second death", w);
      p.death = Death{w == "mj" ? Death::Kind::DeadMj : Death::Kind::DeathUnknown,
                      DeathReason::ReasonNone, 0};
      dates = kDeath;
    } else if (c == '!') {
      // Refused after a 0 too, since the placeholder already stands for the birth.
      if (dates != kNone) fail_word("a birth date after", w);
      p.birth = Birth{Birth::Kind::MarkedBirthDate, date_code(w.substr(1))};
      dates = kBirth;
    } else if (const auto reason = reason_of(c); reason && w.size() > 1 && looks_like_date(w)) {
      if (dates == kDeath) fail_word("a second death", w);
      // The letter settles that this is a death, so no placeholder is needed: "k1916" as the first
      // item gives a death and leaves the birth unset.
      p.death = Death{Death::Kind::Dead, *reason, date_code(w.substr(1))};
      dates = kDeath;
    } else if (looks_like_date(w)) {
      // Read before its role is chosen, so a malformed word is reported as a bad date even where a
      // third date would be refused.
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

// Splits what is between the brackets at each ':' before any '_' is decoded.
// "[*:duke:York:1385::2]" gives six parts: the main title, ident "duke", place "York", start 1385,
// no end date and nth 2.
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
  // Name, ident and place must be there, even if empty; the three parts of the tail may be left
  // off from the end.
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
  // The tail: a start date, an end date and a number, each of which may be
  // empty (the writer writes as many parts as the last one present needs).
  if (n > 3) t.start_date = opt_date_code(parts_[3]);
  if (n > 4) t.end_date = opt_date_code(parts_[4]);
  if (n > 5 && !parts_[5].empty()) {
    const std::optional<int32_t> nth = decimal(parts_[5]);
    if (!nth) fail_word("bad title", w);
    t.nth = *nth;
  }
  p.titles.push_back(t);
}

// Makes a Person fit for DescriptionReader::read again. A description field added to the record
// needs a line here and one in same_description.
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

// Texts are compared by their numbers, so both persons must take them from the same table. Lists
// must agree in order as well as in content.
bool same_description(const PersonView& a, const PersonView& b) {
  // The form of std::equal with both ends also compares the lengths, so a list is not equal to a
  // longer one that it begins.
  auto same = [](auto x, auto y) { return std::equal(x.begin(), x.end(), y.begin(), y.end()); };
  return a.photo == b.photo && a.public_name == b.public_name && a.occupation == b.occupation &&
         a.birth_place == b.birth_place && a.death_place == b.death_place &&
         a.sources == b.sources && a.birth == b.birth && a.death == b.death &&
         same(a.nicknames, b.nicknames) && same(a.aliases, b.aliases) &&
         same(a.first_name_aliases, b.first_name_aliases) &&
         same(a.surname_aliases, b.surname_aliases) && same(a.titles, b.titles);
}

}  // namespace kvb::compile
