// Opening a base, its arrays and patches, and writing it back.
#include "storage/base.h"

#include <gtest/gtest.h>

#include "storage/base_writer.h"
#include "storage/error.h"
#include "storage/record_codec.h"
#include "support/temp_dir.h"

namespace kvb {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

// Strings: 0 "", 1 "?", 2 Jean, 3 Dupont, 4 Marie, 5 Martin, 6 Pierre, 7 a.txt
BaseArrays small_base(int extra_persons = 0) {
  BaseArrays a;
  for (const char* s : {"", "?", "Jean", "Dupont", "Marie", "Martin", "Pierre", "a.txt"}) {
    a.strings.push_back(s);
  }
  // A record takes its index from the array's length before it is appended, so the order of these
  // calls numbers the persons: the three below become 0, 1 and 2, and the extra ones follow from
  // 3.
  auto person = [&](StringIndex first, StringIndex last, Sex sex, std::vector<FamilyIndex> unions) {
    Person p;
    p.first_name = first;
    p.surname = last;
    p.sex = sex;
    p.unions = std::move(unions);
    p.index = static_cast<PersonIndex>(a.persons.size());
    a.persons.push_back(view_of(p));
  };
  person(2, 3, Sex::Male, {0});
  person(4, 5, Sex::Female, {0});
  person(6, 3, Sex::Male, {});
  for (int i = 0; i < extra_persons; ++i) person(1, 1, Sex::UnknownSex, {});
  a.ascends.push_back(Ascend{});
  // The count and the bytes must agree, here two values of one byte each; set_ascend refuses a
  // count that its bytes do not bear out.
  a.ascends.push_back(Ascend{std::nullopt, 2, std::string("\x41\x20", 2)});  // two kept fields
  a.ascends.push_back(Ascend{0, 0, ""});
  // As many ascends as persons, whatever the number of extra ones: the access file sizes computed
  // below rely on it.
  for (int i = 0; i < extra_persons; ++i) a.ascends.push_back(Ascend{});
  Family f;
  f.marriage = 28628;
  // The links agree in both directions: persons 0 and 1 have family 0 among their unions and form
  // couple 0, and child 2 has family 0 in its ascend.
  f.children = {2};
  f.origin_file = 7;
  f.index = 0;
  a.families.push_back(view_of(f));
  a.couples.push_back(Couple{0, 1});
  return a;
}

// Gives the report of the Error that f throws. A call that succeeds gives a text no test expects,
// so a missing failure shows as a mismatch; an exception of another type passes through and fails
// the test.
std::string report_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.report();
  }
  return "no failure";
}

// Sizes are asserted before each loop, since the loops index y by the length of x. A failed ASSERT
// leaves only this function, and the calling test goes on.
void expect_same_arrays(const BaseArrays& x, const BaseArrays& y) {
  ASSERT_EQ(x.persons.size(), y.persons.size());
  for (size_t i = 0; i < x.persons.size(); ++i) EXPECT_EQ(x.persons[i], y.persons[i]) << i;
  ASSERT_EQ(x.ascends.size(), y.ascends.size());
  for (size_t i = 0; i < x.ascends.size(); ++i) EXPECT_EQ(x.ascends[i], y.ascends[i]) << i;
  ASSERT_EQ(x.families.size(), y.families.size());
  for (size_t i = 0; i < x.families.size(); ++i) EXPECT_EQ(x.families[i], y.families[i]) << i;
  ASSERT_EQ(x.couples.size(), y.couples.size());
  for (size_t i = 0; i < x.couples.size(); ++i) EXPECT_EQ(x.couples[i], y.couples[i]) << i;
  ASSERT_EQ(x.strings.size(), y.strings.size());
  for (size_t i = 0; i < x.strings.size(); ++i) EXPECT_EQ(x.strings[i], y.strings[i]) << i;
}

