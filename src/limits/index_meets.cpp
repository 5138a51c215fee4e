// The record-list answer of TIntLim and TCurrencyLim from the owning view's limit index: two
// binary searches over the mapped entries name every record that passes, instead of one Meets
// per record.
#include "limits/numeric_limits.h"
#include "morvex/interfaces.h"
#include "morvex/lim_index.h"

namespace morvex {

namespace {

// The view's limit index entry list for the field; nullptr when there is none or the view does
// not let itself be looked into.
const TIndexListRO* LimIndexOf(IMorvex* mx, TFieldId fld_id) {
  TComPtr<IMorvexInside> inside = Supports<IMorvexInside>(mx);
  const TIndexListRO* list = nullptr;
  if (!inside || !inside->GetLimIndexFieldId(fld_id, list)) return nullptr;
  return list;
}

// Bounds as the searches take them: 64-bit keys, and whether the keys are rounded to whole
// units for the search of each bound.
struct TIndexBounds {
  int64_t Min = 0;
  int64_t Max = 0;
  bool HasEq = false;
  bool HasMin = false;
  bool HasMax = false;
  bool RoundMin = false;
  bool RoundMax = false;
};

// Adds the record identifiers of the entries whose keys lie within the bounds, in index order,
// then with `null_meets` those of the entries without a value, which form the start of the list.
void AddPassing(const TIndexListRO& list, const TIndexBounds& b, bool null_meets,
                TIntKeyAVLtree& rec_ids) {
  const int32_t first_value = list.FirstWithValue();
  const int32_t last = list.Count() - 1;
  int32_t from;
  int32_t to;
  if (b.HasEq) {
    if (list.FindLower(b.Min, b.RoundMin, from) && list.FindUpper(b.Min, b.RoundMin, to))
      list.AddRecIds(from, to, rec_ids);
  } else if (b.HasMin && b.HasMax) {
    if (list.FindLower(b.Min, b.RoundMin, from) && list.FindUpper(b.Max, b.RoundMax, to))
      list.AddRecIds(from, to, rec_ids);
  } else if (b.HasMin) {
    if (list.FindLower(b.Min, b.RoundMin, from)) list.AddRecIds(from, last, rec_ids);
  } else if (b.HasMax) {
    if (list.FindUpper(b.Max, b.RoundMax, to)) list.AddRecIds(first_value, to, rec_ids);
  } else {
    list.AddRecIds(first_value, last, rec_ids);
  }
  if (null_meets) list.AddRecIds(0, first_value - 1, rec_ids);
}

}  // namespace

bool TIntLim::RecIdsFromLimIndex(TIntKeyAVLtree& rec_ids) {
  const TIndexListRO* list = LimIndexOf(GetMorvex(), FieldId());
  // Byte keys are widened, so a bound outside 0..255 simply lies beyond every key.
  if (!list || (list->EntryType() != vtInteger && list->EntryType() != vtByte)) return false;
  AddPassing(*list,
             TIndexBounds{FBounds.Min, FBounds.Max, FBounds.HasEq, FBounds.HasMin, FBounds.HasMax,
                          false, false},
             NullMeets(), rec_ids);
  return true;
}

bool TCurrencyLim::RecIdsFromLimIndex(TIntKeyAVLtree& rec_ids) {
  const TIndexListRO* list = LimIndexOf(GetMorvex(), FieldId());
  if (!list || list->EntryType() != vtCurrency) return false;
  AddPassing(*list,
             TIndexBounds{FBounds.Min.Raw, FBounds.Max.Raw, FBounds.HasEq, FBounds.HasMin,
                          FBounds.HasMax, FRoundMin, FRoundMax},
             NullMeets(), rec_ids);
  return true;
}

}  // namespace morvex
