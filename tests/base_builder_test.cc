// The library's base builder: interning, links, the order of unions, and the
// invariant check shared with the fuzz targets.
#include "storage/base_builder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "storage/error.h"
#include "storage/parallel.h"
#include "support/base_builder.h"
#include "support/same_arrays.h"

namespace kvb {
namespace {

using List = std::vector<FamilyIndex>;

// Copies the row's unions into a vector, so that a test can compare them with a written-out List,
// order included.
List unions_of(const BaseArrays& a, PersonIndex p) {
  const auto u = a.persons.at(p).unions;
  return List(u.begin(), u.end());
}

// Runs f and returns the report of the Error it throws, or the empty text when f returns normally,
// so that one comparison can expect either success or a given failure. An exception of another
// type passes through to the test.
std::string failure_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.report();
  }
  return "";
}

TEST(BaseBuilder, InternsTextsAndGivesOwnIndexesOnRequest) {
  BaseBuilder b;
  EXPECT_EQ(b.intern(""), 0);
  const StringIndex jean = b.intern("Jean");
  EXPECT_EQ(b.intern("Jean"), jean);
  const StringIndex own = b.add_string("Jean");
  EXPECT_NE(own, jean);
  EXPECT_EQ(b.text(own), "Jean");
  EXPECT_EQ(b.intern("Jean"), jean);  // the first index stays the interned one
  const StringIndex fresh = b.add_string("Paul");
  EXPECT_EQ(b.intern("Paul"), fresh);  // a text new to the builder is interned too
  // Enough texts to grow the table several times.
  std::vector<StringIndex> many;
  for (int i = 0; i < 5000; ++i) many.push_back(b.intern("t" + std::to_string(i)));
  // The second pass starts only when all the texts are in, so the early ones are looked up after
  // the table has grown, and each must still give its first index.
  for (int i = 0; i < 5000; ++i) ASSERT_EQ(b.intern("t" + std::to_string(i)), many[i]);
  // The empty text, the two entries for "Jean", "Paul" and the 5000 numbered texts make 5004.
  // Repeated calls to intern() add nothing.
  EXPECT_EQ(b.string_count(), 5004u);
}

TEST(BaseBuilder, KeepsUnionsAndParentsAndTheirOrder) {
  test::BaseBuilder b;
  const PersonIndex jean = b.add_person("Jean", "Dupont"), marie = b.add_person("Marie", "Martin"),
                    anne = b.add_person("Anne", "Morel"), paul = b.add_person("Paul", "Dupont"),
                    eve = b.add_person("Eve", "Roux"), solo = b.add_person("Solo", "Roux");
  const FamilyIndex f0 = b.add_family(jean, marie, {paul});
  const FamilyIndex f1 = b.add_family(jean, anne);
  // Eve is both mother and child of this family, so deleting it has to withdraw two links: the
  // family leaves her unions and she is left without parents. Jean loses it from the middle of his
  // unions.
  const FamilyIndex gone = b.add_family(jean, eve, {eve});
  const FamilyIndex f3 = b.add_family(paul, eve);
  const FamilyIndex f4 = b.add_family(jean, solo);
  const FamilyIndex self = b.add_family(solo, solo);
  b.delete_family(gone);
  Family deleted;
  deleted.index = kDeletedFamily;
  // A family can also be added already marked deleted. Its couple is kept as given, but it must
  // not appear in Paul's unions, where only f3 is expected.
  const FamilyIndex born_deleted = b.add_family(deleted, paul, anne);
  // Without this call Jean's unions would follow the order of adding: f0, f1, f4. Moving f4 to the
  // front leaves the other two in their order, hence f4, f0, f1 below.
  b.set_first_union(jean, f4);
  // Gives the full order for Solo, the reverse of the order of adding. The list names each of the
  // person's families once, even the one where Solo stands as both father and mother.
  b.set_unions(solo, List{self, f4});
  const BaseArrays a = b.build();

  EXPECT_EQ(unions_of(a, jean), (List{f4, f0, f1}));
  EXPECT_EQ(unions_of(a, marie), (List{f0}));
  EXPECT_EQ(unions_of(a, paul), (List{f3}));
  EXPECT_EQ(unions_of(a, eve), (List{f3}));
  EXPECT_EQ(unions_of(a, solo), (List{self, f4}));  // a family of one parent counts once
  EXPECT_EQ(a.ascends.parents(static_cast<size_t>(paul)), f0);
  EXPECT_EQ(a.ascends.parents(static_cast<size_t>(eve)), std::nullopt);  // its family was deleted
  EXPECT_EQ(a.families.at(gone).index, kDeletedFamily);
  EXPECT_EQ(a.families.at(born_deleted).index, kDeletedFamily);
  EXPECT_EQ(a.families.at(f3).index, f3);
  EXPECT_EQ(a.couples.at(born_deleted), (Couple{paul, anne}));
  EXPECT_EQ(base_problem(a), std::nullopt);
}

