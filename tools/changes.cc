#include "tools/changes.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "records/datecode.h"
#include "storage/index_build.h"
#include "tools/rng.h"

namespace kvb::gen {
namespace {

constexpr uint64_t kSaltChanges = 11;
constexpr int kProbes = 40;  // random records looked at before a kind gives up

constexpr std::array kOccupations = {"instituteur",
                                     "cultivateur",
                                     "notaire",
                                     "marchand",
                                     "meunier",
                                     "tisserand",
                                     "forgeron",
                                     "couturi\xE8re",
                                     "aubergiste",
                                     "vigneron",
                                     "m\xE9"
                                     "decin",
                                     "soldat"};
constexpr std::array kRegions = {"Bourgogne", "Normandie", "Bretagne",
                                 "Flandre",   "Anjou",     "Savoie"};

class Editor {
 public:
  Editor(Base& base, uint64_t seed) : b_(base), r_(Rng::stream(seed, kSaltChanges, 0)) {}

  void change(int32_t k) {
    bool done = false;
    switch (k % 5) {
      case 0:
        done = edit_person();
        break;
      case 1:
        done = add_child();
        break;
      case 3:
        done = rename_place();
        break;
      case 4:
        done = identify_parent();
        break;
      default:
        break;
    }
    if (!done) new_marriage();
  }

  // Files every person whose names the changes gave new forms under each of
  // them, as the index builder would: a new person under its other forms
  // than "first surname", a wife under a new husband's surname, a person
  // under a renamed title place (and a child under its father's). The forms
  // are the builder's own, from the base with the changes laid over.
  void file_name_forms() {
    if (touched_.empty() && renamed_.empty()) return;
    const BaseArrays& a = b_.load_all_with_changes();
    if (!renamed_.empty()) {
      const auto uses_renamed = [&](PersonIndex i) {
        for (const Title& t : a.persons.at(i).titles) {
          if (renamed_.contains(t.place)) return true;
        }
        return false;
      };
      for (size_t i = 0; i < a.persons.size(); ++i) {
        const auto p = static_cast<PersonIndex>(i);
        const std::optional<FamilyIndex> g = a.ascends.parents_at(p);
        if (uses_renamed(p) || (g && uses_renamed(a.couples.at(*g).father))) touched_.insert(p);
      }
    }
    for (const PersonIndex p : touched_) {
      for (const std::string& form : index::person_name_forms(a, p)) {
        const std::vector<PersonIndex> found = b_.persons_by_name(form);
        if (std::find(found.begin(), found.end(), p) == found.end()) b_.add_person_name(form, p);
      }
    }
  }

 private:
  std::string text(StringIndex i) { return b_.strings().get(i); }
  bool named(const Person& p) { return text(p.first_name) != "?" && text(p.surname) != "?"; }
  bool unknown(const Person& p) { return text(p.first_name) == "?" && text(p.surname) == "?"; }

  // The string of that text: the existing one, or a new one after the last.
  StringIndex string_of(const std::string& t) {
    if (const auto i = b_.find_string(t)) return *i;
    const StringIndex i = b_.strings().count();
    b_.set_string(i, t);
    return i;
  }

  // A random person with both names known (and of that sex, if given).
  std::optional<PersonIndex> known_person(std::optional<Sex> sex = std::nullopt) {
    const int32_t n = b_.persons().count();
    if (n == 0) return std::nullopt;
    for (int t = 0; t < kProbes; ++t) {
      const auto i = static_cast<PersonIndex>(r_.below(static_cast<uint32_t>(n)));
      const Person p = b_.persons().get(i);
      if (!named(p) || p.sex == Sex::UnknownSex || (sex && p.sex != *sex)) continue;
      return i;
    }
    return std::nullopt;
  }
  std::optional<FamilyIndex> live_family(Family& f) {
    const int32_t n = b_.families().count();
    if (n == 0) return std::nullopt;
    for (int t = 0; t < kProbes; ++t) {
      const auto i = static_cast<FamilyIndex>(r_.below(static_cast<uint32_t>(n)));
      f = b_.families().get(i);
      if (f.index == i) return i;
    }
    return std::nullopt;
  }

