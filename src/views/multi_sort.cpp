#include "views/multi_sort.h"

#include <algorithm>
#include <functional>
#include <numeric>
#include <unordered_map>

namespace morvex {

namespace {

// Hashing of keys for finding equal ones: consistent with TVariant's ==, under which equal
// keys are the same kind holding the same value.
struct TKeyHash {
  size_t operator()(const TVariant* key) const {
    const size_t kind = std::hash<int>()(static_cast<int>(key->VarType()));
    return kind ^ key->Visit([](const auto& v) -> size_t {
             using T = std::decay_t<decltype(v)>;
             if constexpr (std::is_same_v<T, std::monostate> || std::is_same_v<T, TNull>)
               return 0;
             else if constexpr (std::is_same_v<T, TCurrency>)
               return std::hash<int64_t>()(v.Raw);
             else if constexpr (std::is_same_v<T, TDateTime>)
               return std::hash<double>()(v.Value);
             else if constexpr (std::is_same_v<T, TComPtr<IInterface>>)
               return std::hash<const void*>()(v.Get());
             else
               return std::hash<T>()(v);
           });
  }
};
struct TKeyEqual {
  bool operator()(const TVariant* a, const TVariant* b) const { return *a == *b; }
};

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

void TMXMultiSortTree::RankKeys(size_t c, std::vector<uint32_t>& ranks) const {
  const size_t n = FRecords.size(), width = FSorts.size();
  // The distinct keys, and for each record the index of its key among them.
  std::vector<const TVariant*> distinct;
  std::vector<uint32_t> key_of(n);
  std::unordered_map<const TVariant*, uint32_t, TKeyHash, TKeyEqual> index;
  for (size_t i = 0; i < n; ++i) {
    const TVariant* key = &FKeys[i * width + c];
    auto [it, added] = index.emplace(key, static_cast<uint32_t>(distinct.size()));
    if (added) distinct.push_back(key);
    key_of[i] = it->second;
  }
  // Ordered by the comparator; stable_sort, as it stays within bounds whatever Compare says.
  std::vector<uint32_t> order(distinct.size());
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    return FSorts[c]->Compare(*distinct[a], *distinct[b]) < 0;
  });
  std::vector<uint32_t> rank_of(distinct.size());
  uint32_t rank = 0;
  for (size_t k = 0; k < order.size(); ++k) {
    if (k > 0 && FSorts[c]->Compare(*distinct[order[k - 1]], *distinct[order[k]]) != 0) ++rank;
    rank_of[order[k]] = rank;
  }
  for (size_t i = 0; i < n; ++i) ranks[i * width + c] = rank_of[key_of[i]];
}

TRecIdList TMXMultiSortTree::Traverse() const {
  const size_t n = FRecords.size(), width = FSorts.size();
  std::vector<uint32_t> ranks(n * width);
  for (size_t c = 0; c < width; ++c) RankKeys(c, ranks);
  std::vector<uint32_t> order(n);
  std::iota(order.begin(), order.end(), 0u);
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    const uint32_t* ra = &ranks[a * width];
    const uint32_t* rb = &ranks[b * width];
    for (size_t c = 0; c < width; ++c)
      if (ra[c] != rb[c]) return ra[c] < rb[c];
    return a < b;
  });
  TRecIdList result(n);
  for (size_t i = 0; i < n; ++i) result[i] = FRecords[order[i]];
  return result;
}

}  // namespace morvex
