// The walk of export_base over the families, apart from the writing, for
// the writers that format groups elsewhere than where they plan them
// (export/parallel_export.cc).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "export/family_writer.h"

namespace kvb {

// A group as export_base writes it.
struct PlannedGroup {
  io::OutputChannel* channel = nullptr;  // that of the entry of its first family
  bool separate = false;                 // an empty line goes before it
  std::vector<FamilyIndex> families;     // those written, in writing order
};

// The walk of export_base over the families, without the writing: next()
// gives the groups in writing order, updating the table's first-group flags
// and the written marks as writing each group does. Its failures are those of
// the walk, in the same order; writing a group (write_group) has its own.
class GroupPlanner {
 public:
  // `huge_pages`: how its large blocks are taken (storage/large_alloc.h);
  // `ahead`: the groups found ahead, or nullptr; the planner waits for its
  // chunks, or works on them itself.
  GroupPlanner(const BaseArrays& base, OutputTable& table, bool huge_pages = true,
               class GroupsAhead* ahead = nullptr);
  ~GroupPlanner();
  GroupPlanner(const GroupPlanner&) = delete;
  GroupPlanner& operator=(const GroupPlanner&) = delete;
  // The next group into `group`; false when there are no more. Not to be
  // called again after it failed.
  bool next(PlannedGroup& group);

 private:
  class Walk;
  std::unique_ptr<Walk> walk_;
};

// A group: the empty line before it when `separate`, its family blocks and
// its notes.
void write_group(io::OutputChannel& out, const BaseArrays& base, bool separate,
                 std::span<const FamilyIndex> families);

// The groups of export_base found ahead of its walk by other threads, chunk
// by chunk of families: for each family whether its persons are all unknown,
// and for the first family of each group met in a chunk, the group the walk
// from it finds. Both are pure functions of the base, so the planner takes
// them from here wherever they are known, and walks or tests itself wherever
// they are not (a chunk not yet done, a walk or a test that would fail): it
// gives the same groups, and meets the same failures at the same points.
class GroupsAhead {
 public:
  enum Unknown : uint8_t { kNotKnown = 0, kNotAllUnknown = 1, kAllUnknown = 2 };

  // `huge_pages`: how each working thread takes the large blocks of its walk.
  GroupsAhead(const BaseArrays& base, bool huge_pages);
  ~GroupsAhead();
  GroupsAhead(const GroupsAhead&) = delete;
  GroupsAhead& operator=(const GroupsAhead&) = delete;

  // Works on chunks no thread has taken until none is left; from any number
  // of threads at once. Never fails: what it cannot find, the planner finds.
  void work();
  // Until the chunk of family i is done, works on chunks not yet taken, or
  // waits for the thread that took it (which finishes it); returns early
  // only when memory runs out. From one thread (the planner's) at most,
  // besides those in work().
  void wait_for(size_t i);
  // The group of the walk from family i into `group`; false when not known.
  bool group_of(size_t i, std::vector<FamilyIndex>& group) const;
  // Whether family i is all unknown, if known.
  Unknown all_unknown(size_t i) const {
    return done(i / kChunk) ? static_cast<Unknown>(unknown_[i]) : kNotKnown;
  }

 private:
  static constexpr size_t kChunk = 4096;
  enum Walked : uint8_t { kNotWalked = 0, kAlone = 1, kListed = 2 };
  struct Chunk {
    std::atomic<bool> done{false};
    // The families walked whose group is not themselves alone, each with the
    // end of its group in `groups`, by family.
    std::vector<std::pair<uint32_t, uint32_t>> walked;
    std::vector<FamilyIndex> groups;
  };
  bool done(size_t chunk) const { return chunks_[chunk].done.load(std::memory_order_acquire); }
  struct Worker;  // a thread's walk
  // Takes the next chunk and works on it; false when none was left.
  bool work_on_next(Worker& worker);

  const BaseArrays& base_;
  const bool huge_pages_;
  std::vector<uint8_t> unknown_;  // Unknown, by family
  std::vector<uint8_t> walked_;   // Walked, by family
  std::unique_ptr<Chunk[]> chunks_;
  const size_t chunk_count_;
  std::atomic<size_t> next_{0};
  std::unique_ptr<Worker> waiting_;  // the walk of the thread in wait_for()
};

}  // namespace kvb
