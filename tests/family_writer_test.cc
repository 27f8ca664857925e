/*
 * Checks the export of families as text from the bottom up: merging two lists of families,
 * collecting a group of related families, writing one family, then exporting a whole base. Small
 * cases are compared with literal results, and random ones with the plain versions from the
 * reference export, run on the same base. Bases come from BaseBuilder; damage is registered with
 * break_with before build() and applied as the base is built. Text is read back from Capture
 * channels, and corrupt input is expected to end in an Error with an exact message.
 */
#include "export/family_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "records/datecode.h"
#include "storage/error.h"
#include "support/base_builder.h"
#include "support/capture.h"
#include "support/memory_env.h"
#include "support/reference_export.h"

namespace kvb {
namespace {

using test::BaseBuilder;
using test::reference_export;
using test::reference_group;
using test::reference_union;
using test::ReferenceEntry;
using List = std::vector<FamilyIndex>;

// A channel of 64 bytes: every family block crosses its buffer.
struct Capture : test::Capture {
  Capture() : test::Capture(64) {}
};

// Marriage and divorce dates are optional codes, where 0 means no date.
OptDateCode opt(const Date& d) {
  return datecode::encode_opt(d);
}
// A birth holds a plain code rather than an optional one, because its kind already says that there
// is a date.
Birth born(const Date& d) {
  return Birth{Birth::Kind::BirthDate, datecode::encode(d)};
}

// ---- ordered_union ----

TEST(OrderedUnion, Examples) {
  // The shared 2 waits until 3, which stands before it in the second list, is out; 1 is in one
  // list only and can go first.
  EXPECT_EQ(ordered_union(List{1, 2}, List{3, 2, 4}), (List{1, 3, 2, 4}));
  // Here the head of the first list is the shared element, so 3 goes before it although 3 comes
  // from the second list.
  EXPECT_EQ(ordered_union(List{1, 2}, List{3, 1}), (List{3, 1, 2}));
  EXPECT_EQ(ordered_union(List{5}, List{5, 6}), (List{5, 6}));
  EXPECT_EQ(ordered_union(List{}, List{2, 1}), (List{2, 1}));
  EXPECT_EQ(ordered_union(List{2, 1}, List{}), (List{2, 1}));
  EXPECT_EQ(ordered_union(List{1, 2}, List{3, 4}), (List{1, 3, 2, 4}));  // interleaved
  // Crossed heads: each waits for its place in the other list.
  EXPECT_EQ(ordered_union(List{1, 7, 2}, List{2, 1}), (List{7, 1, 2}));
  // Repeats within one list count at their first place.
  EXPECT_EQ(ordered_union(List{1, 1, 2}, List{3, 3, 1}), ordered_union(List{1, 2}, List{3, 1}));
  // Values are not indexes of anything.
  EXPECT_EQ(ordered_union(List{-5, 1000000}, List{7, -5}), (List{7, -5, 1000000}));
}

// Every pair of repeat-free lists over five values, up to four long.
TEST(OrderedUnion, AgreesWithTheDefinitionOnAllSmallLists) {
  // Starts with the empty list alone, the only one of length 0. Each pass extends the lists of the
  // previous length by one value they do not hold yet.
  std::vector<List> lists{{}};
  for (size_t len = 1; len <= 4; ++len) {
    std::vector<List> more;
    for (const List& l : lists) {
      if (l.size() != len - 1) continue;
      for (FamilyIndex x = 0; x < 5; ++x) {
        if (std::find(l.begin(), l.end(), x) != l.end()) continue;
        List m = l;
        m.push_back(x);
        more.push_back(m);
      }
    }
    // Appended only after the inner loop, since growing the vector during it would invalidate the
    // reference l.
    lists.insert(lists.end(), more.begin(), more.end());
  }
  // 1 + 5 + 5*4 + 5*4*3 + 5*4*3*2 = 206 lists, so the loops below try 206 * 206 = 42436 pairs. The
  // count guards against a generator that silently makes fewer.
  ASSERT_EQ(lists.size(), 206u);
  for (const List& a : lists) {
    for (const List& b : lists) {
      ASSERT_EQ(ordered_union(a, b), reference_union(a, b));
    }
  }
}

// Random lists, from short ones to a long list merged with a short one whose
// elements lie deep in it, and long ones with many shared elements.
TEST(OrderedUnion, AgreesWithTheDefinitionOnRandomLists) {
  // The seed is fixed so that a failure comes back on the next run. The generator's sequence is
  // set by the C++ standard, but shuffles and distributions may differ between standard libraries.
  std::mt19937 rng(12345);
  // Cuts a shuffled 0 to range - 1 down to n elements, so a list has no repeats. The closer n is
  // to range, the more elements two such lists share.
  auto random_list = [&rng](size_t n, FamilyIndex range) {
    List all(static_cast<size_t>(range));
    std::iota(all.begin(), all.end(), 0);
    std::shuffle(all.begin(), all.end(), rng);
    all.resize(std::min(n, all.size()));
    return all;
  };
  const struct {
    size_t a, b;
    FamilyIndex range;
    int rounds;
  } shapes[] = {{6, 6, 10, 3000},     {30, 30, 40, 1000},     {5000, 8, 5100, 100},
                {8, 5000, 5100, 100}, {3000, 3000, 4000, 20}, {2000, 2000, 2000, 20}};
  for (const auto& s : shapes) {
    for (int r = 0; r < s.rounds; ++r) {
      // The sizes in a shape are upper bounds: lengths are drawn from 0 up, so empty lists and
      // uneven pairs occur too.
      std::uniform_int_distribution<size_t> na(0, s.a), nb(0, s.b);
      const List a = random_list(na(rng), s.range);
      const List b = random_list(nb(rng), s.range);
      ASSERT_EQ(ordered_union(a, b), reference_union(a, b)) << a.size() << " " << b.size();
    }
  }
}

// ---- family_group ----

struct Shape {
  // Must be at least 1, as pick(n) draws from 0 to n - 1, and at least 2 for a chain, where person
  // x marries person x + 1.
  int persons;
  // In a chain, more families than persons - 1 use the same neighbouring pairs again.
  int families;
  bool chain;       // family k joins two neighbours of a line of persons: one long group
  bool consistent;  // otherwise some unions and couples disagree, with repeats
  int deleted_percent;
};

// Fills b with a random base whose families take their origin files from
// `origins`. Names are drawn so that unknown persons, and all-unknown
// families, are common.
void random_base(std::mt19937& rng, const Shape& s, BaseBuilder& b,
                 const std::vector<StringIndex>& origins) {
  auto pick = [&rng](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  // Half of the entries are unknown, so a person has both names unknown one time in four, and two
  // different parents are both wholly unknown one time in sixteen.
  const char* firsts[] = {"?", "?", "Jean", "Marie"};
  const char* surnames[] = {"?", "?", "Dupont", "Martin Roux"};
  // The indexes returned by add_person are dropped, and the code below takes persons as 0 to
  // persons - 1 and families as 0 to families - 1. So b must hold neither when it is passed in.
  for (int i = 0; i < s.persons; ++i) {
    Person person;
    person.first_name = b.intern(firsts[pick(4)]);
    person.surname = b.intern(surnames[pick(4)]);
    person.occurrence = pick(3);
    if (pick(5) == 0) person.birth = born(Date::year_only(Precision::Exact, 1800 + pick(200)));
    if (pick(6) == 0) person.death = Death{static_cast<Death::Kind>(pick(4))};
    if (pick(8) == 0) person.notes = b.intern(pick(2) ? "a note" : "two\nlines");
    if (pick(10) == 0) person.occupation = b.intern("farmer");
    b.add_person(person);
  }
  // Entry x stands for the neighbours x and x + 1. The entries are shuffled so that families next
  // to each other on the line have unrelated indexes, and the order of the group cannot come out
  // right just by following the indexes.
  std::vector<int> along(static_cast<size_t>(std::max(s.persons - 1, 1)));
  std::iota(along.begin(), along.end(), 0);
  std::shuffle(along.begin(), along.end(), rng);
  // Keeps each person a child of at most one family.
  std::vector<bool> is_child(static_cast<size_t>(s.persons));
  for (int k = 0; k < s.families; ++k) {
    PersonIndex father, mother;
    if (s.chain) {
      father = along[static_cast<size_t>(k) % along.size()];
      mother = father + 1;
      // Swapping at random makes the chain continue through fathers at some links and through
      // mothers at others.
      if (pick(2)) std::swap(father, mother);
    } else {
      // Both are drawn independently, so a person may be married to himself here, and the same
      // couple may come up twice.
      father = pick(s.persons);
      mother = pick(s.persons);
    }
    std::vector<PersonIndex> children;
    for (int c = pick(3); c > 0; --c) {
      const PersonIndex child = pick(s.persons);
      // An unsuitable draw is dropped, not repeated, so a family can end with fewer children than
      // were drawn for it.
      if (!is_child[static_cast<size_t>(child)] && child != father && child != mother) {
        is_child[static_cast<size_t>(child)] = true;
        children.push_back(child);
      }
    }
    Family fields;
    fields.origin_file = origins[static_cast<size_t>(pick(static_cast<int>(origins.size())))];
    if (pick(2)) fields.marriage = opt(Date::day_month_year(1 + pick(28), 1 + pick(12), 1900));
    if (pick(10) == 0) fields.comment = b.intern("a comment");
    b.add_family(father, mother, children, fields);
  }
  for (int k = 0; k < s.families; ++k) {
    if (pick(100) < s.deleted_percent) b.delete_family(k);
  }
  // Made when the unions are known, as the base is built.
  b.break_with([&rng, s, pick](BaseArrays& a) {
    // This body runs as the base is built, after random_base has returned. That is why s, which
    // may refer to a temporary, and the local pick are copied into the lambda. The caller's rng is
    // held by reference, so it has to outlive the build.
    for (int i = 0; i < s.persons; ++i) {
      test::edit_person(a, i, [&](Person& p) {
        std::shuffle(p.unions.begin(), p.unions.end(), rng);  // remarriages in any order
      });
    }
    if (s.consistent) return;
    for (int n = s.persons / 10; n > 0; --n) {
      test::edit_person(a, pick(s.persons), [&](Person& p) {
        std::vector<FamilyIndex>& u = p.unions;
        for (int extra = pick(4); extra > 0; --extra) {
          // One time in three the person's first union is repeated; otherwise a random family is
          // listed, whether or not the person is a spouse in it. The value is copied before the
          // insertion, which may move the elements of u.
          const FamilyIndex f = pick(3) == 0 && !u.empty() ? u[0] : pick(s.families);
          // The + 1 lets the new entry land after the last one, and keeps pick valid when the list
          // is empty.
          u.insert(u.begin() + pick(static_cast<int>(u.size()) + 1), f);
        }
      });
    }
    for (int n = s.families / 10; n > 0; --n) {
      // Only the couple changes: the former mother still lists the family among her unions, and
      // the new one may not.
      test::edit_couple(a, pick(s.families), [&](Couple& c) { c.mother = pick(s.persons); });
    }
  });
}

TEST(FamilyGroup, TheMotherIsReachedThroughTheFathersUnions) {
  BaseBuilder b;
  const PersonIndex jean = b.add_person("Jean", "Dupont"), marie = b.add_person("Marie", "Martin"),
                    anne = b.add_person("Anne", "Morel"), luc = b.add_person("Luc", "Roux"),
                    paul = b.add_person("Paul", "Dupont");
  const FamilyIndex f0 = b.add_family(marie, luc);  // Marie's other family
  const FamilyIndex f1 = b.add_family(jean, marie, {paul});
  const FamilyIndex f2 = b.add_family(jean, anne);
  const FamilyIndex f3 = b.add_family(paul, anne);  // Paul is not reached as a child
  b.add_family(b.add_person("Eve", "Roux"), b.add_person("Max", "Roux"));  // another group
  const BaseArrays base = b.build();
  // Jean's unions are {f1, f2} and Marie's {f0, f1}, so f0 comes out before f1 although the walk
  // starts at f1. Anne, the mother in f2, then brings in f3.
  EXPECT_EQ(family_group(base, base.families.at(f1)), (List{f0, f1, f2, f3}));
  EXPECT_EQ(family_group(base, base.families.at(f1)), reference_group(base, base.families.at(f1)));
  // Family 4 is the Roux couple, who share no spouse with the other families and so form a group
  // alone.
  EXPECT_EQ(family_group(base, base.families.at(4)), (List{4}));
}

TEST(FamilyGroup, AgreesWithTheDefinitionOnRandomBases) {
  std::mt19937 rng(777);
  const struct {
    Shape shape;
    int rounds;
  } cases[] = {
      {{8, 6, false, true, 0}, 300},    {{30, 25, false, true, 10}, 200},
      {{30, 40, false, false, 5}, 200}, {{200, 150, false, true, 5}, 20},
      {{60, 59, true, true, 0}, 40},    {{200, 300, false, false, 0}, 10},
  };
  for (const auto& c : cases) {
    for (int round = 0; round < c.rounds; ++round) {
      BaseBuilder b;
      // Grouping is tested without regard to outputs, so all families take string index 0 as their
      // origin file.
      random_base(rng, c.shape, b, {0});
      const BaseArrays base = b.build();
      for (int start = 0; start < 20; ++start) {
        const FamilyIndex i =
            std::uniform_int_distribution<FamilyIndex>(0, c.shape.families - 1)(rng);
        const FamilyView f = base.families.at(i);
        // A deleted family is no starting point for a group, so the draw is skipped.
        if (f.index == kDeletedFamily) continue;
        ASSERT_EQ(family_group(base, f), reference_group(base, f)) << "family " << i;
      }
    }
  }
}

// Long remarriage chains: thousands of families in one group, the new family
// first, last or anywhere in each person's unions.
TEST(FamilyGroup, AgreesWithTheDefinitionOnLongChains) {
  std::mt19937 rng(99);
  // Order 0 reverses the unions of each person, 1 leaves them as built and 2 shuffles them.
  for (int order = 0; order < 3; ++order) {
    BaseBuilder b;
    const int n = 3000;
    for (int i = 0; i <= n; ++i) b.add_person("Jean", "Dupont");
    // Family k joins persons k and k + 1, so each person but the two at the ends has two unions,
    // and the 3000 families hang together as one group.
    for (int k = 0; k < n; ++k) b.add_family(k, k + 1);
    b.break_with([&, order](BaseArrays& a) {
      for (int i = 0; i <= n; ++i) {
        test::edit_person(a, i, [&](Person& p) {
          if (order == 0) std::reverse(p.unions.begin(), p.unions.end());
          if (order == 2) std::shuffle(p.unions.begin(), p.unions.end(), rng);
        });
      }
    });
    const BaseArrays base = b.build();
    // The two ends of the chain, from which the walk has to cross its whole length in one
    // direction.
    for (FamilyIndex start : {0, n - 1}) {
      const List group = family_group(base, base.families.at(start));
      // The size comes first so that a walk that stops early is reported by a number, not by two
      // lists of thousands of elements.
      ASSERT_EQ(group.size(), static_cast<size_t>(n));
      ASSERT_EQ(group, reference_group(base, base.families.at(start))) << order << " " << start;
    }
  }
  for (int round = 0; round < 3; ++round) {
    BaseBuilder b;
    // With 2001 persons there are 2000 pairs of neighbours. Round 0 uses each pair once, round 1
    // gives 1000 of them a second family, and round 2 gives all of them one. Round 1 also has
    // unions and couples that disagree.
    random_base(rng, Shape{2001, 2000 + 1000 * round, true, round != 1, 0}, b, {0});
    const BaseArrays base = b.build();
    for (FamilyIndex start : {0, 1234}) {
      ASSERT_EQ(family_group(base, base.families.at(start)),
                reference_group(base, base.families.at(start)));
    }
  }
}

// ---- write_family ----

// Jean Dupont and Marie Martin, described elsewhere (both have parents).
struct CoupleFixture {
  BaseBuilder b;
  PersonIndex jean = b.add_person("Jean", "Dupont");
  PersonIndex marie = b.add_person("Marie", "Martin");
  // Makes family 0, so a family added by a test is family 1. The base then has four persons, a
  // count that the error messages below rely on.
  CoupleFixture() {
    b.add_family(b.add_person("Pierre", "Dupont"), b.add_person("Rose", "Dupont"), {jean, marie});
  }
};

TEST(WriteFamily, FamilyLineCommentAndChildren) {
  const OptDateCode d1900 = opt(Date::day_month_year(1, 2, 1900));
  const OptDateCode d1910 = opt(Date::year_only(Precision::BeforeYear, 1910));
  // The callback also receives the builder, because places, comments and children must be added to
  // the base before the family can refer to them.
  struct Case {
    std::function<void(BaseBuilder&, Family&)> fields;
    std::string text;
  };
  const Case cases[] = {
      {[&](BaseBuilder& b, Family& f) {
         f.marriage = d1900;
         f.marriage_place = b.intern("Paris");
       },
       "fam Dupont Jean +1/2/1900 #mp Paris Martin Marie\n"},
      {[](BaseBuilder&, Family&) {}, "fam Dupont Jean + Martin Marie\n"},
      {[&](BaseBuilder& b, Family& f) { f.marriage_place = b.intern("Saint Malo"); },
       "fam Dupont Jean + #mp Saint_Malo Martin Marie\n"},
      {[&](BaseBuilder&, Family& f) {
         f.marriage = d1900;
         f.divorce = Divorce{Divorce::Kind::Divorced, d1910};
       },
       "fam Dupont Jean +1/2/1900 -<1910 Martin Marie\n"},
      {[&](BaseBuilder&, Family& f) {
         // A divorce with no date still has to show, as a lone minus sign.
         f.divorce = Divorce{Divorce::Kind::Divorced, 0};
       },
       "fam Dupont Jean + - Martin Marie\n"},
      {[&](BaseBuilder& b, Family& f) { f.comment = b.intern(" (as stored)\nsecond line"); },
       "fam Dupont Jean + Martin Marie\ncomm  (as stored)\nsecond line\n"},
      {[&](BaseBuilder& b, Family& f) {
         Person paul;
         paul.first_name = b.intern("Paul");
         paul.surname = b.intern("Dupont");
         paul.sex = Sex::Male;
         Person luc;
         luc.first_name = b.intern("Luc");
         // Paul shares the father's surname index and is written without a surname. Luc's surname
         // reads the same but has another index, so it is written out: the index decides, not the
         // text.
         luc.surname = b.add_string("Dupont");  // same text, another index
         f.children = {b.add_person(paul), b.add_person(luc), b.add_person("?", "?")};
       },
       "fam Dupont Jean + Martin Marie\nbeg\n- h Paul\n- Luc Dupont\n- ? ?\nend\n"},
  };
  for (const Case& c : cases) {
    CoupleFixture fx;
    Family fields;
    c.fields(fx.b, fields);
    // Copied out because add_family takes the children as an argument of their own, beside the
    // other fields.
    const std::vector<PersonIndex> children = fields.children;
    const FamilyIndex f = fx.b.add_family(fx.jean, fx.marie, children, fields);
    const BaseArrays base = fx.b.build();
    WrittenMarks marks(base.families.size());
    Capture cap;
    write_family(cap.out(), base, marks, f);
    EXPECT_EQ(cap.text(), c.text);
    // Writing family 1 marks that family alone; family 0, the parents' one, stays unmarked
    // although the couple comes from it.
    EXPECT_EQ(marks, (WrittenMarks{0, 1}));
  }
}

TEST(WriteFamily, CorruptIndexesFailNamingTheArray) {
  const struct {
    // Each change damages one reference of family 1, the family then written. The message must
    // give the array, the bad index and the array's size, as in index 50 of 4 persons.
    std::function<void(BaseArrays&)> corrupt;
    std::string message;
  } cases[] = {
      {[](BaseArrays& a) { test::edit_couple(a, 1, [](Couple& c) { c.mother = 50; }); },
       "access persons out of bounds (index 50 of 4)"},
      {[](BaseArrays& a) { test::edit_family(a, 1, [](Family& f) { f.children = {-3}; }); },
       "access persons out of bounds (index -3 of 4)"},
      {[](BaseArrays& a) { test::edit_family(a, 1, [](Family& f) { f.marriage_place = 77; }); },
       "access strings out of bounds (index 77 of 7)"},
      {[](BaseArrays& a) { test::edit_family(a, 1, [](Family& f) { f.index = 9; }); },
       "access families out of bounds (index 9 of 2)"},
  };
  for (const auto& c : cases) {
    CoupleFixture fx;
    fx.b.add_family(fx.jean, fx.marie);
    fx.b.break_with(c.corrupt);
    const BaseArrays base = fx.b.build();
    WrittenMarks marks(base.families.size());
    Capture cap;
    try {
      write_family(cap.out(), base, marks, 1);
      // Reached only when nothing was thrown; without it, a corrupt base that is written without
      // complaint would pass the test.
      ADD_FAILURE() << c.message;
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), c.message);
    }
  }
  CoupleFixture fx;
  const BaseArrays base = fx.b.build();
  WrittenMarks marks(base.families.size());
  Capture cap;
  // The fixture alone has just family 0, so here the requested family itself is out of range, for
  // the base and for the marks alike.
  EXPECT_THROW(write_family(cap.out(), base, marks, 1), Error);
}

// ---- export_base ----

// A base and its outputs: origin files "" and "a.gw" go to the first channel,
// "b.gw" to the second; "" has two string indexes.
struct ExportFixture {
  BaseBuilder b;
  // Members are initialized in the order of their declaration, so these strings get the indexes 0
  // to 3. Tests depend on it: 0 is the default origin of family(), and two error messages name the
  // origin files 2 and 3.
  StringIndex none = b.intern("");
  StringIndex none2 = b.add_string("");
  StringIndex a = b.intern("a.gw");
  StringIndex bfile = b.intern("b.gw");

