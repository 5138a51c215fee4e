// TMXMultiSortTree: records ordered by a list of comparators. Each record's key is fetched
// once per comparator when it is added; the order is then made from the keys only, never
// reading a record again. The first comparator that finds two keys different decides; records
// that every comparator holds equal keep the order they were added in.
//
// A comparator that answers ISortKeySource (every comparator of the library does) gives keys
// of 8 bytes at most: numbers whose order is its order, or texts, which are kept once each
// and ranked by the comparator once, so that a record costs the number of its text. Any other
// comparator gives variants (GetValue), whose distinct values it ranks with Compare. The
// records are then put in order by stable radix sorts over the keys, the last comparator's
// first, which is the order of comparing the records' keys pair by pair.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/containers.h"
#include "morvex/interfaces.h"

namespace morvex {

class TMXMultiSortTree {
 public:
  explicit TMXMultiSortTree(const TList<TComPtr<IMorvexSort>>& sorts);
  ~TMXMultiSortTree();

  void Reserve(size_t records);
  // Fetches the record's keys; errors of the comparators pass through.
  void Add(TRecId rec_id);
  // The added records in comparator order, each exactly once. The keys are used up: call it
  // once.
  TRecIdList Traverse();

 private:
  class TColumn;
  std::vector<std::unique_ptr<TColumn>> FColumns;
  std::vector<TRecId> FRecords;
};

}  // namespace morvex
