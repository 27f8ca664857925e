// The compiler's copy of the writer's group walk (compile/group_walk.h)
// against the writer's own (export/family_writer.h), and the orders of
// unions settle_unions finds.
#include "compile/group_walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "export/family_writer.h"
#include "support/base_builder.h"
#include "support/reference_export.h"

namespace kvb::compile {
namespace {

using List = std::vector<int32_t>;

// Every repeat-free list over five values, up to four long.
std::vector<List> small_lists() {
  std::vector<List> lists{{}};
  for (size_t len = 1; len <= 4; ++len) {
    std::vector<List> more;
    for (const List& l : lists) {
      if (l.size() != len - 1) continue;
      for (int32_t x = 0; x < 5; ++x) {
        if (std::find(l.begin(), l.end(), x) != l.end()) continue;
        List m = l;
        m.push_back(x);
        more.push_back(m);
      }
    }
    lists.insert(lists.end(), more.begin(), more.end());
  }
  return lists;
}

TEST(SmallUnion, AgreesWithTheWritersOnAllSmallLists) {
  const std::vector<List> lists = small_lists();
  List out;
  for (const List& a : lists) {
    for (const List& b : lists) {
      small_union(a, b, out);
      ASSERT_EQ(out, test::reference_union(a, b));
      ASSERT_EQ(out, ordered_union(a, b));
    }
  }
}

// A random group shape: `persons` persons, `families` families between two
// different ones of them, each person's unions in a random order.
struct Group {
  GroupParents parents;
  std::vector<List> unions;
};

Group random_group(std::mt19937& rng, int persons, int families) {
  Group g;
  std::uniform_int_distribution<int32_t> who(0, persons - 1);
  g.unions.resize(static_cast<size_t>(persons));
  for (int32_t f = 0; f < families; ++f) {
    const int32_t father = who(rng);
    int32_t mother = who(rng);
    while (mother == father) mother = who(rng);
    g.parents.emplace_back(father, mother);
    g.unions[static_cast<size_t>(father)].push_back(f);
    g.unions[static_cast<size_t>(mother)].push_back(f);
  }
  for (List& u : g.unions) std::shuffle(u.begin(), u.end(), rng);
  return g;
}

// The group as a base: persons 0.., families 0.. with those unions.
BaseArrays base_of(const Group& g) {
  test::BaseBuilder b;
  for (size_t p = 0; p < g.unions.size(); ++p) b.add_person("P" + std::to_string(p), "S");
  for (const auto& [father, mother] : g.parents) b.add_family(father, mother);
  for (size_t p = 0; p < g.unions.size(); ++p) {
    b.set_unions(static_cast<PersonIndex>(p), g.unions[p]);
  }
  return b.build();
}

TEST(WalkGroup, AgreesWithFamilyGroupOnRandomGroups) {
  std::mt19937 rng(4242);
  const struct {
    int persons, families, rounds;
  } shapes[] = {{2, 1, 20}, {2, 4, 200}, {3, 5, 500}, {5, 8, 500}, {8, 12, 300}, {30, 40, 100}};
  for (const auto& s : shapes) {
    for (int round = 0; round < s.rounds; ++round) {
      const Group g = random_group(rng, s.persons, s.families);
      const BaseArrays base = base_of(g);
      ASSERT_EQ(walk_group(g.parents, g.unions), family_group(base, base.families.at(0)))
          << s.persons << " persons, " << s.families << " families, round " << round;
    }
  }
}

// A group as the writer lists it, its families renumbered in that order (as
// the compiler reads them), the first union of some persons kept, and the
// family the writer's walk started from (the lowest index).
struct Written {
  GroupParents parents;
  List first;  // -1, or the family a person's unions begin with
  int32_t start = 0;
};

Written as_written(const Group& g, const BaseArrays& base, std::mt19937& rng) {
  const std::vector<FamilyIndex> order = family_group(base, base.families.at(0));
  List renumber(g.parents.size(), -1);
  for (size_t k = 0; k < order.size(); ++k) {
    renumber[static_cast<size_t>(order[k])] = static_cast<int32_t>(k);
  }
  Written w;
  w.start = renumber[0];
  for (FamilyIndex f : order) w.parents.push_back(g.parents[static_cast<size_t>(f)]);
  // Persons are renumbered too, in order of their first appearance, as
  // the compiler meets them.
  List person(g.unions.size(), -1);
  int32_t next = 0;
  for (auto& [father, mother] : w.parents) {
    for (int32_t* p : {&father, &mother}) {
      if (person[static_cast<size_t>(*p)] < 0) person[static_cast<size_t>(*p)] = next++;
      *p = person[static_cast<size_t>(*p)];
    }
  }
  w.first.assign(static_cast<size_t>(next), -1);
  for (size_t p = 0; p < g.unions.size(); ++p) {
    if (person[p] < 0 || g.unions[p].empty() || rng() % 2 == 0) continue;
    w.first[static_cast<size_t>(person[p])] = renumber[static_cast<size_t>(g.unions[p][0])];
  }
  return w;
}

List identity(size_t n) {
  List l(n);
  std::iota(l.begin(), l.end(), 0);
  return l;
}

// Whether the orders found, from `start`, give the group back in reading
// order and keep the first unions.
void expect_settled(const Written& w, const std::vector<List>& orders, int32_t start) {
  std::vector<List> unions = unions_of(w.parents, w.first, start);
  for (size_t p = 0; p < orders.size(); ++p) {
    if (!orders[p].empty()) unions[p] = orders[p];
  }
  ASSERT_EQ(walk_group(w.parents, unions, start), identity(w.parents.size()));
  for (size_t p = 0; p < w.first.size(); ++p) {
    if (w.first[p] >= 0) {
      ASSERT_EQ(unions[p][0], w.first[p]) << "person " << p;
    }
  }
}

// The writer's own orders, from the family it started from, are among those
// searched: the search finds orders there, given room enough for a person of
// eight families. The compiler's way — the first family, then each of the
// others — finds some too.
TEST(SettleUnions, FindsOrdersThatGiveTheGroupBack) {
  std::mt19937 rng(77);
  const struct {
    int persons, families, rounds;
  } shapes[] = {{2, 3, 100}, {3, 5, 300}, {4, 6, 300}, {5, 8, 200}};
  int settled = 0, elsewhere = 0;
  for (const auto& s : shapes) {
    for (int round = 0; round < s.rounds; ++round) {
      const Group g = random_group(rng, s.persons, s.families);
      const BaseArrays base = base_of(g);
      const Written w = as_written(g, base, rng);
      SCOPED_TRACE(std::to_string(s.persons) + " persons, " + std::to_string(s.families) +
                   " families, round " + std::to_string(round));
      std::vector<List> orders;
      int budget = 1 << 24;
      ASSERT_TRUE(settle_unions(w.parents, w.first, orders, budget, w.start));
      expect_settled(w, orders, w.start);
      int32_t from = 0;
      while (budget = 1 << 24, !settle_unions(w.parents, w.first, orders, budget, from)) {
        ++from;
        ASSERT_LT(from, static_cast<int32_t>(w.parents.size()));
      }
      expect_settled(w, orders, from);
      elsewhere += from != 0;
      ++settled;
    }
  }
  EXPECT_GT(settled, 800);
  EXPECT_GT(elsewhere, 0);  // some groups are written from another family than their first
}

// A woman married seven times whose marriages the writer lists only in an
// order other than the text's after her first: her order is searched like
// any other (from a fuzzed text; the walk starts from the second family).
TEST(SettleUnions, OrdersAPersonOfManyFamilies) {
  const GroupParents parents{{1, 0}, {2, 0}, {1, 0}, {2, 0}, {1, 3},
                             {1, 4}, {1, 0}, {1, 3}, {1, 0}, {1, 0}};
  const std::vector<int32_t> first{0, 0, 3, 7, 5};
  std::vector<List> orders;
  int budget = 1 << 20;
  ASSERT_TRUE(settle_unions(parents, first, orders, budget, 1));
  std::vector<List> unions = unions_of(parents, first, 1);
  for (size_t p = 0; p < unions.size(); ++p) {
    if (!orders[p].empty()) unions[p] = orders[p];
  }
  EXPECT_EQ(walk_group(parents, unions, 1), identity(parents.size()));
  EXPECT_FALSE(orders[0].empty());  // hers
}

TEST(SettleUnions, StopsWhenTheBudgetIsUsedUp) {
  std::mt19937 rng(5);
  int stopped = 0;
  for (int round = 0; round < 200; ++round) {
    const Group g = random_group(rng, 3, 6);
    const BaseArrays base = base_of(g);
    const Written w = as_written(g, base, rng);
    std::vector<List> orders;
    int budget = 0;
    if (!settle_unions(w.parents, w.first, orders, budget, w.start)) {
      ++stopped;
      EXPECT_LE(budget, 0);
    }
  }
  EXPECT_GT(stopped, 0);
}

}  // namespace
}  // namespace kvb::compile
