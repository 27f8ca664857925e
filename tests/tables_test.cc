/*
 * Checks that the tables give back the records put into them, that setting or adding a slot leaves
 * its neighbours alone, and that checked access outside a table throws an Error. Persons and
 * families go in through view_of and come out through to_owned, so the comparisons are between
 * whole owned records.
 */
#include "storage/tables.h"

#include <gtest/gtest.h>

#include <vector>

#include "storage/error.h"

namespace kvb {
namespace {

// Derives the fields from the seed so that neighbouring rows differ, and leaves five lists empty
// for odd seeds. Seed 4 gives occurrence 1, unions {4, 6} and filled lists; seed 3 gives
// occurrence 0, unions {3, 5} and none of those lists.
Person sample_person(int seed) {
  Person p;
  p.first_name = seed;
  p.surname = seed + 1;
  p.occurrence = seed % 3;
  p.unions = {seed, seed + 2};
  if (seed % 2 == 0) {
    p.nicknames = {7};
    p.aliases = {8, 9};
    p.first_name_aliases = {10};
    p.surname_aliases = {11, 12, 13};
    p.titles = {Title{TitleName{TitleName::Kind::NamedTitle, 3}, 4, 5, 6, 8, 2}};
  }
  p.sex = Sex::Female;
  p.birth = Birth{Birth::Kind::MarkedBirthDate, 14314};
  p.death = Death{Death::Kind::Dead, DeathReason::ReasonS, 14315};
  p.index = seed;
  return p;
}

TEST(Tables, PersonsRoundTripThroughRows) {
  PersonTable t;
  for (int i = 0; i < 50; ++i) t.push_back(view_of(sample_person(i)));
  for (int i = 0; i < 50; ++i) EXPECT_EQ(to_owned(t[i]), sample_person(i)) << i;
  // Replacing a row leaves the others as they were.
  t.set(3, view_of(sample_person(40)));
  // Row 3 had empty lists and now takes filled ones, so the replacement holds more than the record
  // it replaces.
  EXPECT_EQ(to_owned(t[3]), sample_person(40));
  EXPECT_EQ(to_owned(t[4]), sample_person(4));
  EXPECT_EQ(t.unions(5).size(), 2u);
  // New slots share the empty person's record: setting one of them, or
  // giving every person its unions again, leaves the others empty.
  t.resize(54);
  t.set(52, view_of(sample_person(2)));
  EXPECT_EQ(to_owned(t[51]), empty_person());
  EXPECT_EQ(to_owned(t[52]), sample_person(2));
  EXPECT_EQ(to_owned(t[53]), empty_person());
  // Offsets into unions, one more than the 54 persons: person p gets the entries from at[p] up to
  // at[p + 1]. Person 53 has 0 to 1, hence the one family; person 51 has 0 to 0, hence none.
  std::vector<uint32_t> at(55, 0);
  at[54] = 1;  // person 53 gets family 9, the others none
  const std::vector<FamilyIndex> unions = {9};
  t.assign_unions(at, unions);
  Person expected = empty_person();
  EXPECT_EQ(to_owned(t[51]), expected);
  expected.unions = {9};
  EXPECT_EQ(to_owned(t[53]), expected);
}

TEST(Tables, CheckedAccessNamesTheArray) {
  PersonTable persons;
  persons.push_back(view_of(sample_person(1)));
  StringTable strings;
  strings.push_back("a");
  try {
    strings.text(-1);
    FAIL();
  } catch (const Error& e) {
    // The report must give the array's name, the index asked for and the size.
    EXPECT_EQ(e.report(), "Failure(\"access strings out of bounds (index -1 of 1)\")");
  }
  // With one row, index 1 is the first outside and 0 the last inside.
  EXPECT_THROW(persons.at(1), Error);
  EXPECT_NO_THROW(persons.at(0));
  FamilyTable families;
  EXPECT_THROW(families.at(0), Error);
  CoupleTable couples;
  EXPECT_THROW(couples.at(-5), Error);
  AscendTable ascends;
  EXPECT_THROW(ascends.parents_at(0), Error);
}

TEST(Tables, StringsAndAscendsKeepWhatTheyHold) {
  StringTable s;
  s.push_back("");
  s.push_back("?");
  s.push_back(std::string(100000, 'x'));
  // Growing from 3 to 5 adds two slots; only the last is set, so slot 3 must still read as empty.
  s.resize(5);
  s.set(4, "late");
  EXPECT_EQ(s.size(), 5u);
  EXPECT_EQ(s[1], "?");
  EXPECT_EQ(s[2].size(), 100000u);
  EXPECT_EQ(s[3], "");
  EXPECT_EQ(s[4], "late");

  AscendTable a;
  a.push_back(Ascend{});
  a.push_back(Ascend{3, 2, std::string("\x41\x42", 2)});
  // Zeros have to come back as zeros, while the default record in row 0 reports no parents at all.
  a.push_back(Ascend{0, 0, ""});
  EXPECT_EQ(a.parents(0), std::nullopt);
  EXPECT_EQ(a[1], (Ascend{3, 2, "AB"}));
  EXPECT_EQ(a[2], (Ascend{0, 0, ""}));
  a.resize(4);
  EXPECT_EQ(a[3], Ascend{});
}

TEST(Tables, Families) {
  FamilyTable t;
  Family f;
  f.marriage = 28628;
  f.divorce = Divorce{Divorce::Kind::Divorced, 0};
  f.children = {4, 5, 6};
  f.origin_file = 2;
  f.index = 0;
  t.push_back(view_of(f));
  // Growing the table must keep row 0 and fill the new rows with the empty family.
  t.resize(3);
  EXPECT_EQ(to_owned(t[0]), f);
  EXPECT_EQ(to_owned(t[2]), empty_family());
}

}  // namespace
}  // namespace kvb
