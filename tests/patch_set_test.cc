// The lists of recorded changes: each index once, in the order of the
// changes, whatever the number of changes and however often an index changes.
#include "storage/patch_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace kvb {
namespace {

// The changes of a list, the oldest first.
std::vector<std::pair<int32_t, std::string>> oldest_first(const PatchList<std::string>& list) {
  std::vector<std::pair<int32_t, std::string>> out;
  list.for_each_oldest_first([&](int32_t i, const std::string& v) { out.emplace_back(i, v); });
  return out;
}

TEST(PatchList, KeepsTheLatestChangeOfEachIndexInOrder) {
  // A model: for each index its latest value and the time of that change.
  std::map<int32_t, std::pair<int, std::string>> model;
  PatchList<std::string> list;
  std::mt19937 rng(7);
  // Indexes near one another (as changes are), some far apart and negative,
  // some changed again and again: the list grows, is compacted, grows again.
  const std::vector<int32_t> far = {-1, INT32_MIN, INT32_MAX, 1 << 30};
  for (int t = 0; t < 20000; ++t) {
    int32_t index;
    if (t % 97 == 0) {
      index = far[static_cast<size_t>(t / 97) % far.size()];
    } else if (t % 3 == 0) {
      index = static_cast<int32_t>(rng() % 8);  // a few indexes changed often
    } else {
      index = static_cast<int32_t>(rng() % 5000);
    }
    const std::string value = "v" + std::to_string(t);
    list.set(index, value);
    model[index] = {t, value};
    if (t % 4999 == 0 || t == 19999) {
      SCOPED_TRACE("after change " + std::to_string(t));
      std::vector<std::pair<int, std::pair<int32_t, std::string>>> by_time;
      for (const auto& [i, tv] : model) by_time.push_back({tv.first, {i, tv.second}});
      std::sort(by_time.begin(), by_time.end());
      std::vector<std::pair<int32_t, std::string>> expected;
      for (const auto& x : by_time) expected.push_back(x.second);
      EXPECT_EQ(oldest_first(list), expected);
      EXPECT_EQ(list.size(), model.size());
      for (const auto& [i, tv] : model) {
        const std::string* found = list.find(i);
        ASSERT_NE(found, nullptr) << i;
        EXPECT_EQ(*found, tv.second) << i;
      }
      EXPECT_EQ(list.find(-2), nullptr);
      EXPECT_EQ(list.find(5000), nullptr);
      if (t == 19999) {
        EXPECT_EQ(list.highest(), INT32_MAX);
      }
    }
  }
}

TEST(PatchList, TheStoredFormKeepsTheFirstChangeOfAnIndex) {
  // Most recent first, as the patch file lists them.
  PatchList<std::string> list;
  list.assign_recent_first({{3, "c2"}, {1, "a"}, {3, "c1"}, {2, "b"}, {1, "a0"}});
  EXPECT_EQ(oldest_first(list),
            (std::vector<std::pair<int32_t, std::string>>{{2, "b"}, {1, "a"}, {3, "c2"}}));
  EXPECT_EQ(*list.find(3), "c2");
  list.set(2, "b2");
  EXPECT_EQ(oldest_first(list),
            (std::vector<std::pair<int32_t, std::string>>{{1, "a"}, {3, "c2"}, {2, "b2"}}));
}

}  // namespace
}  // namespace kvb
