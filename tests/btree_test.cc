/*
 * Checks a height-balanced search tree and the byte format it is stored in. The first half builds
 * trees with add, remove and merge, then compares them with expected shapes, with the recursive
 * check_tree, or with a std::map given the same random updates. Updates return a new tree and
 * leave the old one unchanged, so tests hold on to older handles and compare against them. The
 * second half encodes trees, decodes them back, and feeds corrupt bytes to the reader to pin its
 * error messages.
 */
#include "storage/btree.h"

#include <gtest/gtest.h>

#include "support/hex.h"

#include <cmath>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "storage/btree_codec.h"
#include "support/memory_env.h"

namespace kvb {
namespace {

using IntMap = Btree<int, int, NaturalOrder<int>>;
using Tree = IntMap::Tree;

// "(left key right)", a leaf as its key alone, an empty subtree as "-".
std::string shape(const Tree& t) {
  // The dash tells one-child nodes apart: "(- 1 2)" has 2 to the right of 1, "(1 2 -)" has 1 to
  // the left of 2.
  if (!t) return "-";
  if (!t->left() && !t->right()) return std::to_string(t->key());
  return "(" + shape(t->left()) + " " + std::to_string(t->key()) + " " + shape(t->right()) + ")";
}

std::vector<std::pair<int, int>> entries(const Tree& t) {
  std::vector<std::pair<int, int>> out;
  IntMap::iter([&](int k, int d) { out.emplace_back(k, d); }, t);
  return out;
}

// Strict suits trees grown by add alone and the small removals in FindAndRemove. Any is for merge
// and repeated remove, which can leave a difference of 3.
enum class Balance { Strict, Any };

// Checks key order and stored heights below t, and with Balance::Strict that
// no node's subtree heights differ by more than 2; returns the height.
int check_tree(const Tree& t, Balance balance, const int* lo = nullptr, const int* hi = nullptr) {
  // lo and hi are exclusive bounds from the ancestors, null where there is none. They point at
  // keys inside nodes that t keeps alive.
  if (!t) return 0;
  if (lo) {
    EXPECT_LT(*lo, t->key());
  }
  if (hi) {
    EXPECT_LT(t->key(), *hi);
  }
  // Each side inherits one bound and gets this key as the other, so a misplaced key is caught
  // against distant ancestors too, not just its parent.
  const int hl = check_tree(t->left(), balance, lo, &t->key());
  const int hr = check_tree(t->right(), balance, &t->key(), hi);
  if (balance == Balance::Strict) {
    EXPECT_LE(std::abs(hl - hr), 2) << "at key " << t->key();
  }
  EXPECT_EQ(t->height(), 1 + std::max(hl, hr)) << "at key " << t->key();
  // Empty counts as 0, so if each stored height is one more than its taller child's, all of them
  // are true by induction from the leaves.
  return t->height();
}

int check_invariants(const Tree& t) {
  return check_tree(t, Balance::Strict);
}

// The order of the keys decides the shape: {4, 2, 6, 1, 3, 5, 7} fills three levels without a
// rotation, while 1 to 7 in order gives four.
Tree build(const IntMap& m, std::initializer_list<int> keys) {
  Tree t = IntMap::empty();
  for (int k : keys) t = m.add(k, 10 * k, t);
  return t;
}

// Keys 1 to 3 leave the root with subtree heights 0 and 2, still within the tolerance of 2. Key 4
// makes that 0 and 3, so a rotation lifts 2 to the root.
TEST(Btree, AddingInOrderRebalancesFirstAtTheFourthKey) {
  const IntMap m;
  const char* const expected[] = {
      "1",
      "(- 1 2)",
      "(- 1 (- 2 3))",
      "(1 2 (- 3 4))",
      "(1 2 (- 3 (- 4 5)))",
      "(1 2 (3 4 (- 5 6)))",
      "((1 2 3) 4 (- 5 (- 6 7)))",
  };
  Tree t = IntMap::empty();
  for (int k = 1; k <= 7; ++k) {
    t = m.add(k, -k, t);
    EXPECT_EQ(shape(t), expected[k - 1]) << "after adding " << k;
    check_invariants(t);
  }
  EXPECT_EQ(IntMap::height(t), 4);
  EXPECT_EQ(IntMap::height(IntMap::empty()), 0);
}

TEST(Btree, AddingManyKeysInOrderStaysBalanced) {
  const IntMap m;
  Tree t;
  for (int k = 0; k < 5000; ++k) t = m.add(k, k, t);
  EXPECT_LE(check_invariants(t), 2 * 13);  // tolerance 2 allows ~1.8 log2(n)
  EXPECT_EQ(entries(t).size(), 5000u);
}

// A key carrying an identity that the comparison ignores.
struct Tagged {
  int value;
  char tag;
};
struct ByValue {
  int operator()(const Tagged& a, const Tagged& b) const { return a.value - b.value; }
};

// The comparison ignores the tag, so a replaced key can be told from a kept one: 'b' must take the
// place of 'a' without adding an entry. Probing with 'x' shows that find matches on value alone.
TEST(Btree, AddingAPresentKeyReplacesKeyAndDataAndKeepsTheHeight) {
  using M = Btree<Tagged, std::string, ByValue>;
  const M m;
  M::Tree t;
  for (int k = 1; k <= 7; ++k) t = m.add(Tagged{k, 'a'}, "old", t);
  // The root (4) and a leaf (7).
  for (int k : {4, 7}) {
    const M::Tree before = t;
    t = m.add(Tagged{k, 'b'}, "new", t);
    EXPECT_EQ(*m.find(Tagged{k, 'x'}, t), "new");
    EXPECT_EQ(*m.find(Tagged{k, 'x'}, before), "old");  // the old tree is unchanged
    EXPECT_EQ(M::height(t), M::height(before));
    int count = 0;
    M::iter(
        [&](const Tagged& key, const std::string&) {
          ++count;
          if (key.value == k) {
            EXPECT_EQ(key.tag, 'b');
          }
        },
        t);
    EXPECT_EQ(count, 7);
  }
  EXPECT_EQ(t->key().value, 4);
  EXPECT_EQ(t->key().tag, 'b');
  EXPECT_EQ(t->height(), 4);
}

// The subtree checks compare node pointers, not contents. Adding 8 changes just the right side of
// 4 and needs no rotation at the root, so the new root must hold the very same left subtree;
// removing 1 is the mirror case.
TEST(Btree, UpdatesShareUntouchedSubtrees) {
  const IntMap m;
  const Tree t = build(m, {4, 2, 6, 1, 3, 5, 7});
  const Tree added = m.add(8, 80, t);
  EXPECT_EQ(added->left(), t->left());
  const Tree removed = m.remove(1, t);
  EXPECT_EQ(removed->right(), t->right());
  EXPECT_EQ(entries(t).size(), 7u);
}

TEST(Btree, FindAndRemove) {
  const IntMap m;
  EXPECT_EQ(m.find(1, IntMap::empty()), nullptr);
  const Tree t = build(m, {5, 3, 8, 1, 4, 7, 9});
  for (int k : {1, 3, 4, 5, 7, 8, 9}) ASSERT_NE(m.find(k, t), nullptr) << k;
  EXPECT_EQ(*m.find(7, t), 70);
  for (int k : {0, 2, 6, 10}) EXPECT_EQ(m.find(k, t), nullptr) << k;

  EXPECT_EQ(entries(m.remove(6, t)), entries(t));
  EXPECT_EQ(m.remove(6, IntMap::empty()), nullptr);
  for (int k : {1, 5, 9}) {
    const Tree r = m.remove(k, t);
    EXPECT_EQ(m.find(k, r), nullptr);
    EXPECT_EQ(entries(r).size(), 6u);
    check_invariants(r);
  }
}

// The successor is strictly greater, so 10 gives 20. The argument need not be in the tree: 25
// gives 30, and from 50 on there is no answer.
TEST(Btree, Successor) {
  const IntMap m;
  const Tree t = build(m, {10, 20, 30, 40, 50});
  const struct {
    int x;
    std::optional<int> want;
  } cases[] = {
      {50, std::nullopt}, {60, std::nullopt}, {-5, 10}, {10, 20}, {25, 30}, {49, 50},
  };
  for (const auto& c : cases) EXPECT_EQ(m.successor(c.x, t), c.want) << c.x;
  EXPECT_EQ(m.successor(0, IntMap::empty()), std::nullopt);
}

// A probe returns positive when the wanted position lies after the key, negative when before it,
// and 0 on a match. Positive for all keys finds nothing; negative for all gives the smallest key.
TEST(Btree, LowerBound) {
  const IntMap m;
  const Tree t = build(m, {10, 20, 30, 40, 50});
  EXPECT_EQ(IntMap::lower_bound([](int) { return 1; }, t), std::nullopt);
  EXPECT_EQ(IntMap::lower_bound([](int) { return -1; }, t), 10);
  EXPECT_EQ(IntMap::lower_bound([](int) { return 0; }, IntMap::empty()), std::nullopt);
  // The smallest key not before the target.
  for (int target : {5, 10, 11, 30, 31, 50}) {
    const auto probe = [target](int k) { return target - k; };
    // Integer division rounds the target up to a multiple of 10: 11 gives 20 / 10 * 10 = 20, and
    // 30 gives 39 / 10 * 10 = 30.
    EXPECT_EQ(IntMap::lower_bound(probe, t), ((target + 9) / 10) * 10) << target;
  }

  // Several keys probing 0: the first met from the root wins.
  const Tree three = IntMap::create(IntMap::create(nullptr, 1, 0, nullptr), 2, 0,
                                    IntMap::create(nullptr, 3, 0, nullptr));
  // Keys 1 and 2 both probe 0 and the root 2 is returned, so a probe with several matches does not
  // yield the smallest one.
  EXPECT_EQ(IntMap::lower_bound([](int k) { return k == 3 ? -1 : 0; }, three), 2);
}

TEST(Btree, IterFoldAndMapVisitInKeyOrder) {
  const IntMap m;
  const Tree t = build(m, {3, 1, 4, 5, 9, 2, 6});
  const std::vector<int> keys = IntMap::fold(
      [](int k, int, std::vector<int> acc) {
        acc.push_back(k);
        return acc;
      },
      t, std::vector<int>{});
  EXPECT_EQ(keys, (std::vector<int>{1, 2, 3, 4, 5, 6, 9}));

  std::vector<int> applied;
  const auto mapped = IntMap::map(
      [&](int d) {
        applied.push_back(d);
        return std::to_string(d);
      },
      t);
  // map applies its function from the largest key down, the reverse of iter and fold, which
  // matters when the function has side effects.
  EXPECT_EQ(applied, (std::vector<int>{90, 60, 50, 40, 30, 20, 10}));
  // Same keys, heights and shape.
  const auto same_shape = [](auto& self, const Tree& a, const auto& b) -> void {
    // ASSERT_EQ leaves with a bare return, so the lambda must return void. Past this line both
    // trees are empty or neither is, so b can be dereferenced whenever a can.
    ASSERT_EQ(!a, !b);
    if (!a) return;
    EXPECT_EQ(a->key(), b->key());
    EXPECT_EQ(a->height(), b->height());
    EXPECT_EQ(std::to_string(a->data()), b->data());
    self(self, a->left(), b->left());
    self(self, a->right(), b->right());
  };
  same_shape(same_shape, t, mapped);
}

TEST(Btree, MergeJoinsTwoOrderedTrees) {
  const IntMap m;
  const Tree a = build(m, {1, 2, 3});
  const Tree b = build(m, {10, 11, 12, 13, 14});
  EXPECT_EQ(IntMap::merge(a, nullptr), a);
  EXPECT_EQ(IntMap::merge(nullptr, b), b);
  const Tree j = IntMap::merge(a, b);
  // One single rotation at the top; node 1 is left with subtree heights 0 and 3.
  EXPECT_EQ(shape(j), "((- 1 (- 2 (3 10 -))) 11 (- 12 (- 13 14)))");
  check_tree(j, Balance::Any);
}

// merge rebalances with at most one rotation at each level it rebuilds, so a
// removal can leave a node whose subtrees differ by more than 2. The heights
// stay consistent, and the tree's height logarithmic.
TEST(Btree, RemoveRebalancesOneRotationPerLevel) {
  const IntMap m;
  const Tree t = build(m, {3, 9, 6, 1, 2, 4, 5, 7, 8});
  ASSERT_EQ(shape(t), "((- 1 2) 3 ((- 4 5) 6 ((- 7 8) 9 -)))");
  // Removing 3 joins "(- 1 2)" with the subtree of 6. Node 1 would have heights 0 and 4 below it,
  // so 6 rises and passes "(- 2 (- 4 5))", of height 3, to 1, which stays at 0 and 3.
  const Tree r = m.remove(3, t);
  EXPECT_EQ(shape(r), "((- 1 (- 2 (- 4 5))) 6 ((- 7 8) 9 -))");
  EXPECT_EQ(IntMap::height(r->left()->left()), 0);
  EXPECT_EQ(IntMap::height(r->left()->right()), 3);
  check_tree(r, Balance::Any);
}

TEST(Btree, BalRefusesInconsistentHeights) {
  using Node = IntMap::Node;
  const auto d = std::make_shared<const int>(0);
  // A left child whose own left subtree claims a negative height: the double
  // rotation then needs a right grandchild that is empty.
  const Tree bogus = std::make_shared<Node>(nullptr, 1, d, nullptr, -1);
  const Tree left = std::make_shared<Node>(bogus, 2, d, nullptr, 5);
  try {
    // Height 5 against 0 calls for a rotation, and the left grandchild's -1 against the empty
    // right one's 0 selects the double one. With true heights an empty right side is never the
    // taller.
    IntMap::bal(left, 3, 0, nullptr);
    FAIL() << "no failure";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), Error::Kind::InvalidArgument);
    EXPECT_EQ(e.report(), "Invalid_argument(\"Map.bal\")");
  }
}