TEST(BaseBuilder, PersonsKeepTheirFieldsThroughTheUnionsPass) {
  test::BaseBuilder b;
  Person p;
  p.first_name = b.intern("Jean");
  p.surname = b.intern("Dupont");
  p.nicknames = {b.intern("Jeannot"), b.intern("le Grand")};
  p.titles = {Title{TitleName{TitleName::Kind::MainTitle, 0}, b.intern("duc"), 0, 0, 0, 2}};
  p.notes = b.intern("a note");
  p.occurrence = 100000;  // beyond the compact row
  const PersonIndex jean = b.add_person(p);
  const PersonIndex marie = b.add_person("Marie", "Martin");
  b.add_family(jean, marie);
  b.add_family(jean, b.add_person("Anne", "Morel"));
  // The edit comes after the families were added and interns a new text while the person is being
  // edited. Both the new occupation and the earlier links have to survive build().
  b.edit_person(marie, [&](Person& x) { x.occupation = b.intern("baker"); });
  const BaseArrays a = b.build();
  // p was added without unions or an index of its own. These two fields are all that the builder
  // may change, so the expected person is p with them filled in; the families are 0 and 1 in the
  // order they were added.
  Person expected = p;
  expected.unions = {0, 1};
  expected.index = jean;
  EXPECT_EQ(to_owned(a.persons.at(jean)), expected);
  EXPECT_EQ(a.strings.text(a.persons.at(marie).occupation), "baker");
}

// Each case runs on a fresh builder that holds persons 0, 1 and 2 only, so 9 and -1 name nobody,
// while 2 is a usable child. A case passes if some call in it throws an InvalidArgument error.
TEST(BaseBuilder, RefusesWrongArguments) {
  const struct {
    const char* name;
    std::function<void(test::BaseBuilder&)> call;
  } cases[] = {
      {"a father that is no person", [](test::BaseBuilder& b) { b.add_family(0, 9); }},
      {"a child that is no person", [](test::BaseBuilder& b) { b.add_family(0, 1, {-1}); }},
      {"a child of two families",
       [](test::BaseBuilder& b) {
         // Person 2 exists and is a child only once here; it is the second call that would give
         // the same person a second pair of parents.
         b.add_family(0, 1, {2});
         b.add_family(0, 1, {2});
       }},
      {"a child given twice",
       [](test::BaseBuilder& b) {
         b.add_family(0, 1, {2, 2});
       }},
      {"a string that is no string",
       [](test::BaseBuilder& b) {
         Person p;
         p.occupation = 99;
         b.add_person(p);
       }},
      {"a title naming no string",
       [](test::BaseBuilder& b) {
         Person p;
         p.titles = {Title{TitleName{TitleName::Kind::NamedTitle, 77}, 0, 0, 0, 0, 0}};
         b.set_person(0, p);
       }},
      // Choices outside their enumerations have no stored form.
      {"a sex of no kind",
       [](test::BaseBuilder& b) {
         Person p;
         p.sex = static_cast<Sex>(7);
         b.add_person(p);
       }},
      {"a plain person's birth of no kind",
       [](test::BaseBuilder& b) {
         PersonTable::PlainPerson p{};
         p.birth.kind = static_cast<Birth::Kind>(5);
         b.add_person(p);
       }},
      {"a death of no kind",
       [](test::BaseBuilder& b) {
         Person p;
         p.death.kind = static_cast<Death::Kind>(9);
         b.set_person(1, p);
       }},
      {"a death of no reason",
       [](test::BaseBuilder& b) {
         Person p;
         // The kind is a valid one, so that the reason alone is out of range.
         p.death = Death{Death::Kind::Dead, static_cast<DeathReason>(9), 0};
         b.add_person(p);
       }},
      {"a title name of no kind",
       [](test::BaseBuilder& b) {
         Person p;
         p.titles = {Title{TitleName{static_cast<TitleName::Kind>(9), 0}, 0, 0, 0, 0, 0}};
         b.add_person(p);
       }},
      {"a divorce of no kind",
       [](test::BaseBuilder& b) {
         Family f;
         f.divorce.kind = static_cast<Divorce::Kind>(5);
         b.add_family(f, 0, 1);
       }},
      {"unions that are not the person's families",
       [](test::BaseBuilder& b) {
         b.add_family(0, 1);
         // Family 0 does belong to person 0, but naming it twice makes the list differ from the
         // person's families. The order is given before build(), so the case calls build() too and
         // accepts the error from either.
         b.set_unions(0, List{0, 0});
         b.build();
       }},
      {"a first union of another person",
       [](test::BaseBuilder& b) {
         b.add_family(0, 1);
         // Family 0 exists, but its parents are persons 0 and 1, so it cannot come first among the
         // unions of person 2.
         b.set_first_union(2, 0);
         b.build();
       }},
  };
  for (const auto& c : cases) {
    test::BaseBuilder b;
    for (int i = 0; i < 3; ++i) b.add_person("P" + std::to_string(i), "X");
    try {
      c.call(b);
      // Reached only when the case threw nothing. The failure is recorded without stopping the
      // loop, so the remaining cases still run.
      ADD_FAILURE() << c.name;
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), Error::Kind::InvalidArgument) << c.name;
    }
  }
}

