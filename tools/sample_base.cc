// The hand-made sample base: a few dozen persons in six groups, chosen so that
// the source text of the base uses nearly every form it has.
#include <functional>
#include <initializer_list>
#include <string_view>

#include "records/datecode.h"
#include "storage/base_builder.h"
#include "tools/generator.h"

namespace kvb::gen {
namespace {

// Persons and families are described in full, then handed to the base
// builder, which links them (unions and parents in family order).
class Sample {
 public:
  // Done before any person or family is made, so "?" is interned ahead of the sample's own texts
  // whatever order they come in.
  Sample() { b_.intern("?"); }

  StringIndex s(std::string_view text) { return b_.intern(text); }

  // A person of these names, with the fields `describe` gives.
  PersonIndex person(std::string_view first, std::string_view surname, Sex sex,
                     int32_t occurrence = 0, const std::function<void(Person&)>& describe = {}) {
    Person p;
    p.first_name = s(first);
    p.surname = s(surname);
    p.occurrence = occurrence;
    p.sex = sex;
    // Runs after the names, occurrence and sex are set, so it may change them, and before the
    // builder receives the record. It is called at once and not kept, which is why the callers'
    // lambdas can capture locals by reference.
    if (describe) describe(p);
    return b_.add_person(p);
  }
  // Lets a description be given without an occurrence number, which is then 0.
  PersonIndex person(std::string_view first, std::string_view surname, Sex sex,
                     const std::function<void(Person&)>& describe) {
    return person(first, surname, sex, 0, describe);
  }

  // The fields of a family of this origin file, before its children are known.
  Family family(std::string_view origin) {
    // Makes a local record only: the builder learns of the family when add() is called, so the
    // children can be created in between.
    Family f;
    f.origin_file = s(origin);
    return f;
  }
  FamilyIndex add(Family f, PersonIndex father, PersonIndex mother,
                  std::initializer_list<PersonIndex> children = {}) {
    // The family was passed by value, so the caller's copy keeps its empty list of children. The
    // indexes come from person(), so parents and children must be made before this call.
    f.children = children;
    return b_.add_family(f, father, mother);
  }
  void add_deleted(std::string_view origin, PersonIndex father, PersonIndex mother) {
    Family f = family(origin);
    // The mark is set on a family that still has both parents and goes to the builder like the
    // others, so it takes a place among the families.
    f.index = kDeletedFamily;
    b_.add_family(f, father, mother);
  }

  BaseArrays finish() { return b_.finish(); }

