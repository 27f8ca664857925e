/*
 * Checks the exact text that the writer functions produce for words, dates, titles, parents and
 * children. Most tests follow one path: strings, persons and families go into a BaseBuilder,
 * build() turns them into arrays, the indexes the builder handed out address those arrays, and a
 * Capture collects what a writer sends to its channel. The first half compares with literal text.
 * The second half feeds generated input from constant seeds and compares with simple reference
 * functions, or with the same person written by another route, over several buffer sizes. Failures
 * are part of the contract too: both the message and the text already written are compared.
 */
#include "export/source_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "records/datecode.h"
#include "storage/error.h"
#include "support/base_builder.h"
#include "support/capture.h"
#include "support/memory_env.h"

namespace kvb {
namespace {

using test::BaseBuilder;
using test::Capture;

// Gives the stored form of a date. Tests build records from these codes because persons and titles
// hold codes, not Date values.
DateCode code(const Date& d) {
  return datecode::encode(d);
}
// The optional form used by title dates, where the tests write a plain 0 for a date that is
// absent.
OptDateCode opt(const Date& d) {
  return datecode::encode_opt(d);
}
Birth born(const Date& d) {
  return Birth{Birth::Kind::BirthDate, code(d)};
}
const Date k1900 = Date::year_only(Precision::Exact, 1900);

// A first byte outside the accepted set is kept and gets an underscore in front, so "(Jean)"
// becomes "_(Jean)" and "_x" becomes "__x". A leading space is accepted and simply replaced, so "
// Jean" gains no extra byte. Later bytes are not tested: the quote in "d'Arc" stays. The literal
// starting with 0xFF is split because a hex escape takes in all the hex digits after it, and the
// "a" would join it. The strings with a NUL pass their length, since the constructor would
// otherwise stop at the NUL.
TEST(SourceWord, OnlyTheFirstByteIsTestedAndSpacesBecomeUnderscores) {
  const struct {
    std::string text, word;
  } cases[] = {
      {"", ""},
      {"Jean Pierre", "Jean_Pierre"},
      {" Jean", "_Jean"},
      {" ", "_"},
      {"a  b ", "a__b_"},
      {"(Jean)", "_(Jean)"},
      {"_x", "__x"},
      {"-x y", "_-x_y"},
      {"#1", "_#1"},
      {"d'Arc", "d'Arc"},
      {"?", "?"},
      {"9 rue", "9_rue"},
      {"\xC9mile", "\xC9mile"},  // É: a letter
      {"\xD7x", "\xD7x"},        // within the letter ranges
      {"\xF7x", "\xF7x"},
      {"\xDEorn", "_\xDEorn"},  // 0xDE, 0xDF, 0xFE, 0xFF are not
      {"\xDF", "_\xDF"},
      {"\xFE", "_\xFE"},
      {"\xFF"
       "a b",
       "_\xFF"
       "a_b"},
      {"\xBF", "_\xBF"},
      {"\x80", "_\x80"},
      {std::string("\0a", 2), std::string("_\0a", 3)},
      {std::string(200, ' '), std::string(200, '_')},
  };
  for (const auto& c : cases) {
    Capture cap;
    source_word(cap.out(), c.text);
    EXPECT_EQ(cap.text(), c.word) << c.text;
  }
}

// The table holds two strings here, the empty one at index 0 and the interned one, hence "of 2" in
// the message. The index is checked when the word is looked up, and the error carries both the
// index and the table's size.
TEST(SourceWord, StringIndexOutsideTheStringsFails) {
  BaseBuilder b;
  const StringIndex s = b.intern("de la Tour");
  const BaseArrays base = b.build();
  Capture cap;
  source_word(cap.out(), base, s);
  EXPECT_EQ(cap.text(), "de_la_Tour");
  try {
    source_word(cap.out(), base, 99);
    // Reached only if nothing was thrown; FAIL also returns from the test, so the handler below
    // sees nothing but the expected Error.
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "access strings out of bounds (index 99 of 2)");
  }
}

// Year 0 is written "-0" in each form, while other years are plain decimals with their sign. The
// precision mark stands before the year, and an either-year date joins its two years with a bar,
// so 0 and -1 give "-0|-1".
TEST(Dates, EveryFormAndPrecision) {
  const struct {
    Date date;
    std::string text;
  } cases[] = {
      {Date::day_month_year(3, 11, 1850), "3/11/1850"},
      {Date::month_year(11, 1850), "11/1850"},
      {Date::year_only(Precision::Exact, 1850), "1850"},
      {Date::year_only(Precision::Circa, 1850), "~1850"},
      {Date::year_only(Precision::Uncertain, 1850), "?1850"},
      {Date::year_only(Precision::BeforeYear, 1850), "<1850"},
      {Date::year_only(Precision::AfterYear, 1850), ">1850"},
      {Date::either_year(1700, 1701), "1700|1701"},
      {Date::day_month_year(1, 1, 0), "1/1/-0"},
      {Date::month_year(2, 0), "2/-0"},
      {Date::year_only(Precision::Circa, 0), "~-0"},
      {Date::either_year(0, -1), "-0|-1"},
      {Date::year_only(Precision::Exact, -50), "-50"},
      {Date::day_month_year(31, 12, -753), "31/12/-753"},
  };
  for (const auto& c : cases) {
    Capture cap;
    write_date(cap.out(), datecode::decode(code(c.date)));  // as stored and read back
    EXPECT_EQ(cap.text(), c.text);
  }
}

// The smallest 64-bit value has no positive counterpart, so a writer that simply negates its
// argument would overflow on it. The smallest 32-bit year puts the same strain on year_text.
TEST(Dates, DecimalsAtTheLimits) {
  Capture cap;
  for (int64_t n : {int64_t{0}, int64_t{7}, int64_t{-5}, int64_t{1000000},
                    std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()}) {
    write_decimal(cap.out(), n);
    cap.out().write_byte(' ');
  }
  // The loop leaves a space after each number, so the year follows it directly and ends the
  // expected text.
  year_text(cap.out(), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(cap.text(), "0 7 -5 1000000 -9223372036854775808 9223372036854775807 -2147483648");
}

// The parts are name, title, place, start date, end date and number, split by colons. The first
// three are written even when empty, which gives " [::]". Later ones go only as far as the last
// that is set, and empty parts before it keep their colons: a lone number -1 gives " [:::::-1]"
// with five colons. Dropping one of those colons would move the number into the place of a date.
TEST(Titles, PartsAreWrittenAsFarAsNeeded) {
  BaseBuilder b;
  const StringIndex duke = b.intern("duke"), normandy = b.intern("Normandy"),
                    king = b.intern("king"), france = b.intern("France"), count = b.intern("count"),
                    x = b.intern("X"), grand = b.intern("grand duc");
  const BaseArrays base = b.build();
  // The three kinds of name differ in the first part: a main title gives "*", no name gives
  // nothing, and a named title gives its string as a word, so "grand duc" becomes "grand_duc".
  const TitleName main{TitleName::Kind::MainTitle, 0};
  const TitleName none{TitleName::Kind::NoTitleName, 0};
  const TitleName named_king{TitleName::Kind::NamedTitle, king};
  const OptDateCode d1700 = opt(Date::day_month_year(1, 1, 1700));
  const OptDateCode y1700 = opt(Date::year_only(Precision::Exact, 1700));
  const OptDateCode y1750 = opt(Date::year_only(Precision::Circa, 1750));
  const struct {
    Title title;
    std::string text;
  } cases[] = {
      {{main, duke, normandy, 0, 0, 0}, " [*:duke:Normandy]"},
      {{named_king, france, 0, d1700, 0, 0}, " [king:France::1/1/1700]"},
      {{named_king, france, 0, 0, d1700, 0}, " [king:France:::1/1/1700]"},
      {{none, count, x, y1700, 0, 2}, " [:count:X:1700::2]"},
      {{none, 0, 0, 0, 0, 0}, " [::]"},
      {{none, 0, 0, 0, 0, -1}, " [:::::-1]"},
      {{main, duke, 0, y1700, y1750, 0}, " [*:duke::1700:~1750]"},
      {{main, duke, 0, y1700, y1750, 3}, " [*:duke::1700:~1750:3]"},
      {{TitleName{TitleName::Kind::NamedTitle, grand}, 0, 0, 0, 0, 0}, " [grand_duc::]"},
  };
  for (const auto& c : cases) {
    Capture cap;
    write_title(cap.out(), base, c.title);
    EXPECT_EQ(cap.text(), c.text);
  }
}

// Each item brings its own leading space, so an absent item leaves no gap. First name aliases
// stand in braces, surname aliases and other aliases have tags of their own, and the death date
// carries its reason letter directly in front, as in "k5/6/1944". First name and surname are
// missing from the text because the callers of write_description write them.
TEST(Description, ItemsComeInTheirFixedOrder) {
  BaseBuilder b;
  Person p;
  p.first_name = b.intern("Jean");
  p.surname = b.intern("Dupont");
  p.first_name_aliases = {b.intern("Jo"), b.intern("Jean Baptiste")};
  p.surname_aliases = {b.intern("Dupond")};
  p.public_name = b.intern("Jeannot");
  p.photo = b.intern("p.jpg");
  p.nicknames = {b.intern("le Grand")};
  p.aliases = {b.intern("J D"), b.intern("_")};
  p.titles = {Title{TitleName{TitleName::Kind::MainTitle, 0}, b.intern("duke"), 0, 0, 0, 0}};
  p.occupation = b.intern("notary");
  p.sources = b.intern("parish book");
  p.birth = born(Date::day_month_year(1, 2, 1900));
  p.birth_place = b.intern("Paris");
  p.death = Death{Death::Kind::Dead, DeathReason::ReasonK, code(Date::day_month_year(5, 6, 1944))};
  p.death_place = b.intern("Caen");
  p.notes = b.intern("not part of the line");
  const PersonIndex ip = b.add_person(p);
  const BaseArrays base = b.build();
  Capture cap;
  write_description(cap.out(), base, false, base.persons.at(ip));
  EXPECT_EQ(cap.text(),
            " {Jo} {Jean_Baptiste} #salias Dupond (Jeannot) #photo p.jpg #nick le_Grand"
            " #alias J_D #alias __ [*:duke:] #occu notary #src parish_book 1/2/1900 #bp Paris"
            " k5/6/1944 #dp Caen");
}

// With no birth date, a "0" holds its place as soon as a death item follows, so that a lone death
// date cannot be read as a birth. With the death unknown too, a parent with a known first name and
// no other detail still gets " 0", but a child, a parent with an occupation or one named "?" does
// not. An unknown death after a birth date is written "?", and a living person gets no death item.
TEST(Description, BirthPlaceholderAndDeath) {
  using BK = Birth::Kind;
  using DK = Death::Kind;
  const Birth none{BK::NoBirthDate, 0};
  const Birth marked{BK::MarkedBirthDate, code(Date::year_only(Precision::Exact, 1700))};
  const DateCode d1944 = code(Date::day_month_year(5, 6, 1944));
  const struct {
    Birth birth;
    Death death;
    bool is_child;
    bool with_details;  // an occupation
    const char* first;  // first name text
    std::string text;
  } cases[] = {
      {none, {DK::NotDead}, false, false, "Jean", ""},
      {none, {DK::DeadNoDate}, true, false, "Jean", " 0 0"},
      {none, {DK::DeadNoDate}, false, false, "?", " 0 0"},
      {none, {DK::DeadMj}, true, false, "Jean", " 0 mj"},
      {none, {DK::Dead, DeathReason::ReasonK, d1944}, true, false, "Jean", " 0 k5/6/1944"},
      {none, {DK::Dead, DeathReason::ReasonNone, d1944}, false, false, "?", " 0 5/6/1944"},
      {none, {DK::DeathUnknown}, true, false, "Jean", ""},
      {none, {DK::DeathUnknown}, false, false, "Jean", " 0"},
      {none, {DK::DeathUnknown}, false, true, "Jean", " #occu clerk"},
      {none, {DK::DeathUnknown}, false, false, "?", ""},
      {born(k1900), {DK::DeathUnknown}, true, false, "Jean", " 1900 ?"},
      {marked, {DK::NotDead}, true, false, "Jean", " !1700"},
      {marked, {DK::DeathUnknown}, false, false, "Jean", " !1700 ?"},
      {born(Date::year_only(Precision::Circa, 1890)),
       {DK::Dead, DeathReason::ReasonS, code(Date::month_year(3, 1950))},
       true,
       false,
       "Jean",
       " ~1890 s3/1950"},
      {born(k1900),
       {DK::Dead, DeathReason::ReasonM, d1944},
       false,
       false,
       "Jean",
       " 1900 m5/6/1944"},
      {born(k1900),
       {DK::Dead, DeathReason::ReasonE, d1944},
       false,
       false,
       "Jean",
       " 1900 e5/6/1944"},
  };
  for (const auto& c : cases) {
    // A fresh builder for each case keeps one case's strings and persons out of the next.
    BaseBuilder b;
    Person p;
    p.first_name = b.intern(c.first);
    p.surname = b.intern("Dupont");
    p.birth = c.birth;
    p.death = c.death;
    if (c.with_details) p.occupation = b.intern("clerk");
    const PersonIndex ip = b.add_person(p);
    const BaseArrays base = b.build();
    Capture cap;
    write_description(cap.out(), base, c.is_child, base.persons.at(ip));
    // The pointer difference is the position of the case in the table, which tells apart cases
    // that expect the same text.
    EXPECT_EQ(cap.text(), c.text) << "case " << (&c - cases);
  }
}

// The first 0 stands for the missing birth date and the second for a death without a date. Each
// comes before its own place, so the two places remain tied to the right event.
TEST(Description, PlaceholderStandsBeforeThePlaces) {
  BaseBuilder b;
  Person p;
  p.first_name = b.intern("Jean");
  p.surname = b.intern("Dupont");
  p.birth_place = b.intern("Lyon");
  p.death_place = b.intern("Caen");
  p.death = Death{Death::Kind::DeadNoDate};
  const PersonIndex ip = b.add_person(p);
  const BaseArrays base = b.build();
  Capture cap;
  write_description(cap.out(), base, true, base.persons.at(ip));
  EXPECT_EQ(cap.text(), " 0 #bp Lyon 0 #dp Caen");
}

// Two marriages of Jean (first with Marie, then with Anne) and a son Paul who
// marries Claire: who is described where.
struct ParentsFixture {
  // Left unbuilt so that a test can still damage the base with break_with before it calls build().
  BaseBuilder b;
  PersonIndex jean, marie, anne, paul, claire, unknown, half_known, numbered, numbered_unknown;
  FamilyIndex first, second, pauls;

  // The order of the calls matters. Persons get indexes 0 to 8 and families 0 to 4 in the order
  // they are added, and the tests rely on this with the literal families 3 and 4 and with "of 9"
  // in a message.
  ParentsFixture() {
    Person j;
    j.first_name = b.intern("Jean");
    j.surname = b.intern("Dupont");
    j.birth = born(k1900);
    jean = b.add_person(j);
    marie = b.add_person("Marie", "Martin");
    anne = b.add_person("Anne", "Morel");
    Person p;
    p.first_name = b.intern("Paul");
    p.surname = b.intern("Dupont");
    p.occupation = b.intern("baker");
    paul = b.add_person(p);
    claire = b.add_person("Claire", "Petit");
    unknown = b.add_person("?", "?");
    half_known = b.add_person("?", "Roux");
    numbered = b.add_person("Luc", "Roux", 3);
    numbered_unknown = b.add_person("?", "?", 3);
    // Added before the second marriage, which makes it the first union in Jean's list and so the
    // one that describes him. Listing Paul as a child gives him parents.
    first = b.add_family(jean, marie, {paul});
    second = b.add_family(jean, anne);
    pauls = b.add_family(paul, claire);
    b.add_family(unknown, half_known);
    b.add_family(numbered, numbered_unknown);
  }
};

// A parent is written surname first. One who is not described has names only, while a described
// one without further detail ends in 0, which is how the two can be told apart. The number after
// the name appears as in "Luc.3", but it is left out when both names are "?". A first name of "?"
// gets no 0, even in the family that would describe the person.
TEST(Parents, DescribedOnceInTheFirstFamilyUnlessTheyHaveParents) {
  ParentsFixture fx;
  const BaseArrays base = fx.b.build();
  const struct {
    FamilyIndex family;
    PersonIndex person;
    std::string text;
  } cases[] = {
      {fx.first, fx.jean, "Dupont Jean 1900"},
      {fx.second, fx.jean, "Dupont Jean"},  // a later family
      {fx.first, fx.marie, "Martin Marie 0"},
      {fx.second, fx.anne, "Morel Anne 0"},
      {fx.pauls, fx.paul, "Dupont Paul"},  // described on his child line
      {fx.pauls, fx.claire, "Petit Claire 0"},
      {3, fx.unknown, "? ?"},
      {3, fx.half_known, "Roux ?"},
      {4, fx.numbered, "Roux Luc.3 0"},
      {4, fx.numbered_unknown, "? ?"},
  };
  for (const auto& c : cases) {
    Capture cap;
    write_parent(cap.out(), base, base.families.at(c.family), c.person);
    EXPECT_EQ(cap.text(), c.text);
  }
}

TEST(Parents, NoUnionsCountsAsTheFirstFamily) {
  BaseBuilder b;
  const PersonIndex p = b.add_person("Jean", "Dupont");
  const PersonIndex q = b.add_person("Marie", "Martin");
  const FamilyIndex f = b.add_family(p, q);
  // Makes the union lists disagree with the family. The first spouse has no unions and is still
  // described, so the writer must not read the first entry of an empty list. The other's first
  // entry is f + 1, not this family, so only the names are written.
  b.break_with([&](BaseArrays& a) {
    test::edit_person(a, p, [](Person& x) { x.unions.clear(); });
    test::edit_person(a, q, [&](Person& x) { x.unions = {f + 1}; });
  });
  const BaseArrays base = b.build();
  Capture cap;
  write_parent(cap.out(), base, base.families.at(f), p);
  cap.out().write_byte('|');
  write_parent(cap.out(), base, base.families.at(f), q);
  EXPECT_EQ(cap.text(), "Dupont Jean 0|Martin Marie");
}

// A parent described in another family has only its names written, so an
// occupation index outside the strings (a corrupt base, found by the fuzz
// target) is no failure there, whatever the output buffer; in the family
// that describes the parent, it fails with every buffer alike.
TEST(Parents, ATextNotWrittenIsNotLookedUpWhateverTheBuffer) {
  ParentsFixture fx;
  fx.b.break_with([&](BaseArrays& a) {
    test::edit_person(a, fx.jean, [](Person& p) { p.occupation = 1000; });
  });
  const BaseArrays base = fx.b.build();
  for (size_t buffer : {8, 320, 1 << 16}) {
    SCOPED_TRACE("buffer " + std::to_string(buffer));
    // A new capture for each call keeps the text of one write out of the next comparison.
    Capture later(buffer);
    write_parent(later.out(), base, base.families.at(fx.second), fx.jean);
    EXPECT_EQ(later.text(), "Dupont Jean");
    Capture first(buffer);
    try {
      write_parent(first.out(), base, base.families.at(fx.first), fx.jean);
      // Unlike FAIL, this does not return, so the remaining buffer sizes are still tried.
      ADD_FAILURE() << "no failure";
    } catch (const Error& e) {
      // Searching backwards from position 0 can only match at the start, so this is a prefix test.
      // The size of the string table is left open.
      EXPECT_EQ(e.message().rfind("access strings out of bounds (index 1000 of ", 0), 0u)
          << e.message();
    }
  }
}

// The fixture adds nine persons, so 1000 lies outside and the error names the persons array rather
// than the strings.
TEST(Parents, PersonOutsideThePersonsFails) {
  ParentsFixture fx;
  const BaseArrays base = fx.b.build();
  Capture cap;
  try {
    write_parent(cap.out(), base, base.families.at(0), 1000);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "access persons out of bounds (index 1000 of 9)");
  }
}

// A child's surname is left out when its index equals the one passed in. The comparison is by
// index, not by text, so the second child still shows "Dupont" although it reads the same. The sex
// gives "h", "f" or nothing, and the number 4 disappears because both names are "?". The unknown
// death of the third child leaves no placeholder on a child line.
TEST(Children, OneLineEach) {
  BaseBuilder b;
  const StringIndex dupont = b.intern("Dupont");
  Person jean;
  jean.first_name = b.intern("Jean");
  jean.surname = dupont;
  jean.sex = Sex::Male;
  jean.birth = born(Date::day_month_year(1, 2, 1900));
  jean.birth_place = b.intern("Paris");
  Person marie;
  marie.first_name = b.intern("Marie");
  marie.surname = b.add_string("Dupont");  // same text, another index
  marie.occurrence = 2;
  marie.sex = Sex::Female;
  marie.birth = born(Date::year_only(Precision::Circa, 1890));
  marie.death = Death{Death::Kind::DeadNoDate};
  Person luc;
  luc.first_name = b.intern("Luc");
  luc.surname = b.intern("Roux");
  luc.death = Death{Death::Kind::DeathUnknown};
  Person unknown;
  unknown.first_name = b.intern("?");
  unknown.surname = b.intern("?");
  unknown.occurrence = 4;
  unknown.sex = Sex::Male;
  const PersonIndex children[] = {b.add_person(jean), b.add_person(marie), b.add_person(luc),
                                  b.add_person(unknown)};
  const BaseArrays base = b.build();
  Capture cap;
  for (PersonIndex c : children) write_child(cap.out(), base, dupont, c);
  EXPECT_EQ(cap.text(),
            "- h Jean 1/2/1900 #bp Paris\n"
            "- f Marie.2 Dupont ~1890 0\n"
            "- Luc Roux\n"
            "- h ? ?\n");
}

}  // namespace
}  // namespace kvb

