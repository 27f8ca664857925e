// Immutable ordered maps held in height-balanced binary search trees.
//
// A tree is either empty (a null pointer) or a shared, immutable node: left
// subtree, key, data, right subtree and height (1 + the larger child height).
// Every update returns a new tree that shares every untouched subtree with the
// old one, so older trees stay valid and unchanged. The data of a node is held
// behind its own shared pointer: rebuilding the nodes on an update path, or
// rotating them, never copies data (a data may be a list of a million entries).
//
// Balance: bal rebalances a node whose subtree heights differ by 3 or more
// with one single or double rotation; a difference of 2 is left in place.
// Trees built by add alone keep every node within that tolerance of 2. remove joins
// the two subtrees of the removed node with merge, which rotates at most once
// at each level it rebuilds, so a removal can leave a node whose subtree
// heights differ by more than 2; heights stay consistent and, in practice, the
// height logarithmic. Heights are set when a node is built and never
// recomputed, so a tree read back from a file keeps its stored heights (the
// stored form, storage/btree_codec.h, verifies them).
//
// The comparison is a functor held by the map instance, called as
// compare(a, b) and returning a negative, zero or positive int as a comes
// before, equals or comes after b. Keys compare strictly increasing from left
// to right.
//
// Every operation recurses at most as deep as the tree is high. create does
// not balance at all: whoever builds trees with it owns their height.
// Not finding a key is not a failure: lookups return a null pointer or an
// empty optional.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "storage/error.h"

namespace kvb {

template <class K, class D>
class BtreeNode;

// A tree: null is the empty tree.
template <class K, class D>
using BtreeTree = std::shared_ptr<const BtreeNode<K, D>>;

template <class K, class D>
class BtreeNode {
 public:
  using Tree = BtreeTree<K, D>;
  using DataPtr = std::shared_ptr<const D>;

  // Builds a node exactly as given: nothing is checked or balanced. The
  // operations of Btree are the way to build valid trees.
  BtreeNode(Tree left, K key, DataPtr data, Tree right, int32_t height)
      : left_(std::move(left)),
        key_(std::move(key)),
        data_(std::move(data)),
        right_(std::move(right)),
        height_(height) {}

  const Tree& left() const { return left_; }
  const K& key() const { return key_; }
  const D& data() const { return *data_; }
  const DataPtr& data_ptr() const { return data_; }
  const Tree& right() const { return right_; }
  int32_t height() const { return height_; }

 private:
  Tree left_;
  K key_;
  DataPtr data_;
  Tree right_;
  int32_t height_;
};

// The order of operator< as a three-way comparison.
template <class K>
struct NaturalOrder {
  int operator()(const K& a, const K& b) const { return a < b ? -1 : b < a ? 1 : 0; }
};

template <class K, class D, class Compare>
class Btree {
 public:
  using Key = K;
  using Data = D;
  using Node = BtreeNode<K, D>;
  using Tree = BtreeTree<K, D>;

  explicit Btree(Compare compare = Compare()) : compare_(std::move(compare)) {}

  const Compare& comparison() const { return compare_; }

  static Tree empty() { return nullptr; }

  // 0 for the empty tree, else the node's height field.
  static int32_t height(const Tree& t) { return t ? t->height() : 0; }

  // A node of height 1 + the larger child height; no balancing.
  static Tree create(Tree l, K k, D d, Tree r) {
    return create_node(std::move(l), std::move(k), share(std::move(d)), std::move(r));
  }

  // A node holding l, (k, d) and r, rebalanced by at most one rotation when
  // the child heights differ by 3 or more. Fails with Invalid_argument
  // "Map.bal" when a subtree that the rotation needs is empty (impossible with
  // consistent heights).
  static Tree bal(Tree l, K k, D d, Tree r) {
    return bal_node(std::move(l), std::move(k), share(std::move(d)), std::move(r));
  }

  // A tree in which k maps to d. An entry whose key compares equal is
  // replaced, key and data both, and its node keeps its height.
  Tree add(K k, D d, const Tree& t) const {
    DataPtr shared = share(std::move(d));
    return add_node(k, shared, t);
  }

  // The data of k, or null. The pointer lives as long as the node holding it.
  const D* find(const K& k, const Tree& t) const {
    const Node* n = t.get();
    while (n != nullptr) {
      const int c = compare_(k, n->key());
      if (c == 0) return &n->data();
      n = c < 0 ? n->left().get() : n->right().get();
    }
    return nullptr;
  }

  // Searches with a probe f(key) → int, positive when the key lies before the
  // sought position. A key probing 0 is the answer at once (the first met on
  // the path from the root); otherwise the answer is the last key probing
  // negative on the path, i.e. the smallest key with f(key) ≤ 0 for a probe
  // that is monotonic. Empty when no key qualifies.
  template <class Probe>
  static std::optional<K> lower_bound(Probe&& f, const Tree& t) {
    const Node* candidate = nullptr;
    const Node* n = t.get();
    while (n != nullptr) {
      const int c = f(n->key());
      if (c == 0) return n->key();
      if (c > 0) {
        n = n->right().get();
      } else {
        candidate = n;
        n = n->left().get();
      }
    }
    if (candidate == nullptr) return std::nullopt;
    return candidate->key();
  }

