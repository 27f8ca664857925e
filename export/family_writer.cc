#include "export/family_writer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "export/group_planner.h"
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
// linked through an array of nodes indexed by element, so a node is removed or inserted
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
  // Each element's fields side by side: a walk over families far apart
  // touches a page per family, not one per field.
  struct Node {
    uint64_t label;
    int32_t next, prev;
    uint32_t member;  // == generation_ while the element is in the list
    uint32_t seen;    // == merge_stamp_ for the elements of the list being merged
    uint32_t bpos;    // their places in it
    uint32_t unused;
  };
  static_assert(sizeof(Node) == 32);

 public:
  explicit UnionList(size_t universe, bool huge_pages = true)
      : head_(static_cast<int32_t>(universe)),
        nodes_(universe + 1),
        block_(make_large_buffer(nodes_ * sizeof(Node), huge_pages)),
        node_(reinterpret_cast<Node*>(block_.get())),
        ready_((nodes_ + kRegion - 1) / kRegion) {
    ready(head_);
    node_[head_].next = node_[head_].prev = head_;
  }

  // The list (x).
  void reset(int32_t x) {
    ready(x);
    clear();
    insert_before(head_, x);
  }

  // The list xs; repeats after the first place are ignored.
  void assign(std::span<const int32_t> xs) {
    clear();
    new_stamp(merge_stamp_, &Node::seen);
    const uint64_t step = kTop / (xs.size() + 1);
    uint64_t label = 0;
    for (int32_t x : xs) {
      ready(x);
      if (node_[x].seen == merge_stamp_) continue;
      node_[x].seen = merge_stamp_;
      label += step;
      link(node_[head_].prev, x, head_, label);
    }
  }

  // The list becomes ordered_union(list, b); repeats in b after the first
  // place are ignored. Every element must be below the universe.
  void merge(std::span<const int32_t> b) {
    for (int32_t x : b) ready(x);
    // The commonest merge of all, a person's one family that is already in
    // the list, leaves the list as it is.
    if (b.size() == 1 && in_list(b[0])) return;
    new_stamp(merge_stamp_, &Node::seen);
    b_.clear();
    for (int32_t x : b) {
      if (node_[x].seen == merge_stamp_) continue;
      node_[x].seen = merge_stamp_;
      node_[x].bpos = static_cast<uint32_t>(b_.size());
      b_.push_back(x);
    }
    shared_.clear();
    for (int32_t x : b_) {
      if (in_list(x)) shared_.push_back(x);
    }
    std::sort(shared_.begin(), shared_.end(),
              [this](int32_t x, int32_t y) { return node_[x].label < node_[y].label; });

    // The rest of the list starts at `cursor`, the rest of b at b_[j].
    size_t k = 0;  // shared_[..k) are all behind the cursor, unlinked or consumed
    int32_t cursor = node_[head_].next;
    for (size_t j = 0; j < b_.size();) {
      if (cursor == head_) {  // the rest of the list is empty: the rest of b follows
        for (; j < b_.size(); ++j) insert_before(head_, b_[j]);
        break;
      }
      const int32_t a = cursor;
      const int32_t x = b_[j];
      const bool a_later_in_b = node_[a].seen == merge_stamp_ && node_[a].bpos > j;
      const bool x_later_in_list = in_list(x) && node_[x].label > node_[a].label;
      if (a_later_in_b && x_later_in_list) {
        // Each comes at its later place in the other list.
        cursor = node_[a].next;
        unlink(a);
        ++j;
      } else if (a_later_in_b) {
        insert_before(a, x);
        ++j;
      } else if (x_later_in_list) {
        // a comes first, and so does every node after it up to the first
        // element of b not yet consumed (x at the latest).
        while (k < shared_.size() &&
               !(in_list(shared_[k]) && node_[shared_[k]].label > node_[a].label &&
                 node_[shared_[k]].bpos >= j)) {
          ++k;
        }
        cursor = k < shared_.size() ? shared_[k] : node_[a].next;
      } else {
        cursor = node_[a].next;
        if (x != a) insert_before(cursor, x);
        ++j;
      }
    }
  }

  void copy_to(std::vector<int32_t>& out) const {
    out.clear();
    for (int32_t x = node_[head_].next; x != head_; x = node_[x].next) out.push_back(x);
  }

 private:
  static constexpr uint64_t kTop = uint64_t{1} << 63;  // labels lie in [0, kTop); the head has 0

  bool in_list(int32_t x) const { return node_[x].member == generation_; }

  // Makes the nodes of x's region ready to be read: the block is fresh
  // memory, whose pages are given to the process only as it touches them. A
  // page first read is mapped to the system's page of zeros and must be
  // replaced at the first write, which on a process of several threads costs
  // every processor running one of them a flush of its address translations;
  // so each region, a page of nodes, is first written, as zeros, before any
  // of it is read.
  void ready(int32_t x) {
    const size_t region = static_cast<size_t>(x) / kRegion;
    if (ready_[region]) [[likely]]
      return;
    const size_t from = region * kRegion;
    std::memset(static_cast<void*>(node_ + from), 0,
                std::min(kRegion, nodes_ - from) * sizeof(Node));
    ready_[region] = 1;
  }

  // A new stamp for the field `mark` of the nodes; when the stamps wrap
  // around, the field is cleared in every node made ready.
  void new_stamp(uint32_t& stamp, uint32_t Node::*mark) {
    if (++stamp != 0) return;
    for (size_t region = 0; region < ready_.size(); ++region) {
      if (!ready_[region]) continue;
      const size_t end = std::min(nodes_, (region + 1) * kRegion);
      for (size_t x = region * kRegion; x < end; ++x) node_[x].*mark = 0;
    }
    stamp = 1;
  }

  void clear() {
    new_stamp(generation_, &Node::member);
    node_[head_].next = node_[head_].prev = head_;
  }

  void link(int32_t p, int32_t x, int32_t n, uint64_t label) {
    node_[x].label = label;
    node_[x].prev = p;
    node_[x].next = n;
    node_[p].next = x;
    node_[n].prev = x;
    node_[x].member = generation_;
  }

  void unlink(int32_t x) {
    node_[node_[x].prev].next = node_[x].next;
    node_[node_[x].next].prev = node_[x].prev;
    node_[x].member = 0;
  }

  uint64_t label_after(int32_t x) const {
    return node_[x].next == head_ ? kTop : node_[node_[x].next].label;
  }

  void insert_before(int32_t n, int32_t x) {
    const int32_t p = node_[n].prev;
    if (label_after(p) - node_[p].label < 2) spread_labels(p);
    const uint64_t lo = node_[p].label;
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
    const uint64_t at = node_[p].label;
    int32_t first = p;
    int32_t last = p;
    uint64_t count = 1;
    for (int bits = 1; bits <= 63; ++bits) {
      const uint64_t size = uint64_t{1} << bits;
      const uint64_t base = at & ~(size - 1);
      while (first != head_ && node_[node_[first].prev].label >= base)
        first = node_[first].prev, ++count;
      while (node_[last].next != head_ && node_[node_[last].next].label - base < size)
        last = node_[last].next, ++count;
      if (static_cast<double>(count + 1) > capacity[bits] || size / count < 2) continue;
      const uint64_t step = size / count;
      uint64_t label = base;  // the head, when in range, is first and keeps 0
      for (int32_t x = first;; x = node_[x].next) {
        node_[x].label = label;
        label += step;
        if (x == last) break;
      }
      return;
    }
    throw Error::failure("family group too large to order");
  }

  const int32_t head_;  // the sentinel node, before the first and after the last
  const size_t nodes_;  // the universe and the head
  LargeBuffer block_;   // zeroed
  Node* const node_;
  uint32_t generation_ = 0;
  uint32_t merge_stamp_ = 0;
  static constexpr size_t kRegion = 4096 / sizeof(Node);  // nodes
  std::vector<uint8_t> ready_;                            // by region
  std::vector<int32_t> b_;                                // the list being merged, without repeats
  std::vector<int32_t> shared_;  // its elements already in the list, by label
};

