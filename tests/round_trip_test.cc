// The round trip: the text the exporter writes for a base compiles to a base
// whose text is the same, on one channel and split by origin file, for
// generated bases of many seeds and sizes and for the sample base; and the
// text of any compiled base compiles again to itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>

#include "compile/compiler.h"
#include "records/datecode.h"
#include "support/base_builder.h"
#include "support/source_text.h"
#include "tools/generator.h"

namespace kvb {
namespace {

compile::CompileOptions quiet() {
  compile::CompileOptions o;
  o.progress = [](std::string_view) {};
  return o;
}

// The files of an -odir export compiled as the command line would: standard
// output first ("-"), then every file that is not empty.
BaseArrays compile_files(const std::map<std::string, std::string>& files) {
  compile::Compiler c(quiet());
  const auto out = files.find("");
  if (out != files.end()) c.read_text(out->second, "-", "");
  for (const auto& [origin, text] : files) {
    if (!origin.empty() && !text.empty()) c.read_text(text, origin, origin);
  }
  return c.finish();
}

// The non-empty parts of an -odir export.
std::map<std::string, std::string> written(const std::map<std::string, std::string>& files) {
  std::map<std::string, std::string> out;
  for (const auto& [origin, text] : files) {
    if (!text.empty()) out[origin] = text;
  }
  return out;
}

void expect_round_trip(const BaseArrays& base, const std::string& name) {
  SCOPED_TRACE(name);
  const std::string text = test::source_text(base);
  const BaseArrays once = compile::compile_text(text);
  const std::string again = test::source_text(once);
  EXPECT_EQ(again, text);
  // Idempotence: the export of a compiled base compiles to the same export.
  EXPECT_EQ(test::source_text(compile::compile_text(again)), again);

  const auto files = test::source_files(base);
  const BaseArrays split = compile_files(files);
  EXPECT_EQ(written(test::source_files(split)), written(files));
}

TEST(RoundTrip, GeneratedBasesOfManySeedsAndSizes) {
  for (uint64_t seed = 1; seed <= 40; ++seed) {
    expect_round_trip(gen::generate_base({300, seed}), "300 persons, seed " + std::to_string(seed));
  }
  for (uint64_t seed = 1; seed <= 12; ++seed) {
    expect_round_trip(gen::generate_base({3000, seed}),
                      "3000 persons, seed " + std::to_string(seed));
  }
  for (int32_t persons : {0, 1, 2, 7}) {
    expect_round_trip(gen::generate_base({persons, 5}), std::to_string(persons) + " persons");
  }
}

TEST(RoundTrip, LargeGeneratedBases) {
  for (uint64_t seed : {1, 2, 60}) {  // 60 has a family left out that shaped its group
    expect_round_trip(gen::generate_base({30000, seed}),
                      "30000 persons, seed " + std::to_string(seed));
  }
}

// Random bases of couples married several times, each person's unions in
// any order, some persons described and some children of others: groups the
// writer walks from a family that it does not list first, persons whose
// first union is not their first family in the text.
BaseArrays remarried_base(std::mt19937& rng, int men, int women, int families) {
  test::BaseBuilder b;
  std::vector<PersonIndex> persons;
  for (int i = 0; i < men + women; ++i) {
    const PersonIndex p = b.add_person("P" + std::to_string(i), i % 3 == 0 ? "A" : "B");
    b.edit_person(p, [&](Person& q) {
      q.sex = i < men ? Sex::Male : Sex::Female;
      if (rng() % 2 == 0)
        q.birth = Birth{Birth::Kind::BirthDate, 1000 + static_cast<int>(rng() % 5000)};
    });
    persons.push_back(p);
  }
  std::vector<PersonIndex> not_children = persons;
  std::shuffle(not_children.begin(), not_children.end(), rng);
  for (int f = 0; f < families; ++f) {
    const PersonIndex father = static_cast<PersonIndex>(rng() % static_cast<unsigned>(men));
    const PersonIndex mother = static_cast<PersonIndex>(men + rng() % static_cast<unsigned>(women));
    std::vector<PersonIndex> children;
    while (!not_children.empty() && rng() % 3 == 0) {
      const PersonIndex c = not_children.back();
      not_children.pop_back();
      if (c != father && c != mother) children.push_back(c);
    }
    b.add_family(father, mother, children);
  }
  for (PersonIndex p : persons) {
    std::vector<FamilyIndex> unions;
    for (int f = 0; f < families; ++f) {
      const Couple c = b.couple(f);
      if (c.father == p || c.mother == p) unions.push_back(f);
    }
    std::shuffle(unions.begin(), unions.end(), rng);
    b.set_unions(p, unions);
  }
  return b.build();
}

// Whether both forms of the text compile back exactly; idempotence checked.
bool round_trips(const BaseArrays& base) {
  const std::string text = test::source_text(base);
  const std::string again = test::source_text(compile::compile_text(text));
  EXPECT_EQ(test::source_text(compile::compile_text(again)), again);
  const auto files = test::source_files(base);
  return again == text && written(test::source_files(compile_files(files))) == written(files);
}

// Small groups come back exactly. In dense ones (many persons married four
// to six times, all in one group) the orders of unions tried within the
// compiler's bounds do not always find the writer's: those few print back
// with some families of a group in another order.
TEST(RoundTrip, RemarriagesInAnyOrder) {
  std::mt19937 rng(2024);
  const struct {
    int men, women, families, rounds, most_inexact;
  } shapes[] = {{2, 2, 3, 200, 0}, {2, 3, 5, 200, 0},  {3, 3, 6, 200, 0},
                {4, 4, 8, 200, 0}, {8, 8, 12, 200, 2}, {20, 20, 30, 60, 8}};
  for (const auto& s : shapes) {
    int inexact = 0;
    for (int round = 0; round < s.rounds; ++round) {
      SCOPED_TRACE(std::to_string(s.families) + " families, round " + std::to_string(round));
      if (!round_trips(remarried_base(rng, s.men, s.women, s.families))) ++inexact;
      if (HasFailure()) return;
    }
    EXPECT_LE(inexact, s.most_inexact) << s.families << " families";
  }
}

// Random small bases where many spouses are unknown ("? ?" on the family
// line, which the text cannot tell apart), some married several times and
// some to each other (a family the writer leaves out): the text need not
// come back, but what it compiles to must print a text that compiles to
// itself.
TEST(RoundTrip, UnknownSpousesCompileToTextsThatCompileToThemselves) {
  std::mt19937 rng(2);
  const int32_t born = datecode::encode(Date::year_only(Precision::Exact, 1870));
  for (int round = 0; round < 5000; ++round) {
    const int men = 2 + static_cast<int>(rng() % 4), women = 2 + static_cast<int>(rng() % 4);
    const int unknowns = 1 + static_cast<int>(rng() % 4),
              families = 3 + static_cast<int>(rng() % 8);
    test::BaseBuilder b;
    auto add = [&](const std::string& first, const std::string& surname, Sex sex, bool dated) {
      const PersonIndex p = b.add_person(first, surname);
      b.edit_person(p, [&](Person& q) {
        q.sex = sex;
        if (dated) q.birth = Birth{Birth::Kind::BirthDate, born};
      });
      return p;
    };
    std::vector<PersonIndex> fathers, mothers, unknown_fathers, unknown_mothers;
    for (int i = 0; i < men; ++i) {
      fathers.push_back(add("M" + std::to_string(i), "A", Sex::Male, rng() % 2 == 0));
    }
    for (int i = 0; i < women; ++i) {
      mothers.push_back(add("W" + std::to_string(i), "A", Sex::Female, rng() % 2 == 0));
    }
    for (int i = 0; i < unknowns; ++i) {
      unknown_fathers.push_back(add("?", "?", Sex::Male, false));
      unknown_mothers.push_back(add("?", "?", Sex::Female, false));
    }
    auto any = [&](const std::vector<PersonIndex>& of) { return of[rng() % of.size()]; };
    for (int f = 0; f < families; ++f) {
      const unsigned kind = rng() % 6;  // 0, 1, 2: an unknown father, mother or both
      const PersonIndex father = kind == 0 || kind == 2 ? any(unknown_fathers) : any(fathers);
      const PersonIndex mother = kind == 1 || kind == 2 ? any(unknown_mothers) : any(mothers);
      b.add_family(father, mother);
    }
    const std::string text = test::source_text(b.build());
    SCOPED_TRACE(text);
    const std::string once = test::source_text(compile::compile_text(text));
    ASSERT_EQ(test::source_text(compile::compile_text(once)), once) << "round " << round;
  }
}

TEST(RoundTrip, SampleBase) {
  expect_round_trip(gen::sample_base(), "sample");
  // Its two origin files and the rest, as the files of an -odir export.
  const auto files = written(test::source_files(gen::sample_base()));
  EXPECT_EQ(files.size(), 3u);
}

}  // namespace
}  // namespace kvb
