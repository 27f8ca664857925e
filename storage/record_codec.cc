#include "storage/record_codec.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#include <span>

#include "storage/body_stream.h"

namespace kvb::codec {
namespace {

using code::Item;
using Kind = code::Item::Kind;

[[noreturn]] void bad(const char* record, const char* field) {
  throw Error::failure(std::string("bad stored ") + record + ": " + field);
}

[[noreturn]] void fail_shared() {
  throw Error::failure("input_value: bad back-reference");
}

// The next item is not what the caller expected: report why. next() fails
// for a truncated value or a bad code; otherwise the item is of another kind.
[[noreturn]] void unexpected(code::Reader& r, const char* record, const char* field) {
  const Item it = r.next();
  if (it.kind == Kind::Shared) fail_shared();
  bad(record, field);
}

inline int32_t get_int(code::Reader& r, const char* record, const char* field) {
  int32_t v;
  if (r.next_int(v)) [[likely]]
    return v;
  unexpected(r, record, field);
}

// A block header; returns its field count.
inline uint64_t get_block(code::Reader& r, uint8_t& tag, const char* record, const char* field) {
  uint64_t n;
  if (r.next_block(tag, n)) [[likely]]
    return n;
  unexpected(r, record, field);
}

// A block of tag 0 with exactly `fields` fields.
inline void expect_record(code::Reader& r, uint64_t fields, const char* record) {
  uint8_t tag;
  const uint64_t n = get_block(r, tag, record, "not a record");
  if (tag != 0 || n != fields) bad(record, "wrong number of fields");
}

// An integer in [0, limit).
inline int32_t get_choice(code::Reader& r, int32_t limit, const char* record, const char* field) {
  const int32_t v = get_int(r, record, field);
  if (v < 0 || v >= limit) bad(record, field);
  return v;
}

// The end of a list (the integer 0: true) or one more cell (a block of tag 0
// with two fields, the head to read next: false).
[[gnu::always_inline]] inline bool list_end(code::Reader& r, const char* record,
                                            const char* field) {
  if (r.next_is_zero()) return true;
  int32_t v;
  if (r.next_int(v)) {
    if (v != 0) bad(record, field);
    return true;
  }
  uint8_t tag;
  if (get_block(r, tag, record, field) != 2 || tag != 0) bad(record, field);
  return false;
}

// A list of integers: 0, or a block of tag 0 holding the head and the rest.
[[gnu::always_inline]] inline void get_int_list(code::Reader& r, std::vector<int32_t>& out,
                                                const char* record, const char* field) {
  out.clear();
  while (!list_end(r, record, field)) out.push_back(get_int(r, record, field));
}

// An array of integers: a block of tag 0 holding them.
inline void get_int_array(code::Reader& r, std::vector<int32_t>& out, const char* record,
                          const char* field) {
  uint8_t tag;
  const uint64_t n = get_block(r, tag, record, field);
  if (tag != 0) bad(record, field);
  out.resize(n);
  for (uint64_t i = 0; i < n; ++i) out[i] = get_int(r, record, field);
}

// A choice whose alternatives without data are the integers below `ints`
// and whose alternatives with data are blocks of one integer field with tags
// below `tags`. Returns the integer, or `ints` + the tag with `data` set.
inline int32_t get_choice1(code::Reader& r, int32_t ints, uint8_t tags, int32_t& data,
                           const char* record, const char* field) {
  int32_t v;
  if (r.next_int(v)) {
    if (v < 0 || v >= ints) bad(record, field);
    return v;
  }
  uint8_t tag;
  if (get_block(r, tag, record, field) != 1 || tag >= tags) bad(record, field);
  data = get_int(r, record, field);
  return ints + tag;
}

Title decode_title(code::Reader& r) {
  expect_record(r, 6, "title");
  Title t;
  switch (get_choice1(r, 2, 1, t.name.name, "title", "name")) {
    case 0:
      t.name.kind = TitleName::Kind::MainTitle;
      break;
    case 1:
      t.name.kind = TitleName::Kind::NoTitleName;
      break;
    default:
      t.name.kind = TitleName::Kind::NamedTitle;
      break;
  }
  t.ident = get_int(r, "title", "ident");
  t.place = get_int(r, "title", "place");
  t.start_date = get_int(r, "title", "start_date");
  t.end_date = get_int(r, "title", "end_date");
  t.nth = get_int(r, "title", "nth");
  return t;
}

template <class T>
T from_element(std::string_view bytes, T (*decode)(code::Reader&)) {
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  code::Reader r(p, p + bytes.size(), code::Form::Element);
  return decode(r);
}

// Decodes element i of an array, naming it in any failure of its own.
template <class F>
void element(const char* array, uint64_t i, F&& decode_one) {
  try {
    decode_one();
  } catch (const Error& e) {
    if (e.kind() != Error::Kind::Failure || e.message().rfind("bad stored ", 0) != 0) throw;
    throw Error::failure(std::string(e.message()) + " (" + array + " element " + std::to_string(i) +
                         ")");
  }
}

// A whole body in memory, decoded value after value like a BodyStream.
class MemorySource {
 public:
  explicit MemorySource(const WholeBody& body) : r_(body.reader()) {}
  uint64_t array_header(const char* array) {
    const Item it = r_.next();
    if (it.kind == Kind::Shared) fail_shared();
    if (it.kind != Kind::Block || it.tag != 0) {
      throw Error::failure(std::string("bad stored ") + array + ": not an array");
    }
    return it.length;
  }
  uint64_t remaining() const { return r_.remaining(); }
  template <class F>
  auto decode(F&& f) {
    return f(r_);
  }
  template <class F>
  void for_each(uint64_t n, F&& f) {
    for (uint64_t i = 0; i < n; ++i) f(r_, i);
  }