void check_family_index(const BaseArrays& base, FamilyIndex i) {
  if (static_cast<uint64_t>(static_cast<uint32_t>(i)) >= base.families.size()) {
    fail_out_of_bounds("families", i, base.families.size());
  }
  base.couples.at(i);
}

// Whether p is a person whose unions are f alone.
bool only_union(const BaseArrays& base, PersonIndex p, FamilyIndex f) {
  if (static_cast<uint64_t>(static_cast<uint32_t>(p)) >= base.persons.size()) return false;
  const std::span<const FamilyIndex> unions = base.persons.unions(static_cast<size_t>(p));
  return unions.size() == 1 && unions[0] == f;
}

// The families of one walk renumbered 0, 1, ... in the order they are met,
// at most `limit` of them: for a walk whose list holds those families alone.
// A family among `refused` (a bit per family) takes no number either.
class DenseFamilies {
 public:
  explicit DenseFamilies(size_t limit) : limit_(limit), slots_(std::bit_ceil(2 * limit + 2)) {}

  size_t size() const { return families_.size(); }
  FamilyIndex family(int32_t x) const { return families_[static_cast<size_t>(x)]; }
  void refuse(const std::vector<uint64_t>* refused) { refused_ = refused; }
  // The number of g, a new one if g is new; -1 when there is no room left,
  // or g is refused.
  int32_t number(FamilyIndex g) {
    if (refused_ != nullptr &&
        ((*refused_)[static_cast<size_t>(g) / 64] >> (static_cast<size_t>(g) % 64) & 1)) {
      return -1;
    }
    const size_t mask = slots_.size() - 1;
    for (size_t k = std::hash<FamilyIndex>{}(g)*0x9E3779B97F4A7C15ull >> 40 & mask;;
         k = (k + 1) & mask) {
      Slot& s = slots_[k];
      if (s.number >= 0 && s.family == g) return s.number;
      if (s.number < 0) {
        if (families_.size() == limit_) return -1;
        s = Slot{g, static_cast<int32_t>(families_.size())};
        families_.push_back(g);
        used_.push_back(k);
        return s.number;
      }
    }
  }
  void clear() {
    for (size_t k : used_) slots_[k].number = -1;
    used_.clear();
    families_.clear();
  }

