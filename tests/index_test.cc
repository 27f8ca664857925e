// Index construction, and the lookups that read the indexes back.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>

#include "names/name_key.h"
#include "storage/base.h"
#include "storage/base_layout.h"
#include "storage/base_writer.h"
#include "storage/index_build.h"
#include "support/base_builder.h"
#include "support/temp_dir.h"
#include "tools/generator.h"

namespace kvb {
namespace {

using index::kNameBuckets;

// A base made person by person through the base builder, with "?" as
// string 1. arrays() builds it at its first call; afterwards str() finds the
// first index of a text in the built strings and another() names a string
// index beyond them (for a patch to fill).
struct Arrays {
  test::BaseBuilder b;
  std::optional<BaseArrays> built;
  StringIndex next_string = 0;

  Arrays() { b.intern("?"); }
  StringIndex str(const std::string& s) {
    if (!built) return b.intern(s);
    for (size_t i = 0; i < built->strings.size(); ++i) {
      if (built->strings[i] == s) return static_cast<StringIndex>(i);
    }
    ADD_FAILURE() << "no string " << s;
    return -1;
  }
  StringIndex another(const std::string& s) {
    if (!built) return b.add_string(s);
    return next_string++;
  }
  PersonIndex person(const std::string& first, const std::string& last, Sex sex = Sex::Male) {
    Person p;
    p.first_name = str(first);
    p.surname = str(last);
    p.sex = sex;
    return add(p);
  }
  PersonIndex add(const Person& p) { return b.add_person(p); }
  Person get(PersonIndex i) const { return to_owned(b.person(i)); }
  void put(const Person& p) { b.set_person(p.index, p); }
  FamilyIndex family(PersonIndex father, PersonIndex mother,
                     std::vector<PersonIndex> children = {}) {
    return b.add_family(father, mother, std::move(children));
  }
  const BaseArrays& arrays() {
    if (!built) {
      built = b.build();
      next_string = static_cast<StringIndex>(built->strings.size());
    }
    return *built;
  }
};

uint32_t bucket(const std::string& text) {
  return layout::name_hash(name_key(text)) % kNameBuckets;
}
uint32_t folded_bucket(const std::string& folded) {
  return layout::name_hash(sound_key(reduce_particles(folded))) % kNameBuckets;
}

// The buckets holding `x`.
std::vector<uint32_t> buckets_of(const index::Buckets& t, int32_t x) {
  std::vector<uint32_t> out;
  for (uint32_t b = 0; b < t.size(); ++b) {
    for (int32_t y : t[b]) {
      if (y == x) out.push_back(b);
    }
  }
  return out;
}

bool in_bucket(const index::Buckets& t, uint32_t b, int32_t x) {
  return std::find(t[b].begin(), t[b].end(), x) != t[b].end();
}

TEST(IndexBuild, StringHashSizesAndChains) {
  const struct {
    size_t strings;
    uint32_t buckets;
  } rows[] = {{0, 2}, {1, 11}, {3, 31}, {100, 1009}, {1000, 10007}};
  for (const auto& r : rows) {
    BaseArrays a;
    for (size_t i = 0; i < r.strings; ++i) a.strings.push_back("s" + std::to_string(i));
    const index::StringHash h = index::build_string_hash(a);
    EXPECT_EQ(h.heads.size(), r.buckets);
    EXPECT_EQ(h.links.size(), r.strings);
    if (r.strings == 0) {
      EXPECT_EQ(h.heads, (std::vector<int32_t>{-1, -1}));
    }
  }
  // Three strings of one bucket (n = 53 for 5 strings): highest index first.
  BaseArrays a;
  a.strings.push_back("");
  a.strings.push_back("?");
  std::vector<std::string> same;
  for (int k = 0; same.size() < 3; ++k) {
    const std::string s = "x" + std::to_string(k);
    if (layout::name_hash(s) % 53 == 7) same.push_back(s);
  }
  for (const auto& s : same) a.strings.push_back(s);
  const index::StringHash h = index::build_string_hash(a);
  ASSERT_EQ(h.heads.size(), 53u);
  EXPECT_EQ(h.heads[7], 4);
  EXPECT_EQ(h.links[4], 3);
  EXPECT_EQ(h.links[3], 2);
  EXPECT_EQ(h.links[2], -1);
}

TEST(IndexBuild, NameIndexAndFsnames) {
  Arrays t;
  const PersonIndex jean = t.person("Jean", "de La Fontaine");
  const PersonIndex twin1 = t.person("Anne", "Roy");
  const PersonIndex twin2 = t.person("Anne", "Roy");
  const PersonIndex anon = t.person("?", "Roy");
  const index::Buckets names = index::build_name_index(t.arrays());
  const index::Buckets fs = index::build_fsname_table(t.arrays());

  EXPECT_EQ(bucket("jean de la fontaine"), layout::name_hash("jnlfntin") % kNameBuckets);
  EXPECT_EQ(buckets_of(names, jean), std::vector<uint32_t>{bucket("jean de la fontaine")});
  // Two persons of one name: both in the bucket, the later first.
  const auto& roy = names[bucket("Anne Roy")];
  ASSERT_GE(roy.size(), 2u);
  EXPECT_EQ(roy[0], twin2);
  EXPECT_EQ(roy[1], twin1);
  // An unnamed person is in no bucket, and its "?" first name in no fsname bucket.
  EXPECT_TRUE(buckets_of(names, anon).empty());
  EXPECT_TRUE(buckets_of(fs, t.str("?")).empty());
  // Each string once, in the bucket of its own key.
  EXPECT_EQ(buckets_of(fs, t.str("Jean")), std::vector<uint32_t>{bucket("Jean")});
  EXPECT_EQ(buckets_of(fs, t.str("de La Fontaine")),
            std::vector<uint32_t>{bucket("de La Fontaine")});
  EXPECT_EQ(buckets_of(fs, t.str("Anne")).size(), 1u);
  EXPECT_EQ(buckets_of(fs, t.str("Roy")).size(), 1u);
}

TEST(IndexBuild, WivesTitlesAndAliases) {
  Arrays t;
  const PersonIndex husband = t.person("Louis", "Martin");
  Person h = t.get(husband);
  h.surname_aliases = {t.str("Martinez")};
  t.put(h);
  const PersonIndex wife = t.person("Claire", "Dubois", Sex::Female);
  const PersonIndex unknown_husband = t.person("Paul", "?");
  Person uh = t.get(unknown_husband);
  uh.surname_aliases = {t.str("Alias")};
  t.put(uh);
  t.family(husband, wife);
  t.family(unknown_husband, wife);

  const PersonIndex king = t.person("Henri", "Bourbon");
  Person k = t.get(king);
  k.titles = {Title{TitleName{TitleName::Kind::NamedTitle, t.str("Henri IV")}, t.str("roi"),
                    t.str("Navarre"), 0, 0, 0},
              Title{TitleName{TitleName::Kind::MainTitle, 0}, t.str("duc"), t.str(""), 0, 0, 0}};
  k.first_name_aliases = {t.str("Enrique")};
  t.put(k);
  const PersonIndex son = t.person("Louis", "Bourbon");
  t.family(king, t.person("Marie", "Medicis", Sex::Female), {son});

  const PersonIndex nick = t.person("Jean", "Valjean");
  Person n = t.get(nick);
  n.aliases = {t.str("Monsieur Madeleine")};
  n.public_name = t.str("Fauchelevent");
  t.put(n);

  const index::Buckets names = index::build_name_index(t.arrays());
  // The wife under her husbands' surnames and surname aliases, except "?".
  for (const char* form : {"claire martin", "claire martinez", "claire alias"}) {
    EXPECT_TRUE(in_bucket(names, folded_bucket(form), wife)) << form;
  }
  EXPECT_FALSE(in_bucket(names, folded_bucket("claire"), wife));
  // A husband gets nothing from his wife.
  EXPECT_FALSE(in_bucket(names, folded_bucket("louis dubois"), husband));
  // Title forms: name with place, the name alone, first names with the place.
  for (const char* form : {"henri iv navarre", "henri iv", "henri navarre", "enrique navarre",
                           "henri iv bourbon", "enrique bourbon"}) {
    EXPECT_TRUE(in_bucket(names, folded_bucket(form), king)) << form;
  }
  // The son of a title holder: his own first names with the father's places.
  EXPECT_TRUE(in_bucket(names, folded_bucket("louis navarre"), son));
  // Aliases and public names.
  for (const char* form : {"monsieur madeleine", "fauchelevent", "fauchelevent valjean"}) {
    EXPECT_TRUE(in_bucket(names, folded_bucket(form), nick)) << form;
  }

  const std::vector<std::string> forms = index::person_name_forms(t.arrays(), king);
  EXPECT_EQ(std::count(forms.begin(), forms.end(), "henri bourbon"),
            0);  // the main form is dropped
  EXPECT_EQ(std::count(forms.begin(), forms.end(), "henri iv"), 1);
  EXPECT_TRUE(index::person_name_forms(t.arrays(), unknown_husband).empty());
}

TEST(IndexBuild, KeyMaps) {
  Arrays t;
  t.person("Anne", "Roy");
  t.person("Marc", "Roy");
  t.person("Luc", "Roy");
  t.person("?", "?");
  const StringIndex de_bois = t.str("de Bois");
  const StringIndex du_bois = t.str("du Bois");
  Person a = t.get(t.person("Ana", "x"));
  a.surname = de_bois;
  t.put(a);
  Person b = t.get(t.person("Bea", "x"));
  b.surname = du_bois;
  t.put(b);

  const NameMapTree surnames = index::build_key_map(t.arrays(), index::KeyField::Surname);
  std::vector<std::pair<StringIndex, PersonList>> entries;
  Btree<StringIndex, PersonList, NaturalOrder<StringIndex>>::iter(
      [&](StringIndex k, const PersonList& l) { entries.emplace_back(k, l); }, surnames);
  // In key order: "Bois" (one class for de Bois and du Bois, keyed by the last), "Roy", "?".
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0], (std::pair<StringIndex, PersonList>{du_bois, {5, 4}}));
  EXPECT_EQ(entries[1], (std::pair<StringIndex, PersonList>{t.str("Roy"), {2, 1, 0}}));
  EXPECT_EQ(entries[2], (std::pair<StringIndex, PersonList>{t.str("?"), {3}}));
}

