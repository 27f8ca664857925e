#include "storage/record_codec.h"

#include <algorithm>

namespace kvb::codec {
namespace {

using code::Item;
using Kind = code::Item::Kind;

[[noreturn]] void bad(const char* record, const char* field) {
  throw Error::failure(std::string("bad stored ") + record + ": " + field);
}

[[noreturn]] void fail_shared() { throw Error::failure("input_value: bad back-reference"); }

// The next item, which must be of the given kind.
Item expect(code::Reader& r, Kind kind, const char* record, const char* field) {
  const Item it = r.next();
  if (it.kind != kind) {
    if (it.kind == Kind::Shared) fail_shared();
    bad(record, field);
  }
  return it;
}

int32_t get_int(code::Reader& r, const char* record, const char* field) {
  return expect(r, Kind::Int, record, field).int_value;
}

// A block of tag 0 with exactly `fields` fields.
void expect_record(code::Reader& r, uint64_t fields, const char* record) {
  const Item it = expect(r, Kind::Block, record, "not a record");
  if (it.tag != 0 || it.length != fields) bad(record, "wrong number of fields");
}

// An integer in [0, limit).
int32_t get_choice(code::Reader& r, int32_t limit, const char* record, const char* field) {
  const int32_t v = get_int(r, record, field);
  if (v < 0 || v >= limit) bad(record, field);
  return v;
}

// A list of integers: 0, or a block of tag 0 holding the head and the rest.
void get_int_list(code::Reader& r, std::vector<int32_t>& out, const char* record, const char* field) {
  out.clear();
  for (;;) {
    const Item it = r.next();
    if (it.kind == Kind::Int) {
      if (it.int_value != 0) bad(record, field);
      return;
    }
    if (it.kind == Kind::Shared) fail_shared();
    if (it.kind != Kind::Block || it.tag != 0 || it.length != 2) bad(record, field);
    out.push_back(get_int(r, record, field));
  }
}

// An array of integers: a block of tag 0 holding them.
void get_int_array(code::Reader& r, std::vector<int32_t>& out, const char* record, const char* field) {
  const Item it = expect(r, Kind::Block, record, field);
  if (it.tag != 0) bad(record, field);
  out.resize(it.length);
  for (uint64_t i = 0; i < it.length; ++i) out[i] = get_int(r, record, field);
}

// A choice alternative with one integer of data: a block of tag < `tags` with
// one field. Returns the tag and stores the field.
uint8_t get_tagged1(const Item& it, code::Reader& r, uint8_t tags, int32_t& data, const char* record,
                    const char* field) {
  if (it.kind == Kind::Shared) fail_shared();
  if (it.kind != Kind::Block || it.tag >= tags || it.length != 1) bad(record, field);
  data = get_int(r, record, field);
  return it.tag;
}

Title decode_title(code::Reader& r) {
  expect_record(r, 6, "title");
  Title t;
  const Item name = r.next();
  if (name.kind == Kind::Int) {
    if (name.int_value == 0) {
      t.name.kind = TitleName::Kind::MainTitle;
    } else if (name.int_value == 1) {
      t.name.kind = TitleName::Kind::NoTitleName;
    } else {
      bad("title", "name");
    }
  } else {
    get_tagged1(name, r, 1, t.name.name, "title", "name");
    t.name.kind = TitleName::Kind::NamedTitle;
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

// The header of a stored array: a block of tag 0. Returns its length.
uint64_t array_header(code::Reader& r, const char* array) {
  const Item it = r.next();
  if (it.kind == Kind::Shared) fail_shared();
  if (it.kind != Kind::Block || it.tag != 0) {
    throw Error::failure(std::string("bad stored ") + array + ": not an array");
  }
  return it.length;
}

// The smallest encodings of the records: a block header and one byte per field
// (a person's 20 fields need the 5-byte header).
constexpr uint64_t kMinPersonBytes = 5 + 20;
constexpr uint64_t kMinAscendBytes = 1 + 1;
constexpr uint64_t kMinFamilyBytes = 1 + 7;
constexpr uint64_t kMinCoupleBytes = 1 + 2;

// How many of an array's n elements to make room for before decoding them: no
// more than the bytes left could hold, so that a count the body cannot back
// reserves nothing beyond a small multiple of the body's own size.
size_t reservable(const code::Reader& r, uint64_t n, uint64_t min_bytes) {
  return static_cast<size_t>(std::min<uint64_t>(n, r.remaining() / min_bytes));
}

// Decodes element i of an array, naming it in any failure of its own.
template <class F>
void element(const char* array, uint64_t i, F&& decode_one) {
  try {
    decode_one();
  } catch (const Error& e) {
    if (e.kind() != Error::Kind::Failure || e.message().rfind("bad stored ", 0) != 0) throw;
    throw Error::failure(std::string(e.message()) + " (" + array + " element " + std::to_string(i) + ")");
  }
}

}  // namespace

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
  for (;;) {
    const Item it = r.next();
    if (it.kind == Kind::Int && it.int_value == 0) break;
    if (it.kind == Kind::Shared) fail_shared();
    if (it.kind != Kind::Block || it.tag != 0 || it.length != 2) bad(kRec, "titles");
    p.titles.push_back(decode_title(r));
  }
  p.occupation = get_int(r, kRec, "occupation");
  p.sex = static_cast<Sex>(get_choice(r, 3, kRec, "sex"));
  p.birth_place = get_int(r, kRec, "birth_place");
  p.death_place = get_int(r, kRec, "death_place");

  const Item birth = r.next();
  if (birth.kind == Kind::Int) {
    if (birth.int_value != 0) bad(kRec, "birth");
    p.birth = Birth{};
  } else {
    const uint8_t tag = get_tagged1(birth, r, 2, p.birth.date, kRec, "birth");
    p.birth.kind = tag == 0 ? Birth::Kind::BirthDate : Birth::Kind::MarkedBirthDate;
  }

  const Item death = r.next();
  if (death.kind == Kind::Int) {
    if (death.int_value < 0 || death.int_value > 3) bad(kRec, "death");
    p.death = Death{static_cast<Death::Kind>(death.int_value), DeathReason::ReasonNone, 0};
  } else {
    if (death.kind == Kind::Shared) fail_shared();
    if (death.kind != Kind::Block || death.tag != 0 || death.length != 2) bad(kRec, "death");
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
  const Item divorce = r.next();
  if (divorce.kind == Kind::Int) {
    if (divorce.int_value != 0) bad(kRec, "divorce");
    f.divorce = Divorce{};
  } else {
    get_tagged1(divorce, r, 1, f.divorce.date, kRec, "divorce");
    f.divorce.kind = Divorce::Kind::Divorced;
  }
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
  const Item it = expect(r, Kind::Block, "ascend", "not a record");
  if (it.tag != 0 || it.length < 1) bad("ascend", "wrong number of fields");
  if (it.length - 1 > UINT32_MAX) bad("ascend", "wrong number of fields");
  Ascend a;
  const Item parents = r.next();
  if (parents.kind == Kind::Int) {
    if (parents.int_value != 0) bad("ascend", "parents");
  } else {
    int32_t family = 0;
    get_tagged1(parents, r, 1, family, "ascend", "parents");
    a.parents = family;
  }
  a.extra_field_count = static_cast<uint32_t>(it.length - 1);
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
    a.extra_fields.assign(reinterpret_cast<const char*>(from), static_cast<size_t>(r.cursor() - from));
  }
  return a;
}

std::string_view decode_string(code::Reader& r, const char* what) {
  const Item it = r.next();
  if (it.kind == Kind::Shared) fail_shared();
  if (it.kind != Kind::String) throw Error::failure(std::string("bad stored ") + what + ": not a string");
  return {reinterpret_cast<const char*>(it.bytes), it.length};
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

Ascend ascend_from_element(std::string_view bytes) { return from_element<Ascend>(bytes, decode_ascend); }

Couple couple_from_element(std::string_view bytes) { return from_element<Couple>(bytes, decode_couple); }

std::string string_from_element(std::string_view bytes) {
  return from_element<std::string>(
      bytes, [](code::Reader& r) { return std::string(decode_string(r, "string")); });
}

// ---- Whole arrays ----

PersonTable decode_persons(const WholeBody& body) {
  code::Reader r = body.reader();
  const uint64_t n = array_header(r, "persons");
  PersonTable t;
  t.reserve(reservable(r, n, kMinPersonBytes), std::min<uint64_t>(2 * n, r.remaining()));
  Person scratch;
  for (uint64_t i = 0; i < n; ++i) {
    element("persons", i, [&] { decode_person(r, scratch); });
    t.push_back(view_of(scratch));
  }
  return t;
}

AscendTable decode_ascends(const WholeBody& body) {
  code::Reader r = body.reader();
  const uint64_t n = array_header(r, "ascends");
  AscendTable t;
  t.reserve(reservable(r, n, kMinAscendBytes));
  for (uint64_t i = 0; i < n; ++i) {
    element("ascends", i, [&] { t.push_back(decode_ascend(r)); });
  }
  return t;
}

FamilyTable decode_families(const WholeBody& body) {
  code::Reader r = body.reader();
  const uint64_t n = array_header(r, "families");
  FamilyTable t;
  t.reserve(reservable(r, n, kMinFamilyBytes), std::min<uint64_t>(2 * n, r.remaining()));
  Family scratch;
  for (uint64_t i = 0; i < n; ++i) {
    element("families", i, [&] { decode_family(r, scratch); });
    t.push_back(view_of(scratch));
  }
  return t;
}

CoupleTable decode_couples(const WholeBody& body) {
  code::Reader r = body.reader();
  const uint64_t n = array_header(r, "couples");
  CoupleTable t;
  t.reserve(reservable(r, n, kMinCoupleBytes));
  for (uint64_t i = 0; i < n; ++i) {
    element("couples", i, [&] { t.push_back(decode_couple(r)); });
  }
  return t;
}

StringTable decode_strings(WholeBody body) {
  code::Reader r = body.reader();
  const uint64_t n = array_header(r, "strings");
  std::vector<std::string_view> texts;
  texts.reserve(n);
  for (uint64_t i = 0; i < n; ++i) {
    element("strings", i, [&] { texts.push_back(decode_string(r, "string")); });
  }
  StringTable t;
  t.adopt(std::move(body.data), std::move(texts));
  return t;
}

}  // namespace kvb::codec
