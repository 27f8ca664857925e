// The persons, families and ascends arrays are read on two paths: most
// records straight from their bytes into rows, the others by the general
// record decoder. These tests hold the first to the second: the same table
// from any bytes, or the same failure from both.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "storage/error.h"
#include "storage/record_codec.h"
#include "support/general_decoding.h"
#include "support/whole_body.h"

namespace kvb {
namespace {

using test::array_decoding;
using test::body_of;

template <class Record, class Put>
std::string encode(const std::vector<Record>& records, Put put) {
  std::string bytes;
  code::StringSink sink{bytes};
  code::Words words;
  code::put_block_header(sink, 0, records.size(), code::Form::Whole);
  for (const Record& r : records) put(sink, view_of(r), words);
  return bytes;
}
std::string encode(const std::vector<Person>& persons) {
  return encode(persons,
                [](auto& s, const PersonView& p, code::Words& w) { codec::put_person(s, p, w); });
}
std::string encode(const std::vector<Family>& families) {
  return encode(families,
                [](auto& s, const FamilyView& f, code::Words& w) { codec::put_family(s, f, w); });
}

template <class Table>
bool same(const Table& a, const Table& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!(a[i] == b[i])) return false;
  }
  return true;
}

// Every byte of the first records replaced by codes that change what they
// mean (other integer encodings, block headers of other sizes and tags,
// strings, bad codes): both paths agree on each result, and on the report of
// each failure.
template <class Table>
void damage_and_compare(const std::string& bytes, test::Decoded<Table> (*general)(std::string_view),
                        Table (*decode_array)(const WholeBody&)) {
  const uint8_t replacements[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x07, 0x08, 0x13, 0x20,
                                  0x3F, 0x40, 0x41, 0x43, 0x44, 0x45, 0x7F, 0x80, 0x81,
                                  0x90, 0x91, 0x92, 0xA0, 0xA1, 0xB0, 0xF0, 0xFF};
  const size_t damaged = std::min<size_t>(bytes.size(), 600);
  size_t decoded = 0;
  for (size_t at = 0; at < damaged; ++at) {
    for (uint8_t b : replacements) {
      std::string copy = bytes;
      copy[at] = static_cast<char>(b);
      const test::Decoded<Table> reference = general(copy);
      const test::Decoded<Table> array = array_decoding(copy, decode_array);
      ASSERT_EQ(reference.failure, array.failure) << "byte " << at << " = " << int{b};
      ASSERT_EQ(reference.table.has_value(), array.table.has_value());
      if (reference.table) {
        ASSERT_TRUE(same(*reference.table, *array.table)) << "byte " << at << " = " << int{b};
        ++decoded;
      }
    }
  }
  EXPECT_GT(decoded, 0u);  // some replacements keep the array readable
}

// Persons of every shape the fast path takes or must leave alone: integers
// at the edges of each encoding, every birth and death, unions in a small and
// a large block, and each rarely filled field.
std::vector<Person> varied_persons() {
  const int32_t values[] = {0,    1,     63,    64,     127,    128,           -1,        -128,
                            -129, 32767, 32768, -32768, -32769, (1 << 30) - 1, -(1 << 30)};
  std::vector<Person> out;
  for (int k = 0; k < 48; ++k) {
    Person p;
    const int32_t v = values[k % std::size(values)];
    p.first_name = v;
    p.surname = values[(k + 3) % std::size(values)];
    p.occurrence = k % 2 == 0 ? values[(k / 2) % std::size(values)] : 0;
    p.occupation = values[(k + 5) % std::size(values)];
    p.sex = static_cast<Sex>(k % 3);
    p.birth_place = k;
    p.death_place = -k;
    switch (k % 3) {
      case 0:
        p.birth = Birth{Birth::Kind::NoBirthDate, 0};
        break;
      case 1:
        p.birth = Birth{Birth::Kind::BirthDate, v};
        break;
      default:
        p.birth = Birth{Birth::Kind::MarkedBirthDate, 1234567};
        break;
    }
    if (k % 5 == 4) {
      p.death = Death{Death::Kind::Dead, static_cast<DeathReason>(k % 5), v};
    } else {
      p.death = Death{static_cast<Death::Kind>(k % 4), DeathReason::ReasonNone, 0};
    }
    for (int u = 0; u < (k % 10); ++u) p.unions.push_back(values[(k + u) % std::size(values)]);
    switch (k % 8) {
      case 1:
        p.photo = 5;
        break;
      case 2:
        p.notes = 6;
        break;
      case 3:
        p.sources = 7;
        break;
      case 4:  // lists up to the longest read on the bytes, and one longer
        p.surname_aliases.assign(static_cast<size_t>(k / 8 % 6), 9);
        p.aliases = {10};
        break;
      case 5:
        p.nicknames = {8};
        break;
      case 6:
        p.titles = {Title{TitleName{TitleName::Kind::MainTitle, 0}, 1, 2, 0, 0, 0}};
        break;
      default:
        break;
    }
    p.index = k % 7 == 6 ? k + 1 : k;  // now and then not the position
    out.push_back(p);
  }
  return out;
}

