/*
 * Checks which persons and families a Selection lets into a GEDCOM file, whom it treats as living,
 * and how find_person resolves a written name or index. Each test builds a small base, at times
 * bending its arrays through break_with so that records contradict each other, and then builds a
 * Selection from that base and a set of options. The results are compared as sets of indices, as
 * lists of family links or as pieces of the written file. Where a test changes its options, it
 * makes a new Selection for them. The last test needs no Selection and compares either the person
 * found or the exact problem text.
 */
#include "gedcom/selection.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "gedcom/writer.h"
#include "records/datecode.h"
#include "support/base_builder.h"
#include "support/capture.h"

namespace kvb::gedcom {
namespace {

using test::BaseBuilder;

// A birth known by its year alone; its date member also serves where a test needs a plain code for
// a death.
Birth born(int32_t year) {
  return Birth{Birth::Kind::BirthDate, datecode::encode(Date::year_only(Precision::Exact, year))};
}

// Asks about each slot of the base, also those no record filled, so a person wrongly written shows
// up as well as one missing.
std::set<PersonIndex> written_persons(const BaseArrays& base, const Selection& s) {
  std::set<PersonIndex> out;
  for (size_t i = 0; i < base.persons.size(); ++i) {
    if (s.person_written(static_cast<PersonIndex>(i))) out.insert(static_cast<PersonIndex>(i));
  }
  return out;
}

std::set<FamilyIndex> written_families(const BaseArrays& base, const Selection& s) {
  std::set<FamilyIndex> out;
  for (size_t f = 0; f < base.families.size(); ++f) {
    if (s.family_written(static_cast<FamilyIndex>(f))) out.insert(static_cast<FamilyIndex>(f));
  }
  return out;
}

// Makes its own Selection from the options. The header is constant, so two results for one base
// differ only through the options.
std::string whole_file(const BaseArrays& base, const SelectionOptions& options) {
  const Selection s(base, options);
  test::Capture c(1 << 12);
  write_gedcom(c.out(), base, s, Header{"0", "t"});
  return c.text();
}

// One thing is enough to be written: a note, an occurrence number, a family, a known half of the
// name, or parents. Each person here has just one of these, apart from the one with none and the
// ordinary spouse.
TEST(GedcomSelection, OnlyPersonsThatHoldNothingAreLeftOut) {
  BaseBuilder b;
  const PersonIndex nothing = b.add_person("?", "?");
  Person with_notes;
  with_notes.first_name = with_notes.surname = b.intern("?");
  with_notes.notes = b.intern("a note");
  const PersonIndex noted = b.add_person(with_notes);
  const PersonIndex numbered = b.add_person("?", "?", 2);
  const PersonIndex in_family = b.add_person("?", "?");
  const PersonIndex named = b.add_person("?", "Martin");
  const PersonIndex orphan = b.add_person("?", "?");  // parents that do not list it
  const PersonIndex other = b.add_person("Jean", "Dupont");
  const FamilyIndex f = b.add_family(in_family, other);
  // Persons and ascends share their index, so a slot added to one array is added to the other. The
  // orphan's link exists on its own side only, and that must suffice.
  b.break_with([=](BaseArrays& a) {
    test::edit_ascend(a, orphan, [&](Ascend& x) { x.parents = f; });
    a.persons.push_back(empty_person());  // a slot no record filled
    a.ascends.push_back(Ascend{});
  });
  const BaseArrays base = b.build();
  const Selection s(base, {});
  EXPECT_EQ(written_persons(base, s),
            (std::set<PersonIndex>{noted, numbered, in_family, named, orphan, other}));
  EXPECT_FALSE(s.person_written(nothing));
  // Eight slots less the person who holds nothing and the unfilled one.
  EXPECT_EQ(s.persons_written(), 6u);
}

// A link counts when either record states it: the person's own or the family's. Each family is
// given once, and a deleted one not at all.
TEST(GedcomSelection, LinksOnBothSidesEvenWhereTheRecordsDisagree) {
  BaseBuilder b;
  const PersonIndex a = b.add_person("A", "X"), m = b.add_person("M", "X");
  const PersonIndex c = b.add_person("C", "X"), d = b.add_person("D", "X");
  const FamilyIndex f0 = b.add_family(a, m, {c});
  const FamilyIndex f1 = b.add_family(d, m);
  const FamilyIndex f2 = b.add_family(a, d);
  b.delete_family(f1);  // leaves d and m
  b.break_with([=](BaseArrays& arrays) {
    // c is a child of two families
    test::edit_family(arrays, f2, [&](Family& f) { f.children = {c}; });
    test::edit_ascend(arrays, c, [&](Ascend& x) { x.parents = f2; });
    test::edit_family(arrays, f0, [&](Family& f) { f.children = {c, c}; });
    test::edit_person(arrays, a, [&](Person& p) { p.unions = {f2, f2}; });  // f0 missing, f2 twice
  });
  const BaseArrays base = b.build();
  const Selection s(base, {});
  // One vector serves for the three queries. Each call replaces its content, otherwise the second
  // result would hold four entries.
  std::vector<FamilyIndex> links;
  s.child_families(base, c, links);
  // The family c names as its parents, f2, comes first; f0 follows because it lists c, and only
  // once although it does so twice.
  EXPECT_EQ(links, (std::vector<FamilyIndex>{f2, f0}));
  s.spouse_families(base, a, links);
  // The repeated f2 shrinks to one entry, and f0 is found through its couple although a's record
  // lacks it.
  EXPECT_EQ(links, (std::vector<FamilyIndex>{f2, f0}));
  s.spouse_families(base, m, links);
  EXPECT_EQ(links, (std::vector<FamilyIndex>{f0}));
  EXPECT_EQ(written_families(base, s), (std::set<FamilyIndex>{f0, f2}));
}

TEST(GedcomSelection, WhoIsLiving) {
  // Counted from 2000, 110 years: living when born 1890 or later.
  BaseBuilder b;
  // Only the kind Dead gets a date of death; the other kinds are decided by kind, birth and
  // family.
  const auto person = [&b](Birth birth, Death::Kind death = Death::Kind::NotDead) {
    Person p;
    p.first_name = b.intern("P");
    p.surname = b.intern("X");
    p.birth = birth;
    p.death.kind = death;
    if (death == Death::Kind::Dead) p.death.date = born(1950).date;
    return b.add_person(p);
  };
  const PersonIndex born_1890 = person(born(1890)), born_1889 = person(born(1889));
  // The later of the two years decides: 1890 is within the limit, though 1880 alone would not be.
  const PersonIndex either =
      person(Birth{Birth::Kind::BirthDate, datecode::encode(Date::either_year(1880, 1890))});
  // With no date and no relatives to judge by, a person counts as living, the cautious answer for
  // privacy.
  const PersonIndex no_date = person({});
  const PersonIndex dead = person(born(1990), Death::Kind::Dead);
  const PersonIndex mj = person(born(1990), Death::Kind::DeadMj);
  const PersonIndex no_date_dead = person({}, Death::Kind::DeadNoDate);
  const PersonIndex unknown = person(born(1990), Death::Kind::DeathUnknown);
  // Without a birth date: the earliest marriage, else the eldest child.
  const PersonIndex married_old = person({}), married_old2 = person({});
  // The earlier marriage is added last, so taking the first one found would fail: 1950 would make
  // the couple living, 1880 does not.
  for (const int32_t year : {1950, 1880}) {
    Family married;
    married.marriage = datecode::encode_opt(Date::year_only(Precision::Exact, year));
    b.add_family(married_old, married_old2, {}, married);
  }
  const PersonIndex parent = person({}), other_parent = person(born(1995));
  const PersonIndex child_old = person(born(1885)), child_young = person(born(1990));
  // The elder child stands second in the list; 1885 is before 1890, so the parent is not living.
  // The other parent has a birth date of 1995, which goes before anything the children say.
  b.add_family(parent, other_parent, {child_young, child_old});

  SelectionOptions o;
  o.living = Living::Private;
  o.current_year = 2000;
  const BaseArrays base = b.build();
  const Selection s(base, o);
  const std::set<PersonIndex> living = {born_1890, either,       no_date,
                                        unknown,   other_parent, child_young};
  for (size_t i = 0; i < base.persons.size(); ++i) {
    const auto p = static_cast<PersonIndex>(i);
    EXPECT_EQ(s.person_private(p), living.count(p) > 0) << p;
  }
  EXPECT_FALSE(s.person_private(born_1889));
  EXPECT_FALSE(s.person_private(dead) || s.person_private(mj) || s.person_private(no_date_dead));
  EXPECT_FALSE(s.person_private(married_old) || s.person_private(parent));

  // The limit moves back to 1800, so 1889 now falls within it. A recorded death still outweighs
  // the birth year.
  o.living_years = 200;  // everyone with a date is now within the limit
  const Selection wide(base, o);
  EXPECT_TRUE(wide.person_private(born_1889));
  EXPECT_FALSE(wide.person_private(dead));
}

// Private keeps a living person as a nameless record with its links; Omit drops the record and
// whatever refers to it.
TEST(GedcomSelection, PrivateAndOmitted) {
  BaseBuilder b;
  Person old;
  old.first_name = b.intern("Jean");
  old.surname = b.intern("Dupont");
  old.sex = Sex::Male;
  old.birth = born(1850);
  old.death = Death{Death::Kind::Dead, DeathReason::ReasonNone, born(1920).date};
  const PersonIndex grandfather = b.add_person(old);
  const PersonIndex grandmother = b.add_person("Marie", "Martin");  // no date: living
  Person young;
  young.first_name = b.intern("Paul");
  young.surname = b.intern("Dupont");
  young.sex = Sex::Male;
  young.birth = born(1980);
  young.birth_place = b.intern("Paris");
  young.notes = b.intern("secret");
  // An occurrence number would be written as a FACT of that type, which gives the search for that
  // word below something to find if it leaked.
  young.occurrence = 2;
  const PersonIndex paul = b.add_person(young);
  Family f;
  // 1900 is later than the limit of 1890, so this marriage does not turn the undated grandmother
  // into a dead person.
  f.marriage = datecode::encode_opt(Date::year_only(Precision::Exact, 1900));
  f.comment = b.intern("a comment");
  f.origin_file = b.intern("part1.src");
  b.add_family(grandfather, grandmother, {paul}, f);
  const PersonIndex lonely = b.add_person("Anne", "Roux");
  const PersonIndex lonely_wife = b.add_person("Lise", "Roux");
  // Both spouses are undated and so living; under Omit this family has nobody left and must vanish
  // too.
  b.add_family(lonely, lonely_wife);
  const BaseArrays base = b.build();

  SelectionOptions o;
  o.current_year = 2000;
  o.living = Living::Private;
  const std::string privately = whole_file(base, o);
  // The text runs up to the next record, which shows that sex and family link are the only facts
  // kept under the replaced name.
  EXPECT_NE(privately.find("0 @I2@ INDI\n1 RESN privacy\n1 NAME Private //\n2 GIVN Private\n"
                           "1 SEX M\n1 FAMC @F0@\n0 @I3@"),
            std::string::npos)
      << privately;
  // The marriage year and the comment belong to the family: they are hidden because members of it
  // are living, while its origin file is still written.
  for (const char* gone : {"Paul", "Paris", "secret", "occurrence", "1900", "a comment"}) {
    EXPECT_EQ(privately.find(gone), std::string::npos) << gone;
  }
  EXPECT_NE(privately.find("1 NAME Jean /Dupont/"), std::string::npos);
  EXPECT_NE(privately.find("1 EVEN part1.src"), std::string::npos);

  o.living = Living::Omit;
  const Selection s(base, o);
  EXPECT_EQ(written_persons(base, s), (std::set<PersonIndex>{grandfather}));
  EXPECT_EQ(written_families(base, s), (std::set<FamilyIndex>{0}));
  const std::string omitted = whole_file(base, o);
  // The family stays for the dead husband, but without wife, child, marriage or comment. The two
  // searches after this make sure no pointer leads to a record left out.
  EXPECT_NE(omitted.find("0 @F0@ FAM\n1 HUSB @I0@\n1 EVEN part1.src\n"), std::string::npos)
      << omitted;
  EXPECT_EQ(omitted.find("@I1@"), std::string::npos);
  EXPECT_EQ(omitted.find("@I2@"), std::string::npos);
}

// gp1 + gp2 -> p (+ s, whose parents are sp1 + sp2) -> c (+ c2) -> g;
// gp1 + x -> h.
struct Tree {
  BaseBuilder b;
  PersonIndex gp1, gp2, x, h, sp1, sp2, p, s, c, c2, g;
  FamilyIndex f_gp, f_gpx, f_sp, f_p, f_c;
  Tree() {
    // Persons are added in this order, so gp1 is 0, gp2 is 1, x is 2 and so on, and the number in
    // each name equals its index.
    for (PersonIndex* i : {&gp1, &gp2, &x, &h, &sp1, &sp2, &p, &s, &c, &c2, &g}) {
      *i = b.add_person("P" + std::to_string(b.person_count()), "X");
    }
    // The order of these calls fixes the family numbers: f_gpx becomes 1, which the search for
    // @F1@ relies on.
    f_gp = b.add_family(gp1, gp2, {p});
    f_gpx = b.add_family(gp1, x, {h});
    f_sp = b.add_family(sp1, sp2, {s});
    f_p = b.add_family(p, s, {c});
    f_c = b.add_family(c, c2, {g});
  }
};

// Spouses come along, but their own parents do not: descending from p brings in s and c2, not sp1
// or sp2.
TEST(GedcomSelection, DescendantsAndAncestorsWithTheirSpouses) {
  Tree t;
  const BaseArrays base = t.b.build();
  SelectionOptions down;
  down.descendants_of = {t.p};
  const Selection d(base, down);
  EXPECT_EQ(written_persons(base, d), (std::set<PersonIndex>{t.p, t.s, t.c, t.c2, t.g}));
  EXPECT_EQ(written_families(base, d), (std::set<FamilyIndex>{t.f_p, t.f_c}));
  std::vector<FamilyIndex> links;
  d.child_families(base, t.p, links);
  EXPECT_TRUE(links.empty());  // its parents' family is not written

  SelectionOptions up;
  up.ancestors_of = {t.c};
  // x comes in as a spouse of the ancestor gp1. Their child h and c's child g are neither
  // ancestors nor spouses and stay out, though both families are written.
  const Selection a(base, up);
  EXPECT_EQ(written_persons(base, a),
            (std::set<PersonIndex>{t.c, t.c2, t.p, t.s, t.gp1, t.gp2, t.x, t.sp1, t.sp2}));
  EXPECT_EQ(written_families(base, a),
            (std::set<FamilyIndex>{t.f_gp, t.f_gpx, t.f_sp, t.f_p, t.f_c}));
  const std::string file = whole_file(base, up);
  // Family 1 is gp1 with x; the next record follows directly, so the child h left out has no CHIL
  // line.
  EXPECT_NE(file.find("0 @F1@ FAM\n1 HUSB @I0@\n1 WIFE @I2@\n0 @F2@"), std::string::npos) << file;

  // Two choices add up: h alone from the first, since it has no family of its own, and s with
  // parents and spouse from the second.
  SelectionOptions both;
  both.descendants_of = {t.h};
  both.ancestors_of = {t.s};
  const Selection j(base, both);
  EXPECT_EQ(written_persons(base, j), (std::set<PersonIndex>{t.h, t.s, t.p, t.sp1, t.sp2}));
}

TEST(GedcomSelection, FindingPersons) {
  BaseBuilder b;
  b.add_person("Jean", "Dupont");             // 0
  b.add_person("Jean", "Dupont", 1);          // 1
  b.add_person("\xC9loi", "Dupont");          // 2
  // Several spaces, so neither the first nor the last one marks where the surname begins; the spec
  // must be tried against whole names.
  b.add_person("Jean Pierre", "de la Tour");  // 3
  // A surname that itself ends like an occurrence number; the spec "Anne Dupont.2" must still find
  // it.
  b.add_person("Anne", "Dupont.2");           // 4
  b.break_with([](BaseArrays& a) {            // 5: a slot no record filled
    a.persons.push_back(empty_person());
    a.ascends.push_back(Ascend{});
  });
  const BaseArrays base = b.build();
  // A row has either a person or a problem. "Jean Dupont" fits occurrences 0 and 1 and so is
  // refused, while "Jean Dupont.0" picks #0. "Eloi" without its accent finds nobody but brings up
  // the accented name as a hint. The unfilled slot 5 counts in the range "#0 to #5", yet asking
  // for it finds no person.
  const struct {
    std::string spec;
    std::optional<PersonIndex> person;
    std::string problem;
  } cases[] = {
      {"#2", 2, ""},
      {"#0", 0, ""},
      {"#5", {}, "no person #5 in the base: its persons are #0 to #5"},
      {"#6", {}, "no person #6 in the base: its persons are #0 to #5"},
      {"#", {}, "bad person index #: give #INDEX with INDEX a number"},
      {"#1x", {}, "bad person index #1x: give #INDEX with INDEX a number"},
      {"Jean Dupont.1", 1, ""},
      {"Jean Dupont.0", 0, ""},
      {"Jean Dupont",
       {},
       "Jean Dupont names 2 persons: Jean Dupont (#0), Jean Dupont.1 (#1); "
       "give First Surname.N or #INDEX"},
      {"Jean Dupont.7",
       {},
       "no person Jean Dupont.7 in the base; of that name: Jean Dupont (#0), Jean Dupont.1 (#1)"},
      {"Eloi Dupont.3",
       {},
       "no person Eloi Dupont.3 in the base; of a similar name: \xC9loi Dupont (#2)"},
      {"\xC9loi Dupont", 2, ""},
      {"Eloi Dupont",
       {},
       "no person Eloi Dupont in the base; of a similar name: \xC9loi Dupont (#2)"},
      {"Jean Pierre de la Tour", 3, ""},
      {"Anne Dupont.2", 4, ""},
      {"Nobody", {}, "no person Nobody in the base"},
  };
  for (const auto& c : cases) {
    const PersonLookup found = find_person(base, c.spec);
    EXPECT_EQ(found.person, c.person) << c.spec;
    EXPECT_EQ(found.problem, c.problem) << c.spec;
  }
}

}  // namespace
}  // namespace kvb::gedcom
