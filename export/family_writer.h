// Writing families: which families are written, in which order, to which
// output, and each family block (family line, comment, children).
//
// Families go out in groups: a family together with every family reached from
// it through fathers, mothers and their unions, written one after the other and
// followed by the notes of their persons. Deleted families and families whose
// persons are all unknown are left out. A group is written when the walk over
// the families in index order first meets one of its families that is neither
// written nor deleted, to the output of that family's origin file.
#pragma once

#include <cstdint>
#include <deque>
#include <span>
#include <unordered_map>
#include <vector>

#include "records/records.h"
#include "storage/file_io.h"
#include "storage/tables.h"

namespace kvb {

namespace parallel {
class Workers;  // storage/parallel.h
}

// Where the groups looked up under one origin file go.
struct OutputEntry {
  StringIndex key;             // the origin file's string index
  io::OutputChannel* channel;  // not owned
  bool first_group = true;     // cleared once a group has been written through this entry
};

// The outputs by origin file. Entries are told apart by string index, not by
// text; several entries may share one channel.
class OutputTable {
 public:
  // Adds an entry at the front of the table. Fails with Invalid_argument when
  // the key already has one.
  OutputEntry& add(StringIndex key, io::OutputChannel& channel);
  // The entry of the key, or nullptr.
  OutputEntry* find(StringIndex key);
  // In table order, the most recently added first.
  std::deque<OutputEntry>& entries() { return entries_; }
  size_t size() const { return entries_.size(); }

 private:
  std::deque<OutputEntry> entries_;  // references stay valid as entries are added
  std::unordered_map<StringIndex, OutputEntry*> by_key_;
};

// One flag per family index: set once the family's block has been written.
using WrittenMarks = LargeVector<uint8_t>;

// Writes every group of the base through the table. Every family, deleted ones
// included, must have an entry for its origin file; a missing one is a failure.
void export_base(const BaseArrays& base, OutputTable& table);
// The same with the groups formatted on up to `threads` threads (1: as
// above) into buffers written to their channels in order: the same bytes,
// and on a failure the same one — the first in the order of the writing —
// with the same output written before it (export/parallel_export.cc).
void export_base(const BaseArrays& base, OutputTable& table, unsigned threads);
void export_base(const BaseArrays& base, OutputTable& table, parallel::Workers& workers);

// The families of f's group in writing order. The walk starts from f's father
// and takes persons depth first; each person's unions are merged into the list
// with ordered_union. A family listed twice in one person's unions counts once.
std::vector<FamilyIndex> family_group(const BaseArrays& base, const FamilyView& f);

// The union of two lists without repeats, keeping the order of each as far as
// both allow. Heads are compared: when each occurs in the other's rest both
// wait for their later place; when one does, the other comes first; otherwise
// a then b. Elements repeated within one list count at their first place only.
// (1 2) ∪ (3 2 4) = (1 3 2 4); (1 2) ∪ (3 1) = (3 1 2); (5) ∪ (5 6) = (5 6).
std::vector<FamilyIndex> ordered_union(std::span<const FamilyIndex> a,
                                       std::span<const FamilyIndex> b);

// The block of family i: the family line, the comment line, the children;
// then sets the mark of the family's index.
void write_family(io::OutputChannel& out, const BaseArrays& base, WrittenMarks& marks,
                  FamilyIndex i);

}  // namespace kvb
