// The hand-made sample base: a few dozen persons in six groups, chosen so that
// the source text of the base uses nearly every form it has.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/datecode.h"
#include "tools/generator.h"

namespace kvb::gen {
namespace {

// Builds a small base from persons and families given one by one; unions and
// parents follow from the families, in family order.
class SampleBuilder {
 public:
  SampleBuilder() {
    s("");
    s("?");
  }

  StringIndex s(std::string_view text) {
    auto [it, added] = ids_.try_emplace(std::string(text), static_cast<StringIndex>(texts_.size()));
    if (added) texts_.emplace_back(text);
    return it->second;
  }

  PersonIndex person(std::string_view first, std::string_view surname, Sex sex,
                     int32_t occurrence = 0) {
    Person p;
    p.first_name = s(first);
    p.surname = s(surname);
    p.occurrence = occurrence;
    p.sex = sex;
    p.index = static_cast<PersonIndex>(persons_.size());
    persons_.push_back(std::move(p));
    parents_.emplace_back();
    return persons_.back().index;
  }
  Person& operator[](PersonIndex i) { return persons_[static_cast<size_t>(i)]; }

  FamilyIndex family(PersonIndex father, PersonIndex mother, std::string_view origin) {
    Family f;
    f.origin_file = s(origin);
    f.index = static_cast<FamilyIndex>(families_.size());
    families_.push_back(std::move(f));
    couples_.push_back(Couple{father, mother});
    return families_.back().index;
  }
  FamilyIndex deleted_family(PersonIndex father, PersonIndex mother, std::string_view origin) {
    const FamilyIndex f = family(father, mother, origin);
    families_.back().index = kDeletedFamily;
    return f;
  }
  Family& fam(FamilyIndex f) { return families_[static_cast<size_t>(f)]; }
  void child(FamilyIndex f, PersonIndex c) {
    fam(f).children.push_back(c);
    parents_[static_cast<size_t>(c)] = f;
  }

  BaseArrays finish() {
    for (size_t f = 0; f < families_.size(); ++f) {
      if (families_[f].index == kDeletedFamily) continue;
      persons_[static_cast<size_t>(couples_[f].father)].unions.push_back(
          static_cast<FamilyIndex>(f));
      persons_[static_cast<size_t>(couples_[f].mother)].unions.push_back(
          static_cast<FamilyIndex>(f));
    }
    BaseArrays a;
    for (size_t i = 0; i < persons_.size(); ++i) {
      a.persons.push_back(view_of(persons_[i]));
      a.ascends.push_back(Ascend{parents_[i], 0, {}});
    }
    for (size_t f = 0; f < families_.size(); ++f) {
      a.families.push_back(view_of(families_[f]));
      a.couples.push_back(couples_[f]);
    }
    for (const std::string& t : texts_) a.strings.push_back(t);
    return a;
  }

