#include "export/family_writer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "export/notes_writer.h"
#include "export/source_writer.h"
#include "storage/error.h"

namespace kvb {
namespace {

// A list of distinct elements of 0..n-1 into which other lists are merged by
// ordered union.
//
// Merging by the definition walks the list from its head, comparing heads and
// testing membership in the rests: on plain lists, repeated over a group of
// thousands of families, that is quadratic or worse. Here the list is doubly
// linked through arrays indexed by element, so a node is removed or inserted
// in O(1), and each node carries an order label, increasing along the list, so
// that "x is in the rest" is one comparison with the head's label. The merge
// keeps a cursor on the head of the rest of the list and consumes b one head at
// a time; its output is built in place (a head of the list that is kept stays
// where it is, a head of b is inserted before the cursor, a head of the list
// that must wait for its place in b is unlinked). The one step that advances
// the list alone (its head comes first because b's head is further on) repeats
// until the cursor reaches an element of b not yet consumed, and leaves
// everything it passes where it is: the cursor jumps there directly, found
// among the elements of b already in the list, sorted by label. A merge thus
// costs O(|b| log |b|) plus the labelling of its insertions, whatever the
// length of the list.
//
// Labels are maintained as an order-maintenance list: a new node takes the
// middle of the gap between its neighbours; when there is none, the smallest
// aligned label range around the insertion point that is sparse enough is
// relabelled evenly (amortized O(log n) per insertion).
class UnionList {
 public:
  explicit UnionList(size_t universe)
      : head_(static_cast<int32_t>(universe)),
        nodes_(universe + 1),
        // One block for the six arrays: a base's families make each of them a
        // megabyte or two, which apart would take a large page each.
        block_(make_large_buffer(nodes_ * kNodeBytes)),
        label_(reinterpret_cast<uint64_t*>(block_.get())),
        next_(reinterpret_cast<int32_t*>(label_ + nodes_)),
        prev_(next_ + nodes_),
        member_(reinterpret_cast<uint32_t*>(prev_ + nodes_)),
        seen_(member_ + nodes_),
        bpos_(seen_ + nodes_) {
    next_[head_] = prev_[head_] = head_;
  }

  // The list (x).
  void reset(int32_t x) {
    clear();
    insert_before(head_, x);
  }

  // The list xs; repeats after the first place are ignored.
  void assign(std::span<const int32_t> xs) {
    clear();
    new_stamp(merge_stamp_, seen_);
    const uint64_t step = kTop / (xs.size() + 1);
    uint64_t label = 0;
    for (int32_t x : xs) {
      if (seen_[x] == merge_stamp_) continue;
      seen_[x] = merge_stamp_;
      label += step;
      link(prev_[head_], x, head_, label);
    }
  }

  // The list becomes ordered_union(list, b); repeats in b after the first
  // place are ignored. Every element must be below the universe.
  void merge(std::span<const int32_t> b) {
    // The commonest merge of all, a person's one family that is already in
    // the list, leaves the list as it is.
    if (b.size() == 1 && in_list(b[0])) return;
    new_stamp(merge_stamp_, seen_);
    b_.clear();
    for (int32_t x : b) {
      if (seen_[x] == merge_stamp_) continue;
      seen_[x] = merge_stamp_;
      bpos_[x] = static_cast<uint32_t>(b_.size());
      b_.push_back(x);
    }
    shared_.clear();
    for (int32_t x : b_) {
      if (in_list(x)) shared_.push_back(x);
    }
    std::sort(shared_.begin(), shared_.end(),
              [this](int32_t x, int32_t y) { return label_[x] < label_[y]; });

    // The rest of the list starts at `cursor`, the rest of b at b_[j].
    size_t k = 0;  // shared_[..k) are all behind the cursor, unlinked or consumed
    int32_t cursor = next_[head_];
    for (size_t j = 0; j < b_.size();) {
      if (cursor == head_) {  // the rest of the list is empty: the rest of b follows
        for (; j < b_.size(); ++j) insert_before(head_, b_[j]);
        break;
      }
      const int32_t a = cursor;
      const int32_t x = b_[j];
      const bool a_later_in_b = seen_[a] == merge_stamp_ && bpos_[a] > j;
      const bool x_later_in_list = in_list(x) && label_[x] > label_[a];
      if (a_later_in_b && x_later_in_list) {
        // Each comes at its later place in the other list.
        cursor = next_[a];
        unlink(a);
        ++j;
      } else if (a_later_in_b) {
        insert_before(a, x);
        ++j;
      } else if (x_later_in_list) {
        // a comes first, and so does every node after it up to the first
        // element of b not yet consumed (x at the latest).
        while (k < shared_.size() &&
               !(in_list(shared_[k]) && label_[shared_[k]] > label_[a] && bpos_[shared_[k]] >= j)) {
          ++k;
        }
        cursor = k < shared_.size() ? shared_[k] : next_[a];
      } else {
        cursor = next_[a];
        if (x != a) insert_before(cursor, x);
        ++j;
      }
    }
  }

