// Which persons and families a GEDCOM export writes, and how: the persons that
// hold nothing, the subsets (descendants, ancestors) and the privacy of the
// living.
//
// Left out always: a slot no record ever filled, and a person that holds
// nothing — both names "?", no other field set (sex aside), no parents, in
// no couple and among no children of a family that is not deleted.
//
// Subsets. --descendants-of P takes P, every descendant of P (the children of
// each family in which P or a descendant is father or mother, to the end),
// and the spouses of all of them (the other parent of each such family);
// --ancestors-of P takes P, every ancestor (the father and mother of each
// family that lists P or an ancestor among its children, to the end), and
// their spouses. The families are those in which P, a descendant or an
// ancestor is father or mother. Several subsets are joined.
//
// The living. A person is living unless its death is Dead, DeadMj or
// DeadNoDate, or its birth year lies more than `living_years` years before
// the current year; without a birth date the year of its earliest marriage
// counts, and without one the birth year of its eldest child (for "1850 or
// 1851", the later year). `Private` keeps a living person and its links but
// writes "Private" for its name and none of its facts; `Omit` leaves it out
// with its links. In both, a family with a living father or mother keeps its
// links and loses its facts (marriage, divorce, comment), and under `Omit` a
// family left with none of its persons is left out.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "records/records.h"
#include "storage/tables.h"

namespace kvb::gedcom {

enum class Living { Keep, Private, Omit };

struct SelectionOptions {
  Living living = Living::Keep;
  int32_t living_years = 110;
  int32_t current_year = 0;  // the year the living rule counts back from
  std::vector<PersonIndex> descendants_of;
  std::vector<PersonIndex> ancestors_of;
};

class Selection {
 public:
  // Fails with the out-of-bounds failure of the arrays on a record that
  // refers outside them.
  Selection(const BaseArrays& base, const SelectionOptions& options);

  bool person_written(PersonIndex i) const { return (persons_[at(i)] & kWritten) != 0; }
  bool person_private(PersonIndex i) const { return (persons_[at(i)] & kPrivate) != 0; }
  bool family_written(FamilyIndex f) const { return (families_[at(f)] & kWritten) != 0; }
  // Marriage, divorce and comment left out (a living parent).
  bool family_facts_hidden(FamilyIndex f) const { return (families_[at(f)] & kHidden) != 0; }

  // The families whose FAMC and FAMS lines a person gets: written families
  // only, each once. FAMC: the person's parents first, then every other
  // family that lists it among its children, in index order. FAMS: the
  // person's unions in their order, then any other family that names it as
  // father or mother, in index order.
  void child_families(const BaseArrays& base, PersonIndex i, std::vector<FamilyIndex>& out) const;
  void spouse_families(const BaseArrays& base, PersonIndex i, std::vector<FamilyIndex>& out) const;

  size_t persons_written() const { return persons_written_; }
  size_t families_written() const { return families_written_; }

 private:
  static constexpr uint8_t kWritten = 1, kPrivate = 2, kHidden = 2;
  // Persons, while the selection is made.
  static constexpr uint8_t kLinked = 4, kChildOfParents = 8, kInSubset = 16, kLiving = 32;
  // Families, while the selection is made.
  static constexpr uint8_t kFatherLists = 4, kMotherLists = 8, kInSubsetF = 16;

  static size_t at(int32_t i) { return static_cast<size_t>(i); }
  void take_subsets(const BaseArrays& base, const SelectionOptions& options);
  bool is_living(const BaseArrays& base, PersonIndex i, const SelectionOptions& options) const;

  std::vector<uint8_t> persons_, families_;
  // Links that the person's own records do not hold (a consistent base has
  // none): families listing a child other than its parents, families naming
  // a parent that its unions lack.
  std::unordered_map<PersonIndex, std::vector<FamilyIndex>> other_children_of_, other_unions_of_;
  size_t persons_written_ = 0, families_written_ = 0;
};

// A person named on the command line.
struct PersonLookup {
  std::optional<PersonIndex> person;
  std::string problem;  // when there is none: what is wrong, in ISO 8859-1
};

// The person named by `spec`, given as "#INDEX" or "First Surname[.N]" (in
// ISO 8859-1). Without ".N" every occurrence number matches. For an unknown
// or ambiguous name the problem names the candidates: the persons of that
// name, or of a name with the same name key.
PersonLookup find_person(const BaseArrays& base, std::string_view spec);

// Whether the slot holds no record (a slot an array was lengthened by).
bool is_empty_slot(const PersonView& p);

}  // namespace kvb::gedcom