// ---- Lookups through a written base ----

class Lookups : public testing::Test {
 protected:
  void write() { write_base_arrays(dir_ / "b", t_.arrays()); }
  std::unique_ptr<Base> open() { return open_base(dir_ / "b"); }

  test::TempDir dir_;
  Arrays t_;
};

TEST_F(Lookups, FindString) {
  // Strings sharing one bucket of the string hash are found along the chain.
  std::vector<std::string> same;
  for (int k = 0; same.size() < 3; ++k) {
    const std::string s = "y" + std::to_string(k);
    if (layout::name_hash(s) % 53 == 11) same.push_back(s);
  }
  for (const auto& s : same) t_.str(s);
  write();
  auto base = open();
  for (size_t i = 0; i < same.size(); ++i)
    EXPECT_EQ(base->find_string(same[i]), static_cast<StringIndex>(2 + i));
  EXPECT_EQ(base->find_string(""), 0);
  EXPECT_EQ(base->find_string("nowhere"), std::nullopt);
  base->set_string(5, "patched");
  base->set_string(2, "other");
  EXPECT_EQ(base->find_string("patched"), 5);
  EXPECT_EQ(base->find_string(same[0]), std::nullopt);  // its index now holds another text
  // Changes made after a search: the most recent index of a text answers,
  // and an index changed again no longer answers for its earlier text.
  base->set_string(7, "patched");
  EXPECT_EQ(base->find_string("patched"), 7);
  base->set_string(7, "renamed");
  EXPECT_EQ(base->find_string("patched"), 5);
  EXPECT_EQ(base->find_string("renamed"), 7);
  base->set_string(5, "renamed");
  EXPECT_EQ(base->find_string("renamed"), 5);
  EXPECT_EQ(base->find_string("patched"), std::nullopt);
}