// Random updates from deterministic seeds, checked against std::map after
// every 100 steps. Keys come from a small range (many replacements and hits)
// or a wider one.
void run_random_updates(uint32_t seed, bool with_removals) {
  const IntMap m;
  std::mt19937 rng(seed);
  const int range = seed % 2 ? 64 : 2000;
  std::uniform_int_distribution<int> key(0, range - 1);
  std::map<int, int> ref;
  Tree t;
  for (int step = 0; step < 1500; ++step) {
    const int k = key(rng);
    if (with_removals && rng() % 3 == 0) {
      t = m.remove(k, t);
      ref.erase(k);
    } else {
      // The step serves as data, so a replacement that kept the old value would differ from the
      // map.
      t = m.add(k, step, t);
      ref[k] = step;
    }
    if (step % 100 != 0 && step != 1499) continue;
    SCOPED_TRACE("seed " + std::to_string(seed) + " step " + std::to_string(step));
    const int h = check_tree(t, with_removals ? Balance::Any : Balance::Strict);
    // The bound must hold after removals too: 63 keys allow 2 * 6 + 2 = 14 levels, an empty map 2.
    EXPECT_LE(h, 2 * std::log2(ref.size() + 1) + 2);
    const std::vector<std::pair<int, int>> want(ref.begin(), ref.end());
    // A mismatch returns from this function and ends this seed's run; the caller goes on to the
    // next seed.
    ASSERT_EQ(entries(t), want);
    for (int i = 0; i < 5; ++i) {
      const int probe = key(rng);
      const auto lb = ref.lower_bound(probe);
      const auto ub = ref.upper_bound(probe);
      EXPECT_EQ(IntMap::lower_bound([probe](int x) { return probe - x; }, t),
                lb == ref.end() ? std::nullopt : std::optional<int>(lb->first));
      EXPECT_EQ(m.successor(probe, t),
                ub == ref.end() ? std::nullopt : std::optional<int>(ub->first));
      const int* found = m.find(probe, t);
      EXPECT_EQ(found != nullptr, ref.count(probe) == 1);
      if (found) {
        EXPECT_EQ(*found, ref[probe]);
      }
    }
  }
}

