#include "export/source_writer.h"

#include <array>
#include <cassert>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "records/source_words.h"

namespace kvb {
namespace {

using source_words::kPlainFirst;

// A word of the text is copied per chunk of bytes, every space becoming '_'.
#if defined(__SSE2__)
constexpr size_t kChunk = 16;
[[gnu::always_inline]] inline void copy_chunk(const uint8_t* src, uint8_t* dst) {
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
  const __m128i spaces = _mm_cmpeq_epi8(x, _mm_set1_epi8(' '));
  const __m128i flip = _mm_and_si128(spaces, _mm_set1_epi8(' ' ^ '_'));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_xor_si128(x, flip));
}
#else
constexpr size_t kChunk = 8;
[[gnu::always_inline]] inline void copy_chunk(const uint8_t* src, uint8_t* dst) {
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
  uint64_t x;
  std::memcpy(&x, src, 8);
  const uint64_t y = x ^ 0x2020202020202020ULL;        // a space byte becomes 0
  const uint64_t nonzero = ((y & kLow7) + kLow7) | y;  // high bit set in every byte but 0
  const uint64_t spaces = ~nonzero & ~kLow7;           // high bit set exactly in the 0 bytes
  x ^= (spaces >> 7) * 0x7F;                           // 0x20 ^ 0x7F = '_'
  std::memcpy(dst, &x, 8);
}
#endif

// Where the writers of a person put their bytes and find their texts.
//
// ChannelSink writes through the channel, making room for every item.
// LineSink writes a whole line of a plain person through a cursor of its own,
// into room taken beforehand for the longest the line can be. A store through
// a byte pointer may alias anything, so a writer storing through the
// channel's cursor reloads the cursor, the buffer's end and the string table's
// bounds after every byte; the line sink's cursor and its copy of the table's
// bounds are locals, which stay in registers. A line sink is given only
// persons whose texts are all in the table (see write_person), and looks them
// up unchecked.
class ChannelSink {
 public:
  ChannelSink(io::OutputChannel& out, const BaseArrays& base) : out_(out), base_(base) {}

  std::string_view text(StringIndex s) const { return base_.strings.text(s); }
  template <size_t N>
  void write(const char (&literal)[N]) {
    out_.write(literal);
  }
  void write_byte(uint8_t b) { out_.write_byte(b); }
  uint8_t* room(size_t n) { return out_.room(n); }
  void commit(uint8_t* p) { out_.commit(p); }
  // Whether a word of n bytes may be copied in chunks straight into the buffer.
  bool fits(size_t n) const { return n + 1 + kChunk <= out_.buffer_size(); }
  void long_word(std::string_view text) { source_word(out_, text); }

  io::OutputChannel& channel() { return out_; }
  const BaseArrays& base() const { return base_; }

 private:
  io::OutputChannel& out_;
  const BaseArrays& base_;
};

class LineSink {
 public:
  // The most bytes a plain person's line takes besides its texts: five text
  // items (a tag of up to 8 bytes, a '_' and the chunk a copy may overrun
  // by), two dates of up to 64 bytes and their marks, an occurrence of up to
  // 20 digits and a few separators.
  static constexpr size_t kRoom = 5 * (8 + 1 + kChunk) + 2 * (3 + 64) + 21 + 16;

  // Room for `room` bytes at `at`. Debug builds check every write against it,
  // and every text looked up against the table.
  LineSink(uint8_t* at, size_t room, const StringTable& strings)
      : p_(at), limit_(at + room), texts_(strings.lookup()) {}

  std::string_view text(StringIndex s) const {
    assert(texts_.contains(s));
    return texts_[static_cast<size_t>(s)];
  }
  template <size_t N>
  void write(const char (&literal)[N]) {
    assert(static_cast<size_t>(limit_ - p_) >= N - 1);
    std::memcpy(p_, literal, N - 1);
    p_ += N - 1;
  }
  void write_byte(uint8_t b) {
    assert(p_ < limit_);
    *p_++ = b;
  }
  uint8_t* room([[maybe_unused]] size_t n) {
    assert(static_cast<size_t>(limit_ - p_) >= n);
    return p_;
  }
  void commit(uint8_t* p) { p_ = p; }
  // The room taken covers every word of the line.
  bool fits(size_t) const { return true; }
  void long_word(std::string_view) { assert(false && "a line sink fits every word"); }

