// The three entry lists of a limit index file, laid over the mapped entry bytes without copying
// them: TIntIndexListRO (entry type 3), TCurrencyIndexListRO (6) and TByteIndexListRO (17).
#pragma once

#include <cstdint>

#include "foundation/containers.h"
#include "morvex/lim_index.h"
#include "morvex/numbers.h"
#include "morvex/types.h"

namespace morvex {

// An entry list over records of type `Rec` whose keys are of kind `kEntryType`. Each read copies
// one record out of the mapping (records lie at any address).
template <class Rec, int32_t kEntryType>
class TIndexListOver final : public TIndexListRO, private TReadOnlyList<Rec> {
  using TBase = TReadOnlyList<Rec>;

 public:
  // `data` holds `count` records and outlives the list; the caller has checked both against the
  // mapping.
  TIndexListOver(const void* data, int32_t count) : TBase(data, count) {}

  int32_t EntryType() const override { return kEntryType; }
  int32_t Count() const override { return TBase::Count(); }
  int64_t Key(int32_t pos) const override { return (*this)[pos].Key; }
  bool HasValue(int32_t pos) const override { return (*this)[pos].IsNull == 0; }
  TRecId RecId(int32_t pos) const override { return (*this)[pos].RecId; }

  int32_t FirstWithValue() const override {
    return PartitionPoint([&](const Rec& r) { return r.IsNull != 0; });
  }

  bool FindLower(int64_t bound, bool round, int32_t& pos) const override {
    const int32_t p =
        PartitionPoint([&](const Rec& r) { return r.IsNull != 0 || KeyOf(r, round) < bound; });
    if (p == Count()) return false;
    pos = p;
    return true;
  }

  bool FindUpper(int64_t bound, bool round, int32_t& pos) const override {
    const int32_t p =
        PartitionPoint([&](const Rec& r) { return r.IsNull != 0 || KeyOf(r, round) <= bound; });
    if (p == 0 || this->At(p - 1).IsNull != 0) return false;
    pos = p - 1;
    return true;
  }

  void AddRecIds(int32_t first, int32_t last, TIntKeyAVLtree& rec_ids) const override {
    if (first > last) return;
    if (first < 0) RaiseListIndexError(first);
    if (last >= Count()) RaiseListIndexError(last);
    for (int32_t i = first; i <= last; ++i) rec_ids.Add(this->At(i).RecId);
  }

 private:
  static int64_t KeyOf(const Rec& r, bool round) {
    const int64_t key = r.Key;
    if constexpr (kEntryType == vtCurrency) {
      if (round) return RoundCurrencyToUnits(TCurrency::FromRaw(key)).Raw;
    }
    return key;
  }

  // The first position whose record does not satisfy `in_front`, which holds for a leading run
  // of the records and for none after it: the entries without a value come first, and rounding
  // keeps the order of the keys behind them.
  template <class Pred>
  int32_t PartitionPoint(Pred in_front) const {
    int32_t lo = 0;
    int32_t hi = Count();
    while (lo < hi) {
      const int32_t mid = lo + (hi - lo) / 2;
      if (in_front(this->At(mid)))
        lo = mid + 1;
      else
        hi = mid;
    }
    return lo;
  }
};

using TIntIndexListRO = TIndexListOver<TIntIndexRecDef, vtInteger>;
using TCurrencyIndexListRO = TIndexListOver<TCurrencyIndexRecDef, vtCurrency>;
using TByteIndexListRO = TIndexListOver<TByteIndexRecDef, vtByte>;

}  // namespace morvex
