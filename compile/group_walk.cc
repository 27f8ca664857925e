#include "compile/group_walk.h"

#include <algorithm>
#include <array>
#include <numeric>

namespace kvb::compile {

void small_union(std::span<const int32_t> a, std::span<const int32_t> b,
                 std::vector<int32_t>& out) {
  // The definition step by step: compare the heads, look for each in the
  // other's rest (by its place in the other list).
  // The places are kept between calls (a search merges many times), all -1
  // but those of the lists being merged, which are put back at the end.
  thread_local std::vector<int32_t> in_a, in_b;
  int32_t top = -1;
  for (int32_t x : a) top = std::max(top, x);
  for (int32_t x : b) top = std::max(top, x);
  if (in_a.size() < static_cast<size_t>(top + 1)) {
    in_a.resize(static_cast<size_t>(top + 1), -1);
    in_b.resize(static_cast<size_t>(top + 1), -1);
  }
  for (size_t i = 0; i < a.size(); ++i) in_a[static_cast<size_t>(a[i])] = static_cast<int32_t>(i);
  for (size_t j = 0; j < b.size(); ++j) in_b[static_cast<size_t>(b[j])] = static_cast<int32_t>(j);
  const auto done = [&] {
    for (int32_t x : a) in_a[static_cast<size_t>(x)] = -1;
    for (int32_t y : b) in_b[static_cast<size_t>(y)] = -1;
  };
  out.clear();
  size_t i = 0, j = 0;
  while (true) {
    if (i == a.size()) {
      out.insert(out.end(), b.begin() + static_cast<ptrdiff_t>(j), b.end());
      return done();
    }
    if (j == b.size()) {
      out.insert(out.end(), a.begin() + static_cast<ptrdiff_t>(i), a.end());
      return done();
    }
    const int32_t x = a[i], y = b[j];
    const bool x_later_in_b = in_b[static_cast<size_t>(x)] > static_cast<int32_t>(j);
    const bool y_later_in_a = in_a[static_cast<size_t>(y)] > static_cast<int32_t>(i);
    if (x_later_in_b && y_later_in_a) {
      ++i, ++j;
    } else if (x_later_in_b) {
      out.push_back(y);
      ++j;
    } else if (y_later_in_a) {
      out.push_back(x);
      ++i;
    } else {
      out.push_back(x);
      if (y != x) out.push_back(y);
      ++i, ++j;
    }
  }
}

std::vector<int32_t> walk_group(const GroupParents& parents,
                                const std::vector<std::vector<int32_t>>& unions, int32_t start) {
  if (parents.empty()) return {};
  std::vector<int32_t> list{start}, merged;
  std::vector<uint8_t> visited(unions.size());
  std::vector<int32_t> pending{parents[static_cast<size_t>(start)].first};  // its back is the front
  while (!pending.empty()) {
    const int32_t p = pending.back();
    pending.pop_back();
    if (visited[static_cast<size_t>(p)]) continue;
    const std::vector<int32_t>& u = unions[static_cast<size_t>(p)];
    small_union(list, u, merged);
    list.swap(merged);
    for (size_t k = u.size(); k-- > 0;) {
      pending.push_back(parents[static_cast<size_t>(u[k])].second);
      pending.push_back(parents[static_cast<size_t>(u[k])].first);
    }
    visited[static_cast<size_t>(p)] = 1;
  }
  return list;
}

std::vector<std::vector<int32_t>> unions_of(const GroupParents& parents,
                                            std::span<const int32_t> first, int32_t start) {
  std::vector<std::vector<int32_t>> u(first.size());
  for (size_t f = 0; f < parents.size(); ++f) {
    const auto [father, mother] = parents[f];
    u[static_cast<size_t>(father)].push_back(static_cast<int32_t>(f));
    if (mother != father) u[static_cast<size_t>(mother)].push_back(static_cast<int32_t>(f));
  }
  auto to_front = [](std::vector<int32_t>& l, int32_t f) {
    const auto it = std::find(l.begin(), l.end(), f);
    if (it != l.end()) std::rotate(l.begin(), it, it + 1);
  };
  for (size_t p = 0; p < u.size(); ++p) {
    if (start != 0) to_front(u[p], start);  // the index order: start, then the others
    if (first[p] >= 0) to_front(u[p], first[p]);
  }
  return u;
}

namespace {

struct WalkState {
  std::vector<int32_t> list, pending;  // pending: its back is the front
  std::vector<uint8_t> visited;
  std::vector<uint8_t> open;  // by family: its parents not visited yet
};

class Settler {
 public:
  Settler(const GroupParents& parents, std::span<const int32_t> first,
          std::vector<std::vector<int32_t>>& orders, int& budget, int32_t start,
          std::span<const uint8_t> left_out)
      : parents_(parents),
        first_(first),
        orders_(orders),
        budget_(budget),
        start_(start),
        left_out_(left_out) {
    defaults_ = unions_of(parents, first, start);
  }