TEST_F(Lookups, PersonsByNameAndFsnames) {
  const PersonIndex jean = t_.person("Jean", "Dupont");
  const PersonIndex jean2 = t_.person(
      "J\xE9"
      "an",
      "D\xFB"
      "pont");  // the same key
  t_.person("Paul", "Durand");
  write();
  auto base = open();
  EXPECT_EQ(base->persons_by_name("jean dupont"), (std::vector<PersonIndex>{jean2, jean}));
  EXPECT_EQ(base->strings_of_fsname("JEAN"), (std::vector<StringIndex>{t_.str("J\xE9"
                                                                              "an"),
                                                                       t_.str("Jean")}));

  base->add_person_name("Jean Dupont", 7);
  base->add_person_name("JEAN  DUPONT", 7);  // same key, same person: one entry
  base->add_person_name("Jean Dupont", 8);
  EXPECT_EQ(base->persons_by_name("Jean Dupont"), (std::vector<PersonIndex>{8, 7, jean2, jean}));

  // A patched person adds a first name to strings_of_fsname only on an exact key match.
  Person p = base->persons().get(2);
  p.first_name = t_.another("Jeanne");  // key "jn" as "Jean": matches
  base->set_person(2, p);
  Person q = base->persons().get(1);
  q.first_name = t_.str("Paul");  // another key
  base->set_person(1, q);
  base->set_string(p.first_name, "Jeanne");
  const auto fs = base->strings_of_fsname("Jean");
  EXPECT_EQ(fs.front(), p.first_name);
  EXPECT_EQ(std::count(fs.begin(), fs.end(), t_.str("Paul")), 0);
}