  uint8_t* end() const { return p_; }

 private:
  uint8_t* p_;
  [[maybe_unused]] uint8_t* limit_;
  StringTable::Lookup texts_;
};

// source_word of a text of the base's string table. The writers below are
// inlined into the few functions that write a person: a person's line is a
// dozen short items, and calls would cost as much as the items themselves.
template <class Out>
[[gnu::always_inline]] inline void table_word(Out& out, std::string_view text) {
  const size_t n = text.size();
  if (n == 0) return;
  if (!out.fits(n)) {
    out.long_word(text);
    return;
  }
  // A text of the table is followed by readable padding, so it is copied in
  // whole chunks; the bytes written past its end are overwritten later.
  static_assert(StringTable::kPadding >= kChunk);
  const auto* src = reinterpret_cast<const uint8_t*>(text.data());
  uint8_t* const start = out.room(n + 1 + kChunk);
  uint8_t* p = start;
  size_t i = 0;
  if (!kPlainFirst[src[0]]) {
    *p++ = '_';
    *p++ = src[0];
    i = 1;
  }
  const size_t written = n + (p - start) - i;
  // Most texts are a name of a few bytes: one chunk. Longer ones loop (the
  // loop is too short to gain from wider copies).
  do {
    copy_chunk(src + i, p);
    i += kChunk;
    p += kChunk;
  } while (i < n);
  out.commit(start + written);
}

template <class Out>
[[gnu::always_inline]] inline void word(Out& out, StringIndex s) {
  table_word(out, out.text(s));
}

template <class Out>
[[gnu::always_inline]] inline bool is_question_mark(const Out& out, StringIndex s) {
  return out.text(s) == "?";
}

// The writers of a person take either its whole view or, for the commonest
// persons, the fields of a plain person (PersonTable::PlainPerson): the items
// such a person cannot have are then not looked at at all.
template <class P>
constexpr bool kWholeView = std::is_same_v<P, PersonView>;

template <class Out, class P>
[[gnu::always_inline]] inline bool has_unknown_name(const Out& out, const P& p) {
  return is_question_mark(out, p.first_name) || is_question_mark(out, p.surname);
}

template <class Out, class P>
[[gnu::always_inline]] inline bool details(const Out& out, const P& p) {
  if constexpr (kWholeView<P>) {
    return has_details(p, out.base().strings);
  } else {
    return !out.text(p.occupation).empty() || !out.text(p.birth_place).empty() ||
           !out.text(p.death_place).empty();
  }
}

template <class Out, class P>
[[gnu::always_inline]] inline bool information(const Out& out, const P& p) {
  return details(out, p) || p.birth.kind != Birth::Kind::NoBirthDate ||
         p.death.kind != Death::Kind::NotDead;
}

// " " text, when the text is not empty.
//
// Whether a person has an occupation or a place varies from person to person,
// which no branch predictor follows; so the item is written without a branch
// on it: the tag and the word are stored in any case and the cursor moves past
// them only for a text that is not empty. The word's '_' mark is stored too
// and the text copied right over it when the first byte needs none.
template <class Out, size_t N>
[[gnu::always_inline]] inline void write_item(Out& out, const char (&tag)[N], StringIndex s) {
  const std::string_view text = out.text(s);
  const size_t n = text.size();
  if (!out.fits(N - 1 + n)) [[unlikely]] {
    if (n == 0) return;
    out.write(tag);
    table_word(out, text);
    return;
  }
  // An empty text of the table is padded like any other, so its first
  // chunk may be read.
  const auto* src = reinterpret_cast<const uint8_t*>(text.data());
  const size_t present = n != 0;
  uint8_t* p = out.room(N - 1 + 1 + n + kChunk);
  std::memcpy(p, tag, N - 1);
  p += (N - 1) * present;
  const size_t mark = present & !kPlainFirst[src[0]];
  *p = '_';
  uint8_t* const word = p + mark;
  size_t i = 0;
  do {
    copy_chunk(src + i, word + i);
    i += kChunk;
  } while (i < n);
  out.commit(word + n);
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

template <class Out>
[[gnu::always_inline]] inline void put_date(Out& out, const Date& d) {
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

// n, below 100, in one or two digits: both bytes of a pair are stored and the
// cursor kept after the digits, without a branch on the length.
[[gnu::always_inline]] inline uint8_t* put_small(uint8_t* p, uint32_t n) {
  const uint32_t two = n >= 10;
  std::memcpy(p, &kDigitPairs[2 * n + 1 - two], 2);
  return p + 1 + two;
}

// The mark of each year-only precision, by the remainder of its code by 8.
constexpr std::array<uint8_t, 8> kYearMarks = {0, 0, 0, '~', '?', '<', '>', 0};

// A stored date written straight from its code: decode and put_date in one.
// Whether a person's date has a day, a month or a mark varies from person to
// person, so each part is stored in any case and the cursor moves past it
// only when the date has it. Either-year dates and negative codes (none in a
// valid base) take the general way.
template <class Out>
[[gnu::always_inline]] inline void put_date_code(Out& out, DateCode code) {
  const auto n = static_cast<uint32_t>(code);
  const uint32_t r = n % 8;
  if (code < 0 || r == 7) [[unlikely]] {
    put_date(out, datecode::decode(code));
    return;
  }
  // The formulas of datecode::decode, for each form at once.
  const uint32_t q = n / 8;
  const uint32_t t = q / 31;
  const bool with_day = r == 0;
  const bool with_month = r <= 1;
  const uint32_t day = q % 31 + 1;
  const uint32_t month = (with_day ? t : q) % 12 + 1;
  const uint32_t stored = with_day ? t / 12 : with_month ? q / 12 : q;
  uint8_t* p = out.room(64);
  *p = kYearMarks[r];
  p += kYearMarks[r] != 0;
  uint8_t* next = put_small(p, day);
  *next = '/';
  p = with_day ? next + 1 : p;
  next = put_small(p, month);
  *next = '/';
  p = with_month ? next + 1 : p;
  out.commit(put_year(p, datecode::detail::year_of(stored)));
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
template <class Out, class P>
[[gnu::always_inline]] inline bool needs_birth_placeholder(const Out& out, bool is_child,
                                                           const P& p) {
  switch (p.death.kind) {
    case Death::Kind::Dead:
    case Death::Kind::DeadMj:
    case Death::Kind::DeadNoDate:
      return true;
    case Death::Kind::DeathUnknown:
      return !is_child && !details(out, p) && !has_unknown_name(out, p);
    case Death::Kind::NotDead:
      break;
  }
  return false;
}

template <class Out, class P>
[[gnu::always_inline]] inline void write_birth(Out& out, bool is_child, const P& p) {
  switch (p.birth.kind) {
    case Birth::Kind::BirthDate:
      out.write_byte(' ');
      put_date_code(out, p.birth.date);
      return;
    case Birth::Kind::MarkedBirthDate:
      out.write(" !");
      put_date_code(out, p.birth.date);
      return;
    case Birth::Kind::NoBirthDate:
      if (needs_birth_placeholder(out, is_child, p)) out.write(" 0");
      return;
  }
}

template <class Out, class P>
[[gnu::always_inline]] inline void write_death(Out& out, const P& p) {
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
      put_date_code(out, p.death.date);
      return;
  }
}

template <class Out, class P>
[[gnu::always_inline]] inline void describe(Out& out, bool is_child, const P& p) {
  if constexpr (kWholeView<P>) {
    for (StringIndex s : p.first_name_aliases) {
      out.write(" {");
      word(out, s);
      out.write_byte('}');
    }
    for (StringIndex s : p.surname_aliases) {
      out.write(" #salias ");
      word(out, s);
    }
    if (const std::string_view name = out.text(p.public_name); !name.empty()) {
      out.write(" (");
      table_word(out, name);
      out.write_byte(')');
    }
    write_item(out, " #photo ", p.photo);
    for (StringIndex s : p.nicknames) {
      out.write(" #nick ");
      word(out, s);
    }
    for (StringIndex s : p.aliases) {
      out.write(" #alias ");
      word(out, s);
    }
    for (const Title& t : p.titles) write_title(out.channel(), out.base(), t);
  }
  write_item(out, " #occu ", p.occupation);
  if constexpr (kWholeView<P>) write_item(out, " #src ", p.sources);
  write_birth(out, is_child, p);
  write_item(out, " #bp ", p.birth_place);
  write_death(out, p);
  write_item(out, " #dp ", p.death_place);
}

template <class Out, class P>
[[gnu::always_inline]] inline void occurrence_suffix(Out& out, const P& p) {
  if (p.occurrence == 0 || has_unknown_name(out, p)) return;
  out.write_byte('.');
  out.commit(put_decimal(out.room(20), p.occurrence));
}

// A person with parents is described on its child line; one without is
// described in its first family only.
bool described_as_parent(const BaseArrays& base, const FamilyView& family, PersonIndex ip) {
  const std::span<const FamilyIndex> unions = base.persons.unions_at(ip);
  if (base.ascends.parents_at(ip).has_value()) return false;
  return unions.empty() || unions[0] == family.index;
}

template <class Out, class P>
[[gnu::always_inline]] inline void parent(Out& out, bool described, const P& p) {
  word(out, p.surname);
  out.write_byte(' ');
  word(out, p.first_name);
  occurrence_suffix(out, p);
  if (!described) return;
  if (information(out, p)) {
    describe(out, false, p);
  } else if (!has_unknown_name(out, p)) {
    out.write(" 0");
  }
}

template <class Out, class P>
[[gnu::always_inline]] inline void child(Out& out, StringIndex father_surname, const P& p) {
  // "- h ", "- f " or "- ", without a branch on the sex.
  const auto sex = static_cast<unsigned>(p.sex);
  const unsigned known =
      sex == static_cast<unsigned>(Sex::Male) || sex == static_cast<unsigned>(Sex::Female);
  uint8_t* const q = out.room(4);
  q[0] = '-';
  q[1] = ' ';
  q[2] = sex == static_cast<unsigned>(Sex::Female) ? 'f' : 'h';
  q[1 + 2 * known] = ' ';
  out.commit(q + 2 + 2 * known);
  word(out, p.first_name);
  occurrence_suffix(out, p);
  if (p.surname != father_surname) {
    out.write_byte(' ');
    word(out, p.surname);
  }
  describe(out, true, p);
  out.write_byte('\n');
}

// The room the line of this plain person may take, as plain_line_room.
[[gnu::noinline]] size_t exact_line_room(const io::OutputChannel& out, const StringTable& strings,
                                         const PersonTable::PlainPerson& p) {
  auto length = [&strings](StringIndex s) { return strings[static_cast<size_t>(s)].size(); };
  const size_t texts = length(p.first_name) + length(p.surname) + length(p.occupation) +
                       length(p.birth_place) + length(p.death_place);
  const size_t room = texts + LineSink::kRoom;
  return room <= out.buffer_size() ? room : 0;
}

// The room a plain person's line may take, or 0 when that is more than the
// channel's buffer holds. Bounded by the longest text of the table, the room
// is found without looking at the person's texts, unless the table holds a
// text so long that the bound would not fit the buffer.
[[gnu::always_inline]] inline size_t plain_line_room(const io::OutputChannel& out,
                                                     const StringTable& strings,
                                                     const PersonTable::PlainPerson& p) {
  constexpr size_t kTexts = 5;  // first name, surname, occupation, two places
  if (out.buffer_size() >= LineSink::kRoom &&
      strings.longest() <= (out.buffer_size() - LineSink::kRoom) / kTexts) {
    return kTexts * strings.longest() + LineSink::kRoom;
  }
  return exact_line_room(out, strings, p);
}

// Whether string 0 is empty; false for a table without it.
[[gnu::always_inline]] inline bool zero_is_empty(const StringTable& strings) {
  return strings.size() != 0 && strings.text(0).empty();
}

// Whether the five texts of a plain person are all in the table, without a
// branch on each (a negative index, taken unsigned, is beyond any table).
[[gnu::always_inline]] inline bool texts_in_table(const StringTable& strings,
                                                  const PersonTable::PlainPerson& p) {
  const uint64_t n = strings.size();
  auto outside = [n](StringIndex s) {
    return static_cast<unsigned>(uint64_t{static_cast<uint32_t>(s)} >= n);
  };
  return (outside(p.first_name) | outside(p.surname) | outside(p.occupation) |
          outside(p.birth_place) | outside(p.death_place)) == 0;
}

// Calls write(sink, person) for person ip. The general way, which decides
// what a line holds and where a corrupt base fails, is the channel with the
// person's whole view. A plain person whose texts are all in the table and
// whose line fits the channel's buffer is written from its row through a
// line sink instead, with the same writers. Any other person takes the
// general way, a plain one with a text outside the table (a corrupt base)
// too, whether its line shows that text or not.
template <class Write>
[[gnu::always_inline]] inline void write_person(io::OutputChannel& out, const BaseArrays& base,
                                                PersonIndex ip, Write write) {
  PersonTable::PlainPerson plain;
  // A plain person's photo, public name and sources are 0: nothing to write
  // when string 0 is empty, as in every sound base; otherwise its text, which
  // the whole view writes.
  if (base.persons.plain_at(ip, plain) && zero_is_empty(base.strings) &&
      texts_in_table(base.strings, plain)) {
    if (const size_t room = plain_line_room(out, base.strings, plain)) {
      LineSink line(out.room(room), room, base.strings);
      write(line, plain);
      out.commit(line.end());
      return;
    }
  }
  ChannelSink sink(out, base);
  write(sink, base.persons[static_cast<size_t>(ip)]);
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
  ChannelSink sink(out, base);
  word(sink, s);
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
  ChannelSink sink(out, base);
  describe(sink, is_child, p);
}

void write_occurrence_suffix(io::OutputChannel& out, const BaseArrays& base, const PersonView& p) {
  ChannelSink sink(out, base);
  occurrence_suffix(sink, p);
}

void write_marriage(io::OutputChannel& out, const BaseArrays& base, const FamilyView& f) {
  ChannelSink sink(out, base);
  sink.write(" +");
  if (f.marriage != datecode::no_date) put_date_code(sink, f.marriage / 2);
  write_item(sink, " #mp ", f.marriage_place);
  if (f.divorce.kind == Divorce::Kind::Divorced) {
    sink.write(" -");
    if (f.divorce.date != datecode::no_date) put_date_code(sink, f.divorce.date / 2);
  }
}

void write_parent(io::OutputChannel& out, const BaseArrays& base, const FamilyView& family,
                  PersonIndex ip) {
  const bool described = described_as_parent(base, family, ip);
  write_person(
      out, base, ip, [described](auto& sink, const auto& p) __attribute__((always_inline)) {
        parent(sink, described, p);
      });
}

void write_child(io::OutputChannel& out, const BaseArrays& base, StringIndex father_surname,
                 PersonIndex ip) {
  write_person(
      out, base, ip, [father_surname](auto& sink, const auto& p) __attribute__((always_inline)) {
        child(sink, father_surname, p);
      });
}

}  // namespace kvb