  bool run() {
    WalkState s;
    s.list = {start_};
    s.pending = {parents_[static_cast<size_t>(start_)].first};
    s.visited.assign(defaults_.size(), 0);
    s.open.resize(parents_.size());
    for (size_t f = 0; f < parents_.size(); ++f) {
      s.open[f] = parents_[f].first == parents_[f].second ? 1 : 2;
    }
    orders_.assign(defaults_.size(), {});
    return go(std::move(s));
  }

 private:
  void visit(WalkState& s, int32_t p, const std::vector<int32_t>& u) {
    small_union(s.list, u, merged_);
    s.list.swap(merged_);
    for (size_t k = u.size(); k-- > 0;) {
      s.pending.push_back(parents_[static_cast<size_t>(u[k])].second);
      s.pending.push_back(parents_[static_cast<size_t>(u[k])].first);
      --s.open[static_cast<size_t>(u[k])];
    }
    s.visited[static_cast<size_t>(p)] = 1;
  }

  // Whether the walk can no longer give 0..n-1: a merge keeps the order of
  // the list's families that are not in the unions merged in (small_union
  // takes them from the list in turn), so the families whose parents have
  // all been visited keep their order to the end.
  bool hopeless(const WalkState& s) const {
    int32_t last = -1;
    for (int32_t f : s.list) {
      if (s.open[static_cast<size_t>(f)] != 0 || !written(f)) continue;
      if (f < last) return true;
      last = f;
    }
    return false;
  }

  // The walk from state s, choosing the orders of the persons it meets.
  bool go(WalkState s) {
    while (!s.pending.empty()) {
      const int32_t p = s.pending.back();
      s.pending.pop_back();
      if (s.visited[static_cast<size_t>(p)]) continue;
      const std::vector<int32_t>& own = defaults_[static_cast<size_t>(p)];
      const size_t fixed = first_[static_cast<size_t>(p)] >= 0 ? 1 : 0;
      if (own.size() < 2 + fixed) {
        visit(s, p, own);
        if (hopeless(s)) return false;
        continue;
      }
      // Every order of its families (after its first union, when that is
      // given), the default one first: permutations of their places in it.
      const size_t free = own.size() - fixed;
      std::vector<uint32_t> place(free);
      std::iota(place.begin(), place.end(), static_cast<uint32_t>(fixed));
      std::vector<int32_t> order = own;
      do {
        if (budget_ <= 0) return false;
        --budget_;
        for (size_t k = 0; k < free; ++k) order[fixed + k] = own[place[k]];
        WalkState next = s;
        visit(next, p, order);
        if (hopeless(next)) continue;
        orders_[static_cast<size_t>(p)] = order == own ? std::vector<int32_t>{} : order;
        if (go(std::move(next))) return true;
      } while (std::next_permutation(place.begin(), place.end()));
      orders_[static_cast<size_t>(p)].clear();
      return false;
    }
    if (s.list.size() != parents_.size()) return false;
    int32_t last = -1;
    for (int32_t f : s.list) {
      if (!written(f)) continue;
      if (f < last) return false;
      last = f;
    }
    return true;
  }

  bool written(int32_t f) const {
    return left_out_.empty() || left_out_[static_cast<size_t>(f)] == 0;
  }

  const GroupParents& parents_;
  std::span<const int32_t> first_;
  std::vector<std::vector<int32_t>>& orders_;
  int& budget_;
  const int32_t start_;
  std::span<const uint8_t> left_out_;
  std::vector<std::vector<int32_t>> defaults_;
  std::vector<int32_t> merged_;
};

}  // namespace

bool settle_unions(const GroupParents& parents, std::span<const int32_t> first,
                   std::vector<std::vector<int32_t>>& orders, int& budget, int32_t start,
                   std::span<const uint8_t> left_out) {
  if (parents.empty()) return true;
  Settler s(parents, first, orders, budget, start, left_out);
  if (s.run()) return true;
  orders.assign(first.size(), {});
  return false;
}

}  // namespace kvb::compile
