// Changes recorded over the stored arrays of a base, and their stored form.
//
// The patch file holds one patch set in whole-value form: a record of six
// fields, each a reference cell (a block of tag 0 with one field) holding a
// list of pairs (index, value), the most recent change first:
//
//   1 person patches  (person index, person)     4 couple patches (family index, couple)
//   2 ascend patches  (person index, ascend)     5 string patches (string index, string)
//   3 family patches  (family index, family)     6 name patches   (name hash, list of person
//   indexes)
//
// Within one list an index occurs at most once. A patched index may lie at or
// beyond the stored count of its array.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "records/records.h"
#include "storage/file_io.h"
#include "storage/iovalue.h"

namespace kvb {

// One list of changes: each index at most once, ordered by the time of the
// change. Finding or replacing the change of an index costs O(1), so that a
// patch set of many changes is built and read in linear time.
template <class T>
class PatchList {
 public:
  bool empty() const { return where_.empty(); }
  size_t size() const { return where_.size(); }

  const T* find(int32_t index) const {
    auto it = where_.find(index);
    return it == where_.end() ? nullptr : &items_[it->second].second;
  }
  // Records (index, value) as the most recent change, dropping an earlier
  // change of the same index.
  void set(int32_t index, T value) {
    auto it = where_.find(index);
    if (it != where_.end()) live_[it->second] = false;
    where_[index] = items_.size();
    items_.emplace_back(index, std::move(value));
    live_.push_back(true);
    if (!highest_ || index > *highest_) highest_ = index;
  }
  // The highest index ever patched, if any.
  std::optional<int32_t> highest() const { return highest_; }

  // Calls fn(index, value) for each change, the oldest first.
  template <class Fn>
  void for_each_oldest_first(Fn&& fn) const {
    for (size_t i = 0; i < items_.size(); ++i) {
      if (live_[i]) fn(items_[i].first, items_[i].second);
    }
  }
  // Calls fn(index, value) for each change, the most recent first.
  template <class Fn>
  void for_each_recent_first(Fn&& fn) const {
    for (size_t i = items_.size(); i-- > 0;) {
      if (live_[i]) fn(items_[i].first, items_[i].second);
    }
  }

 private:
  std::vector<std::pair<int32_t, T>> items_;
  std::vector<bool> live_;
  std::unordered_map<int32_t, size_t> where_;
  std::optional<int32_t> highest_;
};

struct PatchSet {
  PatchList<Person> persons;
  PatchList<Ascend> ascends;
  PatchList<Family> families;
  PatchList<Couple> couples;
  PatchList<std::string> strings;
  PatchList<std::vector<PersonIndex>> names;  // by name hash
};

// Decodes a patch set from the body of a whole value.
PatchSet decode_patch_set(const WholeBody& body);
// Writes a patch set as a whole value.
void write_patch_set(io::OutputChannel& out, const PatchSet& patches);

}  // namespace kvb
