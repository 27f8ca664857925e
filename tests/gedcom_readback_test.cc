// The GEDCOM of a base read back by a reference reader (support/gedcom_reader.h)
// gives every field of every person and family: what docs/gedcom.md
// promises a reader of this program's files.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "gedcom/selection.h"
#include "gedcom/writer.h"
#include "records/datecode.h"
#include "storage/base.h"
#include "storage/base_writer.h"
#include "support/base_builder.h"
#include "support/capture.h"
#include "support/gedcom_reader.h"
#include "support/temp_dir.h"
#include "tools/changes.h"
#include "tools/generator.h"

namespace kvb {
namespace {

using test::ReadBack;
using test::TextFamily;
using test::TextPerson;
using test::TextTitle;

// An optional keeps a record that has no date distinct from one that has, so the comparison also
// notices a date that appears or gets lost.
std::optional<Date> opt_date(OptDateCode c) {
  return datecode::decode_opt(c);
}

// What the file must give back of person i.
TextPerson expected_person(const BaseArrays& base, const gedcom::Selection& s, PersonIndex i) {
  const PersonView p = base.persons[static_cast<size_t>(i)];
  // Makes a string of its own from the base's text, so the expected person holds no view into the
  // base.
  const auto text = [&base](StringIndex x) { return std::string(base.strings.text(x)); };
  const auto texts = [&](ListView<StringIndex> xs) {
    std::vector<std::string> out;
    for (const StringIndex x : xs) out.push_back(text(x));
    return out;
  };
  TextPerson t;
  t.first_name = text(p.first_name);
  t.surname = text(p.surname);
  t.occurrence = p.occurrence;
  t.photo = text(p.photo);
  t.public_name = text(p.public_name);
  t.nicknames = texts(p.nicknames);
  t.aliases = texts(p.aliases);
  t.first_name_aliases = texts(p.first_name_aliases);
  t.surname_aliases = texts(p.surname_aliases);
  // Only a NamedTitle has a name to give back; for the other kinds the expected name is empty,
  // whatever index the record holds there.
  for (const Title& x : p.titles) {
    t.titles.push_back(TextTitle{
        x.name.kind, x.name.kind == TitleName::Kind::NamedTitle ? text(x.name.name) : "",
        text(x.ident), text(x.place), opt_date(x.start_date), opt_date(x.end_date), x.nth});
  }
  t.occupation = text(p.occupation);
  t.sex = p.sex;
  t.birth_place = text(p.birth_place);
  t.death_place = text(p.death_place);
  t.birth = p.birth.kind;
  // With NoBirthDate the expected date keeps its default, so a date code left in such a record is
  // not looked at.
  if (p.birth.kind != Birth::Kind::NoBirthDate) t.birth_date = datecode::decode(p.birth.date);
  t.death = p.death.kind;
  // Reason and date belong to the kind Dead alone; for the other kinds both keep their defaults
  // and only the kind is expected.
  if (p.death.kind == Death::Kind::Dead) {
    t.reason = p.death.reason;
    t.death_date = datecode::decode(p.death.date);
  }
  t.notes = text(p.notes);
  t.sources = text(p.sources);
  // The expected child_of holds just the family the person's own record names. A base compared
  // here must therefore not list a person as a child of some other family as well.
  if (const auto parents = base.ascends.parents(static_cast<size_t>(i))) {
    t.parents = *parents;
    t.child_of = {*parents};
  }
  // The unions come from the Selection, not from p.unions, because a Selection also finds families
  // the record omits and drops repeats. This field thus checks the writer against the Selection.
  s.spouse_families(base, i, t.unions);
  return t;
}

// Couples and families share one index: father and mother come from base.couples, the rest from
// base.families. The children keep their recorded order, so a file that reorders them does not
// match.
TextFamily expected_family(const BaseArrays& base, FamilyIndex f) {
  const FamilyView fam = base.families[static_cast<size_t>(f)];
  const Couple& c = base.couples[static_cast<size_t>(f)];
  TextFamily t;
  t.father = c.father;
  t.mother = c.mother;
  t.children.assign(fam.children.begin(), fam.children.end());
  t.marriage = opt_date(fam.marriage);
  t.marriage_place = base.strings.text(fam.marriage_place);
  t.comment = base.strings.text(fam.comment);
  t.origin_file = base.strings.text(fam.origin_file);
  // The divorce date is read only for a divorced couple; otherwise it stays without a value.
  t.divorced = fam.divorce.kind == Divorce::Kind::Divorced;
  if (t.divorced) t.divorce = opt_date(fam.divorce.date);
  return t;
}

// Writes the whole base, reads it back and compares every record.
void expect_read_back(const BaseArrays& base) {
  // Default options: no choice of persons and no privacy, so what is left out depends on the
  // records alone.
  const gedcom::Selection s(base, {});
  test::Capture c(1 << 16);
  gedcom::write_gedcom(c.out(), base, s, gedcom::Header{"0", "test"});
  const ReadBack back = test::read_gedcom(c.text());
  // A problem the reader reports fails the test but does not stop it, so the comparisons below
  // still show which record suffers.
  for (const std::string& p : back.problems) ADD_FAILURE() << p;
  size_t persons = 0, families = 0;
  for (size_t i = 0; i < base.persons.size(); ++i) {
    const auto p = static_cast<PersonIndex>(i);
    const auto it = back.persons.find(p);
    // Presence is checked both ways: a person the Selection writes must be in the file, and one it
    // leaves out must not be. A mismatch ends the function, so the next line skips only persons
    // rightly absent.
    ASSERT_EQ(it != back.persons.end(), s.person_written(p)) << p;
    if (it == back.persons.end()) continue;
    ++persons;
    const TextPerson want = expected_person(base, s, p);
    EXPECT_EQ(it->second, want) << "person " << p << " " << want.first_name << " " << want.surname;
  }
  for (size_t f = 0; f < base.families.size(); ++f) {
    const auto i = static_cast<FamilyIndex>(f);
    const auto it = back.families.find(i);
    // With default options a family is left out only when it is deleted; its index is not reused,
    // so later families keep their numbers.
    ASSERT_EQ(it != back.families.end(), base.families[f].index != kDeletedFamily) << f;
    if (it == back.families.end()) continue;
    ++families;
    EXPECT_EQ(it->second, expected_family(base, i)) << "family " << f;
  }
  // The loops look up only indices the base has. Equal counts prove that the file holds no further
  // records under other numbers.
  EXPECT_EQ(persons, back.persons.size());
  EXPECT_EQ(families, back.families.size());
}

TEST(GedcomReadBack, TheSampleBase) {
  expect_read_back(gen::sample_base());
}

// The order matters: the base goes to disk, is opened, gets its changes, and is then loaded with
// them, so what is compared is the merged state and not the arrays first written.
TEST(GedcomReadBack, AGeneratedBaseWithRecordedChanges) {
  test::TempDir dir;
  write_base_arrays(dir / "g", gen::generate_base({3000, 11}));
  auto base = open_base(dir / "g");
  gen::record_changes(*base, 300, 11);
  expect_read_back(base->load_all_with_changes());
}

// Persons and families whose every field is drawn at random among texts and
// dates that are hard to write: '@', newlines, control bytes, long texts,
// spaces at the ends, empty texts in lists, dates GEDCOM cannot say, codes
// no date was ever encoded to.
TEST(GedcomReadBack, EveryFieldWithTextsAndDatesThatAreHardToWrite) {
  // A fixed start repeats the same draws from run to run, so a failing person can be looked at
  // again.
  uint64_t state = 99;
  // A linear congruential generator. Its low bits repeat after short cycles, so the result is
  // taken from the high ones; it lies in 0 to n - 1.
  auto next = [&state](uint64_t n) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return (state >> 33) % n;
  };
  // 90 times 5 bytes is 450, more than the 255 characters GEDCOM 5.5.1 allows in a line; \xE9 also
  // takes two bytes once it is UTF-8.
  std::string long_text;
  for (int i = 0; i < 90; ++i) long_text += "mot\xE9 ";
  // The last four texts look like what the writer itself puts in notes and dates. They must come
  // back as plain text, not as a title's number or a date.
  const std::vector<std::string> pool = {"",
                                         "Jean",
                                         "?",
                                         "a@b",
                                         "@",
                                         "@@x",
                                         "two\nlines",
                                         "\nfirst empty",
                                         "last empty\n",
                                         "\r\x01\x1f\x7f",
                                         "tab\there",
                                         " leading",
                                         "trailing ",
                                         "a  b",
                                         "x/y /z/",
                                         long_text,
                                         long_text + "\n" + long_text,
                                         std::string(400, '@'),
                                         "\xC9lo\xEF \xFF\xA0",
                                         "nth: 3",
                                         "title name: x",
                                         "(1 JAN 0)",
                                         "FROM 1800"};
  test::BaseBuilder b;
  auto text = [&] { return b.add_string(pool[next(pool.size())]); };
  // Lists of 0 to 3 texts, where the same text may come twice and the empty one may be an entry.
  auto texts = [&] {
    std::vector<StringIndex> out(next(4));
    for (StringIndex& x : out) x = text();
    return out;
  };
  auto date = [&]() -> DateCode {
    switch (next(4)) {
      case 0:  // any integer at all
        return static_cast<DateCode>(next(uint64_t{1} << 32) - (uint64_t{1} << 31));
      // Days 1 to 31 are drawn apart from the month, so 31 February can occur; years run from
      // -2499 to 2499, with 0 among them.
      case 1:
        return datecode::encode(Date::day_month_year(static_cast<int32_t>(next(31)) + 1,
                                                     static_cast<int32_t>(next(12)) + 1,
                                                     static_cast<int32_t>(next(4999)) - 2499));
      // The first year lies in -20 to 19, the second in 0 to 2999, so the second may be the
      // earlier one, as in 19 or 0.
      case 2:
        return datecode::encode(Date::either_year(static_cast<int32_t>(next(40)) - 20,
                                                  static_cast<int32_t>(next(3000))));
      default:
        return datecode::encode(Date::year_only(static_cast<Precision>(next(5)),
                                                static_cast<int32_t>(next(200)) - 100));
    }
  };
  // An optional code is twice the plain one, and 0 means no date. The product is made in 64 bits
  // because doubling -2^31 does not fit in 32.
  auto opt = [&]() -> OptDateCode {
    const DateCode d = date();
    return next(3) == 0 || d == 0 ? 0 : static_cast<OptDateCode>(2 * static_cast<int64_t>(d));
  };
  const int kPersons = 400;
  for (int i = 0; i < kPersons; ++i) {
    Person p;
    p.first_name = text();
    p.surname = text();
    p.occurrence = next(3) == 0 ? static_cast<int32_t>(next(100000)) : 0;
    p.photo = text();
    p.public_name = text();
    p.nicknames = texts();
    p.aliases = texts();
    p.first_name_aliases = texts();
    p.surname_aliases = texts();
    for (uint64_t k = next(3); k > 0; --k) {
      // The kind is drawn first because it decides whether the title gets a name text;
      // expected_person makes the same distinction.
      const auto kind = static_cast<TitleName::Kind>(next(3));
      p.titles.push_back(Title{TitleName{kind, kind == TitleName::Kind::NamedTitle ? text() : 0},
                               text(), text(), opt(), opt(),
                               next(2) ? static_cast<int32_t>(next(30)) : 0});
    }
    p.occupation = text();
    p.sex = static_cast<Sex>(next(3));
    p.birth_place = text();
    p.death_place = text();
    p.birth = Birth{static_cast<Birth::Kind>(next(3)), date()};
    // The drawn date is dropped again, so that a person without a birth date holds no stray code.
    if (p.birth.kind == Birth::Kind::NoBirthDate) p.birth.date = 0;
    p.death.kind = static_cast<Death::Kind>(next(5));
    if (p.death.kind == Death::Kind::Dead) {
      p.death.reason = static_cast<DeathReason>(next(5));
      p.death.date = date();
    }
    p.notes = text();
    p.sources = text();
    b.add_person(std::move(p));
  }
  // Marks who already is a child, so that each person has at most one family of parents, as
  // expected_person assumes.
  std::vector<bool> is_child(kPersons);
  for (int f = 0; f < 150; ++f) {
    Family fam;
    fam.marriage = opt();
    fam.marriage_place = text();
    fam.divorce = next(3) ? Divorce{} : Divorce{Divorce::Kind::Divorced, opt()};
    fam.comment = text();
    fam.origin_file = text();
    std::vector<PersonIndex> children;
    for (uint64_t k = next(4); k > 0; --k) {
      // The mark is set at once, so a person drawn twice for the same family is also listed only
      // once.
      const auto c = static_cast<PersonIndex>(next(kPersons));
      if (!is_child[static_cast<size_t>(c)]) children.push_back(c);
      is_child[static_cast<size_t>(c)] = true;
    }
    // Father and mother are drawn independently: they may be one person, or one of the family's
    // own children.
    b.add_family(static_cast<PersonIndex>(next(kPersons)), static_cast<PersonIndex>(next(kPersons)),
                 children, fam);
  }
  // Leaves a deleted family amid the others, so the check for kDeletedFamily meets a real case.
  b.delete_family(3);
  expect_read_back(b.build());
}

}  // namespace
}  // namespace kvb
