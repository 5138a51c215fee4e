/*
 * Exercises the container templates by comparing items, positions and error messages after
 * changes. Keyed containers come in two forms: THashList leaves its items in insertion order and
 * keeps a second array of item positions sorted by key, while TStrIntHash and TIntIntHash hold the
 * items themselves in key order. ItemKeys and OrderList flatten a container into plain vectors,
 * and ExpectIndexError checks that a bad position is reported by its number. A random run against
 * a plain vector tries sequences of calls that the fixed cases leave out. The last tests cover
 * unkeyed lists and a sorted view over raw memory.
 */
#include "foundation/containers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "morvex/errors.h"
#include "morvex/interfaces.h"
#include "morvex/text.h"
#include "morvex/variant.h"

namespace morvex {
namespace {

std::string IndexErrorText(int pos) { return Format(u8"Индекс списка вне границ (%d)"_w, {pos}); }

// Runs `op`, which must fail with the index error naming `pos`.
template <class Op>
void ExpectIndexError(Op op, int pos) {
  try {
    op();
    // Reached when `op` returns normally. An exception of another type is not caught here and ends
    // the test as a failure of its own.
    ADD_FAILURE() << "no EListError";
  } catch (const EListError& e) {
    EXPECT_EQ(e.Message(), IndexErrorText(pos));
  }
}

using TIntStrHashList = THashList<int32_t, std::string, TNumericCompare>;

// Keys are widened to int64_t so that signed and unsigned 32-bit keys compare against the same
// vector type without changing value.
template <class HashList>
std::vector<int64_t> ItemKeys(const HashList& list) {
  std::vector<int64_t> keys;
  for (const auto& item : list) keys.push_back(item.Key);
  return keys;
}

// Entry i is the position in the item array of the i-th smallest key, so {1, 2, 0} says that item
// 1 has the lowest key and item 0 the highest.
template <class HashList>
std::vector<int32_t> OrderList(const HashList& list) {
  std::vector<int32_t> order;
  for (int32_t i = 0; i < list.Count(); ++i) order.push_back(list.Order(i));
  return order;
}

// The keys go in as 30, 10, 20, so insertion order and key order differ and a test cannot pass by
// mixing up the two kinds of position.
class HashListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FList.Put(30, "thirty");
    FList.Put(10, "ten");
    FList.Put(20, "twenty");
  }
  TIntStrHashList FList;
};

TEST_F(HashListTest, KeepsInsertionOrderAndSortsTheOrderList) {
  EXPECT_EQ(ItemKeys(FList), (std::vector<int64_t>{30, 10, 20}));
  EXPECT_EQ(OrderList(FList), (std::vector<int32_t>{1, 2, 0}));

  int32_t pos = -1;
  EXPECT_TRUE(FList.Find(20, pos));
  EXPECT_EQ(pos, 2);
  // Missing keys give their place in the order list.
  struct {
    int32_t key;
    int32_t order_pos;
  } const missing[] = {{5, 0}, {15, 1}, {25, 2}, {35, 3}};
  // A hit gives a position among the items, a miss a place in the order list. For 15 one key (10)
  // is smaller, so the place is 1.
  for (const auto& row : missing) {
    SCOPED_TRACE(row.key);
    EXPECT_FALSE(FList.Find(row.key, pos));
    EXPECT_EQ(pos, row.order_pos);
  }
}

TEST_F(HashListTest, PutOfPresentKeyReplacesInPlace) {
  // Put returns the position of the item it wrote. Key 10 already stands at 1, so the count and
  // both orders stay as they were.
  EXPECT_EQ(FList.Put(10, "TEN"), 1);
  EXPECT_EQ(ItemKeys(FList), (std::vector<int64_t>{30, 10, 20}));
  EXPECT_EQ(OrderList(FList), (std::vector<int32_t>{1, 2, 0}));
  EXPECT_EQ(FList[1].Value, "TEN");
  EXPECT_EQ(FList.Get(10), "TEN");
}