  PersonIndex person(const char* first, const char* surname) {
    return b.add_person(first, surname);
  }
  FamilyIndex family(PersonIndex father, PersonIndex mother, std::vector<PersonIndex> children = {},
                     StringIndex origin = 0) {
    Family f;
    f.origin_file = origin;
    return b.add_family(father, mother, std::move(children), f);
  }

  struct Outcome {
    std::string one, two, failure;
  };

  // The texts of the two channels (and the failure, if any) after export_base,
  // checked against the plain reference export.
  Outcome run() {
    // Built once, so that both exports read the same base with the same damage.
    const BaseArrays base = b.build();
    Outcome fast, plain;
    {
      // Declared before the table, so the channels outlive the entries that refer to them.
      Capture one, two;
      OutputTable table;
      table.add(none, one.out());
      // A second entry on the same channel: what is remembered per entry must not leak to the
      // other entry that shares its text.
      table.add(none2, one.out());
      table.add(a, one.out());
      table.add(bfile, two.out());
      try {
        export_base(base, table);
      } catch (const Error& e) {
        fast.failure = e.report();
      }
      // Read after a failure too: the text written before the error has to match as well as the
      // message.
      fast.one = one.text();
      fast.two = two.text();
    }
    {
      Capture one, two;
      std::map<StringIndex, ReferenceEntry> table{
          {none, {&one.out()}}, {none2, {&one.out()}}, {a, {&one.out()}}, {bfile, {&two.out()}}};
      try {
        reference_export(base, table);
      } catch (const Error& e) {
        plain.failure = e.report();
      }
      plain.one = one.text();
      plain.two = two.text();
    }
    // These are EXPECT checks, as the ASSERT forms cannot be used in a function that returns a
    // value. A mismatch therefore still lets the caller compare its own literal text.
    EXPECT_EQ(fast.failure, plain.failure);
    EXPECT_EQ(fast.one, plain.one);
    EXPECT_EQ(fast.two, plain.two);
    return fast;
  }
};

TEST(ExportBase, WholeGroupWithNotes) {
  ExportFixture fx;
  const PersonIndex jean = fx.person("Jean", "Dupont");
  const PersonIndex marie = fx.person("Marie", "Martin");
  Person pierre;
  pierre.first_name = fx.b.intern("Pierre");
  pierre.surname = fx.b.intern("Dupont");
  pierre.sex = Sex::Male;
  pierre.birth = born(Date::day_month_year(3, 4, 1901));
  pierre.notes = fx.b.intern("the note");
  Person anne;
  anne.first_name = fx.b.intern("Anne");
  anne.surname = fx.b.intern("Dupont");
  anne.sex = Sex::Female;
  Family f;
  f.marriage = opt(Date::day_month_year(1, 2, 1900));
  fx.b.add_family(jean, marie, {fx.b.add_person(pierre), fx.b.add_person(anne)}, f);
  // The parents are given no parents of their own here and are written with a 0, unlike the couple
  // in the write_family tests. Of the four persons only Pierre has notes, so a single notes block
  // follows the group, after an empty line.
  EXPECT_EQ(fx.run().one,
            "fam Dupont Jean 0 +1/2/1900 Martin Marie 0\n"
            "beg\n"
            "- h Pierre 3/4/1901\n"
            "- f Anne\n"
            "end\n"
            "\n"
            "notes Dupont Pierre\n"
            "beg\n"
            "the note\n"
            "end notes\n");
}

TEST(ExportBase, EdgeCases) {
  struct Case {
    const char* name;
    std::function<void(ExportFixture&)> build;
    std::string one, two;
  };
  const Case cases[] = {
      {"a childless couple alone, and a person in no family",
       [](ExportFixture& fx) {
         fx.family(fx.person("Jean", "Dupont"), fx.person("Marie", "Martin"));
         // Luc belongs to no family, and since the export goes from family to family, his notes
         // are not reached.
         fx.b.edit_person(fx.person("Luc", "Roux"),
                          [&](Person& p) { p.notes = fx.b.intern("never written"); });
       },
       "fam Dupont Jean 0 + Martin Marie 0\n", ""},
      {"remarriages in the order of the unions, whatever the indexes",
       [](ExportFixture& fx) {
         const PersonIndex jean = fx.person("Jean", "Dupont");
         fx.family(jean, fx.person("Marie", "Martin"));
         fx.family(jean, fx.person("Anne", "Morel"));
         // The walk starts at family 0, yet family 1 is written first because Jean's unions list
         // it first. Jean has his 0 there and not in the second line, where he has already been
         // described.
         fx.b.set_unions(jean, std::vector<FamilyIndex>{1, 0});
       },
       "fam Dupont Jean 0 + Morel Anne 0\nfam Dupont Jean + Martin Marie 0\n", ""},
      {"an all-unknown family and its persons' notes are left out",
       [](ExportFixture& fx) {
         const PersonIndex child = fx.person("?", "?");
         fx.b.edit_person(child, [&](Person& p) { p.notes = fx.b.intern("unwritten"); });
         fx.family(fx.person("?", "?"), fx.person("?", "?"), {child});
         // One known parent is enough for the family to be written.
         fx.family(fx.person("Jean", "Dupont"), fx.person("?", "?"));
       },
       "fam Dupont Jean 0 + ? ?\n", ""},
      {"a group whose first family is all unknown is written when it is reached",
       [](ExportFixture& fx) {
         const PersonIndex x = fx.person("?", "?");
         fx.family(x, fx.person("?", "?"));
         // The child's surname is the same string as the father's, so its line is "- ?" and not "-
         // ? ?". The group is written at family 0's turn, ahead of family 2.
         fx.family(x, fx.person("Marie", "Martin"), {fx.person("?", "?")});
         fx.family(fx.person("Luc", "Roux"), fx.person("Eve", "Roux"));
       },
       "fam ? ? + Martin Marie 0\nbeg\n- ?\nend\n\nfam Roux Luc 0 + Roux Eve 0\n", ""},
      {"a family already written is not written again when an all-unknown one restarts the walk",
       [](ExportFixture& fx) {
         const PersonIndex x = fx.person("?", "?");
         fx.family(fx.person("Jean", "Dupont"), x);
         fx.family(fx.person("?", "?"), x);
         // Person x links the three families. When the export comes to family 1, still unwritten,
         // the walk meets family 0 again and has to see that it is done.
         fx.family(x, fx.person("?", "?"));
       },
       "fam Dupont Jean 0 + ? ?\n", ""},
      {"a group goes to the output of its lowest unwritten, undeleted family",
       [](ExportFixture& fx) {
         const PersonIndex jean = fx.person("Jean", "Dupont");
         fx.family(jean, fx.person("Eve", "Roux"), {}, fx.bfile);
         // With family 0 gone, family 1 is the lowest left and its origin a.gw takes the whole
         // group, including family 2, whose own origin is b.gw.
         fx.b.delete_family(0);
         fx.family(jean, fx.person("Marie", "Martin"), {}, fx.a);
         fx.family(jean, fx.person("Anne", "Morel"), {}, fx.bfile);
         fx.family(fx.person("Luc", "Roux"), fx.person("Rose", "Roux"), {}, fx.bfile);
         fx.family(fx.person("Paul", "Petit"), fx.person("Lise", "Petit"), {}, fx.a);
       },
       "fam Dupont Jean 0 + Martin Marie 0\nfam Dupont Jean + Morel Anne 0\n"
       "\nfam Petit Paul 0 + Petit Lise 0\n",
       "fam Roux Luc 0 + Roux Rose 0\n"},
      {"each entry has its own first group, also on a shared channel",
       [](ExportFixture& fx) {
         fx.family(fx.person("A", "A"), fx.person("B", "B"), {}, fx.none);
         // The empty line goes before each group but the first of an entry. This group is the
         // first of none2 and gets no empty line, though the channel already holds text; the next
         // one is the second of none and gets one.
         fx.family(fx.person("C", "C"), fx.person("D", "D"), {}, fx.none2);
         fx.family(fx.person("E", "E"), fx.person("F", "F"), {}, fx.none);
       },
       "fam A A 0 + B B 0\nfam C C 0 + D D 0\n\nfam E E 0 + F F 0\n", ""},
      {"notes after the group, a twice-married father's at his last family",
       [](ExportFixture& fx) {
         const PersonIndex jean = fx.person("Jean", "Dupont");
         const PersonIndex paul = fx.person("Paul", "Dupont");
         fx.b.edit_person(jean, [&](Person& p) { p.notes = fx.b.intern("J"); });
         fx.b.edit_person(paul, [&](Person& p) { p.notes = fx.b.intern("P"); });
         // Paul appears only in this family, so his notes come first; Jean's are held back until
         // his marriage with Anne is written.
         fx.family(jean, fx.person("Marie", "Martin"), {paul});
         fx.family(jean, fx.person("Anne", "Morel"));
       },
       "fam Dupont Jean 0 + Martin Marie 0\nbeg\n- Paul\nend\nfam Dupont Jean + Morel Anne 0\n"
       "\nnotes Dupont Paul\nbeg\nP\nend notes\n\nnotes Dupont Jean\nbeg\nJ\nend notes\n",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh fixture, so that persons and families are numbered from 0
    // again.
    ExportFixture fx;
    c.build(fx);
    const ExportFixture::Outcome out = fx.run();
    EXPECT_EQ(out.failure, "");
    EXPECT_EQ(out.one, c.one);
    EXPECT_EQ(out.two, c.two);
  }
}

TEST(ExportBase, FailuresOnCorruptBasesAndMissingOutputs) {
  const struct {
    std::function<void(BaseArrays&)> corrupt;
    std::string message;
  } cases[] = {
      {[](BaseArrays& a) { test::edit_couple(a, 0, [](Couple& c) { c.father = 40; }); },
       "access persons out of bounds (index 40 of 2)"},
      {[](BaseArrays& a) { test::edit_person(a, 1, [](Person& p) { p.unions.push_back(5); }); },
       "access families out of bounds (index 5 of 1)"},
      {[](BaseArrays& a) { test::edit_person(a, 1, [](Person& p) { p.unions.push_back(-1); }); },
       "access families out of bounds (index -1 of 1)"},
      {[](BaseArrays& a) { test::edit_family(a, 0, [](Family& f) { f.origin_file = 3; }); },
       "no output for origin file 3 of family 0"},
  };
  for (const auto& c : cases) {
    ExportFixture fx;
    // C++ does not fix the order in which the two person() arguments are evaluated, so person 1
    // may be either spouse. The cases hold both ways, as the walk reads the unions of both.
    fx.family(fx.person("Jean", "Dupont"), fx.person("Marie", "Martin"));
    fx.b.break_with(c.corrupt);
    const BaseArrays base = fx.b.build();
    Capture cap;
    OutputTable table;
    // Only string index 0 has an output, so the case that sets the origin file to 3 finds none.
    table.add(fx.none, cap.out());
    try {
      export_base(base, table);
      ADD_FAILURE() << c.message;
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), c.message);
    }
  }