TEST_F(Lookups, KeyIndexWalks) {
  t_.person("Anne", "Roy");
  t_.person("Marc", "Albert");
  t_.person("Luc", "Roy");
  t_.person("Zo\xE9", "Martin");
  write();
  auto base = open();
  KeyIndex& surnames = base->surname_index();
  std::vector<std::string> walked;
  for (auto k = surnames.first_from(""); k; k = surnames.next_after(*k))
    walked.push_back(base->strings().get(*k));
  EXPECT_EQ(walked, (std::vector<std::string>{"Albert", "Martin", "Roy"}));
  EXPECT_EQ(surnames.find(t_.str("Roy")), (std::vector<PersonIndex>{2, 0}));
  EXPECT_TRUE(surnames.find(t_.str("Anne")).empty());
  EXPECT_EQ(surnames.first_from("Mb"), t_.str("Roy"));
  EXPECT_EQ(surnames.first_from("Martin"), t_.str("Martin"));
  EXPECT_EQ(surnames.first_from("Zz"), std::nullopt);
  EXPECT_EQ(surnames.next_after(t_.str("Roy")), std::nullopt);
  EXPECT_EQ(base->first_name_index().first_from("Marc"), t_.str("Marc"));
}

TEST_F(Lookups, KeyIndexSeesPersonPatchesOnce) {
  t_.person("Anne", "Roy");
  write();
  auto base = open();
  Person p = base->persons().get(0);
  base->set_person(0, p);  // already in its list: nothing changes
  Person q = p;
  q.index = 1;
  base->set_person(1, q);
  EXPECT_EQ(base->surname_index().find(t_.str("Roy")), (std::vector<PersonIndex>{1, 0}));
}

// Each base orders its maps by its own strings: opening other bases, whose
// strings at the same indexes sort otherwise, changes nothing in the first.
TEST_F(Lookups, BasesOpenSideBySideAnswerAsEachAlone) {
  const std::vector<std::string> names = {"Roy",     "Albert", "Martin", "Zola",
                                          "Bernard", "Dubois", "Petit",  "Leroy"};
  Arrays other;
  for (size_t i = 0; i < names.size(); ++i) {
    t_.person("Anne", names[i]);
    other.person("Anne", names[names.size() - 1 - i]);  // the same texts, reversed indexes
  }
  write();
  write_base_arrays(dir_ / "other", other.arrays());

  // What one base answers: every surname walked, and the persons of each.
  auto answers = [](Base& b) {
    std::vector<std::string> out;
    KeyIndex& surnames = b.surname_index();
    for (auto k = surnames.first_from(""); k; k = surnames.next_after(*k)) {
      std::string line = b.strings().get(*k) + ":";
      for (PersonIndex p : surnames.find(*k)) line += " " + std::to_string(p);
      out.push_back(line);
    }
    return out;
  };
  const std::vector<std::string> alone = answers(*open());
  ASSERT_EQ(alone.size(), names.size());
  auto first = open();
  auto second = open();
  auto third = open_base(dir_ / "other");
  EXPECT_EQ(answers(*second), alone);
  EXPECT_EQ(answers(*third).size(), names.size());
  EXPECT_EQ(answers(*first), alone);
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(second->surname_index().find(t_.str(names[i])),
              std::vector<PersonIndex>{static_cast<PersonIndex>(i)})
        << names[i];
  }
  third.reset();
  EXPECT_EQ(answers(*second), alone);
}

// A key whose text was changed stands where its text now sorts, its persons
// joined to those of a key of the same text: a walk of the map meets every
// key, and a search by the new text finds it.
TEST_F(Lookups, AKeyWhoseTextChangedStandsWhereItNowSorts) {
  for (const char* surname : {"Dupont", "Martin", "Roy", "Blanc", "Dupont", "Petit", "Roy"}) {
    t_.person("Anne", surname);
  }
  write();
  {
    auto b = open_base(dir_ / "b", OpenOptions{.lock = {}, .hold_writer_lock = true});
    b->set_string(t_.str("Dupont"), "Zupont");
    b->set_string(t_.str("Roy"), "Martin");
    b->write_patches();
  }
  auto b = open();
  KeyIndex& surnames = b->surname_index();
  std::vector<std::string> walked;
  for (auto k = surnames.first_from(""); k; k = surnames.next_after(*k)) {
    std::vector<PersonIndex> persons = surnames.find(*k);
    std::sort(persons.begin(), persons.end());
    std::string line = b->strings().get(*k) + ":";
    for (const PersonIndex p : persons) line += " " + std::to_string(p);
    walked.push_back(line);
  }
  EXPECT_EQ(walked,
            (std::vector<std::string>{"Blanc: 3", "Martin: 1 2 6", "Petit: 5", "Zupont: 0 4"}));
  EXPECT_EQ(surnames.first_from("Z"), t_.str("Dupont"));
  EXPECT_EQ(surnames.first_from("N"), t_.str("Petit"));
  EXPECT_EQ(surnames.first_from("Dupont"), t_.str("Martin"));
}

