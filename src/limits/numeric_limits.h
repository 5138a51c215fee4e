// Limits over one value of a field: THasValueLim (the field has a value), TIntLim, TSingleLim
// and TCurrencyLim (the value lies within bounds).
//
// Bounds come from "@min", "@max" and "@eq", read in this order; "@eq" lands in Min, so an
// "@eq" alone leaves HasMin false. "@eq" together with "@min" or "@max" fails Init with
// "Нельза указывать одновременно eq и (max или min) в сделующем контексте <XML of the node>".
// A bound that is not a number fails Init with EConvertError quoting the text.
//
// SQLLimit, with F the field name in backquotes: «(F = MIN)» for "@eq", «(F between MIN and
// MAX)», «(F >= MIN)» or «(F <= MAX)», the bounds written as SQL numbers; NullMeets wraps the
// condition C as «(C or ISNULL(NULLIF(F, 0)))», letting NULL and zero pass. Without bounds every
// record passes, and the text is empty. NilToNull and the rounding of TCurrencyLim are not
// expressed: the bounds compare with the values as stored.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/blanks.h"
#include "limits/custom_limit.h"
#include "limits/limit_pass.h"
#include "morvex/numbers.h"
#include "morvex/regional.h"
#include "morvex/text.h"
#include "morvex/types.h"
#include "views/field_reader.h"

namespace morvex {

// The bounds of a numeric limit; every bound is inclusive.
template <class T>
struct TNumericBounds {
  T Min{};  // the lower bound, or the "@eq" value when HasEq
  T Max{};
  bool HasEq = false;
  bool HasMin = false;
  bool HasMax = false;

  // Whether a value passes: `at_min` is the value as it is compared with Min (and with the eq
  // value), `at_max` as it is compared with Max. Without bounds every value passes.
  bool Contains(T at_min, T at_max) const {
    if (HasEq) return at_min == Min;
    if (HasMin && HasMax) return Min <= at_min && at_max <= Max;
    if (HasMin) return at_min >= Min;
    if (HasMax) return at_max <= Max;
    return true;
  }
  bool Contains(T value) const { return Contains(value, value); }
};

// Passes records whose field has a value; with "@non-empty-value" (default false) the text of
// the value must also hold more than blanks (codes 0 to 32).
class THasValueLim : public TCustomLim {
 public:
  const char* ClassName() const override { return "THasValueLim"; }
  bool NonEmptyValue() const { return FNonEmptyValue; }
  bool Meets(TRecId rec_id) override;
  // Meets, the field read through `field`.
  bool MeetsIn(TFieldReader& field, TRecId rec_id) {
    if (!field.ReadText(rec_id, FValue)) return false;
    return !FNonEmptyValue || !TrimView(FValue).empty();
  }
  // A dBASE field always has a value; its text is blank exactly when its bytes are (code page
  // 866 turns no byte above the blanks into one).
  bool MeetsBytes(TFieldReader&, TRecId, TFieldBytes field) {
    return !FNonEmptyValue || !TrimBlanks(field.Bytes).empty();
  }
  std::unique_ptr<TLimitPass> BeginPass() override {
    return std::make_unique<TFieldLimitPass<THasValueLim>>(*this);
  }
  // «(length(F) > 0)», whatever NonEmptyValue says.
  std::u16string SQLLimit() override;

 protected:
  void OwnInit(IXmlNode* node) override;

 private:
  bool FNonEmptyValue = false;
  std::string FValue;  // reused for every record
};

// 64-bit integer bounds, compared with the field's value read as a 64-bit integer (an integer
// too large for it fails Meets with EConvertError, GetInt64FieldValue). A bound text, blanks
// (codes 0 to 32) around it removed, is an integer, read exactly, or a decimal number in which
// "," and "." both count as the decimal mark, rounded to the nearest integer, halves to even
// («2.5» gives 2, «3.5» gives 4); a blank text is no bound, one beyond 64 bits fails Init with
// "Число \"<text>\" не помещается в 64-битное целое". "@nil-to-null" (default false) makes a value
// of 0 count as no value.
class TIntLim : public TCustomLimWithNullMeets {
 public:
  const char* ClassName() const override { return "TIntLim"; }
  const TNumericBounds<int64_t>& Bounds() const { return FBounds; }
  bool NilToNull() const { return FNilToNull; }
  bool Meets(TRecId rec_id) override;
  bool MeetsIn(TFieldReader& field, TRecId rec_id) {
    int64_t value;
    return field.ReadInt64(rec_id, value) ? MeetsValue(value) : NullMeets();
  }
  bool MeetsBytes(TFieldReader& field, TRecId rec_id, TFieldBytes bytes) {
    int32_t value;
    return TryReadPlainInt(bytes.Bytes, value) ? MeetsValue(value) : MeetsIn(field, rec_id);
  }
  std::unique_ptr<TLimitPass> BeginPass() override {
    return std::make_unique<TFieldLimitPass<TIntLim>>(*this);
  }
  std::u16string SQLLimit() override;