 private:
  code::Reader r_;
};

// How many elements an array may hold, to reserve room for: what its bytes
// can back, each element taking at least `min_size` bytes.
//
// The pools of list elements (unions, children) are reserved generously:
// four per record, but never more than one per remaining byte. A large
// reservation costs address space only, as the system gives memory to the
// pages that are written, whereas a pool that outgrows its reservation is
// copied whole into a new one.
template <class Source>
size_t room_for(uint64_t n, const Source& src, size_t min_size) {
  return static_cast<size_t>(std::min<uint64_t>(n, src.remaining() / min_size));
}

// ---- The common persons, read on their bytes ----
//
// Nearly every person has no titles, a few names at most in each of its four
// lists of names, unions that fit a small block and an index field equal to
// its position. Such a person is read here in one pass over its bytes, with a
// single check of the room at hand, straight into its row — most of them with
// nothing in the rarely filled fields, without building a record at all.
// Anything else — another encoding, a longer list, a value out of range,
// fewer bytes in the window — is left untouched for decode_person, which
// reads it or says what is wrong: this path accepts only what decode_person
// reads to the same fields.

constexpr size_t kShortList = 4;  // the most names a list read here holds

// The most bytes a person read here takes: a 5-byte header, 12 integers of
// at most 5 bytes, four lists of kShortList cells (a 1-byte cell header and
// an integer each) and their 1-byte ends, an empty list of titles, a birth and a
// death of 6 and 11 bytes, and unions of at most 7 families.
constexpr size_t kFastPersonBytes = 5 + 12 * 5 + 4 * (kShortList * 6 + 1) + 1 + 6 + 11 + 1 + 7 * 5;

// An integer in any of its encodings; returns the bytes after it, or nullptr
// when another item stands at p. The caller has made sure of the room.
[[gnu::always_inline]] inline const uint8_t* plain_int(const uint8_t* p, int32_t& v) {
  const uint8_t c = *p;
  if (static_cast<uint8_t>(c - code::kSmallInt) < 0x40) {
    v = c & 0x3F;
    return p + 1;
  }
  if (c == code::kInt16) {
    v = static_cast<int16_t>((p[1] << 8) | p[2]);
    return p + 3;
  }
  if (c == code::kInt32) {
    v = code::keep31((uint32_t{p[1]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 8) |
                     uint32_t{p[4]});
    return p + 5;
  }
  if (c == code::kInt8) {
    v = static_cast<int8_t>(p[1]);
    return p + 2;
  }
  return nullptr;
}

// Reads an integer at p and moves p past it, or says no and leaves p.
[[gnu::always_inline]] inline bool take_int(const uint8_t*& p, int32_t& v) {
  const uint8_t* next = plain_int(p, v);
  if (next == nullptr) return false;
  p = next;
  return true;
}

// Reads a small block of tag 0, at most 7 integers, into `into` and its
// length into n, moving p past it; or says no, p then anywhere inside it.
[[gnu::always_inline]] inline bool take_small_list(const uint8_t*& p, int32_t (&into)[7],
                                                   size_t& n) {
  const uint8_t c = *p;
  if (c < code::kSmallBlock || (c & 0x0F) != 0) return false;
  ++p;
  n = (c >> 4) & 0x07;
  for (size_t k = 0; k < n; ++k) {
    if (!take_int(p, into[k])) return false;
  }
  return true;
}

// Into a table or a part of one.
template <class Table>
bool fast_person(code::Reader& r, Table& t) {
  if (r.remaining() < kFastPersonBytes) return false;
  const uint8_t* p = r.cursor();
  // A block of tag 0 with 20 fields, in its 4-byte header word.
  static constexpr uint8_t kHeader[5] = {code::kBlock32, 0x00, 0x00, 20 << 2, 0x00};
  if (std::memcmp(p, kHeader, 5) != 0) return false;
  p += 5;
  // Each reads what it names and moves past it, or says no.
  auto take = [&p](int32_t & v) __attribute__((always_inline)) {
    return take_int(p, v);
  };
  auto take_zero = [&take]() __attribute__((always_inline)) {
    int32_t v;
    return take(v) && v == 0;
  };
  // A list: cells (blocks of tag 0 holding the head and the rest), then 0 in
  // its one-byte form, the only one counted in kFastPersonBytes.
  auto take_list =
      [&p, &take ](int32_t(&xs)[kShortList], size_t & n) __attribute__((always_inline)) {
    n = 0;
    while (*p == 0xA0) {
      if (n == kShortList) return false;
      ++p;
      if (!take(xs[n++])) return false;
    }
    if (*p != code::kSmallInt) return false;
    ++p;
    return true;
  };

  PersonTable::PlainPerson person;
  int32_t photo, public_name, notes, sources, v;
  if (!take(person.first_name) || !take(person.surname) || !take(person.occurrence)) {
    return false;
  }
  int32_t lists[4][kShortList];
  size_t counts[4];
  // Most persons have no photo, public name, names in the four lists or
  // titles: seven integers 0 in a row, tested at once (the eighth byte read
  // is the next field's).
  uint64_t run;
  std::memcpy(&run, p, sizeof run);
  constexpr uint64_t kSevenZeros = 0x0040404040404040;
  if (std::endian::native == std::endian::little && (run & 0x00FFFFFFFFFFFFFF) == kSevenZeros) {
    photo = public_name = 0;
    counts[0] = counts[1] = counts[2] = counts[3] = 0;
    p += 7;
  } else {
    if (!take(photo) || !take(public_name)) return false;
    for (int k = 0; k < 4; ++k) {
      if (!take_list(lists[k], counts[k])) return false;
    }
    if (*p != code::kSmallInt) return false;  // titles: none
    ++p;
  }
  if (!take(person.occupation) || !take(v) || v < 0 || v > 2) return false;
  person.sex = static_cast<Sex>(v);
  if (!take(person.birth_place) || !take(person.death_place)) return false;

  // Birth: the integer 0, or a block of tag 0 or 1 holding the date.
  if (*p == 0x90 || *p == 0x91) {
    person.birth.kind = *p == 0x90 ? Birth::Kind::BirthDate : Birth::Kind::MarkedBirthDate;
    ++p;
    if (!take(person.birth.date)) return false;
  } else {
    if (!take_zero()) return false;
    person.birth = Birth{Birth::Kind::NoBirthDate, 0};
  }
  // Death: an integer 0 to 3, or a block of tag 0 holding the reason and the date.
  if (*p == 0xA0) {
    ++p;
    if (!take(v) || v < 0 || v > 4) return false;
    person.death.kind = Death::Kind::Dead;
    person.death.reason = static_cast<DeathReason>(v);
    if (!take(person.death.date)) return false;
  } else {
    if (!take(v) || v < 0 || v > 3) return false;
    person.death = Death{static_cast<Death::Kind>(v), DeathReason::ReasonNone, 0};
  }

  FamilyIndex unions[7];
  size_t n;
  if (!take_small_list(p, unions, n)) return false;
  // Notes and sources: most persons have neither, two integers 0.
  if (p[0] == code::kSmallInt && p[1] == code::kSmallInt) {
    notes = sources = 0;
    p += 2;
  } else if (!take(notes) || !take(sources)) {
    return false;
  }
  if (!take(v) || v < 0 || static_cast<size_t>(v) != t.size()) return false;

  const std::span<const FamilyIndex> union_list(unions, n);
  if ((photo | public_name | notes | sources) == 0 &&
      (counts[0] | counts[1] | counts[2] | counts[3]) == 0) {
    t.push_back_plain(person, union_list);
  } else {
    auto list = [&](int k) { return std::span<const int32_t>(lists[k], counts[k]); };
    // Every field given in one initialisation, without a block fill first.
    t.push_back(PersonView{.first_name = person.first_name,
                           .surname = person.surname,
                           .occurrence = person.occurrence,
                           .photo = photo,
                           .public_name = public_name,
                           .nicknames = list(0),
                           .aliases = list(1),
                           .first_name_aliases = list(2),
                           .surname_aliases = list(3),
                           .titles = {},
                           .occupation = person.occupation,
                           .sex = person.sex,
                           .birth_place = person.birth_place,
                           .death_place = person.death_place,
                           .birth = person.birth,
                           .death = person.death,
                           .unions = union_list,
                           .notes = notes,
                           .sources = sources,
                           .index = v});
  }
  // The room checked at the start covers every byte read.
  assert(static_cast<size_t>(p - r.cursor()) <= kFastPersonBytes);
  r.skip(static_cast<size_t>(p - r.cursor()));
  return true;
}

// ---- The common families, read on their bytes ----
//
// As for persons: a family of 7 fields in a small block, with at most 7
// children, is read here in one pass straight into its row; anything else is
// left untouched for decode_family.

// A 1-byte header, two integers, a divorce block and its date, a block of at
// most 7 children and three integers, each integer of at most 5 bytes.
constexpr size_t kFastFamilyBytes = 1 + 2 * 5 + 1 + 5 + 1 + 7 * 5 + 3 * 5;

template <class Table>
bool fast_family(code::Reader& r, Table& t) {
  if (r.remaining() < kFastFamilyBytes) return false;
  const uint8_t* p = r.cursor();
  constexpr uint8_t kHeader = code::kSmallBlock | 7 << 4;  // tag 0, 7 fields
  if (*p != kHeader) return false;
  ++p;
  auto take = [&p](int32_t & v) __attribute__((always_inline)) {
    return take_int(p, v);
  };
  FamilyView f;
  if (!take(f.marriage) || !take(f.marriage_place)) return false;
  // Divorce: the integer 0, or a block of tag 0 holding the date.
  if (*p == 0x90) {
    ++p;
    f.divorce.kind = Divorce::Kind::Divorced;
    if (!take(f.divorce.date)) return false;
  } else {
    int32_t v;
    if (!take(v) || v != 0) return false;
    f.divorce = Divorce{Divorce::Kind::NotDivorced, 0};
  }
  PersonIndex children[7];
  size_t n;
  if (!take_small_list(p, children, n)) return false;
  if (!take(f.comment) || !take(f.origin_file) || !take(f.index)) return false;
  f.children = std::span<const PersonIndex>(children, n);
  t.push_back(f);
  // The room checked at the start covers every byte read.
  assert(static_cast<size_t>(p - r.cursor()) <= kFastFamilyBytes);
  r.skip(static_cast<size_t>(p - r.cursor()));
  return true;
}

// Each array is read by two functions: *_into reads n elements, the first
// numbered `first`, into a table or a part of one, with room for `beyond`
// elements more; *_from reads a whole array. The room for the n elements is
// bounded by the bytes left to read, never taken from a count alone.

template <class Source, class Table>
void persons_into(Source& src, uint64_t first, uint64_t n, Table& t, size_t beyond = 0) {
  const size_t room = room_for(n, src, 25);  // a 5-byte block header and 20 one-byte fields
  t.reserve(room + beyond, std::min<uint64_t>(4 * uint64_t{room}, src.remaining()));
  Person scratch;
  src.for_each(n, [&](code::Reader& r, uint64_t i) {
    if (fast_person(r, t)) return;
    element("persons", first + i, [&] { decode_person(r, scratch); });
    t.push_back(scratch);
  });
}

template <class Source>
PersonTable persons_from(Source& src, size_t beyond = 0) {
  const uint64_t n = src.array_header("persons");
  PersonTable t;
  persons_into(src, 0, n, t, beyond);
  return t;
}

// An ascend that is only its parents — the block 90 holding 40 (none) or
// 90 xx (a family) — is read without building a record.
template <class Table>
inline bool plain_ascend(code::Reader& r, Table& t) {
  const uint8_t* p = r.cursor();
  if (r.remaining() < 2 || p[0] != 0x90) return false;
  if (p[1] == code::kSmallInt) {
    r.skip(2);
    t.push_back_parents(std::nullopt);
    return true;
  }
  if (p[1] != 0x90) return false;
  r.skip(2);
  int32_t family;
  if (!r.next_int(family)) {
    unexpected(r, "ascend", "parents");
  }
  t.push_back_parents(family);
  return true;
}

template <class Source, class Table>
void ascends_into(Source& src, uint64_t first, uint64_t n, Table& t, size_t beyond = 0) {
  t.reserve(room_for(n, src, 2) + beyond);
  src.for_each(n, [&](code::Reader& r, uint64_t i) {
    const uint8_t* start = r.cursor();
    try {
      if (plain_ascend(r, t)) return;
    } catch (const Error&) {
      r.rewind(start);  // decoded again below, for the message
    }
    Ascend a;
    element("ascends", first + i, [&] { a = decode_ascend(r); });
    t.push_back(a);
  });
}

template <class Source>
AscendTable ascends_from(Source& src, size_t beyond = 0) {
  const uint64_t n = src.array_header("ascends");
  AscendTable t;
  ascends_into(src, 0, n, t, beyond);
  return t;
}

template <class Source, class Table>
void families_into(Source& src, uint64_t first, uint64_t n, Table& t, size_t beyond = 0) {
  const size_t room = room_for(n, src, 8);  // a block header and 7 one-byte fields
  t.reserve(room + beyond, std::min<uint64_t>(4 * uint64_t{room}, src.remaining()));
  Family scratch;
  src.for_each(n, [&](code::Reader& r, uint64_t i) {
    if (fast_family(r, t)) return;
    element("families", first + i, [&] { decode_family(r, scratch); });
    t.push_back(scratch);
  });
}

template <class Source>
FamilyTable families_from(Source& src, size_t beyond = 0) {
  const uint64_t n = src.array_header("families");
  FamilyTable t;
  families_into(src, 0, n, t, beyond);
  return t;
}

template <class Source, class Table>
void couples_into(Source& src, uint64_t first, uint64_t n, Table& t, size_t beyond = 0) {
  t.reserve(room_for(n, src, 3) + beyond);
  src.for_each(n, [&](code::Reader& r, uint64_t i) {
    Couple c;
    element("couples", first + i, [&] { c = decode_couple(r); });
    t.push_back(c);
  });
}

template <class Source>
CoupleTable couples_from(Source& src, size_t beyond = 0) {
  const uint64_t n = src.array_header("couples");
  CoupleTable t;
  couples_into(src, 0, n, t, beyond);
  return t;
}

template <class Source, class Table>
void strings_into(Source& src, uint64_t first, uint64_t n, Table& t, size_t beyond = 0) {
  t.reserve(room_for(n, src, 1) + beyond);
  src.for_each(n, [&](code::Reader& r, uint64_t i) {
    element("strings", first + i, [&] { t.push_back(decode_string(r, "string")); });
  });
}

template <class Source>
StringTable strings_from(Source& src, size_t beyond = 0) {
  const uint64_t n = src.array_header("strings");
  StringTable t;
  strings_into(src, 0, n, t, beyond);
  return t;
}

}  // namespace

namespace {

const char* unstorable_events(Sex sex, const Birth& birth, const Death& death) {
  if (static_cast<uint8_t>(sex) > static_cast<uint8_t>(Sex::UnknownSex)) return "sex";
  if (static_cast<uint8_t>(birth.kind) > static_cast<uint8_t>(Birth::Kind::MarkedBirthDate)) {
    return "birth";
  }
  if (static_cast<uint8_t>(death.kind) > static_cast<uint8_t>(Death::Kind::Dead)) return "death";
  if (death.kind == Death::Kind::Dead &&
      static_cast<uint8_t>(death.reason) > static_cast<uint8_t>(DeathReason::ReasonNone)) {
    return "death reason";
  }
  return nullptr;
}

}  // namespace

const char* unstorable_choice(const PersonView& p) {
  if (const char* field = unstorable_events(p.sex, p.birth, p.death)) return field;
  for (const Title& t : p.titles) {
    if (static_cast<uint8_t>(t.name.kind) > static_cast<uint8_t>(TitleName::Kind::NamedTitle)) {
      return "title name";
    }
  }
  return nullptr;
}

const char* unstorable_choice(const PersonTable::PlainPerson& p) {
  return unstorable_events(p.sex, p.birth, p.death);
}

const char* unstorable_choice(const FamilyView& f) {
  if (static_cast<uint8_t>(f.divorce.kind) > static_cast<uint8_t>(Divorce::Kind::Divorced)) {
    return "divorce";
  }
  return nullptr;
}

void skip_value(code::Reader& r) {
  uint64_t pending = 1;
  while (pending > 0) {
    --pending;
    const Item it = r.next();
    if (it.kind == Kind::Shared) fail_shared();
    if (it.kind == Kind::Block) pending += it.length;
  }
}

void decode_person(code::Reader& r, Person& p) {
  constexpr const char* kRec = "person";
  expect_record(r, 20, kRec);
  p.first_name = get_int(r, kRec, "first_name");
  p.surname = get_int(r, kRec, "surname");
  p.occurrence = get_int(r, kRec, "occurrence");
  p.photo = get_int(r, kRec, "photo");
  p.public_name = get_int(r, kRec, "public_name");
  get_int_list(r, p.nicknames, kRec, "nicknames");
  get_int_list(r, p.aliases, kRec, "aliases");
  get_int_list(r, p.first_name_aliases, kRec, "first_name_aliases");
  get_int_list(r, p.surname_aliases, kRec, "surname_aliases");
  p.titles.clear();
  while (!list_end(r, kRec, "titles")) p.titles.push_back(decode_title(r));
  p.occupation = get_int(r, kRec, "occupation");
  p.sex = static_cast<Sex>(get_choice(r, 3, kRec, "sex"));
  p.birth_place = get_int(r, kRec, "birth_place");
  p.death_place = get_int(r, kRec, "death_place");

  const int32_t birth = get_choice1(r, 1, 2, p.birth.date, kRec, "birth");
  p.birth.kind = birth == 0   ? Birth::Kind::NoBirthDate
                 : birth == 1 ? Birth::Kind::BirthDate
                              : Birth::Kind::MarkedBirthDate;
  if (birth == 0) p.birth.date = 0;

  int32_t death;
  if (r.next_int(death)) {
    if (death < 0 || death > 3) bad(kRec, "death");
    p.death = Death{static_cast<Death::Kind>(death), DeathReason::ReasonNone, 0};
  } else {
    uint8_t tag;
    if (get_block(r, tag, kRec, "death") != 2 || tag != 0) bad(kRec, "death");
    p.death.kind = Death::Kind::Dead;
    p.death.reason = static_cast<DeathReason>(get_choice(r, 5, kRec, "death"));
    p.death.date = get_int(r, kRec, "death");
  }

  get_int_array(r, p.unions, kRec, "unions");
  p.notes = get_int(r, kRec, "notes");
  p.sources = get_int(r, kRec, "sources");
  p.index = get_int(r, kRec, "index");
}

void decode_family(code::Reader& r, Family& f) {
  constexpr const char* kRec = "family";
  expect_record(r, 7, kRec);
  f.marriage = get_int(r, kRec, "marriage");
  f.marriage_place = get_int(r, kRec, "marriage_place");
  const int32_t divorce = get_choice1(r, 1, 1, f.divorce.date, kRec, "divorce");
  f.divorce.kind = divorce == 0 ? Divorce::Kind::NotDivorced : Divorce::Kind::Divorced;
  if (divorce == 0) f.divorce.date = 0;
  get_int_array(r, f.children, kRec, "children");
  f.comment = get_int(r, kRec, "comment");
  f.origin_file = get_int(r, kRec, "origin_file");
  f.index = get_int(r, kRec, "index");
}

Couple decode_couple(code::Reader& r) {
  expect_record(r, 2, "couple");
  Couple c;
  c.father = get_int(r, "couple", "father");
  c.mother = get_int(r, "couple", "mother");
  return c;
}

Ascend decode_ascend(code::Reader& r) {
  uint8_t tag;
  const uint64_t fields = get_block(r, tag, "ascend", "not a record");
  if (tag != 0 || fields < 1 || fields - 1 > UINT32_MAX) bad("ascend", "wrong number of fields");
  Ascend a;
  int32_t family = 0;
  if (get_choice1(r, 1, 1, family, "ascend", "parents") == 1) a.parents = family;
  a.extra_field_count = static_cast<uint32_t>(fields - 1);
  if (a.extra_field_count > 0) {
    const uint8_t* from = r.cursor();
    for (uint32_t i = 0; i < a.extra_field_count; ++i) skip_value(r);
    // The kept fields are written back byte for byte, into whole values (the
    // base file, the patch file) whose elements are also read alone in the
    // element form, so they must read alike in both forms: what only one form
    // can say (code 0x13; a header word or length whose bit 31 the element
    // form drops) cannot be kept.
    const code::Form other =
        r.form() == code::Form::Whole ? code::Form::Element : code::Form::Whole;
    code::Reader again(from, r.cursor(), other);
    try {
      for (uint32_t i = 0; i < a.extra_field_count; ++i) skip_value(again);
    } catch (const Error&) {
      bad("ascend", "kept fields");
    }
    if (again.remaining() != 0) bad("ascend", "kept fields");
    a.extra_fields.assign(reinterpret_cast<const char*>(from),
                          static_cast<size_t>(r.cursor() - from));
  }
  return a;
}

std::string_view decode_string(code::Reader& r, const char* what) {
  const Item it = r.next();
  if (it.kind == Kind::Shared) fail_shared();
  if (it.kind != Kind::String)
    throw Error::failure(std::string("bad stored ") + what + ": not a string");
  return {reinterpret_cast<const char*>(it.bytes), it.length};
}

const char* unstorable_kept_fields(const Ascend& a) {
  const auto* p = reinterpret_cast<const uint8_t*>(a.extra_fields.data());
  for (const code::Form form : {code::Form::Whole, code::Form::Element}) {
    code::Reader r(p, p + a.extra_fields.size(), form);
    try {
      for (uint32_t i = 0; i < a.extra_field_count; ++i) skip_value(r);
    } catch (const Error&) {
      return "kept fields";
    }
    if (r.remaining() != 0) return "kept fields";
  }
  return nullptr;
}

code::Words extra_words(const Ascend& a) {
  const auto* p = reinterpret_cast<const uint8_t*>(a.extra_fields.data());
  code::Reader r(p, p + a.extra_fields.size(), code::Form::Element);
  code::Words w;
  while (r.remaining() > 0) {
    const Item it = r.next();
    if (it.kind == Kind::String) w.add_string(it.length);
    if (it.kind == Kind::Block) w.add_block(it.length);
  }
  return w;
}

// ---- Single elements ----

Person person_from_element(std::string_view bytes) {
  return from_element<Person>(bytes, [](code::Reader& r) {
    Person p;
    decode_person(r, p);
    return p;
  });
}

Family family_from_element(std::string_view bytes) {
  return from_element<Family>(bytes, [](code::Reader& r) {
    Family f;
    decode_family(r, f);
    return f;
  });
}

Ascend ascend_from_element(std::string_view bytes) {
  return from_element<Ascend>(bytes, decode_ascend);
}

Couple couple_from_element(std::string_view bytes) {
  return from_element<Couple>(bytes, decode_couple);
}

std::string string_from_element(std::string_view bytes) {
  return from_element<std::string>(
      bytes, [](code::Reader& r) { return std::string(decode_string(r, "string")); });
}

// ---- Whole arrays ----

PersonTable decode_persons(const WholeBody& body) {
  MemorySource src(body);
  return persons_from(src);
}
AscendTable decode_ascends(const WholeBody& body) {
  MemorySource src(body);
  return ascends_from(src);
}
FamilyTable decode_families(const WholeBody& body) {
  MemorySource src(body);
  return families_from(src);
}
CoupleTable decode_couples(const WholeBody& body) {
  MemorySource src(body);
  return couples_from(src);
}

PersonTable read_persons(io::InputChannel& in, size_t beyond) {
  BodyStream src(in);
  return persons_from(src, beyond);
}
AscendTable read_ascends(io::InputChannel& in, size_t beyond) {
  BodyStream src(in);
  return ascends_from(src, beyond);
}
FamilyTable read_families(io::InputChannel& in, size_t beyond) {
  BodyStream src(in);
  return families_from(src, beyond);
}
CoupleTable read_couples(io::InputChannel& in, size_t beyond) {
  BodyStream src(in);
  return couples_from(src, beyond);
}
StringTable read_strings(io::InputChannel& in, size_t beyond) {
  BodyStream src(in);
  return strings_from(src, beyond);
}
StringTable decode_strings(const WholeBody& body) {
  MemorySource src(body);
  return strings_from(src);
}

void read_part(BodyStream& src, uint64_t first, uint64_t n, PersonTable::Part& part) {
  persons_into(src, first, n, part);
}
void read_part(BodyStream& src, uint64_t first, uint64_t n, AscendTable::Part& part) {
  ascends_into(src, first, n, part);
}
void read_part(BodyStream& src, uint64_t first, uint64_t n, FamilyTable::Part& part) {
  families_into(src, first, n, part);
}
void read_part(BodyStream& src, uint64_t first, uint64_t n, CoupleTable::Part& part) {
  couples_into(src, first, n, part);
}
void read_part(BodyStream& src, uint64_t first, uint64_t n, StringTable::Part& part) {
  strings_into(src, first, n, part);
}

}  // namespace kvb::codec