namespace kvb {
namespace {

// The writers copy words a chunk of bytes at a time and format numbers by digit
// pairs; these check them against the plain definitions on many inputs,
// through a channel large enough for the fast paths.
struct BigCapture : test::Capture {
  // 65536 bytes of buffer.
  BigCapture() : test::Capture(1 << 16) {}
};

// States the word rule one byte at a time, with no chunks, as the yardstick for source_word.
std::string reference_word(const std::string& s) {
  // Must come first: the first byte of an empty string reads as NUL, which is not in the accepted
  // set and would yield "_" instead of nothing.
  if (s.empty()) return s;
  // Where char is signed, bytes from 0x80 up are negative and would miss the ranges below without
  // this cast.
  const auto first = static_cast<unsigned char>(s[0]);
  const bool plain = first == ' ' || first == '?' || (first >= '0' && first <= '9') ||
                     (first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z') ||
                     (first >= 0xC0 && first <= 0xDD) || (first >= 0xE0 && first <= 0xFD);
  std::string out = plain ? "" : "_";
  for (char c : s) out += c == ' ' ? '_' : c;
  return out;
}

std::string reference_year(int32_t y) {
  return y == 0 ? "-0" : std::to_string(y);
}

// Forms with a month return from the switch, as they carry no precision mark. Only a year alone
// goes on to the marks.
std::string reference_date(const Date& d) {
  switch (d.form) {
    case Date::Form::DayMonthYear:
      return std::to_string(d.day) + "/" + std::to_string(d.month) + "/" + reference_year(d.year);
    case Date::Form::MonthYear:
      return std::to_string(d.month) + "/" + reference_year(d.year);
    case Date::Form::YearOnly:
      break;
  }
  // Indexed by the value of the precision, so the order must match the enumerators Exact, Circa,
  // Uncertain, BeforeYear and AfterYear counted from 0. EitherYear has no entry and has to be
  // handled before the lookup.
  static const char* marks[] = {"", "~", "?", "<", ">"};
  if (d.precision == Precision::EitherYear)
    return reference_year(d.year) + "|" + reference_year(d.year2);
  return marks[static_cast<int>(d.precision)] + reference_year(d.year);
}

// Writes 3000 random words of 0 to 40 bytes through one channel, so the chunked copy meets many
// lengths and start positions.
TEST(FastPaths, SourceWordsOfTheStringTable) {
  uint64_t seed = 99;
  auto next = [&seed] {
    // A linear congruential step modulo 2^64. The low bits of such a generator repeat quickly, so
    // callers take the high ones. The constant seed makes a failure repeatable.
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<unsigned>(seed >> 33);
  };
  // An array of characters, not a string literal, so sizeof counts exactly the 14 entries and the
  // NUL is one of them. The space is listed three times ('\x20' is a space as well), which makes
  // runs of spaces common.
  const char alphabet[] = {' ', ' ',    'a',    'Z',    '_',    '-',  '?',
                           '0', '\xC9', '\xDE', '\xFF', '\x80', '\0', '\x20'};
  BaseBuilder b;
  std::vector<StringIndex> indexes;
  std::vector<std::string> texts;
  for (int i = 0; i < 3000; ++i) {
    std::string s;
    const unsigned len = next() % 41;
    for (unsigned k = 0; k < len; ++k) s += alphabet[next() % sizeof alphabet];
    texts.push_back(s);
    // add_string rather than intern, since random texts can repeat and each still needs an entry
    // of its own.
    indexes.push_back(b.add_string(s));
  }
  const BaseArrays base = b.build();
  BigCapture cap;
  std::string expected;
  for (size_t i = 0; i < texts.size(); ++i) {
    source_word(cap.out(), base, indexes[i]);
    // The bar is not in the alphabet, so it marks the word ends without doubt, even next to empty
    // words.
    cap.out().write_byte('|');
    expected += reference_word(texts[i]) + "|";
  }
  EXPECT_EQ(cap.text(), expected);
}

TEST(FastPaths, DatesAndNumbers) {
  BigCapture cap;
  std::string expected;
  uint64_t seed = 7;
  for (int i = 0; i < 200000; ++i) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    // Codes of every form, and plain integers of every width.
    const auto code = static_cast<int32_t>(seed >> 33) % (i % 3 == 0 ? 100000 : 80000000);
    // The date is decoded once and given to both the writer and the reference, so a difference can
    // only come from the formatting.
    const Date d = datecode::decode(code);
    write_date(cap.out(), d);
    cap.out().write_byte(' ');
    expected += reference_date(d) + " ";
    // Takes 32 bits as a signed number and shifts them right by 0 to 30 places. This yields both
    // signs and lengths from one digit to ten, where unshifted values would nearly all be long.
    const auto n = static_cast<int64_t>(static_cast<int32_t>(seed >> 16)) >> (i % 31);
    write_decimal(cap.out(), n);
    cap.out().write_byte(' ');
    expected += std::to_string(n) + " ";
  }
  // The loop stays within 32 bits, so the 64-bit extreme is added by hand.
  write_decimal(cap.out(), INT64_MIN);
  expected += std::to_string(INT64_MIN);
  EXPECT_EQ(cap.text(), expected);
}

// Most persons are written from their row alone; one with notes (which no
// person line shows) takes the path of the whole view. Both must write the
// same lines, for every combination of the fields a row holds.
TEST(FastPaths, PlainPersonsWriteAsTheirWholeView) {
  uint64_t seed = 5;
  // Returns a value from 0 to n - 1 and advances the seed, so the order of the calls decides which
  // persons are made.
  auto pick = [&seed](unsigned n) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<unsigned>(seed >> 33) % n;
  };
  BaseBuilder b;
  // Index 0 is the absent text, "?" switches off the placeholder, two entries need their space or
  // first byte looked at, and the 300-byte one makes lines that overflow the smaller buffers.
  const StringIndex texts[] = {0,
                               b.intern("?"),
                               b.intern("Jean"),
                               b.intern("Dupont"),
                               b.intern("le Havre"),
                               b.intern("\xC9tienne"),
                               b.intern(std::string(300, 'x'))};
  const StringIndex notes = b.intern("a note");
  const Date dates[] = {Date::day_month_year(3, 11, 1850), Date::month_year(2, 1700),
                        Date::year_only(Precision::Circa, 1900),
                        Date::year_only(Precision::Exact, 0)};
  auto text = [&] { return texts[pick(std::size(texts))]; };
  struct Pair {
    FamilyIndex family;
    PersonIndex plain, whole;
  };
  std::vector<Pair> pairs;
  for (int i = 0; i < 3000; ++i) {
    Person p;
    p.first_name = text();
    p.surname = text();
    // About one person in three gets a number from -3000 to 36999, so negative ones occur as well;
    // the rest have 0, which is not written.
    p.occurrence = pick(3) == 0 ? static_cast<int32_t>(pick(40000)) - 3000 : 0;
    p.sex = static_cast<Sex>(pick(3));
    p.occupation = text();
    p.birth_place = text();
    p.death_place = text();
    p.birth = Birth{static_cast<Birth::Kind>(pick(3)), code(dates[pick(std::size(dates))])};
    // Initialisers in braces are evaluated from left to right, so these picks come in a fixed
    // order. The casts rely on the enumerators running from 0 without gaps.
    p.death = Death{static_cast<Death::Kind>(pick(5)), static_cast<DeathReason>(pick(5)),
                    code(dates[pick(std::size(dates))])};
    const PersonIndex plain = b.add_person(p);
    // The only difference between the twins. All other fields, and so the expected lines, are the
    // same.
    p.notes = notes;
    const PersonIndex whole = b.add_person(p);
    // Marrying the twins to each other makes this the first family of both, so write_parent
    // describes them instead of stopping at the names.
    pairs.push_back({b.add_family(plain, whole), plain, whole});
  }
  BaseArrays base = b.build();
  auto compare = [&](const char* variant) {
    for (const Pair& pair : pairs) {
      const FamilyView f = base.families.at(pair.family);
      Capture whole;
      write_parent(whole.out(), base, f, pair.whole);
      // Passing "Dupont" as the family surname lets some children drop their surname while the
      // others write it.
      write_child(whole.out(), base, texts[3], pair.whole);
      for (size_t buffer : {8, 1000, 1 << 16}) {
        Capture plain(buffer);
        write_parent(plain.out(), base, f, pair.plain);
        write_child(plain.out(), base, texts[3], pair.plain);
        // An ASSERT inside a lambda returns from the lambda only. The first mismatch ends this
        // comparison, and the test goes on to the next variant.
        ASSERT_EQ(plain.text(), whole.text())
            << "person " << pair.plain << ", buffer " << buffer << variant;
      }
    }
  };
  compare("");
  // String 0 is empty in a sound base. Where it is not, it is the photo,
  // public name and sources of every person whose fields hold 0, the plain
  // ones too.
  base.strings.set(0, "Zed");
  compare(", string 0 not empty");
}

// A text outside the strings (a corrupt base) stops the writing of a person
// only when the line gets to it: a parent that is not described stands by its
// name alone whatever its occupation and places hold, and a failure leaves
// the line written as far as it went. A plain person's line, written from its
// row into room of its own, must end exactly as its whole view's through the
// channel, on every buffer: 8 bytes (the channel itself), 320 (room found
// from the person's texts, as the table holds names longer than the bound
// leaves room for) and 64 KiB (room bounded by the longest text).
TEST(FastPaths, TextsOutsideTheStringsFailAsOnTheGeneralPath) {
  BaseBuilder b;
  const StringIndex notes = b.intern("a note");
  const FamilyIndex parents = b.add_family(b.add_person("Pierre", "Leroy"), b.add_person("?", "?"));
  StringIndex Person::*const fields[] = {&Person::first_name, &Person::surname, &Person::occupation,
                                         &Person::birth_place, &Person::death_place};
  struct Pair {
    PersonIndex plain, whole;
  };
  // The loops fix the positions used further down: 4 for each field, plus 2 when the bad index is
  // -3, plus 1 with parents. Entry 14 is therefore birth place (3 * 4), -3 and no parents.
  std::vector<Pair> pairs;
  for (StringIndex Person::*field : fields) {
    for (StringIndex bad : {99, -3}) {
      for (bool with_parents : {false, true}) {
        Person p;
        p.first_name = b.intern("Bernard");
        p.surname = b.intern("Leroy");
        p.occupation = b.intern("farmer");
        p.birth_place = b.intern("Paris");
        p.death_place = b.intern("Lyon");
        p.birth = born(k1900);
        p.death = Death{Death::Kind::DeadNoDate, DeathReason::ReasonNone, 0};
        const PersonIndex plain = b.add_person(p);
        p.notes = notes;
        const PersonIndex whole = b.add_person(p);
        // The bad index, and parents that do not list the child, break the
        // built base on purpose.
        b.break_with([=](BaseArrays& a) {
          // The lambda copies its captures because the field, the index and the persons change
          // with each round, and the edit must keep those of its own round.
          for (PersonIndex ip : {plain, whole}) {
            test::edit_person(a, ip, [&](Person& x) { x.*field = bad; });
            if (with_parents) test::edit_ascend(a, ip, [&](Ascend& x) { x.parents = parents; });
          }
        });
        pairs.push_back({plain, whole});
      }
    }
  }
  const BaseArrays base = b.build();
  const FamilyView f = base.families.at(parents);
  struct Outcome {
    std::string text, failure;
  };
  // Keeps the failure message and the text side by side. The text is read after the handler, so it
  // includes what was written before the error.
  auto outcome = [&](size_t buffer, PersonIndex ip, bool as_child) {
    Capture cap(buffer);
    Outcome o;
    try {
      if (as_child) {
        // Surname index 0 matches none of these children, so the surname is looked up and a bad
        // index there takes effect.
        write_child(cap.out(), base, 0, ip);
      } else {
        write_parent(cap.out(), base, f, ip);
      }
    } catch (const Error& e) {
      o.failure = e.message();
    }
    o.text = cap.text();
    return o;
  };
  for (const Pair& pair : pairs) {
    for (bool as_child : {false, true}) {
      // The twin with notes, written through the smallest buffer, is the yardstick for the plain
      // one at all three sizes.
      const Outcome whole = outcome(8, pair.whole, as_child);
      for (size_t buffer : {8, 320, 1 << 16}) {
        const Outcome plain = outcome(buffer, pair.plain, as_child);
        EXPECT_EQ(plain.text, whole.text) << pair.plain << (as_child ? " child" : "") << buffer;
        EXPECT_EQ(plain.failure, whole.failure)
            << pair.plain << (as_child ? " child" : "") << buffer;
      }
    }
  }
  // The general path's results, as the writer's order of items gives them.
  const struct {
    size_t pair;
    bool as_child;
    std::string text, failure;
  } expected[] = {
      {1, false, "Leroy ", "access strings out of bounds (index 99 of 9)"},     // first name
      {4, true, "- Bernard ", "access strings out of bounds (index 99 of 9)"},  // surname
      {13, false, "Leroy Bernard", ""},  // birth place 99, not described
      {15, false, "Leroy Bernard", ""},  // birth place -3, not described
      {14, false, "Leroy Bernard #occu farmer 1900",
       "access strings out of bounds (index -3 of 9)"},
      {14, true, "- Bernard Leroy #occu farmer 1900",
       "access strings out of bounds (index -3 of 9)"},
  };
  for (const auto& e : expected) {
    for (size_t buffer : {8, 320, 1 << 16}) {
      const Outcome o = outcome(buffer, pairs[e.pair].plain, e.as_child);
      EXPECT_EQ(o.text, e.text) << e.pair << " " << buffer;
      EXPECT_EQ(o.failure, e.failure) << e.pair << " " << buffer;
    }
  }
}

// A person's dates are written straight from their codes; they must read as
// write_date writes each decoded date, for codes of every form and size, on
// each of the ways a line is written.
TEST(FastPaths, DatesOfPersonsAsWrittenAlone) {
  uint64_t seed = 11;
  auto next_code = [&seed](int i) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    // Shifting a signed 32-bit value right by 0 to 30 gives large and small codes of both signs.
    return static_cast<DateCode>(static_cast<int32_t>(seed >> 32) >> (i % 31));
  };
  BaseBuilder b;
  const StringIndex jean = b.intern("Jean"), dupont = b.intern("Dupont");
  const StringIndex notes = b.intern("a note");
  std::vector<PersonIndex> persons;
  std::string expected;
  for (int i = 0; i < 20000; ++i) {
    Person p;
    p.first_name = jean;
    p.surname = dupont;
    p.sex = Sex::Male;
    p.birth = Birth{Birth::Kind::BirthDate, next_code(i)};
    // The offset of 7 gives the death a different shift from the birth, so that the two codes
    // differ in size on the same line.
    p.death = Death{Death::Kind::Dead, DeathReason::ReasonNone, next_code(i + 7)};
    // Builds the expected line from write_date alone. No surname appears because the children are
    // later written with their own surname as the family's, and the death has no reason letter.
    BigCapture dates;
    dates.out().write("- h Jean ");
    write_date(dates.out(), datecode::decode(p.birth.date));
    dates.out().write_byte(' ');
    write_date(dates.out(), datecode::decode(p.death.date));
    dates.out().write_byte('\n');
    expected += dates.text();
    // Set after the expected text is made, as notes must not change the line. Odd persons have
    // them and even ones do not, so both routes alternate within one output.
    if (i % 2 == 1) p.notes = notes;  // the whole view's way
    persons.push_back(b.add_person(p));
  }
  const BaseArrays base = b.build();
  for (size_t buffer : {8, 1 << 16}) {
    Capture cap(buffer);
    for (PersonIndex ip : persons) write_child(cap.out(), base, dupont, ip);
    // Compares all 20000 lines at once, so bytes lost or doubled where the buffer is emptied
    // between persons would show as well.
    ASSERT_EQ(cap.text(), expected) << "buffer " << buffer;
  }
}

}  // namespace
}  // namespace kvb
