// The synthetic bases: the same options give the same base, every record
// invariant holds, generated bases have the promised shape, the sample has
// what it promises, and recorded changes keep the invariants.
#include "tools/generator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "records/datecode.h"
#include "storage/base.h"
#include "storage/base_writer.h"
#include "storage/error.h"
#include "storage/index_build.h"
#include "support/temp_dir.h"
#include "tools/changes.h"

namespace kvb::gen {
namespace {

using test::TempDir;

// FNV-1a over every field of every record, in array order.
class Fingerprint {
 public:
  // Feeds the eight bytes lowest first, taken by shifting rather than by reading memory, so the
  // hash doesn't depend on the host's byte order.
  void add(int64_t x) {
    for (int i = 0; i < 8; ++i) byte(static_cast<uint8_t>(x >> (8 * i)));
  }
  // The length goes in before the bytes, so that neighbouring texts can't run together: "ab" then
  // "c" hashes differently from "a" then "bc".
  void add(std::string_view s) {
    add(static_cast<int64_t>(s.size()));
    for (char c : s) byte(static_cast<uint8_t>(c));
  }
  // The count goes in first for the same reason as a text's length. An empty list still feeds the
  // eight bytes of its zero, so an entry moving from one list to the next changes the result.
  template <class T>
  void add_list(std::span<const T> xs) {
    add(static_cast<int64_t>(xs.size()));
    for (const T& x : xs) add(x);
  }
  uint64_t value() const { return h_; }