TEST(Base, WrittenArraysReadBackWholeAndOneByOne) {
  TempDir dir;
  // Ten extra persons make 13, enough for the persons array to have the longer header of arrays of
  // 8 or more elements, while the single family and couple keep the short one.
  const BaseArrays a = small_base(10);
  write_base_arrays(dir / "b", a);
  auto base = open_base(dir / "b");
  EXPECT_EQ(base->directory(), dir / "b.kvb");
  EXPECT_EQ(base->persons().count(), 13);
  EXPECT_EQ(base->strings().count(), 8);
  // One at a time, through the access file.
  for (int i = 0; i < 13; ++i) EXPECT_EQ(base->persons().get(i), to_owned(a.persons[i]));
  EXPECT_EQ(base->ascends().get(1), a.ascends[1]);
  EXPECT_EQ(base->families().get(0), to_owned(a.families[0]));
  EXPECT_EQ(base->couples().get(0), a.couples[0]);
  EXPECT_EQ(base->strings().get(6), "Pierre");
  // Both ends are tried: 13 is the first index past the last person, and -1 lies before the first
  // string.
  EXPECT_EQ(report_of([&] { base->persons().get(13); }),
            "Failure(\"access persons out of bounds\")");
  EXPECT_EQ(report_of([&] { base->strings().get(-1); }),
            "Failure(\"access strings out of bounds\")");
  // Whole.
  expect_same_arrays(base->load_all(), a);
  EXPECT_FALSE(base->family_patches_present());
}

TEST(Base, AccessEntriesPointAtTheElements) {
  // Fewer than 8 elements: the first starts 21 bytes after its array; 8 or more: 25.
  for (int extra : {0, 10}) {
    TempDir dir;
    write_base_arrays(dir / "b", small_base(extra));
    const std::string kvb = read_file(dir / "b.kvb/kvb");
    const std::string acc = read_file(dir / "b.kvb/acc");
    // Reads four bytes, most significant first. The casts to uint8_t matter where char is signed:
    // a byte of 0x80 or more would otherwise be widened as a negative number and spoil the higher
    // bits.
    auto be32 = [](const std::string& s, size_t at) {
      return (uint32_t{static_cast<uint8_t>(s[at])} << 24) |
             (uint32_t{static_cast<uint8_t>(s[at + 1])} << 16) |
             (uint32_t{static_cast<uint8_t>(s[at + 2])} << 8) |
             uint32_t{static_cast<uint8_t>(s[at + 3])};
    };
    // The base file's header holds the positions of its arrays as 32-bit numbers, that of persons
    // at byte 28 and that of families at byte 36.
    const uint32_t persons_at = be32(kvb, 28);
    EXPECT_EQ(be32(acc, 0), persons_at + (extra == 0 ? 21 : 25));
    const uint32_t families_at = be32(kvb, 36);
    // Entries are four bytes long, and those of persons and ascends precede those of families.
    // Without extra persons, 3 + 3 entries come first and the family's is at byte 24; with ten, 13
    // + 13 come first and it is at byte 104. There is one family in both cases, hence always 21.
    EXPECT_EQ(be32(acc, 4 * (2 * (3 + extra))), families_at + 21);
    // One entry for each element: 6 + 1 family + 1 couple + 8 strings make 16 entries, or 64
    // bytes; with ten extra persons, 36 entries, or 144 bytes.
    EXPECT_EQ(acc.size(), 4u * (2 * (3 + extra) + 1 + 1 + 8));
  }
}

