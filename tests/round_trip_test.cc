// The round trip: the text the exporter writes for a base compiles to a base
// whose text is the same, on one channel and split by origin file, for
// generated bases of many seeds and sizes and for the sample base; and the
// text of any compiled base compiles again to itself.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "compile/compiler.h"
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

// A family that the writer leaves out (all its persons unknown) among
// others of its group: it linked and ordered the group, and the text cannot
// say so (docs/source-format.md). The generator makes one now and then in
// large bases; there the text need only compile to itself afterwards.
bool has_hidden_family(const BaseArrays& a) {
  auto unknown = [&](PersonIndex p) {
    const PersonView v = a.persons[static_cast<size_t>(p)];
    return a.strings.text(v.first_name) == "?" && a.strings.text(v.surname) == "?";
  };
  for (size_t f = 0; f < a.families.size(); ++f) {
    const FamilyView fam = a.families[f];
    if (fam.index == kDeletedFamily) continue;
    const Couple& c = a.couples[f];
    if (!unknown(c.father) || !unknown(c.mother)) continue;
    bool all = true;
    for (PersonIndex child : fam.children) all = all && unknown(child);
    if (all && a.persons.unions(static_cast<size_t>(c.father)).size() +
                       a.persons.unions(static_cast<size_t>(c.mother)).size() >
                   2) {
      return true;
    }
  }
  return false;
}

void expect_round_trip(const BaseArrays& base, const std::string& name) {
  SCOPED_TRACE(name);
  const bool exact = !has_hidden_family(base);
  const std::string text = test::source_text(base);
  const BaseArrays once = compile::compile_text(text);
  const std::string again = test::source_text(once);
  if (exact) {
    EXPECT_EQ(again, text);
  }
  // Idempotence: the export of a compiled base compiles to the same export.
  EXPECT_EQ(test::source_text(compile::compile_text(again)), again);

  const auto files = test::source_files(base);
  const BaseArrays split = compile_files(files);
  if (exact) {
    EXPECT_EQ(written(test::source_files(split)), written(files));
  }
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

TEST(RoundTrip, SampleBase) {
  expect_round_trip(gen::sample_base(), "sample");
  // Its two origin files and the rest, as the files of an -odir export.
  const auto files = written(test::source_files(gen::sample_base()));
  EXPECT_EQ(files.size(), 3u);
}

}  // namespace
}  // namespace kvb
