// Writes the seed corpora of the fuzz targets into a directory:
//
//   OUT/base/     small bases packed as fuzz_base reads them (base_container.h)
//   OUT/whole/    whole values: every stored object of those bases, and a few
//                 generic values (one with back-references)
//   OUT/element/  the element encoding of every element of those bases, and of
//                 the generic values
//   OUT/compile/  source texts: of small generated bases and of the sample
//                 base, whole and by origin file, and a few variants (CR LF,
//                 no final newline)
//   OUT/gedcom/   GEDCOM files in each encoding and line end, with dates of
//                 every form, and the exports of the family bases
//
// Every base is made here, in code, through the library's own writer, so the
// seeds follow the formats as the library writes them.
//
// Usage: make_corpus OUT
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "base_container.h"
#include "gedcom/selection.h"
#include "gedcom/writer.h"
#include "storage/base.h"
#include "storage/base_writer.h"
#include "storage/iovalue.h"
#include "support/memory_env.h"
#include "support/source_text.h"
#include "tools/generator.h"

namespace kvb::fuzz {
namespace {

using test::MemoryEnv;

// kDir must name the directory that write_base_arrays creates for kName, because put_base builds
// the paths of the stored files from it.
constexpr const char* kName = "b";
constexpr const char* kDir = "b.kvb";

// Strings of the family base.
enum : StringIndex {
  // The enumerators index the strings array in family_base, so both lists must keep the same
  // order. A name added here without its text there still compiles: the array is sized by
  // kStringCount and the last entry would become an empty string.
  kEmpty,
  kUnknown,
  kJean,
  kDupont,
  kMarie,
  kMartin,
  kPierre,
  kFileA,
  kComte,
  kParis,
  kJeannot,
  kDeLaTour,
  kElodie,
  kFileB,
  kNote,
  kLongText,
  kStringCount
};

// A row's position is its identity: persons 0 to 4, families 0 to 2, and the unions, children,
// ascends and couples refer to one another by these numbers. Moving a row means renumbering the
// references to it.
BaseArrays family_base() {
  BaseArrays a;
  const std::string strings[kStringCount] = {"",
                                             "?",
                                             "Jean",
                                             "Dupont",
                                             "Marie",
                                             "Martin",
                                             "Pierre",
                                             "a.txt",
                                             "comte",
                                             "Paris",
                                             "Jeannot",
                                             "de la Tour",
                                             "\xC9lodie",
                                             "b.txt",
                                             "A note long enough to need a length byte.",
                                             std::string(300, 'x')};
  for (const std::string& s : strings) a.strings.push_back(s);

  Person jean;
  jean.first_name = kJean;
  jean.surname = kDupont;
  jean.sex = Sex::Male;
  jean.nicknames = {kJeannot};
  jean.first_name_aliases = {kJeannot};
  jean.titles = {
      Title{TitleName{TitleName::Kind::NamedTitle, kComte}, kComte, kParis, 28628, 0, 1}};
  jean.birth = Birth{Birth::Kind::BirthDate, 14314};
  jean.death = Death{Death::Kind::Dead, DeathReason::ReasonK, 99999};
  jean.unions = {0, 2};
  jean.notes = kNote;
  jean.index = 0;

  Person marie;
  marie.first_name = kMarie;
  marie.surname = kMartin;
  marie.sex = Sex::Female;
  marie.surname_aliases = {kDeLaTour};
  marie.titles = {Title{TitleName{TitleName::Kind::MainTitle, 0}, kComte, kParis, 0, 0, 0}};
  marie.birth = Birth{Birth::Kind::MarkedBirthDate, 1};
  marie.death = Death{Death::Kind::DeadNoDate, DeathReason::ReasonNone, 0};
  marie.unions = {0};
  marie.sources = kLongText;
  marie.index = 1;

  Person pierre;
  pierre.first_name = kPierre;
  pierre.surname = kDupont;
  pierre.sex = Sex::Male;
  pierre.aliases = {kJeannot};
  pierre.titles = {Title{TitleName{TitleName::Kind::NoTitleName, 0}, kEmpty, kParis, 0, 0, 2}};
  pierre.occupation = kNote;
  pierre.index = 2;

  Person unknown;
  unknown.first_name = kUnknown;
  unknown.surname = kUnknown;
  unknown.death = Death{Death::Kind::DeathUnknown, DeathReason::ReasonNone, 0};
  unknown.unions = {1};
  unknown.index = 3;

  Person elodie;
  elodie.first_name = kElodie;
  elodie.surname = kUnknown;
  elodie.sex = Sex::Female;
  elodie.death = Death{Death::Kind::DeadMj, DeathReason::ReasonNone, 0};
  elodie.unions = {1, 2};
  elodie.index = 4;

  for (const Person* p : {&jean, &marie, &pierre, &unknown, &elodie})
    a.persons.push_back(view_of(*p));
  // One ascend per person, in the order the persons were pushed. The third row gives Pierre
  // (person 2) family 0 as parents, which agrees with the child 2 listed by the first family.
  a.ascends.push_back(Ascend{});
  a.ascends.push_back(Ascend{});
  a.ascends.push_back(Ascend{0, 0, ""});
  a.ascends.push_back(Ascend{std::nullopt, 2, std::string("\x41\x20", 2)});  // kept fields
  a.ascends.push_back(Ascend{1, 0, ""});

  Family married;
  married.marriage = 57256;
  married.marriage_place = kParis;
  married.children = {2};
  married.comment = kNote;
  married.origin_file = kFileA;
  married.index = 0;
  Family divorced;
  divorced.divorce = Divorce{Divorce::Kind::Divorced, 28628};
  divorced.origin_file = kFileB;
  divorced.index = 1;
  // The deleted family keeps its slot, marked by its index field instead of its position 2. Its
  // couple row below stays too, so the family and couple arrays keep equal lengths.
  Family deleted;
  deleted.index = kDeletedFamily;
  for (const Family* f : {&married, &divorced, &deleted}) a.families.push_back(view_of(*f));
  // Row f holds the two spouses of family f and must agree with the unions above: person 0 is in
  // couples 0 and 2 and has unions {0, 2}, person 4 is in couples 1 and 2 and has unions {1, 2}.
  a.couples.push_back(Couple{0, 1});
  a.couples.push_back(Couple{3, 4});
  a.couples.push_back(Couple{0, 4});
  return a;
}

// Eight or more elements in every array: the arrays' headers take their long form.
BaseArrays larger_base() {
  BaseArrays a;
  const char* names[] = {"",       "?",     "Anne",  "Bernard", "Claude",
                         "Dubois", "Leroy", "x.txt", "Zo\xE9"};
  for (const char* s : names) a.strings.push_back(s);
  constexpr int kPersons = 12, kFamilies = 9;
  for (int i = 0; i < kPersons; ++i) {
    Person p;
    // First names cycle through strings 2 to 4 and surnames through 5 and 6. Person 4, for
    // example, gets string 3 (Bernard) and string 5 (Dubois). Reordering the names array changes
    // these picks, and also the origin file, which is index 7.
    p.first_name = 2 + i % 3;
    p.surname = 5 + i % 2;
    p.sex = static_cast<Sex>(i % 3);
    if (i < kFamilies) p.unions = {i};
    p.index = i;
    a.persons.push_back(view_of(p));
    // Person 0 has no parents. The remainder keeps the parent family inside the 9 rows: person 1
    // gets family 0, person 9 family 8, and person 10 wraps round to family 0.
    a.ascends.push_back(i > 0 ? Ascend{(i - 1) % kFamilies, 0, ""} : Ascend{});
  }
  for (int i = 0; i < kFamilies; ++i) {
    Family f;
    f.children = {(i + 1) % kPersons};
    f.origin_file = 7;
    f.index = i;
    a.families.push_back(view_of(f));
    a.couples.push_back(Couple{i, (i + 3) % kPersons});
  }
  return a;
}

// A base written into a fresh Env, optionally changed through patches.
template <class Change>
MemoryEnv written(const BaseArrays& arrays, Change&& change) {
  // The base is always written and then opened, and `change` decides by its result whether patches
  // are stored as well. The inner block destroys the Base before the Env it was opened on is
  // returned.
  MemoryEnv env;
  write_base_arrays(kName, arrays, env);
  {
    auto base = open_base(kName, env);
    if (change(*base)) base->write_patches();
  }
  return env;
}

// Returning false makes written() skip write_patches, so the files stay as write_base_arrays left
// them.
bool unchanged(Base&) {
  return false;
}

// Expects the family base: it edits person 2 and family 1 and copies person 0. Returning true
// makes written() store the edits as patches.
bool with_patches(Base& base) {
  Person p = base.persons().get(2);
  p.occurrence = 3;
  base.set_person(2, p);
  Person added = base.persons().get(0);
  // The count is read once, before set_person, and kept in added.index. With 5 persons the new one
  // is number 5, and set_ascend reuses that number rather than asking for a count that may have
  // moved. The unions are cleared because the copy belongs to neither of person 0's families.
  added.index = base.persons().count();
  added.unions = {};
  base.set_person(added.index, added);
  base.set_ascend(added.index, Ascend{0, 0, ""});
  // Deletion is a change of content: slot 1 is still the one written, while the index inside the
  // record becomes the deleted marker.
  Family f = base.families().get(1);
  f.index = kDeletedFamily;
  base.set_family(1, f);
  base.set_couple(0, Couple{1, 0});
  base.set_string(base.strings().count(), "Nouveau");
  // The same name is recorded for two persons, so one name entry has to hold more than one number.
  base.add_person_name("Jean Dupont", 2);
  base.add_person_name("Jean Dupont", 3);
  return true;
}

bool with_gap(Base& base) {
  Family f;
  // With the 3 families of the family base the new one goes to slot 5, leaving slots 3 and 4
  // unset.
  f.index = base.families().count() + 2;
  base.set_family(f.index, f);  // two empty slots before it
  return true;
}

// Owns the output tree and counts the seeds. The constructor makes the five kind directories, and
// put() creates none, so a new kind must be added to that list first.
class Writer {
 public:
  explicit Writer(std::filesystem::path out) : out_(std::move(out)) {
    for (const char* kind : {"base", "whole", "element", "compile", "gedcom"})
      std::filesystem::create_directories(out_ / kind);
  }
  // An existing file of the same name is replaced, yet the count still grows, so names must be
  // unique within a kind. A file that could not be opened is also caught by the check after the
  // write.
  void put(const char* kind, const std::string& name, std::string_view bytes) {
    std::ofstream f(out_ / kind / name, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f) throw Error::sys_error((out_ / kind / name).string() + ": cannot write");
    ++count_;
  }
  int count() const { return count_; }