  // The smallest key strictly after x, or empty.
  std::optional<K> successor(const K& x, const Tree& t) const {
    const Node* candidate = nullptr;
    const Node* n = t.get();
    while (n != nullptr) {
      if (compare_(x, n->key()) < 0) {
        candidate = n;
        n = n->left().get();
      } else {
        n = n->right().get();
      }
    }
    if (candidate == nullptr) return std::nullopt;
    return candidate->key();
  }

  // One tree with the entries of both; every key of t1 must come before every
  // key of t2.
  static Tree merge(const Tree& t1, const Tree& t2) {
    if (!t1) return t2;
    if (!t2) return t1;
    return bal_node(
        t1->left(), t1->key(), t1->data_ptr(),
        bal_node(merge(t1->right(), t2->left()), t2->key(), t2->data_ptr(), t2->right()));
  }

  // A tree without k; an absent key leaves the entries as they are.
  Tree remove(const K& k, const Tree& t) const {
    if (!t) return t;
    const int c = compare_(k, t->key());
    if (c == 0) return merge(t->left(), t->right());
    if (c < 0) return bal_node(remove(k, t->left()), t->key(), t->data_ptr(), t->right());
    return bal_node(t->left(), t->key(), t->data_ptr(), remove(k, t->right()));
  }

  // Calls f(key, data) for every entry in increasing key order.
  template <class F>
  static void iter(F&& f, const Tree& t) {
    for (const Node* n = t.get(); n != nullptr; n = n->right().get()) {
      iter(f, n->left());
      f(n->key(), n->data());
    }
  }

  // A tree of the same keys, heights and shape whose data are f(data). f is
  // applied in decreasing key order (right subtree, node, left subtree).
  template <class F>
  static BtreeTree<K, std::decay_t<std::invoke_result_t<F&, const D&>>> map(F&& f, const Tree& t) {
    using R = std::decay_t<std::invoke_result_t<F&, const D&>>;
    if (!t) return nullptr;
    BtreeTree<K, R> r = map(f, t->right());
    auto d = std::make_shared<const R>(f(t->data()));
    BtreeTree<K, R> l = map(f, t->left());
    return std::make_shared<BtreeNode<K, R>>(std::move(l), t->key(), std::move(d), std::move(r),
                                             t->height());
  }

  // f(key, data, acc) → acc over the entries in increasing key order, the
  // smallest key combined first.
  template <class F, class A>
  static A fold(F&& f, const Tree& t, A acc) {
    for (const Node* n = t.get(); n != nullptr; n = n->right().get()) {
      acc = fold(f, n->left(), std::move(acc));
      acc = f(n->key(), n->data(), std::move(acc));
    }
    return acc;
  }

 private:
  using DataPtr = typename Node::DataPtr;

  static DataPtr share(D d) { return std::make_shared<const D>(std::move(d)); }

  static Tree make_node(Tree l, K k, DataPtr d, Tree r, int32_t h) {
    return std::make_shared<Node>(std::move(l), std::move(k), std::move(d), std::move(r), h);
  }

  static Tree create_node(Tree l, K k, DataPtr d, Tree r) {
    const int32_t h = 1 + std::max(height(l), height(r));
    return make_node(std::move(l), std::move(k), std::move(d), std::move(r), h);
  }

  static const Node& must_be_node(const Tree& t) {
    if (!t) throw Error::invalid_argument("Map.bal");
    return *t;
  }

  static Tree bal_node(Tree l, K k, DataPtr d, Tree r) {
    const int32_t hl = height(l);
    const int32_t hr = height(r);
    if (hl > hr + 2) {
      const Node& ln = must_be_node(l);
      if (height(ln.left()) >= height(ln.right())) {
        return create_node(ln.left(), ln.key(), ln.data_ptr(),
                           create_node(ln.right(), std::move(k), std::move(d), std::move(r)));
      }
      const Node& lrn = must_be_node(ln.right());
      return create_node(create_node(ln.left(), ln.key(), ln.data_ptr(), lrn.left()), lrn.key(),
                         lrn.data_ptr(),
                         create_node(lrn.right(), std::move(k), std::move(d), std::move(r)));
    }
    if (hr > hl + 2) {
      const Node& rn = must_be_node(r);
      if (height(rn.right()) >= height(rn.left())) {
        return create_node(create_node(std::move(l), std::move(k), std::move(d), rn.left()),
                           rn.key(), rn.data_ptr(), rn.right());
      }
      const Node& rln = must_be_node(rn.left());
      return create_node(create_node(std::move(l), std::move(k), std::move(d), rln.left()),
                         rln.key(), rln.data_ptr(),
                         create_node(rln.right(), rn.key(), rn.data_ptr(), rn.right()));
    }
    const int32_t h = (hl >= hr ? hl : hr) + 1;
    return make_node(std::move(l), std::move(k), std::move(d), std::move(r), h);
  }

  // k and d are moved into the one node that receives them.
  Tree add_node(K& k, DataPtr& d, const Tree& t) const {
    if (!t) return make_node(nullptr, std::move(k), std::move(d), nullptr, 1);
    const int c = compare_(k, t->key());
    if (c == 0) return make_node(t->left(), std::move(k), std::move(d), t->right(), t->height());
    if (c < 0) return bal_node(add_node(k, d, t->left()), t->key(), t->data_ptr(), t->right());
    return bal_node(t->left(), t->key(), t->data_ptr(), add_node(k, d, t->right()));
  }

  Compare compare_;
};

}  // namespace kvb
