// Inputs the fuzz targets (fuzz/) found to break the library, each kept as the
// smallest bytes or base that showed the fault.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "export/family_writer.h"
#include "storage/base.h"
#include "storage/base_writer.h"
#include "storage/file_io.h"
#include "storage/iovalue.h"
#include "storage/record_codec.h"
#include "support/base_builder.h"
#include "support/memory_env.h"
#include "support/words32.h"

// The largest single allocation made while `tracking` is set.
namespace {
std::atomic<bool> tracking{false};
std::atomic<size_t> largest{0};

void* allocate(size_t n) {
  if (tracking && n > largest) largest = n;
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
}  // namespace

void* operator new(size_t n) {
  return allocate(n);
}
void* operator new[](size_t n) {
  return allocate(n);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, size_t) noexcept {
  std::free(p);
}

namespace kvb {
namespace {

using test::MemoryEnv;

// A whole value holding `body`, numbering `objects` objects for back-references.
std::string whole_value(const std::string& body, uint32_t words, uint32_t objects = 0) {
  std::string v = "\x84\x95\xA6\xBE";
  for (uint32_t x : {static_cast<uint32_t>(body.size()), objects, words, words}) {
    for (int shift = 24; shift >= 0; shift -= 8) v += static_cast<char>(x >> shift);
  }
  return v + body;
}

WholeBody body_in(MemoryEnv& env, const std::string& file) {
  auto f = env.open_read(file);
  io::InputChannel in(*f);
  return read_whole_body(in);
}

// An empty text of a table had no storage (a null pointer of length 0), and
// the writer's buffer handed it to memcpy, which must never see a null pointer
// even for no bytes (UBSan: "null pointer passed as argument 2"). The channel
// is given one directly; the base's empty texts, whatever their storage,
// still write and read back.
TEST(FuzzRegressions, EmptyTextWithoutStorageIsWritten) {
  MemoryEnv env;
  {
    auto f = env.open_write("out");
    io::OutputChannel out(*f);
    out.write_bytes(nullptr, 0);
    out.write("x");
    out.flush();
  }
  EXPECT_EQ(env.contents("out"), "x");

  BaseArrays a;
  a.strings.push_back("");
  a.strings.push_back("?");
  write_base_arrays("b", a, env);
  auto base = open_base("b", env);
  EXPECT_EQ(base->strings().get(0), "");
  EXPECT_EQ(base->load_all().strings[1], "?");
}

// The fields an ascend keeps after `parents` were dropped when the ascend
// holding them was the first of its table, so that loading a base and writing
// it back lost them.
TEST(FuzzRegressions, AscendsKeepTheirExtraFields) {
  MemoryEnv env;
  // An array of one ascend of two fields: no parents, then the integer 1.
  env.set_contents("v", whole_value("\x90\xA0\x40\x41", 5));
  const AscendTable t = codec::decode_ascends(body_in(env, "v"));
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0], (Ascend{std::nullopt, 1, "\x41"}));

  // A kept field that only the whole form can hold (a block header of code
  // 0x13) decoded in a loaded array but could then neither be written nor be
  // read alone: it is refused.
  env.set_contents("v", whole_value(std::string("\x90\xA0\x40\x13\0\0\0\0\0\0\0\0", 12), 5));
  try {
    codec::decode_ascends(body_in(env, "v"));
    ADD_FAILURE() << "a kept field of code 0x13 was accepted";
  } catch (const Error& e) {
    EXPECT_EQ(e.report(), "Failure(\"bad stored ascend: kept fields (ascends element 0)\")");
  }
  // The other way round: a block header word with bit 31 set reads as no
  // fields in the element form and as 2^21 in the whole form, so that an
  // ascend fetched alone and recorded as a change wrote a patch file that no
  // longer opened ("input_value: truncated object"): it is refused too.
  try {
    codec::ascend_from_element(std::string("\xA0\x40\x08\x80\0\0\0", 7));
    ADD_FAILURE() << "a kept field whose header word has bit 31 set was accepted";
  } catch (const Error& e) {
    EXPECT_EQ(e.report(), "Failure(\"bad stored ascend: kept fields\")");
  }

