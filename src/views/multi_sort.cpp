#include "views/multi_sort.h"

#include <algorithm>
#include <numeric>

namespace morvex {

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

TRecIdList TMXMultiSortTree::Traverse() const {
  const size_t n = FRecords.size(), width = FSorts.size();
  std::vector<uint32_t> order(n);
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    const TVariant* ka = &FKeys[a * width];
    const TVariant* kb = &FKeys[b * width];
    for (size_t c = 0; c < width; ++c) {
      int32_t r = FSorts[c]->Compare(ka[c], kb[c]);
      if (r != 0) return r < 0;
    }
    return false;
  });
  TRecIdList result(n);
  for (size_t i = 0; i < n; ++i) result[i] = FRecords[order[i]];
  return result;
}

}  // namespace morvex