// Jean x Marie with a son Paul; Paul x Anne.
BaseArrays valid_base(const std::function<void(BaseArrays&)>& edit) {
  // The order of adding fixes the numbers used in the cases of CheckBase: Jean 0, Marie 1, Paul 2
  // and Anne 3; family 0 is Jean and Marie with child 2, family 1 is Paul and Anne. Changing this
  // order changes the expected messages.
  test::BaseBuilder b;
  const PersonIndex jean = b.add_person("Jean", "Dupont"), marie = b.add_person("Marie", "Martin"),
                    paul = b.add_person("Paul", "Dupont"), anne = b.add_person("Anne", "Morel");
  b.add_family(jean, marie, {paul});
  b.add_family(paul, anne);
  b.break_with(edit);
  return b.build();
}

// Faulting in the room ahead (from a thread with nothing else to do) changes
// nothing the builder holds or makes, however much room is asked for, and
// also where the tables have moved since (the room reserved was too small).
TEST(BaseBuilder, FaultingInTheRoomChangesNothing) {
  auto build = [](bool populate) {
    BaseBuilder b;
    // The loop adds three persons a round, 9000 in all, which is more than any number reserved
    // here, so the tables have to grow while it runs.
    b.reserve(3000, 1000, 3000);
    // The rooms run from nothing through a single item of each sort to absurd counts. SIZE_MAX /
    // 64 items of more than 64 bytes each would overflow a size_t, so the request must not be
    // taken as a plain byte count.
    const BaseBuilder::Room rooms[] = {
        {}, {1, 1, 1, 1, 1}, {1000, 300, 1000, 50, 4000}, {SIZE_MAX / 64, 0, 0, 0, SIZE_MAX / 2}};
    std::vector<large_alloc::Block> blocks;
    for (int round = 0; round < 3000; ++round) {
      if (populate) {
        // The list is emptied only every hundred rounds, so in between room_blocks() receives a
        // list that may still hold the blocks of earlier rounds.
        if (round % 100 == 0) blocks.clear();
        b.room_blocks(rooms[round % 4], blocks);
        large_alloc::populate(blocks);
      }
      Person father, mother, child;
      father.first_name = b.intern("Pierre");
      father.surname = mother.surname = child.surname = b.intern("S" + std::to_string(round));
      father.occurrence = child.occurrence = round;
      mother.first_name = b.intern("Marie");
      child.first_name = b.intern("a text of some length, new each time " + std::to_string(round));
      const PersonIndex f = b.add_person(father), m = b.add_person(mother);
      Family fam;
      fam.children = {b.add_person(child)};
      b.add_family(fam, f, m);
    }
    return b.finish();
  };
  const BaseArrays plain = build(false), populated = build(true);
  const char* difference = test::first_difference(populated, plain);
  // gtest evaluates the streamed text only when the comparison fails, so a null pointer is not
  // printed on success.
  EXPECT_EQ(difference, nullptr) << difference;
}

