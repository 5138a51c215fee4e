#include "views/multi_sort.h"

#include <algorithm>
#include <bit>
#include <functional>
#include <numeric>

namespace morvex {

namespace {

// A hash of a key consistent with TVariant's ==, under which equal keys are the same kind
// holding the same value.
uint64_t KeyHash(const TVariant& key) {
  const uint64_t value = key.Visit([](const auto& v) -> uint64_t {
    using T = std::decay_t<decltype(v)>;
    if constexpr (std::is_same_v<T, std::monostate> || std::is_same_v<T, TNull>)
      return 0;
    else if constexpr (std::is_same_v<T, TCurrency>)
      return static_cast<uint64_t>(v.Raw);
    else if constexpr (std::is_same_v<T, TDateTime>)
      return std::hash<double>()(v.Value);
    else if constexpr (std::is_same_v<T, TComPtr<IInterface>>)
      return std::hash<const void*>()(v.Get());
    else
      return std::hash<T>()(v);
  });
  return value ^ static_cast<uint64_t>(key.VarType()) << 48;
}

// The distinct ones of a run of keys, found through an open-addressing table of their indexes
// plus one (0: a free slot).
class TDistinctKeys {
 public:
  // A table for up to `keys` keys.
  explicit TDistinctKeys(size_t keys)
      : FBits(std::max(4, static_cast<int>(std::bit_width(2 * keys)))),
        FSlots(size_t{1} << FBits, 0) {}

  // The index of `key` among the distinct keys, added when it is new. The key must outlive
  // the table.
  uint32_t IndexOf(const TVariant& key) {
    // Fibonacci hashing, the high bits of the product: keys that differ in their high bits
    // only (currency amounts, say) spread as well.
    const size_t mask = FSlots.size() - 1;
    size_t slot = static_cast<size_t>((KeyHash(key) * 0x9E3779B97F4A7C15ull) >> (64 - FBits));
    while (FSlots[slot] != 0 && !(*FKeys[FSlots[slot] - 1] == key)) slot = (slot + 1) & mask;
    if (FSlots[slot] == 0) {
      FKeys.push_back(&key);
      FSlots[slot] = static_cast<uint32_t>(FKeys.size());
    }
    return FSlots[slot] - 1;
  }
  const std::vector<const TVariant*>& Keys() const { return FKeys; }

 private:
  int FBits;
  std::vector<uint32_t> FSlots;
  std::vector<const TVariant*> FKeys;
};

// How many keys of the start tell whether a comparator's keys repeat.
constexpr size_t kSampleKeys = 16384;

// Orders `count` keys (key_at(k) for k from 0) with the comparator and writes each one's rank
// to rank_of[k], keys that Compare finds equal sharing one; returns the number of ranks.
// stable_sort, as it stays within bounds whatever Compare answers.
template <class KeyAt>
uint32_t RankInOrder(IMorvexSort* cmp, size_t count, KeyAt key_at, std::vector<uint32_t>& rank_of) {
  std::vector<uint32_t> order(count);
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(),
                   [&](uint32_t a, uint32_t b) { return cmp->Compare(key_at(a), key_at(b)) < 0; });
  rank_of.assign(count, 0);
  uint32_t rank = 0;
  for (size_t k = 0; k < count; ++k) {
    if (k > 0 && cmp->Compare(key_at(order[k - 1]), key_at(order[k])) != 0) ++rank;
    rank_of[order[k]] = rank;
  }
  return count == 0 ? 0 : rank + 1;
}

}  // namespace

TMXMultiSortTree::TMXMultiSortTree(const TList<TComPtr<IMorvexSort>>& sorts) {
  for (const TComPtr<IMorvexSort>& s : sorts) FSorts.push_back(s.Get());
}

void TMXMultiSortTree::Reserve(size_t records) {
  FRecords.reserve(records);
  FKeys.reserve(records * FSorts.size());
}

void TMXMultiSortTree::Add(TRecId rec_id) {
  for (IMorvexSort* s : FSorts) FKeys.push_back(s->GetValue(rec_id));
  FRecords.push_back(rec_id);
}

uint32_t TMXMultiSortTree::RankKeys(size_t c, std::vector<uint32_t>& ranks) const {
  const size_t n = FRecords.size(), width = FSorts.size();
  auto key = [&](size_t i) -> const TVariant& { return FKeys[i * width + c]; };
  // The distinct keys are ordered when the start shows keys repeating; otherwise every record's
  // key, as finding the distinct ones would then cost more than it spares.
  const size_t sampled = std::min(n, kSampleKeys);
  TDistinctKeys sample(sampled);
  for (size_t i = 0; i < sampled; ++i) sample.IndexOf(key(i));
  std::vector<uint32_t> rank_of;
  if (2 * sample.Keys().size() > sampled) {
    const uint32_t count = RankInOrder(FSorts[c], n, key, rank_of);
    for (size_t i = 0; i < n; ++i) ranks[i * width + c] = rank_of[i];
    return count;
  }
  TDistinctKeys distinct(n);
  std::vector<uint32_t> key_of(n);
  for (size_t i = 0; i < n; ++i) key_of[i] = distinct.IndexOf(key(i));
  const std::vector<const TVariant*>& keys = distinct.Keys();
  const uint32_t count = RankInOrder(
      FSorts[c], keys.size(), [&](size_t k) -> const TVariant& { return *keys[k]; }, rank_of);
  for (size_t i = 0; i < n; ++i) ranks[i * width + c] = rank_of[key_of[i]];
  return count;
}

TRecIdList TMXMultiSortTree::Traverse() const {
  const size_t n = FRecords.size(), width = FSorts.size();
  std::vector<uint32_t> ranks(n * width);
  std::vector<uint32_t> rank_counts(width);
  for (size_t c = 0; c < width; ++c) rank_counts[c] = RankKeys(c, ranks);
  // Stable counting sorts by rank, the last comparator first, starting from the order of
  // adding: the result is ordered by the first comparator's rank, then the second's, ..., then
  // by the order of adding.
  std::vector<uint32_t> order(n), sorted(n);
  std::iota(order.begin(), order.end(), 0u);
  for (size_t c = width; c-- > 0;) {
    std::vector<uint32_t> start(rank_counts[c] + 1, 0);
    for (uint32_t i : order) ++start[ranks[i * width + c] + 1];
    std::partial_sum(start.begin(), start.end(), start.begin());
    for (uint32_t i : order) sorted[start[ranks[i * width + c]]++] = i;
    order.swap(sorted);
  }
  TRecIdList result(n);
  for (size_t i = 0; i < n; ++i) result[i] = FRecords[order[i]];
  return result;
}

}  // namespace morvex