  BaseArrays a;
  a.strings.push_back("?");
  a.ascends.push_back(Ascend{std::nullopt, 1, "\x41"});
  a.ascends.push_back(Ascend{});
  a.ascends.push_back(Ascend{0, 2, std::string("\x20\x42", 2)});
  write_base_arrays("b", a, env);
  auto base = open_base("b", env);
  const AscendTable& back = base->load_all().ascends;
  ASSERT_EQ(back.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(back[i], a.ascends[i]) << i;
}

// Back-references let a string be stood in many places for two bytes each;
// the bound on the size of a shared value counted the string once wherever it
// stood, whatever its length, so that an 8 KB patch file made the reader
// flatten it into 2 GB. The string's bytes count now: 100 bytes shared
// 7^4 = 2401 times is refused.
TEST(FuzzRegressions, LongStringSharedManyTimesIsRefused) {
  std::string body = "\xD0\x09\x64" + std::string(100, 'x');  // 5 fields; string object 1
  // Four blocks of 7 fields, each holding the object before it seven times.
  for (int level = 0; level < 4; ++level) {
    body += "\xF0";
    for (int i = 0; i < 7; ++i) body += "\x04\x02";
  }
  MemoryEnv env;
  env.set_contents("v", whole_value(body, 100, 6));
  for (bool whole : {false, true}) {
    auto f = env.open_read("v");
    io::InputChannel in(*f);
    try {
      if (whole) {
        read_whole_value(in);
      } else {
        read_whole_body(in);
      }
      ADD_FAILURE() << "a value of 2401 copies of a string was read";
    } catch (const Error& e) {
      EXPECT_EQ(e.report(), "Failure(\"input_value: shared structure too large\")");
    }
  }
  // Shared a few times, as an honest writer of back-references would, it reads.
  env.set_contents("v", whole_value("\xA0\x09\x64" + std::string(100, 'x') + "\x04\x01", 60, 2));
  auto f = env.open_read("v");
  io::InputChannel in(*f);
  const StoredValue v = read_whole_value(in);
  EXPECT_EQ(v, StoredValue::block(0, {StoredValue::string(std::string(100, 'x')),
                                      StoredValue::string(std::string(100, 'x'))}));
}

// An array's decoder made room for as many records as its header declared
// before reading any, up to one per byte of the body: 68 bytes per byte of a
// persons array, so that a 40 MB base file claiming 40 million persons made
// loading throw std::bad_alloc. Room is now made for what the body can hold.
TEST(FuzzRegressions, DeclaredCountReservesNoMoreThanTheBodyHolds) {
  constexpr uint64_t kCount = 1 << 20;
  std::string body = "\x13";  // a block header with an 8-byte word: tag 0, kCount fields
  for (int shift = 56; shift >= 0; shift -= 8) body += static_cast<char>((kCount << 10) >> shift);
  body += std::string(kCount, '\x40');  // integers, not records
  MemoryEnv env;
  env.set_contents("v", whole_value(body, 0));
  const struct {
    const char* array;
    void (*decode)(const WholeBody&);
  } rows[] = {
      {"persons", [](const WholeBody& b) { codec::decode_persons(b); }},
      {"families", [](const WholeBody& b) { codec::decode_families(b); }},
      {"couples", [](const WholeBody& b) { codec::decode_couples(b); }},
      {"ascends", [](const WholeBody& b) { codec::decode_ascends(b); }},
  };
  for (const auto& row : rows) {
    const WholeBody b = body_in(env, "v");
    largest = 0;
    tracking = true;
    try {
      row.decode(b);
      ADD_FAILURE() << row.array << ": integers decoded as records";
    } catch (const Error& e) {
      EXPECT_EQ(e.message().substr(0, 11), "bad stored ") << row.array;
    }
    tracking = false;
    EXPECT_LE(largest.load(), 5 * body.size()) << row.array;
  }
}

// The base "b" of the strings "" and "?" alone, whose base file's header then
// counts `count` elements in array `array` (0 persons … 4 strings).
void write_base_claiming_elements(MemoryEnv& env, size_t array, uint32_t count) {
  BaseArrays a;
  a.strings.push_back("");
  a.strings.push_back("?");
  write_base_arrays("b", a, env);
  std::string kvb = env.contents("b.kvb/kvb");
  test::put32(kvb, 8 + 4 * array, count);
  env.set_contents("b.kvb/kvb", kvb);
}

// Loading reserved room for the elements the base file's header counts, to
// spare the copy when recorded changes lengthen the array: a header claiming
// 2^30 - 1 persons or families in a base of a few bytes asked for tens of
// gigabytes and threw std::bad_alloc. Only the changes beyond the stored
// elements (bounded by the size of the patch file) get room now, and the
// array's own room is bounded by its bytes.
TEST(FuzzRegressions, HeaderCountReservesNoMoreThanTheBodyHolds) {
  for (const size_t array : {0, 2}) {  // persons, families
    MemoryEnv env;
    write_base_claiming_elements(env, array, 0x3FFFFFFF);
    auto base = open_base("b", env);
    try {
      base->load_all();
      ADD_FAILURE() << "a base of " << array << " loaded with 2^30 - 1 elements";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), Error::Kind::Failure) << e.report();
    }
  }
}

