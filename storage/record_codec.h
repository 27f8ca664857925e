// Records to stored values and back, straight between bytes and typed records.
//
// Each record is a block of tag 0 whose fields are the record's fields in order
// (records/records.h gives the order and the numbering of every choice type):
//
//   person   20 fields      ascend   1 or more fields (parents, then kept verbatim)
//   family    7 fields      couple   2 fields            title   6 fields
//
// A list of string indexes or titles is stored as a list (0, or a block of tag 0
// holding head and rest); `unions` and `children` as arrays (a block of tag 0
// holding the elements). An array of records is a block of tag 0 holding them.
//
// Decoding checks every value it reads — kind, tag, field count, and the range
// of every choice — and fails with Failure("bad stored <record>: <field>") on
// anything else; it never reads past the bytes it is given (storage/value_code.h).
// Encoding makes the same choice of code bytes as the generic writer
// (storage/iovalue.h), so an element's bytes are those of its generic form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "records/records.h"
#include "storage/body_stream.h"
#include "storage/iovalue.h"
#include "storage/tables.h"
#include "storage/value_code.h"

namespace kvb::codec {

// ---- Decoding one record at the reader's position ----

void decode_person(code::Reader& r, Person& out);  // reuses out's lists
void decode_family(code::Reader& r, Family& out);
Couple decode_couple(code::Reader& r);
Ascend decode_ascend(code::Reader& r);
std::string_view decode_string(code::Reader& r, const char* what);

// One record from its element-form bytes (as read through an access table).
Person person_from_element(std::string_view bytes);
Ascend ascend_from_element(std::string_view bytes);
Family family_from_element(std::string_view bytes);
Couple couple_from_element(std::string_view bytes);
std::string string_from_element(std::string_view bytes);

// ---- Decoding whole arrays ----

PersonTable decode_persons(const WholeBody& body);
AscendTable decode_ascends(const WholeBody& body);
FamilyTable decode_families(const WholeBody& body);
CoupleTable decode_couples(const WholeBody& body);
StringTable decode_strings(const WholeBody& body);

// The same, reading the whole value at the channel's position; the record
// arrays are decoded from a window of the file, never held whole. The table
// is given room for `beyond` elements more than it holds, so that one
// lengthened afterwards (by the changes recorded beyond its end) is not
// copied.
PersonTable read_persons(io::InputChannel& in, size_t beyond = 0);
AscendTable read_ascends(io::InputChannel& in, size_t beyond = 0);
FamilyTable read_families(io::InputChannel& in, size_t beyond = 0);
CoupleTable read_couples(io::InputChannel& in, size_t beyond = 0);
StringTable read_strings(io::InputChannel& in, size_t beyond = 0);

// Parts of arrays, for a table filled by parts side by side (storage/tables.h):
// n elements, the first numbered `first` (in failures), read from a body
// stream positioned at the first of them.
void read_part(BodyStream& src, uint64_t first, uint64_t n, PersonTable::Part& part);
void read_part(BodyStream& src, uint64_t first, uint64_t n, AscendTable::Part& part);
void read_part(BodyStream& src, uint64_t first, uint64_t n, FamilyTable::Part& part);
void read_part(BodyStream& src, uint64_t first, uint64_t n, CoupleTable::Part& part);
void read_part(BodyStream& src, uint64_t first, uint64_t n, StringTable::Part& part);

// Skips one value (of any shape) at the reader's position.
void skip_value(code::Reader& r);

// ---- Encoding ----
//
// Every choice is stored by its value in the enumeration of records/records.h;
// a value outside it has no stored form (decoding refuses what would be
// written, or nothing is written at all). These name the first field of a
// record holding such a value, or give null when every choice can be stored.
const char* unstorable_choice(const PersonView& p);
const char* unstorable_choice(const PersonTable::PlainPerson& p);
const char* unstorable_choice(const FamilyView& f);
// The same for the fields an ascend keeps: "kept fields" unless they are
// exactly extra_field_count whole values that read alike in both forms.
const char* unstorable_kept_fields(const Ascend& a);
//
// Each put_* writes one record through a sink (see storage/value_code.h) and
// adds its whole-value word counts to `words`.

template <class Sink>
void put_int_list(Sink& s, std::span<const int32_t> xs, code::Words& words) {
  for (int32_t x : xs) {
    code::put_block_header(s, 0, 2, code::Form::Element);
    code::put_int(s, x);
    words.add_block(2);
  }
  code::put_int(s, 0);
}

template <class Sink>
void put_int_array(Sink& s, std::span<const int32_t> xs, code::Words& words) {
  code::put_block_header(s, 0, xs.size(), code::Form::Element);
  words.add_block(xs.size());
  for (int32_t x : xs) code::put_int(s, x);
}

// A choice alternative with data: a block of the given tag holding the fields.
template <class Sink>
void put_tagged(Sink& s, uint8_t tag, std::initializer_list<int32_t> fields, code::Words& words) {
  code::put_block_header(s, tag, fields.size(), code::Form::Element);
  words.add_block(fields.size());
  for (int32_t f : fields) code::put_int(s, f);
}

template <class Sink>
void put_title(Sink& s, const Title& t, code::Words& words) {
  code::put_block_header(s, 0, 6, code::Form::Element);
  words.add_block(6);
  switch (t.name.kind) {
    case TitleName::Kind::MainTitle:
      code::put_int(s, 0);
      break;
    case TitleName::Kind::NoTitleName:
      code::put_int(s, 1);
      break;
    case TitleName::Kind::NamedTitle:
      put_tagged(s, 0, {t.name.name}, words);
      break;
  }
  code::put_int(s, t.ident);
  code::put_int(s, t.place);
  code::put_int(s, t.start_date);
  code::put_int(s, t.end_date);
  code::put_int(s, t.nth);
}

template <class Sink>
void put_person(Sink& s, const PersonView& p, code::Words& words) {
  code::put_block_header(s, 0, 20, code::Form::Element);
  words.add_block(20);
  code::put_int(s, p.first_name);
  code::put_int(s, p.surname);
  code::put_int(s, p.occurrence);
  code::put_int(s, p.photo);
  code::put_int(s, p.public_name);
  put_int_list(s, p.nicknames, words);
  put_int_list(s, p.aliases, words);
  put_int_list(s, p.first_name_aliases, words);
  put_int_list(s, p.surname_aliases, words);
  for (const Title& t : p.titles) {
    code::put_block_header(s, 0, 2, code::Form::Element);
    words.add_block(2);
    put_title(s, t, words);
  }
  code::put_int(s, 0);
  code::put_int(s, p.occupation);
  code::put_int(s, static_cast<int32_t>(p.sex));
  code::put_int(s, p.birth_place);
  code::put_int(s, p.death_place);
  switch (p.birth.kind) {
    case Birth::Kind::NoBirthDate:
      code::put_int(s, 0);
      break;
    case Birth::Kind::BirthDate:
      put_tagged(s, 0, {p.birth.date}, words);
      break;
    case Birth::Kind::MarkedBirthDate:
      put_tagged(s, 1, {p.birth.date}, words);
      break;
  }
  if (p.death.kind == Death::Kind::Dead) {
    put_tagged(s, 0, {static_cast<int32_t>(p.death.reason), p.death.date}, words);
  } else {
    code::put_int(s, static_cast<int32_t>(p.death.kind));
  }
  put_int_array(s, p.unions, words);
  code::put_int(s, p.notes);
  code::put_int(s, p.sources);
  code::put_int(s, p.index);
}

// The word counts of the fields an ascend keeps verbatim.
code::Words extra_words(const Ascend& a);

template <class Sink>
void put_ascend(Sink& s, const Ascend& a, code::Words& words) {
  code::put_block_header(s, 0, 1 + uint64_t{a.extra_field_count}, code::Form::Element);
  words.add_block(1 + uint64_t{a.extra_field_count});
  if (a.parents) {
    put_tagged(s, 0, {*a.parents}, words);
  } else {
    code::put_int(s, 0);
  }
  if (a.extra_field_count > 0) {
    // Written as they are, kept fields that say otherwise would make the
    // whole file unreadable.
    if (const char* bad = unstorable_kept_fields(a)) {
      throw Error::invalid_argument(std::string("ascend: the ") + bad + " have no stored form");
    }
    s.write_bytes(a.extra_fields.data(), a.extra_fields.size());
    words += extra_words(a);
  }
}

template <class Sink>
void put_family(Sink& s, const FamilyView& f, code::Words& words) {
  code::put_block_header(s, 0, 7, code::Form::Element);
  words.add_block(7);
  code::put_int(s, f.marriage);
  code::put_int(s, f.marriage_place);
  if (f.divorce.kind == Divorce::Kind::Divorced) {
    put_tagged(s, 0, {f.divorce.date}, words);
  } else {
    code::put_int(s, 0);
  }
  put_int_array(s, f.children, words);
  code::put_int(s, f.comment);
  code::put_int(s, f.origin_file);
  code::put_int(s, f.index);
}

template <class Sink>
void put_couple(Sink& s, const Couple& c, code::Words& words) {
  code::put_block_header(s, 0, 2, code::Form::Element);
  words.add_block(2);
  code::put_int(s, c.father);
  code::put_int(s, c.mother);
}

template <class Sink>
void put_text(Sink& s, std::string_view text, code::Words& words) {
  code::put_string(s, text.data(), text.size());
  words.add_string(text.size());
}

}  // namespace kvb::codec