TEST(Btree, RandomAddsKeepEveryInvariant) {
  for (uint32_t seed = 1; seed <= 20; ++seed) run_random_updates(seed, false);
}

TEST(Btree, RandomAddsAndRemovesAgreeWithStdMap) {
  for (uint32_t seed = 1; seed <= 40; ++seed) run_random_updates(seed, true);
}

// ---- Stored form ----

using IntIntCodec = BtreeCodec<btree_codec::IntCodec, btree_codec::IntCodec>;
using NameMap = Btree<int32_t, PersonList, NaturalOrder<int32_t>>;

using test::hex;
using test::unhex;

// Gives the body alone, without the header that write_whole puts before it.
template <class Codec>
std::string encode(const typename Codec::Tree& t) {
  std::string out;
  code::StringSink sink{out};
  Codec::write(sink, t);
  return out;
}

template <class Codec>
typename Codec::Tree decode(const std::string& bytes) {
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  code::Reader r(p, p + bytes.size(), code::Form::Whole);
  return Codec::read(r);
}

// D0 opens a node and its five fields follow: left subtree 40 (empty), key 45 (5), data 47 (7),
// right subtree 40, height 41 (1). In a list each A0 opens a cell of value and tail, and the
// closing 40 is the empty list.
TEST(BtreeCodec, StoredBytes) {
  const IntMap m;
  EXPECT_EQ(hex(encode<IntIntCodec>(m.add(5, 7, nullptr))), "D0 40 45 47 40 41");
  EXPECT_EQ(hex(encode<IntIntCodec>(nullptr)), "40");
  const NameMap names;
  EXPECT_EQ(hex(encode<NameMapCodec>(names.add(5, {1, 2}, nullptr))),
            "D0 40 45 A0 41 A0 42 40 40 41");

  const Tree back = decode<IntIntCodec>(unhex("D0 40 45 47 40 41"));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(*m.find(5, back), 7);
  EXPECT_EQ(back->height(), 1);
}