 protected:
  void OwnInit(IXmlNode* node) override;
  // From an integer or byte limit index of the field (index_meets.cpp).
  bool RecIdsFromLimIndex(TIntKeyAVLtree& rec_ids) override;

 private:
  // Meets for a record whose field reads as `value`.
  bool MeetsValue(int64_t value) const {
    return FNilToNull && value == 0 ? NullMeets() : FBounds.Contains(value);
  }

  TNumericBounds<int64_t> FBounds;
  bool FNilToNull = false;
};

// Single-precision bounds, compared exactly. In a bound text the first "." and then the first
// "," become the regional decimal mark before the text is read, so a text with both marks, or
// with two of one, is not a number; an empty or blank text is no bound.
class TSingleLim : public TCustomLimWithNullMeets {
 public:
  const char* ClassName() const override { return "TSingleLim"; }
  const TNumericBounds<float>& Bounds() const { return FBounds; }
  bool Meets(TRecId rec_id) override;
  bool MeetsIn(TFieldReader& field, TRecId rec_id) {
    float value;
    if (!field.Read(rec_id, vtSingle, &value)) return NullMeets();
    return FBounds.Contains(value);
  }
  bool MeetsBytes(TFieldReader& field, TRecId rec_id, TFieldBytes) {
    return MeetsIn(field, rec_id);
  }
  std::unique_ptr<TLimitPass> BeginPass() override {
    return std::make_unique<TFieldLimitPass<TSingleLim>>(*this);
  }
  std::u16string SQLLimit() override;

 protected:
  void OwnInit(IXmlNode* node) override;

 private:
  TNumericBounds<float> FBounds;
};

// Currency bounds, read as those of TSingleLim, and "@nil-to-null" as for TIntLim. A bound that
// is a whole number of units compares with the record's value rounded to whole units, halves to
// even: "@eq" 5 passes 4.6 and 5.4999 and stops 4.5 and 5.5.
class TCurrencyLim : public TCustomLimWithNullMeets {
 public:
  const char* ClassName() const override { return "TCurrencyLim"; }
  const TNumericBounds<TCurrency>& Bounds() const { return FBounds; }
  bool NilToNull() const { return FNilToNull; }
  // Min (the lower bound or the eq value) is given and whole: the value is rounded for it.
  bool RoundMin() const { return FRoundMin; }
  // Max is given and whole: the value is rounded for it.
  bool RoundMax() const { return FRoundMax; }
  bool Meets(TRecId rec_id) override;
  bool MeetsIn(TFieldReader& field, TRecId rec_id) {
    TCurrency value;
    return field.ReadCurrency(rec_id, value) ? MeetsValue(value) : NullMeets();
  }
  bool MeetsBytes(TFieldReader& field, TRecId rec_id, TFieldBytes bytes) {
    TCurrency value;
    return TryReadPlainCurr(bytes.Bytes, RegionalSettings().DecimalSeparator, value)
               ? MeetsValue(value)
               : MeetsIn(field, rec_id);
  }
  std::unique_ptr<TLimitPass> BeginPass() override {
    return std::make_unique<TFieldLimitPass<TCurrencyLim>>(*this);
  }
  std::u16string SQLLimit() override;

 protected:
  void OwnInit(IXmlNode* node) override;
  // From a currency limit index of the field, rounding its keys as Meets rounds the value
  // (index_meets.cpp).
  bool RecIdsFromLimIndex(TIntKeyAVLtree& rec_ids) override;

 private:
  bool MeetsValue(TCurrency value) const {
    if (FNilToNull && value.Raw == 0) return NullMeets();
    return FBounds.Contains(FRoundMin ? RoundCurrencyToUnits(value) : value,
                            FRoundMax ? RoundCurrencyToUnits(value) : value);
  }

  TNumericBounds<TCurrency> FBounds;
  bool FNilToNull = false;
  bool FRoundMin = false;
  bool FRoundMax = false;
};

}  // namespace morvex