  void copy_to(std::vector<int32_t>& out) const {
    out.clear();
    for (int32_t x = next_[head_]; x != head_; x = next_[x]) out.push_back(x);
  }

 private:
  static constexpr uint64_t kTop = uint64_t{1} << 63;  // labels lie in [0, kTop); the head has 0

  bool in_list(int32_t x) const { return member_[x] == generation_; }

  void new_stamp(uint32_t& stamp, uint32_t* marks) {
    if (++stamp == 0) {
      std::fill(marks, marks + nodes_, 0);
      stamp = 1;
    }
  }

  void clear() {
    new_stamp(generation_, member_);
    next_[head_] = prev_[head_] = head_;
  }

  void link(int32_t p, int32_t x, int32_t n, uint64_t label) {
    label_[x] = label;
    prev_[x] = p;
    next_[x] = n;
    next_[p] = x;
    prev_[n] = x;
    member_[x] = generation_;
  }

  void unlink(int32_t x) {
    next_[prev_[x]] = next_[x];
    prev_[next_[x]] = prev_[x];
    member_[x] = 0;
  }

  uint64_t label_after(int32_t x) const { return next_[x] == head_ ? kTop : label_[next_[x]]; }

  void insert_before(int32_t n, int32_t x) {
    const int32_t p = prev_[n];
    if (label_after(p) - label_[p] < 2) spread_labels(p);
    const uint64_t lo = label_[p];
    link(p, x, n, lo + (label_after(p) - lo) / 2);
  }

  // Makes room after p: relabels evenly the nodes of the smallest aligned
  // range of 2^bits labels around p's label that holds fewer nodes than its
  // capacity (2/T)^bits, so that the relabelled ranges get sparser as they
  // grow.
  void spread_labels(int32_t p) {
    static const std::array<double, 64> capacity = [] {
      std::array<double, 64> c{};
      for (int bits = 0; bits < 64; ++bits) c[bits] = std::floor(std::pow(2.0 / 1.4, bits));
      return c;
    }();
    const uint64_t at = label_[p];
    int32_t first = p;
    int32_t last = p;
    uint64_t count = 1;
    for (int bits = 1; bits <= 63; ++bits) {
      const uint64_t size = uint64_t{1} << bits;
      const uint64_t base = at & ~(size - 1);
      while (first != head_ && label_[prev_[first]] >= base) first = prev_[first], ++count;
      while (next_[last] != head_ && label_[next_[last]] - base < size) last = next_[last], ++count;
      if (static_cast<double>(count + 1) > capacity[bits] || size / count < 2) continue;
      const uint64_t step = size / count;
      uint64_t label = base;  // the head, when in range, is first and keeps 0
      for (int32_t x = first;; x = next_[x]) {
        label_[x] = label;
        label += step;
        if (x == last) break;
      }
      return;
    }
    throw Error::failure("family group too large to order");
  }

  const int32_t head_;  // the sentinel node, before the first and after the last
  static constexpr size_t kNodeBytes = sizeof(uint64_t) + 5 * sizeof(uint32_t);
  const size_t nodes_;  // the universe and the head
  LargeBuffer block_;   // zeroed
  uint64_t* const label_;
  int32_t* const next_;
  int32_t* const prev_;
  uint32_t* const member_;  // == generation_ while the element is in the list
  uint32_t generation_ = 0;
  uint32_t* const seen_;  // == merge_stamp_ for the elements of the list being merged
  uint32_t* const bpos_;  // their places in it
  uint32_t merge_stamp_ = 0;
  std::vector<int32_t> b_;       // the list being merged, without repeats
  std::vector<int32_t> shared_;  // its elements already in the list, by label
};

void check_family_index(const BaseArrays& base, FamilyIndex i) {
  if (static_cast<uint64_t>(static_cast<uint32_t>(i)) >= base.families.size()) {
    fail_out_of_bounds("families", i, base.families.size());
  }
  base.couples.at(i);
}

// The group walk, with state reused from one group to the next: a flag per
// person, set for the persons a walk visits and cleared after it.
class GroupWalker {
 public:
  explicit GroupWalker(const BaseArrays& base)
      : base_(base), list_(base.families.size()), visited_(base.persons.size()) {}