TEST_F(Lookups, MissingNameIndexFails) {
  t_.person("Anne", "Roy");
  write();
  std::filesystem::remove(dir_ / "b.kvb/inx");
  auto base = open();
  try {
    base->persons_by_name("Anne");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.report(), "Sys_error(\"" + dir_ / "b.kvb/inx" + ": No such file or directory\")");
  }
}

}  // namespace
}  // namespace kvb

namespace kvb {
namespace {

// The name index computes the key of a joined form from the keys of its
// parts; that rests on this identity, checked here on texts made to hit the
// rules at the join: particles at the end of the first part, 'h' and doubled
// letters across it, separators on either side, empty parts.
TEST(IndexBuild, KeyOfJoinedTextsIsTheJoinOfTheirKeys) {
  const char* pieces[] = {"de", "d",    "a",    "saint", "sainte", "van", "zu", "h",
                          "ph", "p",    "hugo", "pp",    "Jean",   "LA",  "  ", "-",
                          "'",  "\xC9", "\xDE", "o",     "y",      "i",   "zz", "Kk",
                          "x.", "9",    "",     "of",    "di",     "\xF8"};
  uint64_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<size_t>(seed >> 33);
  };
  auto text = [&] {
    std::string t;
    const size_t words = next() % 4;
    for (size_t w = 0; w < words; ++w) {
      if (w > 0) t += next() % 3 == 0 ? "-" : " ";
      t += pieces[next() % std::size(pieces)];
      if (next() % 2) t += pieces[next() % std::size(pieces)];
    }
    return t;
  };
  for (int i = 0; i < 20000; ++i) {
    const std::string x = text(), y = text();
    ASSERT_EQ(name_key(x + " " + y), name_key(x) + name_key(y)) << '"' << x << "\" \"" << y << '"';
  }
}

TEST(IndexBuild, HostileNameFormsAreRefusedNotIndexedForHours) {
  Arrays t;
  const PersonIndex p = t.person("Anne", "Roy");
  Person many = t.get(p);
  for (int i = 0; i < 9000; ++i) {
    many.first_name_aliases.push_back(t.str("f" + std::to_string(i)));
    many.surname_aliases.push_back(t.str("s" + std::to_string(i)));
  }
  t.put(many);
  try {
    index::build_name_index(t.arrays());
    FAIL() << "81 million forms were indexed";
  } catch (const Error& e) {
    EXPECT_EQ(e.message().rfind("the persons of the base have too many name forms", 0), 0u);
  }
}

}  // namespace
}  // namespace kvb

namespace kvb {
namespace {

// The name index files each person under the keys of its name forms, computed
// from per-string key hashes; person_name_forms lists the same forms as
// folded texts. On a generated base (remarriages, titles, aliases, public
// names), every person must stand in exactly the buckets of its listed forms.
TEST(IndexBuild, NameIndexHoldsExactlyTheListedForms) {
  const BaseArrays a = gen::generate_base(gen::GeneratorOptions{4000, 3});
  const index::Buckets names = index::build_name_index(a);
  std::map<PersonIndex, std::set<uint32_t>> found;
  for (uint32_t b = 0; b < names.size(); ++b) {
    for (PersonIndex p : names[b]) found[p].insert(b);
  }
  size_t with_forms = 0;
  for (size_t i = 0; i < a.persons.size(); ++i) {
    const PersonView p = a.persons[i];
    std::set<uint32_t> expected;
    const std::string_view first = a.strings.text(p.first_name), last = a.strings.text(p.surname);
    if (first != "?" && last != "?") {
      expected.insert(bucket(std::string(first) + " " + std::string(last)));
      const std::vector<std::string> forms =
          index::person_name_forms(a, static_cast<PersonIndex>(i));
      with_forms += !forms.empty();
      for (const std::string& f : forms) expected.insert(folded_bucket(f));
    }
    EXPECT_EQ(found[p.index], expected) << "person " << i;
  }
  EXPECT_GT(with_forms, 100u);  // the base has forms to check
}

}  // namespace
}  // namespace kvb
