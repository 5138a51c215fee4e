// TMXMultiSortTree: records ordered by a list of comparators. Each record's key is fetched
// once per comparator when it is added (GetValue); the order is then made by comparing keys
// only, never reading a record again. The first comparator that finds two keys different
// decides; records that every comparator holds equal keep the order they were added in.
//
// Each comparator orders its keys on its own and gives each a rank, keys it finds equal sharing
// one; the records are then ordered by their ranks, comparator after comparator, which is the
// order of comparing the records' keys pair by pair when Compare is an ordering. Keys that
// repeat (a street, a house number) are ordered as distinct keys, equal kinds holding equal
// values meeting once, so that Compare is asked about the few distinct keys instead of the
// many records.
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
  // Writes the rank of comparator c's key for each record i to ranks[i * width + c] and
  // returns the number of ranks.
  uint32_t RankKeys(size_t c, std::vector<uint32_t>& ranks) const;

  std::vector<IMorvexSort*> FSorts;
  std::vector<TRecId> FRecords;
  // Keys record by record: FKeys[i * FSorts.size() + c] is record i's key for comparator c.
  std::vector<TVariant> FKeys;
};

}  // namespace morvex