 private:
  std::filesystem::path out_;
  int count_ = 0;
};

// GEDCOM files: a family with continued notes and dates of every form, in
// each encoding and line end.
std::string gedcom_family(std::string_view charset, std::string_view name, std::string_view end) {
  // `name` is inserted as raw bytes and must already be in the encoding that `charset` declares;
  // the remaining text is ASCII. An empty charset leaves out the CHAR line, so the reader has to
  // find the encoding by itself.
  std::string s;
  const auto line = [&](std::string_view l) {
    s += l;
    s += end;
  };
  line("0 HEAD");
  line("1 SOUR kvb");
  line("1 GEDC");
  line("2 VERS 5.5.1");
  line("2 FORM LINEAGE-LINKED");
  if (!charset.empty()) line("1 CHAR " + std::string(charset));
  line("0 @I1@ INDI");
  line("1 NAME " + std::string(name) + " /Dupont/");
  line("2 GIVN " + std::string(name));
  line("2 SURN Dupont");
  line("1 SEX M");
  line("1 BIRT");
  line("2 DATE ABT 1820");
  line("2 PLAC Paris");
  line("1 DEAT");
  line("2 DATE BET 1880 AND 1881");
  line("2 CAUS Killed");
  line("1 NOTE first line");
  // The trailing space matters: CONC joins with nothing in between, so the note reads "first
  // line", a line break, then "second line".
  line("2 CONT second ");
  line("2 CONC line");
  line("1 FAMS @F1@");
  line("0 @I2@ INDI");
  line("1 NAME Marie /Martin/");
  line("1 BIRT");
  line("2 DATE @#DJULIAN@ 12 MAR 1720/21");
  line("1 FAMS @F1@");
  // Points forward to a record that comes near the end of the file, so the note can be resolved
  // only after later records are read.
  line("1 NOTE @N1@");
  line("0 @I3@ INDI");
  line("1 NAME Pierre /Dupont/");
  line("1 BIRT");
  line("2 DATE @#DFRENCH R@ 18 BRUM 8");
  line("1 DEAT");
  line("2 DATE INT 1900 (the winter)");
  line("1 FAMC @F1@");
  line("0 @F1@ FAM");
  line("1 HUSB @I1@");
  line("1 WIFE @I2@");
  line("1 CHIL @I3@");
  line("1 MARR");
  line("2 DATE @#DHEBREW@ 1 TSH 5600");
  line("1 DIV");
  line("2 DATE FROM 1850 TO 1851");
  // A doubled @ stands for a single one in GEDCOM text. In the CONC line below, the first space is
  // the delimiter and the second belongs to the text, which keeps the two parts apart.
  line("0 @N1@ NOTE a shared note, jean@@example.org");
  line("1 CONC  (753 B.C.)");
  line("0 TRLR");
  return s;
}

// Works for ASCII input only, where a byte equals its UTF-16 code unit: after the byte order mark
// FF FE, "0" becomes 30 00. A byte from 0x80 on would come out as a different character.
std::string utf16le(std::string_view utf8_ascii) {
  std::string s = "\xFF\xFE";
  for (const char c : utf8_ascii) {
    s += c;
    s += '\0';
  }
  return s;
}

void put_gedcom(Writer& w) {
  w.put("gedcom", "utf8", gedcom_family("UTF-8", "H\xC3\xA9l\xC3\xA8ne \xC5\x81ucja", "\n"));
  // The name holds a three-byte and a four-byte UTF-8 character; the second lies beyond U+FFFF and
  // takes a surrogate pair in UTF-16.
  w.put("gedcom", "utf8-bom",
        "\xEF\xBB\xBF" + gedcom_family("UTF-8", "\xE5\xB0\xA4 \xF0\x9F\x98\x80", "\r\n"));
  // Marks come before their letter in ANSEL, and the last letter carries two of them, E8 and E5.
  // The literal is split after \xE2 and \xE1 because a following "e" is a hex digit and would be
  // taken into the escape.
  w.put("gedcom", "ansel",
        gedcom_family("ANSEL",
                      "H\xE2"
                      "el\xE1"
                      "ene \xA1ucja \xE8\xE5u",
                      "\r"));
  // Bytes 80 and 9C are printable characters in Windows-1252 but control codes in Latin-1, so this
  // seed tells the two readings apart.
  w.put("gedcom", "ansi", gedcom_family("ANSI", "H\xE9l\xE8ne \x80\x9C", "\r\n"));
  w.put("gedcom", "undeclared", gedcom_family("", "H\xE9l\xE8ne", "\n"));
  w.put("gedcom", "ibmpc", gedcom_family("IBMPC", "Caf\x82", "\n"));
  w.put("gedcom", "utf16", utf16le(gedcom_family("UNICODE", "Jean", "\r\n")));
  w.put("gedcom", "gedcom7", "0 HEAD\n1 GEDC\n2 VERS 7.0\n0 TRLR\n");
  // The export of the bases above, as the importer reads them back.
  for (const auto& [name, arrays] :
       {std::pair{"export-family", family_base()}, std::pair{"export-larger", larger_base()}}) {
    MemoryEnv env;
    auto file = env.open_write("ged");
    io::OutputChannel out(*file);
    gedcom::write_gedcom(out, arrays, gedcom::Selection(arrays, gedcom::SelectionOptions{}),
                         gedcom::Header{"0", "fuzz"});
    // Flushing must come before env.contents, so that bytes still held by the channel are in the
    // file when it is copied.
    out.flush();
    w.put("gedcom", name, env.contents("ged"));
  }
}

// Reads four bytes, highest first: 00 00 01 02 gives 258. The cast to uint8_t stops a byte such as
// 0x84 from being sign-extended over the higher bits. Nothing checks the bounds, so at + 4 must
// not exceed the size.
uint32_t be32(std::string_view s, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<uint8_t>(s[at + i]);
  return v;
}

// The whole value that starts at `at` in a file.
std::string_view whole_at(std::string_view file, size_t at) {
  // The body length is the second word of the header, so a 10-byte body gives a view of 20 + 10
  // bytes. The view points into `file` and must not outlive it.
  return file.substr(at, kWholeHeaderSize + be32(file, at + 4));
}

void put_base(Writer& w, const std::string& name, MemoryEnv& env) {
  w.put("base", name, pack_base(env, kDir));

  const std::string& kvb = env.contents(std::string(kDir) + "/kvb");
  const char* arrays[] = {"persons", "ascends", "families", "couples", "strings"};
  // The kvb file holds five consecutive offsets from byte 28, in the order of `arrays`: couples, k
  // = 3, has its offset at byte 40.
  for (int k = 0; k < 5; ++k)
    w.put("whole", name + "-" + arrays[k], whole_at(kvb, be32(kvb, 28 + 4 * k)));
  // In inx the first value starts right after a 4-byte word, and that word is the offset of the
  // second. In kv2 the two offsets used are at bytes 4 and 8.
  const std::string& inx = env.contents(std::string(kDir) + "/inx");
  w.put("whole", name + "-name-index", whole_at(inx, 4));
  w.put("whole", name + "-fsnames", whole_at(inx, be32(inx, 0)));
  const std::string& kv2 = env.contents(std::string(kDir) + "/kv2");
  w.put("whole", name + "-surnames", whole_at(kv2, be32(kv2, 4)));
  w.put("whole", name + "-first-names", whole_at(kv2, be32(kv2, 8)));
  // The patch file is optional, so its presence is tested first. It is copied whole, with no
  // offset to look up.
  if (env.exists(std::string(kDir) + "/kv9")) {
    w.put("whole", name + "-patches", env.contents(std::string(kDir) + "/kv9"));
  }

  // Every element, at the position its access entry gives.
  const std::string& acc = env.contents(std::string(kDir) + "/acc");
  auto file = env.open_read(std::string(kDir) + "/kvb");
  io::InputChannel in(*file);
  // Each acc entry is a 4-byte position in kvb. The numbering runs on through the entries without
  // naming the array an element belongs to.
  for (size_t e = 0; e + 4 <= acc.size(); e += 4) {
    in.seek(be32(acc, e));
    w.put("element", name + "-" + std::to_string(e / 4), iovalue::read_element_bytes(in));
  }
}

std::vector<std::pair<std::string, StoredValue>> generic_values() {
  using V = StoredValue;
  std::vector<std::pair<std::string, StoredValue>> out;
  int n = 0;
  // The values sit at the edges of the integer sizes: 63 and 64 around the one-byte form, -128,
  // 128 and -129 around 8 bits, 32767, 32768 and -32769 around 16 bits, then both limits.
  for (int64_t i :
       {0, 63, 64, -1, -128, 128, -129, 32767, -32769, 32768, code::kMaxInt, code::kMinInt}) {
    out.emplace_back("int-" + std::to_string(n++), V::integer(i));
  }
  // Lengths on each side of two limits: 31 is the last that fits in the string's head byte (0x20 +
  // 31 = 0x3F), and 255 the last that fits in one length byte.
  for (size_t len : {0, 31, 32, 255, 256}) {
    out.emplace_back("string-" + std::to_string(len), V::string(std::string(len, 'a')));
  }
  out.emplace_back("list",
                   V::block(0, {V::integer(1), V::block(0, {V::integer(2), V::integer(0)})}));
  // A one-byte block head has room for tags up to 15 and up to 7 fields, so tag 16 here and the
  // eight fields below need the longer header.
  out.emplace_back("tag16-empty", V::block(16));
  out.emplace_back("tag16", V::block(16, {V::integer(5)}));
  std::vector<V> eight;
  for (int i = 0; i < 8; ++i) eight.push_back(V::block(static_cast<uint8_t>(i), {V::string("f")}));
  out.emplace_back("eight-fields", V::block(0, std::move(eight)));
  out.emplace_back("optional", V::block(0, {V::string("ab")}));
  return out;
}

// A whole value holding back-references, which the library never writes:
// a block holding a block of a string and that string again, then the inner
// block again.
std::string shared_whole_value() {
  // A back-reference counts back from the number of the next new object. Three are numbered when
  // each is met, so 04 01 means object 3 - 1 = 2 and 04 02 means object 3 - 2 = 1. "ab" is a
  // separate literal because its letters would otherwise extend the \x22 escape. The explicit
  // length 10 must follow any change to the bytes.
  const std::string body(
      "\xB0"  // block of tag 0, 3 fields (object 0)
      "\xA0\x22"
      "ab"        // block of 2 fields (object 1): the string "ab" (object 2),
      "\x04\x01"  //   then the object numbered last: the same string
      "\x04\x02"  // the block of object 1 again
      "\x41",     // the integer 1
      10);
  std::string v = "\x84\x95\xA6\xBE";
  // Four words, highest byte first, follow the 4-byte mark and complete the 20-byte header. The
  // first is the body length, here 00 00 00 0A, which is where whole_at looks for it.
  for (uint32_t x : {static_cast<uint32_t>(body.size()), 3u, 9u, 9u}) {
    for (int shift = 24; shift >= 0; shift -= 8) v += static_cast<char>(x >> shift);
  }
  return v + body;
}

void make(const std::filesystem::path& out) {
  Writer w(out);
  {
    MemoryEnv env = written(family_base(), unchanged);
    put_base(w, "family", env);
    // The removal has to follow put_base, which reads inx to cut out its values.
    env.remove(std::string(kDir) + "/inx");
    w.put("base", "family-no-name-index", pack_base(env, kDir));
  }
  {
    MemoryEnv env = written(family_base(), with_patches);
    put_base(w, "patched", env);
  }
  {
    MemoryEnv env = written(family_base(), with_gap);
    put_base(w, "gap", env);
  }
  {
    MemoryEnv env = written(larger_base(), unchanged);
    put_base(w, "larger", env);
  }
  {
    MemoryEnv env = written(BaseArrays{}, unchanged);
    put_base(w, "empty", env);
  }

  for (const auto& [name, value] : generic_values()) {
    MemoryEnv env;
    {
      auto f = env.open_write("v");
      io::OutputChannel o(*f);
      write_whole_value(o, value);
      o.flush();
    }
    const std::string& whole = env.contents("v");
    w.put("whole", "value-" + name, whole);
    // Without its header a whole value is just the encoding of its top value, which is the form of
    // an element seed.
    w.put("element", "value-" + name, std::string_view(whole).substr(kWholeHeaderSize));
  }
  w.put("whole", "value-shared", shared_whole_value());

  // Texts, each short enough for the fuzzer's length limit.
  auto put_text = [&](const std::string& name, const std::string& text) {
    // A text above the limit is dropped without a message, so the final count can be lower than
    // the number of texts offered.
    if (text.size() <= 60000) w.put("compile", name, text);
  };
  const std::string sample = test::source_text(gen::sample_base());
  put_text("sample", sample);
  for (const auto& [origin, text] : test::source_files(gen::sample_base())) {
    // Origins with no text give no seed, and the text without an origin is stored under "stdout",
    // since an empty name would leave the seed without a suffix.
    if (!text.empty())
      put_text("sample-" + (origin.empty() ? std::string("stdout") : origin), text);
  }
  std::string crlf;
  for (char c : sample) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  put_text("sample-crlf", crlf);
  // Removes the last character whatever it is, so it relies on the sample ending in a newline.
  put_text("sample-no-final-newline", sample.substr(0, sample.size() - 1));
  // Three sizes by three seeds, nine texts at most. The name carries both numbers, so a seed can
  // be generated again from its name.
  for (int32_t persons : {12, 40, 150}) {
    for (uint64_t seed : {1, 2, 3}) {
      put_text("generated-" + std::to_string(persons) + "-" + std::to_string(seed),
               test::source_text(gen::generate_base({persons, seed})));
    }
  }

  put_gedcom(w);
  std::printf("make_corpus: %d seeds in %s\n", w.count(), out.string().c_str());
}

}  // namespace
}  // namespace kvb::fuzz

// Exits with 2 on a wrong argument count, before anything is written, and with 1 when a kvb::Error
// is thrown, for instance by Writer::put. Seeds written before such an error stay on disk.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_corpus OUT\n");
    return 2;
  }
  try {
    kvb::fuzz::make(argv[1]);
  } catch (const kvb::Error& e) {
    std::fprintf(stderr, "make_corpus: %s\n", e.report().c_str());
    return 1;
  }
  return 0;
}
