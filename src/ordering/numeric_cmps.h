// Comparators over numeric fields: TIntCmp ("MX.IntCmp"), TCurrencyCmp ("MX.CurrencyCmp") and
// TSingleCmp ("MX.SingleCmp").
//
//   <cmp class="MX.IntCmp" field="house_id" order="desc" nil-to-null="0"/>
//
// Keys are variants of the field's number kind. Compare reads a key of another kind (a key
// that this comparator did not make) by converting it, failing with EConvertError when it does
// not convert.
#pragma once

#include <string>

#include "morvex/types.h"
#include "morvex/variant.h"
#include "ordering/custom_cmp.h"

namespace morvex {

// The frame of the comparators whose keys may be null: T is int64_t (the field fetched as
// vtInt64) or TCurrency (vtCurrency).
//
// GetValue gives the field's value, or for a record without one (no value, or a text that is
// not a number) 0 when NilToNull holds and null otherwise. An integer too large for 64 bits
// fails GetValue with EConvertError (GetInt64FieldValue). Compare gives -1, 0 or 1: two
// nulls tie, a null sorts before any number, numbers by value (currency exactly, as counts of
// ten-thousandths); descending compares the keys the other way round, so nulls come last.
// An empty variant counts as null.
template <class T>
class TNullAwareCmp : public TCustomCmp {
 public:
  // "@nil-to-null", default true.
  bool NilToNull() const { return FNilToNull; }

  TVariant GetValue(TRecId rec_id) override;
  int32_t Compare(const TVariant& Val1, const TVariant& Val2) override;

  // Numbers; a descending key is the ascending one with every bit flipped.
  TSortKeyKind SortKeyKind() override { return TSortKeyKind::Number; }
  bool NumberSortKey(TRecId rec_id, uint64_t& key) override;

 protected:
  void OwnInit(IXmlNode* node) override;

 private:
  bool FNilToNull = true;
  T FValue{};
};

extern template class TNullAwareCmp<int64_t>;
extern template class TNullAwareCmp<TCurrency>;

class TIntCmp final : public TNullAwareCmp<int64_t> {};

class TCurrencyCmp final : public TNullAwareCmp<TCurrency> {};

// Keys are singles. GetValue fetches the field as vtSingle; for a record without a single
// value it fetches the field's text and reads it as a decimal number (the regional separator
// or the point; a number beyond the range of a single becomes an infinity), failing with
// EConvertError when the text, the empty one included, is no number. Compare gives -1, 0 or 1
// as Val1 is less than, equal to or greater than Val2, the other way round when descending;
// keys that do not compare (NaN) tie.
//
// As sort keys, -0 ties +0 and every NaN ties every other NaN; in an ordering NaNs come after
// every number (before them when descending), the one place that keeps numbers in order.
class TSingleCmp final : public TCustomCmp {
 public:
  TVariant GetValue(TRecId rec_id) override;
  int32_t Compare(const TVariant& Val1, const TVariant& Val2) override;

  TSortKeyKind SortKeyKind() override { return TSortKeyKind::Number; }
  bool NumberSortKey(TRecId rec_id, uint64_t& key) override;

 private:
  float FetchSingle(TRecId rec_id);

  std::string FText;
};

}  // namespace morvex
