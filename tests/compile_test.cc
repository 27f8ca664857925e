// The source compiler on texts in memory: the pieces of a line read back
// into what the writer wrote them from, who is who, origin files, errors.
// The round trips over whole bases are in round_trip_test.cc.
#include "compile/compiler.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "compile/source_text.h"
#include "export/source_writer.h"
#include "records/datecode.h"
#include "support/base_builder.h"
#include "support/capture.h"
#include "support/source_text.h"

namespace kvb {
namespace {

using compile::compile_text;
using compile::SourceError;

std::string error_of(std::string_view text) {
  try {
    compile_text(text);
  } catch (const SourceError& e) {
    return e.what();
  }
  return "";
}

// The export of the base a text compiles to.
std::string again(std::string_view text) {
  return test::source_text(compile_text(text));
}

std::string text_of(const BaseArrays& a, StringIndex s) {
  return std::string(a.strings.text(s));
}

// The person of these names in a compiled base (the first found).
PersonView person(const BaseArrays& a, std::string_view first, std::string_view surname) {
  for (size_t i = 0; i < a.persons.size(); ++i) {
    const PersonView p = a.persons[i];
    if (a.strings.text(p.first_name) == first && a.strings.text(p.surname) == surname) return p;
  }
  ADD_FAILURE() << "nobody named " << first << " " << surname;
  return a.persons[0];
}

TEST(SourceWords, ReadBackIntoTheTextsTheyWereWrittenFrom) {
  for (const std::string text :
       {"Jean", "Jean Pierre", " Jean", " ", "(Jean)", "_x", "d'Arc", "?", "-x",
        "\xDE"
        "ora",
        "\xC9loi", "#occu", "{a}", "0", "+"}) {
    test::Capture cap(256);
    source_word(cap.out(), text);
    std::string back;
    compile::decode_word(cap.text(), back);
    EXPECT_EQ(back, text) << cap.text();
  }
  // A stored '_' is written as it stands, and read as the space it also
  // stands for.
  std::string back;
  compile::decode_word("a_b", back);
  EXPECT_EQ(back, "a b");
}

TEST(SourceDates, EveryFormReadsBackIntoItsCode) {
  const Date dates[] = {Date::day_month_year(3, 11, 1850),
                        Date::day_month_year(31, 12, 2499),
                        Date::day_month_year(1, 1, 0),
                        Date::month_year(7, -753),
                        Date::month_year(12, 1),
                        Date::year_only(Precision::Exact, 1789),
                        Date::year_only(Precision::Circa, -50),
                        Date::year_only(Precision::Uncertain, 0),
                        Date::year_only(Precision::BeforeYear, 1),
                        Date::year_only(Precision::AfterYear, 2020),
                        Date::either_year(1700, 1701),
                        Date::either_year(-2499, 0),
                        Date::year_only(Precision::Exact, -100000)};
  for (const Date& d : dates) {
    test::Capture cap(256);
    write_date(cap.out(), d);
    EXPECT_EQ(compile::date_code(cap.text()), datecode::encode(d)) << cap.text();
    EXPECT_EQ(compile::opt_date_code(cap.text()), datecode::encode_opt(d)) << cap.text();
  }
  EXPECT_EQ(compile::opt_date_code(""), datecode::no_date);
  // Only what the codec gives back exactly, written as the writer writes it.
  for (const char* word : {"0",         "00",          "-00",        "1/1/0",     "01/2/1900",
                           "1/02/1900", "32/1/1900",   "0/1/1900",   "1/13/1900", "1/0/1900",
                           "2500",      "1/1/2600",    "1700|",      "|1700",     "1700|1701|1702",
                           "~",         "~~1900",      "1/1/1/1",    "1900/",     "+1900",
                           "1e3",       "99999999999", "-2500|1700", ""}) {
    try {
      compile::date_code(word);
      ADD_FAILURE() << "read a date from " << word;
    } catch (const compile::SyntaxError& e) {
      EXPECT_EQ(e.what.rfind("bad date", 0), 0u) << e.what;
    }
  }
}

TEST(SourceNames, OccurrenceNumbersAndWhereDescriptionsBegin) {
  const struct {
    const char* word;
    const char* name;
    int32_t occurrence;
  } numbered[] = {{"Jean", "Jean", 0},     {"Jean.2", "Jean", 2},     {"Jean.-3", "Jean", -3},
                  {"Jean.0", "Jean.0", 0}, {"Jean.02", "Jean.02", 0}, {".2", "", 2},
                  {"Jean.", "Jean.", 0},   {"a.b.12", "a.b", 12}};
  for (const auto& c : numbered) {
    const compile::NumberedWord w = compile::split_occurrence(c.word);
    EXPECT_EQ(w.word, c.name) << c.word;
    EXPECT_EQ(w.occurrence, c.occurrence) << c.word;
  }
  for (const char* w :
       {"{x}", "(x)", "[x::]", "#occu", "!1900", "1900", "3/4/1900", "0", "~1850"}) {
    EXPECT_TRUE(compile::begins_description(w)) << w;
  }
  for (const char* w : {"Dupont", "mj", "?", "k1900", "", "_1900", "1900x"}) {
    EXPECT_FALSE(compile::begins_description(w)) << w;
  }
}

TEST(Compile, DescriptionsOfEveryItem) {
  const BaseArrays a = compile_text(
      "fam Dupont Jean {Jo} {Jean_Baptiste} #salias Dupond (Jeannot) #photo p.jpg #nick le_Grand"
      " #alias J_D #alias __ [*:duc:Normandie] [roi:France::1/1/1700] [roi:Navarre:::1/1/1761]"
      " [:comte:Gand:1700::2] #occu notaire #src registre 5/6/1944 #bp Paris k1/2/1900 #dp Caen"
      " + Martin Marie !~1855 ?\n"
      "beg\n"
      "- h Paul 0 mj\n"
      "- f Anne 0 0 #dp Lyon\n"
      "- Luc !1700 e?1780\n"
      "- f Rose 0 s3/1950\n"
      "end\n");
  const PersonView jean = person(a, "Jean", "Dupont");
  auto texts = [&](std::span<const StringIndex> xs) {
    std::vector<std::string> out;
    for (StringIndex x : xs) out.push_back(text_of(a, x));
    return out;
  };
  EXPECT_EQ(texts(jean.first_name_aliases), (std::vector<std::string>{"Jo", "Jean Baptiste"}));
  EXPECT_EQ(texts(jean.surname_aliases), (std::vector<std::string>{"Dupond"}));
  EXPECT_EQ(text_of(a, jean.public_name), "Jeannot");
  EXPECT_EQ(text_of(a, jean.photo), "p.jpg");
  EXPECT_EQ(texts(jean.nicknames), (std::vector<std::string>{"le Grand"}));
  EXPECT_EQ(texts(jean.aliases), (std::vector<std::string>{"J D", "_"}));
  EXPECT_EQ(text_of(a, jean.occupation), "notaire");
  EXPECT_EQ(text_of(a, jean.sources), "registre");
  EXPECT_EQ(text_of(a, jean.birth_place), "Paris");
  EXPECT_EQ(text_of(a, jean.death_place), "Caen");
  // Items in any order; the first date is the birth, the second the death.
  EXPECT_EQ(jean.birth,
            (Birth{Birth::Kind::BirthDate, datecode::encode(Date::day_month_year(5, 6, 1944))}));
  EXPECT_EQ(jean.death, (Death{Death::Kind::Dead, DeathReason::ReasonK,
                               datecode::encode(Date::day_month_year(1, 2, 1900))}));
  ASSERT_EQ(jean.titles.size(), 4u);
  EXPECT_EQ(jean.titles[0].name.kind, TitleName::Kind::MainTitle);
  EXPECT_EQ(text_of(a, jean.titles[0].ident), "duc");
  EXPECT_EQ(text_of(a, jean.titles[1].name.name), "roi");
  EXPECT_EQ(jean.titles[1].start_date, datecode::encode_opt(Date::day_month_year(1, 1, 1700)));
  EXPECT_EQ(jean.titles[1].end_date, 0);
  EXPECT_EQ(jean.titles[2].start_date, 0);
  EXPECT_EQ(jean.titles[2].end_date, datecode::encode_opt(Date::day_month_year(1, 1, 1761)));
  EXPECT_EQ(jean.titles[3].name.kind, TitleName::Kind::NoTitleName);
  EXPECT_EQ(jean.titles[3].start_date,
            datecode::encode_opt(Date::year_only(Precision::Exact, 1700)));
  EXPECT_EQ(jean.titles[3].nth, 2);

  const PersonView marie = person(a, "Marie", "Martin");
  EXPECT_EQ(marie.birth.kind, Birth::Kind::MarkedBirthDate);
  EXPECT_EQ(marie.death.kind, Death::Kind::DeathUnknown);
  EXPECT_EQ(person(a, "Paul", "Dupont").death.kind, Death::Kind::DeadMj);
  EXPECT_EQ(person(a, "Anne", "Dupont").death.kind, Death::Kind::DeadNoDate);
  EXPECT_EQ(person(a, "Anne", "Dupont").birth.kind, Birth::Kind::NoBirthDate);
  EXPECT_EQ(person(a, "Luc", "Dupont").death.reason, DeathReason::ReasonE);
  EXPECT_EQ(person(a, "Rose", "Dupont").death.reason, DeathReason::ReasonS);
  EXPECT_EQ(person(a, "Luc", "Dupont").sex, Sex::UnknownSex);
}

TEST(Compile, TheLoneZeroAndTheDeathThatPrintsNothing) {
  const struct {
    const char* parent;
    Death::Kind death;
  } cases[] = {
      {"Dupont Jean 0", Death::Kind::NotDead},              // described here, without information
      {"Dupont Jean #src x 0", Death::Kind::DeathUnknown},  // the placeholder of an unknown death
      {"? Jean #src x", Death::Kind::DeathUnknown},  // the same, a "?" name writing no placeholder
      {"Dupont Jean #occu x", Death::Kind::NotDead},
      {"Dupont Jean 1900 ?", Death::Kind::DeathUnknown},
  };
  for (const auto& c : cases) {
    const std::string text = std::string("fam ") + c.parent + " + Martin Marie 0\n";
    const BaseArrays a = compile_text(text);
    EXPECT_EQ(a.persons[0].death.kind, c.death) << c.parent;
    EXPECT_EQ(again(text), text);
  }
}

TEST(Compile, WhoIsWho) {
  // Jean marries Marie (children Paul, and Luc whose surname is Jean's text
  // under another index), then Anne; Paul marries Eve.
  test::BaseBuilder b;
  Person jean;
  jean.first_name = b.intern("Jean");
  jean.surname = b.intern("Dupont");
  jean.birth =
      Birth{Birth::Kind::BirthDate, datecode::encode(Date::year_only(Precision::Exact, 1870))};
  const PersonIndex j = b.add_person(jean);
  Person paul;
  paul.first_name = b.intern("Paul");
  paul.surname = jean.surname;
  paul.sex = Sex::Male;
  const PersonIndex p = b.add_person(paul);
  Person luc;
  luc.first_name = b.intern("Luc");
  luc.surname = b.add_string("Dupont");
  b.add_family(j, b.add_person("Marie", "Martin"), {p, b.add_person(luc)});
  b.add_family(j, b.add_person("Anne", "Morel"));
  b.add_family(p, b.add_person("Eve", "Roux"));
  const std::string text = test::source_text(b.build());

  const BaseArrays a = compile_text(text);
  EXPECT_EQ(a.persons.size(), 6u);
  const PersonView j2 = person(a, "Jean", "Dupont");
  EXPECT_EQ(j2.unions.size(), 2u);
  EXPECT_EQ(j2.sex, Sex::Male);  // a father without a child line
  EXPECT_EQ(person(a, "Marie", "Martin").sex, Sex::Female);
  const PersonView p2 = person(a, "Paul", "Dupont");
  EXPECT_EQ(p2.sex, Sex::Male);
  EXPECT_TRUE(a.ascends.parents(static_cast<size_t>(p2.index)).has_value());
  EXPECT_EQ(p2.surname, j2.surname);  // the father's surname itself
  EXPECT_EQ(p2.unions.size(), 1u);    // the Paul of the last family
  const PersonView l2 = person(a, "Luc", "Dupont");
  EXPECT_NE(l2.surname, j2.surname);
  EXPECT_EQ(l2.sex, Sex::UnknownSex);
  EXPECT_EQ(test::source_text(a), text);

  // A family line that describes a parent is the parent's first union, even
  // after a family that names it bare.
  const std::string later =
      "fam Dupont Jean + Martin Marie 0\n"
      "fam Dupont Jean 1870 + Morel Anne 0\n";
  const BaseArrays c = compile_text(later);
  EXPECT_EQ(std::vector<FamilyIndex>(c.persons[0].unions.begin(), c.persons[0].unions.end()),
            (std::vector<FamilyIndex>{1, 0}));
  EXPECT_EQ(again(again(later)), again(later));
}

// Marie married Jean, then Luc; Jean married Anne after her. With the
// family of Luc and Marie first in the base, the writer's walk from it
// lists Jean and Marie's family first (both described there), then Luc's,
// then Jean and Anne's. From the family printed first, the walk would list
// Jean's two families first: the compiled base has it start from Luc's.
TEST(Compile, TheFamilyTheWalkStartsFrom) {
  test::BaseBuilder b;
  const PersonIndex jean = b.add_person("Jean", "Dupont"), marie = b.add_person("Marie", "Martin");
  const PersonIndex luc = b.add_person("Luc", "Morel"), anne = b.add_person("Anne", "Roux");
  for (PersonIndex p : {jean, marie, luc}) {
    b.edit_person(p, [](Person& q) {
      q.birth =
          Birth{Birth::Kind::BirthDate, datecode::encode(Date::year_only(Precision::Exact, 1870))};
    });
  }
  const FamilyIndex luc_marie = b.add_family(luc, marie);
  const FamilyIndex jean_marie = b.add_family(jean, marie);
  b.add_family(jean, anne);
  b.set_unions(marie, std::vector<FamilyIndex>{jean_marie, luc_marie});
  const std::string text = test::source_text(b.build());
  ASSERT_EQ(text,
            "fam Dupont Jean 1870 + Martin Marie 1870\n"
            "fam Morel Luc 1870 + Martin Marie\n"
            "fam Dupont Jean + Roux Anne 0\n");
  const BaseArrays a = compile_text(text);
  EXPECT_EQ(test::source_text(a), text);
  EXPECT_EQ(a.strings.text(a.persons[static_cast<size_t>(a.couples[0].father)].first_name), "Luc");
}

// A family whose persons are all unknown is left out of the text, but the
// writer's walk went through it. Where no other reading prints the text as
// it stands, such a family is put back:
//   - between two "? ?": Anne's unknown husband, married again to Rose,
//     brings Rose's families into Jean's group, after Jean's third; without
//     it they are a group of their own amid Jean's;
//   - from a "? ?" to nobody else: Rose's unknown husband married again,
//     and that family, among Rose's in the walk's list, moves where Lise's
//     marriages come in it.
TEST(Compile, AFamilyLeftOutIsPutBackWhereItShapedItsGroup) {
  using Build = std::function<void(test::BaseBuilder&,
                                   const std::function<PersonIndex(std::string_view, Sex)>&)>;
  struct Case {
    const char* name;
    Build build;
  };
  const Case cases[] = {
      {"between two unknown persons",
       [](test::BaseBuilder& b, const auto& person) {
         const PersonIndex jean = person("Jean Dupont", Sex::Male);
         const PersonIndex anne = person("? ?", Sex::Female), other = person("? ?", Sex::Male);
         const PersonIndex rose = person("Rose Roux", Sex::Female);
         const PersonIndex marie = person("Marie Martin", Sex::Female);
         b.add_family(jean, anne, {person("Ida Dupont", Sex::Female)});
         b.add_family(other, anne);  // left out of the text
         b.add_family(other, rose, {person("Max Roux", Sex::Male)});
         b.add_family(person("Luc Morel", Sex::Male), rose);
         b.add_family(jean, marie);
         b.add_family(person("Paul Blanc", Sex::Male), marie);
         b.add_family(jean, person("Lise Petit", Sex::Female));
         b.add_family(jean, person("Eve Leroy", Sex::Female));
       }},
      {"from an unknown person to nobody else",
       [](test::BaseBuilder& b, const auto& person) {
         const PersonIndex jean = person("Jean Dupont", Sex::Male);
         const PersonIndex rose = person("Rose Roux", Sex::Female);
         const PersonIndex lise = person("Lise Petit", Sex::Female);
         const PersonIndex luc = person("Luc Morel", Sex::Male);
         const PersonIndex other = person("? ?", Sex::Male);
         b.add_family(jean, rose);
         b.add_family(other, rose);
         b.add_family(other, person("? ?", Sex::Female));  // left out of the text
         b.add_family(luc, rose);
         b.add_family(person("Paul Blanc", Sex::Male), rose);
         b.add_family(luc, lise);
         b.add_family(jean, lise);
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    test::BaseBuilder b;
    k.build(b, [&](std::string_view names, Sex sex) {
      const size_t space = names.find(' ');
      const PersonIndex p = b.add_person(names.substr(0, space), names.substr(space + 1));
      b.edit_person(p, [&](Person& q) {
        q.sex = sex;
        if (names != "? ?") {
          q.birth = Birth{Birth::Kind::BirthDate,
                          datecode::encode(Date::year_only(Precision::Exact, 1870))};
        }
      });
      return p;
    });
    const BaseArrays base = b.build();
    const std::string text = test::source_text(base);
    const BaseArrays a = compile_text(text);
    EXPECT_EQ(test::source_text(a), text);
    EXPECT_EQ(a.families.size(), base.families.size());  // the family left out is back
  }
}

// Where no orders of unions give a group back as read (Marie, married seven
// times, keeps the default order of her marriages, and her husbands' orders
// cannot make up for it), the group prints in another order: that text
// compiles to a base that prints it alike. The second group is in pieces,
// Marc and Anne's family amid Marie's.
TEST(Compile, AGroupNotGivenBackPrintsAlikeOnceCompiledAgain) {
  for (const std::string text : {"fam Dupont Jean + Roux Marie\n"
                                 "fam Dupont Paul + Roux Marie\n"
                                 "fam Dupont Paul 0 + Roux Marie 0\n"
                                 "fam Dupont Luc + Roux Marie\n"
                                 "fam Dupont Jean 0 + Roux Marie\n"
                                 "fam Dupont Luc 0 + Roux Marie\n"
                                 "fam Dupont Jean + Roux Marie\n",
                                 "fam Dupont Luc + Roux Marie\n"
                                 "fam Dupont Paul + Roux Marie\n"
                                 "fam Dupont Luc 0 + Roux Marie\n"
                                 "fam Dupont Jean 0 + Roux Marie\n"
                                 "fam Dupont Marc 0 + Blanc Anne 0\n"
                                 "fam Dupont Jean + Roux Marie\n"
                                 "fam Dupont Jean + Roux Marie 0\n"
                                 "fam Dupont Paul 0 + Roux Marie\n"}) {
    SCOPED_TRACE(text);
    const std::string once = again(text);
    EXPECT_NE(once, text);
    EXPECT_EQ(again(once), once);
  }
}

// Where the base may print otherwise than its text was read, its own text
// is read again until it compiles back to itself. The shapes: persons whose
// families stand in two runs, in a group that their orders of unions cannot
// give back as the writer prints it (from a fuzzed text: compiled plainly,
// without reading again, it does not print back alike), a group in pieces,
// and groups of unknown spouses put into the writer's order.
TEST(Compile, ATextReadOtherwiseIsReadAgainUntilItPrintsAlike) {
  const std::string two_runs =
      "fam Dup 0 +1760 Simon Margot\n"
      "fam Roux Antoine 3/1 0 +1760 Blanc Marie\n"
      "fam 1 0 +1760 Gris Jeanne\n"
      "fam Roux Andre 3/1 0 +1760 Thomas Anne\n"
      "fam Roux Andre 3/1 0 +1760 Blanc Marie\n"
      "fam Roux Anatole +1760 Sartre Eve\n"
      "fam Roux Andre 3/1 0 +760 Simon Denise\n"
      "\n"
      "fam Petit Leon +160 Vert Eve\n"
      "fam Roux Andre 3/1 0 +160 Blanc Marie\n"
      "fam Brun Luc 0 +176 Noir Gaelle\n"
      "fam Roux Antoine 3/1 0 +1760 Blanc Marie\n"
      "fam Petit Paul 0 +1760 Rose Irene\n"
      "fam Roux Andre 3/1 0 +176 Thomas Rita\n"
      "fam Roux Andre +176 Blanc Marie\n"
      "fam Roux Andre 3/1 0 +1760 Blanc Marie\n"
      "fam Marchand Pierre 0 +760 Lebrun he 0";
  {
    compile::CompileOptions plain;
    plain.read_again = false;
    compile::Compiler c(plain);
    c.read_text(two_runs, "", "");
    const std::string once = test::source_text(c.finish());
    EXPECT_NE(again(once), once);
  }
  // A group that no links of its bare "? ?" give back as read, put into the
  // writer's order: that text is read with links of its own.
  const std::string unknown_spouses =
      "fam Roux Jean 1870 + Blanc Marie 1870\nfam Roux Paul 0 + Noir Anne 0\n"
      "fam ? ? + Gris Rose 1870\nfam ? ? + Noir Anne\nfam Roux Jean + ? ?\nfam Roux Jean + ? ?\n"
      "fam Roux Paul + ? ?\nfam ? ? + Gris Rose\nfam Roux Luc 0 + ? ?\n";
  // One whose readings go round in a circle of two texts, each compiling to
  // the other, until its bare "? ?" are read as persons of their own.
  const std::string circle =
      "fam Roux Paul 1870 + ? ?\nfam Roux Paul + Gris Rose 0\nfam Roux Jean 0 + ? ?\n"
      "fam ? ? + Blanc Marie 0\nfam Roux Luc 0 + ? ?\nfam ? ? + Gris Rose\n"
      "fam ? ? + Noir Anne 0\nfam Roux Luc + Noir Anne\nfam ? ? + Noir Anne\n";
  for (const std::string& text :
       std::vector<std::string>{two_runs,
                                "fam Roux Paul 0 + Blanc Marie 0\nfam Noir Jean 0 + Vert Anne 0\n"
                                "fam Roux Paul + Gris Rose 0\nfam Noir Jean + Gris Rose\n",
                                unknown_spouses, circle}) {
    SCOPED_TRACE(text);
    const std::string once = again(text);
    EXPECT_EQ(again(once), once);
  }
}

TEST(Compile, PersonsWithAQuestionMarkName) {
  // Marie marries two unknown husbands; "? Roux" (number 4, with a note)
  // marries Jean, then Paul, who marries Marie too.
  test::BaseBuilder b;
  const PersonIndex marie = b.add_person("Marie", "Martin");
  b.add_family(b.add_person("?", "?"), marie);
  b.add_family(b.add_person("?", "?"), marie);
  Person roux;
  roux.first_name = b.intern("?");
  roux.surname = b.intern("Roux");
  roux.occurrence = 4;
  roux.birth =
      Birth{Birth::Kind::BirthDate, datecode::encode(Date::year_only(Precision::Exact, 1850))};
  roux.notes = b.intern("n");
  const PersonIndex r = b.add_person(roux);
  const PersonIndex paul = b.add_person("Paul", "Durand");
  b.add_family(b.add_person("Jean", "Dupont"), r);
  b.add_family(paul, r);
  b.add_family(paul, marie);
  const std::string text = test::source_text(b.build());
  EXPECT_NE(text.find("fam Durand Paul 0 + Roux ?\n"), std::string::npos) << text;

  const BaseArrays a = compile_text(text);
  int unknown = 0, named = 0;
  for (size_t i = 0; i < a.persons.size(); ++i) {
    const PersonView p = a.persons[i];
    if (text_of(a, p.first_name) != "?") continue;
    if (text_of(a, p.surname) == "?") {
      ++unknown;
      EXPECT_EQ(p.unions.size(), 1u);
    }
    if (text_of(a, p.surname) == "Roux") {
      ++named;
      EXPECT_EQ(p.unions.size(), 2u);
      EXPECT_EQ(p.occurrence, 4);  // from the notes line
      EXPECT_EQ(text_of(a, p.notes), "n");
    }
  }
  EXPECT_EQ(unknown, 2);
  EXPECT_EQ(named, 1);
  EXPECT_EQ(test::source_text(a), text);
}

TEST(Compile, OriginFilesAndTheirOutputs) {
  EXPECT_EQ(compile::origin_of("-"), "");
  EXPECT_EQ(compile::origin_of("./a.txt"), "a.txt");
  EXPECT_EQ(compile::origin_of("sub/./b.txt"), "sub/./b.txt");
  EXPECT_EQ(compile::origin_of("./"), "./");
  EXPECT_EQ(compile::origin_of(".//a.txt"), "a.txt");  // not an absolute path
  EXPECT_EQ(compile::origin_of(".//"), ".//");

  // Three origin files on standard output: each group of its own output
  // begins without an empty line, wherever it stands.
  const std::string stdout_text =
      "fam Dupont Jean 0 + Martin Marie 0\n"
      "fam Durand Paul 0 + Roy Anne 0\n"
      "\n"
      "notes Roy Anne\n"
      "beg\n"
      "x\n"
      "end notes\n"
      "fam Petit Luc 0 + Grand Lea 0\n"
      "\n"
      "fam Roux Eve 0 + Blanc Max 0\n";
  const BaseArrays a = compile_text(stdout_text);
  EXPECT_EQ(test::source_text(a), stdout_text);
  // The first three families start an output each; the fourth follows the
  // third in its output.
  EXPECT_EQ(a.families[0].origin_file, 0);
  EXPECT_NE(a.families[1].origin_file, a.families[0].origin_file);
  EXPECT_NE(a.families[2].origin_file, a.families[1].origin_file);
  EXPECT_EQ(a.families[3].origin_file, a.families[2].origin_file);
  for (size_t f = 0; f < 4; ++f) EXPECT_EQ(text_of(a, a.families[f].origin_file), "");

  // Inputs by name: each is an origin file, standard input the empty one.
  compile::CompileOptions quiet;
  quiet.progress = [](std::string_view) {};
  compile::Compiler c(quiet);
  c.read_text("fam A B 0 + C D 0\n", "-", "");
  c.read_text("fam E F 0 + G H 0\n\nfam I J 0 + K L 0\n", "./x/f.txt", "x/f.txt");
  c.read_text("fam E F + M N 0\n", "g.txt", "g.txt");
  const BaseArrays b = c.finish();
  EXPECT_EQ(text_of(b, b.families[0].origin_file), "");
  EXPECT_EQ(text_of(b, b.families[1].origin_file), "x/f.txt");
  EXPECT_EQ(b.families[2].origin_file, b.families[1].origin_file);
  EXPECT_EQ(text_of(b, b.families[3].origin_file), "g.txt");
  // A person of known names is one person in every input.
  EXPECT_EQ(b.couples[1].father, b.couples[3].father);
}

TEST(Compile, LineEndsOfOtherSystems) {
  const std::string text =
      "fam Dupont Jean 0 + Martin Marie 0\n"
      "comm au village\n"
      "beg\n"
      "- h Pierre\n"
      "end\n"
      "\n"
      "notes Dupont Pierre\n"
      "beg\n"
      "deux\n"
      "lignes\n"
      "end notes\n";
  std::string crlf;
  for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(again(crlf), text);
  EXPECT_EQ(again(crlf.substr(0, crlf.size() - 2)), text);  // no final line end
  EXPECT_EQ(again(text.substr(0, text.size() - 1)), text);
  EXPECT_EQ(again(""), "");
  // Every CR that ends a line belongs to its line end, the last line's too:
  // a text read never ends a line with one, so it comes back the same.
  std::string doubled;
  for (char c : text) doubled += c == '\n' ? std::string("\r\r\r\n") : std::string(1, c);
  EXPECT_EQ(again(doubled), text);
  EXPECT_EQ(again(doubled.substr(0, doubled.size() - 1)), text);
}

TEST(Compile, ErrorsNameTheLineAndTheOffendingWord) {
  const std::string fam = "fam Dupont Jean 0 + Martin Marie 0\n";
  const struct {
    std::string text, error;
  } cases[] = {
      {"famille Dupont\n", "-:1: unknown keyword \"famille\""},
      // Written last on its line (the empty photo is not written), "?\r"
      // would read back as "?".
      {fam + "beg\n- ? ?\r #photo \nend\n", "-:3: a carriage return ends the word \"?\\r\""},
      {fam + "fam Dupont Jean #occupation x + A B\n", "-:2: unknown item \"#occupation\""},
      {"fam Dupont Jean 31/2/x + A B\n", "-:1: bad date \"31/2/x\""},
      {"fam Dupont Jean + A B 1/13/1900\n", "-:1: bad date \"1/13/1900\""},
      {"fam Dupont Jean +13/13/13 A B\n", "-:1: bad date \"13/13/13\""},
      {"fam Dupont Jean + A B [x:y]\n", "-:1: bad title \"[x:y]\""},
      {"fam Dupont Jean + A B [x:y:z::::]\n", "-:1: bad title \"[x:y:z::::]\""},
      {"fam Dupont Jean + A B [x:y:z:::n]\n", "-:1: bad title \"[x:y:z:::n]\""},
      {"fam Dupont Jean + A B #occu\n", "-:1: no word after \"#occu\""},
      {"fam Dupont Jean 1900 1901 1902 + A B\n", "-:1: a third date \"1902\""},
      {"fam Dupont Jean #occu a #occu b + A B\n", "-:1: a second \"#occu\""},
      {"fam Dupont Jean A B\n", "-:1: a family line without its \"+\""},
      {"fam Dupont Jean +\n", "-:1: a family line without its mother"},
      {fam + "beg\n- Pierre\n", "-:2: beg without end"},
      {fam + "beg\n- Pierre\nfam A B + C D\n",
       "-:4: a block of children ends without end, before \"fam\""},
      {"- Pierre\n", "-:1: a child line outside a block of children"},
      {fam + "\n- Pierre\n", "-:3: a child line outside a block of children"},
      {"beg\n", "-:1: beg without a family line before it"},
      {"end\n", "-:1: nothing to end: \"end\""},
      {fam + "\ncomm x\n", "-:3: a comment line away from its family line"},
      {fam + "\nnotes Dupont Jean\nbeg\nx\n", "-:3: notes block without \"end notes\""},
      {fam + "\nnotes Dupont Jean\nx\n", "-:4: beg expected after the notes line, not \"x\""},
      {fam + "\nnotes Roux Luc\nbeg\nx\nend notes\n",
       "-:3: a notes block naming nobody of its group: \"Roux Luc\""},
      {fam + "\nnotes Dupont Jean\nbeg\nx\nend notes\n\nnotes Dupont Jean\nbeg\ny\nend notes\n",
       "-:8: a second notes block for \"Dupont Jean\""},
      {"notes Dupont Jean\nbeg\nx\nend notes\n", "-:1: a notes block before any family"},
      {fam + "\nnotes Dupont\n", "-:3: a notes line names one person, not \"Dupont\""},
      {fam + "fam Dupont Jean 1900 + A B 0\n",
       "-:2: a description that disagrees with an earlier one of \"Dupont Jean\""},
      {fam + "beg\n- h Pierre\nend\n\nfam X Y 0 + Z W 0\nbeg\n- f Pierre Dupont\nend\n",
       "-:8: a second child line for \"Pierre Dupont\""},
      {fam + "beg\n-\nend\n", "-:3: a child line without a name"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.error) << c.text;
}

// What the compiler reads where the writer prints different bases as the
// same text (docs/source-format.md lists them).
TEST(Compile, WhereTheTextIsAmbiguous) {
  struct Case {
    const char* name;
    std::function<void(test::BaseBuilder&)> build;
    std::function<void(const BaseArrays& compiled, const std::string& text)> check;
  };
  auto couple = [](test::BaseBuilder& b, std::function<void(Person&)> father = {},
                   Family fields = {}, std::vector<PersonIndex> children = {}) {
    Person p;
    p.first_name = b.intern("Jean");
    p.surname = b.intern("Dupont");
    if (father) father(p);
    return b.add_family(b.add_person(p), b.add_person("Marie", "Martin"), std::move(children),
                        fields);
  };
  const Case cases[] = {
      {"a stored '_' reads as a space",
       [&](test::BaseBuilder& b) { couple(b, [&](Person& p) { p.occupation = b.intern("a_b"); }); },
       [](const BaseArrays& c, const std::string&) {
         EXPECT_EQ(text_of(c, c.persons[0].occupation), "a b");
       }},
      {"a ':' in a title's parts reads as a cut between them",
       [&](test::BaseBuilder& b) {
         couple(b, [&](Person& p) {
           p.titles = {
               Title{TitleName{TitleName::Kind::MainTitle, 0}, b.intern("a:b"), 0, 0, 0, 0}};
         });
       },
       [](const BaseArrays& c, const std::string&) {
         ASSERT_EQ(c.persons[0].titles.size(), 1u);
         EXPECT_EQ(text_of(c, c.persons[0].titles[0].ident), "a");
         EXPECT_EQ(text_of(c, c.persons[0].titles[0].place), "b");
       }},
      {"a first name ending in .2 reads as the occurrence number 2",
       [&](test::BaseBuilder& b) {
         couple(b, [&](Person& p) { p.first_name = b.intern("Jean.2"); });
       },
       [](const BaseArrays& c, const std::string&) {
         EXPECT_EQ(text_of(c, c.persons[0].first_name), "Jean");
         EXPECT_EQ(c.persons[0].occurrence, 2);
       }},
      {"a child surname that reads like a date is the child's birth date",
       [&](test::BaseBuilder& b) {
         Person child;
         child.first_name = b.intern("Paul");
         child.surname = b.intern("1900");
         couple(b, {}, {}, {b.add_person(child)});
       },
       [](const BaseArrays& c, const std::string&) {
         const PersonView paul = person(c, "Paul", "Dupont");
         EXPECT_EQ(paul.birth.kind, Birth::Kind::BirthDate);
       }},
      {"a child surname mj reads as a surname",
       [&](test::BaseBuilder& b) {
         Person child;
         child.first_name = b.intern("Paul");
         child.surname = b.intern("mj");
         couple(b, {}, {}, {b.add_person(child)});
       },
       [](const BaseArrays& c, const std::string& text) {
         EXPECT_EQ(person(c, "Paul", "mj").death.kind, Death::Kind::NotDead);
         EXPECT_EQ(test::source_text(c), text);
       }},
      {"a comment holding a newline fails on its second line",
       [&](test::BaseBuilder& b) {
         Family f;
         f.comment = b.intern("one\nfam two");
         couple(b, {}, f);
       },
       {}},
      {"a note holding a line end notes ends there",
       [&](test::BaseBuilder& b) {
         couple(b, [&](Person& p) { p.notes = b.intern("a\nend notes\nfam x"); });
       },
       {}},
      {"two indexes of one text are one, but for a child's surname",
       [&](test::BaseBuilder& b) {
         Person child;
         child.first_name = b.intern("Paul");
         b.intern("Dupont");  // the father's
         child.surname = b.add_string("Dupont");
         child.occupation = b.add_string("Dupont");
         couple(b, {}, {}, {b.add_person(child)});
       },
       [](const BaseArrays& c, const std::string& text) {
         const PersonView paul = person(c, "Paul", "Dupont");
         EXPECT_NE(paul.surname, c.persons[0].surname);     // written, so another index
         EXPECT_EQ(paul.occupation, c.persons[0].surname);  // interned
         EXPECT_EQ(test::source_text(c), text);
       }},
      {"persons in no family are not in the text",
       [&](test::BaseBuilder& b) {
         couple(b);
         b.add_person("Luc", "Roux");
       },
       [](const BaseArrays& c, const std::string&) { EXPECT_EQ(c.persons.size(), 2u); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    test::BaseBuilder b;
    k.build(b);
    const std::string text = test::source_text(b.build());
    if (!k.check) {
      EXPECT_NE(error_of(text), "") << text;
      continue;
    }
    const BaseArrays c = compile_text(text);
    k.check(c, text);
    // Whatever was read, its text reads back as itself.
    EXPECT_EQ(again(test::source_text(c)), test::source_text(c));
  }
}

}  // namespace
}  // namespace kvb
