#include "views/multi_sort.h"

#include <algorithm>
#include <bit>
#include <functional>
#include <numeric>
#include <string>
#include <string_view>

#include "foundation/page_advice.h"
#include "foundation/stable_sort.h"
#include "ordering/sort_keys.h"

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

// An open-addressing table of the numbers plus one (0: a free slot) of distinct keys, which
// the caller keeps; `Hash` and `Equal` see the numbers.
class TDistinctSlots {
 public:
  explicit TDistinctSlots(size_t keys) { Resize(keys); }

  // The slot where `hash` and `is_key(number)` lead: a free one or that of an equal key.
  template <class IsKey>
  uint32_t& Slot(uint64_t hash, IsKey is_key) {
    // Fibonacci hashing, the high bits of the product: keys that differ in their high bits
    // only (currency amounts, say) spread as well.
    const size_t mask = FSlots.size() - 1;
    size_t slot = static_cast<size_t>((hash * 0x9E3779B97F4A7C15ull) >> (64 - FBits));
    while (FSlots[slot] != 0 && !is_key(FSlots[slot] - 1)) slot = (slot + 1) & mask;
    return FSlots[slot];
  }
  // Whether a table of this size still takes one key more than `keys` without filling up.
  bool Roomy(size_t keys) const { return 2 * (keys + 1) <= FSlots.size(); }
  void Resize(size_t keys) {
    FBits = std::max(4, static_cast<int>(std::bit_width(2 * keys)));
    FSlots.assign(size_t{1} << FBits, 0);
  }

 private:
  int FBits = 0;
  std::vector<uint32_t> FSlots;
};

// Sorts `count` items (0..count-1) with `less`, stably, and writes each one's rank to
// rank_of[k], items that `compare` finds equal sharing one; returns the number of ranks.
// stable_sort, as it stays within bounds whatever the comparator answers.
template <class Compare>
uint32_t RankInOrder(size_t count, Compare compare, std::vector<uint32_t>& rank_of) {
  std::vector<uint32_t> order(count);
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(),
                   [&](uint32_t a, uint32_t b) { return compare(a, b) < 0; });
  rank_of.assign(count, 0);
  uint32_t rank = 0;
  for (size_t k = 0; k < count; ++k) {
    if (k > 0 && compare(order[k - 1], order[k]) != 0) ++rank;
    rank_of[order[k]] = rank;
  }
  return count == 0 ? 0 : rank + 1;
}

// How many keys of the start tell whether a variant comparator's keys repeat.
constexpr size_t kSampleKeys = 16384;

}  // namespace

// One comparator's keys, record by record in the order of adding.
class TMXMultiSortTree::TColumn {
 public:
  explicit TColumn(IMorvexSort* sort) : FSort(sort), FSource(Supports<ISortKeySource>(sort)) {
    if (FSource) FKind = FSource->SortKeyKind();
  }
  TColumn(const TColumn&) = delete;
  TColumn& operator=(const TColumn&) = delete;

  void Reserve(size_t records) {
    if (!FSource)
      FVariants.reserve(records);
    else if (FKind == TSortKeyKind::Number)
      ReserveHuge(FNumbers, records);
    else
      ReserveHuge(FTextIds, records);
  }

  // Fetches the key of the record added next.
  void Add(TRecId rec_id) {
    if (!FSource) {
      FVariants.push_back(FSort->GetValue(rec_id));
    } else if (FKind == TSortKeyKind::Number) {
      uint64_t key;
      const bool null = !FSource->NumberSortKey(rec_id, key);
      if (null && FNulls.empty()) FNulls.resize(FNumbers.size());
      if (null) FNullKey = key;
      // Once a null came, every record says whether it is one.
      if (!FNulls.empty() || null) FNulls.push_back(null);
      FNumbers.push_back(key);
    } else {
      FSource->SortText(rec_id, FText);
      FTextIds.push_back(TextId(FText));
    }
  }

  // Reorders `order` (numbers of records in the order of adding) stably by this column's
  // keys, and lets the keys go.
  void SortStably(std::vector<uint32_t>& order) {
    if (!FSource) {
      std::vector<uint32_t> ranks = VariantRanks();
      FVariants = {};
      morvex::SortStably(
          order, [&](uint32_t i) -> uint64_t { return ranks[i]; }, [&] { ranks = {}; });
    } else if (FKind == TSortKeyKind::Number) {
      // The keys are still needed to place the nulls, when there are any.
      morvex::SortStably(
          order, [&](uint32_t i) { return FNumbers[i]; },
          [&] {
            if (FNulls.empty()) FNumbers = {};
          });
      if (!FNulls.empty()) SeparateNulls(order);
      FNumbers = {};
    } else {
      std::vector<uint32_t> ranks = TextRanks();
      morvex::SortStably(
          order, [&](uint32_t i) -> uint64_t { return ranks[FTextIds[i]]; },
          [&] {
            ranks = {};
            FTextIds = {};
          });
    }
  }

 private:
  bool IsNull(uint32_t i) const { return i < FNulls.size() && FNulls[i]; }

  // The nulls share their key with the least (or the greatest) value a key can hold; where a
  // value holds it too, the run of that key puts the nulls at its outer end.
  void SeparateNulls(std::vector<uint32_t>& order) {
    auto same = [&](uint32_t i) { return FNumbers[i] == FNullKey; };
    if (FNullKey == 0) {
      const auto end = std::find_if_not(order.begin(), order.end(), same);
      std::stable_partition(order.begin(), end, [&](uint32_t i) { return IsNull(i); });
    } else {
      const auto begin = std::find_if_not(order.rbegin(), order.rend(), same).base();
      std::stable_partition(begin, order.end(), [&](uint32_t i) { return !IsNull(i); });
    }
  }