  // An all-unknown family of a group already written is passed over without
  // walking the group again, but the family's output is still looked up, as
  // the plain export does: one missing is a failure, after the group's text.
  ExportFixture fx;
  const PersonIndex unknown = fx.person("?", "?");
  fx.family(fx.person("Jean", "Dupont"), unknown);
  fx.family(fx.person("?", "?"), unknown, {}, fx.a);
  const BaseArrays base = fx.b.build();
  // The plain export runs through the same checks, which ties both to the literal message and text
  // and not merely to each other.
  for (bool plain : {false, true}) {
    Capture cap;
    std::string failure;
    try {
      if (plain) {
        std::map<StringIndex, ReferenceEntry> table{{fx.none, {&cap.out()}}};
        reference_export(base, table);
      } else {
        OutputTable table;
        table.add(fx.none, cap.out());
        export_base(base, table);
      }
    } catch (const Error& e) {
      failure = e.message();
    }
    EXPECT_EQ(failure, "no output for origin file 2 of family 1") << plain;
    EXPECT_EQ(cap.text(), "fam Dupont Jean 0 + ? ?\n") << plain;
  }
}

TEST(ExportBase, AgreesWithThePlainWalkOnRandomBases) {
  std::mt19937 rng(2024);
  const Shape shapes[] = {{12, 10, false, true, 10},   {40, 40, false, true, 20},
                          {40, 60, false, false, 10},  {300, 250, false, true, 5},
                          {300, 400, false, false, 5}, {120, 119, true, true, 10}};
  int failures = 0;
  for (const Shape& s : shapes) {
    for (int round = 0; round < 30; ++round) {
      ExportFixture fx;
      // All four origin files have an output in run(), so no family fails for want of one.
      random_base(rng, s, fx.b, {fx.none, fx.none2, fx.a, fx.bfile});
      // Rounds 4, 9, 14 and so on up to 29: six of the 30 for each shape, or 36 of the 180 bases.
      if (round % 5 == 4) {
        // A family whose index field names another family.
        const FamilyIndex i = std::uniform_int_distribution<FamilyIndex>(0, s.families - 1)(rng);
        // The change is applied inside fx.run(), when i is out of scope, so i is captured by
        // value.
        fx.b.break_with([i, s](BaseArrays& a) {
          test::edit_family(a, i, [&](Family& f) {
            // A deleted family is recognized by this very field; overwriting it would bring the
            // family back.
            if (f.index != kDeletedFamily) f.index = (i + 1) % s.families;
          });
        });
      }
      // The comparison with the plain export happens inside run(); here the failures on which both
      // agree are only counted.
      if (!fx.run().failure.empty()) ++failures;
    }
  }
  // If more bases failed, most comparisons would cover only the text before an error, and the test
  // would prove little.
  EXPECT_LT(failures, 60);  // most bases export whole
}

}  // namespace
}  // namespace kvb
