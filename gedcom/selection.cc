/*
 * Decides what an export writes by keeping one byte of flags per person and per family and
 * combining them in passes. The constructor compares the families' couples and children with the
 * persons' own parents and unions, and puts the links that only the families hold into two maps.
 * The subset walks and the living rule then add marks, and two last loops settle what is written,
 * persons before families, because a family can depend on its persons being written. The list
 * methods read the finished flags and maps. Separately, a lookup turns a typed name or index into
 * one person or a message.
 */
#include "gedcom/selection.h"

#include <algorithm>
#include <charconv>

#include "frame/terminal.h"
#include "names/name_key.h"
#include "records/datecode.h"
#include "storage/error.h"

namespace kvb::gedcom {
namespace {

// The marks of the subset walks, besides those of the class.
constexpr uint8_t kDescendant = 64, kAncestor = 128;

// The constructor passes the father, mother and children of each family that is not deleted
// through here before using them as positions, so the later loops and the walks can index the
// flags with them directly.
PersonIndex checked_person(const BaseArrays& base, int64_t i) {
  if (i < 0 || static_cast<size_t>(i) >= base.persons.size()) {
    fail_out_of_bounds("persons", i, base.persons.size());
  }
  return static_cast<PersonIndex>(i);
}

bool is_deleted(const FamilyView& f) {
  return f.index == kDeletedFamily;
}

// The year the living rule reads from a date: the later one of "y1 or y2".
int32_t year_of(DateCode code) {
  const Date d = datecode::decode(code);
  if (d.form == Date::Form::YearOnly && d.precision == Precision::EitherYear) {
    return std::max(d.year, d.year2);
  }
  return d.year;
}

bool holds_nothing(const BaseArrays& base, const PersonView& p) {
  const StringTable& s = base.strings;
  return is_unknown_person(p, s) && !has_information(p, s) && p.occurrence == 0 &&
         s.text(p.photo).empty() && s.text(p.notes).empty() && s.text(p.sources).empty() &&
         p.surname_aliases.empty();
}

}  // namespace

bool is_empty_slot(const PersonView& p) {
  return p.first_name == kNoIndex && p.surname == kNoIndex;
}

Selection::Selection(const BaseArrays& base, const SelectionOptions& options) {
  const size_t n = base.persons.size();
  const size_t m = base.families.size();
  // The flags of a person fill all eight bits, the walks' 64 and 128 included, so one more mark
  // for persons needs a wider type.
  persons_.assign(n, 0);
  families_.assign(m, 0);

  // Who is linked, and which links the persons' own records confirm.
  for (size_t f = 0; f < m; ++f) {
    const FamilyView fam = base.families[f];
    if (is_deleted(fam)) continue;
    const Couple& c = base.couples.at(static_cast<FamilyIndex>(f));
    persons_[at(checked_person(base, c.father))] |= kLinked;
    persons_[at(checked_person(base, c.mother))] |= kLinked;
    for (const PersonIndex child : fam.children) {
      persons_[at(checked_person(base, child))] |= kLinked;
      // Where both sides agree, one bit is enough, as the family can be read back from the
      // person's parents. A disagreeing family has to be remembered by its index.
      if (base.ascends.parents_at(child) == static_cast<FamilyIndex>(f)) {
        persons_[at(child)] |= kChildOfParents;
      } else {
        std::vector<FamilyIndex>& others = other_children_of_[child];
        // Families come in ascending order, so a child listed twice by family f finds f at the
        // back already. Testing the last entry therefore keeps the list free of duplicates, and it
        // stays sorted.
        if (others.empty() || others.back() != static_cast<FamilyIndex>(f)) {
          others.push_back(static_cast<FamilyIndex>(f));
        }
      }
    }
  }
  for (size_t i = 0; i < n; ++i) {
    for (const FamilyIndex f : base.persons.unions(i)) {
      if (is_deleted(base.families.at(f))) continue;
      const Couple& c = base.couples.at(f);
      // A union counts only if the couple names the person too; a listed family in which the
      // person is neither parent sets no bit. These bits belong to families_, where 4 and 8 mean
      // something else than in persons_.
      if (c.father == static_cast<PersonIndex>(i)) families_[at(f)] |= kFatherLists;
      if (c.mother == static_cast<PersonIndex>(i)) families_[at(f)] |= kMotherLists;
    }
  }
  for (size_t f = 0; f < m; ++f) {
    if (is_deleted(base.families[f])) continue;
    const Couple& c = base.couples[f];
    if (!(families_[f] & kFatherLists)) {
      other_unions_of_[c.father].push_back(static_cast<FamilyIndex>(f));
    }
    // Without the second test, a couple with the same person on both sides would enter the family
    // twice in that person's list.
    if (!(families_[f] & kMotherLists) && c.mother != c.father) {
      other_unions_of_[c.mother].push_back(static_cast<FamilyIndex>(f));
    }
  }

  const bool subset = !options.descendants_of.empty() || !options.ancestors_of.empty();
  // The walks follow the links in both maps, so they run once these are complete, and before the
  // loops below, which test the subset marks.
  if (subset) take_subsets(base, options);
  // Under Keep nobody is marked living, so nothing below becomes private or hidden.
  if (options.living != Living::Keep) {
    for (size_t i = 0; i < n; ++i) {
      if (is_living(base, static_cast<PersonIndex>(i), options)) persons_[i] |= kLiving;
    }
  }

  for (size_t i = 0; i < n; ++i) {
    uint8_t& flags = persons_[i];
    const PersonView p = base.persons[i];
    // This comes before the test of links, so a slot without names is left out even when a family
    // refers to it.
    if (is_empty_slot(p)) continue;
    if (!(flags & kLinked) && !base.ascends.parents_at(static_cast<PersonIndex>(i)) &&
        holds_nothing(base, p)) {
      continue;
    }
    if (subset && !(flags & kInSubset)) continue;
    const bool living = (flags & kLiving) != 0;
    if (living && options.living == Living::Omit) continue;
    flags |= kWritten;
    if (living && options.living == Living::Private) flags |= kPrivate;
    ++persons_written_;
  }

  const bool filtered = subset || options.living == Living::Omit;
  for (size_t f = 0; f < m; ++f) {
    const FamilyView fam = base.families[f];
    if (is_deleted(fam)) continue;
    if (subset && !(families_[f] & kInSubsetF)) continue;
    const Couple& c = base.couples[f];
    // Without a subset or Omit this test is skipped, and a family is written even if none of its
    // persons are.
    if (filtered) {
      bool anyone = person_written(c.father) || person_written(c.mother);
      for (const PersonIndex child : fam.children) anyone = anyone || person_written(child);
      if (!anyone) continue;
    }
    families_[f] |= kWritten;
    // The test is on living, not on written: under Omit, a family kept for its dead mother or a
    // child still hides its facts when the left-out father is living.
    if ((persons_[at(c.father)] & kLiving) || (persons_[at(c.mother)] & kLiving)) {
      families_[f] |= kHidden;
    }
    ++families_written_;
  }
}

// Marks the persons and families of the subsets by walking from each seed with a stack. The order
// of the visits does not matter, since the result is only marks; the constructor's last loops read
// them.
void Selection::take_subsets(const BaseArrays& base, const SelectionOptions& options) {
  std::vector<PersonIndex> queue;
  // The families in which p is father or mother, as the couples confirm.
  auto for_each_union = [&](PersonIndex p, auto&& visit) {
    for (const FamilyIndex f : base.persons.unions(at(p))) {
      if (is_deleted(base.families.at(f))) continue;
      const Couple& c = base.couples.at(f);
      // A person who is both father and mother of the family is handed over as their own spouse,
      // which is harmless as the marks are only set again.
      if (c.father == p || c.mother == p) visit(f, c.father == p ? c.mother : c.father);
    }
    if (auto it = other_unions_of_.find(p); it != other_unions_of_.end()) {
      // These entries need no test for deletion or for the couple, because the constructor filled
      // the map from undeleted families and their own father and mother.
      for (const FamilyIndex f : it->second) {
        const Couple& c = base.couples[at(f)];
        visit(f, c.father == p ? c.mother : c.father);
      }
    }
  };
  auto take = [&](PersonIndex p, uint8_t mark) {
    // The test is on the mark of this walk, not on kInSubset: someone already taken as a spouse or
    // as a descendant must still be walked as an ancestor. It also ends the walk when the links
    // form a loop or a seed is repeated.
    if (persons_[at(p)] & mark) return;
    persons_[at(p)] |= mark | kInSubset;
    queue.push_back(p);
  };
  // The spouse is marked but not queued, so the spouse's other families and own parents are not
  // followed.
  auto take_spouse = [&](FamilyIndex f, PersonIndex spouse) {
    families_[at(f)] |= kInSubsetF;
    persons_[at(spouse)] |= kInSubset;
  };

  for (const PersonIndex seed : options.descendants_of) {
    take(checked_person(base, seed), kDescendant);
    while (!queue.empty()) {
      // The person is copied and popped before the visit, since the visit pushes onto the same
      // vector.
      const PersonIndex p = queue.back();
      queue.pop_back();
      for_each_union(p, [&](FamilyIndex f, PersonIndex spouse) {
        take_spouse(f, spouse);
        for (const PersonIndex child : base.families[at(f)].children) take(child, kDescendant);
      });
    }
  }
  for (const PersonIndex seed : options.ancestors_of) {
    take(checked_person(base, seed), kAncestor);
    while (!queue.empty()) {
      const PersonIndex p = queue.back();
      queue.pop_back();
      // This is also what marks the family of the parents: take_parents queues the father and
      // mother, and their own turn here finds the family among their unions. Its other children
      // are not taken, so brothers and sisters stay out unless another path reaches them.
      for_each_union(p, take_spouse);
      auto take_parents = [&](FamilyIndex f) {
        const Couple& c = base.couples[at(f)];
        take(c.father, kAncestor);
        take(c.mother, kAncestor);
      };
      // The bit was set only when an undeleted family listed the person and was also its parents
      // link, so the link exists here. A parents link that the family does not confirm is not
      // followed.
      if (persons_[at(p)] & kChildOfParents) take_parents(*base.ascends.parents(at(p)));
      if (auto it = other_children_of_.find(p); it != other_children_of_.end()) {
        for (const FamilyIndex f : it->second) take_parents(f);
      }
    }
  }
}

bool Selection::is_living(const BaseArrays& base, PersonIndex i,
                          const SelectionOptions& options) const {
  const PersonView p = base.persons[at(i)];
  if (is_empty_slot(p)) return false;
  using DK = Death::Kind;
  if (p.death.kind == DK::Dead || p.death.kind == DK::DeadMj || p.death.kind == DK::DeadNoDate) {
    return false;
  }
  std::optional<int32_t> year;
  if (p.birth.kind != Birth::Kind::NoBirthDate) year = year_of(p.birth.date);
  // Keeps the smallest year seen, so several marriages or children give the earliest one.
  auto earliest = [&year](int32_t y) { year = year ? std::min(*year, y) : y; };
  if (!year) {
    for (const FamilyIndex f : p.unions) {
      const FamilyView fam = base.families.at(f);
      // A marriage of 0 is no date; otherwise half the stored number is the date code to decode.
      if (!is_deleted(fam) && fam.marriage != 0) earliest(year_of(fam.marriage / 2));
    }
  }
  if (!year) {
    for (const FamilyIndex f : p.unions) {
      const FamilyView fam = base.families.at(f);
      if (is_deleted(fam)) continue;
      for (const PersonIndex child : fam.children) {
        const PersonView c = base.persons.at(child);
        if (c.birth.kind != Birth::Kind::NoBirthDate) earliest(year_of(c.birth.date));
      }
    }
  }
  // With no year to go by, the person counts as living, the choice that reveals less.
  if (!year) return true;
  // With 2024 and 110 years, 1914 gives 110 and is living, 1913 gives 111 and is not. A marriage
  // or child's year is used as if it were the birth year. The caller has to set current_year: left
  // at 0, 1850 gives -1850 and counts as living. The wider type keeps the subtraction from
  // overflowing.
  return static_cast<int64_t>(options.current_year) - *year <= options.living_years;
}

void Selection::child_families(const BaseArrays& base, PersonIndex i,
                               std::vector<FamilyIndex>& out) const {
  // Clearing first lets the caller reuse one vector from person to person.
  out.clear();
  if (persons_[at(i)] & kChildOfParents) {
    const FamilyIndex f = *base.ascends.parents(at(i));
    if (family_written(f)) out.push_back(f);
  }
  if (other_children_of_.empty()) return;  // a consistent base
  if (auto it = other_children_of_.find(i); it != other_children_of_.end()) {
    // No search for duplicates is needed: the constructor put a family here only when it was not
    // the person's parents link.
    for (const FamilyIndex f : it->second) {
      if (family_written(f)) out.push_back(f);
    }
  }
}

void Selection::spouse_families(const BaseArrays& base, PersonIndex i,
                                std::vector<FamilyIndex>& out) const {
  out.clear();
  const std::span<const FamilyIndex> unions = base.persons.unions(at(i));
  auto seen = [&out](FamilyIndex f) { return std::find(out.begin(), out.end(), f) != out.end(); };
  if (unions.size() <= 32) [[likely]] {
    for (const FamilyIndex f : unions) {
      if (!family_written(f)) continue;  // deleted ones are never written
      const Couple& c = base.couples[at(f)];
      if ((c.father == i || c.mother == i) && !seen(f)) out.push_back(f);
    }
  } else {
    // Each family at its first place, without a quadratic search.
    std::vector<std::pair<FamilyIndex, size_t>> firsts;
    // Unions 7, 3, 7 give (7,0), (3,1), (7,2). The stable sort by family makes (3,1), (7,0),
    // (7,2), unique drops (7,2), and the sort by place restores the order 7, 3.
    for (size_t k = 0; k < unions.size(); ++k) {
      const FamilyIndex f = unions[k];
      if (!family_written(f)) continue;
      const Couple& c = base.couples[at(f)];
      if (c.father == i || c.mother == i) firsts.emplace_back(f, k);
    }
    std::stable_sort(firsts.begin(), firsts.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    firsts.erase(std::unique(firsts.begin(), firsts.end(),
                             [](const auto& a, const auto& b) { return a.first == b.first; }),
                 firsts.end());
    std::sort(firsts.begin(), firsts.end(),
              [](const auto& a, const auto& b) { return a.second < b.second; });
    for (const auto& [f, k] : firsts) out.push_back(f);
  }
  if (other_unions_of_.empty()) return;  // a consistent base
  if (auto it = other_unions_of_.find(i); it != other_unions_of_.end()) {
    // These cannot repeat a family from above, as the map holds those missing from the person's
    // own unions.
    for (const FamilyIndex f : it->second) {
      if (family_written(f)) out.push_back(f);
    }
  }
}

// ---- Persons named on the command line ----

namespace {

std::string full_name(const BaseArrays& base, const PersonView& p) {
  std::string s(base.strings.text(p.first_name));
  s += ' ';
  s += base.strings.text(p.surname);
  return s;
}

// "Jean Dupont.1 (#12)".
std::string describe(const BaseArrays& base, PersonIndex i) {
  const PersonView p = base.persons[static_cast<size_t>(i)];
  std::string s = full_name(base, p);
  if (p.occurrence != 0) {
    s += '.';
    s += std::to_string(p.occurrence);
  }
  s += " (#";
  s += std::to_string(i);
  s += ')';
  return s;
}

std::string list(const BaseArrays& base, const std::vector<PersonIndex>& persons) {
  constexpr size_t kShown = 10;
  std::string s;
  for (size_t k = 0; k < persons.size() && k < kShown; ++k) {
    if (k > 0) s += ", ";
    s += frame::visible(describe(base, persons[k]));  // the base's texts, for a terminal
  }
  // With 13 persons, ten are described and ", ... (13 in all)" follows.
  if (persons.size() > kShown) s += ", ... (" + std::to_string(persons.size()) + " in all)";
  return s;
}

bool has_name(const BaseArrays& base, const PersonView& p, std::string_view name) {
  const std::string_view first = base.strings.text(p.first_name);
  const std::string_view surname = base.strings.text(p.surname);
  // The size is tested first, which makes the index of the space valid and keeps the two names
  // from overlapping: "Jean Dupont" needs 4 + 1 + 6 = 11 bytes. Where names hold spaces, "Anne
  // Marie Roux" matches both "Anne" with "Marie Roux" and "Anne Marie" with "Roux".
  return name.size() == first.size() + 1 + surname.size() && name.starts_with(first) &&
         name[first.size()] == ' ' && name.ends_with(surname);
}

std::vector<PersonIndex> named(const BaseArrays& base, std::string_view name,
                               std::optional<int32_t> occurrence) {
  std::vector<PersonIndex> found;
  for (size_t i = 0; i < base.persons.size(); ++i) {
    const PersonView p = base.persons[i];
    if (is_empty_slot(p)) continue;
    if (occurrence && p.occurrence != *occurrence) continue;
    if (has_name(base, p, name)) found.push_back(static_cast<PersonIndex>(i));
  }
  return found;
}

}  // namespace

PersonLookup find_person(const BaseArrays& base, std::string_view spec) {
  const std::string shown(spec);
  if (spec.starts_with('#')) {
    int64_t i = -1;
    const char* end = spec.data() + spec.size();
    const auto r = std::from_chars(spec.data() + 1, end, i);
    // The number must reach the end of the text, so "#12x" is refused here, as is one too large
    // for 64 bits. "#-1" parses and fails the range test below.
    if (spec.size() == 1 || r.ec != std::errc() || r.ptr != end) {
      return {{}, "bad person index " + shown + ": give #INDEX with INDEX a number"};
    }
    if (i < 0 || static_cast<size_t>(i) >= base.persons.size() ||
        is_empty_slot(base.persons[static_cast<size_t>(i)])) {
      return {{},
              "no person " + shown + " in the base: its persons are #0 to #" +
                  std::to_string(static_cast<int64_t>(base.persons.size()) - 1)};
    }
    return {static_cast<PersonIndex>(i), {}};
  }

  // "First Surname.N", or a name that ends so.
  std::optional<std::string_view> name_part;
  std::vector<PersonIndex> found;
  const size_t dot = spec.rfind('.');
  // "Jean Dupont.1" splits into "Jean Dupont" and 1. In "Jean St. Clair" what follows the last dot
  // is no number, so name_part stays unset and the whole text is the name.
  if (dot != std::string_view::npos && dot + 1 < spec.size()) {
    int32_t occurrence = 0;
    const char* end = spec.data() + spec.size();
    const auto r = std::from_chars(spec.data() + dot + 1, end, occurrence);
    if (r.ec == std::errc() && r.ptr == end && occurrence >= 0) {
      name_part = spec.substr(0, dot);
      found = named(base, *name_part, occurrence);
    }
  }
  // The numbered reading comes first; if it finds nobody, the whole text is tried, for a name that
  // itself ends in a dot and digits.
  if (found.empty()) found = named(base, spec, std::nullopt);
  if (found.size() == 1) return {found.front(), {}};
  if (found.size() > 1) {
    return {{},
            shown + " names " + std::to_string(found.size()) + " persons: " + list(base, found) +
                "; give First Surname.N or #INDEX"};
  }

  // Nobody: the persons of that name with other numbers, or else those of
  // the same name key.
  std::string problem = "no person " + shown + " in the base";
  if (name_part) {
    if (const auto others = named(base, *name_part, std::nullopt); !others.empty()) {
      return {{}, problem + "; of that name: " + list(base, others)};
    }
  }
  // The key is made without the number when one was split off, since the names it is compared with
  // carry none.
  const std::string key = name_key(name_part.value_or(spec));
  std::vector<PersonIndex> similar;
  // An empty key skips the search, because it would match any person whose key is empty too.
  for (size_t i = 0; i < base.persons.size() && !key.empty(); ++i) {
    const PersonView p = base.persons[i];
    if (!is_empty_slot(p) && name_key(full_name(base, p)) == key) {
      similar.push_back(static_cast<PersonIndex>(i));
    }
  }
  if (!similar.empty()) problem += "; of a similar name: " + list(base, similar);
  return {{}, problem};
}

}  // namespace kvb::gedcom