 private:
  BaseBuilder b_;
};

DateCode dmy(int32_t d, int32_t m, int32_t y) {
  return datecode::encode(Date::day_month_year(d, m, y));
}
DateCode my(int32_t m, int32_t y) {
  return datecode::encode(Date::month_year(m, y));
}
DateCode year(Precision p, int32_t y) {
  return datecode::encode(Date::year_only(p, y));
}
DateCode either(int32_t y, int32_t y2) {
  return datecode::encode(Date::either_year(y, y2));
}
// Marriage, divorce and title dates are stored as the code doubled, birth and death dates as the
// plain code: a code of 21 goes into a marriage as 42. Leave this call out and the date would be
// read as another.
OptDateCode opt(DateCode d) {
  return 2 * d;
}

// Gives an ordinary birth date; a marked one has to be written out in full, as for Catherine.
Birth born(DateCode d) {
  return Birth{Birth::Kind::BirthDate, d};
}
Death died(DeathReason r, DateCode d) {
  return Death{Death::Kind::Dead, r, d};
}
Death death_of(Death::Kind k) {
  // For deaths without a date: the reason and the date just fill the structure, since the kind
  // tells readers not to look at them.
  return Death{k, DeathReason::ReasonNone, 0};
}

}  // namespace

BaseArrays sample_base() {
  // Each group follows the same order: persons first, then the add() that names them, because a
  // family refers to its members by the indexes person() returned.
  Sample b;
  const std::string_view north = kOriginFiles[0], south = kOriginFiles[1];
  using enum Sex;
  using R = DeathReason;

  // Group 1: Jean Dupont, married twice; his son's family.
  const PersonIndex jean = b.person("Jean", "Dupont", Male, [&](Person& p) {
    p.birth = born(dmy(3, 11, 1850));
    p.birth_place = b.s("Paris");
    p.death = died(R::ReasonK, dmy(5, 6, 1914));
    p.death_place = b.s("Verdun");
    p.occupation = b.s("notaire");
    // Texts are ISO 8859-1, one byte a letter, so \xE9 is a whole "é" and not the start of a UTF-8
    // sequence.
    p.sources = b.s("\xE9tat civil de Paris");
    p.titles = {
        Title{TitleName{TitleName::Kind::MainTitle, 0}, b.s("duc"), b.s("Normandie"), 0, 0, 0}};
  });
  const PersonIndex marie = b.person("Marie", "Martin", Female, [&](Person& p) {
    p.birth = born(year(Precision::Circa, 1855));
    // The literal is cut after \xE9 because a hex escape takes in every hex digit that follows:
    // joined to the next "e" it would read as \xE9E, too large for a char. These notes have three
    // lines and no final newline, while Pierre's end with one.
    p.notes =
        b.s("N\xE9"
            "e \xE0 Lyon.\nElle tenait l'auberge du village.\nVoir le registre de Lyon.");
  });
  Family f0 = b.family(north);
  f0.marriage = opt(dmy(1, 2, 1875));
  f0.marriage_place = b.s("Paris");
  f0.comment = b.s("contrat chez ma\xEEtre Leroy");

  const PersonIndex pierre = b.person("Pierre", "Dupont", Male, [&](Person& p) {
    p.birth = born(dmy(3, 4, 1876));
    p.notes = b.s("Soldat en 1914.\n");
  });
  const PersonIndex anne = b.person("Anne", "Dupont", Female);
  const PersonIndex lucien =
      b.person("Lucien", "Martin", Male, [&](Person& p) {  // his mother's surname
        p.birth = born(my(5, 1878));
      });
  // The fourth child is created within the call; arguments are evaluated before add() runs, so its
  // index is ready in time.
  b.add(f0, jean, marie, {pierre, anne, lucien, b.person("?", "?", UnknownSex)});

  const PersonIndex jeanne = b.person("Jeanne", "Lef\xE8vre", Female, [&](Person& p) {
    p.public_name = b.s("Jeannette");
    p.occupation = b.s("couturi\xE8re");
    p.birth = born(year(Precision::Exact, 1865));
    p.death = death_of(Death::Kind::DeathUnknown);
  });
  Family f1 = b.family(north);
  f1.marriage = opt(year(Precision::Exact, 1890));
  // A divorce with a date, described as "divorced 1895"; f3 has one without.
  f1.divorce = Divorce{Divorce::Kind::Divorced, opt(year(Precision::Exact, 1895))};
  const PersonIndex eloi = b.person("\xC9loi", "Dupont", Male, [&](Person& p) {
    p.birth = born(year(Precision::AfterYear, 1891));
  });
  // Has the same names as his father, so occurrence 1 tells them apart: "Jean.1 Dupont" beside
  // "Jean Dupont".
  const PersonIndex jean1 =
      b.person("Jean", "Dupont", Male, 1, [&](Person& p) { p.birth = born(dmy(12, 12, 1893)); });
  // Jean is the father here as in f0, which gives him two unions, in the order the families are
  // added.
  b.add(f1, jean, jeanne, {eloi, jean1});

  const PersonIndex catherine = b.person("Catherine", "de la Tour", Female, [&](Person& p) {
    // Written out because born() cannot make this kind; it is described as "born 1878 (marked !)".
    p.birth = Birth{Birth::Kind::MarkedBirthDate, year(Precision::Exact, 1878)};
  });
  Family f2 = b.family(north);
  f2.marriage = opt(my(6, 1900));
  // Carries the alias, nickname and photo fields that the other persons leave empty.
  const PersonIndex paul = b.person("Paul", "Dupont", Male, [&](Person& p) {
    p.first_name_aliases = {b.s("Paulin")};
    p.surname_aliases = {b.s("Dupond")};
    p.photo = b.s("photos/paul.jpg");
    p.nicknames = {b.s("le Petit")};
    p.aliases = {b.s("Paul Dupond")};
    p.sources = b.s("papiers de famille");
    p.birth = born(dmy(14, 7, 1901));
  });
  const PersonIndex helene = b.person("H\xE9l\xE8ne", "Dupont", Female,
                                      [&](Person& p) { p.death = death_of(Death::Kind::DeadMj); });
  const PersonIndex jp = b.person("Jean Pierre", "Dupont", Male,
                                  [&](Person& p) { p.birth = born(either(1903, 1904)); });
  // Pierre, a child in f0, is the father here, so the group spans three generations.
  b.add(f2, pierre, catherine, {paul, helene, jp});

  // Group 2: titled family, a deleted family, and a chain of remarriages.
  const PersonIndex guillaume = b.person("Guillaume", "van der Berg", Male, [&](Person& p) {
    p.birth = born(either(1700, 1701));
    // The first title has a name and two dates; the second has no name and just the first of the
    // dates.
    p.titles = {Title{TitleName{TitleName::Kind::NamedTitle, b.s("comte")}, b.s("Flandre"),
                      b.s("Gand"), opt(dmy(1, 1, 1720)), opt(dmy(5, 6, 1750)), 2},
                Title{TitleName{TitleName::Kind::NoTitleName, 0}, b.s("seigneur"), b.s("Bruges"),
                      opt(year(Precision::Exact, 1730)), 0, 3}};
  });
  const PersonIndex marguerite = b.person("Marguerite", "Saint-Just", Female, [&](Person& p) {
    p.birth = born(year(Precision::BeforeYear, 1705));
    p.death = death_of(Death::Kind::DeathUnknown);
    p.notes =
        b.s("Veuve de Guillaume, remari\xE9"
            "e \xE0 Antoine Roux.");
  });
  Family f3 = b.family(south);
  // The kind alone records the divorce: no date is encoded, and the family has no marriage date
  // either.
  f3.divorce = Divorce{Divorce::Kind::Divorced, 0};
  const PersonIndex baudouin = b.person("Baudouin", "van der Berg", Male, [&](Person& p) {
    p.birth = born(year(Precision::AfterYear, 1725));
    p.death = died(R::ReasonM, year(Precision::Uncertain, 1780));
    // The two dates are the fourth and fifth values of a title. France fills only the fifth and
    // Navarre only the fourth, so each occurs without the other.
    p.titles = {Title{TitleName{TitleName::Kind::NamedTitle, b.s("roi")}, b.s("France"), 0, 0,
                      opt(dmy(1, 1, 1760)), 0},
                Title{TitleName{TitleName::Kind::NamedTitle, b.s("roi")}, b.s("Navarre"), 0,
                      opt(dmy(1, 1, 1761)), 0, 0}};
  });
  const PersonIndex isabelle = b.person("Isabelle", "van der Berg", Female, [&](Person& p) {
    p.birth = born(year(Precision::Circa, 1728));
    p.birth_place = b.s("Bruges");
    p.death = died(R::ReasonS, dmy(2, 3, 1790));
  });
  b.add(f3, guillaume, marguerite, {baudouin, isabelle});
  // Takes the fifth place among the families, which is why the variables go from f3 to f5.
  b.add_deleted(south, guillaume, marguerite);

  const PersonIndex antoine = b.person("Antoine", "Roux", Male);
  Family f5 = b.family(south);
  f5.marriage = opt(year(Precision::Exact, 1760));
  // Marguerite's second union, childless through the default empty list. Antoine marries again in
  // f6, which makes the chain.
  b.add(f5, antoine, marguerite);
  const PersonIndex louise = b.person(
      "Louise", "Blanc", Female, [&](Person& p) { p.death = death_of(Death::Kind::DeadNoDate); });
  // Nothing but the origin is set: no marriage date, place or divorce.
  const Family f6 = b.family(south);
  const PersonIndex thora = b.person(
      "\xDE"
      "ora",
      "Roux", Female);
  const PersonIndex jacques = b.person(
      "Jacques", "Roux", Male, [&](Person& p) { p.death = death_of(Death::Kind::DeadNoDate); });
  b.add(f6, antoine, louise, {thora, jacques});

  // Group 3: antiquity, with year 0 and negative years.
  const PersonIndex romulus = b.person("Romulus", "de Rome", Male, [&](Person& p) {
    // Negative years are years BC: this one reads "771 BC", and the death below "7 Jul 716 BC".
    p.birth = born(year(Precision::Exact, -771));
    p.death = died(R::ReasonE, dmy(7, 7, -716));
    p.titles = {Title{TitleName{TitleName::Kind::NamedTitle, b.s("roi")}, b.s("Rome"), 0, 0, 0, 0}};
  });
  const PersonIndex hersilia = b.person("Hersilia", "Sabina", Female, [&](Person& p) {
    // Year 0 with a day and a month, described as "1 Jan year 0".
    p.birth = born(dmy(1, 1, 0));
    // A dated death without a reason, so no reason is shown in its description; the four lettered
    // reasons are spread over Jean, Baudouin, Isabelle and Romulus.
    p.death = died(R::ReasonNone, year(Precision::Circa, -700));
  });
  Family f7 = b.family(north);
  f7.marriage = opt(my(4, -753));
  const PersonIndex aemilius =
      b.person("Aemilius", "de Rome", Male, [&](Person& p) { p.birth = born(my(3, -1)); });
  const PersonIndex rhea = b.person("Rhea", "de Rome", Female, [&](Person& p) {
    p.birth = born(year(Precision::Uncertain, -745));
  });
  b.add(f7, romulus, hersilia, {aemilius, rhea});

  // Group 4: a family of unknown persons only.
  const PersonIndex unknown_father = b.person("?", "?", Male);
  const PersonIndex unknown_mother = b.person("?", "?", Female);
  const Family f8 = b.family(south);
  b.add(f8, unknown_father, unknown_mother, {b.person("?", "?", UnknownSex)});

  // Group 5: an unknown father; a second Marie Martin; a child whose first
  // name is unknown.
  const PersonIndex nobody = b.person("?", "?", Male);
  // Occurrence 1 because the Marie Martin of group 1 already has 0.
  const PersonIndex marie1 = b.person("Marie", "Martin", Female, 1);
  const Family f9 = b.family(north);
  const PersonIndex foundling = b.person("?", "Martin", Female, 2, [&](Person& p) {
    p.birth = born(year(Precision::Exact, 1880));
    p.notes = b.s("Enfant trouv\xE9 sur les marches de l'\xE9glise.");
  });
  b.add(f9, nobody, marie1, {foundling});

  // Group 6: a childless couple with no other marriage, of no origin file.
  const PersonIndex gaston = b.person("Gaston", "Petit", Male);
  const PersonIndex berthe = b.person("Berthe", "Grand", Female);
  Family f10 = b.family("");
  // A place without a date: the family is described as "married, Lyon, with" and the spouse's
  // name.
  f10.marriage_place = b.s("Lyon");
  b.add(f10, gaston, berthe);

  // Comes after the last add(), when the builder has every person and family it is to link.
  return b.finish();
}

}  // namespace kvb::gen
