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

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/records.h"
#include "storage/file_io.h"
#include "storage/iovalue.h"
#include "storage/large_alloc.h"

namespace kvb {

namespace parallel {
class Workers;  // storage/parallel.h
}

namespace detail {

// Where the change of each index stands in its list: a hash map held in one
// array probed linearly, so that an entry costs no allocation of its own and
// a lookup touches one or two cache lines. Entries are never removed.
class PositionMap {
 public:
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void clear() {
    slots_.clear();
    size_ = 0;
  }
  // Room for n entries without growing.
  void reserve(size_t n);
  // The position of `key`, or null.
  uint32_t* find(int32_t key) {
    if (slots_.empty()) return nullptr;
    for (size_t i = home(key);; i = (i + 1) & mask()) {
      Slot& s = slots_[i];
      if (s.position == kEmpty) return nullptr;
      if (s.key == key) return &s.position;
    }
  }
  const uint32_t* find(int32_t key) const { return const_cast<PositionMap*>(this)->find(key); }
  // The position of `key`, entered as `position` when absent (then second is true).
  std::pair<uint32_t*, bool> try_emplace(int32_t key, uint32_t position);

 private:
  struct Slot {
    int32_t key;
    uint32_t position;  // kEmpty: a free slot
  };
  static constexpr uint32_t kEmpty = UINT32_MAX;
  size_t mask() const { return slots_.size() - 1; }
  size_t home(int32_t key) const {
    // Fibonacci hashing: the top bits of the product spread neighbouring
    // indexes, which changes mostly are, over the table.
    return static_cast<size_t>((uint64_t{static_cast<uint32_t>(key)} * 0x9E3779B97F4A7C15u) >>
                               shift_);
  }
  void grow(size_t capacity);

  LargeVector<Slot> slots_;  // a power of two of them, at most half in use
  size_t size_ = 0;
  int shift_ = 64;
};

// A list cannot hold more changes than positions can count.
[[noreturn]] void fail_too_many_changes();

}  // namespace detail

// One list of changes: each index at most once, ordered by the time of the
// change. Finding or replacing the change of an index costs O(1), so that a
// patch set of many changes is built and read in linear time.
template <class T>
class PatchList {
 public:
  bool empty() const { return where_.empty(); }
  size_t size() const { return where_.size(); }

  const T* find(int32_t index) const {
    const uint32_t* at = where_.find(index);
    return at ? &items_[*at].second : nullptr;
  }
  // Records (index, value) as the most recent change, dropping an earlier
  // change of the same index.
  void set(int32_t index, T value) {
    if (items_.size() >= UINT32_MAX - 1) detail::fail_too_many_changes();
    const uint32_t next = static_cast<uint32_t>(items_.size());
    const auto [at, fresh] = where_.try_emplace(index, next);
    if (!fresh) {
      live_[*at] = false;
      *at = next;
      ++dead_;
    }
    items_.emplace_back(index, std::move(value));
    live_.push_back(true);
    if (!highest_ || index > *highest_) highest_ = index;
    // The replaced changes are dropped once they outnumber the live ones, so
    // that an index changed again and again takes the room of one change.
    if (dead_ > 64 && dead_ > where_.size()) compact();
  }
  // Calls fn on the value of `index` (a default value when it has none) and
  // records the result as the most recent change, without copying the value.
  template <class Fn>
  void change(int32_t index, Fn&& fn) {
    T value{};
    if (const uint32_t* at = where_.find(index)) value = std::move(items_[*at].second);
    fn(value);
    set(index, std::move(value));
  }
  // Makes the list hold `changes`, given the most recent first as the stored
  // form lists them; of an index given twice the first is kept.
  void assign_recent_first(LargeVector<std::pair<int32_t, T>>&& changes) {
    if (changes.size() >= UINT32_MAX - 1) detail::fail_too_many_changes();
    std::reverse(changes.begin(), changes.end());
    items_ = std::move(changes);
    live_.assign(items_.size(), true);
    where_.clear();
    where_.reserve(items_.size());
    dead_ = 0;
    highest_.reset();
    for (size_t i = 0; i < items_.size(); ++i) {
      const int32_t index = items_[i].first;
      const auto [at, fresh] = where_.try_emplace(index, static_cast<uint32_t>(i));
      if (!fresh) {
        live_[*at] = false;
        *at = static_cast<uint32_t>(i);
        ++dead_;
      }
      if (!highest_ || index > *highest_) highest_ = index;
    }
    if (dead_ > 0) compact();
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
  void compact() {
    size_t kept = 0;
    for (size_t i = 0; i < items_.size(); ++i) {
      if (!live_[i]) continue;
      if (kept != i) items_[kept] = std::move(items_[i]);
      *where_.find(items_[kept].first) = static_cast<uint32_t>(kept);
      ++kept;
    }
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(kept), items_.end());
    live_.assign(kept, true);
    dead_ = 0;
  }

  // In the order of the changes; a list of many changes takes huge pages,
  // as the tables do.
  LargeVector<std::pair<int32_t, T>> items_;
  std::vector<bool> live_;  // false for a change replaced since
  detail::PositionMap where_;
  size_t dead_ = 0;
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

// Bodies of this many bytes and more are decoded side by side.
inline constexpr size_t kSideBySidePatchBytes = size_t{64} << 10;
// Decodes a patch set from the body of a whole value; the lists of a body of
// `side_by_side_bytes` and more are read side by side on the workers, if
// given, with the same result and failures.
PatchSet decode_patch_set(const WholeBody& body, parallel::Workers* workers = nullptr,
                          size_t side_by_side_bytes = kSideBySidePatchBytes);
// Writes a patch set as a whole value.
void write_patch_set(io::OutputChannel& out, const PatchSet& patches);

}  // namespace kvb
