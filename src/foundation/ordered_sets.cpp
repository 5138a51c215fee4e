#include "morvex/ordered_sets.h"

#include <algorithm>

namespace morvex {

void TIntKeyAVLtree::Add(int32_t key) {
  // Ascending adds (the filtering pass) go straight to the sorted keys; anything else waits
  // in the tail so that a bulk answer in arbitrary order costs one sort, not n insertions.
  if (FPending.empty()) {
    if (FSorted.empty() || key > FSorted.back()) {
      FSorted.push_back(key);
      return;
    }
    if (key == FSorted.back()) return;
  }
  FPending.push_back(key);
}

bool TIntKeyAVLtree::Find(int32_t key) const {
  Merge();
  return std::binary_search(FSorted.begin(), FSorted.end(), key);
}

bool TIntKeyAVLtree::Remove(int32_t key) {
  Merge();
  auto it = std::lower_bound(FSorted.begin(), FSorted.end(), key);
  if (it == FSorted.end() || *it != key) return false;
  FSorted.erase(it);
  return true;
}

int32_t TIntKeyAVLtree::Count() const {
  Merge();
  return static_cast<int32_t>(FSorted.size());
}

void TIntKeyAVLtree::Clear() {
  FSorted.clear();
  FPending.clear();
}

TIntKeyAVLtree::const_iterator TIntKeyAVLtree::begin() const {
  Merge();
  return FSorted.cbegin();
}

TIntKeyAVLtree::const_iterator TIntKeyAVLtree::end() const {
  Merge();
  return FSorted.cend();
}

void TIntKeyAVLtree::Merge() const {
  if (FPending.empty()) return;
  std::sort(FPending.begin(), FPending.end());
  // The shorter run goes behind the longer one, so that a bulk answer is not held twice.
  if (FPending.size() > FSorted.size()) FSorted.swap(FPending);
  const auto middle = static_cast<std::ptrdiff_t>(FSorted.size());
  FSorted.insert(FSorted.end(), FPending.begin(), FPending.end());
  FPending.clear();
  std::inplace_merge(FSorted.begin(), FSorted.begin() + middle, FSorted.end());
  // Duplicates within the tail and between the tail and the sorted keys.
  FSorted.erase(std::unique(FSorted.begin(), FSorted.end()), FSorted.end());
}

void TIntKeyIntValueTree::Add(int64_t key, int32_t value) { FItems.insert_or_assign(key, value); }

bool TIntKeyIntValueTree::Del(int64_t key) { return FItems.erase(key) != 0; }

bool TIntKeyIntValueTree::Find(int64_t key, int32_t& value) const {
  auto it = FItems.find(key);
  if (it == FItems.end()) return false;
  value = it->second;
  return true;
}

}  // namespace morvex
