// The export of families the plain way, straight from the definitions: the
// reference that export_base (export/family_writer.h) is held to, by the tests
// and by the fuzz targets. Lists are plain vectors searched from the front,
// and a group is walked again from scratch whenever the loop meets one of its
// families that is neither written nor deleted: none of the shortcuts of
// export_base. The family blocks and each person's notes block are written by
// write_family and write_person_notes themselves.
//
// On a corrupt base it fails where export_base does, with the same report:
// every index is followed with the checked accessors, in the order export_base
// follows it (a person of the walk before it counts as visited, each family of
// a person's unions in both the families and the couples arrays before the
// merge, a family's output after its walk).
#pragma once

#include <algorithm>
#include <cstddef>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "export/family_writer.h"
#include "export/notes_writer.h"
#include "records/records.h"
#include "storage/error.h"
#include "storage/file_io.h"
#include "storage/tables.h"

namespace kvb::test {

using FamilyList = std::vector<FamilyIndex>;

// ordered_union step by step: compare the heads, look for each in the other's
// rest. A and B hold no repeats, so "x occurs in A[i+1..]" is "x's place in A
// is after i".
inline FamilyList reference_union(const FamilyList& A, const FamilyList& B) {
  FamilyIndex top = 0;
  for (FamilyIndex x : A) top = std::max(top, x);
  for (FamilyIndex x : B) top = std::max(top, x);
  std::vector<ptrdiff_t> in_a(static_cast<size_t>(top) + 1, -1), in_b(in_a);
  for (size_t i = 0; i < A.size(); ++i) in_a[A[i]] = static_cast<ptrdiff_t>(i);
  for (size_t j = 0; j < B.size(); ++j) in_b[B[j]] = static_cast<ptrdiff_t>(j);
  FamilyList out;
  size_t i = 0, j = 0;
  while (true) {
    if (i == A.size()) {
      out.insert(out.end(), B.begin() + static_cast<ptrdiff_t>(j), B.end());
      return out;
    }
    if (j == B.size()) {
      out.insert(out.end(), A.begin() + static_cast<ptrdiff_t>(i), A.end());
      return out;
    }
    const FamilyIndex a = A[i], b = B[j];
    const bool a_in_rest_of_b = in_b[a] > static_cast<ptrdiff_t>(j);
    const bool b_in_rest_of_a = in_a[b] > static_cast<ptrdiff_t>(i);
    if (a_in_rest_of_b && b_in_rest_of_a) {
      ++i, ++j;
    } else if (a_in_rest_of_b) {
      out.push_back(b);
      ++j;
    } else if (b_in_rest_of_a) {
      out.push_back(a);
      ++i;
    } else {
      out.push_back(a);
      if (b != a) out.push_back(b);
      ++i, ++j;
    }
  }
}

// The group walk with plain lists. A family listed twice in one person's
// unions counts once.
inline FamilyList reference_group(const BaseArrays& base, const FamilyView& f) {
  base.families.at(f.index);
  FamilyList L{f.index};
  std::vector<bool> visited(base.persons.size());
  std::deque<PersonIndex> pending{base.couples.at(f.index).father};
  while (!pending.empty()) {
    const PersonIndex p = pending.front();
    pending.pop_front();
    const PersonView person = base.persons.at(p);
    if (visited[static_cast<size_t>(p)]) continue;
    FamilyList U;
    for (FamilyIndex u : person.unions) {
      base.families.at(u);  // a family outside either array stops the walk
      base.couples.at(u);
      if (std::find(U.begin(), U.end(), u) == U.end()) U.push_back(u);
    }
    L = reference_union(L, U);
    std::vector<PersonIndex> parents;
    for (FamilyIndex u : person.unions) {
      parents.push_back(base.couples.at(u).father);
      parents.push_back(base.couples.at(u).mother);
    }
    pending.insert(pending.begin(), parents.begin(), parents.end());
    visited[static_cast<size_t>(p)] = true;
  }
  return L;
}

inline bool reference_all_unknown(const BaseArrays& base, FamilyIndex i) {
  auto unknown = [&](PersonIndex p) { return is_unknown_person(base.persons.at(p), base.strings); };
  const Couple& c = base.couples.at(i);
  if (!unknown(c.father) || !unknown(c.mother)) return false;
  const auto children = base.families.at(i).children;
  return std::all_of(children.begin(), children.end(), unknown);
}

// write_group_notes the plain way: the candidates from whole views, then a
// person listed more than once kept only where no later place lists it.
inline void reference_group_notes(io::OutputChannel& out, const BaseArrays& base,
                                  const FamilyList& families) {
  std::vector<PersonIndex> candidates;
  auto has_notes = [&](PersonIndex p) {
    return !base.strings.text(base.persons.at(p).notes).empty();
  };
  for (FamilyIndex i : families) {
    const FamilyView f = base.families.at(i);
    const Couple& c = base.couples.at(i);
    for (PersonIndex child : f.children) {
      if (has_notes(child)) candidates.push_back(child);
    }
    for (PersonIndex parent : {c.mother, c.father}) {
      if (has_notes(parent) && !base.ascends.parents_at(parent)) candidates.push_back(parent);
    }
  }
  for (size_t k = 0; k < candidates.size(); ++k) {
    const auto later = candidates.begin() + static_cast<ptrdiff_t>(k) + 1;
    if (std::find(later, candidates.end(), candidates[k]) == candidates.end()) {
      write_person_notes(out, base, candidates[k]);
    }
  }
}

struct ReferenceEntry {
  io::OutputChannel* out;
  bool first_group = true;
};

// export_base the plain way, through a table of outputs by origin file.
inline void reference_export(const BaseArrays& base, std::map<StringIndex, ReferenceEntry>& table) {
  WrittenMarks marks(base.families.size());
  for (size_t i = 0; i < base.families.size(); ++i) {
    const FamilyView f = base.families.at(static_cast<FamilyIndex>(i));
    if (marks[i] || f.index == kDeletedFamily) continue;
    const FamilyList group = reference_group(base, f);
    const auto found = table.find(f.origin_file);
    if (found == table.end()) {
      throw Error::failure("no output for origin file " + std::to_string(f.origin_file) +
                           " of family " + std::to_string(i));
    }
    ReferenceEntry& entry = found->second;
    FamilyList kept;
    for (FamilyIndex g : group) {
      if (!marks.at(static_cast<size_t>(g)) && !reference_all_unknown(base, g)) kept.push_back(g);
    }
    if (kept.empty()) continue;
    if (!entry.first_group) entry.out->write_byte('\n');
    entry.first_group = false;
    for (FamilyIndex g : kept) write_family(*entry.out, base, marks, g);
    reference_group_notes(*entry.out, base, kept);
  }
}

}  // namespace kvb::test
