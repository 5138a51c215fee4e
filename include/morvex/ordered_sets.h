// Ordered containers of record identifiers that pass through interfaces: the record-id set
// that a limit fills from its index (IMorvexLimit::RecIdMeets) and that holds a view's marks,
// and the integer-to-integer map behind the tree index and the view's position map.
//
// Neither container is safe for concurrent use, not even for concurrent reads: the queries of
// TIntKeyAVLtree may reorganise its storage.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "morvex/export.h"

namespace morvex {

// An ordered set of 32-bit record identifiers, each held once.
//
// Storage: a sorted vector of the keys plus an unsorted tail of keys added out of order. The
// tail is sorted, cleaned of duplicates and merged into the vector by the first query that
// follows (Find, Remove, Count, begin/end), so that the set serves its three uses well:
// - a filtering pass adds identifiers in ascending order: each Add is an O(1) append;
// - a limit index answer adds up to millions of identifiers in any order, then the set is
//   traversed once: the adds cost O(1) each and the first traversal one O(n log n) sort;
// - marks add, find and remove single identifiers in any interleaving: a query after an
//   out-of-order Add costs one O(n) merge, and Remove moves the keys after the removed one
//   (O(n) memmove), which is cheap for the ~1e5 keys that marks reach.
// Every query sees every key added before it, whatever the interleaving.
class MORVEX_API TIntKeyAVLtree {
 public:
  // Iterates the keys in ascending order. Any Add, Remove or Clear invalidates iterators.
  using const_iterator = std::vector<int32_t>::const_iterator;

  // Adds `key`; adding a key that is present already changes nothing.
  void Add(int32_t key);
  // Whether `key` is in the set.
  bool Find(int32_t key) const;
  // Removes `key`; false (and no change) when it is not in the set.
  bool Remove(int32_t key);
  // The number of distinct keys.
  int32_t Count() const;
  // Whether the set holds no key; never reorganises the storage.
  bool Empty() const { return FSorted.empty() && FPending.empty(); }
  // Removes every key.
  void Clear();

  const_iterator begin() const;
  const_iterator end() const;

 private:
  // Folds the out-of-order tail into the sorted keys.
  void Merge() const;

  mutable std::vector<int32_t> FSorted;
  mutable std::vector<int32_t> FPending;
};

// An ordered map from 64-bit integer keys to 32-bit integer values; lookups and changes cost
// O(log n).
class MORVEX_API TIntKeyIntValueTree {
 public:
  // Iterates (key, value) pairs in ascending key order. Add and Clear keep iterators to other
  // entries valid; Del invalidates only iterators to the deleted entry.
  using const_iterator = std::map<int64_t, int32_t>::const_iterator;

  // Stores `value` under `key`, replacing the value of a key that is present already.
  void Add(int64_t key, int32_t value);
  // Removes `key`; false (and no change) when it is not in the map.
  bool Del(int64_t key);
  // Whether `key` is in the map; `value` receives its value and is not written otherwise.
  bool Find(int64_t key, int32_t& value) const;
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  void Clear() { FItems.clear(); }

  const_iterator begin() const { return FItems.begin(); }
  const_iterator end() const { return FItems.end(); }

 private:
  std::map<int64_t, int32_t> FItems;
};

}  // namespace morvex
