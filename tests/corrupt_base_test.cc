// Damaged bases given to the real programs.
//
// A base is outside input: whatever the bytes of its files, kvb2kv, kvbrebuild
// and kvbquery either do their job or stop with the one line
// "Uncaught exception: ..." on standard error and exit status 2. Never a
// signal, a sanitizer report or a hang, and never a file written where the
// program has no business writing.
//
// Every case starts from the same small valid base, written by the library
// into memory, optionally edited through the builder before it is written
// (links between records that break their invariants), then damaged as bytes (files cut short,
// header fields and record fields overwritten, hand-made patch files). The damaged files are laid
// in a scratch directory ROOT as ROOT/b.kvb, and the case runs, each with a time limit:
//
//   kvb2kv ROOT/b                  nothing may change under ROOT
//   kvb2kv -odir ROOT/out ROOT/b   only ROOT/out may change
//   kvbquery ROOT/b ...            a few lookups; nothing may change
//   kvbrebuild ROOT/copy           on a copy of the damaged base; only
//                                  ROOT/copy.kvb may change
//   kvb2kv ROOT/copy               after a successful rebuild: the same status
//                                  and text as the damaged base gave
//
// kvb2kv runs with the default thread count and again on one thread
// (KVB_THREADS=1): both give the same status, report and text, standard
// output and files alike. The base is also loaded in the test's process on
// several threads, in parts of a few bytes, and exported on several threads:
// the same arrays, text and failures as on one.
//
// Each case states what kvb2kv (without and with -odir) and kvbrebuild must
// do: exit 2 where they need bytes that are missing, undecodable or of the
// wrong kind, or an index they follow is outside its array; either outcome
// where only invariants between records are broken, or where the damaged
// bytes are in a file the program never reads (of acc, kv2 and inx, kvb2kv
// and kvbrebuild read only the header of kv2). kvbquery reads them: a case
// may name one lookup that must fail, and every lookup must end cleanly.
//
// The one-line message of every exit-2 run is printed ("[ message  ]") and
// recorded as a test property.

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "export/family_writer.h"
#include "records/datecode.h"
#include "storage/base.h"
#include "storage/base_layout.h"
#include "storage/base_writer.h"
#include "storage/iovalue.h"
#include "support/base_builder.h"
#include "support/memory_env.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/words32.h"