  StringIndex first_name_for(Sex sex) {
    if (const auto p = known_person(sex)) return b_.persons().get(*p).first_name;
    return string_of(sex == Sex::Female ? "Marie" : "Jean");
  }
  StringIndex any_surname() {
    if (const auto p = known_person()) return b_.persons().get(*p).surname;
    return string_of("Nouveau");
  }

  static int32_t year_of(DateCode d) { return datecode::decode(d).year; }
  Birth born_in(int32_t year) {
    year = std::clamp(year, -2000, 2400);
    const int32_t day = r_.between(1, 28);
    return Birth{Birth::Kind::BirthDate,
                 datecode::encode(Date::day_month_year(day, r_.between(1, 12), year))};
  }
  int32_t birth_year(const Person& p) {
    return p.birth.kind == Birth::Kind::NoBirthDate ? r_.between(1700, 1950)
                                                    : year_of(p.birth.date);
  }

  // The occurrence number of a new person of that name: one past the highest
  // of the persons of the name, looked up once per name and then counted
  // here, so that a name given again and again costs no more each time.
  int32_t next_occurrence(StringIndex first, StringIndex surname, const std::string& name) {
    const auto [it, fresh] = next_occurrence_.try_emplace({first, surname}, 0);
    if (fresh) {
      const PersonIndex n = b_.persons().count();
      for (const PersonIndex i : b_.persons_by_name(name)) {
        if (i < 0 || i >= n) continue;
        const Person q = b_.persons().get(i);
        if (q.first_name == first && q.surname == surname)
          it->second = std::max(it->second, q.occurrence + 1);
      }
    }
    return it->second++;
  }

  // One past the last person, with the next free occurrence number of its name.
  PersonIndex add_person(StringIndex first, StringIndex surname, Sex sex, Birth birth,
                         std::vector<FamilyIndex> unions, std::optional<FamilyIndex> parents) {
    const PersonIndex n = b_.persons().count();
    const std::string name = text(first) + " " + text(surname);
    Person p;
    p.first_name = first;
    p.surname = surname;
    p.occurrence = next_occurrence(first, surname, name);
    p.sex = sex;
    p.birth = birth;
    p.unions = std::move(unions);
    p.index = n;
    b_.set_person(n, std::move(p));
    b_.set_ascend(n, Ascend{parents, 0, {}});
    b_.add_person_name(name, n);
    touched_.insert(n);
    return n;
  }

  bool edit_person() {
    const auto i = known_person();
    if (!i) return false;
    Person p = b_.persons().get(*i);
    p.occupation = string_of(r_.pick(kOccupations));
    if (p.birth.kind == Birth::Kind::NoBirthDate) {
      p.birth = Birth{Birth::Kind::BirthDate,
                      datecode::encode(Date::year_only(Precision::Circa, r_.between(1700, 1950)))};
    }
    b_.set_person(*i, std::move(p));
    return true;
  }

  bool add_child() {
    Family fam;
    const auto f = live_family(fam);
    if (!f) return false;
    const Couple c = b_.couples().get(*f);
    StringIndex surname = b_.persons().get(c.father).surname;
    if (text(surname) == "?") surname = b_.persons().get(c.mother).surname;
    if (text(surname) == "?") surname = any_surname();
    const int32_t married =
        fam.marriage != 0 ? datecode::decode_opt(fam.marriage)->year : r_.between(1700, 1950);
    const Sex sex = r_.per_mille(500) ? Sex::Male : Sex::Female;
    const StringIndex first = first_name_for(sex);
    const PersonIndex n =
        add_person(first, surname, sex, born_in(married + r_.between(1, 12)), {}, *f);
    fam.children.push_back(n);
    b_.set_family(*f, std::move(fam));
    return true;
  }