// A writer stopped between its renames leaves the access file of one base
// beside the base file of another. Reading one element then gives the
// element asked for or fails, never another one: an access file of other
// counts is refused, and so is an entry that leads to another person (as
// where records of the same counts have other lengths, here the entries of
// persons 0 and 1 exchanged). Loading the whole base reads the base file
// alone.
TEST(Base, AnAccessFileOfAnotherBaseFileReadsNoOtherElement) {
  TempDir dir;
  const BaseArrays a = small_base(10);
  write_base_arrays(dir / "a", a);
  const std::string own = read_file(dir / "a.kvb/acc");
  // Seven persons instead of 13, so this access file has 24 entries where the base file needs 36.
  write_base_arrays(dir / "other", small_base(4));
  const std::string other = read_file(dir / "other.kvb/acc");
  // Swaps the first two four-byte entries and leaves the rest. The length stays right, so a
  // comparison of counts cannot notice it; only the element reached can.
  const std::string exchanged = own.substr(4, 4) + own.substr(0, 4) + own.substr(8);
  for (const std::string& acc : {other, exchanged}) {
    test::write_file(dir / "a.kvb/acc", acc);
    // Opening succeeds with either wrong access file; the mismatch comes out when an element is
    // read.
    auto base = open_base(dir / "a");
    // Some entries may still be right, as those after the first two in the exchanged file, so each
    // read may give the right person or fail. A wrong person or another kind of error fails the
    // test.
    for (int i = 0; i < 13; ++i) {
      try {
        EXPECT_EQ(base->persons().get(i), to_owned(a.persons[i])) << i;
      } catch (const Error& e) {
        EXPECT_EQ(e.kind(), Error::Kind::Failure) << e.report();
      }
    }
    // Person 1 cannot be read in either case, and the report tells the two apart: wrong counts
    // point to a write cut short, a wrong entry does not.
    EXPECT_EQ(report_of([&] { base->persons().get(1); }),
              acc == other ? "Failure(\"the access file is not the base file's (a write of the "
                             "base was cut short; kvbrebuild repairs it)\")"
                           : "Failure(\"bad access entry for persons\")");
    expect_same_arrays(base->load_all(), a);
  }
}

TEST(Base, DirectoryNames) {
  EXPECT_EQ(layout::base_directory("family"), "family.kvb");
  EXPECT_EQ(layout::base_directory("family.kvb"), "family.kvb");
  // The ending is recognized in capitals too, and the name is kept as given. In the next line .kvb
  // is not at the end, so it is added.
  EXPECT_EQ(layout::base_directory("family.KVB"), "family.KVB");
  EXPECT_EQ(layout::base_directory("x.kvbx"), "x.kvbx.kvb");
  EXPECT_EQ(layout::base_directory(""), ".kvb");
  // As a shell's completion writes a directory.
  EXPECT_EQ(layout::base_directory("family.kvb/"), "family.kvb");
  EXPECT_EQ(layout::base_directory("dir/family//"), "dir/family.kvb");
  // Trailing slashes are dropped, but not the root's own: without it the result would be .kvb, a
  // name relative to the current directory.
  EXPECT_EQ(layout::base_directory("/"), "/.kvb");
}

TEST(Base, OpeningFailures) {
  TempDir dir;
  write_base_arrays(dir / "b", small_base());
  // Kept from the intact file, because the loop below overwrites it and each row must differ from
  // a good base in one respect only.
  const std::string kvb = read_file(dir / "b.kvb/kvb");
  const struct {
    std::string contents;
    std::string report;
  } rows[] = {
      {"KnVr002k" + kvb.substr(8), "Failure(\"this is a Kinvar base, but not compatible\")"},
      {"Kinvar01" + kvb.substr(8),
       "Failure(\"this is not a Kinvar base, or it is a very old version\")"},
      {kvb.substr(0, 30), "End_of_file"},
      {kvb.substr(0, 5), "End_of_file"},
  };
  // The first two rows replace the eight bytes that identify the format. The cut at 30 bytes falls
  // within the position stored at byte 28, and the cut at 5 within the identifying bytes
  // themselves.
  for (const auto& r : rows) {
    write_file(dir / "b.kvb/kvb", r.contents);
    EXPECT_EQ(report_of([&] { open_base(dir / "b"); }), r.report);
  }
  // A missing base is reported by the path of its base file, not by that of its directory.
  EXPECT_EQ(report_of([&] { open_base(dir / "none"); }),
            "Sys_error(\"" + dir / "none.kvb/kvb" + ": No such file or directory\")");
}