TEST_F(HashListTest, RemoveRenumbersTheOrderList) {
  EXPECT_TRUE(FList.Remove(10));
  EXPECT_EQ(ItemKeys(FList), (std::vector<int64_t>{30, 20}));
  // Removing item 1 moves 20 from position 2 to 1. The order list {1, 2, 0} loses its entry 1, and
  // the entry 2 above it drops by one, which leaves {1, 0}.
  EXPECT_EQ(OrderList(FList), (std::vector<int32_t>{1, 0}));
  int32_t pos = -1;
  EXPECT_TRUE(FList.Find(20, pos));
  EXPECT_EQ(pos, 1);

  EXPECT_FALSE(FList.Remove(10));
  EXPECT_EQ(FList.Count(), 2);
}

TEST_F(HashListTest, DeleteOfARunKeepsTheOrderListConsistent) {
  struct {
    int32_t pos, count;
    std::vector<int64_t> keys;
    std::vector<int32_t> order;
  } const cases[] = {
      {0, 2, {20}, {0}},        {1, 2, {30}, {0}},        {0, 3, {}, {}},
      {1, 1, {30, 20}, {1, 0}}, {2, 1, {30, 10}, {1, 0}}, {0, 1, {10, 20}, {0, 1}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(testing::Message() << "Delete(" << row.pos << ", " << row.count << ")");
    // Each row deletes from a fresh copy of the three items; working on FList itself would make
    // the rows depend on each other.
    TIntStrHashList list = FList;
    list.Delete(row.pos, row.count);
    EXPECT_EQ(ItemKeys(list), row.keys);
    EXPECT_EQ(OrderList(list), row.order);
    // The next Put checks the invariant and must find the order list usable.
    EXPECT_EQ(list.Put(15, "fifteen"), static_cast<int32_t>(row.keys.size()));
    EXPECT_EQ(list.Get(15), "fifteen");
  }
}

TEST_F(HashListTest, DeleteOutsideTheItemsFailsAndChangesNothing) {
  ExpectIndexError([&] { FList.Delete(3, 1); }, 3);
  // The run covers positions 1 to 3, and the error names its last position, not the start.
  // SetCapacity below the count reports the refused capacity in the same way.
  ExpectIndexError([&] { FList.Delete(1, 3); }, 3);
  ExpectIndexError([&] { FList[3]; }, 3);
  ExpectIndexError([&] { FList.Order(-1); }, -1);
  ExpectIndexError([&] { FList.SetCapacity(2); }, 2);
  EXPECT_EQ(ItemKeys(FList), (std::vector<int64_t>{30, 10, 20}));
  EXPECT_EQ(OrderList(FList), (std::vector<int32_t>{1, 2, 0}));
}

TEST_F(HashListTest, CapacityChangesKeepTheInvariant) {
  FList.SetCapacity(100);
  EXPECT_EQ(FList.Capacity(), 100);
  TIntStrHashList copy = FList;
  EXPECT_EQ(copy.Capacity(), 100);
  copy.Put(5, "five");
  // Key 5 was appended as item 3 and is the smallest, so 3 leads the order list. The source list
  // must still have its three items afterwards.
  EXPECT_EQ(OrderList(copy), (std::vector<int32_t>{3, 1, 2, 0}));
  EXPECT_EQ(FList.Count(), 3);
  FList.Put(40, "forty");
  // Four items now fill the capacity exactly, which forces the next Put to reallocate.
  FList.SetCapacity(4);
  FList.Put(50, "fifty");  // grows both arrays past 4
  EXPECT_GE(FList.Capacity(), 5);
  EXPECT_TRUE(FList.Remove(30));
  FList.Clear();
  EXPECT_EQ(FList.Capacity(), 0);
  FList.Put(1, "one");
  EXPECT_EQ(FList.Get(1), "one");
}

// Random Put, Remove and Delete against a model that keeps insertion order plainly.
TEST(HashListModelTest, MatchesAModelUnderRandomChanges) {
  // The fixed seed repeats the same sequence on every run, so a failing step can be reproduced.
  std::mt19937 rng(20240521);
  TIntStrHashList list;
  std::vector<std::pair<int32_t, std::string>> model;  // insertion order
  auto model_find = [&](int32_t key) {
    for (size_t i = 0; i < model.size(); ++i)
      if (model[i].first == key) return static_cast<int32_t>(i);
    return -1;
  };
  for (int step = 0; step < 5000; ++step) {
    // Only 200 keys are possible, from -100 to 99, so that over 5000 steps both present and absent
    // keys come up often.
    const int32_t key = static_cast<int32_t>(rng() % 200) - 100;
    const std::string value = std::to_string(step);
    switch (rng() % 4) {
      case 0:
      case 1: {
        const int32_t at = model_find(key);
        if (at >= 0) {
          model[at].second = value;
        } else {
          model.emplace_back(key, value);
        }
        // A present key keeps its position. A new one was just appended to the model, so its
        // position is the new size minus one.
        ASSERT_EQ(list.Put(key, value), at >= 0 ? at : static_cast<int32_t>(model.size()) - 1);
        break;
      }
      case 2: {
        const int32_t at = model_find(key);
        if (at >= 0) model.erase(model.begin() + at);
        ASSERT_EQ(list.Remove(key), at >= 0);
        break;
      }
      default:
        // An empty model must be skipped, because the position is drawn modulo its size.
        if (!model.empty()) {
          const int32_t pos = static_cast<int32_t>(rng() % model.size());
          // The operators apply from left to right: with 10 items and pos 8 the first remainder is
          // 0 or 1, so count is 1 or 2. The run is at most 3 long and ends inside the list.
          const int32_t count = static_cast<int32_t>(rng() % (model.size() - pos) % 3) + 1;
          model.erase(model.begin() + pos, model.begin() + pos + count);
          list.Delete(pos, count);
        }
    }
    ASSERT_EQ(list.Count(), static_cast<int32_t>(model.size()));
    for (size_t i = 0; i < model.size(); ++i) {
      ASSERT_EQ(list[i].Key, model[i].first);
      ASSERT_EQ(list[i].Value, model[i].second);
    }
    // Strictly rising keys along the order list prove both the sorting and that no key is held
    // twice.
    for (int32_t i = 0; i + 1 < list.Count(); ++i)
      ASSERT_LT(list[list.Order(i)].Key, list[list.Order(i + 1)].Key);
    int32_t pos = -1;
    const int32_t at = model_find(key);
    ASSERT_EQ(list.Find(key, pos), at >= 0);
    // The position is compared for hits alone, since on a miss it is a place in key order, which
    // the model does not keep.
    if (at >= 0) {
      ASSERT_EQ(pos, at);
    }
  }
}

TEST(HashTest, KeepsItemsInKeyOrderAndReplacesPresentKeys) {
  TStrIntHash hash;
  hash.Put("b", 2);
  hash.Put("ab", 1);
  hash.Put("a", 0);
  hash.Put("\xE0", 3);  // a Cyrillic letter: above every ASCII byte
  // Two keys, "a" and "ab", sort before "b", so the replaced item is reported at 2. A prefix sorts
  // before the longer key.
  EXPECT_EQ(hash.Put("b", 20), 2);
  ASSERT_EQ(hash.Count(), 4);
  const char* const keys[] = {"a", "ab", "b", "\xE0"};
  for (int32_t i = 0; i < hash.Count(); ++i) EXPECT_EQ(hash[i].Key, keys[i]);
  EXPECT_EQ(hash.Get("b"), 20);

  int32_t value = -7;
  EXPECT_FALSE(hash.TryGet("c", value));
  // A failed TryGet leaves the output variable as the caller set it.
  EXPECT_EQ(value, -7);
  EXPECT_TRUE(hash.TryGet(std::string_view("ab"), value));
  EXPECT_EQ(value, 1);
  EXPECT_FALSE(hash.Exists("B"));

  EXPECT_TRUE(hash.Remove("ab"));
  EXPECT_FALSE(hash.Remove("ab"));
  int32_t pos = -1;
  EXPECT_TRUE(hash.Find("b", pos));
  EXPECT_EQ(pos, 1);
  ExpectIndexError([&] { hash[3]; }, 3);
}

TEST(HashTest, NumericAndByteKeysOrderAsTheirComparisonSays) {
  TIntIntHash signed_keys;
  signed_keys.Put(1, 0);
  signed_keys.Put(-1, 0);
  EXPECT_EQ(signed_keys[0].Key, -1);
  EXPECT_EQ(signed_keys[1].Key, 1);

  TDWordVarHashList unsigned_keys;
  // Read as a signed number, 4294967295 would be -1 and sort first; the unsigned comparison must
  // put it last.
  unsigned_keys.Put(4294967295u, TVariant(1));
  unsigned_keys.Put(1, TVariant(2));
  EXPECT_EQ(unsigned_keys[unsigned_keys.Order(0)].Key, 1u);
  EXPECT_EQ(unsigned_keys[unsigned_keys.Order(1)].Key, 4294967295u);

  // Little-endian bytes: 256 is 00 01 00 00, 1 is 01 00 00 00.
  TFieldIdIndexHashList byte_keys;
  byte_keys.Put(1, nullptr);
  byte_keys.Put(256, nullptr);
  byte_keys.Put(0x01000000, nullptr);
  // 0x01000000 is stored as 00 00 00 01, which is the lowest in byte order, followed by 256 and
  // then 1: the reverse of the numeric order.
  EXPECT_EQ(OrderList(byte_keys), (std::vector<int32_t>{2, 1, 0}));
  EXPECT_TRUE(byte_keys.Exists(256));
}

// PutAll of many keys at once (integers go through radix sorts) leaves what Put of each in
// turn leaves: the last of equal keys, the present items merged in.
TEST(HashTest, PutAllIsPutOfEachInTurn) {
  std::mt19937 random(7);
  // A spread of 3 leaves seven possible keys and so many duplicates, while 2000000000 reaches most
  // of the 32-bit range. Twice that plus one is 4000000001, which still fits uint32_t.
  for (const int32_t spread : {3, 1000, 2000000000}) {
    SCOPED_TRACE(spread);
    TIntIntHash one_by_one, at_once;
    for (int32_t k = -5; k <= 5; ++k) {
      one_by_one.Put(k * 97, -k);
      at_once.Put(k * 97, -k);
    }
    std::vector<TIntIntHash::TItem> items;
    for (int32_t i = 0; i < 5000; ++i) {
      // The subtraction is done in 64 bits, as the remainder may exceed the int32_t range. The
      // result lies between -spread and spread, so the narrowing loses nothing.
      const auto key = static_cast<int32_t>(
          static_cast<int64_t>(random() % (2u * static_cast<uint32_t>(spread) + 1)) - spread);
      items.push_back({key, i});
      one_by_one.Put(key, i);
    }
    // The extreme keys show whether the bulk path orders negative numbers before positive ones.
    items.push_back({std::numeric_limits<int32_t>::min(), 1});
    items.push_back({std::numeric_limits<int32_t>::max(), 2});
    one_by_one.Put(std::numeric_limits<int32_t>::min(), 1);
    one_by_one.Put(std::numeric_limits<int32_t>::max(), 2);
    at_once.PutAll(items);
    ASSERT_EQ(at_once.Count(), one_by_one.Count());
    for (int32_t i = 0; i < at_once.Count(); ++i) {
      EXPECT_EQ(at_once[i].Key, one_by_one[i].Key);
      EXPECT_EQ(at_once[i].Value, one_by_one[i].Value);
    }
  }
}

TEST(HashTest, GetOfAMissingKeyGivesTheDefaultItem) {
  TDWordVarHashList variants;
  variants.Put(1, TVariant(5));
  EXPECT_TRUE(variants.Get(2).IsEmpty());

  TStrIntHash ints;
  EXPECT_EQ(ints.Get("x"), 0);

  TStrFieldDefHashList fields;
  fields.Put("NAME", TFieldDefRec{7, nullptr});
  EXPECT_EQ(fields.Get("NAME").BaseFieldId, 7);
  // The lookup differs from the stored "NAME" in letter case, so it counts as a missing key and
  // yields a default record.
  EXPECT_EQ(fields.Get("name").BaseFieldId, 0);
  EXPECT_FALSE(fields.Get("name").CalcField);

  TFieldIdIndexHashList indexes;
  EXPECT_FALSE(indexes.Get(3));

  THashList<uint32_t, std::string, TNumericCompare> texts;
  EXPECT_EQ(texts.Get(3), "");
}

TEST(HashTest, CaseInsensitiveTextKeys) {
  const std::string capital(u8"Иванов"_w);
  const std::string small(u8"иванов"_w);

  TNoCaseStrIntHash no_case;
  no_case.Put(capital, 1);
  EXPECT_TRUE(no_case.Exists(small));
  no_case.Put("SMITH", 2);
  // This replaces the item put as "SMITH", so the count stays at 2 and the later value wins.
  no_case.Put("Smith", 3);
  EXPECT_EQ(no_case.Count(), 2);
  EXPECT_EQ(no_case.Get("smith"), 3);

  TStrIntHash with_case;
  with_case.Put(capital, 1);
  EXPECT_FALSE(with_case.Exists(small));
  with_case.Put("SMITH", 2);
  with_case.Put("Smith", 3);
  EXPECT_EQ(with_case.Count(), 3);
}

TEST(ListTest, FindGivesTheFirstEqualItem) {
  TStrList list;
  list.Add("a");
  list.Add("b");
  list.Add("a");
  int32_t pos = -1;
  EXPECT_TRUE(list.Find("a", pos));
  EXPECT_EQ(pos, 0);
  EXPECT_TRUE(list.Find(std::string("b"), pos));
  EXPECT_EQ(pos, 1);
  // Letter case counts, and a miss sets the position to -1 here, unlike the keyed containers,
  // which give an insertion place.
  EXPECT_FALSE(list.Find("A", pos));
  EXPECT_EQ(pos, -1);
}

TEST(ListTest, PositionsFollowAddInsertAndDelete) {
  TIntList list;
  EXPECT_EQ(list.Add(10), 0);
  EXPECT_EQ(list.Add(20), 1);
  list.Insert(0, 5);
  // Inserting at the count, here 3, is allowed and appends. The list runs 5 10 20, then 5 10 20
  // 30, then 5 10 15 20 30.
  list.Insert(3, 30);
  list.Insert(2, 15);
  EXPECT_EQ(std::vector<int32_t>(list.begin(), list.end()),
            (std::vector<int32_t>{5, 10, 15, 20, 30}));
  list.Delete(1, 3);
  EXPECT_EQ(std::vector<int32_t>(list.begin(), list.end()), (std::vector<int32_t>{5, 30}));
  list[1] = 31;
  EXPECT_EQ(list.Items(1), 31);
  // A run of zero items is accepted and changes nothing.
  list.Delete(1, 0);
  EXPECT_EQ(list.Count(), 2);
}

TEST(ListTest, SetCountFillsWithDefaultItems) {
  TStrList list;
  list.Add("x");
  list.Add("y");
  // Shrinking drops "y", and growing again must give empty strings rather than bring it back.
  list.SetCount(1);
  list.SetCount(3);
  EXPECT_EQ(std::vector<std::string>(list.begin(), list.end()),
            (std::vector<std::string>{"x", "", ""}));
  EXPECT_GE(list.Capacity(), 3);

  TIntList ints;
  ints.SetCount(2);
  EXPECT_EQ(ints[0], 0);
  EXPECT_EQ(ints[1], 0);
  ints.Clear();
  EXPECT_EQ(ints.Count(), 0);
  EXPECT_EQ(ints.Capacity(), 0);
}

TEST(ListTest, PositionsOutsideTheListFailNamingThePosition) {
  TIntList list;
  list.SetCount(3);
  struct {
    const char* name;
    std::function<void()> op;
    int pos;
  } const cases[] = {
      {"item past the end", [&] { list[3]; }, 3},
      {"negative item", [&] { list.Items(-1) = 1; }, -1},
      {"insert past the end", [&] { list.Insert(4, 0); }, 4},
      {"insert before the start", [&] { list.Insert(-1, 0); }, -1},
      {"delete past the end", [&] { list.Delete(3, 1); }, 3},
      {"delete run past the end", [&] { list.Delete(1, 3); }, 3},
      {"negative count", [&] { list.SetCount(-1); }, -1},
      {"capacity below count", [&] { list.SetCapacity(2); }, 2},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    ExpectIndexError(row.op, row.pos);
    // All rows share one list, so a refused call that still changed it would upset the later rows.
    EXPECT_EQ(list.Count(), 3);
  }
}

// The layout of a limit index entry with an integer key: 9 bytes, unaligned in the file.
struct [[gnu::packed]] TTestIntRec {
  int32_t Key;
  int32_t RecId;
  uint8_t IsNull;
};
// The three fields take 4 + 4 + 1 bytes. Padding would change the step between records and
// misplace all but the first.
static_assert(sizeof(TTestIntRec) == 9);

// Compares a whole record with a bare key, so the search needs no dummy record; RecId and IsNull
// take no part in the order.
struct TTestIntRecCompare {
  int operator()(const TTestIntRec& rec, int32_t key) const {
    return TNumericCompare()(rec.Key, key);
  }
};

TEST(ReadOnlyListTest, ReadsUnalignedRecordsInPlaceAndBisects) {
  const TTestIntRec recs[] = {{-5, 100, 0}, {2, 101, 0}, {2, 102, 0}, {2, 103, 0}, {9, 104, 0}};
  // One byte in, as a section of a mapped file lies.
  std::vector<char> memory(1 + sizeof(recs));
  std::memcpy(memory.data() + 1, recs, sizeof(recs));
  const TReadOnlySortedList<TTestIntRec, TTestIntRecCompare> list(memory.data() + 1, 5);

  ASSERT_EQ(list.Count(), 5);
  EXPECT_EQ(list[4].RecId, 104);
  EXPECT_EQ(list.Items(1).Key, 2);
  ExpectIndexError([&] { list[5]; }, 5);
  ExpectIndexError([&] { list.Items(-1); }, -1);

  struct {
    int32_t key;
    bool found;
    int32_t pos;
  } const cases[] = {{2, true, 1},   {-5, true, 0}, {9, true, 4},
                     {-6, false, 0}, {3, false, 4}, {10, false, 5}};
  // Among equal keys the first is found, so 2 gives 1. A miss gives the insertion place: 3 belongs
  // at 4, and 10 at 5, which is the count.
  for (const auto& row : cases) {
    SCOPED_TRACE(row.key);
    int32_t pos = -1;
    EXPECT_EQ(list.Find(row.key, pos), row.found);
    EXPECT_EQ(pos, row.pos);
  }

  // A null address is accepted with a count of zero, and a search then gives the insertion place
  // 0.
  const TReadOnlySortedList<TTestIntRec, TTestIntRecCompare> empty(nullptr, 0);
  int32_t pos = -1;
  EXPECT_FALSE(empty.Find(1, pos));
  EXPECT_EQ(pos, 0);
}

}  // namespace
}  // namespace morvex
