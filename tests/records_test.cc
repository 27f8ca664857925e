/*
 * Checks the predicates that sort persons by how much is recorded about them, and the passage
 * between owned records and views. Persons are built by hand from string indexes, and the
 * predicates look the texts up in one small constant table. Most cases start from a plain named
 * person and change one thing, so a wrong answer points at that field.
 */
#include "records/records.h"

#include <gtest/gtest.h>

#include <map>

namespace kvb {
namespace {

struct Strings {
  std::map<StringIndex, std::string> texts;
  // An index outside the table throws instead of reading as empty, so a mistyped index fails the
  // test.
  std::string_view text(StringIndex i) const { return texts.at(i); }
};

// 0 "", 1 "?", 2 "Jean", 3 "Dupont", 4 "x"
const Strings kStrings{{{0, ""}, {1, "?"}, {2, "Jean"}, {3, "Dupont"}, {4, "x"}}};

Person named(StringIndex first, StringIndex last) {
  Person p;
  p.first_name = first;
  p.surname = last;
  return p;
}

TEST(Records, UnknownPersonNeedsBothNamesUnknown) {
  EXPECT_TRUE(is_unknown_person(view_of(named(1, 1)), kStrings));
  // Indexes 1 and 3 read "?" and "Dupont": one known name is enough.
  EXPECT_FALSE(is_unknown_person(view_of(named(1, 3)), kStrings));
  EXPECT_FALSE(is_unknown_person(view_of(named(2, 1)), kStrings));
}

TEST(Records, DetailsAndInformation) {
  const Person plain = named(2, 3);
  EXPECT_FALSE(has_details(view_of(plain), kStrings));
  EXPECT_FALSE(has_information(view_of(plain), kStrings));

  // Fields that do not count as details.
  Person quiet = plain;
  quiet.photo = 4;
  quiet.surname_aliases = {4};
  quiet.sources = 4;
  quiet.notes = 4;
  EXPECT_FALSE(has_details(view_of(quiet), kStrings));
  EXPECT_FALSE(has_information(view_of(quiet), kStrings));

  // Each detail on its own.
  std::vector<Person> detailed(8, plain);
  // Each element differs from the plain person in one field, so a predicate that overlooked that
  // field fails here.
  detailed[0].first_name_aliases = {4};
  detailed[1].public_name = 4;
  detailed[2].nicknames = {4};
  detailed[3].aliases = {4};
  detailed[4].titles = {Title{}};
  detailed[5].occupation = 4;
  detailed[6].birth_place = 4;
  detailed[7].death_place = 4;
  for (const Person& p : detailed) {
    EXPECT_TRUE(has_details(view_of(p), kStrings));
    EXPECT_TRUE(has_information(view_of(p), kStrings));
  }

  Person born = plain;
  born.birth = Birth{Birth::Kind::BirthDate, 14314};
  // The two predicates part here: a birth date is information but not a detail.
  EXPECT_FALSE(has_details(view_of(born), kStrings));
  EXPECT_TRUE(has_information(view_of(born), kStrings));

  Person unknown_death = plain;
  // Changing the kind alone turns the answer to true, as the plain person gave false above.
  unknown_death.death.kind = Death::Kind::DeathUnknown;
  EXPECT_TRUE(has_information(view_of(unknown_death), kStrings));
}

TEST(Records, ViewsAndCopiesAgree) {
  Person p = named(2, 3);
  p.unions = {4, 7};
  p.titles = {Title{TitleName{TitleName::Kind::NamedTitle, 4}, 2, 3, 0, 0, 1}};
  const PersonView v = view_of(p);
  EXPECT_EQ(v.unions.size(), 2u);
  EXPECT_EQ(to_owned(v), p);
  Person q = p;
  // The list keeps its length, {4, 7} against {4, 8}, so equality must compare the elements and
  // not just the sizes.
  q.unions[1] = 8;
  EXPECT_FALSE(q == p);

  Family f;
  f.children = {1, 2, 3};
  EXPECT_EQ(to_owned(view_of(f)), f);
  EXPECT_EQ(empty_family().index, kDeletedFamily);
  EXPECT_EQ(empty_person().first_name, kNoIndex);
}

}  // namespace
}  // namespace kvb