TEST(Base, PatchesLayOverGetAndLoadAll) {
  TempDir dir;
  write_base_arrays(dir / "b", small_base());
  Person newer;
  newer.first_name = 6;
  newer.surname = 5;
  newer.index = 3;
  {
    // This base is destroyed at the end of the block, so what is checked after it can only come
    // from the files.
    auto base = open_base(dir / "b");
    Person changed = base->persons().get(0);
    changed.occurrence = 4;
    base->set_person(0, changed);
    base->set_person(3, newer);    // one past the stored count
    base->set_person(0, changed);  // the same index twice leaves one change
    base->set_couple(0, Couple{1, 0});
    // Eight strings are stored, so index 8 is the first free one and the count becomes 9.
    base->set_string(8, "new text");
    EXPECT_EQ(base->persons().count(), 4);
    EXPECT_EQ(base->strings().get(8), "new text");
    // There is no patch file yet, so the first write has nothing to keep as kv9~. The second finds
    // the kv9 of the first and keeps it under that name, though nothing was recorded in between.
    base->write_patches();
    EXPECT_FALSE(std::filesystem::exists(dir / "b.kvb/kv9~"));
    base->write_patches();
    EXPECT_TRUE(std::filesystem::exists(dir / "b.kvb/kv9~"));
  }
  auto base = open_base(dir / "b");
  EXPECT_TRUE(base->family_patches_present());  // a couple patch alone counts
  // Three calls of set_person were made, but for two indexes, 0 and 3.
  EXPECT_EQ(base->patches().persons.size(), 2u);
  EXPECT_EQ(base->persons().count(), 4);
  EXPECT_EQ(base->strings().count(), 9);
  EXPECT_EQ(base->persons().get(3), newer);
  EXPECT_EQ(base->persons().get(0).occurrence, 4);
  const BaseArrays& a = base->load_all();
  EXPECT_EQ(a.persons.size(), 4u);
  EXPECT_EQ(to_owned(a.persons[3]), newer);
  EXPECT_EQ(a.persons[0].occurrence, 4);
  EXPECT_EQ(a.couples[0], (Couple{1, 0}));
  EXPECT_EQ(a.strings[8], "new text");
  EXPECT_EQ(base->persons().get(3), newer);  // from the loaded array now
}

TEST(Base, PatchBeyondTheEndLeavesEmptySlots) {
  TempDir dir;
  write_base_arrays(dir / "b", small_base());
  {
    auto base = open_base(dir / "b");
    Family f;
    f.index = 3;
    base->set_family(3, f);  // stored count 1: slots 1 and 2 stay empty
    base->write_patches();
  }
  auto base = open_base(dir / "b");
  EXPECT_EQ(base->families().count(), 4);
  const FamilyTable& families = base->families().load_all();
  ASSERT_EQ(families.size(), 4u);
  // The patch file names index 3 alone; loading makes up the slots between the stored family and
  // that one.
  EXPECT_EQ(to_owned(families[1]), empty_family());
  EXPECT_EQ(to_owned(families[2]), empty_family());
  EXPECT_EQ(families[3].index, 3);
}

// Returns the kind of the Error that f throws. Without one it records a test failure itself and
// must still return something; ADD_FAILURE is used because FAIL would return without a value.
Error::Kind kind_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.kind();
  }
  ADD_FAILURE() << "no failure";
  return Error::Kind::Failure;
}

