// GEDCOM files into the records of a base: each field of the mapping, what
// has no field kept as text, the links, and the mistakes that stop an import.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compile/compiler.h"
#include "gedcom/ged_import.h"
#include "gedcom/selection.h"
#include "gedcom/writer.h"
#include "records/datecode.h"
#include "storage/error.h"
#include "support/base_builder.h"
#include "support/capture.h"
#include "support/source_text.h"

namespace kvb::gedcom {
namespace {

// Holds the base and the summary of one import together, since most tests check both what was
// stored and what was counted. The helpers turn indexes into texts, so that expectations can be
// written as plain strings.
struct Imported {
  BaseArrays base;
  ImportSummary summary;

  // Returns an owned copy of the text. Texts in a base have one byte per accented letter, so a
  // file's UTF-8 "R\xC3\xAAveur" must be expected as "R\xEAveur".
  std::string text(StringIndex s) const { return std::string(base.strings.text(s)); }
  PersonView person(PersonIndex i) const { return base.persons.at(i); }
  FamilyView family(FamilyIndex f) const { return base.families.at(f); }
  // Joins first name and surname with one blank and adds the occurrence number only if it is not
  // zero. An empty first name therefore shows as a leading blank, which some tests below rely on.
  std::string name(PersonIndex i) const {
    const PersonView p = person(i);
    return text(p.first_name) + " " + text(p.surname) +
           (p.occurrence ? "." + std::to_string(p.occurrence) : "");
  }
  std::vector<std::string> texts(std::span<const StringIndex> list) const {
    std::vector<std::string> out;
    for (const StringIndex s : list) out.push_back(text(s));
    return out;
  }
};

// Imports from memory under the name "f.ged", which is why the expected error reports begin with
// it. Errors are not caught here, so a test of a mistake can catch them itself.
Imported import(const std::string& file) {
  StringInput in(file);
  Imported r;
  r.base = import_gedcom(in, "f.ged", r.summary);
  return r;
}

std::string ged(const std::string& records, const std::string& source = "PAF") {
  return "0 HEAD\n1 SOUR " + source + "\n1 GEDC\n2 VERS 5.5.1\n1 CHAR UTF-8\n" + records +
         "0 TRLR\n";
}

// Encodes a date as births and deaths store it. Titles and marriages use datecode::encode_opt
// instead, and the checks must pick the matching one.
DateCode code(const Date& d) {
  return datecode::encode(d);
}

// One record fills the fields of a person, each from a line with a mapping of its own, so any line
// that loses its mapping shows up either in its field or in the summary at the end.
TEST(GedImport, EveryFieldOfAPerson) {
  const Imported r =
      import(ged("0 @I1@ INDI\n"
                 "1 NAME Jean /de La Fontaine/\n"
                 "2 GIVN Jean\n"
                 "2 SPFX de\n"
                 "2 SURN La Fontaine\n"
                 "2 NICK Jeannot\n"
                 "1 NAME Le Fabuliste /de La Fontaine/\n"
                 "2 TYPE public\n"
                 "2 GIVN Le Fabuliste\n"
                 "1 NAME Jehan /de La Fontaine/\n"
                 "2 TYPE aka\n"
                 "2 GIVN Jehan\n"
                 "1 NAME Jean /Fontaine/\n"
                 "2 TYPE aka\n"
                 "2 SURN Fontaine\n"
                 "1 NAME Le Bonhomme\n"
                 "2 TYPE aka\n"
                 "1 SEX M\n"
                 "1 FACT 2\n"
                 "2 TYPE occurrence\n"
                 "1 FACT Le Distrait\n"
                 "2 TYPE nickname\n"
                 "1 FACT Le R\xC3\xAAveur\n"
                 "2 TYPE Nickname\n"
                 "1 BIRT\n"
                 "2 TYPE MarkedBirthDate\n"
                 "2 DATE 8 JUL 1621\n"
                 "2 PLAC Ch\xC3\xA2teau-Thierry\n"
                 "1 DEAT\n"
                 "2 DATE ABT 1695\n"
                 "2 PLAC Paris\n"
                 "2 CAUS Murdered\n"
                 "1 OCCU po\xC3\xA8te\n"
                 "1 TITL fabuliste\n"
                 "2 DATE FROM 1668 TO 1694\n"
                 "2 PLAC Paris\n"
                 "2 NOTE nth: 1\n"
                 "3 CONT title name: acad\xC3\xA9micien\n"
                 "1 NOTE Fables\n"
                 "2 CONT en vers\n"
                 "1 SOUR Registre\n"
                 "1 OBJE\n"
                 "2 FILE jean.jpg\n"
                 "3 FORM jpg\n"));
  ASSERT_EQ(r.base.persons.size(), 1u);
  const PersonView p = r.person(0);
  // The surname is the prefix and the surname part joined, "de" and "La Fontaine". The 2 comes
  // from the FACT whose TYPE is occurrence.
  EXPECT_EQ(r.name(0), "Jean de La Fontaine.2");
  // Nicknames come from two places, NICK under the name and FACT lines of type nickname, in the
  // order of the file. The type is matched in any letter case.
  EXPECT_EQ(r.texts(p.nicknames),
            (std::vector<std::string>{"Jeannot", "Le Distrait", "Le R\xEAveur"}));
  EXPECT_EQ(r.text(p.public_name), "Le Fabuliste");
  // All three NAME lines of type aka end in different lists. "Jehan" differs in its first name
  // only and is a first-name alias, "Fontaine" is given as a surname and is a surname alias, and
  // "Le Bonhomme", with neither slashes nor parts, is an alias of the whole name.
  EXPECT_EQ(r.texts(p.first_name_aliases), std::vector<std::string>{"Jehan"});
  EXPECT_EQ(r.texts(p.surname_aliases), std::vector<std::string>{"Fontaine"});
  EXPECT_EQ(r.texts(p.aliases), std::vector<std::string>{"Le Bonhomme"});
  EXPECT_EQ(p.sex, Sex::Male);
  // The TYPE under BIRT picks the kind of the birth, apart from the date and the place.
  EXPECT_EQ(p.birth, (Birth{Birth::Kind::MarkedBirthDate, code(Date::day_month_year(8, 7, 1621))}));
  EXPECT_EQ(r.text(p.birth_place), "Ch\xE2teau-Thierry");
  // The cause "Murdered" becomes the reason of the death, and ABT becomes the precision of its
  // date.
  EXPECT_EQ(p.death, (Death{Death::Kind::Dead, DeathReason::ReasonM,
                            code(Date::year_only(Precision::Circa, 1695))}));
  EXPECT_EQ(r.text(p.death_place), "Paris");
  EXPECT_EQ(r.text(p.occupation), "po\xE8te");
  ASSERT_EQ(p.titles.size(), 1u);
  const Title& t = p.titles[0];
  // The value of TITL is the title's identifier. Its own name and its number have no GEDCOM tag
  // and travel as labelled lines, "title name:" and "nth:", in the NOTE under it.
  EXPECT_EQ(t.name.kind, TitleName::Kind::NamedTitle);
  EXPECT_EQ(r.text(t.name.name), "acad\xE9micien");
  EXPECT_EQ(r.text(t.ident), "fabuliste");
  EXPECT_EQ(r.text(t.place), "Paris");
  EXPECT_EQ(t.start_date, datecode::encode_opt(Date::year_only(Precision::Exact, 1668)));
  EXPECT_EQ(t.end_date, datecode::encode_opt(Date::year_only(Precision::Exact, 1694)));
  EXPECT_EQ(t.nth, 1);
  EXPECT_EQ(r.text(p.notes), "Fables\nen vers");
  EXPECT_EQ(r.text(p.sources), "Registre");
  EXPECT_EQ(r.text(p.photo), "jean.jpg");
  // With no text kept and no date kept as text, every line above must have found a field.
  EXPECT_TRUE(r.summary.kept_as_text.empty());
  EXPECT_EQ(r.summary.dates_as_text, 0u);
}

// Follows information that a base has no field for: it goes to the notes of a person or the
// comment of a family under its tag, and the summary counts it.
TEST(GedImport, WhatHasNoFieldIsKeptAsText) {
  const Imported r =
      import(ged("0 @I1@ INDI\n"
                 "1 NAME Marie /Martin/ Jr.\n"
                 "1 BAPM\n"
                 "2 DATE 12 MAR 1820\n"
                 "2 PLAC Notre-Dame, Paris\n"
                 "1 RESI\n"
                 "2 DATE 1850\n"
                 "2 PLAC Paris\n"
                 "1 BIRT\n"
                 "2 DATE @#DJULIAN@ 1 MAR 1820\n"
                 "2 SOUR @S1@\n"
                 "1 SOUR @S2@\n"
                 "1 SOUR Second source\n"
                 "1 NOTE @N1@\n"
                 "1 CHAN\n"
                 "2 DATE 1 JAN 2020\n"
                 "1 FAMS @F1@\n"
                 "0 @I2@ INDI\n"
                 "1 NAME Pierre /Durand/\n"
                 "1 FAMS @F1@\n"
                 "0 @F1@ FAM\n"
                 "1 HUSB @I2@\n"
                 "1 WIFE @I1@\n"
                 "1 MARR\n"
                 "2 DATE BET 1840 AND 1850\n"
                 "1 NOTE mariage\n"
                 "2 CONT religieux\n"
                 "1 ENGA\n"
                 "2 DATE 1839\n"
                 "0 @N1@ NOTE une note\n"
                 "1 CONT partag\xC3\xA9"
                 "e\n"
                 "0 @S1@ SOUR\n"
                 "1 TITL Registre des bapt\xC3\xAAmes\n"
                 "0 @S2@ SOUR\n"
                 "1 TITL \xC3\x89tat civil\n"
                 "0 @N2@ NOTE nobody's\n"
                 "0 @R1@ REPO\n"
                 "1 NAME Archives\n"));
  const PersonView marie = r.person(0);
  // What follows the closing slash of a NAME is a suffix, here "Jr.". It stays out of the name and
  // turns up in the notes as NSFX.
  EXPECT_EQ(r.name(0), "Marie Martin");
  // A person has a single field for sources. The first SOUR takes it, with the pointer replaced by
  // the title of its record, and the second goes to the notes.
  EXPECT_EQ(r.text(marie.sources), "\xC9tat civil");
  // The person's own note comes first although it stands last among these lines, and the kept
  // lines follow in file order. The tag in front of each tells a reader where it came from.
  EXPECT_EQ(r.text(marie.notes),
            "une note\npartag\xE9"
            "e\n"
            "NSFX Jr.\n"
            "BAPM 12 MAR 1820, Notre-Dame, Paris\n"
            "RESI 1850, Paris\n"
            "BIRT @#DJULIAN@ 1 MAR 1820\n"
            "BIRT SOUR Registre des bapt\xEAmes\n"
            "SOUR Second source");
  // The Julian calendar was 12 days behind in March 1820, so 1 March becomes 13 March. The field
  // gets the converted date while the notes keep the date as written, so nothing is lost.
  EXPECT_EQ(marie.birth.date, code(Date::day_month_year(13, 3, 1820)));
  // A family's comment is one line: the break in the note becomes a blank and the kept facts
  // follow after semicolons.
  EXPECT_EQ(r.text(r.family(0).comment), "mariage religieux; MARR BET 1840 AND 1850; ENGA 1839");
  // The marriage field still gets both years. They are ten years apart, which a foreign file may
  // mean as a whole span, so the range is written out in the comment too.
  EXPECT_EQ(r.family(0).marriage, datecode::encode_opt(Date::either_year(1840, 1850)));
  // MARR is absent although its date went to the comment, because dates kept as text have their
  // own counter below. BIRT is counted here for the source under it.
  const std::map<std::string, uint64_t> kept = {{"BAPM", 1}, {"BIRT", 1}, {"ENGA", 1},
                                                {"NSFX", 1}, {"RESI", 1}, {"SOUR", 1}};
  EXPECT_EQ(r.summary.kept_as_text, kept);
  // The Julian birth and the marriage range.
  EXPECT_EQ(r.summary.dates_as_text, 2u);
  // These are dropped altogether, so the summary is the only trace of them.
  const std::map<std::string, uint64_t> not_kept = {{"CHAN", 1}, {"REPO", 1}};
  EXPECT_EQ(r.summary.not_kept, not_kept);
  // Only the second note record counts, as nothing points to it. The counter of notes below
  // includes it all the same.
  EXPECT_EQ(r.summary.unused_notes, 1u);
  EXPECT_EQ(r.summary.notes, 2u);
}

// Families stand before the persons they name, and several links are given from one side only or
// contradict each other, so links cannot be settled until the whole file has been read.
TEST(GedImport, LinksInAnyOrderAndMissingParents) {
  const Imported r =
      import(ged("0 @F2@ FAM\n"
                 "1 HUSB @I1@\n"
                 "1 CHIL @I3@\n"
                 "0 @F1@ FAM\n"
                 "1 HUSB @I1@\n"
                 "1 WIFE @I2@\n"
                 "1 CHIL @I4@\n"
                 "1 CHIL @I3@\n"
                 "0 @I1@ INDI\n"
                 "1 NAME Jean /Dupont/\n"
                 "1 FAMS @F1@\n"
                 "1 FAMS @F2@\n"
                 "0 @I2@ INDI\n"
                 "1 NAME Marie /Martin/\n"
                 "0 @I3@ INDI\n"
                 "1 NAME Paul /Dupont/\n"
                 "1 FAMC @F1@\n"
                 "0 @I4@ INDI\n"
                 "1 NAME Luc /Dupont/\n"
                 "0 @I5@ INDI\n"
                 "1 NAME Ren\xC3\xA9 /Dupont/\n"
                 "1 FAMC @F2@\n"));
  // Families in file order: F2 is 0, F1 is 1; the unknown mother of F2 is
  // added after the persons of the file.
  ASSERT_EQ(r.base.families.size(), 2u);
  // Five persons from the file and one made up for the missing wife of F2.
  ASSERT_EQ(r.base.persons.size(), 6u);
  // The added parent comes last, so the indexes of the persons in the file do not shift.
  EXPECT_EQ(r.name(5), "? ?");
  EXPECT_EQ(r.base.couples[0], (Couple{0, 5}));
  EXPECT_EQ(r.base.couples[1], (Couple{0, 1}));
  // Paul's first FAMC wins over F2's CHIL; René is F2's by FAMC alone.
  EXPECT_EQ(std::vector<PersonIndex>(r.family(0).children.begin(), r.family(0).children.end()),
            std::vector<PersonIndex>{4});
  // Children keep the order of the CHIL lines, with Luc before Paul, and not the order of the
  // persons in the file.
  EXPECT_EQ(std::vector<PersonIndex>(r.family(1).children.begin(), r.family(1).children.end()),
            (std::vector<PersonIndex>{3, 2}));
  // F2 also claims Paul, but a child has one family. The link that lost is kept in his notes as
  // the names of that couple, with "? ?" for the unknown mother.
  EXPECT_EQ(r.text(r.person(2).notes), "FAMC Jean Dupont & ? ?");
  // Jean's unions in FAMS order.
  EXPECT_EQ(std::vector<FamilyIndex>(r.person(0).unions.begin(), r.person(0).unions.end()),
            (std::vector<FamilyIndex>{1, 0}));
  EXPECT_EQ(r.summary.unknown_parents, 1u);
}

// Blanks around a pointer (a line ending in a space or a tab, two blanks
// before the value) leave it a pointer: the links hold.
TEST(GedImport, BlanksAroundAPointer) {
  // Three kinds of blanks, each before and after the pointer, give six files that must all import
  // alike.
  for (const std::string blanks : {" ", "\t", " \t "}) {
    for (const bool before : {false, true}) {
      // Builds one link line. The first blank after the tag is the normal separator, and the
      // blanks under test come on top of it, on one side of the pointer.
      const auto link = [&](std::string_view tag, std::string_view xref) {
        std::string line = "1 " + std::string(tag) + " ";
        if (before) line += blanks;
        line += "@" + std::string(xref) + "@";
        if (!before) line += blanks;
        return line + "\n";
      };
      // Every kind of link between persons and families is in the file, along with a shared note,
      // so a pointer taken for plain text fails at least one check below.
      const std::string file =
          ged("0 @I1@ INDI\n1 NAME A /B/\n" + link("FAMS", "F1") + link("NOTE", "N1") +
              "0 @I2@ INDI\n1 NAME C /D/\n" + link("FAMS", "F1") + "0 @I3@ INDI\n1 NAME E /B/\n" +
              link("FAMC", "F1") + "0 @F1@ FAM\n" + link("HUSB", "I1") + link("WIFE", "I2") +
              link("CHIL", "I3") + "0 @N1@ NOTE hello\n");
      const Imported r = import(file);
      ASSERT_EQ(r.base.persons.size(), 3u) << file;
      EXPECT_EQ(r.base.couples[0], (Couple{0, 1})) << file;
      EXPECT_EQ(std::vector<PersonIndex>(r.family(0).children.begin(), r.family(0).children.end()),
                std::vector<PersonIndex>{2})
          << file;
      EXPECT_EQ(r.text(r.person(0).notes), "hello") << file;
      // A link to a family that could not be used would have left a text here.
      EXPECT_EQ(r.text(r.person(2).notes), "") << file;
      EXPECT_TRUE(r.summary.kept_as_text.empty()) << file;
      EXPECT_EQ(r.summary.unused_notes, 0u) << file;
    }
  }
  // A text is kept as it was: a note "@X@ " that is no pointer keeps its blank.
  const Imported r = import(ged("0 @I1@ INDI\n1 NOTE @@X@@ \n"));
  // The doubled "@@" of the file stands for one "@", which is what makes the value a text.
  EXPECT_EQ(r.text(r.person(0).notes), "@X@ ");
}

// Two persons of the same name are told apart by their number alone, so numbers must not clash,
// whether the file gave them or the import does.
TEST(GedImport, OccurrenceNumbersNameOnePersonOnly) {
  const Imported r =
      import(ged("0 @I1@ INDI\n1 NAME Jean /Dupont/\n"
                 "0 @I2@ INDI\n1 NAME Jean /Dupont/\n"
                 "0 @I3@ INDI\n1 NAME Jean /Dupont/\n1 FACT 1\n2 TYPE occurrence\n"
                 "0 @I4@ INDI\n1 NAME Jean /Dupont/\n"
                 "0 @I5@ INDI\n1 NAME ? /?/\n"
                 "0 @I6@ INDI\n1 NAME ? /?/\n"
                 "0 @I7@ INDI\n"));
  std::vector<std::string> names;
  for (PersonIndex i = 0; i < 7; ++i) names.push_back(r.name(i));
  // The third person declares number 1 and keeps it. The first has none and stays at zero, the
  // second would clash and skips the taken 1 for 2, although the declaring person comes after him,
  // and the fourth gets 3. Persons named "? ?" share that name without numbers, as does the one
  // with no NAME.
  EXPECT_EQ(names, (std::vector<std::string>{"Jean Dupont", "Jean Dupont.2", "Jean Dupont.1",
                                             "Jean Dupont.3", "? ?", "? ?", "? ?"}));
  // The numbers 2 and 3. The declared 1 was not given by the import.
  EXPECT_EQ(r.summary.occurrences_given, 2u);
}

// Reads the same records as the export's own and as another program's, and shows where the two
// readings part.
TEST(GedImport, TheExportsOwnFilesAreReadExactly) {
  const std::string records =
      "0 @I0@ INDI\n"
      "1 NAME Jean /Dupont /\n"
      "2 SURN Dupont \n"
      "1 BIRT\n"
      "2 DATE BET 1850 AND 1860\n"
      "1 DEAT Y\n"
      "2 TYPE DeadMj\n"
      "1 NAME Jeannot /Du/pont/\n"
      "2 TYPE aka\n"
      "2 GIVN Jeannot\n";
  const Imported own = import(ged(records, "kvbgedcom"));
  // In the export's own file only the parts count. There is no GIVN, so the first name is empty in
  // spite of the "Jean" in the value, and the surname keeps its trailing blank.
  EXPECT_EQ(own.name(0), " Dupont ");
  EXPECT_EQ(own.texts(own.person(0).first_name_aliases), std::vector<std::string>{"Jeannot"})
      << "a first-name alias, whatever the slashes hold";
  // The wide range is taken at its word here, so nothing goes to the notes, as checked below.
  EXPECT_EQ(own.person(0).birth.date, code(Date::either_year(1850, 1860)));
  EXPECT_EQ(own.person(0).death.kind, Death::Kind::DeadMj);
  EXPECT_EQ(own.text(own.person(0).notes), "");
  const Imported other = import(ged(records));
  // A foreign file without GIVN has its first name taken from the NAME value, and the blank after
  // the surname is trimmed.
  EXPECT_EQ(other.name(0), "Jean Dupont");
  EXPECT_EQ(other.text(other.person(0).notes), "BIRT BET 1850 AND 1860");
}

// A NOTE or SOUR record whose value points to another of its kind has that
// one's text: along a chain of any length, and none for a loop, which ends.
TEST(GedImport, ARecordWhoseTextPointsToAnother) {
  // The rows go from one link to a chain of three records, then to loops of two records and of
  // one, and to a loop entered from outside. The last row follows a source, whose text is its
  // title.
  const struct {
    std::string records;
    std::string notes, sources;
  } rows[] = {
      {"0 @N1@ NOTE @N2@\n0 @N2@ NOTE hello\n", "hello", ""},
      {"0 @N3@ NOTE two\n1 CONT lines\n0 @N1@ NOTE @N2@\n0 @N2@ NOTE @N3@\n", "two\nlines", ""},
      {"0 @N1@ NOTE @N2@\n0 @N2@ NOTE @N1@\n", "", ""},
      {"0 @N1@ NOTE @N1@\n", "", ""},
      {"0 @N1@ NOTE @N2@\n0 @N2@ NOTE @N1@\n0 @N9@ NOTE @N1@\n", "", ""},
      {"0 @N1@ NOTE x\n0 @S1@ SOUR @S2@\n0 @S2@ SOUR\n1 TITL registre\n", "x", "registre"},
  };
  for (const auto& row : rows) {
    // Each person here points to @S1@, and a pointer to no record stops an import. Rows that do
    // not define that source get an empty one, which leaves the sources field empty.
    const Imported r =
        import(ged("0 @I1@ INDI\n1 NAME A /B/\n1 NOTE @N1@\n1 SOUR @S1@\n" + row.records +
                   (row.records.find("@S1@ SOUR") == std::string::npos ? "0 @S1@ SOUR\n" : "")));
    EXPECT_EQ(r.text(r.person(0).notes), row.notes) << row.records;
    EXPECT_EQ(r.text(r.person(0).sources), row.sources) << row.records;
  }
  // A chain long enough to break a walk that recursed.
  std::string chain = "0 @I1@ INDI\n1 NOTE @N0@\n";
  // Each record points to the next, and only the last, number 200000, holds a text. The walk has
  // to reach it without a stack frame for each link.
  const int kLinks = 200000;
  for (int i = 0; i < kLinks; ++i) {
    chain += "0 @N" + std::to_string(i) + "@ NOTE @N" + std::to_string(i + 1) + "@\n";
  }
  chain += "0 @N" + std::to_string(kLinks) + "@ NOTE end\n";
  const Imported r = import(ged(chain));
  EXPECT_EQ(r.text(r.person(0).notes), "end");
  // The person points only to the first record, yet the others count as used because a note record
  // points to them.
  EXPECT_EQ(r.summary.unused_notes, 0u);
}

// A '/' in a name: the export's file comes back as the base it was written
// from, and a NAME value that is just its GIVN and SURN holds no suffix
// (as an earlier export, or Gramps, writes a '/' of a name).
TEST(GedImport, ASlashInANameIsNoSuffix) {
  // The slashes sit inside, at the start and at the end of names, and one is a whole first name,
  // since a NAME value uses the same character to mark off the surname.
  test::BaseBuilder b;
  b.add_person("Je/an", "Rou/x/");
  b.add_person("/", "/Martin");
  b.edit_person(1, [&](Person& p) {
    p.public_name = b.intern("M/");
    p.first_name_aliases = {b.intern("/Marie")};
    p.surname_aliases = {b.intern("Mar/tin")};
    p.aliases = {b.intern("x/y /z/")};
  });
  const BaseArrays base = b.build();
  test::Capture c(1 << 12);
  // The selection is built with nothing in its list and must let the whole base through, or the
  // comparison below would miss persons.
  write_gedcom(c.out(), base, Selection(base, {}), Header{"0", "t"});
  const Imported back = import(c.text());
  // Comparing the source texts checks all that they print in one go, and a failure shows the
  // difference in readable form.
  EXPECT_EQ(test::source_text(back.base), test::source_text(base));
  EXPECT_TRUE(back.summary.kept_as_text.empty());

  // Split at its first two slashes, "Jean /Rou/x/" would give the surname "Rou" and leave "x/" as
  // a suffix. Since the value is just its GIVN and SURN put together, the parts are believed
  // instead. The second record does the same with a prefix and a slash in the first name.
  const std::string records =
      "0 @I0@ INDI\n1 NAME Jean /Rou/x/\n2 GIVN Jean\n2 SURN Rou/x\n"
      "0 @I1@ INDI\n1 NAME Je/an /de Roux/\n2 GIVN Je/an\n2 SPFX de\n2 SURN Roux\n";
  // Both readings must agree, because the parts are complete in these records.
  for (const char* source : {"kvbgedcom", "Gramps"}) {
    const Imported r = import(ged(records, source));
    EXPECT_EQ(r.name(0), "Jean Rou/x") << source;
    EXPECT_EQ(r.name(1), "Je/an de Roux") << source;
    EXPECT_EQ(r.text(r.person(0).notes) + r.text(r.person(1).notes), "") << source;
    EXPECT_TRUE(r.summary.kept_as_text.empty()) << source;
  }
}

// A line break — a CONT, or a carriage return or line feed as a control
// picture (U+240D, U+240A) — in a field that the source text prints as
// words (a name, a place, an occupation, a source, a title, a nickname, an
// alias, a shared source's title) or in a family's comment becomes a
// space, in every file, so that the text of the base compiles; notes keep
// theirs. Other control bytes stay: the source text holds them.
TEST(GedImport, FieldsPrintedAsWordsComeOnOneLine) {
  // The UTF-8 bytes of three control pictures, for carriage return, line feed and byte 1. The
  // first two must end as blanks and the third as its control byte.
  const std::string cr = "\xE2\x90\x8D", lf = "\xE2\x90\x8A", soh = "\xE2\x90\x81";
  const std::string records =
      "0 @I0@ INDI\n"
      "1 NAME Jean\n2 CONT Pierre /Du\n2 CONT pont/\n"
      "2 NICK le\n3 CONT Grand\n"
      "1 NAME Jeannot" +
      cr +
      "\n2 TYPE aka\n"
      "1 OCCU notaire\n2 CONT et maire" +
      cr +
      "\n"
      "1 TITL duc\n2 CONT de Berry\n2 NOTE title name: du" +
      cr +
      "c\n"
      "1 BIRT\n2 PLAC Paris\n3 CONT France\n"
      "1 DEAT\n2 PLAC Lyon" +
      lf + "x" + soh +
      "\n"
      "1 SOUR registre\n2 CONT page 3\n"
      "1 SOUR @S0@\n"
      "1 NOTE deux\n2 CONT lignes\n"
      "1 FAMS @F0@\n"
      "0 @I1@ INDI\n1 NAME Marie /Martin/\n2 GIVN Marie\n2 SURN Ma" +
      cr +
      "\n3 CONT rtin\n"
      "1 FAMS @F0@\n"
      "0 @F0@ FAM\n1 HUSB @I0@\n1 WIFE @I1@\n1 NOTE a\n2 CONT b" +
      cr +
      "\n"
      "0 @S0@ SOUR\n1 TITL actes\n2 CONT de Paris\n";
  // The records are the same for both sources. Where the expectations differ, it is because the
  // export's own texts are taken as they are and a foreign file's are trimmed or filled in.
  for (const char* source : {"PAF", "kvbgedcom"}) {
    const bool own = std::string(source) == "kvbgedcom";
    const Imported r = import(ged(records, source));
    const PersonView p = r.person(0);
    // The first name has no GIVN or SURN. The own reading leaves both parts empty, so only the
    // joining blank of the helper remains. The other takes the value apart at the slashes after
    // its breaks have become blanks.
    EXPECT_EQ(r.name(0), own ? " " : "Jean Pierre Du pont") << source;
    // Two breaks meet in this surname, the control picture and the CONT after it. Each becomes a
    // blank of its own and they are not merged.
    EXPECT_EQ(r.name(1), "Marie Ma  rtin") << source;
    EXPECT_EQ(r.texts(p.nicknames), std::vector<std::string>{"le Grand"}) << source;
    // The break at the end becomes a trailing blank, which only the foreign reading trims.
    EXPECT_EQ(r.texts(p.aliases), std::vector<std::string>{own ? "Jeannot " : "Jeannot"}) << source;
    EXPECT_EQ(r.text(p.occupation), own ? "notaire et maire " : "notaire et maire") << source;
    ASSERT_EQ(p.titles.size(), 1u) << source;
    EXPECT_EQ(r.text(p.titles[0].ident), "duc de Berry") << source;
    EXPECT_EQ(r.text(p.titles[0].name.name), "du c") << source;
    EXPECT_EQ(r.text(p.birth_place), "Paris France") << source;
    // The line feed has become a blank, while byte 1 stays in the text.
    EXPECT_EQ(r.text(p.death_place), "Lyon x\x01") << source;
    EXPECT_EQ(r.text(p.sources), "registre page 3") << source;
    // Notes keep their line breaks. The title of the shared source still comes on one line here,
    // so each kept fact remains one line of the notes.
    EXPECT_EQ(r.text(p.notes), "deux\nlignes\nSOUR actes de Paris") << source;  // a second source
    EXPECT_EQ(r.text(r.family(0).comment), "a b ") << source;
    const std::string text = test::source_text(r.base);
    // Compiling the text is the real aim: a break left inside a field would split a line of the
    // source text.
    EXPECT_NO_THROW(compile::compile_text(text)) << text;
  }
}

// A field that takes no pointer but whose value reads like one (a first
// name "@I0@" that a program did not write "@@I0@@") keeps that text.
TEST(GedImport, AValueLikeAPointerWhereATextGoesIsThatText) {
  const Imported r =
      import(ged("0 @I0@ INDI\n1 NAME @I0@ /Dupont/\n2 GIVN @I0@\n1 OCCU @X9@\n"
                 "1 BIRT\n2 PLAC @P1@\n0 @I1@ INDI\n1 NAME @N1@\n2 SURN @S@\n"));
  // The value names a real record of this file and still stays a text, since a name takes no
  // pointer.
  EXPECT_EQ(r.name(0), "@I0@ Dupont");
  // No record is called @X9@. Read as a pointer it would stop the import, so this line also shows
  // that the occupation is never looked up.
  EXPECT_EQ(r.text(r.person(0).occupation), "@X9@");
  EXPECT_EQ(r.text(r.person(0).birth_place), "@P1@");
  // Without slashes the whole value serves as the first name, while the surname comes from SURN.
  EXPECT_EQ(r.name(1), "@N1@ @S@");
}

// What other programs write about a person or family beyond its fields:
// kept as text on one line, counted, or left out and counted; never lost
// silently, and never breaking the base's source text.
TEST(GedImport, WhatOtherProgramsWriteBesidesTheFields) {
  // Ends inside the family record, so a row that adds level 1 lines to it adds them to the family.
  // The couple are persons 0 and 1, and the next person that a row defines is number 2.
  const std::string couple =
      "0 @I1@ INDI\n1 NAME Jean /Dupont/\n1 FAMS @F1@\n"
      "0 @I2@ INDI\n1 NAME Marie /Martin/\n1 FAMS @F1@\n"
      "0 @F1@ FAM\n1 HUSB @I1@\n1 WIFE @I2@\n";
  using Counts = std::map<std::string, uint64_t>;
  const struct {
    std::string records;
    PersonIndex who;  // the person whose name, notes and surname aliases are checked
    std::string name, notes;
    std::vector<std::string> surname_aliases;
    std::string comment;  // of the family
    // In the adoption row, Paul's link counts once as CHIL in the comment and once as FAMC in his
    // notes, while Luc, a child by birth in any spelling used there, leaves no trace. Lines left
    // out are counted under their place: INDI.SUBM is the pointer in a person, SUBM the record
    // itself, and a stray CONC is counted as CONT.
    Counts kept, not_kept;
    // Most rows leave this out. "DIV N" must keep the default and go to the comment, while "DIV Y"
    // sets the kind without a date.
    Divorce::Kind divorce = Divorce::Kind::NotDivorced;
  } rows[] = {
      // A divorce that did not happen, and one with no date.
      {couple + "1 DIV N\n", 0, "Jean Dupont", "", {}, "DIV N", Counts{{"DIV", 1}}, {}},
      {couple + "1 DIV Y\n", 0, "Jean Dupont", "", {}, "", {}, {}, Divorce::Kind::Divorced},
      // A text under the line of a person or family.
      {"0 @I1@ INDI\n1 CONT x\n1 NAME Jean /Dupont/\n0 @F1@ FAM\n1 CONC y\n1 HUSB @I1@\n",
       0,
       "Jean Dupont",
       "",
       {},
       "",
       {},
       Counts{{"FAM.CONT", 1}, {"INDI.CONT", 1}}},
      // A note record's line break, in a comment and in a fact kept as text.
      {couple + "1 NOTE @N1@\n0 @I3@ INDI\n1 NAME Paul /Dupont/\n1 BAPM\n2 NOTE @N1@\n"
                "0 @N1@ NOTE first line\n1 CONT second line\n",
       2,
       "Paul Dupont",
       "BAPM NOTE first line second line",
       {},
       "first line second line",
       Counts{{"BAPM", 1}},
       {}},
      // Submitters: valid pointers to records not kept.
      {couple + "1 SUBM @U1@\n0 @I3@ INDI\n1 NAME Paul /Dupont/\n1 SUBM @U1@\n1 ANCI @U1@\n"
                "0 @U1@ SUBM\n1 NAME X\n",
       2,
       "Paul Dupont",
       "",
       {},
       "",
       {},
       Counts{{"FAM.SUBM", 1}, {"INDI.ANCI", 1}, {"INDI.SUBM", 1}, {"SUBM", 1}}},
      // How a child is its family's: kept but for a child by birth.
      {couple + "1 CHIL @I3@\n2 _FREL Adopted\n2 _MREL Foster\n1 CHIL @I4@\n2 _FREL Natural\n"
                "2 _MREL birth\n2 PEDI birth\n"
                "0 @I3@ INDI\n1 NAME Paul /Dupont/\n1 FAMC @F1@\n2 PEDI adopted\n"
                "0 @I4@ INDI\n1 NAME Luc /Dupont/\n1 FAMC @F1@\n2 PEDI Birth\n",
       2,
       "Paul Dupont",
       "FAMC Jean Dupont & Marie Martin, PEDI adopted",
       {},
       "CHIL Paul Dupont, _FREL Adopted, _MREL Foster",
       Counts{{"CHIL", 1}, {"FAMC", 1}},
       {}},
      // The TYPE of the first name, and of a further one before its parts.
      {"0 @I1@ INDI\n1 NAME Jean /Dupont/\n2 TYPE married\n"
       "1 NAME Jeanne /Durand/\n2 TYPE maiden\n2 GIVN Jeanne\n2 SURN Durand\n",
       0,
       "Jean Dupont",
       "NAME Jean /Dupont/, married\nNAME Jeanne /Durand/, maiden",
       {},
       "",
       Counts{{"NAME", 2}},
       {}},
      // A name that reads like a pointer of other bytes than ASCII.
      {"0 @I1@ INDI\n1 NAME @J\xC3\xA9@\n", 0, "@J\xE9@ ?", "", {}, "", {}, {}},
      // A surname alias equal to the person's surname, with the GIVN
      // Gramps adds.
      {"0 @I1@ INDI\n1 NAME Jean /Dupont/\n1 NAME Jean /Dupont/\n2 TYPE aka\n2 GIVN Jean\n"
       "2 SURN Dupont\n",
       0,
       "Jean Dupont",
       "",
       {"Dupont"},
       "",
       {},
       {}},
  };
  for (const auto& row : rows) {
    const Imported r = import(ged(row.records));
    const PersonView p = r.person(row.who);
    EXPECT_EQ(r.name(row.who), row.name) << row.records;
    EXPECT_EQ(r.text(p.notes), row.notes) << row.records;
    EXPECT_EQ(r.texts(p.surname_aliases), row.surname_aliases) << row.records;
    // Holds for all rows, but matters for the last: its alias repeats the person's own first name
    // in GIVN, which must not become an alias beside the surname.
    EXPECT_TRUE(p.first_name_aliases.empty()) << row.records;
    // Some rows define no family, and asking for family 0 would then be out of range, so they are
    // compared as having an empty comment.
    EXPECT_EQ(r.base.families.size() ? r.text(r.family(0).comment) : "", row.comment)
        << row.records;
    if (r.base.families.size()) {
      EXPECT_EQ(r.family(0).divorce.kind, row.divorce) << row.records;
    }
    EXPECT_EQ(r.summary.kept_as_text, row.kept) << row.records;
    // A copy, as the summary is constant here. A count for the header, if there is one, is no part
    // of what a row tests.
    Counts not_kept = r.summary.not_kept;
    not_kept.erase("HEAD");
    EXPECT_EQ(not_kept, row.not_kept) << row.records;
    // The base's source text reads back.
    const std::string text = test::source_text(r.base);
    EXPECT_NO_THROW(compile::compile_text(text)) << text;
  }
}

// An import must not go on with a link that it cannot honour. The rows cover pointers to nothing,
// to a record of the wrong kind, from inside a shared note, and families that make a person their
// own ancestor.
TEST(GedImport, MistakesThatStopAnImport) {
  const struct {
    std::string records;
    std::string error;
  } rows[] = {
      {"0 @F1@ FAM\n1 HUSB @I9@\n", "f.ged:7: the pointer @I9@ names no record of the file"},
      {"0 @I1@ INDI\n1 FAMS @I1@\n",
       "f.ged:7: the pointer @I1@ names a person (INDI) where a family (FAM) is wanted"},
      {"0 @I1@ INDI\n1 NOTE @N1@\n", "f.ged:7: the pointer @N1@ names no record of the file"},
      {"0 @I1@ INDI\n1 SOUR @N1@\n0 @N1@ NOTE a\n",
       "f.ged:7: the pointer @N1@ names a note (NOTE) where a source (SOUR) is wanted"},
      {"0 @I1@ INDI\n1 OBJE @F1@\n0 @F1@ FAM\n",
       "f.ged:7: the pointer @F1@ names a family (FAM) where a media object (OBJE) is wanted"},
      {"0 @I1@ INDI\n1 NOTE @S1@\n0 @S1@ SOUR\n1 TITL a\n",
       "f.ged:7: the pointer @S1@ names a source (SOUR) where a note (NOTE) is wanted"},
      {"0 @I1@ INDI\n1 SUBM @U9@\n", "f.ged:7: the pointer @U9@ names no record of the file"},
      {"0 @I1@ INDI\n1 NOTE @N1@\n0 @N1@ NOTE @N9@\n",
       "f.ged:8: the pointer @N9@ names no record of the file"},
      {"0 @I1@ INDI\n1 NOTE @N1@\n0 @N1@ NOTE @I1@\n",
       "f.ged:8: the pointer @I1@ names a person (INDI) where a note (NOTE) is wanted"},
      {"0 @I1@ INDI\n1 NAME A /B/\n0 @I2@ INDI\n0 @F1@ FAM\n1 HUSB @I1@\n1 CHIL @I2@\n"
       "0 @F2@ FAM\n1 HUSB @I2@\n1 CHIL @I1@\n",
       "f.ged:9: a loop of families: A B is among their own ancestors"},
      {"0 @I1@ INDI\n0 @F1@ FAM\n1 HUSB @I1@\n1 CHIL @I1@\n",
       "f.ged:7: a loop of families: ? ? is among their own ancestors"},
  };
  for (const auto& row : rows) {
    try {
      import(ged(row.records));
      // Without this a row that imports cleanly would pass unnoticed, since the checks are in the
      // handler. It records the failure and lets the other rows run.
      ADD_FAILURE() << "imported: " << row.records;
    } catch (const Error& e) {
      // The kind says that the fault lies in the file given. An exception of another type is not
      // caught here and fails the test.
      EXPECT_EQ(e.kind(), Error::Kind::Input) << row.records;
      EXPECT_EQ(e.report(), row.error) << row.records;
    }
  }
}

// The second record is skipped as a whole: it neither adds a person nor merges its name into the
// first. Pointers to @I1@ thus have one meaning, and the summary counts the record left out.
TEST(GedImport, ARecordDefinedTwiceKeepsItsFirstDefinition) {
  const Imported r = import(ged("0 @I1@ INDI\n1 NAME A /B/\n0 @I1@ INDI\n1 NAME C /D/\n"));
  ASSERT_EQ(r.base.persons.size(), 1u);
  EXPECT_EQ(r.name(0), "A B");
  EXPECT_EQ(r.summary.skipped_records, 1u);
}

}  // namespace
}  // namespace kvb::gedcom