// A hash chain of kv2 that loops was walked until the steps passed the
// strings count of the base file's header, which a corrupt header sets to
// 2^30 - 1: a lookup of a text not in the base then ran for minutes. The walk
// is now bounded by the links the file holds too. (Here the header claims
// 2^22 strings, and the access file has their entries, the first two real.)
TEST(FuzzRegressions, LoopingHashChainEndsAtTheLinksOfTheFile) {
  MemoryEnv env;
  constexpr uint32_t kClaimed = 1 << 22;
  write_base_claiming_elements(env, 4, kClaimed);
  std::string acc = env.contents("b.kvb/acc");
  acc.resize(4 * size_t{kClaimed}, '\0');
  env.set_contents("b.kvb/acc", acc);
  std::string kv2 = env.contents("b.kvb/kv2");
  const size_t buckets = static_cast<uint8_t>(kv2[3]);  // 23 for 2 strings
  // Every bucket head and both links: string 0, whose link is itself.
  for (size_t at = 12; at < 12 + 4 * (buckets + 2); at += 4)
    kv2.replace(at, 4, std::string(4, '\0'));
  env.set_contents("b.kvb/kv2", kv2);
  auto base = open_base("b", env);
  EXPECT_EQ(base->find_string(""), 0);
  try {
    base->find_string("Jean");
    ADD_FAILURE() << "a looping chain ended";
  } catch (const Error& e) {
    EXPECT_EQ(e.report(), "Failure(\"bad string index: a hash chain loops\")");
  }
}

// Writing a base whose kvb file is 7 KB once took 40 s: the name forms of a
// person are every first name with every surname, F x S texts, each checked
// against all the forms before it. The forms are now keyed from per-string
// hashes without building their texts, and a base asking for more forms than
// any real one is refused (tests/index_test.cc); this one still indexes.
TEST(FuzzRegressions, ManyFirstNamesAndSurnamesStillIndex) {
  constexpr int kAliases = 400;
  BaseArrays a;
  for (const char* s : {"", "?", "Jean", "Dupont"}) a.strings.push_back(s);
  Person p;
  p.first_name = 2;
  p.surname = 3;
  for (int i = 0; i < 2 * kAliases; ++i) {
    a.strings.push_back("n" + std::to_string(i));
    (i < kAliases ? p.first_name_aliases : p.surname_aliases).push_back(4 + i);
  }
  a.persons.push_back(view_of(p));
  a.ascends.push_back(Ascend{});
  MemoryEnv env;
  write_base_arrays("b", a, env);
  auto base = open_base("b", env);
  const std::vector<PersonIndex> found = base->persons_by_name("n0 n400");
  EXPECT_NE(std::find(found.begin(), found.end(), 0), found.end());
}

// A plain person's line is written into room taken for it beforehand. When
// the table holds texts too long for a bound, as it did for a buffer of 320
// bytes, the room was found from the person's five texts, all looked up
// first: a father described elsewhere (he has parents, here a deleted family)
// whose birth place lay outside the strings stopped the export through that
// buffer, while through 64 KiB, where only his names are written, it went
// through. A line now follows only the texts it shows, on every buffer.
TEST(FuzzRegressions, TextOutsideTheStringsThatNoLineShows) {
  test::BaseBuilder b;
  const PersonIndex bernard = b.add_person("Bernard", "Leroy");
  const FamilyIndex parents =
      b.add_family(b.add_person("Pierre", "Leroy"), b.add_person("?", "?"), {bernard});
  b.delete_family(parents);
  b.add_family(bernard, b.add_person("Zo\xE9", "Dubois"));
  b.break_with([=](BaseArrays& a) {
    test::edit_ascend(a, bernard, [&](Ascend& x) { x.parents = parents; });
    test::edit_person(a, bernard, [](Person& p) { p.birth_place = 18; });
  });
  const BaseArrays base = b.build();
  for (size_t buffer : {320, 1 << 16}) {
    MemoryEnv env;
    auto file = env.open_write("text");
    io::OutputChannel out(*file, buffer);
    OutputTable table;
    table.add(0, out);
    export_base(base, table);
    out.flush();
    EXPECT_EQ(env.contents("text"), "fam Leroy Bernard + Dubois Zo\xE9 0\n") << buffer;
  }
}

}  // namespace
}  // namespace kvb