// The fixed seed makes each run draw the same values. Keys are multiples of 7 from 0 to 699993,
// and a key drawn twice replaces its entry, so the tree may hold fewer than the number asked for.
NameMapTree sample_name_map(int keys) {
  const NameMap m;
  NameMapTree t;
  std::mt19937 rng(7);
  for (int i = 0; i < keys; ++i) {
    const int32_t key = static_cast<int32_t>(rng() % 100000) * 7;  // some large: 4-byte ints
    PersonList persons(i % 5);
    for (auto& p : persons) p = static_cast<int32_t>(rng() % 3000000);
    t = m.add(key, std::move(persons), t);
  }
  return t;
}

TEST(BtreeCodec, WholeValueReadBackAnswersLikeTheWrittenTree) {
  const NameMap m;
  NameMapTree t = sample_name_map(3000);
  // One very long list: read and written in a loop, not by recursion.
  PersonList longest(1'000'000);
  for (size_t i = 0; i < longest.size(); ++i) longest[i] = static_cast<int32_t>(i);
  t = m.add(-1, longest, t);

  test::MemoryEnv env;
  {
    auto file = env.open_write("map");
    io::OutputChannel out(*file);
    NameMapCodec::write_whole(out, t);
    out.flush();
    file->close();
  }
  const std::string& bytes = env.contents("map");
  uint64_t nodes = 0, cells = 0;
  NameMap::iter(
      [&](int32_t, const PersonList& l) {
        ++nodes;
        cells += l.size();
      },
      t);
  // Header: body length and both word counts (6 per node, 3 per list cell).
  const auto be32 = [&](size_t at) -> uint64_t {
    uint32_t v = 0;
    // The cast keeps a byte of 0x80 or more from being sign-extended where char is signed, which
    // would overwrite the bits gathered so far.
    for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<uint8_t>(bytes[at + i]);
    return v;
  };
  EXPECT_EQ(be32(4), bytes.size() - kWholeHeaderSize);
  // For example, two nodes with three list cells between them give 12 + 9 = 21 words.
  EXPECT_EQ(be32(12), 6 * nodes + 3 * cells);
  EXPECT_EQ(be32(16), 6 * nodes + 3 * cells);
  EXPECT_EQ(bytes.substr(kWholeHeaderSize), encode<NameMapCodec>(t));

  auto file = env.open_read("map");
  io::InputChannel in(*file);
  const NameMapTree back = NameMapCodec::read_whole(in);
  EXPECT_EQ(in.position(), bytes.size());

  // Same entries, same stored heights at every node.
  const auto same = [](auto& self, const NameMapTree& a, const NameMapTree& b) -> void {
    ASSERT_EQ(!a, !b);
    if (!a) return;
    ASSERT_EQ(a->key(), b->key());
    ASSERT_EQ(a->height(), b->height());
    ASSERT_EQ(a->data(), b->data());
    self(self, a->left(), b->left());
    self(self, a->right(), b->right());
  };
  same(same, t, back);
  std::mt19937 rng(11);
  for (int i = 0; i < 2000; ++i) {
    // Even rounds ask for a multiple of 7, which may be present. Odd rounds ask for one less,
    // which is absent unless it is -1, so misses are compared as well as hits.
    const int32_t k = static_cast<int32_t>(rng() % 100000) * 7 - (i % 2);
    const PersonList* want = m.find(k, t);
    const PersonList* got = m.find(k, back);
    ASSERT_EQ(want == nullptr, got == nullptr) << k;
    if (want) {
      EXPECT_EQ(*want, *got);
    }
  }
  EXPECT_EQ(m.find(-1, back)->size(), 1'000'000u);
}