  void walk(const FamilyView& f, std::vector<FamilyIndex>& group) {
    check_family_index(base_, f.index);
    // Most couples married once: a father and a mother whose only union is
    // this family make a group of it alone, as the walk would find.
    const Couple& couple = base_.couples[static_cast<size_t>(f.index)];
    if (only_union(couple.father, f.index) && only_union(couple.mother, f.index)) {
      group.assign(1, f.index);
      return;
    }
    list_.reset(f.index);
    // Pending persons as a stack: its top is the front of the pending list.
    pending_.clear();
    pending_.push_back(base_.couples[static_cast<size_t>(f.index)].father);
    while (!pending_.empty()) {
      const PersonIndex p = pending_.back();
      pending_.pop_back();
      if (static_cast<uint64_t>(static_cast<uint32_t>(p)) >= visited_.size()) {
        fail_out_of_bounds("persons", p, visited_.size());
      }
      if (visited_[p]) continue;
      const std::span<const FamilyIndex> unions = base_.persons.unions(static_cast<size_t>(p));
      for (FamilyIndex u : unions) check_family_index(base_, u);
      list_.merge(unions);
      // The fathers and mothers of the unions go in front, in the unions' order.
      for (size_t k = unions.size(); k-- > 0;) {
        const Couple& c = base_.couples[static_cast<size_t>(unions[k])];
        pending_.push_back(c.mother);
        pending_.push_back(c.father);
      }
      visited_[p] = 1;
      visited_list_.push_back(p);
    }
    for (PersonIndex p : visited_list_) visited_[p] = 0;
    visited_list_.clear();
    list_.copy_to(group);
  }

 private:
  bool only_union(PersonIndex p, FamilyIndex f) const {
    if (static_cast<uint64_t>(static_cast<uint32_t>(p)) >= base_.persons.size()) return false;
    const std::span<const FamilyIndex> unions = base_.persons.unions(static_cast<size_t>(p));
    return unions.size() == 1 && unions[0] == f;
  }