 private:
  std::vector<std::string> texts_;
  std::map<std::string, StringIndex> ids_;
  std::vector<Person> persons_;
  std::vector<std::optional<FamilyIndex>> parents_;
  std::vector<Family> families_;
  std::vector<Couple> couples_;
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
OptDateCode opt(DateCode d) {
  return 2 * d;
}

Birth born(DateCode d) {
  return Birth{Birth::Kind::BirthDate, d};
}
Death died(DeathReason r, DateCode d) {
  return Death{Death::Kind::Dead, r, d};
}
Death death_of(Death::Kind k) {
  return Death{k, DeathReason::ReasonNone, 0};
}

}  // namespace

BaseArrays sample_base() {
  SampleBuilder b;
  const std::string_view north = kOriginFiles[0], south = kOriginFiles[1];
  using enum Sex;
  using R = DeathReason;

  // Group 1: Jean Dupont, married twice; his son's family.
  const PersonIndex jean = b.person("Jean", "Dupont", Male);
  b[jean].birth = born(dmy(3, 11, 1850));
  b[jean].birth_place = b.s("Paris");
  b[jean].death = died(R::ReasonK, dmy(5, 6, 1914));
  b[jean].death_place = b.s("Verdun");
  b[jean].occupation = b.s("notaire");
  b[jean].sources = b.s("\xE9tat civil de Paris");
  b[jean].titles = {
      Title{TitleName{TitleName::Kind::MainTitle, 0}, b.s("duc"), b.s("Normandie"), 0, 0, 0}};
  const PersonIndex marie = b.person("Marie", "Martin", Female);
  b[marie].birth = born(year(Precision::Circa, 1855));
  b[marie].notes =
      b.s("N\xE9"
          "e \xE0 Lyon.\nElle tenait l'auberge du village.\nVoir le registre de Lyon.");
  const FamilyIndex f0 = b.family(jean, marie, north);
  b.fam(f0).marriage = opt(dmy(1, 2, 1875));
  b.fam(f0).marriage_place = b.s("Paris");
  b.fam(f0).comment = b.s("contrat chez ma\xEEtre Leroy");

  const PersonIndex pierre = b.person("Pierre", "Dupont", Male);
  b[pierre].birth = born(dmy(3, 4, 1876));
  b[pierre].notes = b.s("Soldat en 1914.\n");
  b.child(f0, pierre);
  b.child(f0, b.person("Anne", "Dupont", Female));
  const PersonIndex lucien = b.person("Lucien", "Martin", Male);  // his mother's surname
  b[lucien].birth = born(my(5, 1878));
  b.child(f0, lucien);
  b.child(f0, b.person("?", "?", UnknownSex));

  const PersonIndex jeanne = b.person("Jeanne", "Lef\xE8vre", Female);
  b[jeanne].public_name = b.s("Jeannette");
  b[jeanne].occupation = b.s("couturi\xE8re");
  b[jeanne].birth = born(year(Precision::Exact, 1865));
  b[jeanne].death = death_of(Death::Kind::DeathUnknown);
  const FamilyIndex f1 = b.family(jean, jeanne, north);
  b.fam(f1).marriage = opt(year(Precision::Exact, 1890));
  b.fam(f1).divorce = Divorce{Divorce::Kind::Divorced, opt(year(Precision::Exact, 1895))};
  const PersonIndex eloi = b.person("\xC9loi", "Dupont", Male);
  b[eloi].birth = born(year(Precision::AfterYear, 1891));
  b.child(f1, eloi);
  const PersonIndex jean1 = b.person("Jean", "Dupont", Male, 1);
  b[jean1].birth = born(dmy(12, 12, 1893));
  b.child(f1, jean1);

  const PersonIndex catherine = b.person("Catherine", "de la Tour", Female);
  b[catherine].birth = Birth{Birth::Kind::MarkedBirthDate, year(Precision::Exact, 1878)};
  const FamilyIndex f2 = b.family(pierre, catherine, north);
  b.fam(f2).marriage = opt(my(6, 1900));
  const PersonIndex paul = b.person("Paul", "Dupont", Male);
  b[paul].first_name_aliases = {b.s("Paulin")};
  b[paul].surname_aliases = {b.s("Dupond")};
  b[paul].photo = b.s("photos/paul.jpg");
  b[paul].nicknames = {b.s("le Petit")};
  b[paul].aliases = {b.s("Paul Dupond")};
  b[paul].sources = b.s("papiers de famille");
  b[paul].birth = born(dmy(14, 7, 1901));
  b.child(f2, paul);
  const PersonIndex helene = b.person("H\xE9l\xE8ne", "Dupont", Female);
  b[helene].death = death_of(Death::Kind::DeadMj);
  b.child(f2, helene);
  const PersonIndex jp = b.person("Jean Pierre", "Dupont", Male);
  b[jp].birth = born(either(1903, 1904));
  b.child(f2, jp);

  // Group 2: titled family, a deleted family, and a chain of remarriages.
  const PersonIndex guillaume = b.person("Guillaume", "van der Berg", Male);
  b[guillaume].birth = born(either(1700, 1701));
  b[guillaume].titles = {Title{TitleName{TitleName::Kind::NamedTitle, b.s("comte")}, b.s("Flandre"),
                               b.s("Gand"), opt(dmy(1, 1, 1720)), opt(dmy(5, 6, 1750)), 2},
                         Title{TitleName{TitleName::Kind::NoTitleName, 0}, b.s("seigneur"),
                               b.s("Bruges"), opt(year(Precision::Exact, 1730)), 0, 3}};
  const PersonIndex marguerite = b.person("Marguerite", "Saint-Just", Female);
  b[marguerite].birth = born(year(Precision::BeforeYear, 1705));
  b[marguerite].death = death_of(Death::Kind::DeathUnknown);
  b[marguerite].notes =
      b.s("Veuve de Guillaume, remari\xE9"
          "e \xE0 Antoine Roux.");
  const FamilyIndex f3 = b.family(guillaume, marguerite, south);
  b.fam(f3).divorce = Divorce{Divorce::Kind::Divorced, 0};
  const PersonIndex baudouin = b.person("Baudouin", "van der Berg", Male);
  b[baudouin].birth = born(year(Precision::AfterYear, 1725));
  b[baudouin].death = died(R::ReasonM, year(Precision::Uncertain, 1780));
  b[baudouin].titles = {Title{TitleName{TitleName::Kind::NamedTitle, b.s("roi")}, b.s("France"), 0,
                              0, opt(dmy(1, 1, 1760)), 0},
                        Title{TitleName{TitleName::Kind::NamedTitle, b.s("roi")}, b.s("Navarre"), 0,
                              opt(dmy(1, 1, 1761)), 0, 0}};
  b.child(f3, baudouin);
  const PersonIndex isabelle = b.person("Isabelle", "van der Berg", Female);
  b[isabelle].birth = born(year(Precision::Circa, 1728));
  b[isabelle].birth_place = b.s("Bruges");
  b[isabelle].death = died(R::ReasonS, dmy(2, 3, 1790));
  b.child(f3, isabelle);
  b.deleted_family(guillaume, marguerite, south);

  const PersonIndex antoine = b.person("Antoine", "Roux", Male);
  const FamilyIndex f5 = b.family(antoine, marguerite, south);
  b.fam(f5).marriage = opt(year(Precision::Exact, 1760));
  const PersonIndex louise = b.person("Louise", "Blanc", Female);
  b[louise].death = death_of(Death::Kind::DeadNoDate);
  const FamilyIndex f6 = b.family(antoine, louise, south);
  b.child(f6, b.person("\xDE"
                       "ora",
                       "Roux", Female));
  const PersonIndex jacques = b.person("Jacques", "Roux", Male);
  b[jacques].death = death_of(Death::Kind::DeadNoDate);
  b.child(f6, jacques);

  // Group 3: antiquity, with year 0 and negative years.
  const PersonIndex romulus = b.person("Romulus", "de Rome", Male);
  b[romulus].birth = born(year(Precision::Exact, -771));
  b[romulus].death = died(R::ReasonE, dmy(7, 7, -716));
  b[romulus].titles = {
      Title{TitleName{TitleName::Kind::NamedTitle, b.s("roi")}, b.s("Rome"), 0, 0, 0, 0}};
  const PersonIndex hersilia = b.person("Hersilia", "Sabina", Female);
  b[hersilia].birth = born(dmy(1, 1, 0));
  b[hersilia].death = died(R::ReasonNone, year(Precision::Circa, -700));
  const FamilyIndex f7 = b.family(romulus, hersilia, north);
  b.fam(f7).marriage = opt(my(4, -753));
  const PersonIndex aemilius = b.person("Aemilius", "de Rome", Male);
  b[aemilius].birth = born(my(3, -1));
  b.child(f7, aemilius);
  const PersonIndex rhea = b.person("Rhea", "de Rome", Female);
  b[rhea].birth = born(year(Precision::Uncertain, -745));
  b.child(f7, rhea);

  // Group 4: a family of unknown persons only.
  const PersonIndex unknown_father = b.person("?", "?", Male);
  const PersonIndex unknown_mother = b.person("?", "?", Female);
  const FamilyIndex f8 = b.family(unknown_father, unknown_mother, south);
  b.child(f8, b.person("?", "?", UnknownSex));

  // Group 5: an unknown father; a second Marie Martin; a child whose first
  // name is unknown.
  const PersonIndex nobody = b.person("?", "?", Male);
  const PersonIndex marie1 = b.person("Marie", "Martin", Female, 1);
  const FamilyIndex f9 = b.family(nobody, marie1, north);
  const PersonIndex foundling = b.person("?", "Martin", Female, 2);
  b[foundling].birth = born(year(Precision::Exact, 1880));
  b[foundling].notes = b.s("Enfant trouv\xE9 sur les marches de l'\xE9glise.");
  b.child(f9, foundling);

  // Group 6: a childless couple with no other marriage, of no origin file.
  const PersonIndex gaston = b.person("Gaston", "Petit", Male);
  const PersonIndex berthe = b.person("Berthe", "Grand", Female);
  const FamilyIndex f10 = b.family(gaston, berthe, "");
  b.fam(f10).marriage_place = b.s("Lyon");

  return b.finish();
}

}  // namespace kvb::gen