// A hand-made node with whatever height it is given.
Tree node(Tree l, int k, Tree r, int height) {
  return std::make_shared<IntMap::Node>(std::move(l), k, std::make_shared<const int>(0),
                                        std::move(r), height);
}

// A chain of n nodes down the left side, each height consistent with its child.
Tree left_chain(int n) {
  Tree t;
  // The chain so far becomes the left child, so keys grow towards the root: left_chain(2) is "(1 2
  // -)". Order and heights are right for any n, but from 4 on the difference at the root exceeds
  // 2.
  for (int i = 1; i <= n; ++i) t = node(t, i, nullptr, i);
  return t;
}

TEST(BtreeCodec, ReadingAcceptsAnyShapeWithTrueHeights) {
  // A difference of 2 is within the tolerance; one of 3 (left by remove) is
  // still a tree whose heights are right, and reads back as it is.
  const Tree t = node(left_chain(2), 9, nullptr, 3);
  const Tree back = decode<IntIntCodec>(encode<IntIntCodec>(t));
  EXPECT_EQ(shape(back), "((1 2 -) 9 -)");
  EXPECT_EQ(back->height(), 3);
  const Tree lopsided =
      decode<IntIntCodec>(encode<IntIntCodec>(node(left_chain(3), 9, nullptr, 4)));
  EXPECT_EQ(lopsided->height(), 4);
  EXPECT_NE(IntMap().find(1, lopsided), nullptr);
}

