// TMXMultiSortTree: records ordered by a list of comparators. Each record's key is fetched
// once per comparator when it is added (GetValue); the order is then made by comparing keys
// only, never reading a record again. The first comparator that finds two keys different
// decides; records that every comparator holds equal keep the order they were added in.
#pragma once

#include <vector>

#include "foundation/containers.h"
#include "morvex/interfaces.h"

namespace morvex {

class TMXMultiSortTree {
 public:
  explicit TMXMultiSortTree(const TList<TComPtr<IMorvexSort>>& sorts);

  void Reserve(size_t records);
  // Fetches the record's keys; errors of the comparators pass through.
  void Add(TRecId rec_id);
  // The added records in comparator order, each exactly once.
  TRecIdList Traverse() const;

 private:
  std::vector<IMorvexSort*> FSorts;
  std::vector<TRecId> FRecords;
  // Keys record by record: FKeys[i * FSorts.size() + c] is record i's key for comparator c.
  std::vector<TVariant> FKeys;
};

}  // namespace morvex
