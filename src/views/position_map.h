// The inverse of a view's record list: record identifier -> position.
//
// Record identifiers are compound (level in the top byte, ordinal below), and a record list
// holds at most a few levels, so the map is one dense array per level indexed by ordinal.
// Building it for a million records is one pass without hashing or sorting, and a look-up is
// two array reads; it is built on the first look-up, so that a list that is only counted or
// read in order never pays for it.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "morvex/types.h"

namespace morvex {

class TRecPositionMap {
 public:
  // Maps every record of `list` to its position; a record listed twice keeps the last one.
  // The map is made when it is first used, from `list` as it is then: the list must outlive
  // that use, and changes to it before then must be the ones Put and Remove would make.
  void Number(const std::vector<TRecId>& list) {
    Clear();
    FPending = &list;
  }
  void Clear();
  bool Find(TRecId rec_id, int32_t& position) const;
  void Put(TRecId rec_id, int32_t position);
  void Remove(TRecId rec_id);

 private:
  // Numbers the pending list, if there is one.
  void Make() const {
    if (FPending) MakeFrom(*std::exchange(FPending, nullptr));
  }
  void MakeFrom(const std::vector<TRecId>& list) const;

  // Positions plus one per ordinal, 0 meaning absent, for each level in use.
  mutable std::vector<std::vector<int32_t>> FByLevel;
  mutable const std::vector<TRecId>* FPending = nullptr;
};

}  // namespace morvex