  void new_marriage() {
    std::optional<PersonIndex> pi = known_person();
    if (!pi) {
      const StringIndex first = first_name_for(Sex::Male), surname = any_surname();
      pi = add_person(first, surname, Sex::Male, born_in(r_.between(1700, 1950)), {}, {});
    }
    Person p = b_.persons().get(*pi);
    const FamilyIndex fi = b_.families().count();
    const Sex other = p.sex == Sex::Male ? Sex::Female : Sex::Male;
    const int32_t born = birth_year(p);
    const StringIndex first = first_name_for(other), surname = any_surname();
    const PersonIndex s =
        add_person(first, surname, other, born_in(born + r_.between(-5, 5)), {fi}, {});

    Family fam;
    fam.marriage = 2 * datecode::encode(Date::year_only(
                           Precision::Exact, std::clamp(born + r_.between(18, 40), -2000, 2400)));
    if (!p.unions.empty()) {
      fam.origin_file = b_.families().get(p.unions.front()).origin_file;
    } else if (fi > 0) {
      fam.origin_file = b_.families().get(0).origin_file;
    }
    fam.index = fi;
    b_.set_family(fi, std::move(fam));
    b_.set_couple(fi, p.sex == Sex::Male ? Couple{*pi, s} : Couple{s, *pi});
    p.unions.push_back(fi);
    b_.set_person(*pi, std::move(p));
    touched_.insert(*pi);  // a wife takes her new husband's surname
  }

  bool rename_place() {
    const int32_t n = b_.persons().count();
    for (int t = 0; t < kProbes && n > 0; ++t) {
      const Person p =
          b_.persons().get(static_cast<PersonIndex>(r_.below(static_cast<uint32_t>(n))));
      if (p.birth_place == 0) continue;
      const std::string renamed = text(p.birth_place) + " (" + r_.pick(kRegions) + ")";
      if (b_.find_string(renamed)) continue;
      b_.set_string(p.birth_place, renamed);
      renamed_.insert(p.birth_place);  // it may also be a title place
      return true;
    }
    return false;
  }

  bool identify_parent() {
    for (int t = 0; t < kProbes; ++t) {
      Family fam;
      const auto f = live_family(fam);
      if (!f) return false;
      Couple c = b_.couples().get(*f);
      const bool father = unknown(b_.persons().get(c.father));
      if (!father && !unknown(b_.persons().get(c.mother))) continue;
      const PersonIndex old = father ? c.father : c.mother;
      const Sex sex = father ? Sex::Male : Sex::Female;
      StringIndex surname = any_surname();
      if (father && !fam.children.empty()) {
        const StringIndex child_surname = b_.persons().get(fam.children.front()).surname;
        if (text(child_surname) != "?") surname = child_surname;
      }
      const PersonIndex n = add_person(first_name_for(sex), surname, sex, Birth{}, {*f}, {});
      (father ? c.father : c.mother) = n;
      b_.set_couple(*f, c);
      // The mother takes the new father's surname; the children have a new
      // father, whose titles are theirs to be found under.
      touched_.insert(c.mother);
      if (father) touched_.insert(fam.children.begin(), fam.children.end());
      Person o = b_.persons().get(old);
      o.unions.erase(std::remove(o.unions.begin(), o.unions.end(), *f), o.unions.end());
      b_.set_person(old, std::move(o));
      return true;
    }
    return false;
  }

  Base& b_;
  Rng r_;
  std::map<std::pair<StringIndex, StringIndex>, int32_t> next_occurrence_;
  // Whose name forms may have changed, in index order (the names are filed
  // in that order, the same for the same base and seed).
  std::set<PersonIndex> touched_;
  std::set<StringIndex> renamed_;
};

}  // namespace

void record_changes(Base& base, int32_t count, uint64_t seed) {
  Editor e(base, seed);
  for (int32_t k = 0; k < count; ++k) e.change(k);
  e.file_name_forms();
}

}  // namespace kvb::gen