 private:
  struct Slot {
    FamilyIndex family = 0;
    int32_t number = -1;  // -1: free
  };
  const size_t limit_;
  std::vector<Slot> slots_;
  std::vector<size_t> used_;
  std::vector<FamilyIndex> families_;
  const std::vector<uint64_t>* refused_ = nullptr;
};

// The group walk, with state reused from one group to the next: a bit per
// person, set for the persons a walk visits and cleared after it.
//
// Its list of families holds either every family of the base (the planner's
// walker) or, with a `dense_limit`, only the families of the walk, renumbered,
// at most that many: a walk that meets more gives up. The threads that find
// groups ahead each have a walker: one of every family would have each of them
// touch memory across the whole list whenever a group spans families far
// apart.
class GroupWalker {
 public:
  explicit GroupWalker(const BaseArrays& base, bool huge_pages = true, size_t dense_limit = 0)
      : base_(base),
        list_(dense_limit > 0 ? dense_limit : base.families.size(), huge_pages),
        persons_(base.persons.size()),
        visited_((persons_ + 63) / 64) {
    if (dense_limit > 0) dense_.emplace(dense_limit);
  }

  // A dense walk gives up too on meeting a family among `refused`.
  void refuse(const std::vector<uint64_t>* refused) { dense_->refuse(refused); }

  // Fails as the walk meets a person or a family outside its array; false
  // when a dense walk gives up, `group` then holding the families it met.
  bool walk(const FamilyView& f, std::vector<FamilyIndex>& group) {
    check_family_index(base_, f.index);
    // Most couples married once: a father and a mother whose only union is
    // this family make a group of it alone, as the walk would find.
    const Couple& couple = base_.couples[static_cast<size_t>(f.index)];
    if (only_union(base_, couple.father, f.index) && only_union(base_, couple.mother, f.index)) {
      group.assign(1, f.index);
      return true;
    }
    return walk_all(f, group);
  }