 private:
  // The order matters: FNV-1a xors the byte in first and multiplies after. The product wraps
  // modulo 2^64, which unsigned arithmetic guarantees.
  void byte(uint8_t b) { h_ = (h_ ^ b) * 0x100000001B3ull; }
  uint64_t h_ = 0xCBF29CE484222325ull;
};

// Walks persons with their ascends, then families with their couples, then the strings. Indexes
// are hashed as they stand, so two bases with the same content but differently numbered strings or
// persons get different values.
uint64_t fingerprint(const BaseArrays& a) {
  Fingerprint f;
  for (size_t i = 0; i < a.persons.size(); ++i) {
    const PersonView p = a.persons[i];
    for (int64_t x : {p.first_name, p.surname, p.occurrence, p.photo, p.public_name}) f.add(x);
    f.add_list(p.nicknames);
    f.add_list(p.aliases);
    f.add_list(p.first_name_aliases);
    f.add_list(p.surname_aliases);
    f.add(static_cast<int64_t>(p.titles.size()));
    for (const Title& t : p.titles) {
      // The casts give the braced list a single element type; enums, indexes and dates would not
      // deduce to one otherwise.
      for (int64_t x :
           {int64_t(t.name.kind), int64_t(t.name.name), int64_t(t.ident), int64_t(t.place),
            int64_t(t.start_date), int64_t(t.end_date), int64_t(t.nth)}) {
        f.add(x);
      }
    }
    for (int64_t x : {int64_t(p.occupation), int64_t(p.sex), int64_t(p.birth_place),
                      int64_t(p.death_place), int64_t(p.birth.kind), int64_t(p.birth.date),
                      int64_t(p.death.kind), int64_t(p.death.reason), int64_t(p.death.date)}) {
      f.add(x);
    }
    f.add_list(p.unions);
    for (int64_t x : {p.notes, p.sources, p.index}) f.add(x);
    // A person without parents is hashed as -2, which no family index can equal, so having no
    // parents is never confused with being a child of family 0.
    f.add(a.ascends.parents(i).value_or(-2));
  }
  for (size_t i = 0; i < a.families.size(); ++i) {
    const FamilyView v = a.families[i];
    for (int64_t x : {int64_t(v.marriage), int64_t(v.marriage_place), int64_t(v.divorce.kind),
                      int64_t(v.divorce.date)}) {
      f.add(x);
    }
    f.add_list(v.children);
    for (int64_t x : {v.comment, v.origin_file, v.index, a.couples[i].father, a.couples[i].mother})
      f.add(x);
  }
  for (size_t i = 0; i < a.strings.size(); ++i) f.add(a.strings[i]);
  return f.value();
}

// A code is valid when decoding and encoding it again gives the same number back. The sign is
// tested first, so zero and negative codes are refused without being decoded.
bool valid_date(DateCode d) {
  return d > 0 && datecode::encode(datecode::decode(d)) == d;
}
// An optional date is 0 for none, or else twice a date code. For example 10 is checked as date 5,
// while 11 is odd and fails before any halving. A negative even value such as -4 becomes -2, which
// valid_date refuses.
bool valid_opt_date(OptDateCode d) {
  return d == 0 || (d % 2 == 0 && valid_date(d / 2));
}

// Every invariant a base must satisfy to be written out as source text.
void check_invariants(const BaseArrays& a) {
  const auto np = static_cast<int32_t>(a.persons.size());
  const auto nf = static_cast<int32_t>(a.families.size());
  const auto ns = static_cast<int32_t>(a.strings.size());
  // These sizes are asserted, not just expected, because the loops below index ascends and couples
  // by person and family number. A failed ASSERT leaves this function at once, which is why it
  // returns void.
  ASSERT_EQ(a.ascends.size(), a.persons.size());
  ASSERT_EQ(a.couples.size(), a.families.size());
  // The next two lines read strings 0 and 1, so both have to exist.
  ASSERT_GE(ns, 2);
  EXPECT_EQ(a.strings[0], "");
  EXPECT_EQ(a.strings[1], "?");
  // Holds views into the base's own strings, so nothing is copied. Since insert reports whether
  // the text was new, a second copy of a text fails here; the code below counts on that when it
  // compares names by index.
  std::set<std::string_view> texts;
  for (int32_t i = 0; i < ns; ++i)
    EXPECT_TRUE(texts.insert(a.strings[i]).second) << "stored twice: " << a.strings[i];

  // Only the range is checked. Callers assert it before using the index, since a bad one would
  // make later lookups read outside the strings.
  auto text_ok = [&](StringIndex s) { return s >= 0 && s < ns; };
  auto deleted = [&](FamilyIndex f) { return a.families[f].index == kDeletedFamily; };
  std::set<std::tuple<StringIndex, StringIndex, int32_t>> names;
  for (int32_t i = 0; i < np; ++i) {
    const PersonView p = a.persons[i];
    ASSERT_EQ(p.index, i);
    for (StringIndex s : {p.first_name, p.surname, p.photo, p.public_name, p.occupation,
                          p.birth_place, p.death_place, p.notes, p.sources}) {
      ASSERT_TRUE(text_ok(s)) << "person " << i;
    }
    for (auto list : {p.nicknames, p.aliases, p.first_name_aliases, p.surname_aliases}) {
      // List entries must be above 1, so neither the empty text nor "?" may stand as a nickname or
      // alias. An empty list is how having none is stored.
      for (StringIndex s : list) ASSERT_TRUE(text_ok(s) && s > 1) << "person " << i;
    }
    for (const Title& t : p.titles) {
      ASSERT_TRUE(text_ok(t.ident) && text_ok(t.place) && text_ok(t.name.name));
      EXPECT_TRUE(valid_opt_date(t.start_date) && valid_opt_date(t.end_date));
    }
    // The date is looked at only when the kind says there is one. For NoBirthDate, and for deaths
    // other than Dead, its value isn't checked.
    if (p.birth.kind != Birth::Kind::NoBirthDate) {
      EXPECT_TRUE(valid_date(p.birth.date)) << "person " << i;
    }
    if (p.death.kind == Death::Kind::Dead) {
      EXPECT_TRUE(valid_date(p.death.date)) << "person " << i;
    }
    // Strings 0 and 1 were checked above, so index 1 means "?". Persons with both names unknown
    // may repeat freely; all others must differ in first name, surname or occurrence number.
    if (!(p.first_name == 1 && p.surname == 1)) {
      EXPECT_TRUE(names.insert({p.first_name, p.surname, p.occurrence}).second)
          << "two persons named " << a.strings[p.first_name] << "." << p.occurrence << " "
          << a.strings[p.surname];
    }
    for (size_t k = 0; k < p.unions.size(); ++k) {
      const FamilyIndex f = p.unions[k];
      ASSERT_TRUE(f >= 0 && f < nf) << "person " << i;
      EXPECT_FALSE(deleted(f)) << "person " << i << " lists deleted family " << f;
      EXPECT_TRUE(a.couples[f].father == i || a.couples[f].mother == i)
          << "person " << i << " family " << f;
      // The comparison is strict, so it refuses duplicates as well as disorder: unions 3, 3 fail
      // just as 5, 3 do.
      if (k > 0) {
        EXPECT_LT(p.unions[k - 1], f) << "unions out of order, person " << i;
      }
    }
    // One half of the link between parents and children: the family a person names as parents must
    // list that person. The family loop below checks the other half.
    if (const auto parents = a.ascends.parents(i)) {
      ASSERT_TRUE(*parents >= 0 && *parents < nf) << "person " << i;
      const auto children = a.families[*parents].children;
      EXPECT_TRUE(std::find(children.begin(), children.end(), i) != children.end())
          << "person " << i;
    }
  }
  // Counts how often each person appears in the children of live families. It is sized by the
  // person count and indexed only after the child's range has been asserted.
  std::vector<int> child_of(np, 0);
  for (int32_t f = 0; f < nf; ++f) {
    const FamilyView v = a.families[f];
    ASSERT_TRUE(text_ok(v.origin_file));
    // A deleted family keeps its slot, so the numbers of later families don't shift. Only its
    // origin file is checked; its couple, children and dates are passed over.
    if (v.index == kDeletedFamily) continue;
    ASSERT_EQ(v.index, f);
    ASSERT_TRUE(text_ok(v.marriage_place) && text_ok(v.comment));
    EXPECT_TRUE(valid_opt_date(v.marriage) && valid_opt_date(v.divorce.date)) << "family " << f;
    const Couple c = a.couples[f];
    ASSERT_TRUE(c.father >= 0 && c.father < np && c.mother >= 0 && c.mother < np) << "family " << f;
    EXPECT_NE(c.father, c.mother);
    // The reverse of the check on unions above: each parent must list this family. Together they
    // make sure that neither side of the link can be changed alone.
    for (PersonIndex parent : {c.father, c.mother}) {
      const auto u = a.persons.unions(parent);
      EXPECT_TRUE(std::find(u.begin(), u.end(), f) != u.end())
          << "family " << f << " parent " << parent;
    }
    for (PersonIndex ch : v.children) {
      ASSERT_TRUE(ch >= 0 && ch < np) << "family " << f;
      // Fails for a child that names another family, or none, as its parents. So a person listed
      // by two families is caught here for at least one of them.
      EXPECT_EQ(a.ascends.parents(ch), std::optional<FamilyIndex>(f))
          << "family " << f << " child " << ch;
      ++child_of[ch];
    }
  }
  // Catches what the parents check can't: a child listed twice in the same family names the right
  // parents both times, and only the count of 2 gives it away.
  for (int32_t i = 0; i < np; ++i)
    EXPECT_LE(child_of[i], 1) << "person " << i << " is a child twice";
}

BaseArrays generated(int32_t persons, uint64_t seed = 1) {
  return generate_base({persons, seed});
}

TEST(Generator, SameOptionsSameBase) {
  const uint64_t a = fingerprint(generated(5000, 42));
  EXPECT_EQ(a, fingerprint(generated(5000, 42)));
  // Guards against a seed that is ignored: without this line, a generator returning one fixed base
  // would pass the comparison above.
  EXPECT_NE(a, fingerprint(generated(5000, 43)));
  // Pinned: the generator must not depend on the platform or the standard
  // library (its PRNG and range mapping are its own). Changing the generator
  // on purpose changes this value.
  EXPECT_EQ(fingerprint(generated(2000, 1)), 0xAD4F880FE2F9FEC5ull);
}

TEST(Generator, ExactPersonCountAndInvariants) {
  // The small counts are the edge cases: 0 gives an empty base, and with 1 no family can exist,
  // because father and mother must be different persons.
  for (int32_t n : {0, 1, 2, 3, 7, 100, 4000}) {
    for (uint64_t seed : {1u, 2u, 99u}) {
      SCOPED_TRACE(testing::Message() << n << " persons, seed " << seed);
      const BaseArrays a = generated(n, seed);
      EXPECT_EQ(a.persons.size(), static_cast<size_t>(n));
      check_invariants(a);
      // A failed ASSERT inside check_invariants returns only from that function. Without this line
      // the loops would go on to further bases after a broken one.
      if (HasFatalFailure()) return;
    }
  }
  // A negative count must be refused with the storage Error rather than treated as an empty base.
  EXPECT_THROW(generated(-1), Error);
}

// Counts of what a base holds.
struct Shape {
  // The counters below from occupation to surname_aliases, and occurrences, cover named persons
  // only, that is those whose names aren't both "?". They count persons, not entries: someone with
  // three titles adds 1 to titles.
  int32_t persons = 0, named = 0, families = 0, deleted = 0, remarriages = 0;
  int32_t occupation = 0, dated = 0, notes = 0, multiline_notes = 0, notes_ending_newline = 0;
  int32_t titles = 0, public_name = 0, nicknames = 0, aliases = 0, first_aliases = 0,
          surname_aliases = 0;
  int32_t unknown_parent = 0, comments = 0, empty_origin = 0, occurrences = 0;
  int32_t max_children = 0, largest_group = 0;
  // These are views into the strings of the base that was measured, so that base has to outlive
  // the Shape.
  std::set<std::string_view> firsts, surnames, origins;
  // Enum values are kept as ints. The tests look at the size of each set, that is at how many
  // different values occurred.
  std::set<int> birth_kinds, death_kinds, reasons, sexes, date_forms, children_counts, title_kinds;
};

// Splits the year-only form by precision, so that each precision counts as a form of its own. The
// offset of 2 leaves room for the two other forms, and with six precisions the tests can expect 2
// + 6 = 8 values.
int date_form(DateCode d) {
  const Date x = datecode::decode(d);
  return x.form == Date::Form::YearOnly ? 2 + static_cast<int>(x.precision)
                                        : static_cast<int>(x.form);
}

Shape shape_of(const BaseArrays& a) {
  Shape s;
  s.persons = static_cast<int32_t>(a.persons.size());
  auto unknown = [&](PersonIndex i) {
    return a.persons[i].first_name == 1 && a.persons[i].surname == 1;
  };
  for (int32_t i = 0; i < s.persons; ++i) {
    const PersonView p = a.persons[i];
    // Taken before the unknown persons are skipped, so their sex counts too.
    s.sexes.insert(static_cast<int>(p.sex));
    if (unknown(i)) continue;
    ++s.named;
    s.firsts.insert(a.strings[p.first_name]);
    s.surnames.insert(a.strings[p.surname]);
    // The comparison adds 1 or 0. Index 0 is the empty text, so nonzero means that the field is
    // filled; the similar lines below work the same way.
    s.occupation += p.occupation != 0;
    s.birth_kinds.insert(static_cast<int>(p.birth.kind));
    s.death_kinds.insert(static_cast<int>(p.death.kind));
    if (p.birth.kind != Birth::Kind::NoBirthDate) {
      ++s.dated;
      s.date_forms.insert(date_form(p.birth.date));
    }
    if (p.death.kind == Death::Kind::Dead) {
      s.reasons.insert(static_cast<int>(p.death.reason));
      s.date_forms.insert(date_form(p.death.date));
    }
    if (p.notes != 0) {
      const std::string_view n = a.strings[p.notes];
      ++s.notes;
      // Counts a newline anywhere but in the last place. In "a\nb" it is found at 1, below 2, and
      // counts; in "a\n" it is at 1, not below 1, and doesn't. Without a newline, npos is larger
      // than any size. The subtraction needs a text that isn't empty, which holds as the empty one
      // is index 0.
      s.multiline_notes += n.find('\n') < n.size() - 1;
      s.notes_ending_newline += n.back() == '\n';
    }
    s.titles += !p.titles.empty();
    for (const Title& t : p.titles) s.title_kinds.insert(static_cast<int>(t.name.kind));
    s.public_name += p.public_name != 0;
    s.nicknames += !p.nicknames.empty();
    s.aliases += !p.aliases.empty();
    s.first_aliases += !p.first_name_aliases.empty();
    s.surname_aliases += !p.surname_aliases.empty();
    s.occurrences += p.occurrence != 0;
  }
  // Groups: families joined through shared fathers and mothers.
  std::vector<int32_t> root(a.families.size());
  // Each family starts as a group of its own; the loop over persons below then merges them.
  std::iota(root.begin(), root.end(), 0);
  // Finds the representative of a group. Each step also points the entry at its grandparent, which
  // keeps the paths short when a long chain of remarriages has been joined.
  auto find = [&](int32_t f) {
    while (root[f] != f) f = root[f] = root[root[f]];
    return f;
  };
  for (int32_t i = 0; i < s.persons; ++i) {
    const auto u = a.persons.unions(i);
    // Ties each later family of a person to the first one. With unions 4, 9, 12, families 9 and 12
    // join the group of 4. Persons with fewer than two unions join nothing, since k starts at 1.
    for (size_t k = 1; k < u.size(); ++k) root[find(u[k])] = find(u[0]);
  }
  std::map<int32_t, int32_t> group_size;
  for (size_t f = 0; f < a.families.size(); ++f) {
    const FamilyView v = a.families[f];
    s.origins.insert(a.strings[v.origin_file]);
    // Counted before the test for deletion, as is the family total, so the share of empty origins
    // has to be taken over all families and not just the live ones.
    s.empty_origin += v.origin_file == 0;
    ++s.families;
    if (v.index == kDeletedFamily) {
      ++s.deleted;
      continue;
    }
    const Couple c = a.couples[f];
    // Calling front() on these needs both lists to hold something, which follows from the rule
    // that each parent of a live family lists it.
    const auto fu = a.persons.unions(c.father), mu = a.persons.unions(c.mother);
    // A family is a remarriage when it isn't the first union of its father or of its mother. For a
    // father with unions 4 and 9, family 9 counts. It adds 1 at most, even when both parents were
    // married before.
    s.remarriages +=
        fu.front() != static_cast<FamilyIndex>(f) || mu.front() != static_cast<FamilyIndex>(f);
    s.unknown_parent += unknown(c.father) || unknown(c.mother);
    s.comments += v.comment != 0;
    s.children_counts.insert(static_cast<int>(v.children.size()));
    s.max_children = std::max(s.max_children, static_cast<int32_t>(v.children.size()));
    // A marriage is an optional date, so it is halved to get the date code that date_form decodes.
    if (v.marriage != 0) s.date_forms.insert(date_form(v.marriage / 2));
    // All merging is done by now, so representatives no longer change and can serve as keys. Only
    // live families reach this line; a deleted one adds nothing to a group's size.
    s.largest_group = std::max(s.largest_group, ++group_size[find(static_cast<int32_t>(f))]);
  }
  return s;
}

TEST(Generator, ShapeOfALargeBase) {
  const BaseArrays a = generated(100000, 7);
  const Shape s = shape_of(a);
  // A percentage. The second argument matters: traits of persons are measured against named
  // persons, remarriages and comments against live families, deletions and origins against all
  // families.
  auto share = [&](int32_t n, int32_t of) { return 100.0 * n / of; };
  const int32_t live = s.families - s.deleted;

  EXPECT_EQ(s.persons, 100000);
  EXPECT_NEAR(share(s.occupation, s.named), 30, 5);
  EXPECT_NEAR(share(s.dated, s.named), 80, 4);
  EXPECT_NEAR(share(s.notes, s.named), 5, 1);
  EXPECT_GT(s.multiline_notes, s.notes / 2);
  EXPECT_GT(s.notes_ending_newline, 0);
  EXPECT_NEAR(share(s.titles, s.named), 0.5, 0.25);
  // One wide band, 0.5 to 3.5 percent, serves all five rare fields.
  for (int32_t few : {s.public_name, s.nicknames, s.aliases, s.first_aliases, s.surname_aliases}) {
    EXPECT_NEAR(share(few, s.named), 2, 1.5);
  }
  EXPECT_NEAR(share(s.deleted, s.families), 1, 0.5);
  EXPECT_NEAR(share(s.remarriages, live), 10, 5);
  EXPECT_NEAR(share(s.comments, live), 3, 1.5);
  EXPECT_NEAR(share(s.empty_origin, s.families), 0.5, 0.4);
  EXPECT_GT(s.unknown_parent, 0);
  EXPECT_GT(s.occurrences, 0);
  // Large groups come from persons who share families in a chain, so this shows that the base
  // holds more than isolated second marriages.
  EXPECT_GE(s.largest_group, 10) << "no long chain of remarriages";

  EXPECT_GT(s.firsts.size(), 2000u);
  EXPECT_GT(s.surnames.size(), 2000u);
  auto any_name = [&](auto&& pred) {
    return std::any_of(s.surnames.begin(), s.surnames.end(), pred);
  };
  // Texts are Latin-1, one byte a letter: E9 is a small e with an acute accent, and C9 in the next
  // check is its capital, wanted at the start of a surname.
  EXPECT_TRUE(any_name([](std::string_view n) { return n.find('\xE9') != n.npos; }));
  EXPECT_TRUE(any_name([](std::string_view n) { return n[0] == '\xC9'; }));
  for (std::string_view particle : {"de ", "van ", "Saint-"}) {
    EXPECT_TRUE(any_name([&](std::string_view n) { return n.starts_with(particle); })) << particle;
  }
  // Compares the whole set, so an origin file outside the known three fails as well as a missing
  // one.
  EXPECT_EQ(s.origins,
            (std::set<std::string_view>{"", kOriginFiles[0], kOriginFiles[1], kOriginFiles[2]}));

  EXPECT_EQ(s.max_children, 6);
  // With a maximum of 6, seven different counts mean that every number of children from 0 to 6
  // occurs.
  EXPECT_EQ(s.children_counts.size(), 7u);
  EXPECT_EQ(s.sexes.size(), 3u);
  EXPECT_EQ(s.birth_kinds.size(), 3u);
  EXPECT_EQ(s.death_kinds.size(), 5u);
  EXPECT_EQ(s.reasons.size(), 5u);
  EXPECT_EQ(s.date_forms.size(), 8u) << "day-month-year, month-year and six precisions";
  EXPECT_EQ(s.title_kinds.size(), 3u);
}

TEST(Generator, LargeBasesStayWithinTheirPools) {
  // Names come from pools of a few thousand texts, whatever the base size:
  // persons multiply, texts do not (except notes, one per noted person).
  const BaseArrays a = generated(300000, 3);
  const Shape s = shape_of(a);
  EXPECT_LT(s.firsts.size(), 3100u);
  EXPECT_LT(s.surnames.size(), 4100u);
  // Each noted person may bring one text of their own, so the notes are allowed for on top of a
  // fixed 15000 for everything else. A text made up per person would soon break the bound at
  // 300000 persons.
  EXPECT_LT(a.strings.size(), static_cast<size_t>(s.notes) + 15000);
}

TEST(SampleBase, HasWhatItPromises) {
  const BaseArrays a = sample_base();
  check_invariants(a);
  const Shape s = shape_of(a);
  auto text = [&](StringIndex i) { return a.strings[static_cast<size_t>(i)]; };

  EXPECT_GE(s.persons, 30);
  EXPECT_EQ(s.deleted, 1);
  EXPECT_GE(s.remarriages, 2);
  EXPECT_EQ(s.death_kinds.size(), 5u);
  EXPECT_EQ(s.reasons.size(), 5u);
  EXPECT_EQ(s.birth_kinds.size(), 3u);
  EXPECT_EQ(s.date_forms.size(), 8u);
  EXPECT_EQ(s.title_kinds.size(), 3u);
  EXPECT_GE(s.multiline_notes, 1);
  EXPECT_GE(s.notes_ending_newline, 1);
  EXPECT_GE(s.comments, 1);
  EXPECT_GE(s.occurrences, 2);
  EXPECT_GT(s.public_name + s.nicknames + s.aliases + s.first_aliases + s.surname_aliases, 4);
  EXPECT_TRUE(s.origins.contains(kOriginFiles[0]) && s.origins.contains(kOriginFiles[1]));
  EXPECT_TRUE(s.origins.contains(""));

  // Titles: with and without dates and nth, ending on each kind of tail.
  std::set<std::string> tails;
  // Flags gathered over the whole base: it is enough that some person or family shows each case.
  bool year_zero = false, negative_year = false, divorce_dated = false, divorce_undated = false;
  bool photo = false, sources = false, places = false;
  auto see_year = [&](int32_t y) {
    year_zero |= y == 0;
    negative_year |= y < 0;
  };
  for (size_t i = 0; i < a.persons.size(); ++i) {
    const PersonView p = a.persons[i];
    for (const Title& t : p.titles) {
      // Spells which optional parts a title has: s for a start date, e for an end date, n for nth.
      // A title with start and nth but no end gives "sn", and a bare one gives the empty string.
      tails.insert(std::string(t.start_date ? "s" : "") + (t.end_date ? "e" : "") +
                   (t.nth ? "n" : ""));
    }
    if (p.birth.kind != Birth::Kind::NoBirthDate) see_year(datecode::decode(p.birth.date).year);
    if (p.death.kind == Death::Kind::Dead) see_year(datecode::decode(p.death.date).year);
    photo |= p.photo != 0;
    sources |= p.sources != 0;
    // Both places must belong to the same person, unlike photo and sources, which may come from
    // different ones.
    places |= p.birth_place != 0 && p.death_place != 0;
  }
  EXPECT_TRUE(tails.contains("") && tails.contains("sen") && tails.contains("sn") &&
              tails.contains("s") && tails.contains("e"));
  EXPECT_TRUE(year_zero && negative_year);
  EXPECT_TRUE(photo && sources && places);

  bool all_unknown = false, child_with_father_surname = false, child_without = false;
  for (size_t f = 0; f < a.families.size(); ++f) {
    const FamilyView v = a.families[f];
    if (v.index == kDeletedFamily) continue;
    // The conditional picks one of two variables and the assignment sets it, so each divorce marks
    // either the dated or the undated case.
    if (v.divorce.kind == Divorce::Kind::Divorced)
      (v.divorce.date ? divorce_dated : divorce_undated) = true;
    const Couple c = a.couples[f];
    auto unknown = [&](PersonIndex i) {
      return text(a.persons[i].first_name) == "?" && text(a.persons[i].surname) == "?";
    };
    // Starts from the parents, and each child can only turn it false. A childless couple of
    // unknowns would stay true, so the last line of the loop also asks for children.
    bool all = unknown(c.father) && unknown(c.mother);
    for (PersonIndex ch : v.children) {
      all = all && unknown(ch);
      (a.persons[ch].surname == a.persons[c.father].surname ? child_with_father_surname
                                                            : child_without) = true;
    }
    all_unknown |= all && !v.children.empty();
  }
  EXPECT_TRUE(all_unknown);
  EXPECT_TRUE(child_with_father_surname && child_without);
  EXPECT_TRUE(divorce_dated && divorce_undated);
}

// Changes recorded over a base keep every invariant, through the patch file
// and after a rebuild.
TEST(RecordChanges, KeepInvariants) {
  // The 0 case starts from an empty base, so the changes have to create the first persons and
  // families themselves.
  for (const int32_t persons : {-1, 3000, 0}) {  // -1: the sample
    SCOPED_TRACE(persons);
    TempDir dir;
    const BaseArrays original = persons < 0 ? sample_base() : generated(persons, 5);
    write_base_arrays(dir / "b", original);
    {
      // The inner scope closes this base before it is opened again. What is checked below
      // therefore comes from the written patches and not from changes still held in memory.
      auto base = open_base(dir / "b");
      record_changes(*base, 60, 9);
      base->write_patches();
    }
    auto base = open_base(dir / "b");
    EXPECT_FALSE(base->patches().persons.empty());
    // A reference, not a copy, so base has to stay open while changed is in use.
    const BaseArrays& changed = base->load_all();
    check_invariants(changed);
    EXPECT_GT(changed.persons.size(), original.persons.size());
    EXPECT_GT(changed.families.size(), original.families.size());
    EXPECT_NE(fingerprint(changed), fingerprint(original));

    // Writes the changed base over the old one with the changes folded in, which is why the
    // reopened base must have no patches left.
    write_base(dir / "b", *base);
    auto rebuilt = open_base(dir / "b");
    EXPECT_TRUE(rebuilt->patches().persons.empty());
    check_invariants(rebuilt->load_all());
    // The new persons are found by name in the rebuilt indexes.
    const PersonIndex last = static_cast<PersonIndex>(rebuilt->arrays().persons.size()) - 1;
    const PersonView p = rebuilt->arrays().persons[static_cast<size_t>(last)];
    const std::string name = std::string(rebuilt->arrays().strings[p.first_name]) + " " +
                             std::string(rebuilt->arrays().strings[p.surname]);
    // Several persons can share a first name and surname, so the test looks for the index among
    // the results instead of expecting a single one.
    const auto found = rebuilt->persons_by_name(name);
    EXPECT_TRUE(std::find(found.begin(), found.end(), last) != found.end()) << name;
  }
}

// The name patches file every changed person under every form the index
// builder files it under: a person is found by each of its forms in the
// patched base as in the base rebuilt.
TEST(RecordChanges, ThePatchedBaseFindsEveryoneByItsForms) {
  for (const uint64_t seed : {1, 2, 3, 4, 5}) {
    SCOPED_TRACE(seed);
    TempDir dir;
    // Seed 5 stands for the sample base; the other seeds generate small bases of 200 persons. In
    // each case the seed also drives the changes.
    write_base_arrays(dir / "b", seed == 5 ? sample_base() : generated(200, seed));
    {
      auto base = open_base(dir / "b");
      record_changes(*base, 50, seed);
      base->write_patches();
    }
    // Each form of each person, and whether the patched base finds it by it.
    std::map<std::pair<std::string, PersonIndex>, bool> patched;
    {
      auto base = open_base(dir / "b");
      const BaseArrays& a = base->load_all_with_changes();
      for (size_t i = 0; i < a.persons.size(); ++i) {
        const PersonView p = a.persons[i];
        std::vector<std::string> forms = index::person_name_forms(a, static_cast<PersonIndex>(i));
        // Adds the full name, first name then surname, to the index builder's forms, so this
        // lookup is covered too.
        forms.push_back(std::string(a.strings[p.first_name]) + " " +
                        std::string(a.strings[p.surname]));
        for (const std::string& f : forms) {
          const std::vector<PersonIndex> found = base->persons_by_name(f);
          // The key joins form and person, since one form can belong to several persons. A form
          // that comes up twice for one person just stores the same answer again.
          patched[{f, static_cast<PersonIndex>(i)}] =
              std::find(found.begin(), found.end(), static_cast<PersonIndex>(i)) != found.end();
        }
      }
      // Comes after all the lookups, because it replaces the base on disk that the patched answers
      // are meant to describe.
      write_base(dir / "b", *base);
    }
    auto rebuilt = open_base(dir / "b");
    for (const auto& [form_of, found] : patched) {
      const auto& [form, i] = form_of;
      const std::vector<PersonIndex> expected = rebuilt->persons_by_name(form);
      // Compares the two answers instead of requiring a hit: a form the rebuilt base doesn't find
      // has to be missing from the patched one too. The person's index serves for both, so the
      // rebuild must keep the numbering.
      EXPECT_EQ(found, std::find(expected.begin(), expected.end(), i) != expected.end())
          << i << " by " << form;
    }
  }
}

TEST(RecordChanges, SameSeedSameChanges) {
  TempDir dir;
  write_base_arrays(dir / "a", generated(2000, 1));
  write_base_arrays(dir / "b", generated(2000, 1));
  for (const char* name : {"a", "b"}) {
    auto base = open_base(dir / name);
    record_changes(*base, 25, 4);
    base->write_patches();
  }
  // Comparing raw bytes is stricter than comparing records: the order and the encoding of what was
  // written have to match as well.
  EXPECT_EQ(test::read_file(dir / "a.kvb/kv9"), test::read_file(dir / "b.kvb/kv9"));
}

}  // namespace
}  // namespace kvb::gen