  const BaseArrays& base_;
  UnionList list_;
  LargeVector<uint8_t> visited_;
  std::vector<PersonIndex> visited_list_;
  std::vector<PersonIndex> pending_;
};

// Whether both names of the person are "?" (is_unknown_person), from the
// names alone.
bool is_unknown(const BaseArrays& base, PersonIndex ip) {
  const auto [first_name, surname] = base.persons.names_at(ip);
  return base.strings.text(first_name) == "?" && base.strings.text(surname) == "?";
}

bool is_all_unknown(const BaseArrays& base, FamilyIndex i) {
  const Couple& c = base.couples.at(i);
  if (!is_unknown(base, c.father)) return false;
  if (!is_unknown(base, c.mother)) return false;
  for (PersonIndex child : base.families.at(i).children) {
    if (!is_unknown(base, child)) return false;
  }
  return true;
}

[[noreturn]] void fail_no_output(StringIndex origin_file, size_t family) {
  throw Error::failure("no output for origin file " + std::to_string(origin_file) + " of family " +
                       std::to_string(family));
}

}  // namespace

OutputEntry& OutputTable::add(StringIndex key, io::OutputChannel& channel) {
  if (by_key_.count(key) != 0) {
    throw Error::invalid_argument("output table: origin file " + std::to_string(key) +
                                  " already has an entry");
  }
  OutputEntry& e = entries_.emplace_front(OutputEntry{key, &channel, true});
  by_key_.emplace(key, &e);
  return e;
}

OutputEntry* OutputTable::find(StringIndex key) {
  const auto it = by_key_.find(key);
  return it == by_key_.end() ? nullptr : it->second;
}

void export_base(const BaseArrays& base, OutputTable& table) {
  const size_t count = base.families.size();
  WrittenMarks marks(count, 0);
  GroupWalker walker(base);
  std::vector<FamilyIndex> group;
  std::vector<FamilyIndex> kept;

  // A group is computed again whenever the loop meets one of its families that
  // is neither written nor deleted, which happens for each of its all-unknown
  // families. That walk cannot add anything: from a family g of an earlier
  // group G (g's index field being g) the walk reaches only families of G, and
  // once G is written each of them is marked or all unknown. Nor can it fail,
  // as it goes over persons and families the walk of G checked. So such
  // families are skipped without walking; only the lookup of their output,
  // which fails for a family that has none, is still made. The reasoning
  // needs every written family's mark to fall on its own index; a family
  // whose index field is another (a corrupt base) ends the shortcut for the
  // rest of the run.
  LargeVector<uint8_t> grouped(count, 0);
  bool reuse_groups = true;
  OutputEntry* last_entry = nullptr;
  StringIndex last_key = 0;

  for (size_t i = 0; i < count; ++i) {
    if (marks[i]) continue;
    const FamilyView f = base.families[i];
    if (f.index == kDeletedFamily) continue;
    if (reuse_groups && grouped[i] && static_cast<size_t>(f.index) == i) {
      if (table.find(f.origin_file) == nullptr) fail_no_output(f.origin_file, i);
      continue;
    }
    walker.walk(f, group);
    for (FamilyIndex g : group) grouped[static_cast<size_t>(g)] = 1;

    // Families of one origin file mostly follow each other: the last entry
    // found is tried first.
    if (last_entry == nullptr || last_key != f.origin_file) {
      last_entry = table.find(f.origin_file);
      last_key = f.origin_file;
    }
    OutputEntry* const entry = last_entry;
    if (entry == nullptr) fail_no_output(f.origin_file, i);
    kept.clear();
    for (FamilyIndex g : group) {
      if (!marks[static_cast<size_t>(g)] && !is_all_unknown(base, g)) kept.push_back(g);
    }
    if (kept.empty()) continue;

    io::OutputChannel& out = *entry->channel;
    if (!entry->first_group) out.write_byte('\n');
    entry->first_group = false;
    for (FamilyIndex g : kept) {
      write_family(out, base, marks, g);
      if (base.families[static_cast<size_t>(g)].index != g) reuse_groups = false;
    }
    write_group_notes(out, base, kept);
  }
}

std::vector<FamilyIndex> family_group(const BaseArrays& base, const FamilyView& f) {
  GroupWalker walker(base);
  std::vector<FamilyIndex> group;
  walker.walk(f, group);
  return group;
}

std::vector<FamilyIndex> ordered_union(std::span<const FamilyIndex> a,
                                       std::span<const FamilyIndex> b) {
  // Renumber the values densely so that the list can index arrays by them.
  std::vector<FamilyIndex> values(a.begin(), a.end());
  values.insert(values.end(), b.begin(), b.end());
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  auto dense = [&values](std::span<const FamilyIndex> xs) {
    std::vector<int32_t> out;
    out.reserve(xs.size());
    for (FamilyIndex x : xs) {
      out.push_back(
          static_cast<int32_t>(std::lower_bound(values.begin(), values.end(), x) - values.begin()));
    }
    return out;
  };
  UnionList list(values.size());
  list.assign(dense(a));
  list.merge(dense(b));
  std::vector<int32_t> merged;
  list.copy_to(merged);
  for (int32_t& x : merged) x = values[static_cast<size_t>(x)];
  return merged;
}

void write_family(io::OutputChannel& out, const BaseArrays& base, WrittenMarks& marks,
                  FamilyIndex i) {
  const FamilyView f = base.families.at(i);
  const Couple& c = base.couples.at(i);
  if (static_cast<uint64_t>(static_cast<uint32_t>(f.index)) >= marks.size()) {
    fail_out_of_bounds("families", f.index, marks.size());
  }
  out.write("fam ");
  write_parent(out, base, f, c.father);
  write_marriage(out, base, f);
  out.write_byte(' ');
  write_parent(out, base, f, c.mother);
  out.write_byte('\n');
  if (const std::string_view comment = base.strings.text(f.comment); !comment.empty()) {
    out.write("comm ");
    out.write(comment);
    out.write_byte('\n');
  }
  if (!f.children.empty()) {
    const StringIndex father_surname = base.persons.names_at(c.father).second;
    out.write("beg\n");
    for (PersonIndex child : f.children) write_child(out, base, father_surname, child);
    out.write("end\n");
  }
  marks[static_cast<size_t>(f.index)] = 1;
}

}  // namespace kvb