namespace kvb {
namespace {

namespace fs = std::filesystem;
using layout::ArrayId;

const std::string kKvb2kv = KVB2KV_PATH;
const std::string kRebuild = KVBREBUILD_PATH;
const std::string kQuery = KVBQUERY_PATH;
constexpr int kTimeLimitSeconds = 20;

// ---- Running a program with a time limit ----

using Ended = test::RunResult;

Ended run(const std::vector<std::string>& argv, const std::string& cwd) {
  return test::run_program(argv, cwd, kTimeLimitSeconds);
}

// ---- The valid base every case starts from ----
//
//   0 Jean Dupont x Marie Martin, child Pierre     origin a.txt, comment, marriage date
//   1 Paul Durand x Anne Roy                       origin b.txt
//   2 Pierre Dupont x Lea Grand, child Luc         origin a.txt
//
// Jean has an occupation, a birth date and a title; Pierre has notes, the last
// string of the base and longer than 32 bytes.
enum : PersonIndex { kJean, kMarie, kPierre, kPaul, kAnne, kLea, kLuc };
enum : FamilyIndex { kFamilyA, kFamilyB, kFamilyC };
const std::string kNotesText = "Pierre tenait la forge du village apres son pere.";

test::BaseBuilder sample() {
  test::BaseBuilder b;
  b.add_person("Jean", "Dupont");
  b.add_person("Marie", "Martin");
  b.add_person("Pierre", "Dupont");
  b.add_person("Paul", "Durand");
  b.add_person("Anne", "Roy");
  b.add_person("Lea", "Grand");
  b.add_person("Luc", "Dupont");
  b.edit_person(kJean, [&](Person& jean) {
    jean.occupation = b.intern("forgeron");
    jean.birth = Birth{Birth::Kind::BirthDate, datecode::encode(Date::day_month_year(3, 4, 1850))};
    Title t;
    t.name = TitleName{TitleName::Kind::NamedTitle, b.intern("comte")};
    t.ident = b.intern("comte");
    t.place = b.intern("Vaux");
    jean.titles.push_back(t);
  });
  Family fa;
  fa.origin_file = b.intern("a.txt");
  fa.comment = b.intern("civil");
  fa.marriage = datecode::encode_opt(Date::year_only(Precision::Exact, 1875));
  b.add_family(kJean, kMarie, {kPierre}, fa);
  Family fb;
  fb.origin_file = b.intern("b.txt");
  b.add_family(kPaul, kAnne, {}, fb);
  Family fc;
  fc.origin_file = b.intern("a.txt");
  b.add_family(kPierre, kLea, {kLuc}, fc);
  b.edit_person(kPierre, [&](Person& p) { p.notes = b.add_string(kNotesText); });
  return b;
}

StringIndex string_of(std::string_view text) {
  return sample().intern(text);
}

// ---- The files of a base as bytes ----

// File name in the base directory → bytes. A name ending in '/' is laid out
// as an empty directory.
using Files = std::map<std::string, std::string>;

struct Work {
  Files files;
  std::string root;  // the case's scratch directory
};

const char* const kMemoryBase = "/m/b";
const char* const kMemoryDir = "/m/b.kvb/";

Files files_of(const BaseArrays& a) {
  test::MemoryEnv env;
  write_base_arrays(kMemoryBase, a, env);
  Files f;
  for (const char* name : {"kvb", "acc", "kv2", "inx"})
    f[name] = env.contents(kMemoryDir + std::string(name));
  return f;
}

using test::get32;
using test::put32;
std::string be32(uint32_t v) {
  std::string s(4, '\0');
  put32(s, 0, v);
  return s;
}

size_t k_of(ArrayId k) {
  return static_cast<size_t>(k);
}
size_t count_at(ArrayId k) {
  return 8 + 4 * k_of(k);
}
size_t position_at(ArrayId k) {
  return 28 + 4 * k_of(k);
}
uint32_t count(const Files& f, ArrayId k) {
  return get32(f.at("kvb"), count_at(k));
}
uint32_t position(const Files& f, ArrayId k) {
  return get32(f.at("kvb"), position_at(k));
}

// The offset in acc of the entry of element i of array k.
size_t entry_at(const Files& f, ArrayId k, size_t i) {
  size_t before = 0;
  for (size_t j = 0; j < k_of(k); ++j) before += count(f, static_cast<ArrayId>(j));
  return 4 * (before + i);
}
// Where element i of array k starts in kvb.
uint32_t element_at(const Files& f, ArrayId k, size_t i) {
  return get32(f.at("acc"), entry_at(f, k, i));
}
// Where the first field of record i of array k starts in kvb.
uint32_t first_field_at(const Files& f, ArrayId k, size_t i) {
  const uint32_t at = element_at(f, k, i);
  return at + (static_cast<uint8_t>(f.at("kvb").at(at)) >= 0x80 ? 1 : 5);
}

// The element encodings of array k (of a base still consistent).
std::vector<std::string> elements(const Files& f, ArrayId k) {
  const std::string& kvb = f.at("kvb");
  const uint32_t at = position(f, k);
  const size_t end = at + kWholeHeaderSize + get32(kvb, at + 4);
  const uint32_t n = count(f, k);
  std::vector<std::string> out;
  for (uint32_t i = 0; i < n; ++i) {
    const size_t from = element_at(f, k, i);
    const size_t to = i + 1 < n ? element_at(f, k, i + 1) : end;
    out.push_back(kvb.substr(from, to - from));
  }
  return out;
}

std::string block_header(uint32_t fields) {
  if (fields < 8) return std::string(1, static_cast<char>(0x80 + 16 * fields));
  return "\x08" + be32(fields << 10);
}

// A whole value: the 20-byte header (word counts 0, which the reader accepts)
// and the body.
std::string whole(const std::string& body, uint32_t objects = 0) {
  return be32(kWholeValueMagic) + be32(static_cast<uint32_t>(body.size())) + be32(objects) +
         be32(0) + be32(0) + body;
}

// One array of a base file being laid out anew: its body, and the offsets in
// it of the elements the access file points at.
struct LaidArray {
  std::string body;
  std::vector<size_t> offsets;
  uint32_t objects = 0;
};

LaidArray array_of(const std::vector<std::string>& elems) {
  LaidArray a;
  a.body = block_header(static_cast<uint32_t>(elems.size()));
  for (const std::string& e : elems) {
    a.offsets.push_back(a.body.size());
    a.body += e;
  }
  return a;
}

// Writes kvb and acc anew from the five arrays, in array order after the
// header, the counts of the old header kept.
void lay_out(Files& f, const std::array<LaidArray, layout::kArrayCount>& arrays) {
  std::string kvb = f.at("kvb").substr(0, 28) + std::string(20, '\0');
  std::string acc;
  for (size_t k = 0; k < arrays.size(); ++k) {
    const size_t at = kvb.size();
    put32(kvb, position_at(static_cast<ArrayId>(k)), static_cast<uint32_t>(at));
    kvb += whole(arrays[k].body, arrays[k].objects);
    for (size_t off : arrays[k].offsets)
      acc += be32(static_cast<uint32_t>(at + kWholeHeaderSize + off));
  }
  f["kvb"] = kvb;
  f["acc"] = acc;
}

std::array<LaidArray, layout::kArrayCount> current_arrays(const Files& f) {
  std::array<LaidArray, layout::kArrayCount> a;
  for (size_t k = 0; k < a.size(); ++k) a[k] = array_of(elements(f, static_cast<ArrayId>(k)));
  return a;
}

// Array k laid out with these elements, the others as they are.
void set_elements(Files& f, ArrayId k, const std::vector<std::string>& elems,
                  uint32_t objects = 0) {
  auto a = current_arrays(f);
  a[k_of(k)] = array_of(elems);
  a[k_of(k)].objects = objects;
  lay_out(f, a);
}

// Array k replaced by this body, its access entries all pointing at its start.
void set_body(Files& f, ArrayId k, const std::string& body, uint32_t objects = 0) {
  auto a = current_arrays(f);
  LaidArray& x = a[k_of(k)];
  x.body = body;
  x.offsets.assign(count(f, k), 0);
  x.objects = objects;
  lay_out(f, a);
}

void set_element(Files& f, ArrayId k, size_t i, const std::string& bytes) {
  std::vector<std::string> e = elements(f, k);
  e.at(i) = bytes;
  set_elements(f, k, e);
}

// ---- Stored values ----

struct StringByteSink final : ByteSink {
  std::string& out;
  explicit StringByteSink(std::string& o) : out(o) {}
  void write_byte(int b) override { out.push_back(static_cast<char>(b)); }
  void write_bytes(std::string_view s, size_t offset, size_t n) override {
    out.append(s.substr(offset, n));
  }
};

std::string encoded(const StoredValue& v) {
  std::string s;
  StringByteSink sink(s);
  iovalue::output_to(sink, v);
  return s;
}

StoredValue decoded(const std::string& bytes) {
  return decode_whole_body(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 0);
}

StoredValue with(const StoredValue& v, std::span<const size_t> path, const StoredValue& x) {
  if (path.empty()) return x;
  std::vector<StoredValue> fields(v.fields().begin(), v.fields().end());
  fields.at(path[0]) = with(fields.at(path[0]), path.subspan(1), x);
  return StoredValue::block(v.tag(), std::move(fields));
}

// The field at `path` of element i of array k replaced by x.
void set_field(Files& f, ArrayId k, size_t i, std::vector<size_t> path, const StoredValue& x) {
  set_element(f, k, i, encoded(with(decoded(elements(f, k).at(i)), path, x)));
}

StoredValue integer(int64_t n) {
  return StoredValue::integer(n);
}
StoredValue text(std::string s) {
  return StoredValue::string(std::move(s));
}
StoredValue block(uint8_t tag, std::vector<StoredValue> fields = {}) {
  return StoredValue::block(tag, std::move(fields));
}

// Field numbers of the stored records.
enum PersonField : size_t {
  kFirstName = 0,
  kOccurrence = 2,
  kNicknames = 5,
  kTitles = 9,
  kSex = 11,
  kBirth = 14,
  kDeath = 15,
  kUnions = 16,
  kNotes = 17
};
enum FamilyField : size_t {
  kDivorce = 2,
  kChildren = 3,
  kComment = 4,
  kOriginFile = 5,
  kFamilyIndex = 6
};

// ---- Patch files ----

// The patch file the library writes for changes made on the base.
std::string recorded(const Files& f, const std::function<void(Base&)>& change) {
  test::MemoryEnv env;
  for (const auto& [name, bytes] : f) env.set_contents(kMemoryDir + name, bytes);
  auto base = Base::open(kMemoryBase, env);
  change(*base);
  base->write_patches();
  return env.contents(kMemoryDir + std::string("kv9"));
}

// The body of a patch set from its six lists, each given encoded (the
// integer 0, 40, for an empty one): a record of six reference cells.
std::string patch_body(const std::array<std::string, 6>& lists) {
  std::string s = "\xE0";
  for (const std::string& l : lists) s += "\x90" + l;
  return s;
}
const std::string kEmpty = "\x40";

// Blocks of one field, each holding the next, around the integer 0: a million
// levels by default.
std::string deep_value(size_t levels = 1000000) {
  return std::string(levels, '\x90') + "\x40";
}

// An ascend (a record of its parents, none, and one more field kept as it
// is) whose extra field is nested that deep.
std::string deep_ascend(size_t levels = 1000000) {
  return "\xA0\x40" + deep_value(levels);
}

// More than the window through which arrays are read (1 MiB), so that one
// value is met cut short by the window and read again.
constexpr size_t kBeyondWindow = 3000000;

// ---- Expectations ----

enum class Outcome { Exit0, Exit2, Either };

struct Expect {
  Outcome kvb2kv, odir, rebuild;
};

// Bytes that opening or loading needs: every program stops.
constexpr Expect kUnreadable{Outcome::Exit2, Outcome::Exit2, Outcome::Exit2};
// An index the export follows lies outside its array; the rebuild copies
// records without following every index.
constexpr Expect kBadReference{Outcome::Exit2, Outcome::Exit2, Outcome::Either};
// Only invariants between records are broken, or the damage lies where
// neither the export nor the rebuild reads.
constexpr Expect kEither{Outcome::Either, Outcome::Either, Outcome::Either};
// Nothing wrong at all.
constexpr Expect kValid{Outcome::Exit0, Outcome::Exit0, Outcome::Exit0};
// An origin file that leads out of the output directory: only -odir refuses it.
constexpr Expect kLeavesOutputDir{Outcome::Exit0, Outcome::Exit2, Outcome::Exit0};

struct Case {
  std::string name;
  Expect expect;
  std::function<void(Work&)> damage;
  std::function<void(test::BaseBuilder&)> edit = nullptr;  // before the base is written
  std::vector<std::string> query_fails = {};               // a lookup that must exit 2
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

// ---- The cases ----

using D = std::function<void(Work&)>;

D truncate(const std::string& file, std::function<size_t(const Files&)> at) {
  return [file, at](Work& w) { w.files.at(file).resize(at(w.files)); };
}
D truncate(const std::string& file, size_t at) {
  return truncate(file, [at](const Files&) { return at; });
}
D cut_last(const std::string& file) {
  return truncate(file, [file](const Files& f) { return f.at(file).size() - 1; });
}
D patch_file(std::function<std::string(const Files&)> make) {
  return [make](Work& w) { w.files["kv9"] = make(w.files); };
}
D patch_file(const std::string& bytes) {
  return [bytes](Work& w) { w.files["kv9"] = bytes; };
}
D kvb_word(size_t at, uint32_t v) {
  return [at, v](Work& w) { put32(w.files.at("kvb"), at, v); };
}
D field(ArrayId k, size_t i, std::vector<size_t> path, StoredValue x) {
  return [=](Work& w) { set_field(w.files, k, i, path, x); };
}
D element(ArrayId k, size_t i, std::string bytes) {
  return [=](Work& w) { set_element(w.files, k, i, bytes); };
}
// The byte at the first field of record i of array k replaced by a code.
D code_at_first_field(ArrayId k, size_t i, uint8_t code) {
  return [=](Work& w) {
    w.files.at("kvb").at(first_field_at(w.files, k, i)) = static_cast<char>(code);
  };
}
D origin_a(std::string to) {
  return [to](Work& w) {
    std::string t = to;
    if (const size_t at = t.find("ROOT"); at != std::string::npos) t.replace(at, 4, w.root);
    set_element(w.files, ArrayId::Strings, static_cast<size_t>(string_of("a.txt")),
                encoded(text(t)));
  };
}
// The whole-value header of the persons array: word `word` (0 magic, 1 body
// length, 2 object count, 3 and 4 the word counts) set to v.
D persons_header_word(size_t word, uint32_t v) {
  return
      [=](Work& w) { put32(w.files.at("kvb"), position(w.files, ArrayId::Persons) + 4 * word, v); };
}
D kv2_word(size_t at, uint32_t v) {
  return [at, v](Work& w) { put32(w.files.at("kv2"), at, v); };
}
// A whole value appended to kv2 and made the surname map.
D surname_map(std::string body) {
  return [body](Work& w) {
    std::string& kv2 = w.files.at("kv2");
    put32(kv2, 4, static_cast<uint32_t>(kv2.size()));
    kv2 += whole(body);
  };
}
// The string hash bucket of a text, and where its head lies in kv2.
size_t head_at(const Files& f, std::string_view s) {
  return 12 + 4 * (layout::name_hash(s) % get32(f.at("kv2"), 0));
}
size_t link_at(const Files& f, StringIndex i) {
  return 12 + 4 * (get32(f.at("kv2"), 0) + static_cast<size_t>(i));
}
// Every access entry of array k set to v.
D access_entries(ArrayId k, uint32_t v) {
  return [=](Work& w) {
    for (size_t i = 0; i < count(w.files, k); ++i)
      put32(w.files.at("acc"), entry_at(w.files, k, i), v);
  };
}

// A patch set of one list given, the others empty; `slot` 0 to 5 in the
// order persons, ascends, families, couples, strings, names.
std::string one_list(size_t slot, const std::string& list, uint32_t objects = 0) {
  std::array<std::string, 6> lists;
  lists.fill(kEmpty);
  lists.at(slot) = list;
  return whole(patch_body(lists), objects);
}
std::string small_string(const std::string& s) {
  return static_cast<char>(0x20 + s.size()) + s;
}
std::string small_int(int n) {
  return std::string(1, static_cast<char>(0x40 + n));
}
const std::string kCons = "\xA0";  // a list cell, or a pair: a block of two fields
constexpr size_t kStringPatches = 4, kPersonPatches = 0, kAscendPatches = 1;

std::vector<Case> all_cases() {
  const auto P = ArrayId::Persons, A = ArrayId::Ascends, F = ArrayId::Families,
             C = ArrayId::Couples, S = ArrayId::Strings;
  const size_t paul = static_cast<size_t>(string_of("Paul"));
  const size_t anne = static_cast<size_t>(string_of("Anne"));
  std::vector<Case> c;

  c.push_back({"valid_base", kValid, nullptr});
  c.push_back({"valid_recorded_patches", kValid, patch_file([](const Files& f) {
                 return recorded(f, [](Base& b) {
                   b.set_string(string_of("Paul"), "Paulin");
                   Person p = b.persons().get(kLuc);
                   p.occupation = string_of("forgeron");
                   b.set_person(kLuc, p);
                 });
               })});

  // -- Files cut short --
  c.push_back({"kvb_empty", kUnreadable, truncate("kvb", 0), nullptr, {"surnames"}});
  c.push_back({"kvb_cut_in_magic", kUnreadable, truncate("kvb", 5), nullptr, {"surnames"}});
  c.push_back({"kvb_cut_in_header", kUnreadable, truncate("kvb", 30), nullptr, {"surnames"}});
  c.push_back(
      {"kvb_cut_before_last_header_byte", kUnreadable, truncate("kvb", 47), nullptr, {"surnames"}});
  c.push_back({"kvb_cut_in_array_header", kUnreadable,
               truncate("kvb", [](const Files& f) { return position(f, ArrayId::Persons) + 10; })});
  c.push_back({"kvb_cut_in_persons", kUnreadable, truncate("kvb", [](const Files& f) {
                 return element_at(f, ArrayId::Persons, 3) + 7;
               })});
  c.push_back({"kvb_cut_in_couples", kUnreadable, truncate("kvb", [](const Files& f) {
                 return element_at(f, ArrayId::Couples, 1) + 1;
               })});
  c.push_back({"kvb_cut_in_last_string", kUnreadable, truncate("kvb", [](const Files& f) {
                 return element_at(f, ArrayId::Strings, count(f, ArrayId::Strings) - 1) + 10;
               })});
  c.push_back({"kvb_cut_by_one_byte", kUnreadable, cut_last("kvb")});

  c.push_back({"acc_empty", kEither, truncate("acc", 0), nullptr, {"string", "Dupont"}});
  c.push_back({"acc_cut_in_half", kEither,
               truncate("acc", [](const Files& f) { return f.at("acc").size() / 2 + 1; })});
  c.push_back({"acc_cut_by_one_byte", kEither, cut_last("acc")});

  c.push_back({"kv2_empty", kUnreadable, truncate("kv2", 0), nullptr, {"string", "Dupont"}});
  c.push_back(
      {"kv2_cut_in_header", kUnreadable, truncate("kv2", 6), nullptr, {"string", "Dupont"}});
  c.push_back(
      {"kv2_cut_after_header", kEither, truncate("kv2", 12), nullptr, {"string", "Dupont"}});
  c.push_back({"kv2_cut_in_surname_map",
               kEither,
               truncate("kv2", [](const Files& f) { return get32(f.at("kv2"), 4) + 25; }),
               nullptr,
               {"surnames"}});
  c.push_back({"kv2_cut_by_one_byte", kEither, cut_last("kv2"), nullptr, {"firstnames"}});

  c.push_back({"inx_empty", kEither, truncate("inx", 0), nullptr, {"persons", "Jean"}});
  c.push_back({"inx_cut_in_position", kEither, truncate("inx", 2), nullptr, {"fsnames", "Jean"}});
  c.push_back(
      {"inx_cut_in_name_table_header", kEither, truncate("inx", 10), nullptr, {"persons", "Jean"}});
  c.push_back({"inx_cut_by_one_byte", kEither, cut_last("inx"), nullptr, {"fsnames", "Jean"}});

  c.push_back({"kv9_empty", kUnreadable, patch_file(""), nullptr, {"surnames"}});
  const std::string valid_patch =
      one_list(kStringPatches, kCons + kCons + small_int(1) + small_string("Zed") + kEmpty);
  c.push_back({"kv9_cut_in_magic", kUnreadable, patch_file(valid_patch.substr(0, 3))});
  c.push_back({"kv9_cut_in_header", kUnreadable, patch_file(valid_patch.substr(0, 12))});
  c.push_back({"kv9_cut_in_body", kUnreadable, patch_file(valid_patch.substr(0, 25))});
  c.push_back({"kv9_cut_in_string", kUnreadable,
               patch_file(valid_patch.substr(0, valid_patch.size() - 3))});
  c.push_back({"kv9_cut_by_one_byte", kUnreadable, patch_file([](const Files& f) {
                 std::string p = recorded(f, [](Base& b) { b.set_string(1, "Zed"); });
                 return p.substr(0, p.size() - 1);
               })});

  // -- Magic, version, headers --
  c.push_back({"kvb_wrong_magic",
               kUnreadable,
               [](Work& w) { w.files["kvb"].replace(0, 4, "XnVr"); },
               nullptr,
               {"surnames"}});
  c.push_back({"kvb_wrong_version",
               kUnreadable,
               [](Work& w) { w.files["kvb"].replace(4, 4, "002k"); },
               nullptr,
               {"surnames"}});
  c.push_back({"kvb_is_a_patch_file", kUnreadable,
               [](Work& w) { w.files["kvb"] = recorded(w.files, [](Base&) {}); }});
  c.push_back({"count_one_more_than_the_array", kUnreadable, kvb_word(count_at(P), 8)});
  c.push_back({"count_far_more_than_the_file", kUnreadable, kvb_word(count_at(S), 0x3FFFFFFF)});
  c.push_back(
      {"count_negative", kUnreadable, kvb_word(count_at(F), 0xFFFFFFFF), nullptr, {"surnames"}});
  c.push_back({"count_less_than_the_array", kUnreadable, kvb_word(count_at(C), 1)});
  c.push_back({"position_past_the_end", kUnreadable, [](Work& w) {
                 put32(w.files["kvb"], position_at(ArrayId::Ascends),
                       static_cast<uint32_t>(w.files["kvb"].size() + 1000));
               }});
  c.push_back({"position_at_the_end", kUnreadable, [](Work& w) {
                 put32(w.files["kvb"], position_at(ArrayId::Couples),
                       static_cast<uint32_t>(w.files["kvb"].size()));
               }});
  c.push_back({"position_negative", kUnreadable, kvb_word(position_at(F), 0xFFFFFFF0)});
  c.push_back({"position_inside_the_header", kUnreadable, kvb_word(position_at(P), 8)});
  c.push_back({"position_of_another_array", kUnreadable, [](Work& w) {
                 put32(w.files["kvb"], position_at(ArrayId::Persons),
                       position(w.files, ArrayId::Strings));
               }});
  c.push_back({"array_bad_whole_value_magic", kUnreadable, persons_header_word(0, 0x8495A6BF)});
  c.push_back({"array_body_longer_than_the_file", kUnreadable, persons_header_word(1, 0x7FFFFFF0)});
  c.push_back({"array_body_shorter_than_its_value", kUnreadable, persons_header_word(1, 30)});
  c.push_back({"array_word_count_too_big", kUnreadable, persons_header_word(3, 0xFFFFFFFF)});
  c.push_back({"array_announces_objects_but_has_no_back_references", kEither,
               persons_header_word(2, 1000)});

  // -- Lengths and field counts larger than the file --
  c.push_back({"string_length_past_the_file", kUnreadable,
               element(S, 1,
                       "\x0A\x7F\xFF\xFF\xFF"
                       "Jean")});
  c.push_back({"string_length_all_ones", kUnreadable,
               element(S, 1,
                       "\x0A\xFF\xFF\xFF\xFF"
                       "Jean")});
  c.push_back({"array_field_count_past_the_file", kUnreadable, [](Work& w) {
                 std::string body = "\x08" + be32(0xFFFFFC00);
                 for (const std::string& e : elements(w.files, ArrayId::Persons)) body += e;
                 set_body(w.files, ArrayId::Persons, body);
               }});
  c.push_back({"children_count_past_the_file", kUnreadable,
               element(F, 0, std::string("\xF0\x40\x40\x40\x08", 5) + be32(0xFFFFFC00))});
  c.push_back({"long_string_beyond_the_window", kValid,
               element(S, 1, "\x0A" + be32(kBeyondWindow) + std::string(kBeyondWindow, 'j'))});
  c.push_back({"long_string_running_past_its_body", kUnreadable, [](Work& w) {
                 std::vector<std::string> e = elements(w.files, ArrayId::Strings);
                 e.back() = "\x0A" + be32(kBeyondWindow + 10) + std::string(kBeyondWindow, 'j');
                 set_elements(w.files, ArrayId::Strings, e);
               }});
  c.push_back({"many_fields_announced_beyond_the_window", kUnreadable, [](Work& w) {
                 // Persons of the right kind in a body past the window, but
                 // fewer than its array header announces.
                 std::string body = block_header(1 << 20);
                 const std::string luc = elements(w.files, ArrayId::Persons).at(kLuc);
                 while (body.size() < kBeyondWindow) body += luc;
                 set_body(w.files, ArrayId::Persons, body);
               }});
  c.push_back({"array_holds_fewer_elements", kUnreadable, [](Work& w) {
                 std::vector<std::string> e = elements(w.files, ArrayId::Families);
                 e.pop_back();
                 set_elements(w.files, ArrayId::Families, e);
               }});

  // -- Nesting a million levels deep --
  c.push_back({"deep_block_as_a_person", kUnreadable, element(P, 0, deep_value())});
  c.push_back({"deep_block_as_a_string",
               kUnreadable,
               element(S, 1, deep_value()),
               nullptr,
               {"firstnames"}});
  c.push_back({"deep_block_as_the_persons_array", kUnreadable,
               [](Work& w) { set_body(w.files, ArrayId::Persons, deep_value()); }});
  c.push_back({"deep_extra_field_of_an_ascend", kEither, element(A, kLuc, deep_ascend())});
  c.push_back({"deep_extra_field_beyond_the_window", kEither,
               element(A, kLuc, deep_ascend(kBeyondWindow))});
  c.push_back({"deep_extra_field_in_a_body_with_objects", kEither, [](Work& w) {
                 std::vector<std::string> e = elements(w.files, ArrayId::Ascends);
                 e.at(kLuc) = deep_ascend();
                 set_elements(w.files, ArrayId::Ascends, e, 2000000);
               }});
  c.push_back({"kv9_deep_patch_set", kUnreadable, patch_file(whole(deep_value()))});
  c.push_back(
      {"kv9_deep_patch_set_with_objects", kUnreadable, patch_file(whole(deep_value(), 2000000))});
  c.push_back(
      {"kv9_deep_person_patch", kUnreadable,
       patch_file(one_list(kPersonPatches, kCons + kCons + small_int(1) + deep_value() + kEmpty))});
  c.push_back({"kv9_deep_ascend_patch", kEither,
               patch_file(one_list(kAscendPatches,
                                   kCons + kCons + small_int(kLuc) + deep_ascend() + kEmpty))});

  // -- Back-references in a patch file --
  // The string patches (paul, "Zed") and (anne, the same "Zed" object). The
  // objects are numbered: the record 0, the cells 1 to 5, the first list cell
  // 6, its pair 7, "Zed" 8, the second list cell 9, its pair 10; the
  // back-reference stands when 11 objects are numbered, so distance 3 names
  // "Zed".
  const auto shared_strings = [&](const std::string& ref, uint32_t objects) {
    return one_list(kStringPatches,
                    kCons + kCons + small_int(static_cast<int>(paul)) + small_string("Zed") +
                        kCons + kCons + small_int(static_cast<int>(anne)) + ref + kEmpty,
                    objects);
  };
  c.push_back({"kv9_shared_string", kValid, patch_file(shared_strings("\x04\x03", 12))});
  c.push_back({"kv9_back_reference_without_objects", kUnreadable,
               patch_file(shared_strings("\x04\x03", 0))});
  c.push_back({"kv9_back_reference_distance_zero", kUnreadable,
               patch_file(shared_strings(std::string("\x04\x00", 2), 12))});
  c.push_back(
      {"kv9_back_reference_out_of_range", kUnreadable, patch_file(shared_strings("\x04\x40", 12))});
  c.push_back({"kv9_back_reference_32_bit_out_of_range", kUnreadable,
               patch_file(shared_strings("\x06\xFF\xFF\xFF\xFF", 12))});
  // The tail of the first list cell names that cell (object 6) while it is
  // being decoded: a list that would loop forever.
  c.push_back({"kv9_cyclic_list", kUnreadable,
               patch_file(one_list(kStringPatches,
                                   kCons + kCons + small_int(static_cast<int>(paul)) +
                                       small_string("Zed") + "\x04\x03",
                                   12))});
  // A pair that contains itself.
  c.push_back({"kv9_cyclic_pair", kUnreadable,
               patch_file(one_list(
                   kStringPatches,
                   kCons + kCons + small_int(static_cast<int>(paul)) + "\x04\x01" + kEmpty, 12))});
  // A list of sixty-one blocks, each after the first holding the one before
  // it twice: 2^60 nodes when walked as a tree. Each level is a list cell
  // and its block; the block's back-references, made when the cell and the
  // block are numbered, name the block of the level before at distance 3.
  c.push_back({"kv9_exponential_sharing", kUnreadable, patch_file([] {
                 std::string list = kCons + kCons + kEmpty + kEmpty;
                 for (int i = 0; i < 60; ++i) list += kCons + kCons + "\x04\x03\x04\x03";
                 return one_list(kPersonPatches, list + kEmpty, 200);
               }())});

  // One string of 64 KiB as the text of 4096 string patches through
  // back-references: 100 KiB on disk, 256 MiB once each reference is a copy.
  // The objects before the first reference: the record, the five cells, the
  // first list cell, its pair and the string (object 8).
  c.push_back({"kv9_long_string_shared_many_times", kUnreadable, patch_file([] {
                 constexpr uint32_t kLength = 1 << 16, kCopies = 1 << 12;
                 std::string list = kCons + kCons + small_int(0) + "\x0A" + be32(kLength) +
                                    std::string(kLength, 'x');
                 uint32_t objects = 9;
                 for (uint32_t i = 1; i < kCopies; ++i) {
                   objects += 2;
                   list += kCons + kCons + encoded(integer(i)) + "\x06" + be32(objects - 8);
                 }
                 return one_list(kStringPatches, list + kEmpty, objects + 1);
               }())});

  // -- Record fields of the wrong kind --
  c.push_back({"persons_array_is_an_integer", kUnreadable,
               [](Work& w) { set_body(w.files, ArrayId::Persons, "\x40"); }});
  c.push_back({"persons_array_has_tag_3", kUnreadable, [](Work& w) {
                 std::string body = "\x08" + be32((7u << 10) | 3);
                 for (const std::string& e : elements(w.files, ArrayId::Persons)) body += e;
                 set_body(w.files, ArrayId::Persons, body);
               }});
  c.push_back({"string_as_first_name", kUnreadable, field(P, kJean, {kFirstName}, text("Jean"))});
  c.push_back(
      {"block_as_occurrence", kUnreadable, field(P, kJean, {kOccurrence}, block(0, {integer(1)}))});
  c.push_back({"integer_as_unions", kUnreadable, field(P, kJean, {kUnions}, integer(0))});
  c.push_back({"string_in_unions", kUnreadable, field(P, kJean, {kUnions, 0}, text("0"))});
  c.push_back(
      {"nicknames_not_a_list", kUnreadable, field(P, kJean, {kNicknames}, block(0, {integer(1)}))});
  c.push_back({"sex_out_of_range", kUnreadable, field(P, kJean, {kSex}, integer(3))});
  c.push_back(
      {"birth_tag_out_of_range", kUnreadable, field(P, kJean, {kBirth}, block(2, {integer(8)}))});
  c.push_back({"death_reason_out_of_range", kUnreadable,
               field(P, kJean, {kDeath}, block(0, {integer(5), integer(8)}))});
  c.push_back({"death_out_of_range", kUnreadable, field(P, kJean, {kDeath}, integer(4))});
  c.push_back(
      {"title_name_out_of_range", kUnreadable, field(P, kJean, {kTitles, 0, 0}, integer(2))});
  c.push_back({"person_of_19_fields", kUnreadable, [](Work& w) {
                 const StoredValue p = decoded(elements(w.files, ArrayId::Persons).at(kLuc));
                 std::vector<StoredValue> fields(p.fields().begin(), p.fields().end() - 1);
                 set_element(w.files, ArrayId::Persons, kLuc, encoded(block(0, fields)));
               }});
  c.push_back({"divorce_out_of_range", kUnreadable, field(F, kFamilyB, {kDivorce}, integer(1))});
  c.push_back(
      {"string_as_family_index", kUnreadable, field(F, kFamilyB, {kFamilyIndex}, text("1"))});
  c.push_back({"block_as_couple_father", kUnreadable,
               field(C, kFamilyC, {0}, block(0, {integer(kPierre)}))});
  c.push_back({"couple_of_3_fields", kUnreadable, element(C, kFamilyA, "\xB0\x40\x41\x42")});
  c.push_back({"ascend_parents_tag_out_of_range", kUnreadable,
               field(A, kLuc, {0}, block(1, {integer(kFamilyC)}))});
  c.push_back({"integer_as_a_string", kUnreadable, element(S, 1, "\x45"), nullptr, {"firstnames"}});
  c.push_back({"code_64_bit_integer", kUnreadable, code_at_first_field(P, kMarie, 0x03)});
  c.push_back({"code_float", kUnreadable, code_at_first_field(P, kMarie, 0x0B)});
  c.push_back({"code_code_pointer", kUnreadable, code_at_first_field(F, kFamilyA, 0x10)});
  c.push_back({"code_unassigned", kUnreadable, code_at_first_field(C, kFamilyA, 0x1F)});
  c.push_back({"code_back_reference_in_an_array", kUnreadable, [](Work& w) {
                 std::string& kvb = w.files.at("kvb");
                 const uint32_t at = first_field_at(w.files, ArrayId::Couples, kFamilyA);
                 kvb.replace(at, 2, "\x04\x01");  // father and mother: one back-reference
               }});

  // -- Extreme integers where the export formats numbers and dates --
  // Every integer is some date, so these are no damage at all.
  for (const int64_t n : {int64_t{code::kMinInt}, int64_t{code::kMaxInt}, int64_t{-1}}) {
    const std::string at = n < 0 ? (n == -1 ? "minus_one" : "min") : "max";
    c.push_back(
        {"extreme_dates_" + at, kValid, [n](Work& w) {
           set_field(w.files, ArrayId::Persons, kJean, {kBirth}, block(1, {integer(n)}));
           set_field(w.files, ArrayId::Persons, kJean, {kDeath},
                     block(0, {integer(0), integer(n)}));
           set_field(w.files, ArrayId::Persons, kJean, {kTitles, 0, 3}, integer(n));
           set_field(w.files, ArrayId::Persons, kJean, {kTitles, 0, 4}, integer(n));
           set_field(w.files, ArrayId::Persons, kJean, {kTitles, 0, 5}, integer(n));
           set_field(w.files, ArrayId::Persons, kLuc, {kBirth}, block(0, {integer(n)}));
           set_field(w.files, ArrayId::Families, kFamilyA, {0}, integer(n));
           set_field(w.files, ArrayId::Families, kFamilyA, {kDivorce}, block(0, {integer(n)}));
           set_field(w.files, ArrayId::Families, kFamilyB, {kDivorce}, block(0, {integer(0)}));
         }});
    c.push_back({"extreme_occurrence_" + at, kValid, field(P, kPaul, {kOccurrence}, integer(n))});
  }
  // Extra fields of an ascend in a code only whole values may hold (a block
  // of one field with an eight-byte header word).
  c.push_back(
      {"ascend_extra_field_in_code_13", kEither,
       element(A, kLuc, std::string("\xA0\x40\x13\x00\x00\x00\x00\x00\x00\x04\x00\x40", 12))});

  // -- Indexes out of range --
  c.push_back(
      {"first_name_out_of_range", kBadReference, field(P, kMarie, {kFirstName}, integer(999))});
  c.push_back({"first_name_negative", kBadReference, field(P, kMarie, {kFirstName}, integer(-7))});
  c.push_back({"notes_out_of_range", kBadReference, field(P, kPierre, {kNotes}, integer(1 << 29))});
  c.push_back({"unions_out_of_range", kBadReference,
               field(P, kLea, {kUnions}, block(0, {integer(kFamilyC), integer(99)}))});
  c.push_back({"unions_negative", kBadReference, field(P, kPaul, {kUnions, 0}, integer(-3))});
  c.push_back({"children_out_of_range", kBadReference,
               field(F, kFamilyB, {kChildren}, block(0, {integer(99)}))});
  c.push_back({"couple_father_out_of_range", kBadReference, field(C, kFamilyB, {0}, integer(99))});
  c.push_back({"couple_mother_negative", kBadReference, field(C, kFamilyC, {1}, integer(-1))});
  c.push_back(
      {"origin_file_out_of_range", kBadReference, field(F, kFamilyB, {kOriginFile}, integer(999))});
  c.push_back(
      {"comment_out_of_range", kBadReference, field(F, kFamilyA, {kComment}, integer(999))});
  c.push_back({"family_index_field_out_of_range", kBadReference,
               field(F, kFamilyB, {kFamilyIndex}, integer(99))});
  // The export only asks whether a person has parents.
  c.push_back({"parents_out_of_range", kEither, field(A, kLuc, {0, 0}, integer(99))});
  c.push_back({"parents_negative", kEither, field(A, kLuc, {0, 0}, integer(-5))});
  c.push_back({"deleted_family_with_references_out_of_range", kEither,
               [](Work& w) {
                 set_field(w.files, ArrayId::Couples, kFamilyB, {0}, integer(99));
                 set_field(w.files, ArrayId::Couples, kFamilyB, {1}, integer(-4));
                 set_field(w.files, ArrayId::Families, kFamilyB, {kChildren},
                           block(0, {integer(1000)}));
               },
               [](test::BaseBuilder& b) { b.delete_family(kFamilyB); }});
  c.push_back({"kv9_person_index_negative", kBadReference, patch_file([](const Files& f) {
                 return one_list(kPersonPatches, kCons + kCons + std::string("\x00\xF0", 2) +
                                                     elements(f, ArrayId::Persons).at(0) + kEmpty);
               })});
  c.push_back({"kv9_person_index_far_beyond", kBadReference, patch_file([](const Files& f) {
                 return one_list(kPersonPatches, kCons + kCons + "\x02\x3F\xFF\xFF\xFF" +
                                                     elements(f, ArrayId::Persons).at(0) + kEmpty);
               })});
  c.push_back({"kv9_string_index_just_beyond", kEither, patch_file([](const Files& f) {
                 return recorded(f, [](Base& b) { b.set_string(b.strings().count() + 2, "new"); });
               })});
  c.push_back({"kv9_family_with_mother_out_of_range", kBadReference, patch_file([](const Files& f) {
                 return recorded(f, [](Base& b) { b.set_couple(kFamilyA, Couple{kJean, 500}); });
               })});

  // -- Invariants between records --
  c.push_back({"union_naming_a_deleted_family", kEither, nullptr, [](test::BaseBuilder& b) {
                 b.delete_family(kFamilyB);
                 b.break_with([](BaseArrays& a) {
                   test::edit_person(a, kPaul, [](Person& p) { p.unions = {kFamilyB}; });
                   test::edit_person(a, kAnne, [](Person& p) { p.unions = {kFamilyB, kFamilyB}; });
                 });
               }});
  c.push_back({"parents_naming_a_deleted_family", kEither, nullptr, [](test::BaseBuilder& b) {
                 b.delete_family(kFamilyC);
                 b.break_with([](BaseArrays& a) {
                   test::edit_ascend(a, kLuc, [](Ascend& x) { x.parents = kFamilyC; });
                 });
               }});
  c.push_back({"person_is_their_own_father", kEither, nullptr, [](test::BaseBuilder& b) {
                 b.break_with([](BaseArrays& a) {
                   test::edit_family(a, kFamilyA, [](Family& f) { f.children.push_back(kJean); });
                   test::edit_ascend(a, kJean, [](Ascend& x) { x.parents = kFamilyA; });
                 });
               }});
  // Jean is the child of Pierre's family, Pierre the child of Jean's.
  c.push_back({"parents_form_a_cycle", kEither, nullptr, [](test::BaseBuilder& b) {
                 b.break_with([](BaseArrays& a) {
                   test::edit_family(a, kFamilyC, [](Family& f) { f.children.push_back(kJean); });
                   test::edit_ascend(a, kJean, [](Ascend& x) { x.parents = kFamilyC; });
                 });
               }});
  c.push_back({"father_and_mother_the_same", kEither, nullptr, [](test::BaseBuilder& b) {
                 b.break_with([](BaseArrays& a) {
                   test::edit_couple(a, kFamilyB, [](Couple& c) { c.mother = kPaul; });
                 });
               }});
  c.push_back({"unions_not_matching_couples", kEither, nullptr, [](test::BaseBuilder& b) {
                 b.break_with([](BaseArrays& a) {
                   test::edit_person(a, kLuc, [](Person& p) {
                     p.unions = {kFamilyA, kFamilyB, kFamilyC, kFamilyA};
                   });
                   test::edit_person(a, kJean, [](Person& p) { p.unions = {kFamilyC}; });
                 });
               }});
  c.push_back({"family_index_fields_swapped", kEither, nullptr, [](test::BaseBuilder& b) {
                 b.break_with([](BaseArrays& a) {
                   test::edit_family(a, kFamilyA, [](Family& f) { f.index = kFamilyC; });
                   test::edit_family(a, kFamilyC, [](Family& f) { f.index = kFamilyA; });
                 });
               }});
  c.push_back({"every_family_deleted", kEither, nullptr, [](test::BaseBuilder& b) {
                 for (FamilyIndex f : {kFamilyA, kFamilyB, kFamilyC}) b.delete_family(f);
               }});

  // -- Patch files that do not decode --
  c.push_back({"kv9_wrong_magic", kUnreadable, patch_file([](const Files& f) {
                 std::string p = recorded(f, [](Base& b) { b.set_string(1, "Zed"); });
                 p[3] = 'X';
                 return p;
               })});
  c.push_back({"kv9_an_integer", kUnreadable, patch_file(whole("\x45"))});
  c.push_back({"kv9_five_lists", kUnreadable,
               patch_file(whole("\xD0\x90\x40\x90\x40\x90\x40\x90\x40\x90\x40"))});
  c.push_back({"kv9_list_not_in_a_cell", kUnreadable,
               patch_file(whole(std::string("\xE0") + "\x40" + std::string(5, '\x90') + "\x40"))});
  c.push_back(
      {"kv9_string_patch_not_a_string", kUnreadable,
       patch_file(one_list(kStringPatches, kCons + kCons + small_int(1) + small_int(7) + kEmpty))});
  c.push_back({"kv9_string_length_past_the_file", kUnreadable,
               patch_file(one_list(kStringPatches, kCons + kCons + small_int(1) +
                                                       "\x0A\x7F\xFF\xFF\xFF" + kEmpty))});
  c.push_back({"kv9_person_of_the_wrong_kind", kUnreadable,
               patch_file(one_list(kPersonPatches,
                                   kCons + kCons + small_int(1) + small_string("Jean") + kEmpty))});
  c.push_back({"kv9_is_a_directory", kEither, [](Work& w) { w.files["kv9/"] = ""; }});

  // -- Origin files that leave the output directory --
  c.push_back({"origin_file_parent", kLeavesOutputDir, origin_a("../escaped.txt")});
  c.push_back({"origin_file_parent_of_a_subdirectory", kLeavesOutputDir,
               origin_a("sub/../../escaped.txt")});
  c.push_back({"origin_file_dot_dot", kLeavesOutputDir, origin_a("..")});
  c.push_back({"origin_file_absolute", kLeavesOutputDir, origin_a("ROOT/absolute.txt")});
  c.push_back({"origin_file_with_nul", kLeavesOutputDir, origin_a(std::string("a\0.txt", 6))});
  c.push_back({"origin_file_dot", {Outcome::Exit0, Outcome::Exit2, Outcome::Exit0}, origin_a(".")});

  // -- The string index and the name index --
  c.push_back({"kv2_zero_buckets", kUnreadable, kv2_word(0, 0), nullptr, {"string", "Dupont"}});
  c.push_back({"kv2_negative_buckets", kUnreadable, kv2_word(0, 0xFFFFFFFF)});
  c.push_back({"kv2_buckets_past_the_file",
               kEither,
               kv2_word(0, 0x3FFFFFFF),
               nullptr,
               {"string", "Dupont"}});
  // The bucket of "Nobody" leads to the string "Jean", whose link leads back
  // to itself.
  c.push_back({"kv2_chain_loops",
               kEither,
               [](Work& w) {
                 const StringIndex jean = string_of("Jean");
                 put32(w.files.at("kv2"), head_at(w.files, "Nobody"), static_cast<uint32_t>(jean));
                 put32(w.files.at("kv2"), link_at(w.files, jean), static_cast<uint32_t>(jean));
               },
               nullptr,
               {"string", "Nobody"}});
  c.push_back({"kv2_chain_link_out_of_range",
               kEither,
               [](Work& w) {
                 const StringIndex jean = string_of("Jean");
                 put32(w.files.at("kv2"), head_at(w.files, "Nobody"), static_cast<uint32_t>(jean));
                 put32(w.files.at("kv2"), link_at(w.files, jean), 0x3FFFFFF0);
               },
               nullptr,
               {"string", "Nobody"}});
  c.push_back({"kv2_chain_link_negative",
               kEither,
               [](Work& w) {
                 const StringIndex jean = string_of("Jean");
                 put32(w.files.at("kv2"), head_at(w.files, "Nobody"), static_cast<uint32_t>(jean));
                 put32(w.files.at("kv2"), link_at(w.files, jean), 0xFFFFFFF0);
               },
               nullptr,
               {"string", "Nobody"}});
  c.push_back(
      {"kv2_map_position_past_the_end", kEither, kv2_word(4, 0x3FFFFFF0), nullptr, {"surnames"}});
  c.push_back(
      {"kv2_map_position_negative", kEither, kv2_word(8, 0xFFFFFFF0), nullptr, {"firstnames"}});
  c.push_back({"kv2_map_nested_a_million_levels",
               kEither,
               surname_map(std::string(1000000, '\xD0') + "\x40"),
               nullptr,
               {"surnames"}});
  c.push_back({"kv2_map_key_out_of_range",
               kEither,
               surname_map("\xD0\x40\x02\x3F\xFF\xFF\xF0\x40\x40\x41"),
               nullptr,
               {"surnames"}});
  c.push_back({"kv2_map_wrong_height",
               kEither,
               surname_map("\xD0\x40\x41\x40\x40\x45"),
               nullptr,
               {"surnames"}});
  c.push_back({"inx_zero_buckets",
               kEither,
               [](Work& w) {
                 const std::string empty_table = whole("\x80");
                 w.files["inx"] = be32(static_cast<uint32_t>(4 + empty_table.size())) +
                                  empty_table + empty_table;
               },
               nullptr,
               {"persons", "Jean"}});
  c.push_back({"inx_fsname_table_of_zero_buckets",
               kEither,
               [](Work& w) {
                 std::string& inx = w.files.at("inx");
                 put32(inx, 0, static_cast<uint32_t>(inx.size()));
                 inx += whole("\x80");
               },
               nullptr,
               {"fsnames", "Jean"}});
  c.push_back({"inx_position_past_the_end",
               kEither,
               [](Work& w) { put32(w.files.at("inx"), 0, 0x3FFFFFF0); },
               nullptr,
               {"fsnames", "Jean"}});
  c.push_back({"inx_position_negative",
               kEither,
               [](Work& w) { put32(w.files.at("inx"), 0, 0xFFFFFFFF); },
               nullptr,
               {"fsnames", "Jean"}});
  c.push_back({"inx_bucket_of_strings",
               kEither,
               [](Work& w) {
                 std::string& inx = w.files.at("inx");
                 const std::string table = whole("\x90\x90" + small_string("x"));
                 inx = be32(static_cast<uint32_t>(4 + table.size())) + table +
                       inx.substr(get32(inx, 0));
               },
               nullptr,
               {"persons", "Jean"}});
  c.push_back({"access_entries_past_the_end",
               kEither,
               access_entries(S, 0x3FFFFFF0),
               nullptr,
               {"string", "Dupont"}});
  c.push_back({"access_entries_negative",
               kEither,
               access_entries(S, 0xFFFFFFF0),
               nullptr,
               {"string", "Dupont"}});
  c.push_back({"access_entries_at_the_persons",
               kEither,
               [](Work& w) {
                 const uint32_t at = element_at(w.files, ArrayId::Persons, 0);
                 access_entries(ArrayId::Strings, at)(w);
               },
               nullptr,
               {"string", "Dupont"}});
  return c;
}

// ---- Running a case ----

// What a directory tree holds: relative path → contents ("/" for a directory).
using Tree = std::map<std::string, std::string>;

Tree snapshot(const std::string& root) {
  Tree s;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(e.path(), root).string();
    s[rel] = e.is_directory() ? "/" : test::read_file(e.path().string());
  }
  return s;
}

// The paths created, removed or changed from `before` to `after`, leaving out
// those under `allowed` (a relative directory path, or "" for none).
std::vector<std::string> changed(const Tree& before, const Tree& after,
                                 const std::string& allowed = "") {
  std::vector<std::string> out;
  auto note = [&](const std::string& path) {
    if (allowed.empty() || path.rfind(allowed + "/", 0) != 0) out.push_back(path);
  };
  for (const auto& [path, contents] : before) {
    const auto it = after.find(path);
    if (it == after.end() || it->second != contents) note(path);
  }
  for (const auto& [path, contents] : after) {
    if (!before.contains(path)) note(path);
  }
  return out;
}

std::vector<std::string> lines_of(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

enum class Program { Export, Rebuild, Query };

// Checks one run against the promise and the expected outcome; returns the
// failure line of an exit-2 run, "" otherwise.
std::string check(const Ended& r, Outcome want, Program program, const std::string& what) {
  SCOPED_TRACE(what + "\n--- stderr:\n" + r.err);
  EXPECT_FALSE(r.timed_out) << "no end within " << kTimeLimitSeconds << " s";
  EXPECT_EQ(r.signal, 0) << "ended by signal " << r.signal;
  for (const char* report : {"runtime error", "AddressSanitizer", "LeakSanitizer"}) {
    EXPECT_EQ(r.err.find(report), std::string::npos) << report;
  }
  // The rebuild reports its progress in lines beginning "*** ".
  std::vector<std::string> lines = lines_of(r.err);
  if (program == Program::Rebuild) {
    std::erase_if(lines, [](const std::string& l) { return l.rfind("*** ", 0) == 0; });
  }
  const bool ok = r.exit_status == 0 || (program == Program::Query && r.exit_status == 1);
  if (ok) {
    EXPECT_TRUE(lines.empty()) << "a successful run with messages";
    EXPECT_TRUE(want != Outcome::Exit2) << "exit " << r.exit_status << " where exit 2 was expected";
    return "";
  }
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_TRUE(want != Outcome::Exit0) << "exit " << r.exit_status << " where exit 0 was expected";
  EXPECT_EQ(lines.size(), 1u) << "not exactly one line";
  const std::string line = lines.empty() ? "" : lines.back();
  EXPECT_EQ(line.rfind("Uncaught exception: ", 0), 0u) << line;
  EXPECT_TRUE(r.err.ends_with(line + "\n"));
  return line;
}

// The damaged files loaded and exported in this process, on one thread and
// on several, the arrays read in parts of a few bytes.
void expect_same_on_threads(const Files& files) {
  struct Outcome {
    std::string failure;
    std::string text;
    std::array<bool, layout::kArrayCount> loaded{};
  };
  auto outcome = [&](unsigned threads) {
    test::MemoryEnv env;
    for (const auto& [name, bytes] : files) {
      if (!name.ends_with("/")) env.set_contents(kMemoryDir + name, bytes);
    }
    Outcome o;
    auto file = env.open_write("/text");
    io::OutputChannel out(*file, 1 << 17);
    try {
      auto base = open_base(kMemoryBase, env);
      try {
        base->load_all(LoadOptions{.threads = threads, .min_part_bytes = 1});
      } catch (const Error& e) {
        o.failure = "load: " + e.report();
      }
      o.loaded = {base->persons().loaded(), base->ascends().loaded(), base->families().loaded(),
                  base->couples().loaded(), base->strings().loaded()};
      if (!o.failure.empty()) return o;
      const BaseArrays& a = base->arrays();
      OutputTable table;
      for (size_t i = 0; i < a.families.size(); ++i) {
        const StringIndex key = a.families[i].origin_file;
        if (table.find(key) == nullptr) table.add(key, out);
      }
      export_base(a, table, threads);
    } catch (const Error& e) {
      o.failure = e.report();
    }
    out.flush();
    o.text = env.contents("/text");
    return o;
  };
  const Outcome one = outcome(1);
  for (unsigned threads : {2u, 8u}) {
    const Outcome many = outcome(threads);
    EXPECT_EQ(many.failure, one.failure) << threads << " threads in this process";
    EXPECT_EQ(many.loaded, one.loaded) << threads << " threads in this process";
    EXPECT_TRUE(many.text == one.text) << threads << " threads in this process";
  }
}

class CorruptBase : public testing::TestWithParam<Case> {};

TEST_P(CorruptBase, EndsCleanly) {
  const Case& c = GetParam();
  test::TempDir scratch;
  const std::string root = fs::canonical(scratch.path()).string();

  test::BaseBuilder builder = sample();
  if (c.edit) c.edit(builder);
  Work w{files_of(builder.build()), root};
  if (c.damage) c.damage(w);
  // out/sub exists so that an origin file through it could reach outside.
  for (const char* dir : {"b.kvb", "copy.kvb", "out", "out/sub"}) {
    fs::create_directory(root + "/" + dir);
  }
  for (const auto& [name, bytes] : w.files) {
    for (const char* dir : {"b.kvb", "copy.kvb"}) {
      const std::string path = root + "/" + dir + "/" + name;
      if (name.ends_with("/")) {
        fs::create_directory(path);
      } else {
        test::write_file(path, bytes);
      }
    }
  }

  std::vector<std::string> messages;
  auto note = [&](const std::string& program, const std::string& line) {
    if (line.empty()) return;
    messages.push_back(program + ": " + line);
    std::cout << "[ message  ] " << c.name << " " << program << ": " << line << "\n";
  };

  const auto before = snapshot(root);
  const Ended plain = run({kKvb2kv, root + "/b"}, root);
  note("kvb2kv", check(plain, c.expect.kvb2kv, Program::Export, "kvb2kv BASE"));
  EXPECT_EQ(changed(before, snapshot(root)), std::vector<std::string>{}) << "kvb2kv BASE";
  const Ended single = run({"/usr/bin/env", "KVB_THREADS=1", kKvb2kv, root + "/b"}, root);
  EXPECT_EQ(single.exit_status, plain.exit_status) << "kvb2kv BASE on one thread";
  EXPECT_EQ(single.err, plain.err) << "kvb2kv BASE on one thread";
  EXPECT_EQ(single.out, plain.out) << "kvb2kv BASE on one thread";

  const Ended odir = run({kKvb2kv, "-odir", root + "/out", root + "/b"}, root);
  note("kvb2kv -odir", check(odir, c.expect.odir, Program::Export, "kvb2kv -odir DIR BASE"));
  EXPECT_EQ(changed(before, snapshot(root), "out"), std::vector<std::string>{})
      << "kvb2kv -odir wrote outside its directory";
  {
    const Tree out = snapshot(root + "/out");
    fs::remove_all(root + "/out");
    fs::create_directories(root + "/out/sub");
    const Ended one =
        run({"/usr/bin/env", "KVB_THREADS=1", kKvb2kv, "-odir", root + "/out", root + "/b"}, root);
    EXPECT_EQ(one.exit_status, odir.exit_status) << "kvb2kv -odir on one thread";
    EXPECT_EQ(one.err, odir.err) << "kvb2kv -odir on one thread";
    EXPECT_EQ(one.out, odir.out) << "kvb2kv -odir on one thread";
    EXPECT_TRUE(snapshot(root + "/out") == out) << "kvb2kv -odir on one thread";
  }
  expect_same_on_threads(w.files);

  const auto before_queries = snapshot(root);
  const std::vector<std::vector<std::string>> queries = {{"string", "Dupont"}, {"string", "Nobody"},
                                                         {"persons", "Jean"},  {"fsnames", "Jean"},
                                                         {"surnames"},         {"firstnames"}};
  bool named_query_ran = c.query_fails.empty();
  for (const auto& q : queries) {
    std::vector<std::string> argv{kQuery, root + "/b"};
    argv.insert(argv.end(), q.begin(), q.end());
    const bool must_fail = q == c.query_fails;
    named_query_ran = named_query_ran || must_fail;
    const std::string what = "kvbquery " + testing::PrintToString(q);
    note(what, check(run(argv, root), must_fail ? Outcome::Exit2 : Outcome::Either, Program::Query,
                     what));
  }
  EXPECT_TRUE(named_query_ran) << "the failing lookup is not among the lookups run";
  EXPECT_EQ(changed(before_queries, snapshot(root)), std::vector<std::string>{}) << "kvbquery";

  const Ended rebuild = run({kRebuild, root + "/copy"}, root);
  note("kvbrebuild", check(rebuild, c.expect.rebuild, Program::Rebuild, "kvbrebuild BASE"));
  EXPECT_EQ(changed(before_queries, snapshot(root), "copy.kvb"), std::vector<std::string>{})
      << "kvbrebuild wrote outside the base";

  if (rebuild.exit_status == 0) {
    // The rebuilt base holds the same records: the same export.
    const Ended again = run({kKvb2kv, root + "/copy"}, root);
    check(again, c.expect.kvb2kv, Program::Export, "kvb2kv REBUILT");
    EXPECT_EQ(again.exit_status, plain.exit_status);
    EXPECT_EQ(again.out, plain.out);
  }

  std::string all;
  for (const std::string& m : messages) all += m + "\n";
  RecordProperty("messages", all);
}

INSTANTIATE_TEST_SUITE_P(Table, CorruptBase, testing::ValuesIn(all_cases()),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
}  // namespace kvb