TEST(CheckBase, NamesTheFirstBrokenInvariant) {
  using test::edit_ascend, test::edit_couple, test::edit_family, test::edit_person;
  // Each edit breaks the base of valid_base() in one place, but a break can show in several rules,
  // and the text expected is the first one found. With mother 8 in family 1, for instance, the
  // report is about person 3, whose unions still name that family, and not about the missing
  // person 8. The first case edits nothing and expects no problem.
  const struct {
    std::function<void(BaseArrays&)> edit;
    std::string problem;
  } cases[] = {
      {[](BaseArrays&) {}, ""},
      {[](BaseArrays& a) { a.strings.set(0, "x"); }, "string 0 is not the empty text"},
      {[](BaseArrays& a) { a.ascends.push_back_parents(std::nullopt); },
       "persons and ascends differ in number"},
      {[](BaseArrays& a) { edit_person(a, 1, [](Person& p) { p.index = 3; }); },
       "person 1 has index 3"},
      {[](BaseArrays& a) { edit_person(a, 2, [](Person& p) { p.notes = 40; }); },
       "person 2 names string 40"},
      {[](BaseArrays& a) { edit_person(a, 2, [](Person& p) { p.unions.push_back(7); }); },
       "person 2 has union 7"},
      {[](BaseArrays& a) { edit_person(a, 3, [](Person& p) { p.unions.push_back(0); }); },
       "person 3 has family 0 in its unions but is no parent of it"},
      {[](BaseArrays& a) { edit_person(a, 0, [](Person& p) { p.unions.push_back(0); }); },
       "person 0 has family 0 twice in its unions"},
      {[](BaseArrays& a) { edit_person(a, 1, [](Person& p) { p.unions.clear(); }); },
       "family 0 is not in the unions of its parent person 1"},
      {[](BaseArrays& a) { edit_family(a, 1, [](Family& f) { f.index = kDeletedFamily; }); },
       "person 2 has the deleted family 1 in its unions"},
      {[](BaseArrays& a) { edit_ascend(a, 3, [](Ascend& x) { x.parents = 0; }); },
       "person 3 has family 0 as parents, which has no such child"},
      {[](BaseArrays& a) { edit_ascend(a, 3, [](Ascend& x) { x.parents = -2; }); },
       "person 3 has parents -2"},
      {[](BaseArrays& a) { edit_family(a, 0, [](Family& f) { f.children.push_back(12); }); },
       "family 0 has child 12"},
      {[](BaseArrays& a) { edit_family(a, 1, [](Family& f) { f.index = 0; }); },
       "family 1 has index 0"},
      {[](BaseArrays& a) { edit_couple(a, 1, [](Couple& c) { c.mother = 8; }); },
       "person 3 has family 1 in its unions but is no parent of it"},
      {[](BaseArrays& a) { edit_person(a, 2, [](Person& p) { p.sex = static_cast<Sex>(3); }); },
       "person 2's sex has no stored form"},
      {[](BaseArrays& a) {
         edit_person(a, 1, [](Person& p) {
           // The nickname is the valid string 0, so the title that follows remains the only thing
           // wrong with the person.
           p.nicknames = {0};
           p.titles = {Title{TitleName{static_cast<TitleName::Kind>(3), 0}, 0, 0, 0, 0, 0}};
         });
       },
       "person 1's title name has no stored form"},
      {[](BaseArrays& a) {
         edit_family(a, 1, [](Family& f) { f.divorce.kind = static_cast<Divorce::Kind>(2); });
       },
       "family 1's divorce has no stored form"},
  };
  for (const auto& c : cases) {
    const BaseArrays a = valid_base(c.edit);
    EXPECT_EQ(base_problem(a).value_or(""), c.problem);
    // check_base() must throw exactly the problem that base_problem() returns, with its prefix,
    // and must not throw for the unedited base.
    EXPECT_EQ(failure_of([&] { check_base(a); }),
              c.problem.empty() ? "" : "Failure(\"base invariant: " + c.problem + "\")");
  }
}