  // The number of a text among the distinct texts, added when it is new.
  uint32_t TextId(std::string_view text) {
    const size_t count = FTextStarts.size() - 1;
    if (!FTextSlots.Roomy(count)) {
      FTextSlots.Resize(2 * count + 1);
      for (uint32_t id = 0; id < count; ++id)
        FTextSlots.Slot(std::hash<std::string_view>()(Text(id)), [](uint32_t) { return false; }) =
            id + 1;
    }
    uint32_t& slot = FTextSlots.Slot(std::hash<std::string_view>()(text),
                                     [&](uint32_t id) { return Text(id) == text; });
    if (slot == 0) {
      FTextBytes.append(text);
      FTextStarts.push_back(FTextBytes.size());
      slot = static_cast<uint32_t>(count + 1);
    }
    return slot - 1;
  }
  std::string_view Text(uint32_t id) const {
    return std::string_view(FTextBytes)
        .substr(FTextStarts[id], FTextStarts[id + 1] - FTextStarts[id]);
  }

  // The rank of each distinct text by the comparator, texts it finds equal sharing one.
  std::vector<uint32_t> TextRanks() {
    std::vector<uint32_t> rank_of;
    RankInOrder(
        FTextStarts.size() - 1,
        [&](uint32_t a, uint32_t b) { return FSource->CompareSortTexts(Text(a), Text(b)); },
        rank_of);
    return rank_of;
  }

  // The rank of each record's variant key. The distinct keys are ranked when the start shows
  // keys repeating; otherwise every record's key, as finding the distinct ones would then cost
  // more than it spares.
  std::vector<uint32_t> VariantRanks() {
    const size_t n = FVariants.size();
    auto compare = [&](const TVariant& a, const TVariant& b) { return FSort->Compare(a, b); };
    std::vector<const TVariant*> distinct;
    TDistinctSlots slots(std::min(n, kSampleKeys));
    auto id_of = [&](const TVariant& key) {
      uint32_t& slot = slots.Slot(KeyHash(key), [&](uint32_t id) { return *distinct[id] == key; });
      if (slot == 0) {
        distinct.push_back(&key);
        slot = static_cast<uint32_t>(distinct.size());
      }
      return slot - 1;
    };
    const size_t sampled = std::min(n, kSampleKeys);
    for (size_t i = 0; i < sampled; ++i) id_of(FVariants[i]);
    std::vector<uint32_t> rank_of;
    if (2 * distinct.size() > sampled) {
      RankInOrder(
          n, [&](uint32_t a, uint32_t b) { return compare(FVariants[a], FVariants[b]); }, rank_of);
      return rank_of;
    }
    distinct.clear();
    slots.Resize(n);
    std::vector<uint32_t> key_of(n);
    for (size_t i = 0; i < n; ++i) key_of[i] = id_of(FVariants[i]);
    RankInOrder(
        distinct.size(),
        [&](uint32_t a, uint32_t b) { return compare(*distinct[a], *distinct[b]); }, rank_of);
    for (uint32_t& k : key_of) k = rank_of[k];
    return key_of;
  }

  IMorvexSort* FSort;
  TComPtr<ISortKeySource> FSource;
  TSortKeyKind FKind = TSortKeyKind::Number;
  // Number keys, and which records hold a null, once one does.
  std::vector<uint64_t> FNumbers;
  std::vector<bool> FNulls;
  uint64_t FNullKey = 0;
  // Text keys: each record's text number, the distinct texts one after another.
  std::vector<uint32_t> FTextIds;
  std::string FTextBytes;
  std::vector<size_t> FTextStarts{0};
  TDistinctSlots FTextSlots{0};
  std::string FText;
  // Keys of any other comparator.
  std::vector<TVariant> FVariants;
};

TMXMultiSortTree::TMXMultiSortTree(const TList<TComPtr<IMorvexSort>>& sorts) {
  for (const TComPtr<IMorvexSort>& s : sorts)
    FColumns.push_back(std::make_unique<TColumn>(s.Get()));
}

TMXMultiSortTree::~TMXMultiSortTree() = default;

void TMXMultiSortTree::Reserve(size_t records) {
  ReserveHuge(FRecords, records);
  for (auto& column : FColumns) column->Reserve(records);
}

void TMXMultiSortTree::Add(TRecId rec_id) {
  for (auto& column : FColumns) column->Add(rec_id);
  FRecords.push_back(rec_id);
}

TRecIdList TMXMultiSortTree::Traverse() {
  // Stable sorts by each comparator's keys, the last comparator first, starting from the order
  // of adding: the result is ordered by the first comparator, then the second, ..., then by
  // the order of adding.
  std::vector<uint32_t> order;
  ReserveHuge(order, FRecords.size());
  order.resize(FRecords.size());
  std::iota(order.begin(), order.end(), 0u);
  for (size_t c = FColumns.size(); c-- > 0;) FColumns[c]->SortStably(order);
  TRecIdList result;
  ReserveHuge(result, order.size());
  for (const uint32_t k : order) result.push_back(FRecords[k]);
  return result;
}

}  // namespace morvex