 private:
  [[gnu::noinline]] bool walk_all(const FamilyView& f, std::vector<FamilyIndex>& group) {
    // The visited marks are cleared however the walk ends.
    struct Clear {
      GroupWalker& w;
      ~Clear() {
        for (PersonIndex p : w.visited_list_) w.mark_visited(p, false);
        w.visited_list_.clear();
        if (w.dense_) w.dense_->clear();
      }
    } clear{*this};
    const int32_t first = number(f.index);
    if (first < 0) {  // a family refused
      group.clear();
      return false;
    }
    list_.reset(first);
    // Pending persons as a stack: its top is the front of the pending list.
    pending_.clear();
    pending_.push_back(base_.couples[static_cast<size_t>(f.index)].father);
    while (!pending_.empty()) {
      const PersonIndex p = pending_.back();
      pending_.pop_back();
      if (static_cast<uint64_t>(static_cast<uint32_t>(p)) >= persons_) {
        fail_out_of_bounds("persons", p, persons_);
      }
      if (visited(p)) continue;
      const std::span<const FamilyIndex> unions = base_.persons.unions(static_cast<size_t>(p));
      for (FamilyIndex u : unions) check_family_index(base_, u);
      if (dense_) {
        numbers_.clear();
        for (FamilyIndex u : unions) {
          const int32_t x = dense_->number(u);
          if (x < 0) {
            group.clear();
            for (size_t k = 0; k < dense_->size(); ++k) {
              group.push_back(dense_->family(static_cast<int32_t>(k)));
            }
            return false;
          }
          numbers_.push_back(x);
        }
        list_.merge(numbers_);
      } else {
        list_.merge(unions);
      }
      // The fathers and mothers of the unions go in front, in the unions' order.
      for (size_t k = unions.size(); k-- > 0;) {
        const Couple& c = base_.couples[static_cast<size_t>(unions[k])];
        pending_.push_back(c.mother);
        pending_.push_back(c.father);
      }
      mark_visited(p, true);
      visited_list_.push_back(p);
    }
    list_.copy_to(group);
    if (dense_) {
      for (FamilyIndex& g : group) g = dense_->family(g);
    }
    return true;
  }

  int32_t number(FamilyIndex g) { return dense_ ? dense_->number(g) : g; }
  bool visited(PersonIndex p) const {
    return (visited_[static_cast<size_t>(p) / 64] >> (static_cast<size_t>(p) % 64)) & 1;
  }
  void mark_visited(PersonIndex p, bool on) {
    const uint64_t bit = uint64_t{1} << (static_cast<size_t>(p) % 64);
    uint64_t& word = visited_[static_cast<size_t>(p) / 64];
    word = on ? word | bit : word & ~bit;
  }

  const BaseArrays& base_;
  UnionList list_;
  std::optional<DenseFamilies> dense_;
  std::vector<int32_t> numbers_;  // a person's unions, renumbered
  const size_t persons_;
  std::vector<uint64_t> visited_;  // a bit per person: a small block, even for one per thread
  std::vector<PersonIndex> visited_list_;
  std::vector<PersonIndex> pending_;
};

// Whether both names of the person are "?" (is_unknown_person), from the
// names alone.
inline bool is_unknown(const BaseArrays& base, PersonIndex ip) {
  const auto [first_name, surname] = base.persons.names_at(ip);
  return base.strings.text(first_name) == "?" && base.strings.text(surname) == "?";
}

// The block of family i, its index field checked against the number of marks.
void write_family_block(io::OutputChannel& out, const BaseArrays& base, FamilyIndex i,
                        size_t marks);