// A base of many runs of records for the workers to share: couples with
// children, persons with extra records and orders of unions given, deleted
// families; then, on the workers, the same arrays, and the same problem found
// in any run of them.
BaseArrays many_runs(parallel::Workers* workers) {
  BaseBuilder b;
  const StringIndex surname = b.intern("Roux"), nick = b.intern("le Grand");
  PersonIndex last_father = -1;
  FamilyIndex last_family = -1;
  for (int k = 0; k < 25000; ++k) {
    Person father, mother, child;
    father.first_name = b.intern("F" + std::to_string(k % 997));
    father.surname = child.surname = surname;
    father.occurrence = k;
    if (k % 7 == 0) father.nicknames = {nick};
    if (k % 11 == 0) father.titles = {Title{TitleName{TitleName::Kind::MainTitle, 0}, nick, 0}};
    mother.first_name = b.intern("M" + std::to_string(k % 13));
    mother.occurrence = k;
    child.first_name = b.intern("C");
    child.occurrence = k;
    const PersonIndex f = b.add_person(father), m = b.add_person(mother);
    Family fam;
    fam.children = {b.add_person(child)};
    // One round in five has a second child with the same fields. With the 75000 persons of the
    // 25000 rounds this makes 80000.
    if (k % 5 == 0) fam.children.push_back(b.add_person(child));
    const FamilyIndex added = b.add_family(fam, f, m);
    if (k % 3 == 0 && last_father >= 0) {
      // The father of the one before married again.
      const FamilyIndex again = b.add_family(Family{}, last_father, m);
      // The father's families were added as his first and then this one, so the call reverses
      // them. The mother's list below likewise puts the second marriage before the family added
      // first.
      if (k % 9 == 0) b.set_first_union(last_father, again);
      if (k % 6 == 0) b.set_unions(m, std::vector<FamilyIndex>{again, added});
    }
    // (Not a family whose mother was given her order.)
    if (k % 17 == 0 && last_family >= 0 && (k - 1) % 6 != 0) b.delete_family(last_family);
    last_father = f;
    last_family = added;
  }
  return b.finish(workers);
}

TEST(ParallelFinish, TheSameBaseAndTheSameProblemOnTheWorkers) {
  using test::edit_ascend, test::edit_couple, test::edit_family, test::edit_person;
  parallel::Workers workers(4);
  const BaseArrays alone = many_runs(nullptr), shared = many_runs(&workers);
  // The 80000 persons exceed 65536, so the pass over them spans more than two runs of 1 << 15 and
  // the workers have something to share.
  ASSERT_GT(alone.persons.size(), 2u * (1u << 15));  // runs of the unions pass
  const char* difference = test::first_difference(shared, alone);
  EXPECT_EQ(difference, nullptr) << difference;

  // The edits touch high indexes, well past the first run of 1 << 15 records, so the problem has
  // to be found in a later part of the work.
  const std::function<void(BaseArrays&)> edits[] = {
      [](BaseArrays& a) { edit_person(a, 70001, [](Person& p) { p.surname = 1 << 20; }); },
      [](BaseArrays& a) { edit_person(a, 79000, [](Person& p) { p.unions.push_back(3); }); },
      [](BaseArrays& a) {
        edit_person(a, 65003, [](Person& p) { p.unions.push_back(p.unions.at(0)); });
      },
      [](BaseArrays& a) { edit_person(a, 60000, [](Person& p) { p.unions.clear(); }); },
      [](BaseArrays& a) { edit_ascend(a, 75002, [](Ascend& x) { x.parents = 2; }); },
      [](BaseArrays& a) {
        FamilyIndex f = 24000;
        while (a.families.at(f).children.empty()) ++f;
        edit_family(a, f, [](Family& x) { x.children.clear(); });
      },
      [](BaseArrays& a) { edit_family(a, 25000, [](Family& f) { f.comment = -3; }); },
      [](BaseArrays& a) { edit_couple(a, 26000, [](Couple& c) { c.mother = c.father; }); },
  };
  for (size_t k = 0; k < std::size(edits); ++k) {
    // The base is built anew for each edit, so that no earlier break is left in it.
    BaseArrays a = many_runs(nullptr);
    edits[k](a);
    const std::optional<std::string> problem = base_problem(a);
    // A problem must be found at all before the two results are compared: two empty optionals are
    // equal, and an edit that broke nothing would pass unnoticed.
    ASSERT_TRUE(problem) << k;
    EXPECT_EQ(base_problem(a, &workers), problem) << k;
  }
}

}  // namespace
}  // namespace kvb