TEST(BtreeCodec, ReadingRefusesCorruptTrees) {
  std::string very_deep;
  // Each byte opens a node whose first field, the left subtree, is the next byte's node. The depth
  // limit must stop this before the bytes run out, or the message would be the one for truncated
  // input.
  for (int i = 0; i < 1'000'000; ++i) very_deep += '\xD0';
  // Several cases alter one byte of the valid leaf D0 40 45 47 40 41. A leaf's height must be 1,
  // so 42 and 40 at the end are refused, and left_chain(101) is one level past the limit.
  const struct {
    const char* what;
    std::string bytes;
    std::string message;
  } cases[] = {
      {"leaf claiming height 2", unhex("D0 40 45 47 40 42"), "corrupt map: wrong node height"},
      {"leaf claiming height 0", unhex("D0 40 45 47 40 40"), "corrupt map: wrong node height"},
      {"heights consistent but 101 deep", encode<IntIntCodec>(left_chain(101)),
       "corrupt map: deeper than 100 levels"},
      {"a million nested node headers", very_deep, "corrupt map: deeper than 100 levels"},
      {"tree is a string", unhex("20"),
       "corrupt map: a node must be a block of tag 0 with 5 fields"},
      {"empty tree as 1", unhex("41"), "corrupt map: an empty tree must be the integer 0"},
      {"node of tag 1", unhex("D1 40 45 47 40 41"),
       "corrupt map: a node must be a block of tag 0 with 5 fields"},
      {"node of 4 fields", unhex("C0 40 45 47 40"),
       "corrupt map: a node must be a block of tag 0 with 5 fields"},
      {"key a string", unhex("D0 40 20 47 40 41"), "corrupt map: an integer was expected"},
      {"height a string", unhex("D0 40 45 47 40 20"), "corrupt map: a height must be an integer"},
      {"back-reference", unhex("D0 04 01 45 47 40 41"),
       "corrupt map: a node must be a block of tag 0 with 5 fields"},
      {"truncated height", unhex("D0 40 45 47 40"), "input_value: truncated object"},
      {"truncated subtree", unhex("D0 D0 40 45"), "input_value: truncated object"},
      {"empty body", "", "input_value: truncated object"},
  };
  for (const auto& c : cases) {
    try {
      decode<IntIntCodec>(c.bytes);
      // ADD_FAILURE does not return, so the remaining cases still run.
      ADD_FAILURE() << c.what << ": no failure";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), Error::Kind::Failure) << c.what;
      EXPECT_EQ(e.message(), c.message) << c.what;
    }
  }
}

TEST(BtreeCodec, ReadingRefusesCorruptLists) {
  // The list sits in the data field, after D0 40 45. A cell needs two fields and a tail that is
  // another cell or 40, so A0 41 41, which ends in the integer 1, and B0, which opens three
  // fields, are both refused.
  const struct {
    const char* what;
    std::string bytes;
    std::string message;
  } cases[] = {
      {"list ends in 1", unhex("D0 40 45 A0 41 41 40 41"), "corrupt map: a list was expected"},
      {"cell of 3 fields", unhex("D0 40 45 B0 41 40 40 40 41"), "corrupt map: a list was expected"},
      {"element a string", unhex("D0 40 45 A0 20 40 40 41"),
       "corrupt map: an integer was expected"},
      {"list cut short", unhex("D0 40 45 A0 41 A0"), "input_value: truncated object"},
  };
  for (const auto& c : cases) {
    try {
      decode<NameMapCodec>(c.bytes);
      ADD_FAILURE() << c.what << ": no failure";
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), c.message) << c.what;
    }
  }
}

}  // namespace
}  // namespace kvb