inline bool is_all_unknown(const BaseArrays& base, FamilyIndex i) {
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

// A group is computed again whenever the loop meets one of its families that
// is neither written nor deleted, which happens for each of its all-unknown
// families. That walk cannot add anything: from a family g of an earlier group
// G (g's index field being g) the walk reaches only families of G, and once G
// is written each of them is marked or all unknown. Nor can it fail, as it
// goes over persons and families the walk of G checked. So such families are
// skipped without walking; only the lookup of their output, which fails for a
// family that has none, is still made. The reasoning needs every written
// family's mark to fall on its own index; a family whose index field is
// another (a corrupt base) ends the shortcut for the rest of the run.
// The walks made on several threads start with a list of this many families
// (the threads finding groups ahead leave larger groups to the planner).
constexpr size_t kAheadGroupLimit = 1024;

class GroupPlanner::Walk {
 public:
  Walk(const BaseArrays& base, OutputTable& table, bool huge_pages, GroupsAhead* ahead)
      : base_(base),
        table_(table),
        ahead_(ahead),
        count_(base.families.size()),
        marks_(count_, 0, LargeAllocator<uint8_t>(huge_pages)),
        dense_limit_(huge_pages ? 0 : kAheadGroupLimit),
        grouped_(count_, 0, LargeAllocator<uint8_t>(huge_pages)) {
    walker_.emplace(base, huge_pages, dense_limit_);
  }

  bool next(PlannedGroup& out) {
    for (; i_ < count_; ++i_) {
      if (marks_[i_]) continue;
      const FamilyView f = base_.families[i_];
      if (f.index == kDeletedFamily) continue;
      if (reuse_groups_ && grouped_[i_] && static_cast<size_t>(f.index) == i_) {
        if (table_.find(f.origin_file) == nullptr) fail_no_output(f.origin_file, i_);
        continue;
      }
      if (ahead_) ahead_->wait_for(i_);
      if (ahead_ == nullptr || !ahead_->group_of(i_, group_)) walk(f);
      for (FamilyIndex g : group_) grouped_[static_cast<size_t>(g)] = 1;

      // Families of one origin file mostly follow each other: the last entry
      // found is tried first.
      if (last_entry_ == nullptr || last_key_ != f.origin_file) {
        last_entry_ = table_.find(f.origin_file);
        last_key_ = f.origin_file;
      }
      OutputEntry* const entry = last_entry_;
      if (entry == nullptr) fail_no_output(f.origin_file, i_);
      out.families.clear();
      for (FamilyIndex g : group_) {
        if (!marks_[static_cast<size_t>(g)] && !all_unknown(g)) out.families.push_back(g);
      }
      if (out.families.empty()) continue;

      out.channel = entry->channel;
      out.separate = !entry->first_group;
      entry->first_group = false;
      // Writing a family marks its index field; one out of range fails there.
      for (FamilyIndex g : out.families) {
        const FamilyIndex index = base_.families[static_cast<size_t>(g)].index;
        if (static_cast<uint64_t>(static_cast<uint32_t>(index)) < count_) {
          marks_[static_cast<size_t>(index)] = 1;
        }
        if (index != g) reuse_groups_ = false;
      }
      ++i_;
      return true;
    }
    return false;
  }

 private:
  // The walk from f. A walker over the families of the walk alone is made
  // larger until the group fits: in small pages (on several threads), the
  // list of every family would be faulted in wherever a group touches it.
  void walk(const FamilyView& f) {
    while (!walker_->walk(f, group_)) {
      // A list of every family never gives up.
      dense_limit_ = 2 * dense_limit_ < count_ ? 2 * dense_limit_ : 0;
      walker_.emplace(base_, false, dense_limit_);
    }
  }

  bool all_unknown(FamilyIndex g) const {
    switch (ahead_ ? ahead_->all_unknown(static_cast<size_t>(g)) : GroupsAhead::kNotKnown) {
      case GroupsAhead::kAllUnknown:
        return true;
      case GroupsAhead::kNotAllUnknown:
        return false;
      case GroupsAhead::kNotKnown:
        break;
    }
    return is_all_unknown(base_, g);
  }

  const BaseArrays& base_;
  OutputTable& table_;
  GroupsAhead* const ahead_;
  const size_t count_;
  WrittenMarks marks_;
  size_t dense_limit_;  // 0: the walker's list holds every family
  std::optional<GroupWalker> walker_;
  LargeVector<uint8_t> grouped_;
  bool reuse_groups_ = true;
  OutputEntry* last_entry_ = nullptr;
  StringIndex last_key_ = 0;
  size_t i_ = 0;
  std::vector<FamilyIndex> group_;
};

GroupPlanner::GroupPlanner(const BaseArrays& base, OutputTable& table, bool huge_pages,
                           GroupsAhead* ahead)
    : walk_(std::make_unique<Walk>(base, table, huge_pages, ahead)) {}

// ---- GroupsAhead ----

namespace {

// is_unknown, told apart from a test that would fail.
GroupsAhead::Unknown unknown_or_fails(const BaseArrays& base, PersonIndex ip) {
  if (static_cast<uint64_t>(static_cast<uint32_t>(ip)) >= base.persons.size()) {
    return GroupsAhead::kNotKnown;
  }
  const auto [first_name, surname] = base.persons.names_at(ip);
  const size_t strings = base.strings.size();
  // As is_unknown: the surname is looked at only after a first name "?".
  if (static_cast<uint64_t>(static_cast<uint32_t>(first_name)) >= strings) {
    return GroupsAhead::kNotKnown;
  }
  if (base.strings[static_cast<size_t>(first_name)] != "?") return GroupsAhead::kNotAllUnknown;
  if (static_cast<uint64_t>(static_cast<uint32_t>(surname)) >= strings) {
    return GroupsAhead::kNotKnown;
  }
  return base.strings[static_cast<size_t>(surname)] == "?" ? GroupsAhead::kAllUnknown
                                                           : GroupsAhead::kNotAllUnknown;
}

// is_all_unknown, told apart from a test that would fail: it looks at the
// same persons in the same order.
GroupsAhead::Unknown all_unknown_or_fails(const BaseArrays& base, size_t i) {
  if (i >= base.couples.size()) return GroupsAhead::kNotKnown;
  const Couple& c = base.couples[i];
  for (PersonIndex p : {c.father, c.mother}) {
    if (const auto u = unknown_or_fails(base, p); u != GroupsAhead::kAllUnknown) return u;
  }
  for (PersonIndex child : base.families[i].children) {
    if (const auto u = unknown_or_fails(base, child); u != GroupsAhead::kAllUnknown) return u;
  }
  return GroupsAhead::kAllUnknown;
}

}  // namespace

GroupsAhead::GroupsAhead(const BaseArrays& base, bool huge_pages)
    : base_(base),
      huge_pages_(huge_pages),
      unknown_(base.families.size()),
      walked_(base.families.size()),
      chunk_count_((base.families.size() + kChunk - 1) / kChunk) {
  chunks_ = std::make_unique<Chunk[]>(chunk_count_);
}

struct GroupsAhead::Worker {
  Worker(const BaseArrays& base, bool huge_pages)
      : walker(base, huge_pages, kAheadGroupLimit), large((base.families.size() + 63) / 64) {
    walker.refuse(&large);
  }
  GroupWalker walker;
  std::vector<FamilyIndex> group;
  std::vector<uint8_t> covered;
  // A bit per family met by a walk that gave up: a family of a group too
  // large, which any later walk meeting it gives up at once rather than
  // going over the same families again.
  std::vector<uint64_t> large;
};

GroupsAhead::~GroupsAhead() = default;

void GroupsAhead::work() {
  try {
    std::optional<Worker> worker;
    while (next_.load(std::memory_order_relaxed) < chunk_count_) {
      if (!worker) worker.emplace(base_, huge_pages_);
      if (!work_on_next(*worker)) return;
    }
  } catch (...) {
    // Out of memory: the planner finds what is left itself.
  }
}

void GroupsAhead::wait_for(size_t i) {
  const size_t chunk = i / kChunk;
  while (!done(chunk)) {
    if (next_.load(std::memory_order_relaxed) < chunk_count_) {
      try {
        if (!waiting_) waiting_ = std::make_unique<Worker>(base_, huge_pages_);
        work_on_next(*waiting_);
      } catch (...) {
        return;  // out of memory: the planner walks on its own
      }
    } else {
      std::this_thread::yield();  // a thread at work on it finishes it
    }
  }
}

bool GroupsAhead::work_on_next(Worker& w) {
  const size_t chunk = next_.fetch_add(1, std::memory_order_relaxed);
  if (chunk >= chunk_count_) return false;
  const size_t from = chunk * kChunk;
  const size_t to = std::min(from + kChunk, base_.families.size());
  Chunk& c = chunks_[chunk];
  // Done in any case: what could not be found here (memory ran out), the
  // planner finds itself.
  struct Done {
    Chunk& c;
    ~Done() { c.done.store(true, std::memory_order_release); }
  } done{c};
  // The families of the chunk in a group already walked here: the planner
  // walks from the first family of a group only.
  w.covered.assign(to - from, 0);
  for (size_t i = from; i < to; ++i) {
    unknown_[i] = all_unknown_or_fails(base_, i);
    const FamilyView f = base_.families[i];
    if (f.index == kDeletedFamily || w.covered[i - from]) continue;
    bool walked;
    try {
      walked = w.walker.walk(f, w.group);
    } catch (...) {
      continue;  // the planner walks it itself, and meets the failure
    }
    // The families of the group, or of the part of a group too large for
    // this walk, which the planner walks, are not walked again here.
    for (FamilyIndex g : w.group) {
      const auto k = static_cast<size_t>(g);
      if (k >= from && k < to) w.covered[k - from] = 1;
      if (!walked) w.large[k / 64] |= uint64_t{1} << (k % 64);
    }
    if (!walked) continue;
    if (w.group.size() == 1 && static_cast<size_t>(w.group[0]) == i) {
      walked_[i] = kAlone;
      continue;
    }
    c.groups.insert(c.groups.end(), w.group.begin(), w.group.end());
    c.walked.emplace_back(static_cast<uint32_t>(i), static_cast<uint32_t>(c.groups.size()));
    walked_[i] = kListed;
  }
  return true;
}

bool GroupsAhead::group_of(size_t i, std::vector<FamilyIndex>& group) const {
  const size_t chunk = i / kChunk;
  if (!done(chunk)) return false;
  switch (walked_[i]) {
    case kNotWalked:
      return false;
    case kAlone:
      group.assign(1, static_cast<FamilyIndex>(i));
      return true;
    case kListed:
      break;
  }
  const Chunk& c = chunks_[chunk];
  const auto it = std::lower_bound(c.walked.begin(), c.walked.end(),
                                   std::pair<uint32_t, uint32_t>(static_cast<uint32_t>(i), 0));
  const uint32_t begin = it == c.walked.begin() ? 0 : std::prev(it)->second;
  group.assign(c.groups.begin() + begin, c.groups.begin() + it->second);
  return true;
}

GroupPlanner::~GroupPlanner() = default;

bool GroupPlanner::next(PlannedGroup& group) {
  return walk_->next(group);
}

namespace {

[[gnu::always_inline]] inline void group_text(io::OutputChannel& out, const BaseArrays& base,
                                              bool separate,
                                              std::span<const FamilyIndex> families) {
  if (separate) out.write_byte('\n');
  for (FamilyIndex g : families) write_family_block(out, base, g, base.families.size());
  write_group_notes(out, base, families);
}

}  // namespace

void write_group(io::OutputChannel& out, const BaseArrays& base, bool separate,
                 std::span<const FamilyIndex> families) {
  group_text(out, base, separate, families);
}

void export_base(const BaseArrays& base, OutputTable& table) {
  GroupPlanner planner(base, table);
  PlannedGroup group;
  while (planner.next(group)) group_text(*group.channel, base, group.separate, group.families);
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
  write_family_block(out, base, i, marks.size());
  marks[static_cast<size_t>(base.families[static_cast<size_t>(i)].index)] = 1;
}

namespace {

void write_family_block(io::OutputChannel& out, const BaseArrays& base, FamilyIndex i,
                        size_t marks) {
  const FamilyView f = base.families.at(i);
  const Couple& c = base.couples.at(i);
  if (static_cast<uint64_t>(static_cast<uint32_t>(f.index)) >= marks) {
    fail_out_of_bounds("families", f.index, marks);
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
}

}  // namespace

}  // namespace kvb
