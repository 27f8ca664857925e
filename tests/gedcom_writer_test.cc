/*
 * Pins down the exact text the GEDCOM writer produces for persons, families, header and trailer.
 * The person tests go through individual, which sets up a Selection and a RecordWriter and returns
 * the text of one record; the big table then passes it through interesting, so that a row shows
 * only the lines its own field adds. The later tests compare complete output, including names with
 * slashes and families with little in them. Base texts hold one byte per accented letter while the
 * expected output is UTF-8, so \xE9 is awaited as \xC3\xA9.
 */
#include "gedcom/writer.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

#include "records/datecode.h"
#include "support/base_builder.h"
#include "support/capture.h"

namespace kvb::gedcom {
namespace {

using test::BaseBuilder;
using test::Capture;

// Plain codes go into birth and death, where the kind tells whether there is a date. Titles,
// marriages and divorces take the optional code that opt gives, in which 0 stands for no date.
DateCode code(const Date& d) {
  return datecode::encode(d);
}
OptDateCode opt(const Date& d) {
  return datecode::encode_opt(d);
}
// Day, month, year: the 12th of March, awaited in the file as 12 MAR 1850.
const Date k1850 = Date::day_month_year(12, 3, 1850);

// The lines of a record but those every person of these tests has.
std::string interesting(const std::string& record) {
  std::istringstream in(record);
  std::string line, out;
  while (std::getline(in, line)) {
    // Whole lines are compared, wherever they stand: "1 SEX F" passes, but an unchanged "2 SURN
    // Dupont" below a second NAME is dropped too. The first line ties this helper to person 0.
    if (line == "0 @I0@ INDI" || line == "1 NAME Jean /Dupont/" || line == "2 GIVN Jean" ||
        line == "2 SURN Dupont" || line == "1 SEX U") {
      continue;
    }
    out += line + "\n";
  }
  return out;
}

// Without options the whole base is selected, so links to families appear as well.
std::string individual(const BaseArrays& base, PersonIndex i, SelectionOptions options = {}) {
  const Selection selection(base, options);
  Capture c(1 << 12);
  RecordWriter w(c.out(), base, selection);
  w.individual(i);
  return c.text();
}

TEST(GedcomWriter, EachFieldOfAPerson) {
  using Setup = std::function<void(BaseBuilder&, Person&)>;
  // Setup receives the builder as well as the person, since texts must be interned in the same
  // base. Three rows hold edge cases: "photos/Paul.JPG" gives the form jpg in lower case, the dot
  // in the folder of "photos.d/paul" is no extension, and a note's final newline becomes an empty
  // CONT line so that it is not lost.
  const struct {
    const char* what;
    Setup setup;
    std::string lines;
  } cases[] = {
      {"nothing more", [](BaseBuilder&, Person&) {}, ""},
      {"sex", [](BaseBuilder&, Person& p) { p.sex = Sex::Female; }, "1 SEX F\n"},
      {"occurrence", [](BaseBuilder&, Person& p) { p.occurrence = 3; },
       "1 FACT 3\n2 TYPE occurrence\n"},
      {"public name", [](BaseBuilder& b, Person& p) { p.public_name = b.intern("Jeannot"); },
       "1 NAME Jeannot /Dupont/\n2 TYPE public\n2 GIVN Jeannot\n"},  // SURN Dupont left out here
      {"nicknames",
       [](BaseBuilder& b, Person& p) {
         // The first nickname goes into NICK below the name. The later ones each become a FACT in
         // their order, which keeps the comma of the second inside a single nickname.
         p.nicknames = {b.intern("le Grand"), b.intern("Jeannot, dit Jean"), b.intern("X")};
       },
       "2 NICK le Grand\n1 FACT Jeannot, dit Jean\n2 TYPE nickname\n1 FACT X\n2 TYPE nickname\n"},
      {"first-name alias",
       [](BaseBuilder& b, Person& p) { p.first_name_aliases = {b.intern("Jehan")}; },
       "1 NAME Jehan /Dupont/\n2 TYPE aka\n2 GIVN Jehan\n"},
      {"surname alias", [](BaseBuilder& b, Person& p) { p.surname_aliases = {b.intern("Dupond")}; },
       "1 NAME Jean /Dupond/\n2 TYPE aka\n2 SURN Dupond\n"},
      {"alias", [](BaseBuilder& b, Person& p) { p.aliases = {b.intern("Jean le Bon")}; },
       "1 NAME Jean le Bon\n2 TYPE aka\n"},
      {"occupation", [](BaseBuilder& b, Person& p) { p.occupation = b.intern("notaire"); },
       "1 OCCU notaire\n"},
      {"birth date and place",
       [](BaseBuilder& b, Person& p) {
         p.birth = Birth{Birth::Kind::BirthDate, code(k1850)};
         p.birth_place = b.intern("Paris");
       },
       "1 BIRT\n2 DATE 12 MAR 1850\n2 PLAC Paris\n"},
      {"birth place alone", [](BaseBuilder& b, Person& p) { p.birth_place = b.intern("Paris"); },
       "1 BIRT\n2 PLAC Paris\n"},
      {"marked birth date",
       [](BaseBuilder&, Person& p) {
         // GEDCOM has no year 0, so the date is written as a phrase in brackets; the TYPE line
         // keeps the kind that a plain BIRT cannot show.
         p.birth = Birth{Birth::Kind::MarkedBirthDate, code(Date::year_only(Precision::Exact, 0))};
       },
       "1 BIRT\n2 TYPE MarkedBirthDate\n2 DATE (0)\n"},
      {"death with a reason",
       [](BaseBuilder& b, Person& p) {
         p.death = Death{Death::Kind::Dead, DeathReason::ReasonK, code(k1850)};
         p.death_place = b.intern("Verdun");
       },
       "1 DEAT\n2 DATE 12 MAR 1850\n2 PLAC Verdun\n2 CAUS Killed\n"},
      {"death without a reason",
       [](BaseBuilder&, Person& p) {
         // The year is negative: -3 is written as 3 B.C. ReasonNone adds no CAUS line.
         p.death = Death{Death::Kind::Dead, DeathReason::ReasonNone, code(Date::month_year(1, -3))};
       },
       "1 DEAT\n2 DATE JAN 3 B.C.\n"},
      {"death reasons m, e, s",
       [](BaseBuilder&, Person& p) {
         p.death = Death{Death::Kind::Dead, DeathReason::ReasonM, code(k1850)};
       },
       "1 DEAT\n2 DATE 12 MAR 1850\n2 CAUS Murdered\n"},
      {"",
       [](BaseBuilder&, Person& p) {
         p.death = Death{Death::Kind::Dead, DeathReason::ReasonE, code(k1850)};
       },
       "1 DEAT\n2 DATE 12 MAR 1850\n2 CAUS Executed\n"},
      {"",
       [](BaseBuilder&, Person& p) {
         p.death = Death{Death::Kind::Dead, DeathReason::ReasonS, code(k1850)};
       },
       "1 DEAT\n2 DATE 12 MAR 1850\n2 CAUS Disappeared\n"},
      {"dead without a date",
       [](BaseBuilder& b, Person& p) {
         // The Y states that the death took place although no date follows; a DEAT with a date
         // does without it.
         p.death = Death{Death::Kind::DeadNoDate, DeathReason::ReasonNone, 0};
         p.death_place = b.intern("Lyon");
       },
       "1 DEAT Y\n2 PLAC Lyon\n"},
      {"dead mj", [](BaseBuilder&, Person& p) { p.death.kind = Death::Kind::DeadMj; },
       "1 DEAT Y\n2 TYPE DeadMj\n"},
      {"death unknown", [](BaseBuilder&, Person& p) { p.death.kind = Death::Kind::DeathUnknown; },
       "1 FACT DeathUnknown\n2 TYPE death\n"},
      {"the death place of one not dead",
       [](BaseBuilder& b, Person& p) { p.death_place = b.intern("Lyon"); },
       "1 FACT Lyon\n2 TYPE death place\n"},
      {"",
       [](BaseBuilder& b, Person& p) {
         // No DEAT is written for an unknown death, since that would claim the person died, so the
         // place needs a FACT of its own.
         p.death.kind = Death::Kind::DeathUnknown;
         p.death_place = b.intern("Lyon");
       },
       "1 FACT DeathUnknown\n2 TYPE death\n1 FACT Lyon\n2 TYPE death place\n"},
      {"main title with dates, place and nth",
       [](BaseBuilder& b, Person& p) {
         // Both dates join into one period. What GEDCOM has no tag for, the number and the main
         // title, shares a single NOTE, one line each.
         p.titles = {Title{TitleName{TitleName::Kind::MainTitle, 0}, b.intern("duc"),
                           b.intern("Normandie"), opt(Date::day_month_year(1, 1, 1720)),
                           opt(Date::year_only(Precision::Exact, 1750)), 2}};
       },
       "1 TITL duc\n2 DATE FROM 1 JAN 1720 TO 1750\n2 PLAC Normandie\n"
       "2 NOTE nth: 2\n3 CONT main title\n"},
      {"named title, end date only",
       [](BaseBuilder& b, Person& p) {
         // The place and the start date are 0, so only an end remains. GEDCOM allows no ABT inside
         // a period, so the whole date becomes a phrase in brackets.
         p.titles = {Title{TitleName{TitleName::Kind::NamedTitle, b.intern("roi")},
                           b.intern("France"), 0, 0, opt(Date::year_only(Precision::Circa, 1760)),
                           0}};
       },
       "1 TITL France\n2 DATE (TO ABT 1760)\n2 NOTE title name: roi\n"},
      {"untitled title",
       [](BaseBuilder& b, Person& p) {
         // The second title has nothing but a number; its TITL line is still written, empty, to
         // carry the note.
         p.titles = {Title{TitleName{}, b.intern("seigneur"), 0, 0, 0, 0},
                     Title{TitleName{}, 0, 0, 0, 0, 4}};
       },
       "1 TITL seigneur\n1 TITL\n2 NOTE nth: 4\n"},
      {"photo", [](BaseBuilder& b, Person& p) { p.photo = b.intern("photos/Paul.JPG"); },
       "1 OBJE\n2 FILE photos/Paul.JPG\n3 FORM jpg\n"},
      {"photo without an extension",
       [](BaseBuilder& b, Person& p) { p.photo = b.intern("photos.d/paul"); },
       "1 OBJE\n2 FILE photos.d/paul\n"},
      {"sources", [](BaseBuilder& b, Person& p) { p.sources = b.intern("registre\nacte 12"); },
       "1 SOUR registre\n2 CONT acte 12\n"},
      {"notes", [](BaseBuilder& b, Person& p) { p.notes = b.intern("N\xE9 \xE0 Lyon.\n"); },
       "1 NOTE N\xC3\xA9 \xC3\xA0 Lyon.\n2 CONT\n"},
  };
  for (const auto& c : cases) {
    // A new base for each row makes the person index 0, which interesting expects, and keeps one
    // row's strings out of the next.
    BaseBuilder b;
    Person p;
    p.first_name = b.intern("Jean");
    p.surname = b.intern("Dupont");
    // Runs before add_person, because the person is moved into the base there.
    c.setup(b, p);
    b.add_person(std::move(p));
    EXPECT_EQ(interesting(individual(b.build(), 0)), c.lines) << c.what;
  }
}

// Covers each half of a name being unknown, empty or awkward; the doubled space in the second
// expected text is the empty first name keeping its place.
TEST(GedcomWriter, NamesThatAreEmptyOrUnknownOrHoldASlash) {
  BaseBuilder b;
  b.add_person("?", "?");
  b.add_person("", "Dupont");
  b.add_person("Jean", "");
  b.add_person("Je/an", "Rou/x/");
  b.edit_person(3, [&](Person& p) {
    p.public_name = b.intern("J/");
    // An alias replaces one half of the name, and only that half gets a tag: GIVN here, SURN for
    // the surname alias. That is how the two kinds, both of TYPE aka, can be told apart.
    p.first_name_aliases = {b.intern("/Jehan")};
    p.surname_aliases = {b.intern("R/oux")};
  });
  const BaseArrays base = b.build();
  // "?" is written like any other name, tags included; only an empty half loses its GIVN or SURN
  // line.
  EXPECT_EQ(individual(base, 0), "0 @I0@ INDI\n1 NAME ? /?/\n2 GIVN ?\n2 SURN ?\n1 SEX U\n");
  EXPECT_EQ(individual(base, 1), "0 @I1@ INDI\n1 NAME  /Dupont/\n2 SURN Dupont\n1 SEX U\n");
  EXPECT_EQ(individual(base, 2), "0 @I2@ INDI\n1 NAME Jean //\n2 GIVN Jean\n1 SEX U\n");
  // A '/' of a name would end its surname early in the NAME value: there
  // it is a space; GIVN and SURN hold the names as they are.
  EXPECT_EQ(individual(base, 3),
            "0 @I3@ INDI\n1 NAME Je an /Rou x /\n2 GIVN Je/an\n2 SURN Rou/x/\n"
            "1 NAME J  /Rou x /\n2 TYPE public\n2 GIVN J/\n2 SURN Rou/x/\n"
            "1 NAME  Jehan /Rou x /\n2 TYPE aka\n2 GIVN /Jehan\n"
            "1 NAME Je an /R oux/\n2 TYPE aka\n2 SURN R/oux\n1 SEX U\n");
}

TEST(GedcomWriter, Families) {
  BaseBuilder b;
  const PersonIndex father = b.add_person("Jean", "Dupont");
  const PersonIndex mother = b.add_person("Marie", "Martin");
  const PersonIndex c1 = b.add_person("Paul", "Dupont"), c2 = b.add_person("Anne", "Dupont");
  Family f;
  f.marriage = opt(Date::month_year(6, 1900));
  f.marriage_place = b.intern("Paris");
  f.divorce = Divorce{Divorce::Kind::Divorced, opt(Date::year_only(Precision::Exact, 1910))};
  f.comment = b.intern("contrat chez ma\xEEtre Leroy");
  f.origin_file = b.intern("part1.src");
  // Anne is given before Paul against their index order, and the CHIL lines must follow: @I3@,
  // then @I2@.
  b.add_family(father, mother, {c2, c1}, f);
  Family bare;
  // Divorced without a date still gives a DIV line. With neither date nor place of marriage there
  // is no MARR line.
  bare.divorce.kind = Divorce::Kind::Divorced;
  b.add_family(father, mother, {}, bare);
  Family placed;
  // A place alone is enough for a MARR line.
  placed.marriage_place = b.intern("Lyon");
  // The same person on both sides: the family names it as HUSB and as WIFE, yet its own record has
  // a single FAMS line.
  b.add_family(c1, c1, {}, placed);
  const BaseArrays base = b.build();
  const Selection selection(base, {});
  Capture c(1 << 12);
  RecordWriter w(c.out(), base, selection);
  // One writer serves for several records, and they come out in the order of the calls.
  for (FamilyIndex i = 0; i < 3; ++i) w.family(i);
  w.individual(c1);
  EXPECT_EQ(c.text(),
            "0 @F0@ FAM\n1 HUSB @I0@\n1 WIFE @I1@\n1 CHIL @I3@\n1 CHIL @I2@\n"
            "1 MARR\n2 DATE JUN 1900\n2 PLAC Paris\n1 DIV\n2 DATE 1910\n"
            "1 NOTE contrat chez ma\xC3\xAEtre Leroy\n1 EVEN part1.src\n2 TYPE origin file\n"
            "0 @F1@ FAM\n1 HUSB @I0@\n1 WIFE @I1@\n1 DIV\n"
            "0 @F2@ FAM\n1 HUSB @I2@\n1 WIFE @I2@\n1 MARR\n2 PLAC Lyon\n"
            "0 @I2@ INDI\n1 NAME Paul /Dupont/\n2 GIVN Paul\n2 SURN Dupont\n1 SEX U\n"
            "1 FAMC @F0@\n1 FAMS @F2@\n");
}

TEST(GedcomWriter, HeaderAndTrailer) {
  // An empty base leaves only the frame: header, submitter record and trailer. The header points
  // to @U1@, so that record must be there even when no person is.
  const BaseArrays base = BaseBuilder().build();
  const Selection selection(base, {});
  Capture c;
  // The base's name becomes the submitter's name and is converted like other texts: \xE0 turns
  // into \xC3\xA0, in keeping with the CHAR line.
  write_gedcom(c.out(), base, selection, Header{"1.2.3", "ma base \xE0 moi"});
  EXPECT_EQ(c.text(),
            "0 HEAD\n1 SOUR kvbgedcom\n2 VERS 1.2.3\n2 NAME kvbgedcom\n1 SUBM @U1@\n"
            "1 GEDC\n2 VERS 5.5.1\n2 FORM LINEAGE-LINKED\n1 CHAR UTF-8\n"
            "0 @U1@ SUBM\n1 NAME ma base \xC3\xA0 moi\n0 TRLR\n");
}

}  // namespace
}  // namespace kvb::gedcom