// What open_base would refuse, or read back otherwise, is refused when it is
// recorded, and nothing of it is kept.
TEST(Base, RecordingRefusesWhatCannotBeReadBack) {
  TempDir dir;
  write_base_arrays(dir / "b", small_base());
  auto base = open_base(dir / "b");
  // Otherwise valid records, each with one enumerator outside its range; the cast is the only way
  // to put it there.
  Person odd_sex = base->persons().get(0);
  odd_sex.sex = static_cast<Sex>(7);
  Person odd_death = base->persons().get(0);
  odd_death.death = Death{Death::Kind::Dead, static_cast<DeathReason>(9), 0};
  Family odd_divorce = base->families().get(0);
  odd_divorce.divorce.kind = static_cast<Divorce::Kind>(5);
  // A valid record, so that the calls which use it with a bad index can be refused for the index
  // alone.
  const Person p = base->persons().get(0);
  const std::function<void()> calls[] = {
      [&] { base->set_person(-1, p); },
      [&] { base->set_person(INT32_MAX, p); },
      [&] { base->set_person(int32_t{1} << 30, p); },  // read back as -2^30
      [&] { base->set_person(0, odd_sex); },
      [&] { base->set_person(1, odd_death); },
      [&] { base->set_ascend(-1, Ascend{}); },
      // Kept fields other than as many values as they say: the base could
      // not be read again.
      [&] {
        // Two values are announced and one is given; the next two calls announce one and give
        // none, and announce none and give one.
        base->set_ascend(0, Ascend{std::nullopt, 2, std::string("\x41", 1)});
      },
      [&] {
        base->set_ascend(0, Ascend{std::nullopt, 1, ""});
      },
      [&] {
        base->set_ascend(0, Ascend{std::nullopt, 0, std::string("\x41", 1)});
      },
      [&] {
        // The count and the length agree at one, so it is the byte itself that is refused:
        // comparing lengths would not be enough.
        base->set_ascend(0, Ascend{std::nullopt, 1, std::string("\x0b", 1)});
      },
      [&] { base->set_family(-2, empty_family()); },
      [&] { base->set_family(0, odd_divorce); },
      [&] {
        base->set_couple(-1, Couple{0, 1});
      },
      [&] { base->set_string(-3, "x"); },
      [&] { base->add_person_name("Jean Dupont", -5); },
  };
  for (const auto& call : calls) EXPECT_EQ(kind_of(call), Error::Kind::InvalidArgument);
  // A refused call must leave no half of its change behind. Had set_person(2^30) raised the count
  // before failing, persons would no longer number 3.
  EXPECT_EQ(base->persons().count(), 3);
  EXPECT_EQ(base->families().count(), 1);
  EXPECT_EQ(base->strings().count(), 8);
  EXPECT_TRUE(base->patches().persons.empty());
  EXPECT_TRUE(base->patches().families.empty());
  EXPECT_TRUE(base->patches().ascends.empty());
  EXPECT_TRUE(base->patches().names.empty());
  base->set_ascend(1, Ascend{std::nullopt, 2, std::string("\x41\x42", 2)});
  base->set_person(2, p);  // and the base records and writes on
  base->write_patches();
  EXPECT_EQ(open_base(dir / "b")->persons().get(2), p);
  EXPECT_EQ(open_base(dir / "b")->ascends().get(1).extra_field_count, 2u);
}

// A change may lie as far beyond its array as the patch file's size lets
// open_base read it: write_patches puts no file in place that it would refuse.
TEST(Base, WritePatchesRefusesAChangeBeyondItsReach) {
  // The limit depends on the size of the patch file, so set_person accepts the distant index and
  // only write_patches, which knows the whole content, can refuse it.
  TempDir dir;
  write_base_arrays(dir / "b", small_base());
  {
    // Puts a good patch file in place first, so that the refused write can be seen to leave it
    // untouched.
    auto base = open_base(dir / "b");
    base->set_string(8, "kept");
    base->write_patches();
  }
  const std::string kept = read_file(dir / "b.kvb/kv9");
  auto base = open_base(dir / "b");
  Person p = base->persons().get(2);
  p.index = 3 + 300;
  base->set_person(p.index, p);
  const std::string refused = report_of([&] { base->write_patches(); });
  // A test for a prefix: rfind from position 0 can match only at the start. The rest of the
  // report, which gives the file's size, is left out of the comparison.
  EXPECT_EQ(refused.rfind("Invalid_argument(\"the changes recorded here were not written: the "
                          "persons index 303 lies far beyond the array for a patch file of ",
                          0),
            0u)
      << refused;
  EXPECT_EQ(read_file(dir / "b.kvb/kv9"), kept);
  // The refusal leaves no temporary file behind either.
  EXPECT_FALSE(std::filesystem::exists(dir / "b.kvb/1v9"));
  EXPECT_EQ(open_base(dir / "b")->strings().get(8), "kept");

  // Filling the gap makes the file large enough: what is written opens.
  for (PersonIndex i = 3; i < p.index; ++i) base->set_ascend(i, Ascend{});
  base->write_patches();
  auto again = open_base(dir / "b");
  EXPECT_EQ(again->persons().count(), 304);
  EXPECT_EQ(again->persons().get(303).index, 303);
}

TEST(Base, PatchFileThatExistsButCannotBeReadFailsTheOpen) {
  TempDir dir;
  write_base_arrays(dir / "b", small_base());
  // A patch file that cannot be read must not pass for an absent one: the base would open without
  // its recorded changes.
  std::filesystem::create_directory(dir / "b.kvb/kv9");  // exists, cannot be read as a file
  EXPECT_EQ(report_of([&] { open_base(dir / "b"); }),
            "Sys_error(\"" + dir / "b.kvb/kv9" + ": Is a directory\")");
  std::filesystem::remove(dir / "b.kvb/kv9");
  write_file(dir / "b.kvb/kv9", "garbage");
  EXPECT_EQ(report_of([&] { open_base(dir / "b"); }), "Failure(\"input_value: bad object\")");
}

