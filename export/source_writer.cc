#include "export/source_writer.h"

#include <array>
#include <cstring>

namespace kvb {
namespace {

// The bytes a source word may begin with as they are: space, digits, '?',
// ASCII letters and the Latin-1 letters 0xC0–0xDD and 0xE0–0xFD.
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

// Every byte of x that is a space becomes '_'.
inline uint64_t spaces_to_underscores(uint64_t x) {
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
  const uint64_t y = x ^ 0x2020202020202020ULL;        // a space byte becomes 0
  const uint64_t nonzero = ((y & kLow7) + kLow7) | y;  // high bit set in every byte but 0
  const uint64_t spaces = ~nonzero & ~kLow7;           // high bit set exactly in the 0 bytes
  return x ^ ((spaces >> 7) * 0x7F);                   // 0x20 ^ 0x7F = '_'
}

// source_word of a text of the base's string table. The writers below are
// inlined into the few functions that write a person: a person's line is a
// dozen short items, and calls would cost as much as the items themselves.
[[gnu::always_inline]] inline void table_word(io::OutputChannel& out, std::string_view text) {
  const size_t n = text.size();
  if (n == 0) return;
  if (n + 1 + 8 > out.buffer_size()) {
    source_word(out, text);
    return;
  }
  // A text of the table is followed by readable padding, so it is copied in
  // whole words; the bytes written past its end are overwritten later.
  static_assert(StringTable::kPadding >= 8);
  const auto* src = reinterpret_cast<const uint8_t*>(text.data());
  uint8_t* const start = out.room(n + 1 + 8);
  uint8_t* p = start;
  size_t i = 0;
  if (!kPlainFirst[src[0]]) {
    *p++ = '_';
    *p++ = src[0];
    i = 1;
  }
  const size_t written = n + (p - start) - i;
  // Most texts are a name of a few bytes: one word. Longer ones loop, a word
  // at a time (the loop is too short to gain from wider copies).
  do {
    uint64_t x;
    std::memcpy(&x, src + i, 8);
    x = spaces_to_underscores(x);
    std::memcpy(p, &x, 8);
    i += 8;
    p += 8;
  } while (i < n);
  out.commit(start + written);
}

[[gnu::always_inline]] inline void word(io::OutputChannel& out, const BaseArrays& base,
                                        StringIndex s) {
  table_word(out, base.strings.text(s));
}

bool is_question_mark(const BaseArrays& base, StringIndex s) {
  return base.strings.text(s) == "?";
}

bool has_unknown_name(const BaseArrays& base, const PersonView& p) {
  return is_question_mark(base, p.first_name) || is_question_mark(base, p.surname);
}

// " " text, when the text is not empty.
template <size_t N>
[[gnu::always_inline]] inline void write_item(io::OutputChannel& out, const BaseArrays& base,
                                              const char (&tag)[N], StringIndex s) {
  const std::string_view text = base.strings.text(s);
  if (text.empty()) return;
  out.write(tag);
  table_word(out, text);
}

// "00", "01", … "99".
constexpr std::array<char, 200> make_digit_pairs() {
  std::array<char, 200> t{};
  for (int i = 0; i < 100; ++i) {
    t[2 * i] = static_cast<char>('0' + i / 10);
    t[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return t;
}
constexpr std::array<char, 200> kDigitPairs = make_digit_pairs();

// n of any size, digit by digit.
[[gnu::noinline]] uint8_t* put_long_decimal(uint8_t* p, int64_t n) {
  // The magnitude in unsigned arithmetic, so that the most negative value works.
  uint64_t u = n < 0 ? ~static_cast<uint64_t>(n) + 1 : static_cast<uint64_t>(n);
  if (n < 0) *p++ = '-';
  uint8_t digits[20];
  int k = 0;
  do {
    digits[k++] = static_cast<uint8_t>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  while (k > 0) *p++ = digits[--k];
  return p;
}

// Writes n in decimal at p (room for 20 bytes) and returns the end. Days,
// months and years, the usual numbers, take the short paths.
[[gnu::always_inline]] inline uint8_t* put_decimal(uint8_t* p, int64_t n) {
  if (static_cast<uint64_t>(n) < 10) {
    *p = static_cast<uint8_t>('0' + n);
    return p + 1;
  }
  if (static_cast<uint64_t>(n) < 100) {
    std::memcpy(p, &kDigitPairs[2 * n], 2);
    return p + 2;
  }
  if (static_cast<uint64_t>(n) < 10000) {
    const uint64_t hi = static_cast<uint64_t>(n) / 100, lo = static_cast<uint64_t>(n) % 100;
    if (hi < 10) {
      *p++ = static_cast<uint8_t>('0' + hi);
    } else {
      std::memcpy(p, &kDigitPairs[2 * hi], 2);
      p += 2;
    }
    std::memcpy(p, &kDigitPairs[2 * lo], 2);
    return p + 2;
  }
  return put_long_decimal(p, n);
}

[[gnu::always_inline]] inline uint8_t* put_year(uint8_t* p, int32_t year) {
  if (year == 0) {
    p[0] = '-';
    p[1] = '0';
    return p + 2;
  }
  return put_decimal(p, year);
}

[[gnu::always_inline]] inline void put_date(io::OutputChannel& out, const Date& d) {
  uint8_t* p = out.room(64);
  switch (d.form) {
    case Date::Form::DayMonthYear:
      p = put_decimal(p, d.day);
      *p++ = '/';
      p = put_decimal(p, d.month);
      *p++ = '/';
      break;
    case Date::Form::MonthYear:
      p = put_decimal(p, d.month);
      *p++ = '/';
      break;
    case Date::Form::YearOnly:
      switch (d.precision) {
        case Precision::Exact:
          break;
        case Precision::Circa:
          *p++ = '~';
          break;
        case Precision::Uncertain:
          *p++ = '?';
          break;
        case Precision::BeforeYear:
          *p++ = '<';
          break;
        case Precision::AfterYear:
          *p++ = '>';
          break;
        case Precision::EitherYear:
          p = put_year(p, d.year);
          *p++ = '|';
          out.commit(put_year(p, d.year2));
          return;
      }
      break;
  }
  out.commit(put_year(p, d.year));
}

void write_opt_date(io::OutputChannel& out, const std::optional<Date>& d) {
  if (d) write_date(out, *d);
}

char reason_letter(DeathReason r) {
  switch (r) {
    case DeathReason::ReasonK:
      return 'k';
    case DeathReason::ReasonM:
      return 'm';
    case DeathReason::ReasonE:
      return 'e';
    case DeathReason::ReasonS:
      return 's';
    case DeathReason::ReasonNone:
      break;
  }
  return 0;
}

// The " 0" that stands for a missing birth date: needed when a death item
// follows, and on family lines for a person whose only datum is an unknown
// death (so that the line still says the person is described here).
bool needs_birth_placeholder(const BaseArrays& base, bool is_child, const PersonView& p) {
  switch (p.death.kind) {
    case Death::Kind::Dead:
    case Death::Kind::DeadMj:
    case Death::Kind::DeadNoDate:
      return true;
    case Death::Kind::DeathUnknown:
      return !is_child && !has_details(p, base.strings) && !has_unknown_name(base, p);
    case Death::Kind::NotDead:
      break;
  }
  return false;
}

void write_birth(io::OutputChannel& out, const BaseArrays& base, bool is_child,
                 const PersonView& p) {
  switch (p.birth.kind) {
    case Birth::Kind::BirthDate:
      out.write_byte(' ');
      put_date(out, datecode::decode(p.birth.date));
      return;
    case Birth::Kind::MarkedBirthDate:
      out.write(" !");
      put_date(out, datecode::decode(p.birth.date));
      return;
    case Birth::Kind::NoBirthDate:
      if (needs_birth_placeholder(base, is_child, p)) out.write(" 0");
      return;
  }
}

void write_death(io::OutputChannel& out, const PersonView& p) {
  switch (p.death.kind) {
    case Death::Kind::NotDead:
      return;
    case Death::Kind::DeadMj:
      out.write(" mj");
      return;
    case Death::Kind::DeadNoDate:
      out.write(" 0");
      return;
    case Death::Kind::DeathUnknown:
      if (p.birth.kind != Birth::Kind::NoBirthDate) out.write(" ?");
      return;
    case Death::Kind::Dead:
      out.write_byte(' ');
      if (const char letter = reason_letter(p.death.reason)) out.write_byte(letter);
      put_date(out, datecode::decode(p.death.date));
      return;
  }
}

}  // namespace

void write_decimal(io::OutputChannel& out, int64_t n) {
  out.commit(put_decimal(out.room(20), n));
}

void source_word(io::OutputChannel& out, std::string_view text) {
  if (text.empty()) return;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  // Straight into the buffer, a space becoming '_', a first byte that may not
  // begin a word marked with '_' before it.
  if (n + 1 <= out.buffer_size()) {
    uint8_t* p = out.room(n + 1);
    size_t i = 0;
    if (!kPlainFirst[s[0]]) {
      *p++ = '_';
      *p++ = s[0];
      i = 1;
    }
    for (; i < n; ++i) *p++ = s[i] == ' ' ? '_' : s[i];
    out.commit(p);
    return;
  }
  if (!kPlainFirst[s[0]]) {
    out.write_byte('_');
    out.write_byte(s[0]);
    text.remove_prefix(1);
  }
  for (unsigned char c : text) out.write_byte(c == ' ' ? '_' : c);
}

void source_word(io::OutputChannel& out, const BaseArrays& base, StringIndex s) {
  table_word(out, base.strings.text(s));
}

void year_text(io::OutputChannel& out, int32_t year) {
  out.commit(put_year(out.room(20), year));
}

void write_date(io::OutputChannel& out, const Date& d) {
  put_date(out, d);
}

void write_title(io::OutputChannel& out, const BaseArrays& base, const Title& t) {
  out.write(" [");
  switch (t.name.kind) {
    case TitleName::Kind::MainTitle:
      out.write_byte('*');
      break;
    case TitleName::Kind::NamedTitle:
      source_word(out, base, t.name.name);
      break;
    case TitleName::Kind::NoTitleName:
      break;
  }
  out.write_byte(':');
  source_word(out, base, t.ident);
  out.write_byte(':');
  source_word(out, base, t.place);
  const std::optional<Date> start = datecode::decode_opt(t.start_date);
  const std::optional<Date> end = datecode::decode_opt(t.end_date);
  if (t.nth != 0) {
    out.write_byte(':');
    write_opt_date(out, start);
    out.write_byte(':');
    write_opt_date(out, end);
    out.write_byte(':');
    write_decimal(out, t.nth);
  } else if (end) {
    out.write_byte(':');
    write_opt_date(out, start);
    out.write_byte(':');
    write_date(out, *end);
  } else if (start) {
    out.write_byte(':');
    write_date(out, *start);
  }
  out.write_byte(']');
}

void write_description(io::OutputChannel& out, const BaseArrays& base, bool is_child,
                       const PersonView& p) {
  for (StringIndex s : p.first_name_aliases) {
    out.write(" {");
    word(out, base, s);
    out.write_byte('}');
  }
  for (StringIndex s : p.surname_aliases) {
    out.write(" #salias ");
    word(out, base, s);
  }
  if (const std::string_view name = base.strings.text(p.public_name); !name.empty()) {
    out.write(" (");
    table_word(out, name);
    out.write_byte(')');
  }
  write_item(out, base, " #photo ", p.photo);
  for (StringIndex s : p.nicknames) {
    out.write(" #nick ");
    word(out, base, s);
  }
  for (StringIndex s : p.aliases) {
    out.write(" #alias ");
    word(out, base, s);
  }
  for (const Title& t : p.titles) write_title(out, base, t);
  write_item(out, base, " #occu ", p.occupation);
  write_item(out, base, " #src ", p.sources);
  write_birth(out, base, is_child, p);
  write_item(out, base, " #bp ", p.birth_place);
  write_death(out, p);
  write_item(out, base, " #dp ", p.death_place);
}

void write_occurrence_suffix(io::OutputChannel& out, const BaseArrays& base, const PersonView& p) {
  if (p.occurrence == 0 || has_unknown_name(base, p)) return;
  out.write_byte('.');
  write_decimal(out, p.occurrence);
}

void write_parent(io::OutputChannel& out, const BaseArrays& base, const FamilyView& family,
                  PersonIndex ip) {
  const PersonView p = base.persons.at(ip);
  const bool has_parents = base.ascends.parents_at(ip).has_value();
  word(out, base, p.surname);
  out.write_byte(' ');
  word(out, base, p.first_name);
  write_occurrence_suffix(out, base, p);
  // A person with parents is described on its child line; one without is
  // described in its first family only.
  if (has_parents) return;
  if (!p.unions.empty() && p.unions[0] != family.index) return;
  if (has_information(p, base.strings)) {
    write_description(out, base, false, p);
  } else if (!has_unknown_name(base, p)) {
    out.write(" 0");
  }
}

void write_child(io::OutputChannel& out, const BaseArrays& base, StringIndex father_surname,
                 PersonIndex ip) {
  const PersonView p = base.persons.at(ip);
  out.write_byte('-');
  switch (p.sex) {
    case Sex::Male:
      out.write(" h");
      break;
    case Sex::Female:
      out.write(" f");
      break;
    case Sex::UnknownSex:
      break;
  }
  out.write_byte(' ');
  word(out, base, p.first_name);
  write_occurrence_suffix(out, base, p);
  if (p.surname != father_surname) {
    out.write_byte(' ');
    word(out, base, p.surname);
  }
  write_description(out, base, true, p);
  out.write_byte('\n');
}

}  // namespace kvb
