// The stored form of ordered maps (storage/btree.h), and of the name maps of a
// base: string index → list of person indexes.
//
// A tree is stored as a value:
//
//   empty tree   the integer 0
//   node         a block of tag 0 with 5 fields: left, key, data, right, height
//                (the height an integer)
//
// the key and the data each stored by their own codec. A list is the integer 0
// (empty) or a block of tag 0 with 2 fields, the head and the rest; it is read
// and written in a loop, so a list of any length never deepens the stack.
//
// A tree read back is used as stored, heights included, so reading checks
// every node before later operations can trust it: the stored height must be
// 1 + the larger child height, and no node may lie deeper than kMaxHeight
// (checked while descending, before recursing further: a balanced tree that
// deep could not fit in any file). With true heights, rebalancing never meets
// an empty subtree where it needs a node, and no operation recurses deeper
// than the limit. Child heights may differ by more than 2 (remove can leave
// such a tree, see storage/btree.h). A violation fails with Failure
// "corrupt map: …"; a body that ends early fails as the reader does
// ("input_value: truncated object").
//
// A codec for one stored type provides:
//   using Value = …;
//   static Value read(code::Reader&);
//   template <class Sink> static void write(Sink&, const Value&);
//   static void add_words(code::Words&, const Value&);  // whole-value word counts
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "storage/btree.h"
#include "storage/error.h"
#include "storage/file_io.h"
#include "storage/iovalue.h"
#include "storage/value_code.h"

namespace kvb {

namespace btree_codec {

// The deepest node a stored tree may have; the root is at depth 1.
inline constexpr int kMaxHeight = 100;

// Fails with Failure "corrupt map: " + what.
[[noreturn]] void fail_corrupt(const char* what);

// A stored integer.
struct IntCodec {
  using Value = int32_t;
  static int32_t read(code::Reader& r) {
    const code::Item it = r.next();
    if (it.kind != code::Item::Kind::Int) fail_corrupt("an integer was expected");
    return it.int_value;
  }
  template <class Sink>
  static void write(Sink& s, int32_t v) {
    code::put_int(s, v);
  }
  static void add_words(code::Words&, int32_t) {}
};

// A stored list, held in memory as a vector in list order.
template <class Elem>
struct ListCodec {
  using Value = std::vector<typename Elem::Value>;
  static Value read(code::Reader& r) {
    Value out;
    for (;;) {
      const code::Item it = r.next();
      if (it.kind == code::Item::Kind::Int && it.int_value == 0) return out;
      if (it.kind != code::Item::Kind::Block || it.tag != 0 || it.length != 2) {
        fail_corrupt("a list was expected");
      }
      out.push_back(Elem::read(r));
    }
  }
  template <class Sink>
  static void write(Sink& s, const Value& v) {
    for (const auto& e : v) {
      code::put_block_header(s, 0, 2, code::Form::Whole);
      Elem::write(s, e);
    }
    code::put_int(s, 0);
  }
  static void add_words(code::Words& w, const Value& v) {
    for (const auto& e : v) {
      w.add_block(2);
      Elem::add_words(w, e);
    }
  }
};

}  // namespace btree_codec

template <class KeyCodec, class DataCodec>
class BtreeCodec {
 public:
  using Key = typename KeyCodec::Value;
  using Data = typename DataCodec::Value;
  using Node = BtreeNode<Key, Data>;
  using Tree = BtreeTree<Key, Data>;

  // Reads one tree from the reader, checking its heights and depth.
  static Tree read(code::Reader& r) { return read_tree(r, 1); }

  // Writes the tree's encoding (the body of its whole value).
  template <class Sink>
  static void write(Sink& s, const Tree& t) {
    if (!t) {
      code::put_int(s, 0);
      return;
    }
    code::put_block_header(s, 0, 5, code::Form::Whole);
    write(s, t->left());
    KeyCodec::write(s, t->key());
    DataCodec::write(s, t->data());
    write(s, t->right());
    code::put_int(s, t->height());
  }

  // The word counts of the tree's whole-value header.
  static code::Words words(const Tree& t) {
    code::Words w;
    add_words(w, t);
    return w;
  }

  // A whole value (header and body) at the channel's position.
  static Tree read_whole(io::InputChannel& in) {
    const WholeBody body = read_whole_body(in);
    code::Reader r = body.reader();
    return read(r);
  }

  // Writes the tree as a whole value: header, then body.
  static void write_whole(io::OutputChannel& out, const Tree& t) {
    code::CountingSink size;
    write(size, t);
    write_whole_header(out, size.n, words(t));
    write(out, t);
  }

 private:
  static Tree read_tree(code::Reader& r, int depth) {
    const code::Item it = r.next();
    if (it.kind == code::Item::Kind::Int) {
      if (it.int_value != 0) btree_codec::fail_corrupt("an empty tree must be the integer 0");
      return nullptr;
    }
    if (it.kind != code::Item::Kind::Block || it.tag != 0 || it.length != 5) {
      btree_codec::fail_corrupt("a node must be a block of tag 0 with 5 fields");
    }
    static_assert(btree_codec::kMaxHeight == 100, "the message below names the limit");
    if (depth > btree_codec::kMaxHeight) btree_codec::fail_corrupt("deeper than 100 levels");
    Tree left = read_tree(r, depth + 1);
    Key key = KeyCodec::read(r);
    auto data = std::make_shared<const Data>(DataCodec::read(r));
    Tree right = read_tree(r, depth + 1);
    const code::Item h = r.next();
    if (h.kind != code::Item::Kind::Int) btree_codec::fail_corrupt("a height must be an integer");
    const int32_t hl = left ? left->height() : 0;
    const int32_t hr = right ? right->height() : 0;
    if (h.int_value != 1 + (hl > hr ? hl : hr)) btree_codec::fail_corrupt("wrong node height");
    return std::make_shared<Node>(std::move(left), std::move(key), std::move(data),
                                  std::move(right), h.int_value);
  }

  static void add_words(code::Words& w, const Tree& t) {
    for (const Node* n = t.get(); n != nullptr; n = n->right().get()) {
      w.add_block(5);
      add_words(w, n->left());
      KeyCodec::add_words(w, n->key());
      DataCodec::add_words(w, n->data());
    }
  }
};

// The surname and first-name maps of a base: keys are string indexes, data the
// lists of person indexes bearing that name (as stored, most recent first).
using PersonList = std::vector<int32_t>;
using NameMapCodec =
    BtreeCodec<btree_codec::IntCodec, btree_codec::ListCodec<btree_codec::IntCodec>>;
using NameMapTree = NameMapCodec::Tree;

extern template class BtreeCodec<btree_codec::IntCodec,
                                 btree_codec::ListCodec<btree_codec::IntCodec>>;

}  // namespace kvb
