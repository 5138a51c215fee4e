// The inverse of a view's record list: record identifier -> position.
//
// Record identifiers are compound (level in the top byte, ordinal below), and a record list
// holds at most a few levels, so the map is one dense array per level indexed by ordinal.
// Building it for a million records is one pass without hashing or sorting, and a look-up is
// two array reads.
#pragma once

#include <cstdint>
#include <vector>

#include "morvex/types.h"

namespace morvex {

class TRecPositionMap {
 public:
  // Maps every record of `list` to its position; a record listed twice keeps the last one.
  void Number(const std::vector<TRecId>& list);
  void Clear();
  bool Find(TRecId rec_id, int32_t& position) const;
  void Put(TRecId rec_id, int32_t position);
  void Remove(TRecId rec_id);

 private:
  // Positions plus one per ordinal, 0 meaning absent, for each level in use.
  std::vector<std::vector<int32_t>> FByLevel;
};

}  // namespace morvex
