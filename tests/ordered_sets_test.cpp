#include "morvex/ordered_sets.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace morvex {
namespace {

// end() first: either end of the range may be the first query after an out-of-order Add.
std::vector<int32_t> Keys(const TIntKeyAVLtree& set) {
  const auto last = set.end();
  const auto first = set.begin();
  return {first, last};
}

// Random interleavings of every operation, each checked against std::set. The rows mimic the
// set's uses: ascending appends of a filtering pass, a bulk answer in arbitrary order, marks
// toggled one by one.
TEST(IntKeyAVLtreeTest, MatchesStdSetUnderRandomInterleavings) {
  struct {
    const char* name;
    int32_t key_range;
    int ascending_percent;  // adds that continue an ascending run
    int add_weight, find_weight, remove_weight, walk_weight, count_weight;
  } const cases[] = {
      {"ascending appends", 1 << 20, 95, 60, 10, 5, 2, 5},
      {"bulk in any order", 1 << 16, 0, 90, 3, 1, 1, 1},
      {"marks", 300, 10, 30, 30, 30, 5, 10},
      {"duplicates and negatives", 20, 30, 40, 20, 20, 10, 10},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    std::mt19937 rng(7);
    std::discrete_distribution<int> op({double(row.add_weight), double(row.find_weight),
                                        double(row.remove_weight), double(row.walk_weight),
                                        double(row.count_weight)});
    std::uniform_int_distribution<int32_t> any_key(-row.key_range, row.key_range);
    TIntKeyAVLtree set;
    std::set<int32_t> model;
    int32_t next_ascending = -row.key_range;
    for (int step = 0; step < 20000; ++step) {
      switch (op(rng)) {
        case 0: {
          int32_t key = any_key(rng);
          if (static_cast<int>(rng() % 100) < row.ascending_percent) key = next_ascending++;
          set.Add(key);
          model.insert(key);
          break;
        }
        case 1: {
          const int32_t key = any_key(rng);
          ASSERT_EQ(set.Find(key), model.count(key) == 1) << key;
          break;
        }
        case 2: {
          const int32_t key = model.empty() || rng() % 2 ? any_key(rng) : *model.begin();
          ASSERT_EQ(set.Remove(key), model.erase(key) == 1) << key;
          break;
        }
        case 3:
          ASSERT_EQ(Keys(set), std::vector<int32_t>(model.begin(), model.end()));
          break;
        default:
          ASSERT_EQ(set.Count(), static_cast<int32_t>(model.size()));
      }
      ASSERT_EQ(set.Empty(), model.empty());
    }
    EXPECT_EQ(Keys(set), std::vector<int32_t>(model.begin(), model.end()));
  }
}

TEST(IntKeyAVLtreeTest, KeysAddedOutOfOrderAreSeenByEveryQuery) {
  TIntKeyAVLtree set;
  for (int32_t key : {5, 3, 9, 3, 5, 1}) set.Add(key);
  EXPECT_FALSE(set.Empty());
  EXPECT_TRUE(set.Find(3));
  set.Add(4);
  set.Add(9);
  EXPECT_EQ(set.Count(), 5);
  set.Add(2);
  EXPECT_TRUE(set.Remove(2));
  EXPECT_FALSE(set.Remove(2));
  set.Add(10);
  set.Add(0);
  // A tail longer than the sorted keys, so that merging moves them to another buffer.
  std::vector<int32_t> expected{0, 1, 3, 4, 5, 9, 10};
  for (int32_t key = 11; key <= 100; ++key) expected.push_back(key);
  for (int32_t key = 100; key > 10; --key) set.Add(key);
  std::vector<int32_t> walked;
  for (int32_t key : set) walked.push_back(key);  // begin() first this time
  EXPECT_EQ(walked, expected);
  set.Clear();
  EXPECT_TRUE(set.Empty());
  EXPECT_EQ(set.Count(), 0);
  EXPECT_EQ(set.begin(), set.end());
}

TEST(IntKeyIntValueTreeTest, AddReplacesDelRemovesAndTraversalIsInKeyOrder) {
  TIntKeyIntValueTree tree;
  tree.Add(7, 1);
  tree.Add(-3, 2);
  tree.Add(100, 3);
  tree.Add(7, 4);
  EXPECT_EQ(tree.Count(), 3);

  int32_t value = -1;
  EXPECT_TRUE(tree.Find(7, value));
  EXPECT_EQ(value, 4);
  value = -1;
  EXPECT_FALSE(tree.Find(8, value));
  EXPECT_EQ(value, -1);

  using TEntries = std::vector<std::pair<const int32_t, int32_t>>;
  EXPECT_EQ(TEntries(tree.begin(), tree.end()), (TEntries{{-3, 2}, {7, 4}, {100, 3}}));

  EXPECT_TRUE(tree.Del(7));
  EXPECT_FALSE(tree.Del(7));
  EXPECT_FALSE(tree.Find(7, value));
  EXPECT_EQ(tree.Count(), 2);
  tree.Clear();
  EXPECT_EQ(tree.Count(), 0);
  EXPECT_EQ(tree.begin(), tree.end());
}

}  // namespace
}  // namespace morvex