TEST(Base, RewritingFoldsThePatchesIn) {
  TempDir dir;
  write_base_arrays(dir / "b", small_base());
  {
    auto base = open_base(dir / "b");
    Person p = base->persons().get(2);
    p.occurrence = 9;
    base->set_person(2, p);
    base->set_string(8, "late");
    base->write_patches();
  }
  {
    auto base = open_base(dir / "b");
    // The base was opened anew, so the changes written into the new base file come from kv9, which
    // is then removed.
    write_base(dir / "b", *base);
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "b.kvb/kv9"));
  const std::string first = read_file(dir / "b.kvb/kvb") + read_file(dir / "b.kvb/acc") +
                            read_file(dir / "b.kvb/inx") + read_file(dir / "b.kvb/kv2");
  {
    auto base = open_base(dir / "b");
    EXPECT_EQ(base->persons().get(2).occurrence, 9);
    EXPECT_EQ(base->strings().count(), 9);
    EXPECT_EQ(base->strings().get(8), "late");
    // There are no patches left to fold in, so this second rewrite must give the same bytes in all
    // four files.
    write_base(dir / "b", *base);
  }
  const std::string second = read_file(dir / "b.kvb/kvb") + read_file(dir / "b.kvb/acc") +
                             read_file(dir / "b.kvb/inx") + read_file(dir / "b.kvb/kv2");
  EXPECT_EQ(first, second);
  for (const char* temp : {"1vb", "1cc", "1nx", "1v2"}) {
    EXPECT_FALSE(std::filesystem::exists(dir / "b.kvb/" + temp)) << temp;
  }
}

TEST(Base, CorruptRecordsFailClearly) {
  TempDir dir;
  BaseArrays a = small_base();
  write_base_arrays(dir / "b", a);
  // Make the sex of person 0 the integer 7: find it through the access file.
  std::string kvb = read_file(dir / "b.kvb/kvb");
  const std::string acc = read_file(dir / "b.kvb/acc");
  // Entry 0 is person 0's position, most significant byte first. Its two low bytes are enough
  // because this base file is far shorter than 65536 bytes.
  const uint32_t at = (uint32_t{static_cast<uint8_t>(acc[2])} << 8) | static_cast<uint8_t>(acc[3]);
  // Header 08 00 00 50 00, then 11 one-byte fields up to sex.
  ASSERT_EQ(static_cast<uint8_t>(kvb[at]), 0x08);
  // Five header bytes and eleven fields of one byte put the sex 16 bytes after the start of the
  // record. The assertion above stops the test before it changes a byte elsewhere.
  kvb[at + 5 + 11] = 0x47;
  write_file(dir / "b.kvb/kvb", kvb);
  auto base = open_base(dir / "b");
  // Opening decoded no person, so the bad record fails only when it is read. Reading one element
  // reports the field; loading the array adds which element it was, as the caller did not name
  // one.
  EXPECT_EQ(report_of([&] { base->persons().get(0); }), "Failure(\"bad stored person: sex\")");
  EXPECT_EQ(report_of([&] { base->persons().load_all(); }),
            "Failure(\"bad stored person: sex (persons element 0)\")");
}