TEST(PersonDecoding, EveryShapeReadsBackAsWritten) {
  const std::vector<Person> persons = varied_persons();
  const PersonTable t = codec::decode_persons(body_of(encode(persons)));
  ASSERT_EQ(t.size(), persons.size());
  for (size_t i = 0; i < persons.size(); ++i) EXPECT_EQ(t[i], view_of(persons[i])) << i;
}

TEST(PersonDecoding, DamagedBytesReadAlikeOnBothPaths) {
  damage_and_compare(encode(varied_persons()), test::general_persons, codec::decode_persons);
}

// A person with every integer in its 5-byte form, four names in each list
// and the lists' ends in 5 bytes too: 235 bytes, more than the fast path
// counts on for a person it reads. Whole, both paths read it alike; cut short
// at any length, both fail without reading past the body (the body's buffer
// is exactly its size, which the sanitizers watch).
TEST(PersonDecoding, LongestEncodingsCutShortFailOnBothPaths) {
  const std::string i5("\x02\x00\x00\x00\x01", 5);
  const std::string zero5("\x02\x00\x00\x00\x00", 5);
  std::string list;
  for (int k = 0; k < 4; ++k) list += "\xA0" + i5;
  list += zero5;
  std::string person("\x08\x00\x00\x50\x00", 5);  // tag 0, 20 fields
  person += i5 + i5 + zero5 + zero5 + zero5;      // names, occurrence, photo, public name
  person += list + list + list + list;
  person += "\x40";                // no titles
  person += i5 + zero5 + i5 + i5;  // occupation, sex, places
  person += "\x90" + i5;           // born
  person += "\xA0" + zero5 + i5;   // dead
  person += "\xF0";                // seven unions
  for (int k = 0; k < 7; ++k) person += i5;
  person += zero5 + zero5 + zero5;  // notes, sources, index
  ASSERT_EQ(person.size(), 235u);
  const std::string bytes = "\x90" + person;  // an array of one element

  const auto general = test::general_persons(bytes);
  const auto array = array_decoding(bytes, codec::decode_persons);
  ASSERT_TRUE(general.table.has_value());
  ASSERT_TRUE(array.table.has_value());
  EXPECT_TRUE(same(*general.table, *array.table));
  for (size_t n = 1; n < bytes.size(); ++n) {
    const std::string cut = bytes.substr(0, n);
    const auto general_cut = test::general_persons(cut);
    EXPECT_FALSE(general_cut.table.has_value()) << n;
    EXPECT_EQ(array_decoding(cut, codec::decode_persons).failure, general_cut.failure) << n;
  }
}

// Families of every shape the fast path takes or must leave alone: integers
// at the edges of each encoding, divorced or not, children in a small and a
// large block.
std::vector<Family> varied_families() {
  const int32_t values[] = {0,    1,     63,    64,     127,    128,           -1,        -128,
                            -129, 32767, 32768, -32768, -32769, (1 << 30) - 1, -(1 << 30)};
  std::vector<Family> out;
  for (int k = 0; k < 40; ++k) {
    Family f;
    const int32_t v = values[k % std::size(values)];
    f.marriage = v;
    f.marriage_place = values[(k + 4) % std::size(values)];
    if (k % 3 == 1)
      f.divorce = Divorce{Divorce::Kind::Divorced, values[(k + 2) % std::size(values)]};
    for (int c = 0; c < (k % 11); ++c) f.children.push_back(values[(k + c) % std::size(values)]);
    f.comment = values[(k + 6) % std::size(values)];
    f.origin_file = k % 4;
    f.index = k % 9 == 8 ? -1 : k;
    out.push_back(f);
  }
  return out;
}

TEST(FamilyDecoding, EveryShapeReadsBackAsWritten) {
  const std::vector<Family> families = varied_families();
  const FamilyTable t = codec::decode_families(body_of(encode(families)));
  ASSERT_EQ(t.size(), families.size());
  for (size_t i = 0; i < families.size(); ++i) EXPECT_EQ(t[i], view_of(families[i])) << i;
}

TEST(FamilyDecoding, DamagedBytesReadAlikeOnBothPaths) {
  damage_and_compare(encode(varied_families()), test::general_families, codec::decode_families);
}

// Ascends that are their parents alone (no family, or one in each integer
// encoding), which are read on their bytes, and ascends with kept fields.
TEST(AscendDecoding, DamagedBytesReadAlikeOnBothPaths) {
  std::vector<Ascend> ascends;
  for (int32_t family : {0, 5, 63, 64, -1, 300, 70000}) {
    ascends.push_back(Ascend{family, 0, ""});
    ascends.push_back(Ascend{});
  }
  ascends.push_back(Ascend{std::nullopt, 1, "\x41"});
  ascends.push_back(Ascend{3, 2, std::string("\x20\x90\x42", 3)});
  ascends.push_back(Ascend{7, 0, ""});
  std::string bytes;
  code::StringSink sink{bytes};
  code::Words words;
  code::put_block_header(sink, 0, ascends.size(), code::Form::Whole);
  for (const Ascend& a : ascends) codec::put_ascend(sink, a, words);
  const AscendTable t = codec::decode_ascends(body_of(bytes));
  ASSERT_EQ(t.size(), ascends.size());
  for (size_t i = 0; i < ascends.size(); ++i) EXPECT_EQ(t[i], ascends[i]) << i;
  damage_and_compare(bytes, test::general_ascends, codec::decode_ascends);
}

}  // namespace
}  // namespace kvb