TEST(RecordCodec, ElementsRoundTrip) {
  Person p;
  // The values are chosen for their encodings: a number too large for 16 bits, a negative index,
  // and nine unions, since arrays of 8 or more elements have a longer header.
  p.first_name = 70000;
  p.nicknames = {1, 2};
  p.titles = {Title{TitleName{TitleName::Kind::NamedTitle, 5}, 1, 2, 28628, 0, 3},
              Title{TitleName{TitleName::Kind::MainTitle, 0}, 1, 2, 0, 0, 0}};
  p.birth = Birth{Birth::Kind::MarkedBirthDate, 14314};
  p.death = Death{Death::Kind::Dead, DeathReason::ReasonE, 99};
  p.unions = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  p.index = -1;
  std::string bytes;
  code::StringSink sink{bytes};
  code::Words words;
  codec::put_person(sink, view_of(p), words);
  EXPECT_EQ(codec::person_from_element(bytes), p);

  const Ascend a{4, 1, std::string("\x90\x41", 2)};
  // The sink appends to this string, so it is emptied before the next record is written.
  bytes.clear();
  codec::put_ascend(sink, a, words);
  // A0 opens a record of two fields, the parents and one kept field. 90 44 is the parents, present
  // and equal to 4, and 90 41 is the kept field, copied as it was. The count of 1 is thus a count
  // of values, not of bytes.
  EXPECT_EQ(bytes, std::string("\xA0\x90\x44\x90\x41", 5));
  EXPECT_EQ(codec::ascend_from_element(bytes), a);
}

TEST(RecordCodec, MalformedRecordsAreRefused) {
  const struct {
    std::string bytes;
    std::string report;
  } rows[] = {
      {"\x80", "Failure(\"bad stored couple: wrong number of fields\")"},
      {"\xA0\x41\x20", "Failure(\"bad stored couple: mother\")"},
      {"\xA0\x41", "End_of_file"},
      {"\x20", "Failure(\"bad stored couple: not a record\")"},
      {"\xA1\x41\x42", "Failure(\"bad stored couple: wrong number of fields\")"},
  };
  // A couple is a record of two integers. The last row has both and differs from a good one only
  // in its first byte, A1 for A0, which is enough to refuse it.
  for (const auto& r : rows) {
    EXPECT_EQ(report_of([&] { codec::couple_from_element(r.bytes); }), r.report);
  }
  EXPECT_EQ(report_of([&] { codec::ascend_from_element("\x80"); }),
            "Failure(\"bad stored ascend: wrong number of fields\")");
  // The parents field is present but holds a bare integer, where 90 44 above shows the form of a
  // family that is there.
  EXPECT_EQ(report_of([&] { codec::ascend_from_element("\x90\x42"); }),
            "Failure(\"bad stored ascend: parents\")");
}

// A base rewritten over itself: a refusal to replace it comes before anything
// is read (the base stays open), and a later write of changes says what
// changed its files.
TEST(Base, RewritingOverItselfRefusesEarlyAndNamesItsOwnChange) {
  TempDir dir;
  write_base_arrays(dir / "b", small_base());
  auto base = open_base(dir / "b");
  WriteOptions refuse;
  refuse.existing = WriteOptions::Existing::Refuse;
  EXPECT_EQ(kind_of([&] { write_base(dir / "b", *base, refuse); }), Error::Kind::Exists);
  EXPECT_FALSE(base->closed());
  EXPECT_FALSE(base->persons().loaded());
  // Still served from the files, which shows that the refused write left the base usable.
  EXPECT_EQ(base->persons().get(1).first_name, 4);

  write_base(dir / "b", *base);
  // Recording is still accepted after the rewrite; it is write_patches that compares the files
  // with those opened and refuses.
  base->set_string(8, "late");
  EXPECT_EQ(report_of([&] { base->write_patches(); }),
            "Failure(\"the base " + dir / "b.kvb" +
                " has been rewritten from this base since it was opened: the changes recorded "
                "here were not written\")");
}

}  // namespace
}  // namespace kvb

namespace kvb {
namespace {

TEST(Base, RewritingKeepsChangesRecordedAfterLoading) {
  TempDir dir;
  write_base_arrays(dir / "b", small_base());
  auto base = open_base(dir / "b");
  // Loaded before the changes are made, so these must reach the arrays in memory as well as the
  // patch file: the rewrite must not write the arrays as they were first read.
  base->load_all();
  Person p = base->persons().get(1);
  p.occurrence = 5;
  base->set_person(1, p);
  base->set_string(8, "added late");
  base->write_patches();
  // The patch file has changed since the opening, but by this base's own write, so the rewrite is
  // not refused as one of a stale base.
  write_base(dir / "b", *base);
  auto again = open_base(dir / "b");
  EXPECT_EQ(again->persons().get(1).occurrence, 5);
  EXPECT_EQ(again->strings().get(8), "added late");
}

}  // namespace
}  // namespace kvb
